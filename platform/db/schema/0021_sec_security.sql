-- The security area: users (extending SEC_User and SEC_UserCredential of
-- 0009), login providers, capabilities, session tokens
-- (platform/security/NXSecurityStore.cpp).
--   SEC_User.email               the user's e-mail address ('' for none),
--                                matched without regard to case
--   SEC_User.enabled             0: the user cannot log in, with a password
--                                or a token
--   SEC_UserCredential.passwordHash
--                                the login password as a salted slow hash,
--                                "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>",
--                                or '' (no login with a password)
--   SEC_LoginProvider            identity providers by domain name: a login
--                                "domain\user" belongs to the provider of
--                                that domain; providerInfo and the two flags
--                                are handed to the login as they are
--   SEC_UserCapability           one capability of a user on one entity:
--                                entityType 1 the Hubnode of Orbis entityId,
--                                2 the client entityId, 3 the client group
--                                entityId (APP_ClientGroup)
--   SEC_SessionToken             session tokens issued to users: only the
--                                SHA-256 of the token is kept (hex), with the
--                                times of issue and expiry (seconds since
--                                1970)

ALTER TABLE SEC_User ADD COLUMN email TEXT NOT NULL DEFAULT '' COLLATE NOCASE;
ALTER TABLE SEC_User ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;
CREATE INDEX SEC_User_email ON SEC_User (email) WHERE email <> '';

ALTER TABLE SEC_UserCredential ADD COLUMN passwordHash TEXT NOT NULL DEFAULT ''
    CHECK (passwordHash = '' OR passwordHash GLOB 'pbkdf2-sha256$*');

CREATE TABLE SEC_LoginProvider (
    id INTEGER PRIMARY KEY CHECK (id > 0),
    domainName TEXT NOT NULL COLLATE NOCASE CHECK (domainName <> '') UNIQUE,
    providerInfo TEXT NOT NULL DEFAULT '',
    flag1 INTEGER NOT NULL DEFAULT 0,
    flag2 INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE SEC_UserCapability (
    userId INTEGER NOT NULL REFERENCES SEC_User (id) ON DELETE CASCADE,
    capability INTEGER NOT NULL,
    entityType INTEGER NOT NULL CHECK (entityType IN (1, 2, 3)),
    entityId INTEGER NOT NULL,
    UNIQUE (userId, capability, entityType, entityId)
);

CREATE TABLE SEC_SessionToken (
    id INTEGER PRIMARY KEY,
    userId INTEGER NOT NULL REFERENCES SEC_User (id) ON DELETE CASCADE,
    tokenHash TEXT NOT NULL UNIQUE CHECK (length(tokenHash) = 64),
    issued BIGINT NOT NULL,
    expires BIGINT NOT NULL
);
CREATE INDEX SEC_SessionToken_user ON SEC_SessionToken (userId);
