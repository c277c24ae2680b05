// The durable work queue on a real domain database: an item submitted with a
// transaction lives and dies with it, one submitted without is written on
// its own (after the thread's open transaction, whatever its end); the host
// takes the oldest waiting item, finishes it or keeps it as failed; an item
// submitted again while taken goes back to waiting and the older take cannot
// finish it.
#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "support/NXDBTestSupport.h"

namespace {

// Drives the static calls of CWorkQueueRequest and checks their effect in the WorkQueueRequest
// table. A row moves from waiting to taken to finished, where finishing deletes it or marks it
// failed with a reason; two return calls put taken or failed rows back to waiting. There is one
// row per token and client, so submitting again renews the row instead of adding another. The
// counting helpers read from outside a test's open transaction, so they see an item only once it
// is committed.
class WorkQueueRequestTest : public NXDBTest {
protected:
    long long items() { return scalar("SELECT count(*) FROM WorkQueueRequest"); }
    long long items(int token, int clientId)
    {
        return scalar("SELECT count(*) FROM WorkQueueRequest WHERE token = " + std::to_string(token) +
                      " AND clientId = " + std::to_string(clientId));
    }
};

TEST_F(WorkQueueRequestTest, AnItemSubmittedWithATransactionLivesAndDiesWithIt)
{
    struct Case {
        const char* what;
        bool commit;
        long long after;
    };
    const Case cases[] = {{"commit", true, 1}, {"rollback", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The commit pass leaves a row behind; without this the rollback pass would count 1 where
        // it expects 0.
        exec("DELETE FROM WorkQueueRequest");
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        ASSERT_TRUE(
            CWorkQueueRequest::SubmitWorkQueueRequest(WORK_TOKEN_NETWORK, 40, 0, "", &tran, false, false, false));
        // A count of 0 here shows that the submit wrote through `tran` and did not commit the item
        // by itself.
        EXPECT_EQ(items(), 0) << "not visible before the transaction ends";
        if (c.commit)
            ASSERT_EQ(tran.commitTran(false), NXDB_OK);
        else
            ASSERT_EQ(tran.rollbackTran(), NXDB_OK);
        EXPECT_EQ(items(WORK_TOKEN_NETWORK, 40), c.after);
    }
}

TEST_F(WorkQueueRequestTest, AnItemSubmittedWithoutATransactionIsWrittenOnItsOwn)
{
    // No transaction open: at once.
    ASSERT_TRUE(CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, 41, 0, "<p/>", nullptr,
                                                          false, false, false));
    EXPECT_EQ(items(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, 41), 1);

    // While the thread's transaction is open the item waits for its end,
    // and survives its rollback.
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        exec("DELETE FROM WorkQueueRequest");
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        // This overload names the client by text. Such an item is stored with clientId 0, which is
        // why the check below looks for the name too.
        ASSERT_TRUE(
            CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, "laptop7", 0, "<p/>", nullptr));
        // A 0 alone would also fit an item written inside `tran`; the rollback pass tells the two
        // apart, since the item must still appear afterwards.
        EXPECT_EQ(items(), 0);
        if (commit)
            ASSERT_EQ(tran.commitTran(false), NXDB_OK);
        else
            ASSERT_EQ(tran.rollbackTran(), NXDB_OK);
        EXPECT_EQ(scalar("SELECT count(*) FROM WorkQueueRequest WHERE clientId = 0 AND clientName = 'laptop7'"), 1);
    }
}

TEST_F(WorkQueueRequestTest, RefusedSubmissions)
{
    // An item needs a client: an id of 0 and an empty name are both refused, although tokens 5 and
    // 37 are valid in themselves, as the table below shows.
    EXPECT_FALSE(CWorkQueueRequest::SubmitWorkQueueRequest(5, 0, 0, "", nullptr, false, false, false));
    EXPECT_FALSE(CWorkQueueRequest::SubmitWorkQueueRequest(37, "", 0, "", nullptr));
    {
        // The arguments are valid, so the false comes from the armed fault. The block ends the arm
        // before the later calls run.
        NxFaultInjection::ScopedArm arm(NXWQ_OP_SUBMIT, 7);
        EXPECT_FALSE(CWorkQueueRequest::SubmitWorkQueueRequest(5, 9, 0, "", nullptr, false, false, false));
    }
    EXPECT_EQ(items(), 0);

    struct Case {
        int token, clientId;
        bool accepted;
    };
    // Tokens 5, 4 and 37 are accepted with a client; a known token without a client and the
    // unknown token 99 are not.
    const Case cases[] = {{5, 9, true}, {4, 9, true}, {37, 9, true}, {5, 0, false}, {99, 9, false}};
    for (const Case& c : cases)
        EXPECT_EQ(CWorkQueueRequest::PostProcessWorkQueueRequest(c.token, c.clientId, nullptr, nullptr, 0), c.accepted)
            << c.token << "/" << c.clientId;
    // The pair 5/9 was accepted in the table above, so only the fault can make it fail here.
    NxFaultInjection::ScopedArm arm(NXWQ_OP_POST_PROCESS, 7);
    EXPECT_FALSE(CWorkQueueRequest::PostProcessWorkQueueRequest(5, 9, nullptr, nullptr, 0));
}

TEST_F(WorkQueueRequestTest, TheHostTakesTheOldestWaitingItemAndFinishesIt)
{
    // The `created` values set the expected order and differ from the insert order. State is not
    // given, so the rows rely on the column default to count as waiting.
    exec("INSERT INTO WorkQueueRequest (token, clientId, param, created) VALUES "
         "(5, 50, 'a', 100), (4, 51, 'b', 90), (5, 52, 'c', 110)");
    NXWorkQueueItem none;
    NXWorkQueueItem item;

    // Only items of the token asked for; the oldest first.
    ASSERT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(WORK_TOKEN_NETWORK, item), NXDB_OK);
    EXPECT_EQ(item.clientId, 50);
    EXPECT_EQ(item.param, "a");
    EXPECT_EQ(item.state, NXWQ_STATE_TAKEN);
    NXWorkQueueItem any;
    // Token 0 matches any token. Client 51 (created 90) comes before client 52 (created 110);
    // client 50 is already taken.
    ASSERT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(0, any), NXDB_OK);
    EXPECT_EQ(any.clientId, 51) << "any token: the oldest of all";
    NXWorkQueueItem third;
    ASSERT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(0, third), NXDB_OK);
    EXPECT_EQ(third.clientId, 52);
    // All three rows still exist, but none is waiting, and that is reported as NXDB_NO_ROW.
    EXPECT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(0, none), NXDB_NO_ROW) << "a taken item is not taken twice";

    // Done removes; failed keeps the item with its reason.
    EXPECT_EQ(CWorkQueueRequest::FinishWorkQueueRequest(item, true, ""), NXDB_OK);
    EXPECT_EQ(items(5, 50), 0);
    // The failed row is kept under its token and client, so it can be read back by 4/51 below.
    EXPECT_EQ(CWorkQueueRequest::FinishWorkQueueRequest(any, false, "client unreachable"), NXDB_OK);
    NXWorkQueueItem failed;
    ASSERT_EQ(CWorkQueueRequest::GetWorkQueueRequest(4, 51, "", failed), NXDB_OK);
    EXPECT_EQ(failed.state, NXWQ_STATE_FAILED);
    EXPECT_EQ(failed.reason, "client unreachable");
    // The first finish deleted the row, so a repeated finish finds nothing to act on and must not
    // report success.
    EXPECT_EQ(CWorkQueueRequest::FinishWorkQueueRequest(item, true, ""), NXDB_NO_ROW) << "finished already";

    // A host that starts again gets the taken items back.
    ASSERT_EQ(CWorkQueueRequest::ReturnTakenWorkQueueRequests(), NXDB_OK);
    NXWorkQueueItem again;
    ASSERT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(0, again), NXDB_OK);
    // Client 52 was the only taken item. Had the failed client 51 been returned as well, its older
    // `created` of 90 would have put it first.
    EXPECT_EQ(again.clientId, 52);
    // The first call returns client 52 once more; the second finds nothing taken and still
    // succeeds.
    EXPECT_EQ(CWorkQueueRequest::ReturnTakenWorkQueueRequests(), NXDB_OK);
    EXPECT_EQ(CWorkQueueRequest::ReturnTakenWorkQueueRequests(), NXDB_OK) << "none taken is no failure";

    // A failed item submitted again waits again.
    ASSERT_TRUE(CWorkQueueRequest::SubmitWorkQueueRequest(4, 51, 0, "b2", nullptr, false, false, false));
    // Submitting over the failed row replaces its param and clears the old reason along with the
    // state.
    ASSERT_EQ(CWorkQueueRequest::GetWorkQueueRequest(4, 51, "", failed), NXDB_OK);
    EXPECT_EQ(failed.state, NXWQ_STATE_WAITING);
    EXPECT_EQ(failed.param, "b2");
    EXPECT_EQ(failed.reason, "");
}

TEST_F(WorkQueueRequestTest, AnItemSubmittedAgainWhileTakenIsNotLost)
{
    ASSERT_TRUE(CWorkQueueRequest::SubmitWorkQueueRequest(5, 60, 0, "first", nullptr, false, false, false));
    NXWorkQueueItem taken;
    ASSERT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(5, taken), NXDB_OK);
    ASSERT_EQ(taken.param, "first");

    // The row is taken at this moment, so the submit has to renew it in place: new param, waiting
    // again, higher revision.
    ASSERT_TRUE(CWorkQueueRequest::SubmitWorkQueueRequest(5, 60, 0, "second", nullptr, false, false, false));
    EXPECT_EQ(items(5, 60), 1) << "one item per token and client";
    // Both endings are tried because each would do harm: done would delete the second submission,
    // and failed would mark it before anyone worked on it.
    for (bool done : {true, false})
        EXPECT_EQ(CWorkQueueRequest::FinishWorkQueueRequest(taken, done, "x"), NXDB_NO_ROW)
            << "the older take cannot finish the newer submission";

    NXWorkQueueItem next;
    ASSERT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(5, next), NXDB_OK);
    EXPECT_EQ(next.param, "second");
    // Token and client are the same for both takes; the higher revision is what distinguishes the
    // newer one.
    EXPECT_GT(next.revision, taken.revision);
    EXPECT_EQ(CWorkQueueRequest::FinishWorkQueueRequest(next, true, ""), NXDB_OK);
    EXPECT_EQ(items(), 0);
}

TEST_F(WorkQueueRequestTest, FailuresOfTheHostCallsAreReported)
{
    ASSERT_TRUE(CWorkQueueRequest::SubmitWorkQueueRequest(5, 70, 0, "", nullptr, false, false, false));
    NXWorkQueueItem item;
    {
        // The injected code comes back unchanged, and the item stays waiting, as the successful
        // take after this block shows.
        NxFaultInjection::ScopedArm arm(NXWQ_OP_TAKE, 1000);
        EXPECT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(5, item), 1000);
    }
    ASSERT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(5, item), NXDB_OK);
    {
        NxFaultInjection::ScopedArm arm(NXWQ_OP_FINISH, 1000);
        EXPECT_EQ(CWorkQueueRequest::FinishWorkQueueRequest(item, true, ""), 1000);
    }
    // The row is neither deleted nor marked failed, so the work is still on record after the
    // error.
    EXPECT_EQ(scalar("SELECT state FROM WorkQueueRequest WHERE clientId = 70"), NXWQ_STATE_TAKEN)
        << "a failed finish leaves the item taken";
}

TEST_F(WorkQueueRequestTest, FailedItemsAreRetriedUpToTheAttemptLimit)
{
    // Failed items: when they were last taken, and how often they failed.
    exec("INSERT INTO WorkQueueRequest (token, clientId, state, taken, attempts, reason) VALUES "
         "(37, 80, 2, 100, 1, 'r'), (37, 81, 2, 500, 1, 'r'), (37, 82, 2, 100, 3, 'r'), (37, 83, 1, 100, 1, '')");
    // An item goes back to waiting only if it is failed, was last taken before 200 and has fewer
    // than 3 attempts. Client 80 (100, 1 attempt) passes; 81 was taken at 500, 82 has reached 3,
    // and 83 is in the taken state.
    ASSERT_EQ(CWorkQueueRequest::ReturnFailedWorkQueueRequests(200, 3), NXDB_OK);
    const struct {
        int client;
        int state;
    } cases[] = {
        {80, NXWQ_STATE_WAITING}, // failed long enough ago, below the limit
        {81, NXWQ_STATE_FAILED},  // failed too recently
        {82, NXWQ_STATE_FAILED},  // at the limit: stays failed with its reason
        {83, NXWQ_STATE_TAKEN},   // being worked off
    };
    for (const auto& c : cases)
        EXPECT_EQ(scalar("SELECT state FROM WorkQueueRequest WHERE clientId = " + std::to_string(c.client)), c.state)
            << c.client;
    EXPECT_EQ(text("SELECT reason FROM WorkQueueRequest WHERE clientId = 82"), "r");

    // Each failed finish counts; a new submission starts the count anew.
    NXWorkQueueItem item;
    // Client 80 is the only waiting item of the four, so the take must return it.
    ASSERT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(37, item), NXDB_OK);
    ASSERT_EQ(item.clientId, 80);
    // Going back to waiting keeps the count at 1, so the failed finish below raises it to 2.
    // Resetting it on return would make the limit unreachable.
    EXPECT_EQ(item.attempts, 1);
    ASSERT_EQ(CWorkQueueRequest::FinishWorkQueueRequest(item, false, "again"), NXDB_OK);
    EXPECT_EQ(scalar("SELECT attempts FROM WorkQueueRequest WHERE clientId = 80"), 2);
    // Client 82 had used up its 3 attempts; the new submission sets the count to 0, so it can be
    // retried again.
    ASSERT_TRUE(CWorkQueueRequest::SubmitWorkQueueRequest(37, 82, 0, "new", nullptr, false, false, false));
    EXPECT_EQ(scalar("SELECT attempts FROM WorkQueueRequest WHERE clientId = 82"), 0);
}

} // namespace
