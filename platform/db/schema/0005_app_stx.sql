-- Application (agent) types and the agents configured on clients.
--   APP_StxType  minimal here (type, name); the application-type model
--                extends it in later files.
--   APP_STXName  follows its record (include/Db/Tbl/APP_STXName.h); times
--                kept as numbers are 64-bit (BIGINT).

CREATE TABLE APP_StxType (
    type INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT ''
);

CREATE TABLE APP_STXName (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    appTypeId INTEGER NOT NULL REFERENCES APP_StxType (type),
    status INTEGER NOT NULL DEFAULT 0,
    refTime BIGINT NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0,
    ccpId INTEGER NOT NULL DEFAULT 0,
    ccpTime BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX APP_STXName_client ON APP_STXName (clientId, appTypeId);
