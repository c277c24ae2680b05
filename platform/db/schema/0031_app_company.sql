-- Companies (organizations) of the Orbis and their clients
-- (platform/workflow/XMLHandler.cpp validates a company authcode).
--   APP_Company.authcode   the company's authcode in its stored, encrypted
--                          form ("{NXPW3}..." or "{NXPW8}..."), or '' for none
--   APP_Company.enabled    0: the authcode admits nothing
--   APP_CompanyClient      the clients that belong to a company

CREATE TABLE APP_Company (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE CHECK (name <> '' AND length(name) <= 510),
    authcode TEXT NOT NULL DEFAULT ''
        CHECK (length(authcode) <= 510 AND (authcode = '' OR authcode GLOB '{NXPW[38]}*')),
    enabled INTEGER NOT NULL DEFAULT 1,
    UNIQUE (name)
);

CREATE TABLE APP_CompanyClient (
    companyId INTEGER NOT NULL REFERENCES APP_Company (id),
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    PRIMARY KEY (companyId, clientId)
);
