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
#include "platform/base/NXThread.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/evappmgr/FirewallPush.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXSoftwareUpdateDB.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/imdb/NxKelBinarySet.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NXWorkerCacheSupport.h"
#include "support/NxWaitFor.h"

namespace {

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using nxcachetest::Entry;

// What one entry's install gave.
struct Outcome {
    bool validated = false;
    bool result = false;
    long long error = 0;
    std::string errorText;
    unsigned long clientId = 0;
};

// The operating system of the clients (catalogue id 1).
const std::string kWindows = "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\"/>";

// The current release, as an entry gives it.
const std::string kRelease11 = "<versionInfo buildString=\"BUILD80\"><release releaseString=\"11\"/></versionInfo>";

class ClientInstallSequenceTest : public NXSecurityTest {
protected:
    // An entry of a new Windows client with its host name.
    static Entry client(const std::string& name, std::string extra = "", std::string infoExtra = "")
    {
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
        NXInstallManagerClientProcessor processor(request.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(static_cast<NXInstallManager::KELOperationType>(operation));
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        EXPECT_TRUE(processor.InitializeAndValidateXML()) << processor.GetError();
        EXPECT_TRUE(processor.StartTransaction());
        NXCache& cache = processor.GetCache();
        cache.ClearClientSettings();
        cache.SetClientIndex(0);
        cache.SetClientOperation(operation);
        nxcachetest::setOperationModes(cache, operation);
        cache.SetClientAuthenticationEnabled(false);
        const auto* options =
            request->getObjectAccessor<NXInstallManager::InstallOptions>(ClientSetup::installOptions, false);
        if (options && options->getint64(NXInstallManager::InstallOptions::upgradeMode) != 0)
            cache.SetClientUpgradeFlag(CLIENT_UPGRADE_REQUESTED);
        if (prepare)
            prepare(cache);
        ClientsComposition input(
            static_cast<const ClientsComposition&>((*request->getlistobject(ClientSetup::clients, false))[0]));
        ClientsComposition output;
        NXInstallManagerClient worker(&input, &output, &cache, processor.GetDBTran());
        out.validated = worker.InitializeAndValidateXML();
        out.result = out.validated && worker.InstallClient();
        if (out.validated)
            worker.auditRegisterInstallClient(out.result);
        out.error = nxcachetest::errorCode(cache);
        out.errorText = cache.GetClientError()->getstring(NXInstallManager::KELError::errorString);
        out.clientId = cache.GetClientId();
        m_lastError = worker.GetError();
        EXPECT_TRUE(processor.CompleteTransaction(out.result && !forceRollback, &worker));
        return out;
    }

    // A request of a user (type 0) unless the attributes name another type.
    static std::unique_ptr<ClientSetup> request(const Entry& entry, const std::string& attributes = "")
    {
        const bool typed = attributes.find("requestType=") != std::string::npos;
        return nxcachetest::request(
            "operationType=\"0\" " + std::string(typed ? "" : "requestType=\"0\" ") + attributes, {entry});
    }

    // The agents of the file-system package (1) and of a plain package (600).
    void addAgents()
    {
        exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System'), (59, 'Plain');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');"
             "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (600, 'Plain Agent');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(1, 0, 33), (1, 1, 33), (600, 0, 59);");
    }

    // An entry as an installer sends it: the client described in full, with
    // its GUID and packages.
    static Entry installerEntry(const std::string& name, std::vector<int> packages)
    {
        Entry entry =
            client(name, "", "<clientProps isVirtualClient=\"0\" binarySetId=\"3\" byteOrder=\"Little-endian\"/>");
        entry.clientExtra = "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
                            "<displayInfo osName=\"Windows\" processorType=\"x64\"/></osInfo>" +
                            kRelease11 + "<jobResultsDir path=\"/jr\"/>";
        entry.guid = "5C7D1E2A-0B3F-4A6C-9D8E-" + name;
        entry.noPackageList = false;
        entry.packages = std::move(packages);
        return entry;
    }

    // An installer's request (type 1), on behalf of a known user when one is
    // given.
    static std::unique_ptr<ClientSetup> installerRequest(const Entry& entry, const std::string& attributes = "",
                                                         int user = 0)
    {
        auto r = request(entry, "requestType=\"1\" instanceName=\"Instance001\" " + attributes);
        if (user > 0)
            r->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
                ->setint64(NxEntities::UserEntity::userId, user);
        auto& composition = static_cast<ClientsComposition&>((*r->getlistobject(ClientSetup::clients, false))[0]);
        auto* client = composition.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                           ->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
        client->setint64(App::Client::nxdPort, 8400);
        client->setint64(App::Client::evmgrcPort, 8402);
        client->setstring(App::Client::installDirectory, "/opt/agent");
        return r;
    }

    long long clientRows(const std::string& name)
    {
        return scalar("SELECT count(*) FROM APP_Client WHERE name = '" + name + "'");
    }
    long long count(const std::string& table, unsigned long clientId, const char* column = "clientId")
    {
        return scalar("SELECT count(*) FROM " + table + " WHERE " + column + " = " + std::to_string(clientId));
    }
    void addClient(int id, const std::string& name, int release = 16)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort, kelOperatingSystemId, releaseId) VALUES (" +
             std::to_string(id) + ", '" + name + "', '" + name + ".example', 8400, 2, " + std::to_string(release) +
             ")");
    }

    // Every row an install may write, table by table: a failed entry must
    // leave them as they were.
    std::string entryRows()
    {
        std::string all;
        for (const char* table : {"APP_Client", "APP_ClientProp", "APP_ClientGroupAssoc", "APP_STXName",
                                  "APP_VMToPMMap", "JM_ActivityControl", "KelXMLRequest", "SCH_ClientEvent",
                                  "UA_ClientState", "WorkQueueRequest", "kelInstalledPackages"}) {
            all += std::string(table) + ":\n";
            for (const auto& row : rows(std::string("SELECT * FROM ") + table + " ORDER BY 1, 2"))
                for (const auto& value : row)
                    all += value + (&value == &row.back() ? "\n" : "|");
        }
        return all;
    }

    size_t occurrences(const std::string& text)
    {
        const std::string log = logs();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // Waits for the firewall thread's last line to appear `times` times.
    bool waitForFirewallPush(size_t times)
    {
        return nxWaitUntil([&] { return occurrences("Pushing of Firewall Config completed") >= times; });
    }

    std::string m_lastError;
};

// ==== New client, reinstall ===========================================================

TEST_F(ClientInstallSequenceTest, NewClientIsRecordedWithItsStateAndRequest)
{
    const Outcome out = install(request(client("fs1")));
    ASSERT_TRUE(out.validated) << m_lastError;
    ASSERT_TRUE(out.result) << m_lastError;
    EXPECT_EQ(out.error, 0);
    ASSERT_GT(out.clientId, 2u);
    EXPECT_EQ(clientRows("fs1"), 1);
    EXPECT_GT(count("APP_ClientProp", out.clientId), 0) << "the property record";
    EXPECT_EQ(scalar("SELECT uninstalled FROM UA_ClientState WHERE clientId = " + std::to_string(out.clientId)), 0)
        << "active for the software updates";
    EXPECT_EQ(count("KelXMLRequest", out.clientId, "kind"), 1) << "the request is kept";
    EXPECT_EQ(occurrences("Installation of fs1 started."), 1u);
    EXPECT_EQ(occurrences("Installation of fs1 succeeded."), 1u);
    EXPECT_EQ(occurrences("No Firewall Configuration to push as client group list is empty"), 1u);
    EXPECT_EQ(scalar("SELECT count(*) FROM WorkQueueRequest"), 0);
}

TEST_F(ClientInstallSequenceTest, NewClientWithTheFileSystemPackage)
{
    // The package rows are written for an installer's request; a user's
    // request (type 0) configures the agents but records no package rows.
    addAgents();
    const int user = createUser("installer1", "installer-pw-1");
    Entry entry = installerEntry("fs9", {1});
    const Outcome out = install(installerRequest(entry, "", user));
    ASSERT_TRUE(out.validated) << m_lastError;
    ASSERT_TRUE(out.result) << m_lastError;
    const unsigned long id = out.clientId;
    const std::string of = " WHERE clientId = " + std::to_string(id);
    EXPECT_EQ(clientRows("fs9"), 1);
    EXPECT_EQ(scalar("SELECT deleted FROM APP_Client WHERE id = " + std::to_string(id)), 0) << "configured";
    EXPECT_GT(count("APP_ClientProp", id), 0) << "properties";
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_STXName" + of + " AND appTypeId = 33"), 1) << "agent";
    EXPECT_GT(count("APP_InstanceName", id), 0) << "instance";
    EXPECT_GT(scalar("SELECT count(*) FROM APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId "
                     "JOIN APP_InstanceName i ON i.id = b.instanceId WHERE i.clientId = " +
                     std::to_string(id)),
              0)
        << "subclient";
    EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages" + of + " AND kelPackageID = 1"), 1) << "package row";
    EXPECT_GT(count("JM_ActivityControl", id), 0) << "activity";
    EXPECT_EQ(scalar("SELECT count(*) FROM EV_GuiAudit WHERE userId = " + std::to_string(user)), 1) << "audit";

    // Adding a package to the existing client: a second package row, and the
    // client's soft-deleted scheduled events come back.
    exec("INSERT INTO SCH_ClientEvent (clientId, name, kind, deleted) VALUES (" + std::to_string(id) +
         ", 'fs9 backup', 'Backup', 1)");
    entry.packages = {1, 600};
    const Outcome added = install(installerRequest(entry, "", user));
    ASSERT_TRUE(added.result) << m_lastError;
    EXPECT_EQ(added.clientId, id);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_STXName" + of + " AND appTypeId = 59"), 1) << "the added agent";
    EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages" + of), 2) << "package rows";
    EXPECT_EQ(scalar("SELECT deleted FROM SCH_ClientEvent" + of), 0) << "schedules";
}

TEST_F(ClientInstallSequenceTest, ReinstallKeepsTheClient)
{
    const Outcome first = install(request(client("fs2")));
    ASSERT_TRUE(first.result) << m_lastError;
    const Outcome again = install(request(client("fs2")));
    ASSERT_TRUE(again.result) << m_lastError;
    EXPECT_EQ(again.clientId, first.clientId);
    EXPECT_EQ(clientRows("fs2"), 1);
    EXPECT_EQ(count("KelXMLRequest", first.clientId, "kind"), 2);
}

TEST_F(ClientInstallSequenceTest, ReconfiguringADeconfiguredClientClearsItsDeletedMark)
{
    addAgents();
    const Outcome installed = install(installerRequest(installerEntry("dc1", {1})));
    ASSERT_TRUE(installed.result) << m_lastError;
    const std::string row = " FROM APP_Client WHERE id = " + std::to_string(installed.clientId);
    ASSERT_EQ(scalar("SELECT deleted" + row), 0);

    // The uninstall of the client de-configures it: its record stays,
    // marked deleted.
    {
        auto uninstall = nxcachetest::request("operationType=\"" + std::to_string(NXInstallManager::UNINSTALL_CLIENT) +
                                                  "\" requestType=\"0\"",
                                              {Entry{.name = "dc1", .entityExtra = "hostName=\"dc1.example\""}});
        NXInstallManagerClientProcessor processor(uninstall.get(), nullptr, "NxInstallMgr");
        processor.SetOperationType(NXInstallManager::UNINSTALL_CLIENT);
        const bool uninstalled = processor.UnInstallClients();
        std::unique_ptr<ClientSetup> response(processor.GetResponseData());
        ASSERT_TRUE(uninstalled) << processor.GetError();
    }
    ASSERT_EQ(scalar("SELECT deleted" + row), 1);
    ASSERT_EQ(count("kelInstalledPackages", installed.clientId, "ClientId"), 0);

    // Installed again with a package: the same record, configured again.
    const Outcome again = install(installerRequest(installerEntry("dc1", {1})));
    ASSERT_TRUE(again.result) << m_lastError;
    EXPECT_EQ(again.clientId, installed.clientId);
    EXPECT_EQ(clientRows("dc1"), 1);
    EXPECT_EQ(scalar("SELECT deleted" + row), 0);
    EXPECT_EQ(count("kelInstalledPackages", installed.clientId, "ClientId"), 1);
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
    const Outcome out = install(request(client("os1")), NXInstallManager::MODIFY_CLIENT_OS);
    ASSERT_TRUE(out.result) << m_lastError;
    EXPECT_EQ(occurrences("Skipping for modify client OS request."), 1u);
    EXPECT_EQ(count("KelXMLRequest", first.clientId, "kind"), 1) << "the request of the modify is not kept";
}

TEST_F(ClientInstallSequenceTest, NewFailoverHubnodeClientGetsItsScheduleAndGroup)
{
    const std::string flags = "requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_BUILTIN_CERT) + "\"";
    Entry entry = client("fohn1", "<failoverHubnode instanceName=\"Instance002\"/>");
    const Outcome out = install(request(entry, flags));
    ASSERT_TRUE(out.result) << m_lastError;
    ASSERT_GT(out.clientId, 2u);
    EXPECT_EQ(clientRows("fohn1"), 1);
    EXPECT_EQ(text("SELECT hnHostName FROM APP_Client WHERE name = 'fohn1'"), NXCache::GetHubnodeName());
    EXPECT_EQ(count("SCH_ClientEvent", out.clientId), 2) << "its default schedules";
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientGroupAssoc a JOIN APP_ClientGroup g ON g.id = a.clientGroupId "
                     "WHERE g.name = 'Hubnode Failover' AND a.clientId IN (2, " +
                     std::to_string(out.clientId) + ")"),
              2);
    EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = " + std::to_string(out.clientId) +
                   " AND attrName = 'Failover Hubnode Instance'"),
              "Instance002");
    EXPECT_EQ(count("KelXMLRequest", out.clientId, "kind"), 0) << "nothing past the failover client";
    EXPECT_EQ(occurrences("Successfully created failover HN client"), 1u);

    // A failure of any of its writes stops it and leaves nothing.
    for (const char* op : {NXIM_OP_FAILOVER_CLIENT, NXIM_OP_FAILOVER_SCHEDULES, NXIM_OP_FAILOVER_SCG}) {
        SCOPED_TRACE(op);
        NxFaultInjection::ScopedArm arm(op, 1000);
        const Outcome failed = install(request(client("fohn2", "<failoverHubnode/>"), flags));
        EXPECT_FALSE(failed.result);
        EXPECT_EQ(clientRows("fohn2"), 0);
    }
}

// ==== Patch-only short cut ============================================================

TEST_F(ClientInstallSequenceTest, UpgradeOfInstalledPackagesOnlyUpdatesPatchInformation)
{
    // A client installed with the file-system and the plain package.
    addAgents();
    exec("INSERT OR IGNORE INTO kelPackage (id, name) VALUES (601, 'Other Agent');"
         "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (601, 0, 59)");
    const Outcome installed = install(installerRequest(installerEntry("up1", {1, 600})));
    ASSERT_TRUE(installed.result) << m_lastError;
    const std::string packageRows =
        "SELECT count(*) FROM kelInstalledPackages WHERE ClientId = " + std::to_string(installed.clientId);
    ASSERT_EQ(scalar(packageRows), 2);

    struct Case {
        const char* what;
        std::vector<int> packages;
        const char* fault;
        bool patchOnly;
        bool result;
        long long packageRows; // after the entry
    };
    const Case cases[] = {
        {"all installed", {1, 600}, nullptr, true, true, 2},
        {"one missing: the full path adds it", {1, 601}, nullptr, false, true, 3},
        {"the installed check fails", {1, 600}, NXIM_OP_IS_INSTALLED, false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = occurrences("The request is to update client patch information.");
        exec("UPDATE kelInstalledPackages SET HighestSP = 0");
        Entry entry = installerEntry("up1", c.packages);
        entry.extra = "<patchInformation spVersion=\"SP32\" spNumber=\"32\"/>";
        auto r = installerRequest(entry);
        r->getObjectAccessor<NXInstallManager::InstallOptions>(ClientSetup::installOptions, true)
            ->setint64(NXInstallManager::InstallOptions::upgradeMode, 1);
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (c.fault)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, 1000);
        const Outcome out = install(std::move(r));
        arm.reset();
        EXPECT_EQ(out.result, c.result) << m_lastError;
        EXPECT_EQ(out.clientId, installed.clientId);
        EXPECT_EQ(occurrences("The request is to update client patch information.") - before, c.patchOnly ? 1u : 0u);
        EXPECT_EQ(scalar(packageRows), c.packageRows);
        // The client's service pack reaches every package row it kept.
        EXPECT_EQ(scalar(packageRows + " AND HighestSP = 32"), c.result ? c.packageRows : 0);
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
        bool cleared; // a recorded refusal was cleared
    };
    const Case cases[] = {
        {"nothing recorded (no release given)", "", "", true, 0, false},
        // The recorded client runs another operating system: that refusal
        // is for its record only and is cleared.
        {"operating system change refused", "", kRelease11, true, 0, true},
        {"registered as another Orbis",
         "UPDATE APP_Client SET kelOperatingSystemId = 1 WHERE id = 50;"
         "INSERT INTO APP_Orbis (id, number, clientId, parentId, aliasName) VALUES (7, 7, 50, 0, 'branch-orbis')",
         kRelease11, false, static_cast<long long>(NX_MSG_REGISTERED_AS_ORBIS), false},
        {"downgrade with a release in the entry", "UPDATE APP_Client SET releaseId = 16 WHERE id = 50",
         "<versionInfo buildString=\"BUILD80\"><release releaseString=\"10\"/></versionInfo>", false,
         static_cast<long long>(NX_MSG_RELEASE_DOWNGRADE), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t cleared = occurrences("Clearing install refusal [0x");
        exec("DELETE FROM APP_Orbis WHERE id = 7");
        exec("DELETE FROM KelXMLRequest");
        exec("DELETE FROM APP_ClientProp WHERE clientId = 50");
        exec("DELETE FROM APP_Client WHERE id = 50");
        addClient(50, "kept1");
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
        EXPECT_EQ(count("KelXMLRequest", 50, "kind"), c.result ? 1 : 0);
        EXPECT_EQ(occurrences("Clearing install refusal [0x") - cleared, c.cleared ? 1u : 0u);
    }
}

// ==== Work-queue items ================================================================

TEST_F(ClientInstallSequenceTest, UpgradedItemForAnUpgradeByAJobOfSourceSix)
{
    addClient(60, "wq2");
    exec("INSERT INTO JM_Job (jobId, jobType, state, initiatedFrom) VALUES (900, 2, 1, 6), (901, 2, 1, 3)");
    struct Case {
        int jobId;
        bool rollback;
        long long items;
    };
    const Case cases[] = {{900, false, 1}, {901, false, 0}, {900, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jobId);
        exec("DELETE FROM WorkQueueRequest");
        auto r = request(client("wq2"), "jobId=\"" + std::to_string(c.jobId) + "\"");
        r->getObjectAccessor<NXInstallManager::InstallOptions>(ClientSetup::installOptions, true)
            ->setint64(NXInstallManager::InstallOptions::upgradeMode, 1);
        const Outcome out = install(std::move(r), NXInstallManager::INSTALL_CLIENT, {}, c.rollback);
        ASSERT_TRUE(out.result) << m_lastError;
        EXPECT_EQ(scalar("SELECT count(*) FROM WorkQueueRequest WHERE token = 4 AND clientId = 60"), c.items);
    }
}

TEST_F(ClientInstallSequenceTest, NetworkItemForAReinstalledClientWithTheBuiltinCertificate)
{
    const std::string builtin = "requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_BUILTIN_CERT) + "\"";
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (65, 'g65')");
    addAgents();
    const auto networkItems = [this] { return scalar("SELECT count(*) FROM WorkQueueRequest WHERE token = 5"); };

    // A new client is not re-installed: no item.
    const Outcome first = install(installerRequest(installerEntry("wq5", {1}), builtin));
    ASSERT_TRUE(first.result) << m_lastError;
    EXPECT_EQ(networkItems(), 0);

    struct Case {
        const char* what;
        std::string attributes;
        std::string groups; // inside clientInfo
        const char* fault;  // a failed submission only logs
        bool rollback;
        long long items;
    };
    const Case cases[] = {
        {"re-installed with the built-in certificate", builtin, "", nullptr, false, 1},
        {"rolled back", builtin, "", nullptr, true, 0},
        {"without the built-in certificate", "", "", nullptr, false, 0},
        // The push would queue the member's own network item (the same row),
        // so it is made to fail: what is left is what the re-install queued.
        {"with client groups the firewall push runs instead", builtin, "<clientGroups name=\"g65\"/>",
         EVAPPMGR_OP_PUSH_FIREWALL, false, 0},
        {"the submission fails", builtin, "", NXWQ_OP_SUBMIT, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM WorkQueueRequest");
        exec("DELETE FROM APP_ClientGroupAssoc");
        const size_t failures = occurrences("Unable to submit WORK_TOKEN_NETWORK request for reinstalled client [wq5(");
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (c.fault)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, 1000);
        Entry entry = installerEntry("wq5", {1});
        entry.infoExtra += c.groups;
        // The recorded client is taken over (as the Hubnode's forced
        // override does), so the re-install keeps its id.
        const Outcome out = install(
            installerRequest(entry, c.attributes), NXInstallManager::INSTALL_CLIENT,
            [](NXCache& cache) { cache.SetOverrideClientInfoFlag(); }, c.rollback);
        // The push runs on a thread of its own after the commit: its end is
        // awaited before the arming is dropped and the rows are counted.
        if (!c.groups.empty() && !waitForFirewallPush(1))
            ADD_FAILURE() << "the firewall push of the case with groups did not end";
        arm.reset();
        ASSERT_TRUE(out.result) << m_lastError;
        EXPECT_EQ(out.clientId, first.clientId);
        EXPECT_EQ(networkItems(), c.items);
        EXPECT_EQ(scalar("SELECT count(*) FROM WorkQueueRequest WHERE token = 5 AND clientId = " +
                         std::to_string(first.clientId)),
                  c.items);
        EXPECT_EQ(occurrences("Unable to submit WORK_TOKEN_NETWORK request for reinstalled client [wq5(") - failures,
                  c.fault && std::string(c.fault) == NXWQ_OP_SUBMIT ? 1u : 0u);
    }
}

// ==== Firewall push ===================================================================

TEST_F(ClientInstallSequenceTest, FirewallPushRunsAfterCommitOnly)
{
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (70, 'g70')");
    const std::string groups = "<clientGroups name=\"g70\"/>";

    // Rolled back: the push thread is never started. The push starts its
    // thread while the entry's transaction commits, before the install
    // returns, so an armed thread start that is still armed afterwards shows
    // that no start was tried.
    Outcome out;
    {
        NxFaultInjection::ScopedArm arm(NX_OP_CREATE_DETACHED_THREAD, 1);
        out = install(request(client("fw1", "", groups)), NXInstallManager::INSTALL_CLIENT, {}, true);
        EXPECT_NE(NxFaultInjection::check(NX_OP_CREATE_DETACHED_THREAD), 0) << "a push started for a rolled-back entry";
    }
    ASSERT_TRUE(out.result) << m_lastError;
    EXPECT_EQ(occurrences("Failed to start the firewall configuration push"), 0u);

    // The same watch sees the start of a committed entry's push.
    {
        NxFaultInjection::ScopedArm arm(NX_OP_CREATE_DETACHED_THREAD, 1);
        out = install(request(client("fw0", "", groups)));
        EXPECT_EQ(NxFaultInjection::check(NX_OP_CREATE_DETACHED_THREAD), 0);
    }
    ASSERT_TRUE(out.result) << m_lastError;
    EXPECT_EQ(occurrences("Failed to start the firewall configuration push"), 1u);
    EXPECT_EQ(occurrences("Pushing of Firewall config started"), 0u);

    // Committed: the thread loads the run-time library and pushes.
    out = install(request(client("fw1", "", groups)));
    ASSERT_TRUE(out.result) << m_lastError;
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
    std::filesystem::copy_file(NX_BINARY_DIR "/libYsdkApi.so", otherHome + "/libEvAppMgr.so");
    struct Case {
        const char* what;
        std::string home;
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
    size_t runs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string config = m_dir + "/home.conf";
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" << c.home
                              << "\nsLogDirectory=" << m_logDir << "\n[Hubnode]\nsHostName=hub.example\nnOrbisId=2\n";
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
        const size_t failures = occurrences("however continuing!!") + occurrences("Empty client group list passed");
        // The body frees the list whatever happens (the leak check would tell).
        EXPECT_EQ(NXInstallManagerClient::PushFWConfigForCGChange(c.groups), nullptr);
        if (*c.line) {
            EXPECT_EQ(occurrences(c.line), 1u);
            EXPECT_EQ(occurrences("however continuing!!") + occurrences("Empty client group list passed"),
                      failures + 1);
        } else {
            EXPECT_EQ(occurrences("however continuing!!"), failures);
        }
        if (c.groups) {
            EXPECT_EQ(occurrences("Pushing of Firewall Config completed"), ++runs);
        }
    }
}

// ==== A failure at each step ==========================================================

TEST_F(ClientInstallSequenceTest, NamesWithControlCharactersOrBrokenUtf8AreRefusedWithNothingWritten)
{
    // Each name as the entry's XML carries it: control characters as
    // character references, broken UTF-8 as raw bytes. What XML does not
    // allow in a document (most control characters, bytes that are not
    // UTF-8) the reader refuses before any check of names; the names check
    // refuses the control characters that XML allows.
    struct Case {
        const char* what;
        std::string name, host, display;
        const char* attribute; // named in the error text; null: the install goes through; "" the reader refuses it
    };
    const Case cases[] = {
        {"client name with a line feed", "bad1&#10;INFO forged", "bad1.example", "", "clientName"},
        {"client name with an escape", "bad2&#27;[2J", "bad2.example", "", ""},
        {"client name with DEL", "bad3&#x7f;", "bad3.example", "", "clientName"},
        {"client name with a C1 control", "bad4&#x85;", "bad4.example", "", "clientName"},
        {"client name with an overlong form", "bad5\xc0\xaf", "bad5.example", "", ""},
        {"client name with a surrogate", "bad6\xed\xa0\x80", "bad6.example", "", ""},
        {"client name cut short", "bad7\xe6\x9d", "bad7.example", "", ""},
        {"host name with a carriage return", "bad8", "bad8.example&#13;", "", "hostName"},
        {"host name with a C1 control", "bad9", "bad9&#x9b;.example", "", "hostName"},
        {"host name in Latin-1", "bad10", "z\xfcrich.example", "", ""},
        {"display name with a tab", "bad11", "bad11.example", "Bad&#9;11", "displayName"},
        {"display name beyond U+10FFFF", "bad12", "bad12.example", "\xf4\x90\x80\x80", ""},
        // Last, as it records a client: valid multibyte names go through.
        {"multibyte names", "z\xc3\xbcrich-01", "z\xc3\xbcrich-01.example", "\xe6\x9d\xb1\xe4\xba\xac", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long long clientsBefore = scalar("SELECT count(*) FROM APP_Client");
        Entry entry = client(c.name);
        entry.entityExtra = "hostName=\"" + c.host + "\"";
        if (!c.display.empty())
            entry.entityExtra += " displayName=\"" + c.display + "\"";
        if (c.attribute && *c.attribute == '\0') {
            ClientSetup refused;
            EXPECT_NE(refused.unserialize("<NXInstallManager_ClientSetup operationType=\"0\">" +
                                          nxcachetest::entryXml(entry) + "</NXInstallManager_ClientSetup>"),
                      CN_CODEC_OK);
            continue;
        }
        const Outcome out = install(request(entry));
        if (!c.attribute) {
            EXPECT_TRUE(out.result) << m_lastError;
            EXPECT_EQ(text("SELECT displayName FROM APP_Client WHERE net_hostname = '" + c.host + "'"), c.display);
            continue;
        }
        EXPECT_FALSE(out.validated);
        EXPECT_EQ(out.error, static_cast<long long>(NX_MSG_CLIENT_NAME_NOT_VALID));
        EXPECT_EQ(out.clientId, 0u);
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client"), clientsBefore);
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientProp WHERE clientId NOT IN (SELECT id FROM APP_Client)"), 0);
        EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 0);
        EXPECT_EQ(scalar("SELECT count(*) FROM UA_ClientState"), 0);
        EXPECT_NE(out.errorText.find(std::string("The ") + c.attribute + " given"), std::string::npos) << out.errorText;
    }
}

// A new client's host name is compared without its trailing dot and without
// regard to letter case, and one that leads back to the connecting machine
// (localhost, 127.0.0.1 and ::1 in any form) is refused for a client that a
// remote peer registers; another address of the loopback network is a host
// of its own (peers on one machine are told apart by it), and an address
// another client has is held to the rule of every host name, as clients
// behind one address translator may share one.
TEST_F(ClientInstallSequenceTest, NewClientHostNamesThatLeadBackOrAreTheHubnodesAreRefused)
{
    const std::string hubnodeHost = text("SELECT net_hostname FROM APP_Client WHERE id = 2");
    ASSERT_EQ(hubnodeHost, "localhost") << "the rows below take the recorded host name to be localhost";
    constexpr auto kRemote = CNMessageOrigin::RemotePeer;
    constexpr auto kLocal = CNMessageOrigin::LocalPeer;
    // A name that leads back is refused as the Hubnode's own.
    const auto loopback = static_cast<long long>(NX_MSG_RENAME_HOST_NAME_TAKEN);
    const auto hubnodes = loopback;
    const struct Case {
        const char* what;
        CNMessageOrigin origin;
        std::string host;
        long long error; // 0: the client is recorded, under `recorded`
        std::string recorded = {};
    } cases[] = {
        {"localhost with a trailing dot", kRemote, "localhost.", loopback},
        {"localhost in capitals", kRemote, "LOCALHOST", loopback},
        {"a name under localhost", kRemote, "www.localhost", loopback},
        {"127.0.0.1", kRemote, "127.0.0.1", loopback},
        {"127.0.0.1 in the short form", kRemote, "127.1", loopback},
        {"127.0.0.1 as one number", kRemote, "2130706433", loopback},
        {"::1", kRemote, "::1", loopback},
        {"::1 written in full", kRemote, "0:0:0:0:0:0:0:1", loopback},
        {"::1 in brackets", kRemote, "[::1]", loopback},
        {"127.0.0.1 mapped into IPv6", kRemote, "::ffff:127.0.0.1", loopback},
        {"the unspecified address", kRemote, "0.0.0.0", loopback},
        {"the Hubnode's configured host name in other letters", kLocal, "HUB.EXAMPLE", hubnodes},
        {"the Hubnode's configured host name with a trailing dot", kLocal, "Hub.Example.", hubnodes},
        {"the Hubnode's recorded host name with a trailing dot", kLocal, "LocalHost.", hubnodes},
        {"a host name in fullwidth letters", kLocal,
         "\xef\xbd\x96\xef\xbd\x89\xef\xbd\x83\xef\xbd\x94\xef\xbd\x89\xef\xbd\x8d.example",
         static_cast<long long>(NX_MSG_CLIENT_NAME_NOT_VALID)},
        {"another address of the loopback network", kRemote, "127.0.0.5", 0, "127.0.0.5"},
        {"a trailing dot is dropped", kRemote, "dotted.example.", 0, "dotted.example"},
        {"an operator's own choice", kLocal, "127.0.0.1", 0, "127.0.0.1"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "lb" + std::to_string(++index);
        Entry entry = client(name);
        entry.entityExtra = "hostName=\"" + c.host + "\"";
        auto request = this->request(entry);
        request->setOrigin(c.origin);
        const long long clientsBefore = scalar("SELECT count(*) FROM APP_Client");
        const Outcome out = install(std::move(request));
        if (c.error == 0) {
            EXPECT_TRUE(out.result) << m_lastError << " " << out.errorText;
            EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE name = '" + name + "'"), c.recorded);
            continue;
        }
        EXPECT_FALSE(out.result);
        EXPECT_EQ(out.error, c.error) << out.errorText;
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client"), clientsBefore);
    }
    // Clients behind one address translator: a second client on an address
    // another client has, on another port, is recorded too.
    Entry second = client("lbnat");
    second.entityExtra = "hostName=\"127.0.0.5\"";
    auto request = this->request(second);
    request->setOrigin(kRemote);
    EXPECT_TRUE(install(std::move(request)).result) << m_lastError;
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE net_hostname = '127.0.0.5'"), 2);
}

TEST_F(ClientInstallSequenceTest, AFailureAtEachStepLeavesNothingOfTheEntry)
{
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (80, 'g80')");
    // Recorded clients, none with packages: a physical machine for the
    // virtual entries, a physical client that an entry turns virtual, and a
    // client of an older release that an entry upgrades.
    addClient(81, "node81");
    addClient(82, "cl82");
    addClient(83, "up83", 15);
    exec("UPDATE APP_Client SET kelOperatingSystemId = 1, specialClientFlags = 2 WHERE id IN (82, 83)");
    const std::string virtualInfo = "<clientProps isVirtualClient=\"1\" binarySetId=\"3\" byteOrder=\"Little-endian\"/>"
                                    "<physicalClients clientName=\"node81\"/>";
    const Entry fresh = client("fail1", "<roles networkProxy=\"1\"/>", "<clientGroups name=\"g80\"/>");
    Entry kept = client("cl82");
    // No byte order: the entry's client information does not pass, so the
    // recorded client keeps its record and goes straight to the later steps.
    kept.infoExtra = "<clientProps binarySetId=\"1\"/>";
    // Entries that describe the client in full (release, job-results
    // directory, ports, installation directory): the recorded client is
    // installed anew.
    const std::string described = kRelease11 + "<jobResultsDir path=\"/jr\"/>";
    Entry upgrade = client("up83", "", "<clientProps binarySetId=\"3\" byteOrder=\"Little-endian\"/>");
    upgrade.clientExtra += described;
    Entry turnedVirtual = client("cl82", "", virtualInfo);
    turnedVirtual.clientExtra += described;
    const auto withPorts = [](std::unique_ptr<ClientSetup> r) {
        auto& composition = static_cast<ClientsComposition&>((*r->getlistobject(ClientSetup::clients, false))[0]);
        auto* client = composition.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                           ->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
        client->setint64(App::Client::nxdPort, 8400);
        client->setint64(App::Client::evmgrcPort, 8402);
        client->setstring(App::Client::installDirectory, "/opt/agent");
        return r;
    };
    struct Case {
        const char* what;
        const char* op; // the platform call that fails
        Entry entry;
        bool withPorts;   // the entry states the client's ports and directory
        long long error;  // recorded by the sequence, 0: left to the step
        const char* text; // the worker's error text, null: not checked
    };
    const Case cases[] = {
        {"install permission refused", NXIM_OP_BINARY_SET_VALID, fresh, false, 0, "Failed to validate binary set ID."},
        {"client record", NXAM_OP_CLIENT_UPDATE, fresh, false, static_cast<long long>(NX_MSG_CLIENT_CREATION_FAILED),
         "Client creation failed"},
        {"cluster information", NXIM_OP_VM_TO_PM_REMOVE_ALL, turnedVirtual, true,
         static_cast<long long>(NX_MSG_PHYSICAL_NODE_MISSING), "Failed to modify cluster info for given client"},
        {"software-update state", NXUA_OP_SET_ACTIVE, fresh, false, 0, nullptr},
        {"network-proxy role", NXIM_OP_NETWORK_PROXY_ROLE, fresh, false, 0, nullptr},
        {"application platform table", NXAM_OP_CLIENT_UPDATE, kept, false,
         static_cast<long long>(NX_MSG_CLIENT_CREATION_FAILED), "Failed to update application platform table."},
        {"package rows of an upgrade", NXIM_OP_CLEAN_PACKAGES_UPGRADE, upgrade, true,
         static_cast<long long>(NX_MSG_PACKAGE_ROWS_DELETE_FAILED), nullptr},
        {"virtual-machine map", NXIM_OP_VM_TO_PM_ADD, client("vm84", "", virtualInfo), false,
         static_cast<long long>(NX_MSG_VM_MAP_UPDATE_FAILED), nullptr},
        {"client status", NXIM_OP_SPECIAL_CLIENT_STATES, fresh, false,
         static_cast<long long>(NX_MSG_CLIENT_STATE_FAILED), nullptr},
    };
    // No push thread is started for any of them (see FirewallPushRunsAfterCommitOnly).
    NxFaultInjection::ScopedArm noPush(NX_OP_CREATE_DETACHED_THREAD, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = entryRows();
        const std::string succeeded = "Installation of " + c.entry.name + " succeeded.";
        const size_t successes = occurrences(succeeded);
        Outcome out;
        {
            NxFaultInjection::ScopedArm arm(c.op, 1000);
            out = install(c.withPorts ? withPorts(request(c.entry)) : request(c.entry));
            // The fault was reached.
            EXPECT_EQ(NxFaultInjection::check(c.op), 0);
        }
        ASSERT_TRUE(out.validated) << m_lastError;
        EXPECT_FALSE(out.result);
        EXPECT_EQ(out.error, c.error);
        if (c.text) {
            EXPECT_EQ(m_lastError, c.text);
        }
        EXPECT_EQ(entryRows(), before);
        EXPECT_EQ(occurrences(succeeded), successes);
    }
    EXPECT_NE(NxFaultInjection::check(NX_OP_CREATE_DETACHED_THREAD), 0) << "a push started for a rolled-back entry";
}

} // namespace
