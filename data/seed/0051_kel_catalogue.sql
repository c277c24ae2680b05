-- Seed rows of the rest of the install-manager catalogue: operating systems
-- that the install rules name by id, the package dependencies, the binary
-- sets.

-- Operating systems the rules name: Tru64 (30, 113, 205: no longer
-- supported from release id 15), AIX up to id 82 (no Lotus Notes from
-- release id 16) and later, the default of generated cluster requests
-- (313), and one of each family the operating-system tests tell apart.
INSERT INTO kelOperatingSystem (id, osType, osSubType, platformType, osVersion) VALUES
    (30, 'Unix', 'Tru64', 'Alpha', '5.1'),
    (81, 'Unix', 'AIX', 'POWER', '5.2'),
    (82, 'Unix', 'AIX', 'POWER', '5.3'),
    (84, 'Unix', 'AIX', 'POWER', '6.1'),
    (90, 'Unix', 'Solaris', 'SPARC', '10'),
    (91, 'Unix', 'Solaris', 'X64', '10'),
    (95, 'Unix', 'HP-UX', 'IA64', '11.31'),
    (100, 'NetWare', 'Server', 'X86', '6.5'),
    (110, 'NAS', 'Filer', 'Any', 'Any'),
    (113, 'Unix', 'Tru64', 'Alpha', '5.1B'),
    (120, 'Unix', 'Linux', 'IA64', 'Any'),
    (121, 'Unix', 'Linux', 'S390', 'Any'),
    (122, 'Unix', 'Linux', 'X86', 'Any'),
    (205, 'Unix', 'Tru64', 'Alpha', '5.1A'),
    (313, 'Windows', 'Server', 'X86', '5.2'),
    (314, 'Windows', 'Server', 'X64', '6.0'),
    (315, 'Windows', 'Server', 'X64', '6.1'),
    (316, 'Windows', 'Client', 'X64', '10.0');

-- A base package before the file system on it, the file system before the
-- agents and servers that need it.
INSERT INTO kelPackageDependency (kelPackageID, dependsOnPackageID) VALUES
    (1, 2), (1002, 1003),
    (20, 1), (21, 20), (1020, 1002),
    (51, 1), (1301, 1002), (2003, 2001), (52, 51), (1302, 1301);

-- The add-on application comes only with another package.
UPDATE kelPackage SET packageType = 0 WHERE id = 3000;

-- Id 1 is the binary set that new clients get by default.
INSERT INTO kelBinarySet (id, name) VALUES
    (0, ''), (1, 'WinX86'), (2, 'WinX64'), (3, 'LinuxX86'), (4, 'LinuxX8664'), (5, 'AIXPower'),
    (6, 'SolarisSparc'), (7, 'SolarisX8664'), (8, 'HPUXIA64'), (9, 'LinuxS390');
