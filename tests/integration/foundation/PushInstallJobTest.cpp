// Jobs of the job manager on a real domain database: running and valid
// install jobs, the clients of a push-install job, the job's owner, the
// login of a user, and the push-install question over them.
#include <cstring>

#include "foundation/NXInstallPushJob.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/security/EvSecurity.h"
#include "support/NXSecurityTestSupport.h"

namespace {

// Seeds job and client rows straight into the domain database, then compares what the job manager
// answers with what was stored. The first tests cover the single reads: running state, client
// lists, owner, unfinished install jobs and user logins. The last one covers IsPushInstallJob,
// whose answer depends on several of those reads. Faults are armed by operation name to check the
// answer when one read fails, and are disarmed before the next check.
class PushInstallJobTest : public NXSecurityTest {
protected:
    // The default Orbis 2 is the one the tests pass to isJobRunning, so a job stored under another
    // Orbis does not count as running there.
    void addJob(long long jobId, int type, int state, int userId = 0, int orbisId = 2)
    {
        exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state, userId) VALUES (" + std::to_string(jobId) + ", " +
             std::to_string(orbisId) + ", " + std::to_string(type) + ", " + std::to_string(state) + ", " +
             std::to_string(userId) + ")");
    }
    // A client can be known by its id, its name or both: id 0 stands for a row with a name only,
    // an empty name for a row with an id only.
    void addJobClient(long long jobId, unsigned long clientId, const std::string& name)
    {
        exec("INSERT INTO JM_JobClient (jobId, clientId, clientName) VALUES (" + std::to_string(jobId) + ", " +
             std::to_string(clientId) + ", '" + name + "')");
    }
};

TEST_F(PushInstallJobTest, JobManagerAnswersRunningStateClientsAndOwner)
{
    addJob(10, NX_JOB_INSTALL_SOFTWARE, NX_JOB_RUNNING, 5);
    addJob(11, NX_JOB_INSTALL_SOFTWARE, NX_JOB_PENDING);
    addJob(12, NX_JOB_INSTALL_SOFTWARE, NX_JOB_RUNNING, 0, 9); // another Orbis
    addJobClient(10, 21, "");
    addJobClient(10, 0, "HostA.example");
    addJobClient(10, 22, "clientB");

    struct Case {
        long long job;
        bool running;
    } cases[] = {{10, true}, {11, false}, {12, false}, {99, false}};
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves the output
        // untouched fails the check. Job 99 has no row and still answers NXDB_OK with false.
        bool running = !c.running;
        EXPECT_EQ(NXManageDBForJM::isJobRunning(c.job, running, 2, nullptr), NXDB_OK) << c.job;
        EXPECT_EQ(running, c.running) << c.job;
    }

    std::vector<unsigned long> ids;
    std::vector<std::string> names;
    ASSERT_EQ(NXManageDBForJM::getZumbriaUpdateClients(10, ids, names, nullptr, 2), NXDB_OK);
    // Three rows give two ids and two names, because id 0 and the empty name are left out. The
    // lists are therefore not parallel: 21 has no name, and HostA.example has no id.
    EXPECT_EQ(ids, (std::vector<unsigned long>{21, 22}));
    EXPECT_EQ(names, (std::vector<std::string>{"HostA.example", "clientB"}));
    // The vectors still hold the entries of the call before, so this also checks that old content
    // is dropped.
    ASSERT_EQ(NXManageDBForJM::getZumbriaUpdateClients(10, ids, names, nullptr, 9), NXDB_OK);
    EXPECT_TRUE(ids.empty() && names.empty()) << "a job of another Orbis lists nothing";

    EXPECT_EQ(EvAdmTask(10, 0, nullptr).getUserId(), 5);
    // Owner 0 covers both a job stored without a user and, on the next line, a job that does not
    // exist; the caller cannot tell them apart.
    EXPECT_EQ(EvAdmTask(11, 0, nullptr).getUserId(), 0);
    EXPECT_EQ(EvAdmTask(99, 0, nullptr).getUserId(), 0);
    NxFaultInjection::arm(NXJM_OP_TASK_ATTRIBUTE, 1005);
    EXPECT_EQ(EvAdmTask(10, 0, nullptr).getUserId(), 0) << "a failed read is no owner";
    NxFaultInjection::disarmAll();
}

TEST_F(PushInstallJobTest, ValidInstallOrUpgradeJobsAreUnfinishedInstallOrUpgradeJobs)
{
    struct Case {
        int type, state;
        bool valid;
    } cases[] = {
        {NX_JOB_INSTALL_SOFTWARE, NX_JOB_PENDING, true},
        {NX_JOB_UPGRADE_SOFTWARE, NX_JOB_WAITING, true},
        {NX_JOB_INSTALL_SOFTWARE, NX_JOB_SUSPENDED, true},
        {NX_JOB_INSTALL_SOFTWARE, NX_JOB_COMPLETED, false},
        {NX_JOB_UPGRADE_SOFTWARE, NX_JOB_KILLED, false},
        {NX_JOB_INSTALL_SOFTWARE, NX_JOB_FAILED, false},
        {NX_JOB_BACKUP, NX_JOB_PENDING, false},
    };
    // Incremented before each insert, so the cases use jobs 101 to 107 and each one asks about its
    // own row.
    long long job = 100;
    for (const Case& c : cases) {
        addJob(++job, c.type, c.state);
        bool valid = !c.valid;
        EXPECT_EQ(NxInstallManagerDBReader(nullptr).isValidInstallOrUpgradeJob(job, valid), NXDB_OK);
        EXPECT_EQ(valid, c.valid) << "type " << c.type << " state " << c.state;
    }
    // Starts true, so an unknown job has to set the output to false and not merely return NXDB_OK.
    bool valid = true;
    EXPECT_EQ(NxInstallManagerDBReader(nullptr).isValidInstallOrUpgradeJob(999, valid), NXDB_OK);
    EXPECT_FALSE(valid);
}

TEST_F(PushInstallJobTest, UserLoginOfAUserId)
{
    const int plain = createUser("alice", "pw-alice-1");
    const int domainUser = createUser("bob", "pw-bob-1", "CORP");
    struct Case {
        int userId;
        int rc;
        const char* login;
    } cases[] = {{plain, NXDB_OK, "alice"}, {domainUser, NXDB_OK, "CORP\\bob"}, {4711, NXDB_NO_ROW, ""}};
    for (const Case& c : cases) {
        char buffer[1024];
        // Leaves no terminator in the buffer, so the empty login expected for user 4711 can only
        // come from the call writing it.
        std::memset(buffer, 'x', sizeof buffer);
        // A length of 0 on entry does not limit the call: the full login still arrives. On return
        // it holds the characters without the terminator, 5 for alice and 8 for CORP\bob.
        int length = 0;
        EXPECT_EQ(EvExternal(0).getUserLogin(c.userId, buffer, &length, nullptr), c.rc);
        EXPECT_STREQ(buffer, c.login) << "the buffer is cleared first";
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.login)));
    }
    char small[4];
    // Here the size is passed in. alice needs 6 bytes with its terminator and only 4 exist, so the
    // call reports a format error and leaves an empty text, not a cut one.
    int length = sizeof small;
    EXPECT_EQ(EvExternal(0).getUserLogin(plain, small, &length, nullptr), NXDB_E_FORMAT);
    EXPECT_STREQ(small, "");
}

TEST_F(PushInstallJobTest, PushInstallJobQuestionAsATable)
{
    addJob(1, NX_JOB_INSTALL_SOFTWARE, NX_JOB_RUNNING, 5);
    addJob(2, NX_JOB_INSTALL_SOFTWARE, NX_JOB_PENDING, 5);   // valid though not running
    addJob(3, NX_JOB_INSTALL_SOFTWARE, NX_JOB_COMPLETED, 5); // neither
    // All three jobs get the same clients, so a different answer for the same question comes from
    // the job's state. The rows with id 0 and with an empty name must not match a caller that
    // passes no id and null names.
    for (long long job : {1, 2, 3}) {
        addJobClient(job, 21, "");
        addJobClient(job, 0, "HostA.example");
    }
    struct Case {
        const char* what;
        long long job;
        unsigned long clientId;
        // Client and host are both compared with the listed names, ignoring case. One match is
        // enough, even when the id, such as 77, is not listed.
        const char* client;
        const char* host;
        // A virtual client needs no entry in the list; the state of the job decides alone, so job
        // 1 answers true and job 3 false.
        bool isVirtual;
        bool expected;
    } cases[] = {
        {"no job id", 0, 21, "c", "h", false, false},
        {"id listed", 1, 21, nullptr, nullptr, false, true},
        {"id not listed, host differs in case", 1, 77, "x", "hosta.EXAMPLE", false, true},
        {"client name listed", 1, 0, "HOSTA.example", "", false, true},
        {"nothing matches", 1, 77, "other", "other.example", false, false},
        {"null names, no id", 1, 0, nullptr, nullptr, false, false},
        {"virtual client of a running job", 1, 0, nullptr, nullptr, true, true},
        {"valid pending job", 2, 21, nullptr, nullptr, false, true},
        {"finished job", 3, 21, nullptr, nullptr, false, false},
        {"finished job, virtual", 3, 0, nullptr, nullptr, true, false},
        {"unknown job", 42, 21, nullptr, nullptr, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPushInstallJob(c.job, c.clientId, c.client, c.host, c.isVirtual, nullptr), c.expected) << c.what;

    // Errors of the job manager answer false.
    for (const char* op : {NXJM_OP_IS_JOB_RUNNING, NXJM_OP_UPDATE_CLIENTS}) {
        // The same call answers true in the table above, so false here comes from the injected
        // error.
        NxFaultInjection::arm(op, 1005);
        EXPECT_FALSE(IsPushInstallJob(1, 21, nullptr, nullptr, false, nullptr)) << op;
        NxFaultInjection::disarmAll();
    }
    NxFaultInjection::arm(NXJM_OP_UPDATE_CLIENTS, 1005);
    EXPECT_TRUE(IsPushInstallJob(1, 0, nullptr, nullptr, true, nullptr)) << "a virtual client reads no list";
    NxFaultInjection::disarmAll();
    // Job 2 is pending, not running, so its true answer rests on the valid-install read; when that
    // read fails, nothing else makes it true.
    NxFaultInjection::arm(NXIM_OP_VALID_INSTALL_JOB, 1005);
    EXPECT_FALSE(IsPushInstallJob(2, 21, nullptr, nullptr, false, nullptr));
    NxFaultInjection::disarmAll();
}

} // namespace
