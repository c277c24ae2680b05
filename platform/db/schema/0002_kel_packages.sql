-- Install-manager catalogue: packages, operating systems, releases, and the
-- packages installed on each client.
--
-- Tables that no code describes column by column are kept minimal here;
-- the install-manager reader and writer extend them in later files:
--   kelPackage          one row per package id (name: a display name).
--   kelOperatingSystem  one row per operating-system id with its four texts
--                       (type, subtype, platform type, version).
--   kelAllPelorusRel    one row per release id; name is the release string
--                       that requests carry ("11" for release 16).
-- Id 0 of kelOperatingSystem and kelAllPelorusRel is the row "not known":
-- records hold 0 in a reference they do not set, and the enforced foreign
-- keys need a row for it.
--
-- kelInstalledPackages follows its record (include/Db/Tbl/kelInstalledPackages.h):
-- the serial column id is the row id, the key is (ClientId, kelPackageID).

CREATE TABLE kelPackage (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT ''
);

CREATE TABLE kelOperatingSystem (
    id INTEGER PRIMARY KEY,
    osType TEXT NOT NULL DEFAULT '',
    osSubType TEXT NOT NULL DEFAULT '',
    platformType TEXT NOT NULL DEFAULT '',
    osVersion TEXT NOT NULL DEFAULT ''
);

CREATE TABLE kelAllPelorusRel (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT ''
);

CREATE TABLE kelInstalledPackages (
    id INTEGER PRIMARY KEY,
    ClientId INTEGER NOT NULL REFERENCES APP_Client (id),
    kelPackageID INTEGER NOT NULL REFERENCES kelPackage (id),
    OpTime TEXT,
    OpType TEXT NOT NULL DEFAULT '' CHECK (length(OpType) <= 25),
    UserID INTEGER NOT NULL DEFAULT 0,
    HighestSP INTEGER NOT NULL DEFAULT 0,
    AdditionalPatches TEXT,
    MissingPatches TEXT,
    Node TEXT NOT NULL DEFAULT '' CHECK (length(Node) <= 510),
    IsActive INTEGER NOT NULL DEFAULT 0,
    SpMinorVersion INTEGER NOT NULL DEFAULT 0,
    Baseline INTEGER NOT NULL DEFAULT 0,
    BaselineDeltaSP TEXT,
    BaselineDeltaUpdate TEXT,
    SPVersionId INTEGER NOT NULL DEFAULT 0,
    UPNumber INTEGER NOT NULL DEFAULT 0,
    UNIQUE (ClientId, kelPackageID)
);
CREATE INDEX kelInstalledPackages_package ON kelInstalledPackages (kelPackageID);
