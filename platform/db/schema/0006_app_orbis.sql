-- Domains (Orbis), their Hubnodes' connection data and the client
-- auto-registration records and rules (include/Db/Tbl/APP_Orbis.h,
-- APP_OrbisInfo.h, APP_RegisterClient.h).
--
-- Id 2 of APP_Orbis is this Hubnode's own domain, id 0 the row "no domain"
-- (the parent of a domain without one); both come from the seed file of the
-- same number.
-- Credential columns (userPassword, sqlAccessInfo, password) hold only the
-- stored, encrypted form ("{NXPW3}..." or "{NXPW8}..."), or nothing.
-- Times are 64-bit (BIGINT), also created and lastAccessed, which the
-- registration record carries as 32-bit seconds.
-- APP_OrbisInfo has no key; the unique index keeps one row per domain.

CREATE TABLE APP_Orbis (
    id INTEGER PRIMARY KEY,
    number INTEGER NOT NULL DEFAULT 0,
    clientId INTEGER NOT NULL DEFAULT 0,
    parentId INTEGER NOT NULL DEFAULT 0 REFERENCES APP_Orbis (id),
    aliasName TEXT NOT NULL DEFAULT '' CHECK (length(aliasName) <= 512),
    flags INTEGER NOT NULL DEFAULT 0,
    refTime BIGINT NOT NULL DEFAULT 0,
    userName TEXT NOT NULL DEFAULT '' CHECK (length(userName) <= 512),
    userPassword TEXT NOT NULL DEFAULT ''
        CHECK (length(userPassword) <= 2048 AND (userPassword = '' OR userPassword GLOB '{NXPW[38]}*')),
    smtpServer TEXT NOT NULL DEFAULT '' CHECK (length(smtpServer) <= 512),
    timeZone TEXT NOT NULL DEFAULT '' CHECK (length(timeZone) <= 2048),
    ipAddress TEXT NOT NULL DEFAULT '' CHECK (length(ipAddress) <= 50),
    modified BIGINT NOT NULL DEFAULT 0,
    obOpMode INTEGER NOT NULL DEFAULT 0,
    drIpAddress TEXT NOT NULL DEFAULT '' CHECK (length(drIpAddress) <= 50),
    encNumber TEXT NOT NULL DEFAULT '' CHECK (length(encNumber) <= 512),
    hnGUID TEXT NOT NULL DEFAULT '' CHECK (length(hnGUID) <= 80),
    type INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX APP_Orbis_client ON APP_Orbis (clientId);

CREATE TABLE APP_OrbisInfo (
    orbisId INTEGER NOT NULL REFERENCES APP_Orbis (id),
    OBHostName TEXT NOT NULL DEFAULT '' CHECK (length(OBHostName) <= 510),
    sqlInstance TEXT NOT NULL DEFAULT '' CHECK (length(sqlInstance) <= 510),
    sqlAccessInfo TEXT NOT NULL DEFAULT ''
        CHECK (length(sqlAccessInfo) <= 255 AND (sqlAccessInfo = '' OR sqlAccessInfo GLOB '{NXPW[38]}*')),
    firewallConnectionType INTEGER NOT NULL DEFAULT 0,
    ProxyClientName TEXT NOT NULL DEFAULT '' CHECK (length(ProxyClientName) <= 510),
    ProxyHostName TEXT NOT NULL DEFAULT '' CHECK (length(ProxyHostName) <= 510),
    ProxyPortNumber INTEGER NOT NULL DEFAULT 0,
    FWConfig TEXT
);
CREATE UNIQUE INDEX APP_OrbisInfo_orbis ON APP_OrbisInfo (orbisId);

CREATE TABLE APP_RegisterClient (
    name TEXT NOT NULL PRIMARY KEY CHECK (length(name) <= 510),
    targetOBId INTEGER NOT NULL DEFAULT 0,
    userName TEXT NOT NULL DEFAULT '' CHECK (length(userName) <= 510),
    password TEXT NOT NULL DEFAULT ''
        CHECK (length(password) <= 400 AND (password = '' OR password GLOB '{NXPW[38]}*')),
    clientGroup TEXT NOT NULL DEFAULT '' CHECK (length(clientGroup) <= 510),
    subclientPolicy TEXT NOT NULL DEFAULT '' CHECK (length(subclientPolicy) <= 510),
    storagePolicy TEXT NOT NULL DEFAULT '' CHECK (length(storagePolicy) <= 510),
    flag INTEGER NOT NULL DEFAULT 0,
    created BIGINT NOT NULL DEFAULT 0,
    lastAccessed BIGINT NOT NULL DEFAULT 0
);
