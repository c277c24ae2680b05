-- Index-cache location of each MediaAgent and the account that reaches it
-- (platform/mm/NXMMDBHost.h reads it).
--   MM_IndexCache.account    "domain/user" or the user name, '' for none
--   MM_IndexCache.password   the stored, encrypted form ("{NXPW3}..." or
--                            "{NXPW8}..."), or '' for none

CREATE TABLE MM_IndexCache (
    clientId INTEGER PRIMARY KEY REFERENCES APP_Client (id),
    path TEXT NOT NULL DEFAULT '' CHECK (length(path) <= 1023),
    account TEXT NOT NULL DEFAULT '' CHECK (length(account) <= 1023),
    password TEXT NOT NULL DEFAULT ''
        CHECK (length(password) <= 1023 AND (password = '' OR password GLOB '{NXPW[38]}*'))
);
