-- What the media agent's install and de-configuration read and write beyond
-- the media-management tables of earlier files (platform/mm), the user
-- groups a new media agent is attached to (platform/imdb
-- NxInstallManagerDBWriter::AttachUserGrpstoMABeingInstalled), and the
-- record of the application-configuration manager's de-configurations
-- (platform/appmodel NXAppConfigMgr).
--   MM_Library              one row per library of the media-management
--                           database; libraryType 1 tape, 2 disk, 3 optical.
--                           Its media agents are the rows of
--                           MM_LibraryMediaAgent.
--   MM_MediaAgentPath       the deduplication databases (kind 1) and mount
--                           paths (kind 2) a media agent keeps, by path.
--   MM_ScmInfo              the storage-configuration settings the
--                           media-management database keeps per media agent
--                           (one row per name); removed with the media agent.
--   SEC_UserGroup           user groups; companyId is the company
--                           (APP_Company) the group belongs to, 0 for none.
--   SEC_UserGroupMember     the users of each group.
--   MM_MediaAgentUserGroup  the user groups a media agent is attached to.
--   APP_AppConfigDeconfig   one row per de-configuration that the
--                           application-configuration manager carried out:
--                           the client, the application type asked for (0:
--                           every mail-server application type of the
--                           client), the requesting user and locale, how many
--                           agents it de-configured, and when (seconds since
--                           1970).
-- The media-management host table that a media agent's install adds a row
-- to and its de-configuration removes is MM_MediaAgent (0087).

CREATE TABLE MM_Library (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    libraryType INTEGER NOT NULL DEFAULT 1 CHECK (libraryType IN (1, 2, 3))
);

CREATE TABLE MM_MediaAgentPath (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    kind INTEGER NOT NULL CHECK (kind IN (1, 2)),
    path TEXT NOT NULL CHECK (path <> '' AND length(path) <= 1023)
);
CREATE INDEX MM_MediaAgentPath_client ON MM_MediaAgentPath (clientId);

CREATE TABLE MM_ScmInfo (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    attrName TEXT NOT NULL CHECK (attrName <> '' AND length(attrName) <= 255),
    attrVal TEXT NOT NULL DEFAULT '',
    PRIMARY KEY (clientId, attrName)
);

CREATE TABLE SEC_UserGroup (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE CHECK (name <> '' AND length(name) <= 255),
    companyId INTEGER NOT NULL DEFAULT 0,
    UNIQUE (companyId, name)
);
CREATE INDEX SEC_UserGroup_company ON SEC_UserGroup (companyId) WHERE companyId <> 0;

CREATE TABLE SEC_UserGroupMember (
    groupId INTEGER NOT NULL REFERENCES SEC_UserGroup (id) ON DELETE CASCADE,
    userId INTEGER NOT NULL REFERENCES SEC_User (id) ON DELETE CASCADE,
    PRIMARY KEY (groupId, userId)
);
CREATE INDEX SEC_UserGroupMember_user ON SEC_UserGroupMember (userId);

CREATE TABLE MM_MediaAgentUserGroup (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    groupId INTEGER NOT NULL REFERENCES SEC_UserGroup (id) ON DELETE CASCADE,
    PRIMARY KEY (clientId, groupId)
);

CREATE TABLE APP_AppConfigDeconfig (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    appTypeId INTEGER NOT NULL DEFAULT 0,
    userId INTEGER NOT NULL DEFAULT 0,
    localeId INTEGER NOT NULL DEFAULT 0,
    deconfigured INTEGER NOT NULL DEFAULT 0,
    created BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX APP_AppConfigDeconfig_client ON APP_AppConfigDeconfig (clientId);
