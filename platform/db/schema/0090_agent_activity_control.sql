-- Activity control of the agents of a client (platform/jobs PopulateActivity):
-- one row per client, application type and activity type (1 backup,
-- 2 restore), enabled 1 or 0. The client-wide rows stay in
-- JM_ActivityControl; cleaning a client removes its rows from both tables.

CREATE TABLE JM_AgentActivityControl (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    appTypeId INTEGER NOT NULL,
    activityType INTEGER NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    modified BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (clientId, appTypeId, activityType)
);
