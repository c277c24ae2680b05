#pragma once
// The scheduler's database functions over the scheduled events of clients
// (table SCH_ClientEvent), on the caller's transaction, which they never end.
// True on success, also when there was no event to change.
//
// Not built on this branch: every call fails (the branch that builds the
// scheduler functions replaces this file).

class DBtran;

// Named operations for the fault-injection hook.
#define NXSCHED_OP_DELETE_EVENT "deleteScheduledEvent"
#define NXSCHED_OP_UNDELETE_EVENT "undeleteScheduledEvent"

// Kinds of deleteScheduledEvent.
enum NXScheduledEventDeleteKind : int {
    NX_SCHED_DELETE_HARD = 1, // the rows are removed
    NX_SCHED_DELETE_SOFT = 2, // the rows are kept, marked deleted
};

bool deleteScheduledEvent(DBtran* tran, int deleteKind, unsigned long orbisId, unsigned long clientId,
                          unsigned long appTypeId, unsigned long instanceId, unsigned long backupSetId,
                          unsigned long subclientId);
// Brings back the soft-deleted events chosen.
bool undeleteScheduledEvent(DBtran* tran, unsigned long orbisId, unsigned long clientId, unsigned long appTypeId,
                            unsigned long instanceId, unsigned long backupSetId, unsigned long subclientId);
