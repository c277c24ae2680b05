#pragma once
// Table WF_Definition: one row per workflow definition, keyed by its id
// (name, activity, description and definition texts, version, icon,
// creation and modification times, user, deployment, flag bits, GUID,
// revisions, location, tags, restriction). Flag bit 0x1 marks a workflow
// that is not active.
#include "platform/db/NXDBRecord.h"

// clang-format off
#define WF_Definition_COLUMNS(COL)                                                                                 \
    COL(WorkflowId, i) COL(Name, s511) COL(ActivityId, i) COL(Description, s) COL(Definition, s) COL(Version, i)   \
        COL(Icon, s511) COL(Created, t) COL(Modified, t) COL(userId, i) COL(AutoDeploy, i) COL(flags, i)           \
            COL(uniqueGuid, s513) COL(revision, s511) COL(location, s513) COL(Tags, s513) COL(UserRevision, i)     \
                COL(Restricted, i)
// clang-format on

NXDB_TABLE(WF_Definition, WF_Definition_COLUMNS, .dbName = "WF_Definition", .headerVersion = "1.23.80.6",
           .orderBy = "WorkflowId", .serialColumn = "WorkflowId", .primaryKey = {"WorkflowId"})
