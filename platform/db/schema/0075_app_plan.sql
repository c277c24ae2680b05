-- Plans of the Orbis and what is associated with them
-- (platform/workflow/XMLHandler.cpp answers the plan association request).
--   APP_Plan            one row per plan
--   APP_PlanAssoc       a client (subclientId 0) or one of its subclients
--                       associated with a plan, with the user the request
--                       ran as (0: no user, e.g. a request admitted by a
--                       company authcode) and the job that asked for it
--                       (0: none)

CREATE TABLE APP_Plan (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE CHECK (name <> '' AND length(name) <= 510),
    UNIQUE (name)
);

CREATE TABLE APP_PlanAssoc (
    planId INTEGER NOT NULL REFERENCES APP_Plan (id),
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    subclientId INTEGER NOT NULL DEFAULT 0,
    userId INTEGER NOT NULL DEFAULT 0,
    jobId BIGINT NOT NULL DEFAULT 0,
    created BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (planId, clientId, subclientId)
);
CREATE INDEX APP_PlanAssoc_client ON APP_PlanAssoc (clientId);
