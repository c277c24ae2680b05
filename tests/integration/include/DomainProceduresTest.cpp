// The domain's stored procedures through their records: rows, no row and
// errors, in both database modes.
#include <ctime>

#include "include/Db/Proc/APPCheckLoginRequiredForUser.h"
#include "include/Db/Proc/AppGetCloudListWithStatus.h"
#include "include/Db/Proc/sec_updateUserCredentials.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

// Calls that do not fit a procedure's arguments.
#define NX_WrongCloudCall_COLUMNS(COL) COL(cloudId, i)
// Both records point at a real procedure through dbName but declare other parameters: one text
// where the cloud list takes three arguments, and a number where the login check takes a text.
NXDB_PROCEDURE(NX_WrongCloudCall, NX_WrongCloudCall_COLUMNS, (const char*), .dbName = "AppGetCloudListWithStatus")
#define NX_WrongLoginCall_COLUMNS(COL) COL(userId, i)
NXDB_PROCEDURE(NX_WrongLoginCall, NX_WrongLoginCall_COLUMNS, (int), .dbName = "APPCheckLoginRequiredForUser")

class DomainProceduresTest : public NXDBTest {
protected:
    void SetUp() override
    {
        NXDBTest::SetUp();
        // The expected values below rest on these rows. Cloud 2 is the only deleted one and the
        // only one of index type 2. The login alice exists with and without a domain, bob only
        // under CORP, and the mark 7 checks a value other than 0 and 1.
        exec("INSERT INTO APP_IndexCloud (id, name, status, indexType, isMultiNode, engineType, deleted) VALUES"
             " (1, 'alpha', 1, 1, 0, 2, 0), (2, 'beta', 0, 2, 1, 3, 1), (3, 'gamma', 4, 1, 1, 5, 0);"
             "INSERT INTO SEC_User (id, login, domainName, loginRequired) VALUES"
             " (1, 'alice', '', 0), (2, 'bob', 'CORP', 1), (3, 'o''neil', '', 0), (4, 'alice', 'CORP', 7);");
    }

    // The cloud ids the procedure lists; `last` gets the result that ended the rows.
    std::vector<int> cloudIds(int cloudId, int activeOnly, int indexType, int& last)
    {
        AppGetCloudListWithStatus clouds(nullptr);
        clouds.setValues(cloudId, activeOnly, indexType);
        std::vector<int> ids;
        int unused = 0;
        // Any result but NXDB_OK ends the loop, an error as well as the end of the rows, so the
        // caller has to check last before trusting the list.
        while ((last = getNextRow(&clouds, &unused, -1, 0)) == NXDB_OK)
            ids.push_back(clouds.getDataPtr()->cloudId);
        return ids;
    }

    // The body runs twice on the same database, so rows written in the first pass are still there
    // in the second; expectations must hold for both.
    static void bothModes(const std::function<void()>& body)
    {
        for (bool newMode : {true, false}) {
            SCOPED_TRACE(newMode ? "new database mode" : "old database mode");
            DBtable::b_newDBBase = newMode;
            body();
        }
        // The mode is a static switch shared by all tables, so the new mode is put back for the
        // code that follows.
        DBtable::b_newDBBase = true;
    }
};

TEST_F(DomainProceduresTest, CloudListAnswersFromTheCloudTable)
{
    struct Case {
        // A 0 for cloudId or indexType means no filter, while -1 matches no cloud. The filters
        // combine: activeOnly 1 with index type 2 leaves nothing, because cloud 2 is deleted.
        int cloudId, activeOnly, indexType;
        std::vector<int> ids;
    } cases[] = {
        {0, 1, 0, {1, 3}},    // what the install manager asks: every cloud that is not deleted
        {0, 0, 0, {1, 2, 3}}, // deleted ones too
        {3, 1, 0, {3}},       {2, 1, 0, {}}, {2, 0, 0, {2}}, {0, 0, 2, {2}}, {0, 1, 2, {}}, {-1, 0, 0, {}},
    };
    bothModes([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.cloudId << "," << c.activeOnly << "," << c.indexType);
            int last = -1;
            EXPECT_EQ(cloudIds(c.cloudId, c.activeOnly, c.indexType, last), c.ids);
            // An empty list alone could hide a failed call; ending with NXDB_NO_ROW shows that the
            // rows simply ran out.
            EXPECT_EQ(last, NXDB_NO_ROW);
        }
    });

    // Every column of a row, with a name of the full width.
    const std::string longName(510, 'n');
    exec("UPDATE APP_IndexCloud SET name = '" + longName + "' WHERE id = 3");
    AppGetCloudListWithStatus clouds(nullptr);
    clouds.setValues(3, 1, 0);
    ASSERT_EQ(getOneRow(&clouds, false, -1, 0), NXDB_OK);
    const AppGetCloudListWithStatus_t* row = clouds.getDataPtr();
    EXPECT_EQ(row->cloudId, 3);
    // Comparing all 510 characters would reveal a name cut short on its way into the record.
    EXPECT_EQ(std::string(row->cloudName), longName);
    EXPECT_EQ(row->status, 4);
    EXPECT_EQ(row->indexType, 1);
    EXPECT_EQ(row->isMultiNode, 1);
    EXPECT_EQ(row->engineType, 5);
}

TEST_F(DomainProceduresTest, LoginRequiredAnswersPerAccount)
{
    struct Case {
        const char* account;
        // Text before the slash is the domain, and case is ignored in both parts. Without a domain
        // only users without one match, so alice is user 1 and not 4, and bob finds no row.
        int result, userId, loginRequired;
    } cases[] = {
        {"alice", NXDB_OK, 1, 0},
        {"ALICE", NXDB_OK, 1, 0},
        {"corp/bob", NXDB_OK, 2, 1},
        {"CORP/alice", NXDB_OK, 4, 1}, // any non-zero mark reads as 1
        {"o'neil", NXDB_OK, 3, 0},
        {"/alice", NXDB_OK, 1, 0}, // an empty domain is no domain
        {"bob", NXDB_NO_ROW, 0, 0},
        {"corp/", NXDB_NO_ROW, 0, 0},
        {"", NXDB_NO_ROW, 0, 0},
        {"x' OR '1'='1", NXDB_NO_ROW, 0, 0},
        {"alice'); DELETE FROM SEC_User; --", NXDB_NO_ROW, 0, 0},
        {nullptr, NXDB_NO_ROW, 0, 0},
    };
    bothModes([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.account ? c.account : "<null>");
            APPCheckLoginRequiredForUser check(nullptr);
            check.setValues(c.account);
            EXPECT_EQ(getOneRow(&check, false, -1, 0), c.result) << check.getErrorStr(check.getLastError());
            // Checked after NXDB_NO_ROW too: a call without a row leaves both fields at 0.
            EXPECT_EQ(check.getDataPtr()->userId, c.userId);
            EXPECT_EQ(check.getDataPtr()->isLoginRequired, c.loginRequired);
        }
    });
    // The account texts that look like SQL were compared as plain data; all four users are still
    // there.
    EXPECT_EQ(scalar("SELECT count(*) FROM SEC_User"), 4);
}

TEST_F(DomainProceduresTest, UpdateUserCredentialsRecordsTheStateOfAKnownUser)
{
    exec("INSERT INTO SEC_UserCredential (userId, password) VALUES (2, '{NXPW3}c2VjcmV0')");
    // Taken before the first call, so the modified time of each updated row cannot be earlier.
    const long long start = static_cast<long long>(std::time(nullptr));
    bothModes([&] {
        struct Case {
            int userId, state;
            // Holds in the second pass as well, when user 1 already has a row: the call updates
            // that row and adds no second one. User 99 is not in SEC_User and gets none.
            long long rowsAfter;
        } cases[] = {
            {1, 1, 1}, // a user without credentials gets a row
            {1, 3, 1}, // and keeps one
            {2, 1, 1}, // the stored password stays
            {99, 1, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.userId << "," << c.state);
            Sec_updateUserCredentials update(nullptr);
            update.setValues(c.userId, c.state);
            // No result columns: a call that worked ends with 100.
            EXPECT_EQ(getOneRow(&update, false, -1, 0), NXDB_NO_ROW) << update.getErrorStr(update.getLastError());
            const std::string user = " WHERE userId = " + std::to_string(c.userId);
            EXPECT_EQ(scalar("SELECT count(*) FROM SEC_UserCredential" + user), c.rowsAfter);
            if (c.rowsAfter) {
                EXPECT_EQ(scalar("SELECT state FROM SEC_UserCredential" + user), c.state);
                EXPECT_GE(scalar("SELECT modified FROM SEC_UserCredential" + user), start);
            }
        }
    });
    // Only the state and the time change: user 2 keeps the stored password through both passes,
    // and the row created for user 1 has none.
    EXPECT_EQ(text("SELECT password FROM SEC_UserCredential WHERE userId = 2"), "{NXPW3}c2VjcmV0");
    EXPECT_EQ(text("SELECT password FROM SEC_UserCredential WHERE userId = 1"), "");
}

// A statement of the procedure that fails ends the call with its error; the
// procedure's writes are undone and a later call works.
TEST_F(DomainProceduresTest, FailedStatementComesBackAsTheCallsError)
{
    // State 5 is the marker for the undo check, since the update below asks for 9.
    exec("INSERT INTO SEC_UserCredential (userId, state) VALUES (1, 5)");
    struct Case {
        const char* name;
        std::function<DBtable*()> make;
        // Kept apart from make so that the same record can be called twice, first with the fault
        // and then without it.
        std::function<int(DBtable*)> call;
    } cases[] = {
        {"AppGetCloudListWithStatus",
         [] {
             auto* t = new AppGetCloudListWithStatus(nullptr);
             t->setValues(0, 1, 0);
             return t;
         },
         [](DBtable* t) { return getNextRow(t); }},
        {"APPCheckLoginRequiredForUser",
         [] {
             auto* t = new APPCheckLoginRequiredForUser(nullptr);
             t->setValues("alice");
             return t;
         },
         [](DBtable* t) { return getOneRow(t); }},
        {"sec_updateUserCredentials",
         [] {
             auto* t = new Sec_updateUserCredentials(nullptr);
             t->setValues(1, 9);
             return t;
         },
         [](DBtable* t) { return getOneRow(t); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes over the record that make allocated and frees it at the end of each case.
        std::unique_ptr<DBtable> table(c.make());
        {
            // The fault lasts only for this block, so the retry below runs without it.
            NxFaultInjection::ScopedArm arm(NXDB_OP_PROC_STATEMENT, 4321);
            EXPECT_EQ(c.call(table.get()), 4321);
            EXPECT_NE(std::string(table->getErrorStr(4321)).find("injected"), std::string::npos);
        }
        // Read before the retry. For the update case, 5 shows that the failed call left no trace
        // of its 9.
        EXPECT_EQ(scalar("SELECT state FROM SEC_UserCredential WHERE userId = 1"), 5);
        // The values are not set again, so the record must keep its arguments through a failed
        // call. The two queries then return a row, while the update ends with NXDB_NO_ROW because
        // it has no result columns.
        int rc = c.call(table.get());
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << rc;
    }
    // The update is the last case, so 9 can only come from its successful retry.
    EXPECT_EQ(scalar("SELECT state FROM SEC_UserCredential WHERE userId = 1"), 9);
}

TEST_F(DomainProceduresTest, CallsThatDoNotFitTheArgumentsAreRefused)
{
    NX_WrongCloudCall clouds(nullptr);
    clouds.setValues("0");
    // A mismatch comes back as a format error from the fetch, as setValues accepts the wrong
    // arguments, and the error text names what the procedure expected.
    EXPECT_EQ(getNextRow(&clouds), NXDB_E_FORMAT);
    EXPECT_NE(std::string(clouds.getErrorStr(NXDB_E_FORMAT)).find("3 arguments"), std::string::npos);

    NX_WrongLoginCall login(nullptr);
    login.setValues(1);
    EXPECT_EQ(getOneRow(&login), NXDB_E_FORMAT);
    EXPECT_NE(std::string(login.getErrorStr(NXDB_E_FORMAT)).find("not a text"), std::string::npos);
}

} // namespace
