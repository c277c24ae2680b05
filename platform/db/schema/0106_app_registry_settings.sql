-- Registry settings that the domain keeps for clients (platform/registry
-- NxRegistryManagerSvr).
--   APP_RegistrySetting      one value, set on a client (clientId) or on a
--                            client group (clientGroupId), the other 0:
--                            key path, value name, value type ("REG_SZ",
--                            "REG_DWORD", ...) and the value as text. A
--                            client's own value wins over its groups' value
--                            of the same key and name.
--   APP_RegistrySettingPush  the settings waiting to be pushed to a client:
--                            one row per client, the effective settings as
--                            an XML document, and when it was queued
--                            (seconds since 1970, UTC).

CREATE TABLE APP_RegistrySetting (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL DEFAULT 0,
    clientGroupId INTEGER NOT NULL DEFAULT 0,
    keyPath TEXT NOT NULL CHECK (length(keyPath) BETWEEN 1 AND 1024),
    valueName TEXT NOT NULL DEFAULT '' CHECK (length(valueName) <= 255),
    valueType TEXT NOT NULL DEFAULT 'REG_SZ' CHECK (length(valueType) <= 32),
    value TEXT NOT NULL DEFAULT '',
    modified BIGINT NOT NULL DEFAULT 0,
    CHECK ((clientId > 0) <> (clientGroupId > 0))
);
CREATE UNIQUE INDEX APP_RegistrySetting_entry ON APP_RegistrySetting (clientId, clientGroupId, keyPath, valueName);
CREATE INDEX APP_RegistrySetting_group ON APP_RegistrySetting (clientGroupId);

CREATE TABLE APP_RegistrySettingPush (
    clientId INTEGER PRIMARY KEY REFERENCES APP_Client (id),
    settings TEXT NOT NULL,
    queued BIGINT NOT NULL DEFAULT 0
);
