-- The rest of the install-manager catalogue (platform/imdb: NXKelPackages,
-- NXKelPackageDependency, NXKelOperatingSystem, NxKelBinarySet), seeded
-- from the file of the same number in data/seed.
--   kelPackage.packageType  1: a package that the default component list of
--                           a client offers; 0: one that comes only with
--                           another package.
--   kelPackageSupport       the releases that support a package: from
--                           firstReleaseId to lastReleaseId for an install,
--                           up to lastUpgradeReleaseId for an upgrade of an
--                           installed one (0: no upper bound). A package
--                           without a row is supported by every release.
--   kelPackageDependency    the package kelPackageID needs dependsOnPackageID
--                           installed first (and removed after it).
--   kelBinarySet            the binary sets of the clients' installations,
--                           by id and name (matched without regard to case);
--                           id 0 is the row "not known" and is no valid set.

ALTER TABLE kelPackage ADD COLUMN packageType INTEGER NOT NULL DEFAULT 1;

CREATE TABLE kelPackageSupport (
    kelPackageID INTEGER PRIMARY KEY REFERENCES kelPackage (id),
    firstReleaseId INTEGER NOT NULL DEFAULT 0,
    lastReleaseId INTEGER NOT NULL DEFAULT 0,
    lastUpgradeReleaseId INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE kelPackageDependency (
    id INTEGER PRIMARY KEY,
    kelPackageID INTEGER NOT NULL REFERENCES kelPackage (id),
    dependsOnPackageID INTEGER NOT NULL REFERENCES kelPackage (id),
    CHECK (kelPackageID <> dependsOnPackageID),
    UNIQUE (kelPackageID, dependsOnPackageID)
);
CREATE INDEX kelPackageDependency_on ON kelPackageDependency (dependsOnPackageID);

CREATE TABLE kelBinarySet (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL COLLATE NOCASE CHECK (length(name) <= 255),
    UNIQUE (name)
);
