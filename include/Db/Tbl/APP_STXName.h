#pragma once
// Table APP_STXName: one row per agent (application type) configured on a
// client, with its status, reference and modification times and a
// ccpId/ccpTime pair.
#include "platform/db/NXDBRecord.h"

#define APP_STXName_COLUMNS(COL)                                                                                       \
    COL(id, i)                                                                                                         \
    COL(clientId, i) COL(appTypeId, i) COL(status, i) COL(refTime, x) COL(modified, x) COL(ccpId, i) COL(ccpTime, x)

NXDB_TABLE(APP_STXName, APP_STXName_COLUMNS, .dbName = "APP_STXName", .headerVersion = "1.8.278.2", .orderBy = "id",
           .serialColumn = "id", .primaryKey = {"id"},
           .foreignKeys = {{"APP_StxType", "appTypeId", "type"}, {"APP_Client", "clientId", "id"}})
