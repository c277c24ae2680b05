// The audit trail on a real domain database: a record and its parameters
// written once right after the thread's transaction ends, whether it commits
// or rolls back; readable with plain SQL.
#include "platform/log/EvGuiAudit.h"
#include "platform/db/DBAfterTranQueue.h"
#include "platform/db/NXDBQuery.h"
#include "platform/log/EvLocText.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

class EvGuiAuditTest : public NXDBTest {
protected:
    void SetUp() override
    {
        NXDBTest::SetUp();
        std::string error;
        ASSERT_TRUE(EvLoadMessageCatalogue(NX_SOURCE_DIR "/data/messages.tsv", error)) << error;
    }

    // A registration record of `client` by user 7, as the install services
    // write one: the user parameter, then the client parameter.
    int audit(DBtran* tran, const char* client)
    {
        EvGuiAudit record(tran);
        record.setGUIAuditOperation(0x5400014f, 7);
        EvMessageContainer container;
        container.SetMessageID(0x55000018, false);
        container << "dom/admin";
        record.addGUIAuditParam(container, 0, 0, nullptr, nullptr);
        container.SetMessageID(0x550000ca, true);
        container << client;
        record.addGUIAuditParam(container, 0, 0, nullptr, nullptr);
        return record.guiAudit(0);
    }

    long long records() { return scalar("SELECT count(*) FROM EV_GuiAudit"); }
};

TEST_F(EvGuiAuditTest, ARecordIsWrittenOnceAfterItsTransactionCommitsOrRollsBack)
{
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        exec("DELETE FROM EV_GuiAuditParam; DELETE FROM EV_GuiAudit");
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        insertItem(&tran, "work");
        EXPECT_EQ(audit(&tran, "c1"), EV_EVENT_OK);
        EXPECT_EQ(DBAfterTranQueue::pending(), 1u);
        EXPECT_EQ(records(), 0);
        ASSERT_EQ(commit ? tran.commitTran(false) : tran.rollbackTran(), NXDB_OK);
        EXPECT_EQ(records(), 1);
        EXPECT_EQ(scalar("SELECT count(*) FROM EV_GuiAuditParam"), 2);
        EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), commit ? 1 : 0);
        // A later transaction writes nothing again.
        DBtran later(false);
        ASSERT_EQ(later.startTran(), NXDB_OK);
        ASSERT_EQ(later.commitTran(false), NXDB_OK);
        EXPECT_EQ(records(), 1);
        exec("DELETE FROM nx_TestItem");
    }
    EXPECT_TRUE(m_errors.empty()) << ::testing::PrintToString(m_errors);
}

TEST_F(EvGuiAuditTest, TheRecordHoldsOperationUserAndParametersInOrder)
{
    // Without an open transaction the record is written at once.
    ASSERT_EQ(audit(nullptr, "client \"one\""), EV_EVENT_OK);
    EXPECT_EQ(text("SELECT printf('0x%x', operationId) || '|' || userId FROM EV_GuiAudit"), "0x5400014f|7");
    EXPECT_EQ(text("SELECT group_concat(printf('%d:0x%x:%s', position, messageId, messageText), '|') FROM "
                   "(SELECT * FROM EV_GuiAuditParam ORDER BY position)"),
              "1:0x55000018:User: dom/admin|2:0x550000ca:Client: client \"one\"");
    EXPECT_EQ(text("SELECT value FROM EV_GuiAuditParam, json_each(arguments) WHERE position = 2"), "client \"one\"");

    // A record without parameters is a record still.
    EvGuiAudit bare(nullptr);
    bare.setGUIAuditOperation(0x540001ce, 0);
    ASSERT_EQ(bare.guiAudit(0), EV_EVENT_OK);
    EXPECT_EQ(scalar("SELECT count(*) FROM EV_GuiAudit e WHERE operationId = 0x540001ce AND NOT EXISTS "
                     "(SELECT 1 FROM EV_GuiAuditParam p WHERE p.auditId = e.id)"),
              1);
}

TEST_F(EvGuiAuditTest, ARecordThatCannotBeWrittenIsReportedAndLeavesNoHalfRecord)
{
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    EXPECT_EQ(audit(&tran, "c1"), EV_EVENT_OK);
    // The first parameter's insert fails: the record goes as a whole.
    NxFaultInjection::ScopedArm arm(NXDB_OP_QUERY, NXDB_E_BUSY);
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
    EXPECT_EQ(records(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM EV_GuiAuditParam"), 0);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("audit record 0x5400014f"), std::string::npos) << m_errors[0];
}

} // namespace
