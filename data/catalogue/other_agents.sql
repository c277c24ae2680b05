-- The product catalogue of a new domain, beside the file system
-- (file_system.sql) and the agents of agents.sql: the application types of
-- the other agents, servers, consoles and enablers that the service's package
-- handlers configure, and the operating systems one package of each of them
-- installs on. Loaded after file_system.sql: the advanced file system maps to
-- the Windows file system's application type, whose agent it works on.
--
-- The Windows package where the family has one; the network file system,
-- groupware database, directory tree, SAN volume, object server and
-- bare-metal recovery server only exist for the other operating systems
-- (Unix). The agents that keep their data in subclients say so.

INSERT INTO APP_StxType (type, name) VALUES
    (42, 'Network File System'),
    (43, 'Groupware Database'),
    (45, 'Directory Tree'),
    (60, 'File Replication'),
    (61, 'File Replication Driver'),
    (71, 'Exchange Database'),
    (72, 'Exchange Mailbox'),
    (73, 'Exchange Public Folder'),
    (74, 'Exchange Web Folder'),
    (77, 'Exchange Public Folder Archiver'),
    (78, 'Exchange Mailbox Archiver'),
    (80, 'File System Data Management'),
    (81, 'DB2'),
    (83, 'Search Engine'),
    (84, 'SharePoint'),
    (85, 'Notes Database'),
    (86, 'Notes Document'),
    (90, 'Network Storage Server'),
    (91, 'SAN Volume'),
    (92, 'System Recovery'),
    (93, 'Workstation Backup'),
    (94, 'Online Content Indexing'),
    (95, 'NDMP Remote Server'),
    (96, 'Snapshot Agent'),
    (97, 'Snapshot Enabler'),
    (106, 'Virtual Server'),
    (161, 'Admin Console'),
    (162, 'Web Console'),
    (163, 'Web Search Client'),
    (166, 'Object Server'),
    (171, 'Console'),
    (172, 'Diagnostics and Usage Server'),
    (175, 'Recovery Server'),
    (177, 'Content Analyzer'),
    (178, 'Analytics');

INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES
    (71, 'Has Subclients', '1'),
    (72, 'Has Subclients', '1'),
    (73, 'Has Subclients', '1'),
    (74, 'Has Subclients', '1'),
    (77, 'Has Subclients', '1'),
    (78, 'Has Subclients', '1'),
    (81, 'Has Subclients', '1'),
    (84, 'Has Subclients', '1'),
    (85, 'Has Subclients', '1'),
    (86, 'Has Subclients', '1'),
    (94, 'Has Subclients', '1');

-- Package, application type, operating-system family.
CREATE TEMP TABLE catalogue_packages (packageId INTEGER, appTypeId INTEGER, osType TEXT);
INSERT INTO catalogue_packages (packageId, appTypeId, osType) VALUES
    (52, 95, 'Windows'),     -- NDMP remote server
    (55, 178, 'Windows'),    -- analytics
    (56, 90, 'Windows'),     -- network storage server
    (101, 84, 'Windows'),    -- collaboration server agent
    (151, 71, 'Windows'),    -- mail-server database agent
    (152, 72, 'Windows'),    -- mailbox agent
    (153, 73, 'Windows'),    -- public-folder agent
    (154, 74, 'Windows'),    -- web-folder agent
    (157, 77, 'Windows'),    -- public-folder archiver
    (158, 78, 'Windows'),    -- mailbox archiver
    (201, 85, 'Windows'),    -- mail database
    (202, 86, 'Windows'),    -- mail documents
    (257, 83, 'Windows'),    -- content-indexing engine
    (253, 94, 'Windows'),    -- online content indexing
    (255, 163, 'Windows'),   -- web search client
    (301, 96, 'Windows'),    -- snapshot agent
    (304, 97, 'Windows'),    -- snapshot enabler
    (351, 81, 'Windows'),    -- DB2 agent
    (451, 60, 'Windows'),    -- file replication
    (452, 61, 'Windows'),    -- file replication driver
    (454, 93, 'Windows'),    -- workstation backup
    (554, 92, 'Windows'),    -- system recovery
    (701, 171, 'Windows'),   -- console
    (702, 33, 'Windows'),    -- advanced file system
    (705, 80, 'Windows'),    -- file-system data management
    (713, 106, 'Windows'),   -- virtual server agent
    (726, 162, 'Windows'),   -- web console
    (727, 172, 'Windows'),   -- diagnostics and usage server
    (728, 161, 'Windows'),   -- admin console
    (729, 177, 'Windows'),   -- content analyzer
    (1103, 91, 'Unix'),      -- SAN volume
    (1119, 175, 'Unix'),     -- bare-metal recovery server
    (1121, 42, 'Unix'),      -- network file system
    (1122, 43, 'Unix'),      -- groupware database
    (1124, 45, 'Unix'),      -- directory tree
    (1129, 166, 'Unix');     -- object server

INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId)
SELECT p.packageId, os.id, p.appTypeId FROM catalogue_packages p, kelOperatingSystem os
WHERE os.osType = p.osType ORDER BY p.packageId, os.id;

DROP TABLE catalogue_packages;
