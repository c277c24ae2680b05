#pragma once
// The install-manager reader's own descriptions of the tables it reads: only
// the columns its calls need.
#include "platform/db/NXDBRecord.h"

// kelInstalledPackages: a package on a client (Node: the physical node of a
// clustered client the package is installed on).
#define NXIM_InstalledPackage_COLUMNS(COL)                                                                             \
    COL(ClientId, i) COL(kelPackageID, i) COL(Node, s511) COL(HighestSP, i) COL(SpMinorVersion, i)
NXDB_TABLE(NXIM_InstalledPackage, NXIM_InstalledPackage_COLUMNS, .dbName = "kelInstalledPackages",
           .orderBy = "ClientId, kelPackageID")

// kelPackageMap: type code and application type of a package per operating
// system (0: every operating system without a row of its own).
#define NXIM_PackageMap_COLUMNS(COL)                                                                                   \
    COL(kelPackageID, i) COL(kelOperatingSystemId, i) COL(packageType, i) COL(appTypeId, i)
NXDB_TABLE(NXIM_PackageMap, NXIM_PackageMap_COLUMNS, .dbName = "kelPackageMap", .orderBy = "kelOperatingSystemId DESC")

// kelAddOnPackage: a package that adds to another one.
#define NXIM_AddOnPackage_COLUMNS(COL) COL(id, i) COL(parentId, i)
NXDB_TABLE(NXIM_AddOnPackage, NXIM_AddOnPackage_COLUMNS, .dbName = "kelAddOnPackage", .orderBy = "id")

// kelAllPelorusRel: a release id and the release string requests carry.
#define NXIM_Release_COLUMNS(COL) COL(id, i) COL(name, s)
NXDB_TABLE(NXIM_Release, NXIM_Release_COLUMNS, .dbName = "kelAllPelorusRel", .orderBy = "id")

// JM_BackupJob: a backup job that wrote data of a client.
#define NXIM_BackupJob_COLUMNS(COL) COL(jobId, x) COL(clientId, i)
NXDB_TABLE(NXIM_BackupJob, NXIM_BackupJob_COLUMNS, .dbName = "JM_BackupJob", .orderBy = "jobId")
