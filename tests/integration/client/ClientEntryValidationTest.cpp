// Validation of a client entry by the client worker on a real domain
// database: the identity checks (the five conditions, the existence check
// and what it fills into the cache), the defaults and missing items of the
// client record blocks, the validation drivers with the application
// processor, and the admission of a remote requester for the entry's client.
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "application/NXInstallMgrServerInfo.h"
#include "client/NXInstallManagerClient.h"
#include "client/NXInstallManagerClientCheckSteps.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/CommonMessages.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXClientWorkerSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using Common::UserPassword;
using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using nxcachetest::Entry;
using nxclientworkertest::WorkerRun;

// The GUID of client 30 in the tests that look a client up by GUID. An entry carrying it means
// that client, whatever names it gives.
constexpr const char* kGuid = "0B7E2C4A-91D3-4F6E-8A2B-3C5D7E9F1A24";

// Fixture for tests that build one client entry, set the cache by hand and call one validation
// method or the whole driver. Recorded clients come from addClient, and the workers run without a
// transaction. Results are read in three places: the return value, the cache, and the entry
// itself, which the worker fills in as it goes.
class ClientEntryValidationTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        // Joins the values the fixture keeps as secrets; tests add the passwords they generate or
        // store to the same list.
        m_secrets.push_back(kGuid);
    }

    void addClient(int id, const std::string& name, const std::string& host, int port = 8400,
                   const std::string& guid = "", const std::string& password = "", bool deleted = false)
    {
        // Every client gets operating system id 2 and release 16. The existence check reads both
        // back into the cache, and ExistenceCheckIdentifiesTheClientAndFillsTheCache compares
        // against these numbers, so they must change together.
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort, GUID, client_password, deleted, "
             "kelOperatingSystemId, releaseId) VALUES (" +
             std::to_string(id) + ", '" + name + "', '" + host + "', " + std::to_string(port) + ", '" + guid + "', '" +
             password + "', " + (deleted ? "1" : "0") + ", 2, 16)");
    }

    // A worker over the entry, with the cache set as the request processor
    // sets it for the entry's operation.
    static void prepare(WorkerRun& run, int operation, int requestType, bool installMode)
    {
        run.cache.SetClientOperation(operation);
        run.cache.SetRequestType(requestType);
        run.cache.SetInstallMode(installMode);
        // Off for all tests by default. The admission table switches it on again per case and must
        // do so after calling this helper.
        run.cache.SetClientAuthenticationEnabled(false);
    }

    static App::Client* entryClient(WorkerRun& run)
    {
        // Both lookups pass false, so asking does not create a missing block: an entry without
        // client information gives null instead of an empty client that the worker would then see.
        auto* info = run.entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
        return info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    }
};

// ==== The five conditions ============================================================

TEST_F(ClientEntryValidationTest, ConditionsOfTheEntryNamesAsATable)
{
    addClient(20, "alpha", "alpha.example");
    addClient(21, "beta", "beta.example");
    addClient(22, "gamma", "gamma.example", 8600);
    addClient(23, "agentless", "agl.example", 8500);
    // This package row sets client 23 apart from gamma in the last two cases. Both are recorded on
    // a port other than the entry's 8400, but gamma's host makes the entry a new client, while
    // this one leaves the condition as it was.
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (23, 3000)");

    struct Case {
        const char* what;
        std::string name, host;
        int operation;
        bool allowDuplicateHost;
        int condition;          // after the call; 0 = left as the caller gave it
        unsigned long existing; // existing client id given back
        long long error;        // recorded code, 0 = none
        int level;
    };
    // Condition 1 is a new client, 2 a host name in use, 3 a client name on another host, 4 names
    // of two different clients and 5 a re-install. For 4 the id given back is that of the client
    // name, 20, not that of the host, 21. A requirements check lowers the level from 2 to 1 for
    // conditions 2 and 3, but not for 4.
    const Case cases[] = {
        {"new client", "new1", "new1.example", 0, false, 1, 0, 0, 0},
        {"reinstall, host case differs", "alpha", "ALPHA.example", 0, false, 5, 20, 0, 0},
        {"host name of another client", "new2", "beta.example", 0, false, 2, 21, NX_MSG_HOST_NAME_TAKEN, 2},
        {"host name of another client, requirements check", "new2", "beta.example", 1, false, 2, 21,
         NX_MSG_HOST_NAME_TAKEN, 1},
        {"host name of another client, duplicates allowed", "new2", "beta.example", 0, true, 1, 0, 0, 0},
        {"client name on another host", "alpha", "nowhere.example", 0, false, 3, 20, NX_MSG_CLIENT_NAME_TAKEN, 2},
        {"client name on another host, requirements check", "alpha", "nowhere.example", 1, false, 3, 20,
         NX_MSG_CLIENT_NAME_TAKEN, 1},
        {"names of two clients", "alpha", "beta.example", 0, false, 4, 20, NX_MSG_NAMES_OF_TWO_CLIENTS, 2},
        {"names of two clients, requirements check", "alpha", "beta.example", 1, false, 4, 20,
         NX_MSG_NAMES_OF_TWO_CLIENTS, 2},
        {"host on another port, not agentless", "new3", "gamma.example", 0, false, 1, 0, 0, 0},
        {"host on another port, agentless", "new4", "agl.example", 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        WorkerRun run(
            nxcachetest::request("operationType=\"0\"", {Entry{.name = c.name, .clientExtra = "", .entityExtra = ""}}),
            nullptr);
        prepare(run, c.operation, 0, true);
        run.cache.SetClientName(c.name);
        run.cache.SetClientHostName(c.host);
        run.cache.SetAllowDuplicateHostName(c.allowDuplicateHost);
        // A new client: its release differs from the (absent) recorded one.
        run.cache.SetClientReleaseId(16);
        // The port is compared with the recorded one: 8400 equals that of alpha and beta, and
        // differs from gamma's 8600 and the agentless client's 8500.
        entryClient(run)->setint64(App::Client::nxdPort, 8400);
        NXInstallManagerClient& worker = run.make(nullptr);
        // Starts at 0, which is no condition of its own, so a call that leaves the value alone can
        // be recognised.
        int condition = 0;
        unsigned long existing = 0;
        // The result says whether the lookups worked, not whether the names are free. A conflict
        // returns true too and is reported through the condition, the id and the recorded error.
        ASSERT_TRUE(worker.IsAnotherClientExistsWithGivenClientInfo(condition, existing)) << c.what;
        EXPECT_EQ(condition, c.condition) << c.what;
        EXPECT_EQ(existing, c.existing) << c.what;
        EXPECT_EQ(nxcachetest::errorCode(run.cache), c.error) << c.what;
        // The level is read just where an error is expected; the other cases have none to look at.
        if (c.error) {
            EXPECT_EQ(run.cache.GetClientError()->getint64(NXInstallManager::KELError::errorLevel), c.level) << c.what;
        }
    }

    // The message text names the clients involved.
    WorkerRun run(nxcachetest::request("operationType=\"0\"", {Entry{.name = "new2"}}), nullptr);
    prepare(run, 0, 0, true);
    run.cache.SetClientName("new2");
    run.cache.SetClientHostName("beta.example");
    run.cache.SetClientReleaseId(16);
    entryClient(run)->setint64(App::Client::nxdPort, 8400);
    int condition = 1;
    unsigned long existing = 0;
    ASSERT_TRUE(run.make(nullptr).IsAnotherClientExistsWithGivenClientInfo(condition, existing));
    // Both names must be in the text, since the person reading it needs the host that is taken as
    // well as the client that asked for it.
    const std::string text = run.cache.GetClientError()->getstring(NXInstallManager::KELError::errorString);
    EXPECT_NE(text.find("beta.example"), std::string::npos) << text;
    EXPECT_NE(text.find("new2"), std::string::npos) << text;

    // A failed lookup leaves the condition as it was.
    NxFaultInjection::ScopedArm fail(NXAM_OP_CLIENT_LOOKUP, NXDB_E_BUSY);
    WorkerRun failing(nxcachetest::request("operationType=\"0\"", {Entry{.name = "alpha"}}), nullptr);
    prepare(failing, 0, 0, true);
    failing.cache.SetClientName("alpha");
    failing.cache.SetClientHostName("alpha.example");
    // A value that no condition uses, so that finding it unchanged proves the failed lookup wrote
    // nothing.
    condition = 7;
    EXPECT_FALSE(failing.make(nullptr).IsAnotherClientExistsWithGivenClientInfo(condition, existing));
    EXPECT_EQ(condition, 7);
}

// ==== Existence check ================================================================

TEST_F(ClientEntryValidationTest, ExistenceCheckIdentifiesTheClientAndFillsTheCache)
{
    addClient(30, "srv30", "srv30.example", 8400, kGuid);
    addClient(31, "gone31", "gone31.example", 8400, "", "", true);
    // These properties are not columns of addClient's insert, so they are recorded separately. The
    // cache must show all three again after the check: the build, the virtual flag and the
    // discovered flag.
    ClientProperties(30).setPelorusBuild("BUILD70", nullptr);
    ClientProperties(30).setVirtualClient(true, nullptr);
    ClientProperties(30).setVirtualServerDiscoveredClient(true, nullptr);

    struct Case {
        const char* what;
        std::string name, host;
        int requestType, operation;
        int result;
        unsigned long clientId;
        bool preExist;
        bool hubnodeGuid = false; // the entry carries the Hubnode's GUID
    };
    // A result of 0 means the check ran through, for a new client with id 0 as well as for a
    // recorded one. Entries with the Hubnode's GUID but other names are refused on an install and
    // a requirements check, yet pass for a configuration. On a refusal the id 2 is already in the
    // cache, but the client is not marked as recorded.
    const Case cases[] = {
        {"no client name", "", "x.example", 0, 2, 0, 0, false},
        {"new client", "new5", "new5.example", 0, 0, 0, 0, false},
        {"recorded client", "srv30", "srv30.example", 0, 2, 0, 30, true},
        {"recorded client, names differ in case", "SRV30", "SRV30.example", 0, 0, 0, 30, true},
        {"deleted client, not an installer", "gone31", "gone31.example", 0, 0, 0, 0, false},
        {"Hubnode's names do not match, install", "hubnode", "other.example", 0, 0, -1, 2, false, true},
        {"Hubnode's names do not match, requirements check", "hubnode", "other.example", 0, 1, -1, 2, false, true},
        {"Hubnode's names do not match, configuration", "hubnode", "other.example", 0, 2, 0, 2, true, true},
        {"Hubnode's own names", "hubnode", "localhost", 0, 0, 0, 2, true},
    };
    // The Hubnode is client 2 in the database. Its GUID is read from there because the test does
    // not choose it.
    const std::string hubnodeGuid = text("SELECT GUID FROM APP_Client WHERE id = 2");
    for (const Case& c : cases) {
        WorkerRun run(nxcachetest::request("operationType=\"" + std::to_string(c.operation) + "\"" +
                                               (c.requestType == 1 ? " remoteClient=\"1\"" : ""),
                                           {Entry{.name = c.name, .guid = c.hubnodeGuid ? hubnodeGuid : ""}}),
                      nullptr);
        prepare(run, c.operation, c.requestType, c.operation == 0);
        run.cache.SetClientName(c.name);
        run.cache.SetClientHostName(c.host);
        NXInstallManagerClient& worker = run.make(nullptr);
        EXPECT_EQ(worker.CheckIfClientExistInDB(), c.result) << c.what;
        EXPECT_EQ(run.cache.GetClientId(), c.clientId) << c.what;
        EXPECT_EQ(run.cache.IsClientPreExist(), c.preExist) << c.what;
        // An error is recorded for the name conflict alone; a new or a deleted client is no error
        // to this check.
        EXPECT_EQ(nxcachetest::errorCode(run.cache), c.result == -1 ? NX_MSG_HUBNODE_NAMES_CONFLICT : 0) << c.what;
    }

    // What the cache learns of a recorded client.
    WorkerRun run(nxcachetest::request("operationType=\"2\"", {Entry{.name = "srv30", .guid = kGuid}}), nullptr);
    prepare(run, 2, 0, false);
    // No host name is set here, so the one expected below can only have come from the client's
    // row.
    run.cache.SetClientName("srv30");
    NXInstallManagerClient& worker = run.make(nullptr);
    ASSERT_EQ(worker.CheckIfClientExistInDB(), 0);
    EXPECT_EQ(run.cache.GetClientHostName(), "srv30.example") << "taken from the row when the entry has none";
    EXPECT_EQ(run.cache.GetClientKELOSId(), 2);
    EXPECT_EQ(run.cache.GetClientPreviousKELOSId(), 2);
    EXPECT_EQ(run.cache.GetClientOperatingSystem()->getstring(App::OperatingSystem::osType), "Unix");
    EXPECT_EQ(run.cache.GetClientOperatingSystem()->getstring(App::OperatingSystem::osSubType), "Linux");
    EXPECT_EQ(run.cache.GetClientReleaseId(), 16);
    EXPECT_EQ(run.cache.GetClientPreviousReleaseId(), 16);
    EXPECT_EQ(run.cache.GetClientGUID(), kGuid);
    EXPECT_EQ(run.cache.GetPelorusBuild(), "BUILD70");
    // The build text is turned into a number: BUILD70 gives 7000, and in the upgrade below BUILD80
    // gives 8000.
    EXPECT_EQ(run.cache.GetClientPreviousBuildId(), 7000);
    EXPECT_TRUE(run.cache.GetVirtualFlagFromDB());
    EXPECT_TRUE(run.cache.IsVirtualServerDiscoveredClient());
    EXPECT_FALSE(run.cache.IsNASClient());
    // The client is virtual, but the test records no physical node for it. The cache then holds
    // the client's own id, 30.
    EXPECT_EQ(run.cache.GetPhysicalClientId(), 30ul);
    ASSERT_NE(worker.GetClient(), nullptr);

    // A build string the entry gave is kept; the recorded one becomes the
    // previous build.
    WorkerRun upgrade(nxcachetest::request("operationType=\"2\"", {Entry{.name = "srv30", .guid = kGuid}}), nullptr);
    prepare(upgrade, 2, 0, false);
    upgrade.cache.SetClientName("srv30");
    // Set before the check, as if the entry had brought it. The check must not overwrite it with
    // the recorded BUILD70.
    upgrade.cache.SetPelorusBuild("BUILD80");
    ASSERT_EQ(upgrade.make(nullptr).CheckIfClientExistInDB(), 0);
    EXPECT_EQ(upgrade.cache.GetPelorusBuild(), "BUILD80");
    EXPECT_EQ(upgrade.cache.GetClientBuildId(), 8000);

    // A renamed recorded client makes the entry a new client.
    WorkerRun renamed(nxcachetest::request("operationType=\"2\"", {Entry{.name = "srv30", .guid = kGuid}}), nullptr);
    prepare(renamed, 2, 0, false);
    renamed.cache.SetClientName("srv30");
    // With this flag the GUID still leads to client 30, but the entry is to become a client of its
    // own. So the recorded mark and the GUID must be gone from the cache afterwards, while the
    // worker still has a client object to fill.
    renamed.cache.SetClientReinstall(CLIENT_REINSTALL_NEW_NAME);
    NXInstallManagerClient& renamedWorker = renamed.make(nullptr);
    EXPECT_EQ(renamedWorker.CheckIfClientExistInDB(), 0);
    EXPECT_FALSE(renamed.cache.IsClientPreExist());
    EXPECT_TRUE(renamed.cache.GetClientGUID().empty());
    EXPECT_NE(renamedWorker.GetClient(), nullptr);
}

TEST_F(ClientEntryValidationTest, ExistenceCheckFailuresAreReported)
{
    addClient(30, "srv30", "srv30.example");
    struct Case {
        const char* what;
        const char* operation;
        int code;
        long long error;
        int result; // the lookup's own code, or -1
    };
    // Each lookup fails in its own way. The search by names passes the database code through and
    // records nothing. The operating system gives -1 with a recorded error, and the properties
    // give -1 without one.
    const Case cases[] = {
        {"lookup by names", NXIM_OP_CLIENT_IDS_BY_NAMES, NXDB_E_BUSY, 0, NXDB_E_BUSY},
        {"operating system", NXIM_OP_OS_INFO_BY_CLIENT, NXDB_E_BUSY, NX_MSG_CLIENT_OS_UNKNOWN, -1},
        {"property record", NXAM_OP_CLIENT_PROP_GET, NXDB_E_BUSY, 0, -1},
    };
    for (const Case& c : cases) {
        WorkerRun run(nxcachetest::request("operationType=\"2\"", {Entry{.name = "srv30"}}), nullptr);
        prepare(run, 2, 0, false);
        run.cache.SetClientName("srv30");
        run.cache.SetClientHostName("srv30.example");
        NXInstallManagerClient& worker = run.make(nullptr);
        // Armed after the worker is built, so the failure falls in the check. It is disarmed at
        // the end of each round, before the next case begins.
        NxFaultInjection::ScopedArm fail(c.operation, c.code);
        EXPECT_EQ(worker.CheckIfClientExistInDB(), c.result) << c.what;
        EXPECT_EQ(nxcachetest::errorCode(run.cache), c.error) << c.what;
    }
}

TEST_F(ClientEntryValidationTest, ForcedClientOverrideIsASettingOffByDefault)
{
    // The entry's GUID finds the recorded client whatever its host name.
    addClient(30, "srv30", "srv30.corp.example", 8400, kGuid);
    struct Case {
        const char* what;
        const char* setting;
        std::string host;
        bool override;
    };
    // The recorded host is srv30.corp.example. The override compares the part before the first dot
    // without regard to case, so SRV30.corp and srv30.other both match and web30.corp does not.
    // With the setting absent or 0, not even a matching first part counts.
    const Case cases[] = {
        {"off by default, host differs after the first dot", "", "srv30.other.example", false},
        {"on, host differs in case", "dForceClientOverride=1\n", "SRV30.corp.example", true},
        {"on, host differs after the first dot", "dForceClientOverride=1\n", "srv30.other.example", true},
        {"on, another host", "dForceClientOverride=1\n", "web30.corp.example", false},
        {"set to 0", "dForceClientOverride=0\n", "srv30.other.example", false},
    };
    for (const Case& c : cases) {
        configure(std::string("sHostName=hub.example\nnOrbisId=2\n") + c.setting);
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {Entry{.name = "srv30", .guid = kGuid}}), nullptr);
        prepare(run, 0, 0, true);
        run.cache.SetClientName("srv30");
        run.cache.SetClientHostName(c.host);
        EXPECT_EQ(run.make(nullptr).CheckIfClientExistInDB(), 0) << c.what;
        // Client 30 is found in every case, so the cases differ in the override flag alone.
        EXPECT_EQ(run.cache.GetClientId(), 30ul) << c.what;
        EXPECT_EQ(run.cache.GetOverrideClientInfoFlag(), c.override) << c.what;
    }
}

// One row per step of the existence check that can refuse or fail on its
// own: the row gives the entry's names, origin and reinstall flags and arms
// the failure that makes exactly that step stop, and the check answers with
// that step's code, error and text (its SetError text or its log line). The
// rename row runs the step itself: the injected failure is for the rename's
// lookup, which the lookup by names before it would take.
TEST_F(ClientEntryValidationTest, EachStepOfTheExistenceCheckStopsOnItsOwn)
{
    addClient(30, "srv30", "srv30.example", 8400, kGuid);
    const std::string hubnodeGuid = text("SELECT GUID FROM APP_Client WHERE id = 2");
    using Call = std::function<int(NXInstallManagerClient&)>;
    // The defaults describe a recorded client whose check fails with -1 and no error code. A row
    // names just what differs from that, in the order of the fields, as designated initializers
    // require.
    struct Row {
        const char* step;
        std::string name = "srv30"; // the recorded client's names unless given
        std::string host = "srv30.example";
        std::string guid = {};
        CNMessageOrigin origin = CNMessageOrigin::Internal;
        std::string attributes = {}; // of the request
        int reinstall = 0;
        const char* setting = ""; // lines of the Hubnode section
        const char* fault = nullptr;
        // Used by the rename row, which has to run two steps with a fault armed between them.
        Call call = {}; // the steps themselves; none: the whole check
        int result = -1;
        long long error = 0;
        std::string says; // the step's text, new in the log
    };
    const auto remote = CNMessageOrigin::RemotePeer;
    // The order follows the check: find the candidate, match it, test the Hubnode's names, then
    // either the rules for a new client or the reading of a recorded one. Rows for later steps
    // need names that pass the earlier ones; the listen-address row, for example, uses a clean
    // client name and gives the configured address in its bracketed IPv4-mapped IPv6 form.
    const Row rows[] = {
        {.step = "all pass, a new client",
         .name = "new5",
         .host = "new5.example",
         .result = 0,
         .says = "client [new5] not found in Client table."},
        {.step = "all pass, a recorded client", .result = 0, .says = "This is a re-install of client srv30, Id [30]"},
        {.step = "findCandidateClient",
         .fault = NXIM_OP_CLIENT_IDS_BY_NAMES,
         .result = NXDB_E_BUSY,
         .says = "Failed to get client by input names"},
        {.step = "matchCandidateClient: the rename fails",
         .attributes = " requestFlags=\"4096\"",
         .reinstall = CLIENT_REINSTALL_BY_NAME,
         .call =
             [](NXInstallManagerClient& worker) {
                 // The first step runs without a fault and must find client 30. If it does not, -2
                 // is returned, which cannot be mistaken for the -1 that the rename step is
                 // expected to give.
                 ClientCheck check = worker.StepContext();
                 unsigned long clientId = 0;
                 if (clientidentity::findCandidateClient(check, clientId) != 0 || clientId != 30)
                     return -2;
                 // Armed between the two steps, so the lookup inside the rename is the one that
                 // fails.
                 NxFaultInjection::ScopedArm fail(NXAM_OP_CLIENT_LOOKUP, NXDB_E_BUSY);
                 return clientidentity::matchCandidateClient(check, clientId, "srv30") ? 0 : -1;
             },
         .says = "Client rename failed"},
        {.step = "checkHubnodeNamesMatch",
         .name = "hubnode",
         .host = "other.example",
         .guid = hubnodeGuid,
         .error = NX_MSG_HUBNODE_NAMES_CONFLICT,
         .says = "The client names [hubnode/other.example] are conflicting with Hubnode names"},
        {.step = "checkHubnodeNamesMatch: a remote requester not admitted",
         .name = "hubnode",
         .host = "other.example",
         .guid = hubnodeGuid,
         .origin = remote,
         .error = NX_MSG_REQUESTER_NOT_ADMITTED,
         .says = "Remote requester is not admitted for client [hubnode], operation [0]."},
        {.step = "checkNewClientNameRules: the client name",
         .name = "new6\x7f",
         .host = "new6.example",
         .error = NX_MSG_CLIENT_NAME_NOT_VALID,
         .says = "The clientName of the new client is"},
        {.step = "checkNewClientNameRules: the host name",
         .name = "new7",
         .host = "new7\r.example",
         .error = NX_MSG_CLIENT_NAME_NOT_VALID,
         .says = "The hostName of the new client is"},
        {.step = "checkNewClientNameRules: a host name in disguise",
         .name = "new8",
         .host = "\xef\xbd\x96\xef\xbd\x89.example",
         .error = NX_MSG_CLIENT_NAME_NOT_VALID,
         .says = "The hostName of the new client holds a fullwidth form of an ASCII character."},
        {.step = "checkNewClientNamesNotHubnodes: a host name that leads back",
         .name = "new9",
         .host = "127.0.0.1",
         .origin = remote,
         .error = NX_MSG_RENAME_HOST_NAME_TAKEN,
         .says = "The new client's host name leads back to the Hubnode"},
        {.step = "checkNewClientNamesNotHubnodes: the listen address, in another written form",
         .name = "new12",
         .host = "[::ffff:192.0.2.2]",
         .origin = remote,
         .setting = "[Network]\nsTcpAddress = 192.0.2.2\n",
         .error = NX_MSG_RENAME_HOST_NAME_TAKEN,
         .says = "The new client's host name leads back to the Hubnode"},
        {.step = "checkNewClientNamesNotHubnodes: the Hubnode's host name",
         .name = "new10",
         .host = "hub.example",
         .error = NX_MSG_RENAME_HOST_NAME_TAKEN,
         .says = "The new client's host name is the Hubnode's"},
        {.step = "checkNewClientNamesNotHubnodes: the Hubnode's client name",
         .name = "hubcfg",
         .host = "new11.example",
         .setting = "sClientName=hubcfg\n",
         .error = NX_MSG_RENAME_CLIENT_NAME_TAKEN,
         .says = "The new client's name is the Hubnode's"},
        {.step = "readRecordedClient",
         .fault = NXIM_OP_OS_INFO_BY_CLIENT,
         .error = NX_MSG_CLIENT_OS_UNKNOWN,
         .says = "Failed to get OS information from OS id"},
        {.step = "readRecordedClientProperties",
         .fault = NXAM_OP_CLIENT_PROP_GET,
         .says = "Failed to set client properties error"},
    };
    // Counts how often a text stands in the log. Several rows expect the same sentence, so finding
    // it once would prove nothing; the count has to grow during the row's own run. Searching on
    // from the next character lets the loop move forward after each hit.
    const auto occurrences = [this](const std::string& text) {
        const std::string log = logs();
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        // The row's lines come last because one of them opens a section of its own. Put before the
        // fixed lines, it would pull the host name and id into that section.
        configure(std::string("sHostName=hub.example\nnOrbisId=2\n") + r.setting);
        const std::size_t before = occurrences(r.says);
        WorkerRun run(nxcachetest::request("operationType=\"0\"" + r.attributes,
                                           {Entry{.name = r.name, .guid = r.guid}}, r.origin),
                      nullptr);
        prepare(run, NXInstallManager::INSTALL_CLIENT, 0, true);
        run.cache.SetClientName(r.name);
        run.cache.SetClientHostName(r.host);
        // Set only when the row asks for it, so the other rows run with the cache's own initial
        // state.
        if (r.reinstall)
            run.cache.SetClientReinstall(r.reinstall);
        NXInstallManagerClient& worker = run.make(nullptr);
        int result = 0;
        {
            // Armed after the worker is built and released before the results are read. For the
            // rename row this stays empty, since its call arms its own fault.
            std::unique_ptr<NxFaultInjection::ScopedArm> arm;
            if (r.fault)
                arm = std::make_unique<NxFaultInjection::ScopedArm>(r.fault, NXDB_E_BUSY);
            result = r.call ? r.call(worker) : worker.CheckIfClientExistInDB();
        }
        // A row passes when result, error code and text all agree. Some steps share a code, the
        // name rules for instance, and then the text alone shows which of them stopped the entry.
        EXPECT_EQ(result, r.result) << worker.GetError();
        EXPECT_EQ(nxcachetest::errorCode(run.cache), r.error);
        EXPECT_GT(occurrences(r.says), before) << r.says;
    }
}

// ==== Defaults and missing items of the record blocks ================================

TEST_F(ClientEntryValidationTest, NewClientFromANonInstallerGetsTheDefaults)
{
    // The entry names nothing but its names and an operating-system type.
    const Entry entry{.name = "new6",
                      .packages = {1},
                      .clientExtra = "<osInfo osType=\"Windows\"/>",
                      .entityExtra = "hostName=\"new6.example\""};
    // The same entry is sent by a non-installer, type 0, and by an installer, type 1. Whatever
    // differs in the outcome therefore comes from the request type.
    for (int requestType : {0, 1}) {
        SCOPED_TRACE(requestType);
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {entry}), nullptr);
        prepare(run, 0, requestType, true);
        NXInstallManagerClient& worker = run.make(nullptr);
        // The result is kept and judged further down, because the two request types expect
        // opposite values. The blocks are fetched after this call, so that those created by it are
        // seen.
        const bool valid = worker.InitializeAndValidateXML();
        App::Client* client = entryClient(run);
        ASSERT_NE(client, nullptr);
        auto* info = run.entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
        auto* props = info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false);
        if (requestType == 1) {
            // An installer's entry is checked as it is: it has no defaults.
            EXPECT_FALSE(valid);
            // The installer's entry must come back as it was sent. Not even an empty properties
            // block may have been added before the refusal.
            EXPECT_FALSE(client->isSet(App::Client::password));
            EXPECT_FALSE(client->isSet(App::Client::nxdPort));
            EXPECT_EQ(props, nullptr);
            EXPECT_EQ(nxcachetest::errorCode(run.cache), NX_MSG_ENTRY_NOT_VALID);
            continue;
        }
        EXPECT_TRUE(valid) << worker.GetError();
        const std::string password = client->getstring(App::Client::password);
        // rfind with start position 0 matches at the beginning of the text alone, so this tests
        // the prefix. The rest of the value is generated and cannot be compared.
        EXPECT_EQ(password.rfind("{NXPW", 0), 0u) << "a generated password in its stored form";
        m_secrets.push_back(password);
        EXPECT_EQ(client->getint64(App::Client::nxdPort), 8400);
        EXPECT_EQ(client->getint64(App::Client::evmgrcPort), 8402);
        EXPECT_EQ(client->getstring(App::Client::installDirectory), "N/A");
        auto* os = client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false);
        ASSERT_NE(os, nullptr);
        // The entry gave just the type Windows. The other items are filled around it, and the
        // display block takes its name from that type.
        EXPECT_EQ(os->getstring(App::OperatingSystem::osSubType), "Server");
        EXPECT_EQ(os->getstring(App::OperatingSystem::platformType), "Any");
        EXPECT_EQ(os->getstring(App::OperatingSystem::osVersion), "Any");
        auto* display = os->getObjectAccessor<App::OSDisplayInfo>(App::OperatingSystem::displayInfo, false);
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->getstring(App::OSDisplayInfo::osName), "Windows");
        EXPECT_EQ(display->getstring(App::OSDisplayInfo::processorType), "Any");
        EXPECT_EQ(display->getstring(App::OSDisplayInfo::osDisplayVersion), "Any");
        auto* version = client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, false);
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(version->getstring(App::VersionInfo::buildString), "BUILD80");
        EXPECT_EQ(version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, false)
                      ->getstring(NxEntities::ReleaseEntity::releaseString),
                  "10");
        auto* jobs = client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, false);
        ASSERT_NE(jobs, nullptr);
        // An empty path that is set differs from a missing one: the job directory check in the
        // next test accepts the first and refuses an entry without the block.
        EXPECT_TRUE(jobs->isSet(App::FilePath::path));
        EXPECT_EQ(jobs->getstring(App::FilePath::path), "");
        ASSERT_NE(props, nullptr);
        EXPECT_EQ(props->getint64(App::ClientProps::cpuCount), 1);
        EXPECT_EQ(props->getint64(App::ClientProps::binarySetId), 1);
        EXPECT_EQ(props->getstring(App::ClientProps::byteOrder), "Little-endian");
        // And the cache took the checked values.
        EXPECT_EQ(run.cache.GetPelorusRelease(), "10");
        // The default release text 10 is translated to release id 15 on its way into the cache.
        EXPECT_EQ(run.cache.GetClientReleaseId(), 15);
        EXPECT_EQ(run.cache.GetPelorusBuild(), "BUILD80");
        EXPECT_EQ(run.cache.GetPelorusInstallDir(), "N/A");
        EXPECT_EQ(run.cache.GetClientOperatingSystem()->getstring(App::OperatingSystem::osType), "Windows");
        // The entry names package 1, so validation went on to build the processor after the client
        // blocks had passed.
        EXPECT_NE(worker.GetAppProcessor(), nullptr);
    }
}

TEST_F(ClientEntryValidationTest, MissingItemsPerRequestTypeAndOperation)
{
    // Selects the one worker method that a case calls. The methods are called directly, so a case
    // shows that check's verdict and not that of the whole driver.
    enum class Check { Basic, OS, FillOS, Version, JobDir, Props };
    const std::string password = stored("client-pw-1");
    const std::string os = "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X64\" osVersion=\"10\">"
                           "<displayInfo osName=\"Windows\" processorType=\"x64\"/></osInfo>";
    // A complete set of the basic values. Cases that test a missing item write their own list
    // without it, as an absent attribute and an empty one are judged differently: installDirectory
    // may be empty but not absent.
    const std::string basic =
        "password=\"" + password + "\" nxdPort=\"8400\" evmgrcPort=\"8402\" installDirectory=\"\"";
    struct Case {
        const char* what;
        Check check;
        int requestType, operation;
        std::string clientAttributes, clientExtra, infoExtra, guid, release;
        bool expected;
    };
    // What may be missing depends on who asks and for what. A password may be absent if an
    // installer sends a GUID, and a non-installer gets one made. Request types 2 and 10 may leave
    // out the NXD port. EvMgrC port 0 needs a release id above 15: text 11 passes, text 10 is id
    // 15 and fails, and the unknown 99 fails too.
    const Case cases[] = {
        {"basic values given", Check::Basic, 0, 0, basic, "", "", "", "", true},
        {"installer, no password, no GUID", Check::Basic, 1, 0,
         "nxdPort=\"8400\" evmgrcPort=\"8402\" installDirectory=\"\"", "", "", "", "", false},
        {"installer, no password, with GUID", Check::Basic, 1, 0,
         "nxdPort=\"8400\" evmgrcPort=\"8402\" installDirectory=\"\"", "", "", kGuid, "", true},
        {"non-installer, no password: one is made", Check::Basic, 0, 0,
         "nxdPort=\"8400\" evmgrcPort=\"8402\" installDirectory=\"\"", "", "", "", "", true},
        {"no NXD port", Check::Basic, 0, 0, "password=\"" + password + "\" evmgrcPort=\"8402\" installDirectory=\"\"",
         "", "", "", "", false},
        {"no NXD port, database upgrade", Check::Basic, 2, 0,
         "password=\"" + password + "\" evmgrcPort=\"8402\" installDirectory=\"\"", "", "", "", "", true},
        {"no NXD port, client upgrade", Check::Basic, 10, 0,
         "password=\"" + password + "\" evmgrcPort=\"8402\" installDirectory=\"\"", "", "", "", "", true},
        {"EvMgrC port 0, release above 15", Check::Basic, 0, 0,
         "password=\"" + password + "\" nxdPort=\"8400\" evmgrcPort=\"0\" installDirectory=\"\"", "", "", "", "11",
         true},
        {"EvMgrC port 0, release 15", Check::Basic, 0, 0,
         "password=\"" + password + "\" nxdPort=\"8400\" evmgrcPort=\"0\" installDirectory=\"\"", "", "", "", "10",
         false},
        {"EvMgrC port 0, unknown release", Check::Basic, 0, 0,
         "password=\"" + password + "\" nxdPort=\"8400\" installDirectory=\"\"", "", "", "", "99", false},
        {"no install directory", Check::Basic, 0, 0,
         "password=\"" + password + "\" nxdPort=\"8400\" evmgrcPort=\"8402\"", "", "", "", "", false},
        {"operating system given", Check::OS, 1, 0, "", os, "", "", "", true},
        {"no operating system", Check::OS, 0, 0, "", "", "", "", "", false},
        {"no operating system, configuration", Check::OS, 0, 2, "", "", "", "", "", true},
        {"no subtype", Check::OS, 0, 0, "", "<osInfo osType=\"Unix\" platformType=\"X64\" osVersion=\"Any\"/>", "", "",
         "", false},
        {"installer, no display block", Check::OS, 1, 0, "",
         "<osInfo osType=\"Unix\" osSubType=\"Linux\" platformType=\"X64\" osVersion=\"Any\"/>", "", "", "", false},
        {"non-installer, no display block: an empty one is made", Check::OS, 0, 0, "",
         "<osInfo osType=\"Unix\" osSubType=\"Linux\" platformType=\"X64\" osVersion=\"Any\"/>", "", "", "", true},
        {"new Unix client without subtype", Check::FillOS, 0, 0, "", "<osInfo osType=\"unix\"/>", "", "", "", false},
        {"new client without type", Check::FillOS, 0, 0, "", "<osInfo/>", "", "", "", false},
        {"version given", Check::Version, 0, 0, "",
         "<versionInfo buildString=\"BUILD80\"><release releaseString=\"11\"/></versionInfo>", "", "", "", true},
        {"no version", Check::Version, 0, 0, "", "", "", "", "", false},
        {"no version, configuration", Check::Version, 0, 2, "", "", "", "", "", true},
        {"no build", Check::Version, 0, 0, "", "<versionInfo><release releaseString=\"11\"/></versionInfo>", "", "", "",
         false},
        {"job results path empty", Check::JobDir, 0, 0, "", "<jobResultsDir path=\"\"/>", "", "", "", true},
        {"no job results dir", Check::JobDir, 0, 0, "", "", "", "", "", false},
        {"job results account without password", Check::JobDir, 0, 0, "",
         "<jobResultsDir path=\"/jr\"><userAccount userName=\"svc\"/></jobResultsDir>", "", "", "", false},
        {"properties given", Check::Props, 0, 0, "", "", "<clientProps binarySetId=\"3\" byteOrder=\"Big-endian\"/>",
         "", "", true},
        {"binary set id 0", Check::Props, 0, 0, "", "", "<clientProps binarySetId=\"0\" byteOrder=\"Big-endian\"/>", "",
         "", false},
        {"binary set id 0, client upgrade", Check::Props, 10, 0, "", "",
         "<clientProps binarySetId=\"0\" byteOrder=\"Big-endian\"/>", "", "", true},
        {"no byte order", Check::Props, 0, 0, "", "", "<clientProps binarySetId=\"3\"/>", "", "", false},
        {"requirements check needs no values", Check::Props, 0, 1, "", "", "<clientProps/>", "", "", true},
        {"no properties block", Check::Props, 2, 0, "", "", "", "", "", false},
    };
    for (const Case& c : cases) {
        Entry entry{.name = "new7", .guid = c.guid, .clientExtra = c.clientExtra, .infoExtra = c.infoExtra};
        auto request = nxcachetest::request("", {entry});
        // The client's own attributes go on its App::Client block.
        WorkerRun run(std::move(request), nullptr);
        if (!c.clientAttributes.empty()) {
            // The attributes are parsed into a scratch client first and copied over only where
            // they are set. An item the case leaves out thus stays unset on the entry, which is
            // the very state under test.
            App::Client parsed;
            ASSERT_EQ(parsed.unserialize("<App_Client " + c.clientAttributes + "/>"), CN_CODEC_OK) << c.what;
            for (CNFieldKey key : {App::Client::password, App::Client::installDirectory})
                if (parsed.isSet(key))
                    entryClient(run)->setstring(key, parsed.getstring(key));
            for (CNFieldKey key : {App::Client::nxdPort, App::Client::evmgrcPort})
                if (parsed.isSet(key))
                    entryClient(run)->setint64(key, parsed.getint64(key));
        }
        prepare(run, c.operation, c.requestType, c.operation == 0);
        // The release goes into the cache, where the port check finds it. Most cases leave it
        // empty.
        run.cache.SetPelorusRelease(c.release);
        NXInstallManagerClient& worker = run.make(nullptr);
        App::Client* client = entryClient(run);
        // Passed in as null. The properties check finds the block in the entry itself, otherwise
        // the case with given properties could not pass.
        App::ClientProps* props = nullptr;
        bool result = false;
        switch (c.check) {
        case Check::Basic:
            result = worker.ValidateXMLAppClientBasicDataTypes(client);
            break;
        case Check::OS:
            result = worker.ValidateXMLOperatingSystem(client);
            break;
        case Check::FillOS:
            result = worker.FillOperatingSystem(client);
            break;
        case Check::Version:
            result = worker.ValidateXMLVersionInfo(client);
            break;
        case Check::JobDir:
            result = worker.ValidateXMLJobresultsDir(client);
            break;
        case Check::Props:
            result = worker.ValidateXMLAppClientPropertiesBasicDataTypes(props);
            break;
        }
        EXPECT_EQ(result, c.expected) << c.what << ": " << worker.GetError();
        // For a non-installer an accepted entry ends with a password in stored form, whether the
        // case gave one or the worker made it. Each of them joins the secrets of the fixture.
        if (c.check == Check::Basic && c.expected && c.requestType == 0) {
            const std::string given = client->getstring(App::Client::password);
            EXPECT_EQ(given.rfind("{NXPW", 0), 0u) << c.what;
            m_secrets.push_back(given);
        }
    }
}

TEST_F(ClientEntryValidationTest, TemplateEntriesAndSchedules)
{
    // A template gets the fixed operating system whatever the request says,
    // an empty client group and a schedule an hour ahead.
    WorkerRun run(nxcachetest::request("", {Entry{.name = "tmpl", .clientExtra = "<osInfo osType=\"Unix\"/>"}}),
                  nullptr);
    prepare(run, NXInstallManager::GET_DEFAULT_XML, 0, false);
    NXInstallManagerClient& worker = run.make(nullptr);
    // Taken before the call, so the comparison with one hour later holds however long the
    // validation takes.
    const long long before = static_cast<long long>(std::time(nullptr));
    // The template's empty package list is the application processor's to
    // refuse; the fills are made before.
    worker.InitializeAndValidateXML();
    EXPECT_NE(worker.GetAppProcessor(), nullptr);
    auto* os = entryClient(run)->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false);
    ASSERT_NE(os, nullptr);
    // The entry said Unix, and the template's own values replace it.
    EXPECT_EQ(os->getstring(App::OperatingSystem::osType), "Windows");
    EXPECT_EQ(os->getstring(App::OperatingSystem::platformType), "X86");
    EXPECT_EQ(os->getstring(App::OperatingSystem::osVersion), "5.2");
    auto* info = run.entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    const CNMessageList* groups = info->getlistobject(App::ClientInfo::clientGroups, false);
    ASSERT_NE(groups, nullptr);
    // The list holds one group, an empty one, so that the template shows where a group belongs.
    ASSERT_EQ(groups->size(), 1u);
    auto* schedule = info->getObjectAccessor<App::UpdateSchedule>(App::ClientInfo::updateSchedule, false);
    ASSERT_NE(schedule, nullptr);
    EXPECT_EQ(schedule->getint64(App::UpdateSchedule::scheduleType), 1);
    // A lower bound of 3600 seconds after the time noted above; an exact value would depend on the
    // clock moving during the test.
    EXPECT_GE(schedule->getint64(App::UpdateSchedule::startTime), before + 3600);
    // The entry had an empty package list, and the components block must be part of the template
    // all the same.
    EXPECT_TRUE(run.entry.isSet(ClientsComposition::components));

    // A schedule that starts at 0 is reported and still passes.
    WorkerRun zero(nxcachetest::request("", {Entry{.name = "z",
                                                   .infoExtra = "<updateSchedule scheduleType=\"1\" "
                                                                "startTime=\"0\"/>"}}),
                   nullptr);
    prepare(zero, 2, 0, false);
    NXInstallManagerClient& zeroWorker = zero.make(nullptr);
    // The message is left in GetError while the result stays true, so callers that look at the
    // result alone carry on.
    EXPECT_TRUE(zeroWorker.ValidateXMLUpdateSchedule());
    EXPECT_EQ(zeroWorker.GetError(), "Invalid values for update schedule");
}

TEST_F(ClientEntryValidationTest, VirtualClientAssociation)
{
    addClient(40, "node40", "node40.example");
    struct Case {
        const char* what;
        int operation, requestType;
        std::string info;
        bool expected, active;
        unsigned long physicalId;
    };
    const std::string virtualProps = "<clientProps isVirtualClient=\"1\"/>";
    // The client counts as active when activePhysicalNode names the same node as physicalClients:
    // node40 with node40 does, node41 does not, and the physical id is 40 both times. An unknown
    // node fails an install but passes a requirements check, and a database upgrade needs no
    // physical node. Operation 2 is not checked, so missing properties pass there.
    const Case cases[] = {
        {"physical machine", 0, 0, "<clientProps isVirtualClient=\"0\"/>", true, false, 0},
        {"no properties", 0, 0, "", false, false, 0},
        {"virtual, no physical list", 0, 0, virtualProps, false, false, 0},
        {"virtual, database upgrade", 0, 2, virtualProps, true, false, 0},
        {"virtual, physical recorded, active", 0, 0,
         virtualProps + "<physicalClients clientName=\"node40\"/><activePhysicalNode clientName=\"node40\"/>", true,
         true, 40},
        {"virtual, active node differs", 0, 0,
         virtualProps + "<physicalClients clientName=\"node40\"/><activePhysicalNode clientName=\"node41\"/>", true,
         false, 40},
        {"virtual, physical unknown, install", 0, 0, virtualProps + "<physicalClients clientName=\"nodeX\"/>", false,
         false, 0},
        {"virtual, physical unknown, requirements check", 1, 0,
         virtualProps + "<physicalClients clientName=\"nodeX\"/>", true, false, 0},
        {"other operation", 2, 0, "", true, false, 0},
    };
    for (const Case& c : cases) {
        WorkerRun run(nxcachetest::request("", {Entry{.name = "vm1", .infoExtra = c.info}}), nullptr);
        prepare(run, c.operation, c.requestType, c.operation == 0);
        NXInstallManagerClient& worker = run.make(nullptr);
        EXPECT_EQ(worker.ValidateXMLVMtoPMAssociation(), c.expected) << c.what << ": " << worker.GetError();
        EXPECT_EQ(run.cache.IsActivePhysicalClient(), c.active) << c.what;
        // The id is 0 unless the named node was found, including the cases that pass without one.
        EXPECT_EQ(run.cache.GetPhysicalClientId(), c.physicalId) << c.what;
    }
}

// ==== Validation drivers and the application processor ===============================

TEST_F(ClientEntryValidationTest, ValidationDriversAndTheApplicationProcessor)
{
    addClient(30, "srv30", "srv30.example", 8400, kGuid);
    const std::string info = "hostName=\"srv30.example\"";
    // Validity and the presence of a processor are separate expectations, because an entry can be
    // valid without needing one, as an install without components is.
    struct Case {
        const char* what;
        int requestType, operation;
        Entry entry;
        bool installMode, valid, processor;
        const char* error;
        // A value of -1 leaves the entry without an operation type of its own. The two sync rows
        // set it, 6 and 16, and the processor is built for 6 alone although the operation in the
        // cache is 0 for both.
        int entryOperation = -1; // the entry's own operation type
    };
    const Case cases[] = {
        {"no client information", 0, 2, Entry{.name = "srv30", .noPackageList = true, .extra = ""}, false, false, false,
         "Client information is missing from the XML"},
        {"install without components", 0, 0, Entry{.name = "srv30", .noPackageList = true, .entityExtra = info}, true,
         true, false, ""},
        {"uninstall packages without components", 0, 6,
         Entry{.name = "srv30", .noPackageList = true, .entityExtra = info}, false, false, false, ""},
        // The application processor is built; it takes the client's recorded
        // packages, and a client with none leaves it nothing to process.
        {"uninstall client without components", 0, 7,
         Entry{.name = "srv30", .noPackageList = true, .entityExtra = info}, false, true, true, ""},
        {"configuration gets an empty components block", 0, 2,
         Entry{.name = "srv30", .noPackageList = true, .entityExtra = info}, false, true, true, ""},
        {"sync request, entry operation 6", 3, 0, Entry{.name = "srv30", .packages = {1}, .entityExtra = info}, false,
         true, true, "", 6},
        {"sync request, entry operation 16", 3, 0, Entry{.name = "srv30", .packages = {1}, .entityExtra = info}, false,
         true, false, "", 16},
        {"modify client", 0, 11, Entry{.name = "srv30", .packages = {1}, .entityExtra = info}, false, true, false, ""},
        // A recorded client's re-install may leave its host out (it keeps
        // the recorded one); a new client's install may not.
        {"install of a new client without host name", 0, 0, Entry{.name = "new30", .packages = {1}}, true, false, false,
         "Host name has invalid values in the XML"},
        {"configuration without host name", 0, 11, Entry{.name = "srv30", .guid = kGuid, .packages = {1}}, false, true,
         false, ""},
        {"no client name", 0, 2, Entry{.packages = {1}, .entityExtra = info}, false, false, false,
         "Client name is missing from the XML"},
    };
    for (const Case& c : cases) {
        Entry entry = c.entry;
        auto request = nxcachetest::request("", {entry});
        // The row is recognised by its label, so a change to that text must be made here as well,
        // or the case would run with an ordinary entry.
        if (std::string(c.what) == "no client information") {
            // An entry of nothing but components.
            request = nxcachetest::request("", {});
            // Asking with true creates the components block, which leaves an entry that is not
            // empty but has no client information.
            ClientsComposition bare;
            bare.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, true);
            request->getlistobject(ClientSetup::clients, true)->push_back(bare);
        }
        WorkerRun run(std::move(request), nullptr);
        prepare(run, c.operation, c.requestType, c.installMode);
        if (c.entryOperation >= 0)
            run.entry.setint64(ClientsComposition::clientOperationType, c.entryOperation);
        NXInstallManagerClient& worker = run.make(nullptr);
        EXPECT_EQ(worker.InitializeAndValidateXML(), c.valid) << c.what << ": " << worker.GetError();
        EXPECT_EQ(worker.GetAppProcessor() != nullptr, c.processor) << c.what;
        // An empty text means that the message is not checked, not that there must be none.
        if (*c.error) {
            EXPECT_EQ(worker.GetError(), c.error) << c.what;
        }
        // A refusal of the application processor keeps its own error.
        if (!c.valid && !c.processor) {
            EXPECT_EQ(nxcachetest::errorCode(run.cache), NX_MSG_ENTRY_NOT_VALID) << c.what;
        }
    }
}

TEST_F(ClientEntryValidationTest, DuplicateHostNameSetting)
{
    // The setting is tried absent, as 0 and as 1; absent and 0 must behave alike.
    for (const auto& [setting, allowed] : {std::pair{"", false}, std::pair{"nAllowDuplicateHostName=0\n", false},
                                           std::pair{"nAllowDuplicateHostName=1\n", true}}) {
        configure(std::string("sHostName=hub.example\nnOrbisId=2\n") + setting);
        WorkerRun run(nxcachetest::request("", {Entry{.name = "c1", .packages = {1}}}), nullptr);
        prepare(run, 2, 0, false);
        // The result is ignored on purpose: the flag is read into the cache on the way, and
        // whether the entry passes as a whole does not matter here.
        run.make(nullptr).InitializeAndValidateXML();
        EXPECT_EQ(run.cache.GetAllowDuplicateHostName(), allowed) << setting;
    }
}

// ==== The requester's admission =====================================================

class ClientEntryTrustTest : public ClientEntryValidationTest {
protected:
    // Client 30 is recorded with a password, and two users exist of whom only admin30 is granted a
    // right on that client. With that a request can fail for lack of a credential, for a wrong
    // one, or for a login that is genuine but has no right. The stored forms of the logins are
    // kept for requestFor.
    void SetUp() override
    {
        ClientEntryValidationTest::SetUp();
        m_password = stored("client-secret-30");
        addClient(30, "srv30", "srv30.example", 8400, kGuid, m_password);
        m_admin = createUser("admin30", "admin30-pw");
        m_plain = createUser("plain30", "plain30-pw");
        exec("UPDATE SEC_User SET loginRequired = 1");
        grant(m_admin, 7, 2, 30);
        m_adminLogin = stored("admin30-pw");
        m_plainLogin = stored("plain30-pw");
    }

    // What the request carries to prove itself. Each value but Nothing fills a single place: the
    // user account of the request, the client's password or the entry's GUID.
    enum class Presents { Nothing, UserWithRight, UserWithoutRight, Credential, WrongCredential, Guid };

    std::unique_ptr<ClientSetup> requestFor(const std::string& name, Presents presents, CNMessageOrigin origin,
                                            int requestType)
    {
        // The host name follows from the client name, srv30 giving srv30.example, so an entry for
        // the recorded client matches its row and any other name describes a new client.
        Entry entry{.name = name, .packages = {1}, .entityExtra = "hostName=\"" + name + ".example\""};
        if (presents == Presents::Guid)
            entry.guid = kGuid;
        auto request = nxcachetest::request("requestType=\"" + std::to_string(requestType) + "\"" +
                                                (requestType == 1 ? " remoteClient=\"1\"" : ""),
                                            {entry}, origin);
        auto* client = (*request->getlistobject(ClientSetup::clients, false))[0]
                           .getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                           ->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
        // The client's credential travels in the password of the entry's client block, and the
        // recorded value is what has to match.
        if (presents == Presents::Credential)
            client->setstring(App::Client::password, m_password);
        if (presents == Presents::WrongCredential)
            client->setstring(App::Client::password, stored("not-the-client-secret"));
        if (presents == Presents::UserWithRight || presents == Presents::UserWithoutRight) {
            // A user's login belongs to the request as a whole and not to the entry, so the two
            // blocks are created at the top level.
            auto* account = request->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true)
                                ->getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, true);
            account->setstring(UserPassword::userName, presents == Presents::UserWithRight ? "admin30" : "plain30");
            bstring secret;
            secret = presents == Presents::UserWithRight ? m_adminLogin : m_plainLogin;
            account->setpstringobject(UserPassword::password, secret);
        }
        return request;
    }

    std::string m_password, m_adminLogin, m_plainLogin;
    int m_admin = 0, m_plain = 0;
};

TEST_F(ClientEntryTrustTest, WhatARemotePeerMustPresentPerOperation)
{
    using O = CNMessageOrigin;
    // mayRun is the answer for the operation, admitted the mark left in the cache for later steps.
    // They differ where an operation is open to everyone: a requirements check with nothing
    // presented may run, but its requester is not admitted.
    struct Case {
        const char* what;
        O origin;
        int operation;
        std::string client;
        Presents presents;
        int requestType;
        bool authentication; // secure agent install
        bool mayRun, admitted;
        long long error;
    };
    const long long refused = NX_MSG_REQUESTER_NOT_ADMITTED;
    // Internal and local callers need nothing. For a remote peer a user's right works for
    // configuration and deactivation; the client's credential works for configuration, uninstall
    // and the package report but not for deactivation; the GUID serves an installer's re-install
    // of that very client and not a configuration. A new client needs nothing under the open
    // policy, and under secure install any valid login, even one without the right.
    const Case cases[] = {
        {"internal, nothing", O::Internal, 2, "srv30", Presents::Nothing, 0, false, true, true, 0},
        {"local peer, nothing", O::LocalPeer, 10, "srv30", Presents::Nothing, 0, false, true, true, 0},
        {"configuration, nothing", O::RemotePeer, 2, "srv30", Presents::Nothing, 0, false, false, false, refused},
        {"configuration, user with the right", O::RemotePeer, 2, "srv30", Presents::UserWithRight, 0, false, true, true,
         0},
        {"configuration, user without the right", O::RemotePeer, 2, "srv30", Presents::UserWithoutRight, 0, false,
         false, false, refused},
        {"configuration, client's credential", O::RemotePeer, 2, "srv30", Presents::Credential, 0, false, true, true,
         0},
        {"configuration, wrong credential", O::RemotePeer, 2, "srv30", Presents::WrongCredential, 0, false, false,
         false, refused},
        {"configuration, unknown client", O::RemotePeer, 2, "nosuch", Presents::WrongCredential, 0, false, false, false,
         refused},
        {"configuration, GUID", O::RemotePeer, 2, "srv30", Presents::Guid, 1, false, false, false, refused},
        {"uninstall, client's credential", O::RemotePeer, 7, "srv30", Presents::Credential, 0, false, true, true, 0},
        {"reinstall by the installer, GUID", O::RemotePeer, 0, "srv30", Presents::Guid, 1, false, true, true, 0},
        // The GUID answers only for the client it belongs to: an entry that
        // names another client is no re-install of that client.
        {"reinstall by the installer, GUID, another name", O::RemotePeer, 0, "other30", Presents::Guid, 1, false, false,
         false, refused},
        {"reinstall, nothing", O::RemotePeer, 0, "srv30", Presents::Nothing, 0, false, false, false, refused},
        {"requirements check, nothing", O::RemotePeer, 1, "srv30", Presents::Nothing, 0, false, true, false, 0},
        {"requirements check, credential", O::RemotePeer, 1, "srv30", Presents::Credential, 0, false, true, true, 0},
        {"deactivation, client's credential", O::RemotePeer, 19, "srv30", Presents::Credential, 0, false, false, false,
         refused},
        {"deactivation, user with the right", O::RemotePeer, 19, "srv30", Presents::UserWithRight, 0, false, true, true,
         0},
        {"package report, client's credential", O::RemotePeer, 16, "srv30", Presents::Credential, 0, false, true, true,
         0},
        {"registration mark, nothing", O::RemotePeer, 32, "srv30", Presents::Nothing, 0, false, true, false, 0},
        {"new client, open policy", O::RemotePeer, 0, "new30", Presents::Nothing, 0, false, true, true, 0},
        {"new client, secure install, nothing", O::RemotePeer, 0, "new30", Presents::Nothing, 0, true, false, false,
         NX_MSG_INVALID_AUTHCODE},
        {"new client, secure install, login", O::RemotePeer, 0, "new30", Presents::UserWithoutRight, 0, true, true,
         true, 0},
    };
    for (const Case& c : cases) {
        WorkerRun run(requestFor(c.client, c.presents, c.origin, c.requestType), nullptr);
        prepare(run, c.operation, c.requestType, c.operation == 0);
        // Must follow prepare, which switches authentication off.
        run.cache.SetClientAuthenticationEnabled(c.authentication);
        run.cache.SetClientName(c.client);
        run.cache.SetClientHostName(c.client + ".example");
        NXInstallManagerClient& worker = run.make(nullptr);
        // Runs first because admission is decided for the client that this check has put into the
        // cache. If it fails the remaining checks have no meaning, hence the ASSERT.
        ASSERT_EQ(worker.CheckIfClientExistInDB(), 0) << c.what;
        EXPECT_EQ(worker.AdmitRequesterForEntry(), c.mayRun) << c.what;
        EXPECT_EQ(run.cache.IsRequesterAdmittedForClient(), c.admitted) << c.what;
        EXPECT_EQ(nxcachetest::errorCode(run.cache), c.error) << c.what;
        // The application layer answers the same for the entry's client.
        if (run.cache.GetClientId() != 0) {
            // Asked for recorded clients only, as a new client still has id 0 and there is nothing
            // the application layer could look up.
            EXPECT_EQ(IsRequesterAdmittedForClient(&run.cache, run.cache.GetClientId()), c.admitted) << c.what;
        }
    }
}

TEST_F(ClientEntryTrustTest, RecordedClientWhoseIdentityCheckFailsIsNeverCarriedOn)
{
    // The client is found and marked recorded, then a later step of its
    // identity check fails: the entry stops there, before its requester was
    // ever asked for what it presents.
    for (const char* operation : {NXIM_OP_OS_INFO_BY_CLIENT, NXAM_OP_CLIENT_PROP_GET}) {
        SCOPED_TRACE(operation);
        WorkerRun run(requestFor("srv30", Presents::Nothing, CNMessageOrigin::RemotePeer, 0), nullptr);
        // For MODIFY_CLIENT the packages are not validated, so a refusal cannot come from them but
        // must come from the identity check.
        prepare(run, NXInstallManager::MODIFY_CLIENT, 0, false);
        NXInstallManagerClient& worker = run.make(nullptr);
        NxFaultInjection::ScopedArm fail(operation, NXDB_E_BUSY);
        // A recorded client normally goes on even when its information does not pass. The result
        // must be false here, or an entry whose requester was never examined would be carried on.
        EXPECT_FALSE(worker.InitializeAndValidateXML());
        EXPECT_FALSE(run.cache.IsRequesterAdmittedForClient());
    }
}

TEST_F(ClientEntryTrustTest, RefusedRequesterStopsTheValidationOfARecordedClient)
{
    // A recorded client whose information does not pass goes on, unless its
    // requester was refused.
    for (Presents presents : {Presents::Credential, Presents::WrongCredential}) {
        // MODIFY_CLIENT: the entry's packages are not validated.
        WorkerRun run(requestFor("srv30", presents, CNMessageOrigin::RemotePeer, 0), nullptr);
        prepare(run, NXInstallManager::MODIFY_CLIENT, 0, false);
        NXInstallManagerClient& worker = run.make(nullptr);
        const bool credential = presents == Presents::Credential;
        // The two rounds differ in the password alone, so this shows that the refusal, and nothing
        // else in the entry, stops the validation.
        EXPECT_EQ(worker.InitializeAndValidateXML(), credential) << worker.GetError();
        EXPECT_EQ(nxcachetest::errorCode(run.cache), credential ? 0 : NX_MSG_REQUESTER_NOT_ADMITTED);
        // The client's stored secrets go back only to the admitted requester.
        worker.SetEntrySucceeded(credential);
        // Builds the client's block in the response. The success mark is set first, to the value
        // the validation gave, so that the answer corresponds to the entry's real outcome.
        worker.SetClientErrorInResponse(*run.cache.GetClientError());
        App::Client* answer = run.responseClient();
        ASSERT_NE(answer, nullptr);
        // The refused requester still gets an answer block, but with an empty password and an
        // empty GUID. The admitted one gets both values as they are recorded.
        EXPECT_EQ(answer->getstring(App::Client::password), credential ? m_password : "");
        EXPECT_EQ(answer->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false)
                      ->getstring(NxEntities::ClientEntity::GUID),
                  credential ? kGuid : "");
        // The mark belongs to the entry: the next one starts without it.
        run.cache.ClearClientSettings();
        // Clearing the client's settings must also drop the admission, otherwise the next entry of
        // the same request would inherit it without presenting anything.
        EXPECT_FALSE(run.cache.IsRequesterAdmittedForClient());
    }
}

} // namespace
