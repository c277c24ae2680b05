-- The advanced file-system packages work on the file-system agent of their
-- client (its application type, the settings of its default subclient): a
-- request that installs both installs the file system first.
INSERT INTO kelPackageDependency (kelPackageID, dependsOnPackageID) VALUES
    (702, 1), (1101, 1002);
