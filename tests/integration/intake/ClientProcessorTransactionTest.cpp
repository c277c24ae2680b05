// The request processor's per-entry transactions on a real database: commit
// keeps an entry's rows, rollback drops them, a failed commit leaves nothing
// open and the next entry gets a new transaction, the settings follow the
// operation type, and destruction undoes a transaction left open.
#include <stdexcept>

#include "client/NXInstallManagerClient.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/base/NxFaultInjection.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;

// The rows of nx_TestItem are the evidence in these tests: what was inserted on the processor's
// transaction either shows up in the count or does not.
class ClientProcessorTransactionTest : public NXSecurityTest {
protected:
    // Counts outside the processor's transaction, so it sees committed rows only; in the first
    // test it still gives 0 after the insert.
    long long items() { return scalar("SELECT count(*) FROM nx_TestItem"); }

    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_request = nxcachetest::request("operationType=\"0\" requestType=\"1\"");
    }

    // Shared by all processors of a test, which only point to it.
    std::unique_ptr<ClientSetup> m_request;
};

// Two entries run through the same processor one after the other, the first committed, the second
// rolled back.
TEST_F(ClientProcessorTransactionTest, CommitKeepsAndRollbackDropsEachEntrysRows)
{
    NXInstallManagerClientProcessor processor(m_request.get(), nullptr, "NxInstallMgr");
    processor.SetOperationType(NXInstallManager::INSTALL_CLIENT);
    std::unique_ptr<ClientSetup> response(processor.GetResponseData());

    ASSERT_TRUE(processor.StartTransaction());
    DBtran* first = processor.GetDBTran();
    ASSERT_NE(first, nullptr);
    // The cache reads on the entry's transaction while it is open.
    EXPECT_EQ(processor.GetCache().GetDBTran(), first);
    insertItem(first, "kept");
    EXPECT_EQ(items(), 0);
    ClientsComposition requestEntry, responseEntry;
    // The worker is given the transaction as a raw pointer. It is passed to CompleteTransaction so
    // that its pointer is cleared together with those of the processor and the cache; otherwise it
    // would still refer to a finished transaction.
    NXInstallManagerClient worker(&requestEntry, &responseEntry, &processor.GetCache(), first);
    EXPECT_TRUE(processor.CompleteTransaction(true, &worker));
    EXPECT_EQ(items(), 1);
    EXPECT_EQ(processor.GetDBTran(), nullptr);
    EXPECT_EQ(worker.getDBTran(), nullptr);
    EXPECT_EQ(processor.GetCache().GetDBTran(), nullptr);

    ASSERT_TRUE(processor.StartTransaction());
    insertItem(processor.GetDBTran(), "dropped");
    // The result tells whether the completion worked, not whether rows were kept, so a rollback
    // returns true as well. No worker is needed.
    EXPECT_TRUE(processor.CompleteTransaction(false, nullptr));
    EXPECT_EQ(items(), 1);
    EXPECT_EQ(processor.GetDBTran(), nullptr);
}

// Runs once with a failing commit and once with a failing rollback; the row must be gone either
// way.
TEST_F(ClientProcessorTransactionTest, FailedCompletionLeavesNothingOpenAndTheNextEntryStartsFresh)
{
    for (const char* op : {NXDB_OP_COMMIT_TRAN, NXDB_OP_ROLLBACK_TRAN}) {
        SCOPED_TRACE(op);
        NXInstallManagerClientProcessor processor(m_request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(NXInstallManager::INSTALL_CLIENT);
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        ASSERT_TRUE(processor.StartTransaction());
        insertItem(processor.GetDBTran(), "lost");
        ClientsComposition requestEntry, responseEntry;
        NXInstallManagerClient worker(&requestEntry, &responseEntry, &processor.GetCache(), processor.GetDBTran());
        {
            // The inner scope disarms the fault before the next entry starts, whose commit has to
            // succeed.
            NxFaultInjection::ScopedArm arm(op, 7001);
            // Commits only when the commit is the armed operation, so each pass reaches its own
            // fault. The conversion to std::string makes this a comparison of text and not of
            // pointers.
            EXPECT_FALSE(processor.CompleteTransaction(op == std::string(NXDB_OP_COMMIT_TRAN), &worker));
        }
        EXPECT_EQ(processor.GetDBTran(), nullptr);
        EXPECT_EQ(worker.getDBTran(), nullptr);
        // Looks beyond the processor's own pointer: the thread itself must have no transaction
        // left either.
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
        EXPECT_EQ(items(), 0);

        // The next entry works in a new, usable transaction.
        ASSERT_TRUE(processor.StartTransaction());
        ASSERT_NE(processor.GetDBTran(), nullptr);
        EXPECT_FALSE(processor.GetDBTran()->isUnusable());
        insertItem(processor.GetDBTran(), "next");
        EXPECT_TRUE(processor.CompleteTransaction(true, nullptr));
        EXPECT_EQ(items(), 1);
        // The second pass expects a count of 0 after its failure, so the row of this pass has to
        // go.
        exec("DELETE FROM nx_TestItem");
    }
}

TEST_F(ClientProcessorTransactionTest, SettingsFollowTheOperationType)
{
    struct Case {
        NXInstallManager::KELOperationType type;
        unsigned int isolation;
        DB_Hint hint;
    };
    // The first two types share isolation 4 without a hint, the two that install or uninstall use
    // isolation 0 with the write hint.
    const Case cases[] = {
        {NXInstallManager::GET_CLIENT_CONFIG, 4, DB_HINT_NONE},
        {NXInstallManager::CHECK_INSTALL_REQUIREMENTS, 4, DB_HINT_NONE},
        {NXInstallManager::INSTALL_CLIENT, 0, DB_HINT_WRITE},
        {NXInstallManager::UNINSTALL_CLIENT, 0, DB_HINT_WRITE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // The request and the processor are given the same type, so the two cannot disagree about
        // the settings.
        m_request->setint64(ClientSetup::operationType, c.type);
        NXInstallManagerClientProcessor processor(m_request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(c.type);
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        ASSERT_TRUE(processor.StartTransaction());
        EXPECT_EQ(processor.GetDBTran()->getIsolationType(), c.isolation);
        EXPECT_EQ(processor.GetDBTran()->getHint(), c.hint);
        EXPECT_TRUE(processor.GetDBTran()->getArithAbort());
        EXPECT_TRUE(processor.CompleteTransaction(false, nullptr));
    }
}

// StartTransaction hands back the caller's own transaction instead of opening another, and
// completing an entry leaves it alone.
TEST_F(ClientProcessorTransactionTest, CallersTransactionIsOnlyBorrowed)
{
    DBtran callers(false);
    callers.setHint(DB_HINT_WRITE);
    ASSERT_EQ(callers.startTran(), NXDB_OK);
    {
        NXInstallManagerClientProcessor processor(m_request.get(), &callers, "NxInstallMgr");
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        ASSERT_TRUE(processor.StartTransaction());
        EXPECT_EQ(processor.GetDBTran(), &callers);
        insertItem(processor.GetDBTran(), "callers");
        // Asks for a rollback and gets true, but nothing is undone: the pointer stays set and the
        // row is still there for the caller to commit.
        EXPECT_TRUE(processor.CompleteTransaction(false, nullptr));
        EXPECT_EQ(processor.GetDBTran(), &callers);
    }
    // Checked after the processor is gone, so its destructor must not have ended the transaction
    // either.
    EXPECT_TRUE(callers.isOpen());
    ASSERT_EQ(callers.commitTran(false), NXDB_OK);
    EXPECT_EQ(items(), 1);
}

TEST_F(ClientProcessorTransactionTest, DestructorUndoesATransactionLeftOpen)
{
    // An operation that stops midway, by a failure or an exception.
    for (bool exception : {false, true}) {
        SCOPED_TRACE(exception);
        // Declared outside the try block so that it outlives the processor, which is destroyed
        // when the block is left, by its normal end or by the exception.
        std::unique_ptr<ClientSetup> response;
        try {
            NXInstallManagerClientProcessor processor(m_request.get(), nullptr, "NxInstallMgr");
            processor.SetOperationType(NXInstallManager::INSTALL_CLIENT);
            response.reset(processor.GetResponseData());
            ASSERT_TRUE(processor.StartTransaction());
            insertItem(processor.GetDBTran(), "midway");
            if (exception)
                throw std::runtime_error("midway");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
        EXPECT_EQ(items(), 0);
        // A write without a transaction of its own counts at once, which shows that nothing left
        // behind holds up the table.
        insertItem(nullptr, "after");
        EXPECT_EQ(items(), 1);
        exec("DELETE FROM nx_TestItem");
    }
}

// Covers both ways to end up without a transaction: it cannot be allocated, or it cannot be
// started.
TEST_F(ClientProcessorTransactionTest, AnEntryWithoutATransactionDoesNotGoAhead)
{
    for (const char* op : {NXIM_OP_ALLOC_TRAN, NXDB_OP_START_TRAN}) {
        SCOPED_TRACE(op);
        NXInstallManagerClientProcessor processor(m_request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(NXInstallManager::INSTALL_CLIENT);
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        {
            NxFaultInjection::ScopedArm arm(op, 7002);
            EXPECT_FALSE(processor.StartTransaction());
        }
        EXPECT_EQ(processor.GetDBTran(), nullptr);
        EXPECT_FALSE(processor.GetError().empty());
        // With nothing open there is nothing to complete, and even a requested commit returns
        // true.
        EXPECT_TRUE(processor.CompleteTransaction(true, nullptr));
        // The next entry gets one.
        EXPECT_TRUE(processor.StartTransaction());
        EXPECT_TRUE(processor.CompleteTransaction(false, nullptr));
    }
}

TEST_F(ClientProcessorTransactionTest, FreshResponseHasAnEmptyClientListAndNoError)
{
    NXInstallManagerClientProcessor processor(m_request.get(), nullptr, "NxInstallMgr");
    std::unique_ptr<ClientSetup> response(processor.GetResponseData());
    // The list exists from the construction on, empty and not null, before any operation type is
    // set or validation has run.
    ASSERT_NE(response->getlistobject(ClientSetup::clients), nullptr);
    EXPECT_TRUE(response->getlistobject(ClientSetup::clients)->empty());
    EXPECT_FALSE(response->isSet(ClientSetup::error));
}

} // namespace
