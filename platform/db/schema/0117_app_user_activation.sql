-- The users activated on laptop clients (platform/activation
-- UserActivation::UserActivationOperations): one row per client and user,
-- with the plan the activation named (0: none) and when it was made.

CREATE TABLE APP_UserClientAssoc (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    userId INTEGER NOT NULL,
    planId INTEGER NOT NULL DEFAULT 0,
    activated BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (clientId, userId)
);
CREATE INDEX APP_UserClientAssoc_user ON APP_UserClientAssoc (userId);
