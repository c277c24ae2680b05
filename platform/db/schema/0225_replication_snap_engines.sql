-- The replication manager's tables (platform/replication ReplicationMgr):
-- the snap engines it drives and the replication records it keeps per
-- client.
--   RM_SnapEngineInfo    one row per snap engine and operating system: the
--                        engine's name, its four flags, its command templates
--                        (kept exactly as registered; the placeholders in
--                        angle brackets are filled in by the replication
--                        manager when it runs a command on a client, never
--                        here), the KEL operating-system id of the client
--                        that registered it and the engine type (2 VSS, 3 EMC
--                        SnapView, 4 StorageTek EchoView, 5 Network Appliance
--                        SnapVault and SnapMirror, 6 generic snapshot, 7
--                        Network Appliance SnapShot). Registering an engine
--                        that is there already (same name and operating
--                        system) gives back the id of the row that is there.
--                        Removal goes by name: every row of that name.
--   RM_ReplicationEntry  the replication and snapshot-data-management
--                        entries of a client (one row per replicated source
--                        of the client).
--   RM_SNRInfo           the snap-and-replication information of a client
--                        (the snapshots the engines took of its volumes),
--                        kept while a media agent on the client may still
--                        need it.

CREATE TABLE RM_SnapEngineInfo (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL CHECK (name <> '' AND length(name) <= 255),
    flag1 INTEGER NOT NULL DEFAULT 0,
    flag2 INTEGER NOT NULL DEFAULT 0,
    flag3 INTEGER NOT NULL DEFAULT 0,
    flag4 INTEGER NOT NULL DEFAULT 0,
    activateCmd TEXT NOT NULL DEFAULT '' CHECK (length(activateCmd) <= 1023),
    deactivateCmd TEXT NOT NULL DEFAULT '' CHECK (length(deactivateCmd) <= 1023),
    command9 TEXT NOT NULL DEFAULT '' CHECK (length(command9) <= 1023),
    command10 TEXT NOT NULL DEFAULT '' CHECK (length(command10) <= 1023),
    snapCmd TEXT NOT NULL DEFAULT '' CHECK (length(snapCmd) <= 1023),
    unsnapCmd TEXT NOT NULL DEFAULT '' CHECK (length(unsnapCmd) <= 1023),
    osId INTEGER NOT NULL DEFAULT 0,
    engineType INTEGER NOT NULL DEFAULT 0,
    rollbackCmd TEXT NOT NULL DEFAULT '' CHECK (length(rollbackCmd) <= 1023),
    UNIQUE (name, osId)
);

CREATE TABLE RM_ReplicationEntry (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    source TEXT NOT NULL DEFAULT '' CHECK (length(source) <= 1023),
    snapEngineId INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX RM_ReplicationEntry_client ON RM_ReplicationEntry (clientId);

CREATE TABLE RM_SNRInfo (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    volume TEXT NOT NULL DEFAULT '' CHECK (length(volume) <= 1023),
    snapEngineId INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX RM_SNRInfo_client ON RM_SNRInfo (clientId);
