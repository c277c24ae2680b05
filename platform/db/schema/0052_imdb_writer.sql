-- What the install-manager reader and writer (platform/imdb) keep
-- beyond the tables they share with others:
--   TQ4SearchServerCoreInfo         per search server (client) of a domain:
--                                   its cloud and the URL of its
--                                   administration page; one row per client.

CREATE TABLE TQ4SearchServerCoreInfo (
    id INTEGER PRIMARY KEY,
    orbisId INTEGER NOT NULL REFERENCES APP_Orbis (id),
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    cloudId INTEGER NOT NULL DEFAULT 0,
    adminURL TEXT NOT NULL DEFAULT '' CHECK (length(adminURL) <= 1024),
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (clientId)
);

-- Object stores configured on a network storage server (client): one row
-- per store, read by the install-manager reader (CheckIsObjectStoreConfigured)
-- before the server's agent is de-configured. deleted 1: the store is gone.
CREATE TABLE APP_ObjectStore (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX APP_ObjectStore_client ON APP_ObjectStore (clientId);
