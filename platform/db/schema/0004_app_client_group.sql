-- Client groups and their members.
--   APP_ClientGroup       minimal here (id, name); the client-group model
--                         extends it in later files.
--   APP_ClientGroupAssoc  follows its record (include/Db/Tbl/APP_ClientGroupAssoc.h):
--                         no key, no serial column; one row per pair of
--                         group and client, which the unique index keeps.

CREATE TABLE APP_ClientGroup (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT ''
);

CREATE TABLE APP_ClientGroupAssoc (
    clientGroupId INTEGER NOT NULL REFERENCES APP_ClientGroup (id),
    clientId INTEGER NOT NULL REFERENCES APP_Client (id)
);
CREATE UNIQUE INDEX APP_ClientGroupAssoc_pair ON APP_ClientGroupAssoc (clientGroupId, clientId);
CREATE INDEX APP_ClientGroupAssoc_client ON APP_ClientGroupAssoc (clientId);
