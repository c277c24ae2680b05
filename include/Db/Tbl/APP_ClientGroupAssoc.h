#pragma once
// Table APP_ClientGroupAssoc: one row per pair of client group and client.
// No key and no serial column: rows are selected by client or by group.
#include "platform/db/NXDBRecord.h"

#define APP_ClientGroupAssoc_COLUMNS(COL) COL(clientGroupId, i) COL(clientId, i)

NXDB_TABLE(APP_ClientGroupAssoc, APP_ClientGroupAssoc_COLUMNS, .dbName = "APP_ClientGroupAssoc",
           .headerVersion = "1.6.48.1",
           .foreignKeys = {{"APP_ClientGroup", "clientGroupId", "id"}, {"APP_Client", "clientId", "id"}})
