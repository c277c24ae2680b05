-- What an install or upgrade of a client must take along (platform/imdb
-- NxInstallManagerDBReader). No code names these tables; the names are ours.
--   APP_PseudoClient         the pseudo clients that hang off a client (one
--                            row per pseudo client): its application type.
--                            A pseudo client is a client row of its own.
--   kelClientUpgradeBlock    a client whose upgrade to a release (and later
--                            ones) is blocked.
--   kelClientUpgradeTogether other clients that must be upgraded together
--                            with the client.
--   kelPackageUpgradeAddition packages that an upgrade adds to a client on
--                            which the package is installed.

CREATE TABLE APP_PseudoClient (
    pseudoClientId INTEGER PRIMARY KEY REFERENCES APP_Client (id),
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    appTypeId INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX APP_PseudoClient_client ON APP_PseudoClient (clientId);

CREATE TABLE kelClientUpgradeBlock (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    releaseId INTEGER NOT NULL,
    PRIMARY KEY (clientId, releaseId)
);

CREATE TABLE kelClientUpgradeTogether (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    otherClientId INTEGER NOT NULL REFERENCES APP_Client (id),
    PRIMARY KEY (clientId, otherClientId)
);

CREATE TABLE kelPackageUpgradeAddition (
    packageId INTEGER NOT NULL,
    additionalPackageId INTEGER NOT NULL,
    PRIMARY KEY (packageId, additionalPackageId)
);
