-- Global parameters of the domain (platform/appmodel/NXGlobalParam.h): one
-- value per name, names matched without regard to case. Security settings
-- kept here: "UseSecureAgentInstall" (non-zero: installing agents requires
-- a user login) and "UseNewSecurityModel" (non-zero: rights are asked of the
-- new security model).

CREATE TABLE APP_GlobalParam (
    name TEXT PRIMARY KEY COLLATE NOCASE CHECK (name <> ''),
    value TEXT NOT NULL DEFAULT ''
);
