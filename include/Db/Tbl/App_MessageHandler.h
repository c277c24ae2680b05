#pragma once
// Table App_MessageHandler: binds a message name and handler type to a
// workflow (by name, and by id in WF_Definition), with level, client,
// enabled mark, feature version, timeout and the executing component.
#include "platform/db/NXDBRecord.h"

// clang-format off
#define App_MessageHandler_COLUMNS(COL)                                                                            \
    COL(messagename, u2049) COL(workflowname, u2049) COL(level, u2049) COL(type, u2049) COL(clientId, i)           \
        COL(enabled, i) COL(featureVersion, i) COL(timeout, b) COL(executedby, u2049) COL(id, i) COL(workflowId, i)
// clang-format on

NXDB_TABLE(App_MessageHandler, App_MessageHandler_COLUMNS, .dbName = "App_MessageHandler", .headerVersion = "1.1.58.4",
           .orderBy = "id", .serialColumn = "id", .primaryKey = {"id"},
           .foreignKeys = {{"WF_Definition", "workflowId", "WorkflowId"}})
