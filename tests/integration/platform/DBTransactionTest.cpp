// Transactions on a real database: visibility, rollback, savepoints, the
// after-transaction queue, two writers and the busy time-out.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/db/DBAfterTranQueue.h"
#include "support/NxWaitFor.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

// Runs transactions on a real database and checks each result from two sides: the codes and state
// the transaction object reports, and the rows that a separate reader finds. Tests write through
// insertItem or a table object tied to a transaction, and count with items(), which sees committed
// rows only. A transaction started on a thread that already has one open joins it as a savepoint,
// so a test that needs a competing writer runs it on a second thread. Failure cases arm fault
// injection for one named operation. DBBusyTest runs on the same fixture with a shorter busy
// time-out.
class DBTransactionTest : public NXDBTest {
protected:
    long long items() { return scalar("SELECT count(*) FROM nx_TestItem"); }
};

TEST_F(DBTransactionTest, CommitMakesRowsVisibleToAnotherConnection)
{
    DBtran tran(false);
    // With the write hint, startTran itself takes the write lock. DBBusyTest relies on this: its
    // second hinted start is refused before any insert.
    tran.setHint(DB_HINT_WRITE);
    tran.setArithAbort(true);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    EXPECT_TRUE(tran.getState() & DB_STATE_OPEN);
    insertItem(&tran, "pending");
    EXPECT_EQ(items(), 0); // another connection does not see uncommitted rows
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
    EXPECT_FALSE(tran.getState() & DB_STATE_OPEN);
    EXPECT_EQ(items(), 1);
}

TEST_F(DBTransactionTest, RollbackLeavesNothing)
{
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    insertItem(&tran, "a");
    insertItem(&tran, "b");
    ASSERT_EQ(tran.rollbackTran(), NXDB_OK);
    EXPECT_EQ(items(), 0);
}

TEST_F(DBTransactionTest, NeverStartedTransactionWorksInAutocommit)
{
    DBtran tran(false);
    // The insert commits by itself because startTran was never called. The commit and rollback
    // below then have nothing to end and both answer NXDB_OK, so the row survives the rollback.
    insertItem(&tran, "auto");
    EXPECT_EQ(items(), 1);
    EXPECT_EQ(tran.commitTran(false), NXDB_OK);
    EXPECT_EQ(tran.rollbackTran(), NXDB_OK);
    EXPECT_EQ(items(), 1);
}

TEST_F(DBTransactionTest, JoinedTransactionIsASavepoint)
{
    DBtran outer(false);
    outer.setHint(DB_HINT_WRITE);
    ASSERT_EQ(outer.startTran(), NXDB_OK);
    insertItem(&outer, "outer");
    {
        DBtran inner(false);
        inner.setHint(DB_HINT_WRITE);
        ASSERT_EQ(inner.startTran(), NXDB_OK); // would wait on its own lock if it were not joined
        EXPECT_TRUE(inner.isJoined());
        insertItem(&inner, "undone");
        ASSERT_EQ(inner.rollbackTran(), NXDB_OK); // undoes only its own work
    }
    {
        DBtran inner(false);
        ASSERT_EQ(inner.startTran(), NXDB_OK);
        insertItem(&inner, "kept");
        ASSERT_EQ(inner.commitTran(false), NXDB_OK); // releases the savepoint
    }
    // Work on a never-started transaction and on no transaction joins the open one.
    insertItem(nullptr, "joined");
    // Releasing the savepoint of "kept" published nothing; other connections see the rows only
    // after the outer commit.
    EXPECT_EQ(items(), 0);
    ASSERT_EQ(outer.commitTran(false), NXDB_OK);
    // The three rows are "outer", "kept" and "joined"; "undone" went with its savepoint.
    EXPECT_EQ(items(), 3);
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem WHERE name = 'undone'"), 0);
}

TEST_F(DBTransactionTest, OuterRollbackUndoesCommittedSavepoints)
{
    DBtran outer(false);
    ASSERT_EQ(outer.startTran(), NXDB_OK);
    DBtran inner(false);
    ASSERT_EQ(inner.startTran(), NXDB_OK);
    insertItem(&inner, "inner");
    // NXDB_OK from a joined commit is not final: the row still depends on how the outer
    // transaction ends.
    ASSERT_EQ(inner.commitTran(false), NXDB_OK);
    ASSERT_EQ(outer.rollbackTran(), NXDB_OK);
    EXPECT_EQ(items(), 0);
}

TEST_F(DBTransactionTest, CommittingUnderAnOpenJoinedTransactionRollsEverythingBack)
{
    auto outer = std::make_unique<DBtran>(false);
    ASSERT_EQ(outer->startTran(), NXDB_OK);
    insertItem(outer.get(), "outer");
    DBtran inner(false);
    ASSERT_EQ(inner.startTran(), NXDB_OK);
    insertItem(&inner, "inner");
    // Joined transactions must end before the outer one. A commit out of order is refused and also
    // rolls back both inserts, so the caller cannot end the inner one and try again.
    EXPECT_EQ(outer->commitTran(false), NXDB_E_TRAN_STATE);
    EXPECT_TRUE(outer->isUnusable());
    EXPECT_EQ(inner.commitTran(false), NXDB_E_TRAN_UNUSABLE);
    EXPECT_EQ(items(), 0);
}

TEST_F(DBTransactionTest, FailedCommitLeavesTheTransactionRolledBackAndUnusable)
{
    auto tran = std::make_unique<DBtran>(false);
    tran->setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran->startTran(), NXDB_OK);
    // The item stays tied to this transaction for the whole test, so the same object can be tried
    // after the failed commit and again after the transaction is deleted.
    NX_TestItem item(tran.get());
    item.getDataPtr()->setText(item.getDataPtr()->name, "lost");
    ASSERT_EQ(item.rowInsert(true), NXDB_OK);
    {
        // The arm ends with this block, so the NXDB_E_TRAN_UNUSABLE codes below come from the
        // transaction's own state and not from the injection.
        NxFaultInjection::ScopedArm arm(NXDB_OP_COMMIT_TRAN, 7001);
        EXPECT_EQ(tran->commitTran(false), 7001);
    }
    EXPECT_TRUE(tran->isUnusable());
    EXPECT_FALSE(tran->getState() & DB_STATE_OPEN);
    EXPECT_EQ(items(), 0);
    EXPECT_EQ(tran->startTran(), NXDB_E_TRAN_UNUSABLE);
    EXPECT_EQ(tran->commitTran(false), NXDB_E_TRAN_UNUSABLE);
    EXPECT_EQ(item.rowInsert(true), NXDB_E_TRAN_UNUSABLE);
    // The owner deletes it; a table that outlives it reports that.
    tran.reset();
    EXPECT_EQ(item.rowInsert(true), NXDB_E_TRAN_UNUSABLE);

    // The connection went back to the pool clean: new work succeeds.
    insertItem(nullptr, "after");
    EXPECT_EQ(items(), 1);
}

TEST_F(DBTransactionTest, FailedRollbackLeavesTheTransactionRolledBackAndUnusable)
{
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    insertItem(&tran, "gone");
    NxFaultInjection::ScopedArm arm(NXDB_OP_ROLLBACK_TRAN, 7002);
    EXPECT_EQ(tran.rollbackTran(), 7002);
    EXPECT_TRUE(tran.isUnusable());
    // The error code reports that the rollback call failed, not that the row stayed.
    EXPECT_EQ(items(), 0);
}

TEST_F(DBTransactionTest, InjectedStartFailureLeavesNothingOpen)
{
    DBtran tran(false);
    {
        NxFaultInjection::ScopedArm arm(NXDB_OP_START_TRAN, 7003);
        EXPECT_EQ(tran.startTran(), 7003);
    }
    EXPECT_FALSE(tran.getState() & DB_STATE_OPEN);
    // A failed start must not stay behind as the thread's open transaction, or later work on this
    // thread would try to join it.
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    // Unlike a failed commit or rollback, a failed start leaves the object usable for another
    // attempt.
    EXPECT_EQ(tran.startTran(), NXDB_OK);
    EXPECT_EQ(tran.commitTran(false), NXDB_OK);
}

TEST_F(DBTransactionTest, DestroyingAnOpenTransactionRollsItBack)
{
    {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        insertItem(&tran, "dropped");
    }
    EXPECT_EQ(items(), 0);
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

TEST_F(DBTransactionTest, FetchLoopIsCutOffWhenItsTransactionEnds)
{
    // Two rows, so that one is still unread when the transaction ends; the second fetch then
    // cannot be mistaken for the normal end of the data.
    insertItem(nullptr, "a");
    insertItem(nullptr, "b");
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    NX_TestItem item(&tran);
    int unused;
    ASSERT_EQ(getNextRow(&item, &unused, -1, 0), NXDB_OK);
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
    EXPECT_EQ(getNextRow(&item, &unused, -1, 0), NXDB_E_CURSOR);
}

// An event queued during a transaction that rolls back is still written, once.
TEST_F(DBTransactionTest, QueuedRecordIsWrittenOnceAfterRollback)
{
    // The callback writes through the transaction it is handed and does not capture `tran`, which
    // has already ended when the queued record is written.
    auto writeEvent = [](DBtran& t) {
        NX_TestLog log(&t);
        log.getDataPtr()->setText(log.getDataPtr()->msg, "event");
        return log.rowInsert(true);
    };
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    {
        DBtran joined(false);
        ASSERT_EQ(joined.startTran(), NXDB_OK);
        // NXDB_OK here means accepted, not written: the record only raises the pending count.
        EXPECT_EQ(DBAfterTranQueue::submit("test event", writeEvent), NXDB_OK);
        EXPECT_EQ(DBAfterTranQueue::pending(), 1u);
        ASSERT_EQ(joined.rollbackTran(), NXDB_OK);
        // A savepoint's end is not the end of the thread's transaction.
        EXPECT_EQ(DBAfterTranQueue::pending(), 1u);
    }
    insertItem(&tran, "rolled back");
    EXPECT_EQ(scalar("SELECT count(*) FROM NX_TestLog"), 0);
    // The rollback works off the queue before it returns, so the checks below need no waiting. The
    // event stays although the item of the same transaction is gone.
    ASSERT_EQ(tran.rollbackTran(), NXDB_OK);
    EXPECT_EQ(DBAfterTranQueue::pending(), 0u);
    EXPECT_EQ(scalar("SELECT count(*) FROM NX_TestLog WHERE msg = 'event'"), 1);
    EXPECT_EQ(items(), 0);

    // Without an open transaction the record is written at once.
    EXPECT_EQ(DBAfterTranQueue::submit("test event", writeEvent), NXDB_OK);
    EXPECT_EQ(scalar("SELECT count(*) FROM NX_TestLog"), 2);
}

TEST_F(DBTransactionTest, QueuedRecordThatFailsIsLogged)
{
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    // The callback runs after the commit is done, so its failure cannot change the result of
    // commitTran. It shows only as a logged error that carries the name given to submit.
    DBAfterTranQueue::submit("broken record", [](DBtran&) { return static_cast<int>(NXDB_E_CONSTRAINT); });
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("broken record"), std::string::npos);
}

// Whether thread `tid` of this process is asleep in a timed wait: the
// database's busy handler sleeps between its attempts to take the write lock.
bool asleepInTimedWait(pid_t tid)
{
    // On Linux this file starts with the number of the system call the thread is blocked in. For a
    // running thread it holds a word instead, so the read fails and the answer is false, as it is
    // when the file cannot be opened.
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return syscall >> number && (number == SYS_clock_nanosleep || number == SYS_nanosleep);
}

TEST_F(DBTransactionTest, TwoShortWritersOnTwoThreadsBothSucceed)
{
    // The first writer holds its write transaction until the second is
    // waiting for its turn to write; the second then gets it once the first
    // commits.
    DBtran first(false);
    first.setHint(DB_HINT_WRITE);
    ASSERT_EQ(first.startTran(), NXDB_OK);
    insertItem(&first, "one");

    std::atomic<pid_t> secondThread{0};
    // std::launch::async forces a real second thread. Run lazily inside get(), the lambda would be
    // on the first writer's thread and join its transaction.
    auto second = std::async(std::launch::async, [&] {
        // Stored before startTran, which may block, so that the waiting thread can look this one
        // up meanwhile.
        secondThread = static_cast<pid_t>(::syscall(SYS_gettid));
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        int rc = tran.startTran();
        if (rc != NXDB_OK)
            return rc;
        NX_TestItem item(&tran);
        item.getDataPtr()->setText(item.getDataPtr()->name, "two");
        rc = item.rowInsert(true);
        return rc != NXDB_OK ? rc : tran.commitTran(false);
    });
    // A safety bound only: the wait ends when the second writer waits in the
    // writers' line (holding no connection), or sleeps on SQLite's busy lock.
    const bool waiting = nxWaitUntil(
        [&] {
            // Either sign is enough. secondThread is 0 until the new thread has stored its id, so
            // the check for 0 keeps the lookup from using an id that is not there yet.
            return NXDBDatabase::current()->waitingToWrite() == 1 ||
                   (secondThread != 0 && asleepInTimedWait(secondThread));
        },
        kNxWaitBound, std::chrono::milliseconds(1));
    EXPECT_TRUE(waiting) << "the second writer never waited for the first";
    // A zero wait only polls: timeout means the second writer has not finished while the first
    // still holds the lock.
    EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    ASSERT_EQ(first.commitTran(false), NXDB_OK);
    EXPECT_EQ(second.get(), NXDB_OK);
    EXPECT_EQ(items(), 2);
}

// Cuts the busy time-out to 200 ms, so that a test can sit through a writer giving up.
class DBBusyTest : public DBTransactionTest {
protected:
    void customize(NXDBOpenOptions& options) override { options.busyTimeoutMs = 200; }
};

TEST_F(DBBusyTest, WriterHeldPastTheBusyTimeOutMakesTheOtherFailWithBusy)
{
    insertItem(nullptr, "before");
    DBtran holder(false);
    holder.setHint(DB_HINT_WRITE);
    ASSERT_EQ(holder.startTran(), NXDB_OK);
    insertItem(&holder, "held");

    auto other = std::async(std::launch::async, [] {
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        auto start = std::chrono::steady_clock::now();
        int rc = tran.startTran();
        auto waited = std::chrono::steady_clock::now() - start;
        // The failed start left nothing open on this thread, so this insert joins nothing and runs
        // into the holder's lock by itself.
        NX_TestItem item(nullptr); // autocommit write
        item.getDataPtr()->setText(item.getDataPtr()->name, "refused");
        int insertRc = item.rowInsert(true);
        return std::make_tuple(rc, insertRc, waited);
    });
    // The holder commits only after this get() returns, so both attempts of the other thread must
    // run out of time.
    auto [startRc, insertRc, waited] = other.get();
    EXPECT_EQ(startRc, NXDB_E_BUSY);
    EXPECT_EQ(insertRc, NXDB_E_BUSY);
    // Covers the wait in startTran alone. The bound lies below the 200 ms time-out to leave some
    // slack, and there is no upper bound, since a loaded machine may take longer.
    EXPECT_GE(waited, std::chrono::milliseconds(150));

    ASSERT_EQ(holder.commitTran(false), NXDB_OK);
    EXPECT_EQ(items(), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem WHERE name = 'refused'"), 0);
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
}

TEST_F(DBTransactionTest, ConnectionPoolGrowsOnDemandAndReusesConnections)
{
    auto db = NXDBDatabase::current();
    std::size_t before = db->connectionsMade();
    {
        // Two open fetch loops in autocommit hold a connection each.
        insertItem(nullptr, "a");
        NX_TestItem first(nullptr), second(nullptr);
        ASSERT_EQ(getNextRow(&first), NXDB_OK);
        ASSERT_EQ(getNextRow(&second), NXDB_OK);
        // Only one new connection is required, because an idle one in the pool may serve the other
        // loop.
        EXPECT_GE(db->connectionsMade(), before + 1);
    }
    // Both loops have closed by now, so the inserts below, one after another, must manage with the
    // connections already made.
    std::size_t made = db->connectionsMade();
    for (int i = 0; i < 20; ++i)
        insertItem(nullptr, "again");
    EXPECT_EQ(db->connectionsMade(), made);
}

} // namespace
