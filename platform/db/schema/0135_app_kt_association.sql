-- Associations of a client's agents with the Windows Kestrane component
-- (package 302) on that client: while a live association needs the agent's
-- application type, the agent is not de-configured or uninstalled. One row
-- per association; deleted 1: the association is gone.
CREATE TABLE APP_KTAssociation (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    appTypeId INTEGER NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX APP_KTAssociation_client ON APP_KTAssociation (clientId, appTypeId);
