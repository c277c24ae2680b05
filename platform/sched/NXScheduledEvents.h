#pragma once
// The scheduler's database functions over the scheduled events of clients
// (table SCH_ClientEvent), on the caller's transaction, which they never end.
//
// Events are chosen by client and agent: an application type of 0 takes every
// event of the client (its own and its agents'), another value the events of
// that agent only. Events are kept per client and agent, so the instance,
// backup-set and subclient arguments must be 0. The Orbis id is the domain's
// and is not used to choose rows. A client id of 0 chooses nothing and is
// refused. The events of one client are never touched through another.
//
// True on success, also when there was no event to change; false on a
// database error or a refused argument.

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
