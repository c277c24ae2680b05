-- The clients of the domain (include/Db/Tbl/APP_Client.h). The Hubnode's
-- own client, id 2, comes from the seed file of the same number.
-- client_password holds a password only in its stored, encrypted form
-- ("{NXPW3}..." or "{NXPW8}..."), or nothing.
-- Times kept as numbers are 64-bit (BIGINT).

CREATE TABLE APP_Client (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    kelOperatingSystemId INTEGER NOT NULL DEFAULT 0 REFERENCES kelOperatingSystem (id),
    net_hostname TEXT NOT NULL DEFAULT '' CHECK (length(net_hostname) <= 510),
    client_password TEXT NOT NULL DEFAULT ''
        CHECK (length(client_password) <= 510 AND (client_password = '' OR client_password GLOB '{NXPW[38]}*')),
    refTime BIGINT NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0,
    offlineEntity INTEGER NOT NULL DEFAULT 0,
    offlineTimeStamp BIGINT NOT NULL DEFAULT 0,
    hnHostName TEXT NOT NULL DEFAULT '' CHECK (length(hnHostName) <= 510),
    clientDescription TEXT,
    jobResultDir TEXT NOT NULL DEFAULT '' CHECK (length(jobResultDir) <= 510),
    clientSkewTime INTEGER NOT NULL DEFAULT 0,
    nxdPort INTEGER NOT NULL DEFAULT 0,
    evmgrcPort INTEGER NOT NULL DEFAULT 0,
    status INTEGER NOT NULL DEFAULT 0,
    releaseId INTEGER NOT NULL DEFAULT 0 REFERENCES kelAllPelorusRel (id),
    spaceCheckFlags INTEGER NOT NULL DEFAULT 0,
    ccpId INTEGER NOT NULL DEFAULT 0,
    ccpTime BIGINT NOT NULL DEFAULT 0,
    origOBId INTEGER NOT NULL DEFAULT 0,
    GUID TEXT NOT NULL DEFAULT '' CHECK (length(GUID) <= 64),
    specialClientFlags INTEGER NOT NULL DEFAULT 0,
    displayName TEXT NOT NULL DEFAULT '' CHECK (length(displayName) <= 510)
);
CREATE INDEX APP_Client_name ON APP_Client (name);
