// Running-job checks, push-job status, client passwords and the database
// package question on a real domain database.
#include <set>

#include "application/NXInstallMgrJobs.h"
#include "application/NXInstallMgrWorkflow.h"
#include "foundation/NXPackageIds.h"
#include "include/NXInstallManagerApi.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "support/NXSecurityTestSupport.h"

using NXInstallManager::RunningJobsCheckInfo;

namespace {

// The text form of a version-4 UUID: 8-4-4-4-12 lower-case hex digits, the
// version digit 4 and a variant digit of 8, 9, a or b.
bool isUuidV4Text(const std::string& text)
{
    // The length is checked first because the fixed positions 14 and 19 are read below without a
    // bounds check; an empty or short text is rejected here.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The four hyphens follow groups of 8, 4, 4 and 4 digits, so they sit at 8, 8+5=13,
        // 13+5=18 and 18+5=23. All other positions must hold a hex digit, and an upper-case digit
        // fails because the search string has lower case only.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : std::string_view("0123456789abcdef").find(text[i]) == std::string_view::npos)
            return false;
    }
    // Position 14 is the first digit of the third group (after the hyphen at 13) and position 19
    // the first of the fourth (after the hyphen at 18).
    return text[14] == '4' && std::string_view("89ab").find(text[19]) != std::string_view::npos;
}

// Fixture that writes job rows directly with SQL and then asks the install services about them.
// The rows a test adds are the whole job state it works with, so the expected answers in the
// tables follow from the addJob() and addJobClient() calls at the top of each test.
class InstallJobServicesTest : public NXSecurityTest {
protected:
    // The orbisId column is fixed at 2, the same value the tests hand to AreJobsRunning(). The
    // strings go into the SQL unescaped, so a media agent name must not contain a single quote.
    void addJob(long long jobId, int type, int state, unsigned long clientId = 0, unsigned long appType = 0,
                const std::string& mediaAgent = "")
    {
        exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state, clientId, appTypeId, mediaAgentName) VALUES (" +
             std::to_string(jobId) + ", 2, " + std::to_string(type) + ", " + std::to_string(state) + ", " +
             std::to_string(clientId) + ", " + std::to_string(appType) + ", '" + mediaAgent + "')");
    }
    // A job can list a client by id, or by name with the id 0. The push-status test uses both
    // forms.
    void addJobClient(long long jobId, unsigned long clientId, const std::string& name)
    {
        exec("INSERT INTO JM_JobClient (jobId, clientId, clientName) VALUES (" + std::to_string(jobId) + ", " +
             std::to_string(clientId) + ", '" + name + "')");
    }
    // Builds the check request. A negative `targets` leaves checkTargets unset, which is a
    // different input from 0: with client 30's running job, check(-1) answers false and check(0)
    // answers true.
    static RunningJobsCheckInfo check(std::int64_t targets, std::int64_t nonClusterMA = 1, bool checkJobs = true)
    {
        RunningJobsCheckInfo info;
        info.setint64(RunningJobsCheckInfo::checkJobs, checkJobs ? 1 : 0);
        info.setint64(RunningJobsCheckInfo::nonClusterMediaAgent, nonClusterMA);
        info.setint64(RunningJobsCheckInfo::checkRequested, 1);
        if (targets >= 0)
            info.setint64(RunningJobsCheckInfo::checkTargets, targets);
        return info;
    }
};

TEST_F(InstallJobServicesTest, RunningJobsAnswerPerTarget)
{
    // The client's name and its host name differ on purpose. Job 2 below carries the host name as
    // its media agent, so asking for "maCluster" finds it only when the client name is translated
    // to the host name.
    exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (40, 'maCluster', 'macluster.example')");
    // Jobs 1 and 2 count as active although one is merely suspended; the completed job 3 does not.
    // Client 31's job has application type 0, and its case asks with type 0 too.
    addJob(1, NX_JOB_BACKUP, NX_JOB_RUNNING, 30, 33, "MA1");
    addJob(2, NX_JOB_BACKUP, NX_JOB_SUSPENDED, 31, 0, "macluster.example");
    addJob(3, NX_JOB_BACKUP, NX_JOB_COMPLETED, 32, 33, "MA2");

    // The last two rows differ only in the job id. Client 2 has no job of its own, so with job id
    // 0 the answer is false. With job id 5, which matches no row, jobs 1 and 2 of other clients
    // count and the answer is true.
    struct Case {
        const char* what;
        unsigned long clientId;
        const char* name;
        unsigned long appType;
        RunningJobsCheckInfo info;
        bool nullInfo;
        std::int64_t jobId;
        bool running;
    } cases[] = {
        {"no check info", 30, "", 33, check(0), true, 0, false},
        {"no checkTargets", 30, "", 33, check(-1), false, 0, false},
        {"checkJobs 0", 30, "", 33, check(0, 1, false), false, 0, false},
        {"client with a running job", 30, "", 33, check(0), false, 0, true},
        {"client, other agent", 30, "", 34, check(0), false, 0, false},
        {"client, any agent", 31, "", 0, check(0), false, 0, true},
        {"client whose job ended", 32, "", 33, check(0), false, 0, false},
        {"MediaAgent, case ignored", 0, "ma1", 0, check(0x2), false, 0, true},
        {"MediaAgent whose job ended", 0, "MA2", 0, check(0x2), false, 0, false},
        {"bit 0x2 wins over 0x1", 0, "MA2", 0, check(0x3), false, 0, false},
        {"cluster MediaAgent by client name", 0, "maCluster", 0, check(0x2, 0), false, 0, true},
        {"same name, not as a cluster", 0, "maCluster", 0, check(0x2, 1), false, 0, false},
        {"Hubnode", 0, "", 0, check(0x1), false, 0, true},
        {"Hubnode client, no job id: like any client", 2, "", 0, check(0), false, 0, false},
        {"Hubnode client, two active jobs besides none", 2, "", 0, check(0), false, 5, true},
    };
    for (Case& c : cases) {
        // The output starts as the opposite of the expected value, so a call that leaves it
        // unwritten fails the check, also in the rows where the expected answer is false.
        bool running = !c.running;
        EXPECT_EQ(
            AreJobsRunning(c.clientId, c.name, c.appType, 2, c.nullInfo ? nullptr : &c.info, running, false, c.jobId),
            0)
            << c.what;
        EXPECT_EQ(running, c.running) << c.what;
    }

    // With only the caller's own job active, no other job runs.
    exec("UPDATE JM_Job SET state = 5 WHERE jobId = 2");
    // Job 1 is still running here, and its id is passed as the caller's own job. It is left out of
    // the search, so the answer is false.
    RunningJobsCheckInfo info = check(0);
    bool running = true;
    EXPECT_EQ(AreJobsRunning(2, "", 0, 2, &info, running, false, 1), 0);
    EXPECT_FALSE(running);

    // A failed job query returns -1 and also clears the output. The flag is preset to true to show
    // that it is really overwritten.
    NxFaultInjection::arm(NXJM_OP_QUERY_INIT, NXDB_E_BUSY);
    info = check(0x1);
    running = true;
    EXPECT_EQ(AreJobsRunning(0, "", 0, 2, &info, running, false, 0), -1);
    EXPECT_FALSE(running);
}

TEST_F(InstallJobServicesTest, PushJobStatusIsWrittenOnlyForTheJobsClients)
{
    // Job 10 is active and lists client 21 by id and another client by host name only. Job 11
    // lists client 21 as well but is completed, so being listed is not enough to get a status
    // written.
    addJob(10, NX_JOB_INSTALL_SOFTWARE, NX_JOB_RUNNING);
    addJobClient(10, 21, "");
    addJobClient(10, 0, "HostA.example");
    addJob(11, NX_JOB_INSTALL_SOFTWARE, NX_JOB_COMPLETED);
    addJobClient(11, 21, "");

    struct Case {
        const char* what;
        long long job;
        unsigned long clientId;
        const char* clientName;
        const char* hostName;
        const char* argument;
        int result;
        const char* arguments; // stored JSON, or null for no row
    } cases[] = {
        {"listed by id, one argument", 10, 21, "c21", nullptr, "1.2.3", 1, "[\"1.2.3\"]"},
        {"listed by host name, case ignored", 10, 0, "cA", "hosta.EXAMPLE", "", 1, "[]"},
        {"null argument", 10, 21, "c21b", "", nullptr, 1, "[]"},
        {"not listed", 10, 22, "c22", "other", "x", 0, nullptr},
        {"job completed", 11, 21, "c21", nullptr, "x", 0, nullptr},
        {"no job id", 0, 21, "c21", nullptr, "x", 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            UpdatePushJobStatus(c.job, 0x4000288, c.clientId, c.clientName, c.hostName, "Instance001", c.argument),
            c.result)
            << c.what;
        // Rows are looked up by job and client name together. That lets "c21" serve again for jobs
        // 11 and 0, whose count must be 0 although job 10 has a row for it. The null-argument case
        // uses "c21b" so that it reads its own row and not the one from the first case.
        const std::string where = " FROM JM_JobClientStatus WHERE jobId = " + std::to_string(c.job) +
                                  " AND clientName = '" + c.clientName + "'";
        if (c.arguments) {
            EXPECT_EQ(text("SELECT arguments" + where), c.arguments) << c.what;
            EXPECT_EQ(scalar("SELECT messageId" + where), 0x4000288) << c.what;
            // The wording of the message is left open; it just has to be non-empty for the message
            // id.
            EXPECT_NE(text("SELECT messageText" + where), "") << c.what;
        } else {
            EXPECT_EQ(scalar("SELECT COUNT(*)" + where), 0) << c.what;
        }
    }

    // A later status replaces the earlier one; a status written inside a
    // transaction that rolls back stays.
    {
        // The call takes no transaction argument, so this open transaction is merely the
        // surroundings it runs in. The checks after the block read the row once the rollback is
        // done.
        DBtran tran;
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        EXPECT_EQ(UpdatePushJobStatus(10, 0x40002e8, 21, "c21", nullptr, nullptr, "second"), 1);
        ASSERT_EQ(tran.rollbackTran(), NXDB_OK);
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM JM_JobClientStatus WHERE jobId = 10 AND clientName = 'c21'"), 1);
    EXPECT_EQ(scalar("SELECT messageId FROM JM_JobClientStatus WHERE jobId = 10 AND clientName = 'c21'"), 0x40002e8);

    // A failed write returns 0, the same value as for a client that is not listed, and the stored
    // row keeps the arguments of the "second" call.
    NxFaultInjection::arm(NXJM_OP_UPDATE_STATUS, NXDB_E_BUSY);
    EXPECT_EQ(UpdatePushJobStatus(10, 0x4000288, 21, "c21", nullptr, nullptr, "third"), 0);
    EXPECT_EQ(text("SELECT arguments FROM JM_JobClientStatus WHERE jobId = 10 AND clientName = 'c21'"), "[\"second\"]");
}

TEST_F(InstallJobServicesTest, AuditRecordsPerOutcomeWithTheUserAndTheClient)
{
    // A real user is needed because an empty or null user name is replaced by the login found
    // through the user id.
    const int admin = createUser("admin7", "Pw-audit-1");
    // A domain is put in front of a given user name ("dom" and "bob" give "dom/bob"), and an empty
    // or null domain leaves "bob". When the login is looked up the domain is dropped: "dom" with
    // an empty user gives "admin7". A null client name leaves out the second parameter altogether.
    struct Case {
        const char* what;
        bool success, install;
        const char* client;
        const char* domain;
        const char* user;
        int userId;
        int operation;
        const char* arguments; // of the parameters in order, JSON arrays joined by '|'
    } cases[] = {
        {"registered", true, true, "c1", "dom", "bob", 5, 0x5400014f, "[\"dom/bob\"]|[\"c1\"]"},
        {"registration failed", false, true, "c1", "", "bob", 5, 0x54000150, "[\"bob\"]|[\"c1\"]"},
        {"uninstalled", true, false, "c2", nullptr, "bob", 5, 0x540001cd, "[\"bob\"]|[\"c2\"]"},
        {"uninstall failed, login of the user", false, false, "c2", "dom", "", admin, 0x540001ce,
         "[\"admin7\"]|[\"c2\"]"},
        {"no client name, null user", true, true, nullptr, nullptr, nullptr, admin, 0x5400014f, "[\"admin7\"]"},
    };
    for (const Case& c : cases) {
        AuditRegisterInstallClient(c.success, c.client, c.domain, c.user, c.userId, c.install, nullptr);
        // The highest id is the record just written, so the subquery is evaluated anew in each
        // check and earlier cases do not interfere.
        const std::string last = "(SELECT MAX(id) FROM EV_GuiAudit)";
        EXPECT_EQ(scalar("SELECT operationId FROM EV_GuiAudit WHERE id = " + last), c.operation) << c.what;
        EXPECT_EQ(scalar("SELECT userId FROM EV_GuiAudit WHERE id = " + last), c.userId) << c.what;
        // The inner query sorts by position before the values are joined, so the user parameter
        // comes before the client parameter in the compared text.
        EXPECT_EQ(text("SELECT group_concat(arguments, '|') FROM (SELECT arguments FROM EV_GuiAuditParam"
                       " WHERE auditId = " +
                       last + " ORDER BY position)"),
                  c.arguments)
            << c.what;
    }
}

TEST_F(InstallJobServicesTest, GeneratedPasswordsAreDistinctStoredAndNeverLogged)
{
    m_expectLogs = false;
    std::set<std::string> stored;
    for (int i = 0; i < 20; ++i) {
        std::string password;
        ASSERT_TRUE(GenerateClientPassword(password));
        // insert() reports false in `second` when the value is already in the set, so this catches
        // a repeat among the twenty stored forms.
        EXPECT_TRUE(stored.insert(password).second) << "passwords repeat";
        std::string plain;
        ASSERT_EQ(UtilDecrypt(password.c_str(), plain), 0);
        EXPECT_TRUE(isUuidV4Text(plain)) << "not a version-4 UUID in clear";
        EXPECT_EQ(password.find(plain), std::string::npos) << "the clear text is not kept";
        // Both the clear and the stored form are handed to the fixture's list of secrets, since
        // neither of them may turn up in a log.
        m_secrets.push_back(plain);
        m_secrets.push_back(password);
    }
    // Without the domain key nothing can be stored: false, and the string
    // keeps what it held.
    NXPassword::UnloadKey();
    // This part has to come after the loop, because generating and decrypting both need the key
    // that has just been unloaded. The preset text shows that the output is not touched on
    // failure.
    std::string password = "kept";
    EXPECT_FALSE(GenerateClientPassword(password));
    EXPECT_EQ(password, "kept");
}

TEST_F(InstallJobServicesTest, NonHubnodeDatabasePackages)
{
    // The vector is created at its full size and the ids are then set by index, so the packages
    // keep the order of the list.
    auto packages = [](std::initializer_list<long long> ids) {
        std::vector<NXInstallManager::PackageInformation> list(ids.size());
        std::size_t i = 0;
        for (long long id : ids)
            list[i++].setint64(NXInstallManager::PackageInformation::packageId, id);
        return list;
    };
    // The two lists share package 1, so 803 makes the second one count as a non-Hubnode database
    // package while 801 in the first does not.
    const auto hubnodeDb = packages({801, 1, 0});
    const auto otherDb = packages({1, 803});
    EXPECT_FALSE(IsNonHN_DBPackagesSelectedForClient(nullptr, 0));
    EXPECT_FALSE(IsNonHN_DBPackagesSelectedForClient(&hubnodeDb, 0));
    EXPECT_TRUE(IsNonHN_DBPackagesSelectedForClient(&otherDb, 0));
    // The same list that answered true for client 0 answers false for client 2, so the client id
    // alone switches the result.
    EXPECT_FALSE(IsNonHN_DBPackagesSelectedForClient(&otherDb, 2)) << "packages added on the Hubnode";
}

} // namespace
