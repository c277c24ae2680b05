-- The application-manager object model (platform/appmodel): on each client
-- an agent (an APP_STXName row) holds instances, an instance holds backup
-- sets and a backup set holds subclients. A subclient's id is its
-- application id. Storage policies (archive groups) and plans are linked to
-- subclients and backup sets by id.
--
-- Marks kept in APP_STXName.status (its record fixes its columns): bit 0x1
-- the agent is deleted, bit 0x2 the agent was auto-discovered.
--
-- Soft delete: the column `deleted` of instances, backup sets and subclients
-- is 0 for a live row, 1 for a row deleted on its own and 2 for a row deleted
-- together with its agent; undeleting the agent brings back exactly the rows
-- marked 2.
--
-- Passwords are kept only in their stored, encrypted form ("{NXPW3}..." or
-- "{NXPW8}..."), or nothing. Times kept as numbers are 64-bit (BIGINT),
-- seconds since 1970.

-- Fixed properties of an application type, as named text values: whether it
-- has subclients, is a dummy type, its default instance, backup-set and
-- subclient names, the marks its new objects get, and so on (NxAppTypeProp).
-- A property without a row is not set.
CREATE TABLE APP_AppTypeProp (
    id INTEGER PRIMARY KEY,
    appTypeId INTEGER NOT NULL REFERENCES APP_StxType (type),
    attrName TEXT NOT NULL CHECK (attrName <> '' AND length(attrName) <= 255),
    attrVal TEXT NOT NULL DEFAULT '',
    UNIQUE (appTypeId, attrName)
);

-- Properties of one agent on one client, as named text values (the settings
-- of NXApplicationType and its agent-specific subclasses). Removed with the
-- agent's row.
CREATE TABLE APP_AgentProp (
    id INTEGER PRIMARY KEY,
    componentNameId INTEGER NOT NULL REFERENCES APP_STXName (id) ON DELETE CASCADE,
    attrName TEXT NOT NULL CHECK (attrName <> '' AND length(attrName) <= 255),
    attrVal TEXT NOT NULL DEFAULT '',
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (componentNameId, attrName)
);

-- Storage policies (archive groups). Id 1 (a seed row) is "no storage policy
-- assigned", the value a new subclient starts with. auxCopyBehind marks a
-- policy whose auxiliary copies lag behind: assigning it succeeds with a
-- warning status.
CREATE TABLE APP_ArchGroup (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    auxCopyBehind INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0
);

-- Instances of an agent, known by client and application type (an agent of
-- a dummy application type has instances but no APP_STXName row). Each agent has one default instance (isDefault 1),
-- named after its application type's default instance name. Id 1 (a seed
-- row, belonging to no agent) only reserves the id NX_DEFAULT_INSTANCE_ID,
-- which callers pass to mean "the agent's default instance".
CREATE TABLE APP_InstanceName (
    id INTEGER PRIMARY KEY,
    clientId INTEGER REFERENCES APP_Client (id),
    appTypeId INTEGER REFERENCES APP_StxType (type),
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    isDefault INTEGER NOT NULL DEFAULT 0,
    dummy INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1, 2)),
    serverName TEXT NOT NULL DEFAULT '' CHECK (length(serverName) <= 510),
    userName TEXT NOT NULL DEFAULT '' CHECK (length(userName) <= 510),
    password TEXT NOT NULL DEFAULT ''
        CHECK (length(password) <= 510 AND (password = '' OR password GLOB '{NXPW[38]}*')),
    created BIGINT NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (clientId, appTypeId, name)
);

-- Backup sets of an instance. isDefault marks the instance's default backup
-- set; subclientPolicyId is the subclient policy the backup set follows (a
-- subclient policy is itself a backup set, of the policies' own agent), 0
-- none; planId the plan it is associated with, 0 none.
CREATE TABLE APP_BackupSetName (
    id INTEGER PRIMARY KEY,
    instanceId INTEGER NOT NULL REFERENCES APP_InstanceName (id),
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    isDefault INTEGER NOT NULL DEFAULT 0,
    dummy INTEGER NOT NULL DEFAULT 0,
    hidden INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1, 2)),
    useArchiveBit INTEGER NOT NULL DEFAULT 1,
    subclientPolicyId INTEGER NOT NULL DEFAULT 0,
    planId INTEGER NOT NULL DEFAULT 0,
    created BIGINT NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (instanceId, name)
);

-- Subclients of a backup set; a subclient's id is its application id.
-- isDefault marks the backup set's default subclient; eraseBackup marks the
-- indexing subclient. The data and index (log) storage policies start at 1
-- (none); deleting the agent keeps the policies a subclient had in the old
-- columns so that a re-added agent can get them back. fastContentIndexId is
-- the content-indexing cloud, 0 none; useHNGlobalFilters makes the subclient
-- follow the Hubnode's global-filter setting, else useGlobalFilters decides.
CREATE TABLE APP_Subclient (
    id INTEGER PRIMARY KEY,
    backupSetId INTEGER NOT NULL REFERENCES APP_BackupSetName (id),
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    isDefault INTEGER NOT NULL DEFAULT 0,
    dummy INTEGER NOT NULL DEFAULT 0,
    hidden INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0 CHECK (deleted IN (0, 1, 2)),
    eraseBackup INTEGER NOT NULL DEFAULT 0,
    dataArchGroupId INTEGER NOT NULL DEFAULT 1 REFERENCES APP_ArchGroup (id),
    indexArchGroupId INTEGER NOT NULL DEFAULT 1 REFERENCES APP_ArchGroup (id),
    oldDataArchGroupId INTEGER NOT NULL DEFAULT 1,
    oldIndexArchGroupId INTEGER NOT NULL DEFAULT 1,
    planId INTEGER NOT NULL DEFAULT 0,
    fastContentIndexId INTEGER NOT NULL DEFAULT 0,
    useGlobalFilters INTEGER NOT NULL DEFAULT 0,
    useHNGlobalFilters INTEGER NOT NULL DEFAULT 1,
    backupLevel INTEGER NOT NULL DEFAULT 0,
    lastBackupTime BIGINT NOT NULL DEFAULT 0,
    created BIGINT NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (backupSetId, name)
);

-- Further settings of a subclient, as named text values (streams, shadow
-- copy, system state and the other agent-specific options). Removed with
-- the subclient.
CREATE TABLE APP_SubclientProp (
    id INTEGER PRIMARY KEY,
    subclientId INTEGER NOT NULL REFERENCES APP_Subclient (id) ON DELETE CASCADE,
    attrName TEXT NOT NULL CHECK (attrName <> '' AND length(attrName) <= 255),
    attrVal TEXT NOT NULL DEFAULT '',
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (subclientId, attrName)
);

-- The backup content of a subclient, one path per row: kind 1 content,
-- 2 filter (excluded), 3 exception to a filter. Removed with the subclient.
CREATE TABLE APP_SubclientContent (
    id INTEGER PRIMARY KEY,
    subclientId INTEGER NOT NULL REFERENCES APP_Subclient (id) ON DELETE CASCADE,
    kind INTEGER NOT NULL CHECK (kind IN (1, 2, 3)),
    path TEXT NOT NULL CHECK (path <> '' AND length(path) <= 4095),
    UNIQUE (subclientId, kind, path)
);
