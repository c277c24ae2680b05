-- The software-update state of clients (platform/imdb NXSoftwareUpdateDB).
-- No code names these tables; the names are ours.
--   UA_ClientState     one row per client known to the software updates:
--                      uninstalled 1 once the client is de-configured.
--   UA_SoftwareCache   the software-cache entries of a client (the updates
--                      it serves or has downloaded).

CREATE TABLE UA_ClientState (
    clientId INTEGER PRIMARY KEY REFERENCES APP_Client (id),
    uninstalled INTEGER NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0
);

CREATE TABLE UA_SoftwareCache (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    path TEXT NOT NULL DEFAULT '' CHECK (length(path) <= 1023)
);
CREATE INDEX UA_SoftwareCache_client ON UA_SoftwareCache (clientId);
