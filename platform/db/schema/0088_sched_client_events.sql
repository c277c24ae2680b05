-- The scheduled events of clients (platform/imdb NxInstallManagerDBWriter
-- creates the default ones of a failover Hubnode client). No code names this
-- table; the name is ours.
--   kind     what the event runs, as a name ("Backup", "Data Aging", ...)
--   deleted  1: the event is soft-deleted (its row is kept)

CREATE TABLE SCH_ClientEvent (
    id INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    name TEXT NOT NULL CHECK (name <> '' AND length(name) <= 510),
    kind TEXT NOT NULL DEFAULT '' CHECK (length(kind) <= 255),
    deleted INTEGER NOT NULL DEFAULT 0,
    created BIGINT NOT NULL DEFAULT 0,
    UNIQUE (clientId, name)
);
