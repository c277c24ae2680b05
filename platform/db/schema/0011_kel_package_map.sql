-- The package map and the add-on packages of the install-manager catalogue
-- (platform/imdb: NXKelPackageMap, NxInstallManagerDBReader).
--   kelPackageMap    per package and operating system: the package's type
--                    code (below 1000 an agent that configures its client)
--                    and the application type it installs. A row with
--                    operating system 0 holds for every operating system
--                    that has no row of its own.
--   kelAddOnPackage  the packages that add to another package (parentId)
--                    rather than configure an agent of their own.

CREATE TABLE kelPackageMap (
    id INTEGER PRIMARY KEY,
    kelPackageID INTEGER NOT NULL REFERENCES kelPackage (id),
    kelOperatingSystemId INTEGER NOT NULL DEFAULT 0 REFERENCES kelOperatingSystem (id),
    packageType INTEGER NOT NULL DEFAULT 0,
    appTypeId INTEGER NOT NULL DEFAULT 0,
    UNIQUE (kelPackageID, kelOperatingSystemId)
);

CREATE TABLE kelAddOnPackage (
    id INTEGER PRIMARY KEY REFERENCES kelPackage (id),
    parentId INTEGER NOT NULL DEFAULT 0
);
