-- Content-indexing clouds, the table behind the procedure
-- AppGetCloudListWithStatus (platform/db/procedures/DBAppProcedures.cpp).
-- No code describes this table column by column; APP_IndexCloud is its
-- plain name: id and name of a cloud, its status, index type, multi-node
-- mark, engine type, and deleted (1: the cloud is deleted).

CREATE TABLE APP_IndexCloud (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    status INTEGER NOT NULL DEFAULT 0,
    indexType INTEGER NOT NULL DEFAULT 0,
    isMultiNode INTEGER NOT NULL DEFAULT 0,
    engineType INTEGER NOT NULL DEFAULT 0,
    deleted INTEGER NOT NULL DEFAULT 0
);
