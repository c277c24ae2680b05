// Work that waits for the thread's outermost transaction to commit: run once
// after a commit, in registration order, never after a rollback; work of a
// savepoint that rolls back on its own is dropped with it.
#include <string>
#include <vector>

#include "platform/db/DBOnCommitQueue.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

// Records what DBOnCommitQueue runs and when. add() submits work that appends its own name to
// m_ran, and ran() joins those names with commas, so one string comparison checks both which work
// ran and in what order. The tests open DBtran objects on the current thread, submit work around
// them, and look at the recorded names or at pending() once the transaction has ended.
class DBOnCommitQueueTest : public NXDBTest {
protected:
    void add(const std::string& name)
    {
        // The name is captured by value because the work can run after add() has returned, when
        // its reference parameter may no longer be valid.
        DBOnCommitQueue::submit(name, [this, name] { m_ran.push_back(name); });
    }
    std::string ran() const
    {
        std::string out;
        for (const auto& name : m_ran)
            out += (out.empty() ? "" : ",") + name;
        return out;
    }
    std::vector<std::string> m_ran;
};

TEST_F(DBOnCommitQueueTest, WorkWithoutAnOpenTransactionRunsAtOnce)
{
    add("now");
    EXPECT_EQ(ran(), "now");
    EXPECT_EQ(DBOnCommitQueue::pending(), 0u);
}

TEST_F(DBOnCommitQueueTest, WorkRunsOnceAfterCommitInOrderAndNeverAfterRollback)
{
    struct Case {
        const char* name;
        bool commitOuter;
        bool commitInner;
        const char* expected;
    } cases[] = {
        {"both commit", true, true, "first,inner,last"},
        {"inner rolls back", true, false, "first,last"},
        {"outer rolls back", false, true, ""},
        {"both roll back", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_ran.clear();
        {
            DBtran tran(false);
            tran.setHint(DB_HINT_WRITE);
            ASSERT_EQ(tran.startTran(), NXDB_OK);
            insertItem(&tran, "work");
            add("first");
            {
                // With tran still open on this thread, this one acts as a savepoint inside it.
                // Ending it before "last" is added makes "last" belong to the outer transaction,
                // so an inner rollback drops only "inner".
                DBtran joined(false);
                ASSERT_EQ(joined.startTran(), NXDB_OK);
                add("inner");
                ASSERT_EQ(c.commitInner ? joined.commitTran(false) : joined.rollbackTran(), NXDB_OK);
            }
            add("last");
            EXPECT_EQ(ran(), "");
            ASSERT_EQ(c.commitOuter ? tran.commitTran(false) : tran.rollbackTran(), NXDB_OK);
            EXPECT_EQ(ran(), c.expected);
            EXPECT_EQ(DBOnCommitQueue::pending(), 0u);
        }
        // Nothing runs again later: not on a later transaction's commit.
        DBtran later(false);
        ASSERT_EQ(later.startTran(), NXDB_OK);
        ASSERT_EQ(later.commitTran(false), NXDB_OK);
        EXPECT_EQ(ran(), c.expected);
    }
}

TEST_F(DBOnCommitQueueTest, WorkRunsAfterTheChangeIsVisibleAndWithNoTransactionOpen)
{
    // Both variables start at values the test rejects, so work that never ran fails it too.
    long long seen = -1;
    bool open = true;
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    insertItem(&tran, "visible");
    DBOnCommitQueue::submit("check", [&] {
        seen = scalar("SELECT count(*) FROM nx_TestItem WHERE name = 'visible'");
        open = DBtran::openOnThisThread() != nullptr;
    });
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(open);
}

TEST_F(DBOnCommitQueueTest, FailedCommitDropsTheWork)
{
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    add("dropped");
    // Armed after the start and the submit, so the commit is the call that fails, with work
    // already waiting.
    NxFaultInjection::arm(NXDB_OP_COMMIT_TRAN, NXDB_E_ERROR);
    EXPECT_EQ(tran.commitTran(false), NXDB_E_ERROR);
    EXPECT_EQ(ran(), "");
    EXPECT_EQ(DBOnCommitQueue::pending(), 0u);
}

TEST_F(DBOnCommitQueueTest, WorkThatCommitsATransactionOfItsOwnGetsItsOwnWorkRun)
{
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    DBOnCommitQueue::submit("outer", [this] {
        m_ran.push_back("outer");
        DBtran own(false);
        ASSERT_EQ(own.startTran(), NXDB_OK);
        add("nested");
        // "nested" waits for the commit of own, so only "outer" has run here. That commit then
        // runs it before control returns to the outer work, which is why "second" comes last.
        EXPECT_EQ(m_ran.size(), 1u);
        ASSERT_EQ(own.commitTran(false), NXDB_OK);
    });
    add("second");
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
    EXPECT_EQ(ran(), "outer,nested,second");
}

} // namespace
