-- Users of the domain and their stored credentials, the tables behind the
-- procedures APPCheckLoginRequiredForUser and sec_updateUserCredentials
-- (platform/db/procedures/DBSecurityProcedures.cpp). No code describes
-- these tables column by column; they are minimal here and the user-identity
-- work extends them in later files (never a second users table).
--   SEC_User            one row per user: login (user name) and domainName
--                       (empty for a user without a domain), matched without
--                       regard to case; loginRequired non-zero when the user
--                       must log in.
--   SEC_UserCredential  at most one row per user: password in its stored,
--                       encrypted form ("{NXPW3}..." or "{NXPW8}...") or
--                       nothing, the state last recorded by
--                       sec_updateUserCredentials and when (seconds since
--                       1970, 64-bit).

CREATE TABLE SEC_User (
    id INTEGER PRIMARY KEY,
    login TEXT NOT NULL COLLATE NOCASE CHECK (login <> ''),
    domainName TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
    loginRequired INTEGER NOT NULL DEFAULT 0,
    UNIQUE (domainName, login)
);

CREATE TABLE SEC_UserCredential (
    userId INTEGER PRIMARY KEY REFERENCES SEC_User (id),
    password TEXT NOT NULL DEFAULT '' CHECK (password = '' OR password GLOB '{NXPW[38]}*'),
    state INTEGER NOT NULL DEFAULT 0,
    modified BIGINT NOT NULL DEFAULT 0
);
