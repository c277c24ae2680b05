-- File replication (platform/appmodel ReplicationMgr and ServerInterfaceDB,
-- read by the install-manager reader before a replication agent is
-- de-configured).
--
-- APP_ReplicationSet: a replication set. A set made from a replication
-- policy (a backup set of the Hubnode's replication agent) names that policy;
-- its source is the client whose data it replicates, its destination the
-- client that receives the copy (0 until one is chosen). Names are unique
-- without regard to case. deleted 1: the set is gone.
CREATE TABLE APP_ReplicationSet (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE CHECK (length(name) <= 1023),
    policyId INTEGER NOT NULL DEFAULT 0,
    appTypeId INTEGER NOT NULL DEFAULT 0,
    sourceClientId INTEGER NOT NULL DEFAULT 0,
    destClientId INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX APP_ReplicationSet_name ON APP_ReplicationSet (name) WHERE deleted = 0;
CREATE INDEX APP_ReplicationSet_dest ON APP_ReplicationSet (destClientId);

-- APP_ReplicationPair: a source and destination path pair of a set, between
-- two clients. active 1: the pair is replicating.
CREATE TABLE APP_ReplicationPair (
    id INTEGER PRIMARY KEY,
    repSetId INTEGER NOT NULL REFERENCES APP_ReplicationSet (id),
    sourceClientId INTEGER NOT NULL,
    destClientId INTEGER NOT NULL,
    active INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX APP_ReplicationPair_source ON APP_ReplicationPair (sourceClientId);
CREATE INDEX APP_ReplicationPair_dest ON APP_ReplicationPair (destClientId);

-- APP_RecoveryPoint: a recovery point made from a replica on a client.
-- deleted 1: the point is gone.
CREATE TABLE APP_RecoveryPoint (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL,
    repSetId INTEGER NOT NULL DEFAULT 0,
    created BIGINT NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX APP_RecoveryPoint_client ON APP_RecoveryPoint (clientId);
