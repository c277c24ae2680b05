#pragma once
// Table kelInstalledPackages: one row per package on each client, keyed by
// client and package (operation time and type, user, service-pack, update
// and baseline levels, patch lists, active mark, node name).
#include "platform/db/NXDBRecord.h"

// clang-format off
#define KelInstalledPackages_COLUMNS(COL)                                                                          \
    COL(id, i) COL(ClientId, i) COL(kelPackageID, i) COL(OpTime, t) COL(OpType, s26) COL(UserID, i)                \
        COL(HighestSP, i) COL(AdditionalPatches, s) COL(MissingPatches, s) COL(Node, s511) COL(IsActive, i)        \
            COL(SpMinorVersion, i) COL(Baseline, i) COL(BaselineDeltaSP, s) COL(BaselineDeltaUpdate, s)            \
                COL(SPVersionId, i) COL(UPNumber, i) COL(UpdateMinor, i) COL(ExtraLevel, i) COL(VersionText, s256)
// clang-format on

NXDB_TABLE(KelInstalledPackages, KelInstalledPackages_COLUMNS, .dbName = "kelInstalledPackages",
           .headerVersion = "1.15.276.7", .orderBy = "ClientId, kelPackageID", .serialColumn = "id",
           .primaryKey = {"ClientId", "kelPackageID"},
           .foreignKeys = {{"APP_client", "ClientId", "id"}, {"kelPackage", "kelPackageID", "id"}})
