#pragma once
// Work that must happen only once the calling thread's changes are in the
// database: console events that report a change, certificate revocation,
// revocation-list export, pushes to clients. While the thread has a
// transaction open, registered work waits and runs right after the
// outermost transaction commits, once, in registration order, with no
// transaction open on the thread; when that transaction rolls back, the work
// is dropped. Work registered inside a joined transaction (a savepoint) that
// rolls back on its own is dropped with it: the change it reports was
// undone. Without an open transaction the work runs at once.
//
// Work that itself opens a transaction and registers further work gets that
// work run after its own transaction commits.
#include <cstddef>
#include <functional>
#include <string>

struct DBThreadState;

class DBOnCommitQueue {
public:
    using Work = std::function<void()>;

    // `what` names the work in error lines.
    static void submit(const std::string& what, Work work);

    // Work waiting on the calling thread.
    static std::size_t pending();

    // Called by DBtran when one of the thread's transactions ends: a rolled
    // back transaction at savepoint level `level` (0: the outermost) drops
    // the work registered since it started; a committed outermost one runs
    // the work waiting.
    static void transactionEnded(DBThreadState& thread, int level, bool committed);
};
