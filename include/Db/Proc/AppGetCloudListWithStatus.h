#pragma once
// Procedure AppGetCloudListWithStatus(cloudId, activeOnly, indexType): the
// content-indexing clouds with their status, one result row per cloud in id
// order. cloudId 0 lists every cloud, another value that cloud alone;
// activeOnly non-zero leaves out clouds marked deleted; indexType 0 lists every
// index type, another value that type alone.
#include "platform/db/NXDBRecord.h"

#define AppGetCloudListWithStatus_COLUMNS(COL)                                                                         \
    COL(cloudId, i) COL(cloudName, s511) COL(status, i) COL(indexType, i) COL(isMultiNode, i) COL(engineType, i)

NXDB_PROCEDURE(AppGetCloudListWithStatus, AppGetCloudListWithStatus_COLUMNS, (int, int, int),
               .dbName = "AppGetCloudListWithStatus", .descriptor = "00d:0000000000000000")
