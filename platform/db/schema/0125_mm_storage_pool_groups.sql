-- Storage pools and the client groups they follow. A storage pool is a
-- storage policy (APP_ArchGroup) whose data is written by a set of media
-- agents; a pool may follow client groups, so that every media agent that
-- joins such a group also writes to the pool.
--   MMStoragePoolClientGroup  one row per pool and client group it follows.
--   MMStoragePoolMediaAgent   one row per pool and media agent that writes
--                             to it; added (the time in seconds since 1970)
--                             says when the row was made.

CREATE TABLE MMStoragePoolClientGroup (
    storagePoolId INTEGER NOT NULL REFERENCES APP_ArchGroup (id),
    clientGroupId INTEGER NOT NULL REFERENCES APP_ClientGroup (id),
    UNIQUE (storagePoolId, clientGroupId)
);
CREATE INDEX MMStoragePoolClientGroup_group ON MMStoragePoolClientGroup (clientGroupId);

CREATE TABLE MMStoragePoolMediaAgent (
    storagePoolId INTEGER NOT NULL REFERENCES APP_ArchGroup (id),
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    added BIGINT NOT NULL DEFAULT 0,
    UNIQUE (storagePoolId, clientId)
);
