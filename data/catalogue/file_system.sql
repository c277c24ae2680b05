-- The product catalogue that nxhubd loads into a new domain, once, with the
-- rest of its first-start setup: the application types of the file-system
-- packages and where each of them installs. Without these rows no client of
-- a new domain can be installed with a file system.
--
-- Package 1 is the file system of Windows, package 1002 the file system of
-- the other operating systems (Unix); each maps to its application type on
-- every seeded operating system of its family. Both agents keep their data
-- in subclients.

INSERT INTO APP_StxType (type, name) VALUES
    (29, 'Unix File System'),
    (33, 'Windows File System');

INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES
    (29, 'Has Subclients', '1'),
    (33, 'Has Subclients', '1');

INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId)
SELECT 1, id, 33 FROM kelOperatingSystem WHERE osType = 'Windows' ORDER BY id;

INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId)
SELECT 1002, id, 29 FROM kelOperatingSystem WHERE osType = 'Unix' ORDER BY id;
