-- The product catalogue of a new domain, beside the file system
-- (file_system.sql): the application types of the agents, servers and
-- enablers that the service's package handlers configure, and the operating
-- systems each of their packages installs on. An install of a package
-- without a map row is refused: the catalogue has no package-map row for it.
-- A package of a handler's family left without one is listed, with why, in
-- the tests' family table (tests/support/NXPackageFamilyTable.h).
--
-- One package of each family listed here: the Windows package where the
-- family has one per operating-system family. The agents that keep their data in
-- subclients say so.

INSERT INTO APP_StxType (type, name) VALUES
    (41, 'Active Directory'),
    (75, 'Exchange Agent'),
    (79, 'SRM Exchange'),
    (82, 'SQL Server'),
    (164, 'Web Search Server'),
    (165, 'Web Server Lite'),
    (167, 'Clinical Image Archiving'),
    (168, 'Indexing Server'),
    (173, 'Message Queue'),
    (174, 'Document Database'),
    (176, 'SnapVault Open Systems Enabler'),
    (1002, 'Media Agent');

INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES
    (75, 'Has Subclients', '1'),
    (79, 'Has Subclients', '1'),
    (82, 'Has Subclients', '1');

-- Package, application type.
CREATE TEMP TABLE catalogue_packages (packageId INTEGER, appTypeId INTEGER);
INSERT INTO catalogue_packages (packageId, appTypeId) VALUES
    (51, 1002),   -- media agent
    (155, 75),    -- mail-server agent
    (252, 164),   -- web search server
    (263, 168),   -- indexing server
    (272, 165),   -- web server lite
    (305, 176),   -- SnapVault enabler
    (353, 82),    -- SQL Server agent
    (403, 79),    -- resource management of the mail server
    (703, 41),    -- directory service
    (752, 167),   -- clinical image archiving
    (952, 174),   -- document database
    (954, 173);   -- message queue

INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId)
SELECT p.packageId, os.id, p.appTypeId FROM catalogue_packages p, kelOperatingSystem os
WHERE os.osType = 'Windows' ORDER BY p.packageId, os.id;

DROP TABLE catalogue_packages;
