-- A client's standing beyond its row (platform/appmodel NXClient,
-- platform/imdb NxInstallManagerDBReader and NxInstallManagerDBWriter).
--   APP_Client.deleted  1: the client is marked deleted (soft delete); its
--                       row and id are kept so that a reinstall by the
--                       installer can take it back.
--   APP_ClientOwner     the users who own a client (laptop owners, restore
--                       owners, server owners when configured): one row per
--                       client and user, with the owner's account text
--                       ("domain/user" or the user name) as recorded.

ALTER TABLE APP_Client ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0;

CREATE TABLE APP_ClientOwner (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    userId INTEGER NOT NULL DEFAULT 0,
    owner TEXT NOT NULL DEFAULT '' CHECK (length(owner) <= 1023),
    modified BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (clientId, userId, owner)
);
