-- Roles-manager package flags of the clients, as the job manager keeps them
-- (platform/workflow/XMLHandler.cpp answers the client package request).
--   JM_ClientPackageFlag   one row per client and package: the flag sent,
--                          the user the request ran as and when it was set

CREATE TABLE JM_ClientPackageFlag (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    packageId INTEGER NOT NULL,
    flag INTEGER NOT NULL DEFAULT 0,
    userId INTEGER NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (clientId, packageId)
);
