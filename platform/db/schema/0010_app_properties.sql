-- Named properties of each client and the domain's global parameters, the
-- tables behind ClientProperties and NXGlobalParam (platform/appmodel).
-- Values are kept as text; the classes convert them. A property or
-- parameter without a row was never set.
--   APP_ClientProp   one row per client and property name (attrName).
--   APP_GlobalParam  one row per parameter name, matched without regard to
--                    case.
-- Times kept as numbers are 64-bit (BIGINT), seconds since 1970.

CREATE TABLE APP_ClientProp (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    attrName TEXT NOT NULL CHECK (attrName <> '' AND length(attrName) <= 255),
    attrVal TEXT NOT NULL DEFAULT '',
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (clientId, attrName)
);

CREATE TABLE APP_GlobalParam (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE CHECK (name <> '' AND length(name) <= 255),
    value TEXT NOT NULL DEFAULT '',
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (name)
);
