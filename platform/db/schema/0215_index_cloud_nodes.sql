-- The settings of a content-indexing cloud that the install of a search
-- engine node writes (platform/appmodel ContentIndexEngine), and the clients
-- that are nodes of a cloud.
--
-- APP_IndexCloud gains:
--   description            free text given when the cloud is added
--   created                when the cloud was added, seconds since 1970
--   indexProfileVersion    version of the engine's index profile
--   indexProfileFlags      flags of the engine's index profile
--   qarHostName            host of the engine's query result processor
--   stagingFolder          staging folder of the engine, with the account
--   stagingFolderUserName  that reaches it; the password is kept in the
--   stagingFolderPassword  stored (encrypted) form only
--
-- APP_IndexCloudClient: one row per node (client) of a cloud, with the
-- client-type bits of the components the node hosts (1 content distributor,
-- 2 query result processor, 4 administration interface, 8 search, 16 index).

ALTER TABLE APP_IndexCloud ADD COLUMN description TEXT NOT NULL DEFAULT '' CHECK (length(description) <= 1024);
ALTER TABLE APP_IndexCloud ADD COLUMN created BIGINT NOT NULL DEFAULT 0;
ALTER TABLE APP_IndexCloud ADD COLUMN indexProfileVersion INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_IndexCloud ADD COLUMN indexProfileFlags INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_IndexCloud ADD COLUMN qarHostName TEXT NOT NULL DEFAULT '' CHECK (length(qarHostName) <= 1023);
ALTER TABLE APP_IndexCloud ADD COLUMN stagingFolder TEXT NOT NULL DEFAULT '' CHECK (length(stagingFolder) <= 1023);
ALTER TABLE APP_IndexCloud ADD COLUMN stagingFolderUserName TEXT NOT NULL DEFAULT ''
    CHECK (length(stagingFolderUserName) <= 255);
ALTER TABLE APP_IndexCloud ADD COLUMN stagingFolderPassword TEXT NOT NULL DEFAULT ''
    CHECK (length(stagingFolderPassword) <= 1023);

CREATE TABLE APP_IndexCloudClient (
    id INTEGER PRIMARY KEY,
    cloudId INTEGER NOT NULL REFERENCES APP_IndexCloud (id),
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    clientType INTEGER NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (cloudId, clientId)
);
CREATE INDEX APP_IndexCloudClient_client ON APP_IndexCloudClient (clientId);
