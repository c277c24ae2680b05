-- Seed rows of a new domain database: the package catalogue, the operating
-- systems and the releases that clients and installed packages refer to.
-- Id 0 of the operating systems and releases is the row "not known".

INSERT INTO kelPackage (id, name) VALUES
    (1, 'File System'), (2, 'Base'), (20, 'Hubnode'), (21, 'Hubnode Services'),
    (51, 'Media Agent'), (52, 'NDMP Remote Server'), (55, 'Analytics'), (56, '3dfs'),
    (101, 'SharePoint Agent'), (102, 'SharePoint Agent'),
    (151, 'Exchange Database'), (152, 'Exchange Mailbox'), (153, 'Exchange Public Folder'),
    (154, 'Exchange Web Folder'), (155, 'Exchange Agent'), (157, 'Exchange Public Folder Archiver'),
    (158, 'Exchange Mailbox Archiver'),
    (201, 'Lotus Notes Database'), (202, 'Lotus Notes Document'), (203, 'Lotus Notes Document'),
    (251, 'Content Indexing Server'), (252, 'Web Search Server'), (253, 'Online Content Indexing'),
    (255, 'Web Search Client'), (257, 'Content Indexing Server'), (260, 'Content Indexing Server'),
    (261, 'Content Indexing Server'), (263, 'Indexing Server'), (272, 'Web Server Lite'),
    (301, 'QR Agent'), (303, 'QR Enabler'), (304, 'QR Enabler'), (305, 'SnapVault Open Systems Enabler'),
    (306, 'QR Enabler'), (307, 'QR Enabler'),
    (351, 'DB2'), (353, 'SQL Server'),
    (402, 'SRM Agent'), (403, 'SRM Exchange'), (404, 'SRM Agent'), (405, 'SRM Agent'), (406, 'SRM Agent'),
    (407, 'SRM Agent'), (408, 'SRM Agent'),
    (451, 'File Replication'), (452, 'File Replication Driver'), (454, 'Workstation Backup'),
    (554, 'System Recovery'),
    (701, 'Orbis Console'), (702, 'File System Advanced'), (703, 'Active Directory'),
    (705, 'File System Data Management'), (706, 'QR Enabler'), (713, 'Virtual Server Agent'),
    (726, 'Web Console'), (727, 'Diagnostics and Usage Server'), (728, 'Admin Console'),
    (729, 'Content Analyzer'), (752, 'Clinical Image Archiving'),
    (801, 'Database Agent'), (802, 'Database Agent'), (803, 'Database Agent'), (804, 'Database Agent'),
    (805, 'Database Agent'), (806, 'Database Agent'), (807, 'Database Agent'), (808, 'Database Agent'),
    (809, 'Database Agent'), (810, 'Database Agent'), (811, 'Database Agent'), (812, 'Database Agent'),
    (813, 'Database Agent'), (814, 'Database Agent'), (815, 'Database Agent'), (816, 'Database Agent'),
    (851, 'Database Agent'), (852, 'Database Agent'), (853, 'Database Agent'), (854, 'Database Agent'),
    (855, 'Database Agent'), (856, 'Database Agent'), (857, 'Database Agent'), (858, 'Database Agent'),
    (859, 'Database Agent'), (860, 'Database Agent'), (861, 'Database Agent'), (862, 'Database Agent'),
    (952, 'Document Database'), (954, 'Message Queue'),
    (1002, 'File System'), (1003, 'Base'), (1020, 'Hubnode'),
    (1051, 'Lotus Notes Database'), (1052, 'Lotus Notes Document'), (1053, 'Lotus Notes Document'),
    (1101, 'File System Advanced'), (1103, 'SAN Volume'), (1107, 'QR Enabler'), (1108, 'Content Analyzer'),
    (1113, 'File Replication Driver'), (1114, 'File Replication'), (1115, 'SnapVault Open Systems Enabler'),
    (1116, 'QR Enabler'), (1117, 'QR Enabler'), (1118, 'Orbis Console'), (1119, 'Unipress Server'),
    (1121, 'File System NetWare'), (1122, 'GroupWise Database'), (1123, 'SRM Agent'), (1124, 'NDS'),
    (1129, 'Object Server'), (1135, 'Web Console'), (1156, 'Indexing Server'), (1174, 'Web Search Server'),
    (1207, 'DB2'), (1212, 'SQL Server'),
    (1301, 'Media Agent'), (1302, 'NDMP Remote Server'), (1307, '3dfs'), (1351, 'QR Agent'),
    (1602, 'Message Queue'), (1604, 'Document Database'),
    (2001, 'File System NetWare'), (2002, 'NDS'), (2003, 'Media Agent'), (2004, 'GroupWise Database'),
    (2005, 'File System NetWare'),
    (3000, 'Add-on Application');

-- 1: the operating system that generated requests name by default;
-- 2: the Hubnode's own; 3: the server whose install a rule refuses.
INSERT INTO kelOperatingSystem (id, osType, osSubType, platformType, osVersion) VALUES
    (0, '', '', '', ''),
    (1, 'Windows', 'Server', 'X86', '5.2'),
    (2, 'Unix', 'Linux', 'X64', 'Any'),
    (3, 'Windows', 'Server', 'X86', '5.0');

-- The supported releases; 16 is the current one.
INSERT INTO kelAllPelorusRel (id, name) VALUES
    (0, ''), (14, '9'), (15, '10'), (16, '11');
