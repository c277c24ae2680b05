-- Clients that may act for another client (platform/imdb
-- NxInstallManagerDBWriter::UpdateClientAccessControl): a client restored or
-- installed in place of a source client reaches the source's data. One row
-- per privileged client and accessed client.

CREATE TABLE APP_ClientAccessControl (
    privilegedClientId INTEGER NOT NULL REFERENCES APP_Client (id),
    accessedClientId INTEGER NOT NULL REFERENCES APP_Client (id),
    modified BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (privilegedClientId, accessedClientId)
);
