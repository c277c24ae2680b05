// The install sequence of the client worker end to end on a real domain
// database: an entry is validated and installed in the transaction of the
// request processor, which commits or rolls back by the result. Covers a new
// client, a reinstall, the patch-only short cut, MODIFY_CLIENT_OS, a new
// failover Hubnode client, the rules for a client that keeps its record, the
// work-queue items and the firewall push after commit, and a failure at each
// step leaving nothing of the entry behind.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXSoftwareUpdateDB.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using nxcachetest::Entry;

// What one entry's install gave.
struct Outcome {
    // When this is false the install was not attempted, so `result` is false as well. Tests assert
    // it first to tell a rejected entry from a failed install.
    bool validated = false;
    // This is the install's own answer, not whether the data was kept: with a forced rollback it
    // can be true while nothing remains in the database.
    bool result = false;
    long long error = 0;
    // The id is read from the cache before the transaction ends, so after a rollback it may name a
    // client that has no row.
    unsigned long clientId = 0;
};

// The operating system of the clients (catalogue id 1).
const std::string kWindows =
    "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\"/>";

// The current release, as an entry gives it.
const std::string kRelease11 = "<versionInfo buildString=\"BUILD80\"><release releaseString=\"11\"/></versionInfo>";

// install() is the centre of this fixture: it builds the request processor, fills its cache, lets
// a client worker validate and install the first entry, and then commits or rolls back. The tests
// afterwards read the database and the log, since some effects, such as the firewall push, show
// only in log lines. The helpers client() and request() build the input, addClient() records a
// client directly, and m_lastError carries the worker's last message into the assertions.
class ClientInstallSequenceTest : public NXSecurityTest {
protected:
    // An entry of a new Windows client with its host name.
    static Entry client(const std::string& name, std::string extra = "", std::string infoExtra = "")
    {
        // The host name follows the name, so "fs1" becomes "fs1.example", the same pattern as in
        // addClient. An entry built here therefore matches a client recorded there. A test that
        // wants packages must clear noPackageList as well as fill the list.
        return Entry{.name = name,
                     .noPackageList = true,
                     .extra = std::move(extra),
                     .clientExtra = kWindows,
                     .entityExtra = "hostName=\"" + name + ".example\"",
                     .infoExtra = std::move(infoExtra)};
    }

    // Runs the entry's validation and install as the request processor does,
    // then commits (or, with `forceRollback` or a failure, rolls back).
    Outcome install(std::unique_ptr<ClientSetup> request, int operation = NXInstallManager::INSTALL_CLIENT,
                    const std::function<void(NXCache&)>& prepare = {}, bool forceRollback = false)
    {
        Outcome out;
        // The processor receives a bare pointer. `request` is a parameter, so it outlives the
        // processor and the worker, which are locals of this function.
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(static_cast<NXInstallManager::KELOperationType>(operation));
        // The response is taken into a unique_ptr so that it is freed here.
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        // EXPECT is used instead of ASSERT because a fatal assertion returns without a value,
        // which does not compile in a function that returns an Outcome.
        EXPECT_TRUE(processor.InitializeAndValidateXML()) << processor.GetError();
        EXPECT_TRUE(processor.StartTransaction());
        NXCache& cache = processor.GetCache();
        // The clearing has to come before the setters below, otherwise it could wipe what they put
        // in the cache for this entry.
        cache.ClearClientSettings();
        cache.SetClientIndex(0);
        cache.SetClientOperation(operation);
        cache.SetInstallMode(true);
        cache.SetClientAuthenticationEnabled(false);
        // The options may be missing, hence the null check. Only a non-zero upgradeMode marks the
        // run as a requested upgrade, and tests set it on the request before they hand it over.
        const auto* options = request->getObjectAccessor<NXInstallManager::InstallOptions>(ClientSetup::installOptions,
                                                                                           false);
        if (options && options->getint64(NXInstallManager::InstallOptions::upgradeMode) != 0)
            cache.SetClientUpgradeFlag(CLIENT_UPGRADE_REQUESTED);
        // The hook runs after the defaults, so it can override any of them. An empty function is
        // skipped, as calling it would throw.
        if (prepare)
            prepare(cache);
        // Only the first entry of the request is worked on, as a copy, so a test that puts in more
        // entries would not see them installed.
        ClientsComposition input(
            static_cast<const ClientsComposition&>((*request->getlistobject(ClientSetup::clients, false))[0]));
        ClientsComposition output;
        NXInstallManagerClient worker(&input, &output, &cache, processor.GetDBTran());
        out.validated = worker.InitializeAndValidateXML();
        // The short circuit keeps InstallClient from running on an entry that failed validation.
        // The audit call below is skipped in that case too, but it does run for an install that
        // failed.
        out.result = out.validated && worker.InstallClient();
        if (out.validated)
            worker.auditRegisterInstallClient(out.result);
        // Error, id and message are collected before CompleteTransaction, while cache and worker
        // still hold the state the install left.
        out.error = nxcachetest::errorCode(cache);
        out.clientId = cache.GetClientId();
        m_lastError = worker.GetError();
        // A rollback follows from a failed install or from forceRollback. The worker is passed
        // along because some of its work, like the firewall push, may start only once the commit
        // is done.
        EXPECT_TRUE(processor.CompleteTransaction(out.result && !forceRollback, &worker));
        return out;
    }

    static std::unique_ptr<ClientSetup> request(const Entry& entry, const std::string& attributes = "")
    {
        // The extra attributes are appended to the request element as they are, for example
        // jobId="900", and must be written as complete name and value pairs.
        return nxcachetest::request("operationType=\"0\" requestType=\"0\" " + attributes, {entry});
    }

    long long clientRows(const std::string& name)
    {
        // The count goes by name because a failed entry leaves no id that could be relied on.
        return scalar("SELECT count(*) FROM APP_Client WHERE name = '" + name + "'");
    }
    long long count(const std::string& table, unsigned long clientId, const char* column = "clientId")
    {
        // The column can be chosen because tables name the client differently: KelXMLRequest holds
        // the client's id in "kind". Table and column go into the SQL unquoted, so only literals
        // should be passed.
        return scalar("SELECT count(*) FROM " + table + " WHERE " + column + " = " + std::to_string(clientId));
    }
    void addClient(int id, const std::string& name, int release = 16)
    {
        // The default release 16 is the one that "11" stands for, so an entry with kRelease11 is
        // no downgrade for such a client.
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort, kelOperatingSystemId, releaseId) VALUES (" +
             std::to_string(id) + ", '" + name + "', '" + name + ".example', 8400, 2, " + std::to_string(release) + ")");
    }

    size_t occurrences(const std::string& text)
    {
        // The log is read again on each call and grows over the whole test. A test that runs
        // several installs therefore has to compare counts from before and after, or expect the
        // running total.
        const std::string log = logs();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // Waits for the firewall thread's last line to appear `times` times.
    bool waitForFirewallPush(size_t times)
    {
        // At most 200 rounds of 50 ms, so about 10 seconds, before it gives up. It returns as soon
        // as the count is reached, so a passing run seldom waits long.
        for (int i = 0; i < 200; ++i) {
            if (occurrences("Pushing of Firewall Config completed") >= times)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // install() overwrites this on each run, so it explains only the latest one.
    std::string m_lastError;
};

// ==== New client, reinstall ===========================================================

TEST_F(ClientInstallSequenceTest, NewClientIsRecordedWithItsStateAndRequest)
{
    const Outcome out = install(request(client("fs1")));
    ASSERT_TRUE(out.validated) << m_lastError;
    ASSERT_TRUE(out.result) << m_lastError;
    EXPECT_EQ(out.error, 0);
    // Id 2 is already in use, as the failover test below counts it as a group member, so a client
    // that was really created must come after it.
    ASSERT_GT(out.clientId, 2u);
    EXPECT_EQ(clientRows("fs1"), 1);
    EXPECT_GT(count("APP_ClientProp", out.clientId), 0) << "the property record";
    EXPECT_EQ(scalar("SELECT uninstalled FROM UA_ClientState WHERE clientId = " + std::to_string(out.clientId)), 0)
        << "active for the software updates";
    EXPECT_EQ(count("KelXMLRequest", out.clientId, "kind"), 1) << "the request is kept";
    EXPECT_EQ(occurrences("Installation of fs1 started."), 1u);
    EXPECT_EQ(occurrences("Installation of fs1 succeeded."), 1u);
    // The entry names no client group, so the push has nothing to send and says so in the log.
    EXPECT_EQ(occurrences("No Firewall Configuration to push as client group list is empty"), 1u);
    // Without an upgrade by a job there is no work-queue item, and the table must be empty as a
    // whole.
    EXPECT_EQ(scalar("SELECT count(*) FROM WorkQueueRequest"), 0);
}

TEST_F(ClientInstallSequenceTest, NewClientWithTheFileSystemPackage)
{
    // The agents of the file-system package and of a plain package.
    exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System'), (59, 'Plain');"
         "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');"
         "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (600, 'Plain Agent');"
         "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (1, 0, 33), (1, 1, 33), (600, 0, 59);");
    // client() builds an entry without a package list, so both fields have to change for the
    // package to count.
    Entry entry = client("fs9");
    entry.noPackageList = false;
    entry.packages = {1};
    const Outcome out = install(request(entry));
    ASSERT_TRUE(out.validated) << m_lastError;
    ASSERT_TRUE(out.result) << m_lastError;
    const unsigned long id = out.clientId;
    EXPECT_EQ(clientRows("fs9"), 1);
    EXPECT_GT(count("APP_ClientProp", id), 0) << "properties";
    EXPECT_GT(count("APP_STXName", id), 0) << "agent";
    EXPECT_GT(count("APP_InstanceName", id), 0) << "instance";
    // A subclient row does not lead to the client directly. The join goes from subclient to backup
    // set to instance, and only the instance carries the client id.
    EXPECT_GT(scalar("SELECT count(*) FROM APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId "
                     "JOIN APP_InstanceName i ON i.id = b.instanceId WHERE i.clientId = " +
                     std::to_string(id)),
              0)
        << "subclient";
    EXPECT_GT(count("JM_ActivityControl", id), 0) << "activity";

    // Adding a package to the existing client.
    entry.packages = {1, 600};
    // The second run targets a recorded client and gives its release as well. Package 600 is
    // mapped to application type 59, so a row of that type in APP_STXName proves that the added
    // package was installed and not only package 1.
    entry.clientExtra += kRelease11;
    const Outcome added = install(request(entry));
    ASSERT_TRUE(added.result) << m_lastError;
    EXPECT_EQ(added.clientId, id);
    EXPECT_GT(scalar("SELECT count(*) FROM APP_STXName WHERE appTypeId = 59 AND clientId = " + std::to_string(id)), 0)
        << "the added package's agent";
}

TEST_F(ClientInstallSequenceTest, ReinstallKeepsTheClient)
{
    const Outcome first = install(request(client("fs2")));
    ASSERT_TRUE(first.result) << m_lastError;
    // The same entry is sent again and must be matched to the recorded client: the id stays, the
    // name still has one row, and each of the two installs keeps its own request, which makes 2.
    const Outcome again = install(request(client("fs2")));
    ASSERT_TRUE(again.result) << m_lastError;
    EXPECT_EQ(again.clientId, first.clientId);
    EXPECT_EQ(clientRows("fs2"), 1);
    EXPECT_EQ(count("KelXMLRequest", first.clientId, "kind"), 2);
}

// ==== Network-proxy role, MODIFY_CLIENT_OS, failover Hubnode ========================

TEST_F(ClientInstallSequenceTest, NetworkProxyRoleIsRecorded)
{
    const Outcome out = install(request(client("proxy1", "<roles networkProxy=\"1\"/>")));
    ASSERT_TRUE(out.result) << m_lastError;
    EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = " + std::to_string(out.clientId) +
                   " AND attrName = 'Network Proxy'"),
              "1");
}

TEST_F(ClientInstallSequenceTest, ModifyClientOSEndsAfterTheClientRecord)
{
    const Outcome first = install(request(client("os1")));
    ASSERT_TRUE(first.result) << m_lastError;
    // The client must be recorded first, so that the second run has something to modify.
    const Outcome out = install(request(client("os1")), NXInstallManager::MODIFY_CLIENT_OS);
    ASSERT_TRUE(out.result) << m_lastError;
    EXPECT_EQ(occurrences("Skipping for modify client OS request."), 1u);
    // The count is still 1 from the first install. The modify run ends successfully before the
    // step that keeps the request, so a 2 here would mean that it went on too far.
    EXPECT_EQ(count("KelXMLRequest", first.clientId, "kind"), 1) << "the request of the modify is not kept";
}

TEST_F(ClientInstallSequenceTest, NewFailoverHubnodeClientGetsItsScheduleAndGroup)
{
    // The failover entry is sent together with this request flag, both in the successful run and
    // in the failing runs below.
    const std::string flags = "requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_BUILTIN_CERT) + "\"";
    Entry entry = client("fohn1", "<failoverHubnode instanceName=\"Instance002\"/>");
    const Outcome out = install(request(entry, flags));
    ASSERT_TRUE(out.result) << m_lastError;
    ASSERT_GT(out.clientId, 2u);
    EXPECT_EQ(clientRows("fohn1"), 1);
    // The new client must point at the current Hubnode, not at its own host name.
    EXPECT_EQ(text("SELECT hnHostName FROM APP_Client WHERE name = 'fohn1'"), NXCache::GetHubnodeName());
    EXPECT_EQ(count("SCH_ClientEvent", out.clientId), 2) << "its default schedules";
    // Two rows are expected, one for client 2 and one for the new client, so the group must hold
    // both and not just the newcomer.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientGroupAssoc a JOIN APP_ClientGroup g ON g.id = a.clientGroupId "
                     "WHERE g.name = 'Hubnode Failover' AND a.clientId IN (2, " +
                     std::to_string(out.clientId) + ")"),
              2);
    EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = " + std::to_string(out.clientId) +
                   " AND attrName = 'Failover Hubnode Instance'"),
              "Instance002");
    // The sequence stops once the failover client is made, so unlike an ordinary new client it
    // keeps no request.
    EXPECT_EQ(count("KelXMLRequest", out.clientId, "kind"), 0) << "nothing past the failover client";
    EXPECT_EQ(occurrences("Successfully created failover HN client"), 1u);

    // A failure of any of its writes stops it and leaves nothing.
    for (const char* op : {NXIM_OP_FAILOVER_CLIENT, NXIM_OP_FAILOVER_SCHEDULES, NXIM_OP_FAILOVER_SCG}) {
        SCOPED_TRACE(op);
        // The arm lasts until the end of the loop body, so each round fails exactly one operation.
        // Since a failed round leaves no row, the next one again starts with a client that does
        // not exist.
        NxFaultInjection::ScopedArm arm(op, 1000);
        const Outcome failed = install(request(client("fohn2", "<failoverHubnode/>"), flags));
        EXPECT_FALSE(failed.result);
        EXPECT_EQ(clientRows("fohn2"), 0);
    }
}

// ==== Patch-only short cut ============================================================

TEST_F(ClientInstallSequenceTest, UpgradeOfInstalledPackagesOnlyUpdatesPatchInformation)
{
    addClient(40, "up1");
    // Packages 600 and 601 are both known and mapped, but only 1 and 600 are installed on client
    // 40. A request for 601 is thus valid and merely not installed yet.
    exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System'), (59, 'Plain');"
         "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (600, 'Plain Agent'), (601, 'Other Agent');"
         "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
         "(1, 0, 33), (1, 1, 33), (600, 0, 59), (601, 0, 59);"
         "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (40, 1), (40, 600)");
    struct Case {
        const char* what;
        std::vector<int> packages;
        const char* fault;
        bool patchOnly;
        // Only the failing check has a fixed result. In the other cases the answer depends on
        // later steps, and what is tested is which path was taken.
        int result; // -1: the patch step's own answer, not checked here
    };
    // {1, 600} is fully installed, so only patch information is updated. In {1, 601} the 601 is
    // missing, so the short cut must not be taken. If the check itself fails the install must fail
    // too, and not pass for either answer.
    const Case cases[] = {
        {"all installed", {1, 600}, nullptr, true, -1},
        {"one missing", {1, 601}, nullptr, false, -1},
        {"the installed check fails", {1, 600}, NXIM_OP_IS_INSTALLED, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log still holds the lines of earlier cases, so each case is judged by the
        // difference.
        const size_t before = occurrences("The request is to update client patch information.");
        Entry entry = client("up1", "<patchInformation spVersion=\"32\"/>");
        entry.clientExtra += kRelease11;
        entry.noPackageList = false;
        entry.packages = c.packages;
        auto r = request(entry);
        // Passing true creates the options if the request has none. Mode 1 then makes install()
        // mark the run as a requested upgrade.
        r->getObjectAccessor<NXInstallManager::InstallOptions>(ClientSetup::installOptions, true)
            ->setint64(NXInstallManager::InstallOptions::upgradeMode, 1);
        // The pointer makes the arm optional. It is declared outside the `if` so that the fault
        // stays armed during the install and ends with the case.
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (c.fault)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, 1000);
        const Outcome out = install(std::move(r));
        if (c.result >= 0) {
            EXPECT_EQ(out.result, c.result != 0) << m_lastError;
        }
        EXPECT_EQ(occurrences("The request is to update client patch information.") - before, c.patchOnly ? 1u : 0u);
    }
}

// ==== A client that keeps its record ==================================================

TEST_F(ClientInstallSequenceTest, RefusalsForAClientThatKeepsItsRecord)
{
    // A recorded client whose entry lacks its host name keeps its record;
    // the install rules then stop it only for another Orbis or a downgrade.
    struct Case {
        const char* what;
        std::string setup;
        std::string clientExtra;
        bool result;
        long long error;
    };
    // The second case asks for release "10", which is 15, over a recorded 16. The first gives no
    // release at all, so there is nothing to compare and the install goes through.
    const Case cases[] = {
        {"nothing refused", "", "", true, 0},
        {"downgrade with a release in the entry", "UPDATE APP_Client SET releaseId = 16 WHERE id = 50",
         "<versionInfo buildString=\"BUILD80\"><release releaseString=\"10\"/></versionInfo>", false,
         static_cast<long long>(NX_MSG_RELEASE_DOWNGRADE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_Orbis WHERE id = 7");
        // Every case uses client id 50 again, so requests, properties and the client are removed
        // first. A request left from the case before would spoil the count at the end.
        exec("DELETE FROM KelXMLRequest");
        exec("DELETE FROM APP_ClientProp WHERE clientId = 50");
        exec("DELETE FROM APP_Client WHERE id = 50");
        addClient(50, "kept1");
        // The setup statement runs after addClient because it updates the row made there.
        if (!c.setup.empty())
            exec(c.setup);
        Entry entry{.name = "kept1",
                    .noPackageList = true,
                    .clientExtra = kWindows + c.clientExtra,
                    .entityExtra = "hostName=\"kept1.example\"",
                    // No byte order: the entry's client information does not pass.
                    .infoExtra = "<clientProps binarySetId=\"1\"/>"};
        const Outcome out = install(request(entry));
        ASSERT_TRUE(out.validated) << m_lastError;
        EXPECT_EQ(out.result, c.result) << m_lastError;
        EXPECT_EQ(out.error, c.error);
        // The refused install is rolled back, so its request is not kept; the allowed one leaves
        // exactly one.
        EXPECT_EQ(count("KelXMLRequest", 50, "kind"), c.result ? 1 : 0);
    }
}

// ==== Work-queue items ================================================================

TEST_F(ClientInstallSequenceTest, UpgradedItemForAnUpgradeByAJobOfSourceSix)
{
    addClient(60, "wq2");
    // The jobs differ only in initiatedFrom, 6 for job 900 and 3 for job 901, so a different
    // outcome can only come from the source.
    exec("INSERT INTO JM_Job (jobId, jobType, state, initiatedFrom) VALUES (900, 2, 1, 6), (901, 2, 1, 3)");
    struct Case {
        int jobId;
        bool rollback;
        long long items;
    };
    // Job 900 gives one item when committed. Job 901 gives none because of its source, and 900
    // with a rollback gives none because the item must not outlive the upgrade it reports.
    const Case cases[] = {{900, false, 1}, {901, false, 0}, {900, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jobId);
        exec("DELETE FROM WorkQueueRequest");
        auto r = request(client("wq2"), "jobId=\"" + std::to_string(c.jobId) + "\"");
        // Without the upgrade mode the run would be a plain reinstall and not the requested
        // upgrade this item belongs to.
        r->getObjectAccessor<NXInstallManager::InstallOptions>(ClientSetup::installOptions, true)
            ->setint64(NXInstallManager::InstallOptions::upgradeMode, 1);
        const Outcome out = install(std::move(r), NXInstallManager::INSTALL_CLIENT, {}, c.rollback);
        // This holds for the rolled-back case too, since the result is what the install answered
        // before the rollback was forced.
        ASSERT_TRUE(out.result) << m_lastError;
        EXPECT_EQ(scalar("SELECT count(*) FROM WorkQueueRequest WHERE token = 4 AND clientId = 60"), c.items);
    }
}

// ==== Firewall push ===================================================================

TEST_F(ClientInstallSequenceTest, FirewallPushRunsAfterCommitOnly)
{
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (70, 'g70')");
    // The group goes into the entry's client information, the third argument of client(). It gives
    // the push a non-empty group list.
    const std::string groups = "<clientGroups name=\"g70\"/>";

    // Rolled back: the push never starts.
    Outcome out = install(request(client("fw1", "", groups)), NXInstallManager::INSTALL_CLIENT, {}, true);
    ASSERT_TRUE(out.result) << m_lastError;
    // The absence of a thread cannot be waited for, so a fixed pause gives a wrongly started push
    // time to write its first line before the count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(occurrences("Pushing of Firewall config started"), 0u);

    // Committed: the thread loads the run-time library and pushes.
    out = install(request(client("fw1", "", groups)));
    ASSERT_TRUE(out.result) << m_lastError;
    // The push runs in its own thread, so its last line has to appear before the other lines are
    // counted.
    ASSERT_TRUE(waitForFirewallPush(1));
    EXPECT_EQ(occurrences("Pushing of Firewall config started"), 1u);
    EXPECT_EQ(occurrences("however continuing"), 0u);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientGroupAssoc WHERE clientGroupId = 70 AND clientId = " +
                     std::to_string(out.clientId)),
              1);
}

TEST_F(ClientInstallSequenceTest, FirewallPushFailuresAreOnlyLogged)
{
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (71, 'g71')");
    // A home whose run-time library lacks the entry point.
    const std::string otherHome = m_dir + "/other";
    std::filesystem::create_directories(otherHome);
    // A real library is copied under the expected file name, so loading succeeds and only the
    // lookup of the entry point fails. That separates this case from the one whose home directory
    // does not exist.
    std::filesystem::copy_file(NX_BINARY_DIR "/libYsdkApi.so", otherHome + "/libEvAppMgr.so");
    struct Case {
        const char* what;
        std::string home;
        // Each list is allocated for exactly one call, which frees it. After the call the pointer
        // may still be compared with null but no longer followed.
        std::list<unsigned long>* groups; // handed over to the thread body
        const char* line;                 // "" when no failure is logged
    };
    const Case cases[] = {
        {"known group", NX_BINARY_DIR, new std::list<unsigned long>{71}, ""},
        {"unknown group: the entry point's real result", NX_BINARY_DIR, new std::list<unsigned long>{71, 99},
         "Failed to push firewall config with Error = 100, , however continuing!!"},
        {"no list", NX_BINARY_DIR, nullptr, "Empty client group list passed"},
        {"no library", m_dir + "/nowhere", new std::list<unsigned long>{71},
         "Failed to load libEvAppMgr.so with Error = "},
        {"no entry point", otherHome, new std::list<unsigned long>{71},
         "Failed to load pushFireWallForCGChangeWrapper with Error = "},
    };
    // This counts the calls that got a list. Such a call logs completion even when the push
    // failed, while the call without a list ends earlier, so the total is 4 after five cases.
    size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string config = m_dir + "/home.conf";
        // The configuration is rewritten to point at the home of the case. The stream is a
        // temporary, so it is flushed and closed at the end of the statement, before the file is
        // loaded.
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" << c.home
                              << "\nsLogDirectory=" << m_logDir << "\n[Hubnode]\nsHostName=hub.example\nnOrbisId=2\n";
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
        // Two texts are counted because a missing list is reported with its own message. The body
        // is called directly here, not in a thread, so the counts are final as soon as it returns.
        const size_t failures = occurrences("however continuing!!") + occurrences("Empty client group list passed");
        // The body frees the list whatever happens (the leak check would tell).
        EXPECT_EQ(NXInstallManagerClient::PushFWConfigForCGChange(c.groups), nullptr);
        // An expected failure must add its own line and exactly one failure line in total, so a
        // second, unexpected error in the same call would also be noticed.
        if (*c.line) {
            EXPECT_EQ(occurrences(c.line), 1u);
            EXPECT_EQ(occurrences("however continuing!!") + occurrences("Empty client group list passed"),
                      failures + 1);
        } else {
            EXPECT_EQ(occurrences("however continuing!!"), failures);
        }
        // The pointer is only tested for null here, as the list behind it is already freed.
        if (c.groups) {
            EXPECT_EQ(occurrences("Pushing of Firewall Config completed"), ++runs);
        }
    }
}

// ==== A failure at each step ==========================================================

TEST_F(ClientInstallSequenceTest, AFailureAtEachStepLeavesNothingOfTheEntry)
{
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (80, 'g80')");
    struct Case {
        const char* op;
        // A 0 means that the id is not compared for that step, not that no error is expected to be
        // recorded.
        long long error; // recorded by the sequence, 0: left to the step
    };
    const Case cases[] = {
        {NXAM_OP_CLIENT_UPDATE, static_cast<long long>(NX_MSG_CLIENT_CREATION_FAILED)},
        {NXUA_OP_SET_ACTIVE, 0},
        {NXIM_OP_NETWORK_PROXY_ROLE, 0},
        {NXIM_OP_SPECIAL_CLIENT_STATES, static_cast<long long>(NX_MSG_CLIENT_STATE_FAILED)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.op);
        // The outcome is declared outside the inner block so that the fault is disarmed before the
        // checks run.
        Outcome out;
        {
            NxFaultInjection::ScopedArm arm(c.op, 1000);
            // The entry carries a role and a group so that the steps for them have work to do.
            // Without the role, for example, the fault in the network-proxy step might never be
            // reached.
            out = install(request(client("fail1", "<roles networkProxy=\"1\"/>", "<clientGroups name=\"g80\"/>")));
        }
        EXPECT_FALSE(out.result);
        if (c.error > 0) {
            EXPECT_EQ(out.error, c.error);
        }
        EXPECT_EQ(clientRows("fail1"), 0);
        // Other clients may have properties of their own, so the check looks for orphans, property
        // rows whose client does not exist, instead of an empty table.
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientProp WHERE clientId NOT IN (SELECT id FROM APP_Client)"), 0);
        // No install in this test succeeds, so the state and request tables can be checked as a
        // whole, without the id of the failed client.
        EXPECT_EQ(scalar("SELECT count(*) FROM UA_ClientState"), 0);
        EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 0);
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientGroupAssoc WHERE clientGroupId = 80"), 0);
    }
    // One pause after the loop covers all cases, because the count includes every push started
    // since the test began.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(occurrences("Pushing of Firewall config started"), 0u) << "no push for a rolled-back entry";
}

} // namespace
