-- NDMP hosts of the media-management database (platform/mm
-- NXMMDBNdmpHostInfo) and the NAS clients whose data an NDMP remote server
-- moves (platform/imdb NxInstallManagerDBReader::CheckSPAssocWithNASClients).
--   MM_NDMPHost       one row per client and host operating-system type: the
--                     host name, the account that reaches the host (the
--                     password only in its stored, encrypted form
--                     "{NXPW3}..." or "{NXPW8}...", or ''), the port, the
--                     version text, and three settings of the host record
--                     whose meaning is the media-management database's
--                     (hostFlags, hostLabel, hostExtra). Widths are those of
--                     the record's fields, less their terminator.
--   MM_NASDataMover   one row per NAS client (a file server reached over
--                     NDMP) and the NDMP remote server that moves its data.
--                     A storage policy is associated with a NAS client when
--                     a live subclient of the NAS client writes to it.

CREATE TABLE MM_NDMPHost (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    osType INTEGER NOT NULL,
    hostName TEXT NOT NULL CHECK (hostName <> '' AND length(hostName) <= 1023),
    userName TEXT NOT NULL DEFAULT '' CHECK (length(userName) <= 1023),
    password TEXT NOT NULL DEFAULT ''
        CHECK (length(password) <= 2047 AND (password = '' OR password GLOB '{NXPW[38]}*')),
    port INTEGER NOT NULL DEFAULT 0,
    version TEXT NOT NULL DEFAULT '' CHECK (length(version) <= 31),
    hostFlags INTEGER NOT NULL DEFAULT 0,
    hostLabel TEXT NOT NULL DEFAULT '' CHECK (length(hostLabel) <= 31),
    hostExtra INTEGER NOT NULL DEFAULT 0,
    UNIQUE (clientId, osType)
);

CREATE TABLE MM_NASDataMover (
    nasClientId INTEGER NOT NULL REFERENCES APP_Client (id),
    dataMoverClientId INTEGER NOT NULL REFERENCES APP_Client (id),
    PRIMARY KEY (nasClientId, dataMoverClientId)
);
CREATE INDEX MM_NASDataMover_mover ON MM_NASDataMover (dataMoverClientId);
