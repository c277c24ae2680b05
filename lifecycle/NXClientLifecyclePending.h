#pragma once
// Marks of client lifecycle steps that a round trip to the client splits
// over two commits here (APP_ClientLifecyclePending). A step is marked in a
// commit of its own before the part that cannot be taken back, and the mark
// is cleared once the outcome is recorded; the next run of the same
// operation finds a mark left by a run that was cut off and completes it.
#include <string>
#include <vector>

class DBtran;

// The kinds of step, as the table names them.
inline constexpr const char* NX_PENDING_MOVE = "move";
inline constexpr const char* NX_PENDING_DECONFIGURE = "deconfigure";

// Marks client `clientId` for step `kind` with `detail`, replacing an older
// mark of that kind; in the thread's open transaction when there is one,
// else in a commit of its own. 0, or the database's error.
int MarkClientLifecyclePending(unsigned long clientId, const char* kind, long long detail = 0);

// Marks every client of `clientIds` for `kind` in one commit: all or none.
// 0, or the database's error.
int MarkClientsLifecyclePending(const std::vector<unsigned long>& clientIds, const char* kind);

// 0 and the mark's detail when the client is marked for `kind`, 100 when it
// is not, else the database's error.
int GetClientLifecyclePending(unsigned long clientId, const char* kind, long long& detail);

// The clients marked for `kind`, in id order. 0 (also for none), or the
// database's error.
int ListClientLifecyclePending(const char* kind, std::vector<unsigned long>& clientIds);

// Clears the mark, in `tran` (or the thread's open transaction, or a
// commit of its own). 0 also when there was none, or the database's error.
int ClearClientLifecyclePending(unsigned long clientId, const char* kind, DBtran* tran = nullptr);
