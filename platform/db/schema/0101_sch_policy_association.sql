-- Which schedule policies a client's agents follow (platform/sched
-- NXSchedulePolicy). No code names this table; the name is ours.
--   policyId   the schedule policy
--   clientId   the client whose agent follows it
--   appTypeId  the agent's application type
-- A schedule policy is detached from an agent by removing its row; the
-- agent then keeps no schedule of that policy.
CREATE TABLE SCH_PolicyAssociation (
    policyId INTEGER NOT NULL,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    appTypeId INTEGER NOT NULL,
    PRIMARY KEY (policyId, clientId, appTypeId)
);
CREATE INDEX SCH_PolicyAssociation_client ON SCH_PolicyAssociation (clientId, appTypeId);
