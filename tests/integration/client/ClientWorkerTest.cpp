// The client worker on a real domain database: candidates of a lookup by
// names and the name it adopts, the outcome written into the response entry
// (secrets per requester, warnings, codes), the failover Hubnode record, the
// client owner, cluster information and active state, and the worker's own
// logger under concurrent requests.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/jobs/JMActivityCtrl.h"
#include "platform/mm/NXMMDBMediaAgent.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXClientWorkerSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using nxcachetest::Entry;

// A stored-form password as the client row keeps it.
constexpr const char* kStoredPassword = "{NXPW8}c3RvcmVkLWZvcm0tcGFzc3dvcmQ=";
// The lookup ignores the case of a GUID: the first test also searches for this one written in
// lower case and still finds client 10.
constexpr const char* kGuid = "6F1C2B7E-0A4D-4C1E-9E3A-5B2D8C7F1A90";

using nxclientworkertest::WorkerRun;

// Fixture that puts client rows into the test database and builds requests with a single entry.
// The tests then fill a WorkerRun's cache by hand with the names, ids and flags the worker is to
// act on, so a value not set there or in the entry is one the worker does not have.
class ClientWorkerTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        // The base class is set up first, and the list is then assigned rather than extended, so
        // whatever it held before is replaced. A test that needs a further value appends it
        // afterwards, as the response test does with kGuid.
        NXSecurityTest::SetUp();
        m_secrets = {kStoredPassword};
    }

    // Ids are given by the caller so that tests can compare them and control their order. The
    // strings go into the SQL text unescaped, so a name, host or GUID with a single quote would
    // break the statement. Left out, the port is stored as 0 and the GUID as an empty string, not
    // as NULL.
    void addClient(int id, const std::string& name, const std::string& host, int port = 0, const std::string& guid = "",
                   bool deleted = false)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort, GUID, deleted) VALUES (" + std::to_string(id) +
             ", '" + name + "', '" + host + "', " + std::to_string(port) + ", '" + guid + "', " +
             (deleted ? "1" : "0") + ")");
    }

    // Wraps the one entry in a list. The origin defaults to an internal requester, which is given
    // secrets without being admitted first; tests about remote requesters must pass the origin
    // themselves.
    std::unique_ptr<ClientSetup> request(const std::string& attributes, const Entry& entry,
                                         CNMessageOrigin origin = CNMessageOrigin::Internal)
    {
        return nxcachetest::request(attributes, {entry}, origin);
    }
};

// ==== Candidates of a lookup by names ===============================================

TEST_F(ClientWorkerTest, CandidatesByNamesComeInTheirGroupOrder)
{
    // The rows are built around one search, alpha on alpha.example, port 8400, with kGuid. This
    // row matches on everything including the GUID and so heads the list whenever its GUID or its
    // name is searched for.
    addClient(10, "alpha", "alpha.example", 8400, kGuid);
    addClient(11, "ALPHA", "Alpha.Example", 8400);           // name, host and port (case ignored)
    addClient(12, "alpha", "alpha.example", 8401);           // name and host
    addClient(13, "other", "alpha.example", 8400);           // host and port
    addClient(14, "alpha", "alpha.example", 8400, "", true); // deleted
    addClient(15, "alpha", "elsewhere.example", 8400);       // name only: the last group
    // Inserted last but with the lowest id, so order of insertion and order of id differ. The
    // expected lists have 9 before 13, which shows that ids rise within a group.
    addClient(9, "zeta", "alpha.example", 8400);             // host and port, lower id

    struct Case {
        const char* what;
        std::string name, host, guid;
        int port;
        bool allowDuplicateHost, byInstaller;
        std::vector<unsigned long> expected;
    };
    // Trace of the first case: 10 by GUID, 11 by name, host and port, 12 by name and host, 9 and
    // 13 by host and port, 15 by name alone. A row that fits several groups is listed once, in the
    // earliest. For an installer, 14 joins the group of 11 and follows it by id. With duplicate
    // host names allowed, the host and port group drops out, and 9 and 13 with it.
    const Case cases[] = {
        {"all groups", "alpha", "alpha.example", kGuid, 8400, false, false, {10, 11, 12, 9, 13, 15}},
        {"installer sees deleted", "alpha", "alpha.example", kGuid, 8400, false, true, {10, 11, 14, 12, 9, 13, 15}},
        {"duplicate host names allowed", "alpha", "alpha.example", kGuid, 8400, true, false, {10, 11, 12, 15}},
        {"no GUID", "alpha", "alpha.example", "", 8400, false, false, {10, 11, 12, 9, 13, 15}},
        {"no port: name and host, then name", "alpha", "alpha.example", "", 0, false, false, {10, 11, 12, 15}},
        {"unknown GUID, other port", "alpha", "alpha.example", "no-such-guid", 9999, false, false, {10, 11, 12, 15}},
        {"host and port only", "", "ALPHA.example", "", 8400, false, false, {9, 10, 11, 13}},
        {"nothing given", "", "", "", 0, false, false, {}},
        {"GUID alone", "", "", kGuid, 0, false, false, {10}},
        {"GUID alone, in lower case", "", "", "6f1c2b7e-0a4d-4c1e-9e3a-5b2d8c7f1a90", 0, false, false, {10}},
        // An entry naming a recorded client on another host, or on none, is
        // that client.
        {"name on another host", "ALPHA", "new-host.example", "", 8400, false, false, {10, 11, 12, 15}},
        {"name without a host", "alpha", "", "", 0, false, false, {10, 11, 12, 15}},
    };
    // One transaction serves all lookups through the reader. They only read, so the rollback at
    // the end discards nothing.
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    NxInstallManagerDBReader reader(&tran);
    for (const Case& c : cases) {
        // The vector starts with a value that no case expects, so a lookup that appended to it
        // instead of replacing its contents would fail, even in the case where nothing is given
        // and the list must be empty.
        std::vector<unsigned long> ids{777};
        EXPECT_EQ(reader.GetClientIDsByNames(c.name, c.host, c.guid, c.port, 0, false, c.allowDuplicateHost,
                                             c.byInstaller, ids),
                  NXDB_OK)
            << c.what;
        EXPECT_EQ(ids, c.expected) << c.what;
    }
    // The failure stays armed until the end of the scope, so it comes after the table of
    // successful lookups. A failed lookup must hand back an empty list as well as the code; a
    // caller must not find old ids in it.
    NxFaultInjection::ScopedArm fail(NXIM_OP_CLIENT_IDS_BY_NAMES, NXDB_E_BUSY);
    std::vector<unsigned long> ids{777};
    EXPECT_EQ(reader.GetClientIDsByNames("alpha", "alpha.example", "", 0, 0, false, false, false, ids), NXDB_E_BUSY);
    EXPECT_TRUE(ids.empty());
    tran.rollbackTran();
}

// ==== Lookup by names and the adopted name ==========================================

// An installer request (remote client) without GUID, authcode or user, on a
// Hubnode without client authentication: the first candidate is chosen by
// the open-Hubnode rule, and its stored name may be adopted.
TEST_F(ClientWorkerTest, NumberedStoredNameIsAdoptedOnlyWhenItIsTheWholeName)
{
    struct Case {
        const char* stored;
        bool adopted;
    };
    // The requested name is host1, and only that exact text, three underscores and then digits to
    // the end counts. So host1___12 is adopted, while xhost1___7 has text in front, host1_12 has
    // one underscore, host1___12x goes on after the digits and host1___ has none. HOST1___3 fails
    // because adoption respects case, although the candidate lookup does not.
    const Case cases[] = {
        {"host1___12", true}, {"xhost1___7", false}, {"host1_12", false},    {"host1___x", false},
        {"HOST1___3", false}, {"HOST1", false},      {"host1___12x", false}, {"host1___", false},
    };
    int id = 20;
    for (const Case& c : cases) {
        // Removing the previous row leaves one candidate per round, and the rising id keeps a
        // result from being mistaken for that of the round before. Ids below 20 are left alone.
        exec("DELETE FROM APP_Client WHERE id >= 20");
        addClient(id, c.stored, "h1.example", 8400);
        auto req = request("operationType=\"0\" remoteClient=\"1\"",
                           Entry{.name = "host1", .packages = {1}, .clientExtra = "", .entityExtra = ""});
        WorkerRun run(std::move(req), nullptr);
        run.cache.SetClientName("host1");
        run.cache.SetClientHostName("h1.example");
        run.cache.SetClientAuthenticationEnabled(false);
        // The port has to be in the entry. Most of the stored names differ from host1, so their
        // rows can be found only through the host and port group, which needs a port.
        run.entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true)
            ->getObjectAccessor<App::Client>(App::ClientInfo::client, true)
            ->setint64(App::Client::nxdPort, 8400);
        NXInstallManagerClient& worker = run.make(nullptr);
        unsigned long chosen = 0;
        ASSERT_EQ(worker.GetClientByNames(chosen), 0) << c.stored;
        EXPECT_EQ(chosen, static_cast<unsigned long>(id)) << c.stored;
        EXPECT_EQ(run.cache.GetClientName(), c.adopted ? std::string(c.stored) : "host1") << c.stored;
        // Whether or not the name is adopted, an existing row was chosen, so the request must not
        // count as one for a new client.
        EXPECT_FALSE(run.cache.IsNewClientCreated()) << c.stored;
        ++id;
    }
    // A name with pattern characters matches only itself.
    exec("DELETE FROM APP_Client WHERE id >= 20");
    // Both expectations would flip if the name were used as a regular expression. The pattern
    // a+b.c does not match the literal text a+b.c, because the plus sign would repeat the a, but
    // it does match aab-c. Taken literally, row 40 is adopted and row 41 is not.
    addClient(40, "a+b.c___4", "h2.example", 8400);
    addClient(41, "aab-c___5", "h3.example", 8400);
    for (const auto& [host, expected] : {std::pair{"h2.example", "a+b.c___4"}, std::pair{"h3.example", "a+b.c"}}) {
        WorkerRun run(request("operationType=\"0\" remoteClient=\"1\"", Entry{.name = "a+b.c", .packages = {1}}),
                      nullptr);
        run.cache.SetClientName("a+b.c");
        run.cache.SetClientHostName(host);
        run.cache.SetClientAuthenticationEnabled(false);
        run.entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true)
            ->getObjectAccessor<App::Client>(App::ClientInfo::client, true)
            ->setint64(App::Client::nxdPort, 8400);
        unsigned long chosen = 0;
        ASSERT_EQ(run.make(nullptr).GetClientByNames(chosen), 0);
        EXPECT_EQ(run.cache.GetClientName(), expected) << host;
    }
}

TEST_F(ClientWorkerTest, LookupChoosesPerRequesterAndFallsBackToTheName)
{
    addClient(30, "laptop7", "laptop7.example", 8400, kGuid);
    // A non-installer request takes the first candidate and adopts nothing.
    {
        WorkerRun run(request("operationType=\"2\"", Entry{.name = "laptop7"}), nullptr);
        run.cache.SetClientName("laptop7");
        run.cache.SetClientHostName("laptop7.example");
        unsigned long chosen = 0;
        ASSERT_EQ(run.make(nullptr).GetClientByNames(chosen), 0);
        EXPECT_EQ(chosen, 30u);
        // The lookup also leaves the row object in the worker, where later steps such as writing
        // the response find the ports and the password.
        ASSERT_NE(run.worker->GetClient(), nullptr);
        EXPECT_FALSE(run.cache.IsNewClientCreated());
    }
    // An installer request with the built-in certificate, no authcode, no
    // user, client authentication on: nothing is chosen.
    {
        // The entry carries the GUID of client 30 along with its name and host, and still the
        // client is not chosen. Matching data alone does not let such a request take over a
        // recorded client.
        WorkerRun run(request("operationType=\"0\" remoteClient=\"1\" requestFlags=\"4096\"",
                              Entry{.name = "laptop7", .guid = kGuid, .packages = {1}}),
                      nullptr);
        run.cache.SetClientName("laptop7");
        run.cache.SetClientHostName("laptop7.example");
        run.cache.SetClientAuthenticationEnabled(true);
        unsigned long chosen = 0;
        ASSERT_EQ(run.make(nullptr).GetClientByNames(chosen), 0);
        EXPECT_EQ(chosen, 0u);
        EXPECT_TRUE(run.cache.IsNewClientCreated());
        // A row object exists here too, although no id was chosen, so a non-null GetClient() does
        // not mean that a recorded client was found.
        ASSERT_NE(run.worker->GetClient(), nullptr);
    }
    // No candidate: the row object by name, reinstall flag 8.
    {
        WorkerRun run(request("operationType=\"2\"", Entry{.name = "nobody"}), nullptr);
        run.cache.SetClientName("nobody");
        // Starts as 5 to show that the worker resets the id to 0 when there is no candidate,
        // rather than leaving the caller's value.
        unsigned long chosen = 5;
        ASSERT_EQ(run.make(nullptr).GetClientByNames(chosen), 0);
        EXPECT_EQ(chosen, 0u);
        // The value is a set of bits, so only the bit in question is compared; others may be set
        // beside it.
        EXPECT_EQ(run.cache.GetClientReinstall() & CLIENT_REINSTALL_BY_NAME, CLIENT_REINSTALL_BY_NAME);
    }
    // A failed candidate lookup is returned and leaves no row object.
    {
        WorkerRun run(request("operationType=\"2\"", Entry{.name = "laptop7"}), nullptr);
        run.cache.SetClientName("laptop7");
        NxFaultInjection::ScopedArm fail(NXIM_OP_CLIENT_IDS_BY_NAMES, NXDB_E_BUSY);
        unsigned long chosen = 0;
        EXPECT_EQ(run.make(nullptr).GetClientByNames(chosen), NXDB_E_BUSY);
        EXPECT_EQ(run.worker->GetClient(), nullptr);
    }
    // A failed row lookup by the chosen id is returned.
    {
        WorkerRun run(request("operationType=\"2\"", Entry{.name = "laptop7"}), nullptr);
        run.cache.SetClientName("laptop7");
        run.cache.SetClientHostName("laptop7.example");
        // The worker is made before the failure is armed, so nothing done while making it can use
        // up or run into the failing lookups.
        NXInstallManagerClient& worker = run.make(nullptr);
        // Every row lookup fails, also those the cache makes on the way.
        NxFaultInjection::ScopedArm fail(NXAM_OP_CLIENT_LOOKUP, NXDB_E_BUSY, 100);
        unsigned long chosen = 0;
        EXPECT_EQ(worker.GetClientByNames(chosen), NXDB_E_BUSY);
        // The code is the same as in the block above, where the candidate lookup failed. The text
        // shows that this time the worker got as far as looking up the row by its id.
        EXPECT_EQ(run.worker->GetError(), "Client lookup failed with ID.");
    }
}

// ==== The outcome in the response entry ==============================================

TEST_F(ClientWorkerTest, ResponseCarriesSecretsOnlyForAnAdmittedRequesterOfASucceededEntry)
{
    // Written out here because addClient() sets neither the event port nor the password, and this
    // test needs both in the row.
    exec(std::string("INSERT INTO APP_Client (id, name, net_hostname, nxdPort, evmgrcPort, GUID, client_password) "
                     "VALUES (50, 'srv50', 'srv50.example', 8400, 8402, '") +
         kGuid + "', '" + kStoredPassword + "')");
    m_secrets.push_back(kGuid);
    struct Case {
        const char* what;
        CNMessageOrigin origin;
        bool admitted, succeeded;
        int level; // of the recorded error, 0 for none
        bool secrets;
    };
    // Secrets are sent when three things hold together: the requester is internal, a local peer or
    // an admitted remote peer, the entry succeeded, and no error above level 1 is recorded. The
    // warning case at level 1 keeps them; the one at level 2 loses them even though the entry is
    // marked as succeeded.
    const Case cases[] = {
        {"internal, succeeded", CNMessageOrigin::Internal, false, true, 0, true},
        {"local peer, succeeded", CNMessageOrigin::LocalPeer, false, true, 0, true},
        {"remote, not admitted", CNMessageOrigin::RemotePeer, false, true, 0, false},
        {"remote, admitted", CNMessageOrigin::RemotePeer, true, true, 0, true},
        {"remote, admitted, warning", CNMessageOrigin::RemotePeer, true, true, 1, true},
        {"remote, admitted, failed", CNMessageOrigin::RemotePeer, true, false, 0, false},
        {"internal, error recorded", CNMessageOrigin::Internal, false, true, 2, false},
        {"internal, failed", CNMessageOrigin::Internal, false, false, 0, false},
    };
    for (const Case& c : cases) {
        WorkerRun run(request("operationType=\"2\"", Entry{.name = "srv50"}, c.origin), nullptr);
        run.cache.SetClientName("srv50");
        run.cache.SetClientHostName("srv50.example");
        run.cache.SetClientId(50);
        // The cache knows the GUID in every case, also for the requester who is not admitted. An
        // empty GUID in the response therefore means that it was held back, not that it was
        // unknown.
        run.cache.SetClientGUID(kGuid);
        if (c.admitted)
            run.cache.SetRequesterAdmittedForClient();
        if (c.level)
            run.cache.SetClientError(0x4000289, "refused", c.level);
        NXInstallManagerClient& worker = run.make(nullptr);
        unsigned long chosen = 0;
        ASSERT_EQ(worker.GetClientByNames(chosen), 0) << c.what;
        worker.resetDBTran();
        // The outcome has to be set before the response is written, since
        // SetClientErrorInResponse() decides by it whether the secrets go in. The lookup has to
        // come earlier still, because it loads the row that supplies the ports and the password.
        worker.SetEntrySucceeded(c.succeeded);
        worker.SetClientErrorInResponse(*run.cache.GetClientError());
        App::Client* client = run.responseClient();
        ASSERT_NE(client, nullptr) << c.what;
        const auto* entity = client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false);
        ASSERT_NE(entity, nullptr) << c.what;
        // Id, name and ports are expected in every case, refused or not. Only the GUID and the
        // password depend on the requester and the outcome.
        EXPECT_EQ(entity->getint64(NxEntities::ClientEntity::clientId), 50) << c.what;
        EXPECT_EQ(entity->getstring(NxEntities::ClientEntity::clientName), "srv50") << c.what;
        EXPECT_EQ(entity->getstring(NxEntities::ClientEntity::GUID), c.secrets ? kGuid : "") << c.what;
        EXPECT_EQ(client->getstring(App::Client::password), c.secrets ? kStoredPassword : "") << c.what;
        // An unset field also reads as an empty string, so the comparison above cannot tell a
        // missing password from one sent empty. The field must not be set at all when it is held
        // back.
        EXPECT_EQ(client->isSet(App::Client::password), c.secrets) << c.what;
        EXPECT_EQ(client->getint64(App::Client::nxdPort), 8400) << c.what;
        EXPECT_EQ(client->getint64(App::Client::evmgrcPort), 8402) << c.what;
        ASSERT_NE(run.responseError(), nullptr) << c.what;
        EXPECT_EQ(run.responseError()->getint64(KELError::errorCode), c.level ? 0x4000289 : 0) << c.what;
        EXPECT_EQ(run.responseError()->getint64(KELError::errorLevel), c.level) << c.what;
    }
}

TEST_F(ClientWorkerTest, ResponseKeepsWarningsAndCodesAndCopiesPhysicalNodes)
{
    addClient(51, "vm51", "vm51.example");
    // No client row: identity and error only; a code already in the
    // response entry is not replaced by 0.
    {
        WorkerRun run(request("operationType=\"2\"", Entry{.name = "new1"}), nullptr);
        run.cache.SetClientName("new1");
        run.response.getObjectAccessor<KELError>(ClientsComposition::error, true)
            ->setint64(KELError::errorCode, 0x40002b1);
        NXInstallManagerClient& worker = run.make(nullptr);
        worker.SetEntrySucceeded(true);
        worker.SetClientErrorInResponse(*run.cache.GetClientError());
        EXPECT_EQ(run.responseError()->getint64(KELError::errorCode), 0x40002b1);
        // GetClientByNames() was not called in this block, so the worker has no row to take ports
        // or a password from, and both fields stay unset even though the entry succeeded.
        EXPECT_FALSE(run.responseClient()->isSet(App::Client::nxdPort));
        EXPECT_FALSE(run.responseClient()->isSet(App::Client::password));
    }
    // A warning recorded for the entry stays, with its text and level.
    {
        WorkerRun run(request("operationType=\"0\"", Entry{.name = "vm51",
                                                           .infoExtra = "<clientProps isVirtualClient=\"1\"/>"
                                                                        "<physicalClients clientName=\"pm1\"/>"
                                                                        "<physicalClients clientName=\"pm2\"/>"}),
                      nullptr);
        // No host is set, so client 51 is found by its name alone. It was added without a port,
        // which is where the 0 further down comes from.
        run.cache.SetClientName("vm51");
        run.cache.SetClientError(NX_MSG_CLUSTER_INFO_DISCREPANCY, "a warning", 1);
        NXInstallManagerClient& worker = run.make(nullptr);
        unsigned long chosen = 0;
        ASSERT_EQ(worker.GetClientByNames(chosen), 0);
        worker.SetEntrySucceeded(true);
        worker.SetClientErrorInResponse(*run.cache.GetClientError());
        EXPECT_EQ(run.responseError()->getint64(KELError::errorCode), NX_MSG_CLUSTER_INFO_DISCREPANCY);
        EXPECT_EQ(run.responseError()->getint64(KELError::errorLevel), 1);
        EXPECT_EQ(run.responseError()->getstring(KELError::errorString), "a warning");
        // Ports read as 0 are left out.
        EXPECT_FALSE(run.responseClient()->isSet(App::Client::nxdPort));
        auto* info = run.response.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
        const CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients, false);
        ASSERT_NE(nodes, nullptr);
        EXPECT_EQ(nodes->size(), 2u);
    }
    // A virtual client with an empty node list gets none.
    {
        WorkerRun run(
            request("operationType=\"0\"", Entry{.name = "vm51", .infoExtra = "<clientProps isVirtualClient=\"1\"/>"}),
            nullptr);
        NXInstallManagerClient& worker = run.make(nullptr);
        worker.SetClientErrorInResponse(*run.cache.GetClientError());
        auto* info = run.response.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
        EXPECT_EQ(info->getlistobject(App::ClientInfo::physicalClients, false), nullptr);
        EXPECT_EQ(run.responseError()->getint64(KELError::errorCode), 0);
        // With no recorded error the code is written as 0 but the level is left unset. Reading the
        // level would give 0 either way, hence the check with isSet().
        EXPECT_FALSE(run.responseError()->isSet(KELError::errorLevel));
    }
}

// ==== Failover Hubnode record and owner ==============================================

TEST_F(ClientWorkerTest, FailoverRecordAndOwner)
{
    addClient(60, "fo60", "fo60.example");
    addClient(61, "linked61", "linked61.example");
    const char* failover = "<failoverHubnode instanceName=\"Instance002\" linkedClientName=\"%s\" active=\"1\"/>";
    // The second round names a linked client that does not exist. The update still succeeds, and
    // the link that the first round stored on client 61 is still there afterwards.
    for (const std::string linked : {"linked61", "missing"}) {
        char extra[256];
        std::snprintf(extra, sizeof extra, failover, linked.c_str());
        WorkerRun run(request("operationType=\"0\"", Entry{.name = "fo60", .extra = extra}), nullptr);
        run.cache.SetClientId(60);
        EXPECT_TRUE(run.make(nullptr).UpdateFailoverHNInfo()) << linked;
    }
    EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = 60 AND attrName = 'Failover Hubnode Instance'"),
              "Instance002");
    // The properties are spread over three clients: the instance name on the failover client 60,
    // the active client on the Hubnode's own client 2, and the link on client 61. The last two
    // hold the id of client 60 as text, not its name.
    EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = 2 AND attrName = 'Active Hubnode Client'"),
              "60");
    EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = 61 AND attrName = 'Linked Hubnode Client'"),
              "60");
    EXPECT_EQ(scalar("SELECT count(*) FROM SCH_ClientEvent WHERE clientId = 60 AND deleted = 0"), 2);
    {
        WorkerRun run(
            request("operationType=\"0\"", Entry{.name = "fo60", .extra = "<failoverHubnode instanceName=\"I\"/>"}),
            nullptr);
        run.cache.SetClientId(60);
        // A failure while the schedules are set up fails the whole update, so the caller learns of
        // it.
        NxFaultInjection::ScopedArm fail(NXIM_OP_FAILOVER_SCHEDULES, NXDB_E_BUSY);
        EXPECT_FALSE(run.make(nullptr).UpdateFailoverHNInfo());
    }
    {
        // Without a failoverHubnode element there is nothing to record, and that counts as
        // success. No client id is needed in the cache for it.
        WorkerRun run(request("operationType=\"0\"", Entry{.name = "fo60"}), nullptr);
        EXPECT_TRUE(run.make(nullptr).UpdateFailoverHNInfo());
    }

    // The owner of a new server client: only with "SetClientOwnerForServers".
    const int alice = createUser("alice", "alice-pw-1");
    // Each call uses a fresh request, cache and worker, so only the database carries over from one
    // call to the next. A new client is expressed by the reinstall flag in the cache, and the
    // owner comes from the user id in the request.
    auto owner = [&](bool newClient) {
        auto req = request("operationType=\"0\"", Entry{.name = "fo60"});
        req->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
            ->setint64(NxEntities::UserEntity::userId, alice);
        WorkerRun run(std::move(req), nullptr);
        run.cache.SetClientId(60);
        run.cache.SetClientName("fo60");
        run.cache.SetClientAuthenticationEnabled(false);
        if (newClient)
            run.cache.SetClientReinstall(CLIENT_REINSTALL_BY_NAME);
        return run.make(nullptr).SetClientOwner();
    };
    EXPECT_TRUE(owner(true));
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientOwner WHERE clientId = 60"), 0);
    // A parameter set to 0 acts like one that is missing: the call succeeds and no owner is
    // stored.
    setParam("SetClientOwnerForServers", "0");
    EXPECT_TRUE(owner(true));
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientOwner WHERE clientId = 60"), 0);
    setParam("SetClientOwnerForServers", "1");
    EXPECT_TRUE(owner(false)); // no new client: skipped
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientOwner WHERE clientId = 60"), 0);
    EXPECT_TRUE(owner(true));
    EXPECT_EQ(scalar("SELECT userId FROM APP_ClientOwner WHERE clientId = 60"), alice);
    // Storing the owner also writes the user's name into the description of the client row.
    EXPECT_EQ(text("SELECT clientDescription FROM APP_Client WHERE id = 60"), "alice");
    // The three results are 1 for the owner, 2 for a client without any owner and 0 for a client
    // owned by somebody else. A caller that treats the result as a plain yes or no would mix up
    // the first two.
    EXPECT_EQ(NxInstallManagerDBReader(nullptr).GetClientOwnerStatus(60, alice), 1);
    EXPECT_EQ(NxInstallManagerDBReader(nullptr).GetClientOwnerStatus(61, alice), 2); // no owner at all
    EXPECT_EQ(NxInstallManagerDBReader(nullptr).GetClientOwnerStatus(60, alice + 1000), 0);
    {
        NxFaultInjection::ScopedArm fail(NXIM_OP_LAPTOP_OWNER, 1);
        EXPECT_FALSE(owner(true));
    }
}

// ==== Cluster information and active state ===========================================

TEST_F(ClientWorkerTest, ClusterInfoChangeNeedsTheOverrideFlag)
{
    addClient(70, "node70", "node70.example");
    addClient(71, "pm71", "pm71.example");
    addClient(72, "vm72", "vm72.example");
    // Client 70 is the one that changes later: it has two package rows and is the second argument
    // in both mappings. The package row of client 71 is there to show that other clients are left
    // alone.
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (70, 1), (70, 51), (71, 1)");
    NxAPP_VMToPMMap(nullptr).AddMapping(71, 70);
    NxAPP_VMToPMMap(nullptr).AddMapping(72, 70);

    struct Case {
        int operation;
        bool installMode, requestedVirtual, storedVirtual, overrideFlag;
        bool allowed;
        int level; // of the recorded refusal
    };
    // A change is refused only when the requested and stored flags differ, the operation is a
    // requirements check or an install, and the override flag is missing. The check is refused
    // with level 1 although install mode is off; the install gets level 2. In the last case the
    // flags differ too, but operation 2 is let through.
    const Case cases[] = {
        {1, false, true, false, false, false, 1}, // requirements check: warning
        {0, true, true, false, false, false, 2},  // install: error
        {0, true, true, false, true, true, 0},    // override allowed
        {0, true, false, false, false, true, 0},  // flags agree
        {2, false, true, false, false, true, 0},  // not an install
    };
    for (const Case& c : cases) {
        WorkerRun run(request("operationType=\"" + std::to_string(c.operation) + "\"", Entry{.name = "node70"}),
                      nullptr);
        run.cache.SetClientOperation(c.operation);
        run.cache.SetInstallMode(c.installMode);
        run.cache.SetClientId(70);
        run.cache.SetClientName("node70");
        run.cache.SetVirtualFlag(c.requestedVirtual);
        run.cache.SetVirtualFlagInDB(c.storedVirtual);
        if (c.overrideFlag)
            run.cache.SetOverrideClusterInfoFlag();
        EXPECT_EQ(run.make(nullptr).CheckIfClusterInfoChangeAllowed(), c.allowed) << c.operation;
        EXPECT_EQ(nxcachetest::errorCode(run.cache),
                  c.level ? static_cast<long long>(NX_MSG_CLUSTER_INFO_DISCREPANCY) : 0);
        if (c.level) {
            EXPECT_EQ(nxcachetest::errorLevel(run.cache), c.level);
        }
        // Modifying changes nothing where the flags agree or nothing installs.
        if (c.allowed && (c.requestedVirtual == c.storedVirtual || !c.installMode)) {
            // The override case is left out here on purpose of the counts below: its flags differ
            // in install mode, so ModifyClusterInfo() would really delete the rows of client 70.
            EXPECT_TRUE(run.worker->ModifyClusterInfo());
        }
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_VMToPMMap"), 2);
    EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = 70"), 2);

    // A physical client becomes virtual: its mappings as the physical side
    // and all its package rows go.
    WorkerRun run(request("operationType=\"0\"", Entry{.name = "node70"}), nullptr);
    // The override flag is not set on this run, and ModifyClusterInfo() still makes the change. It
    // does not ask for permission itself, so CheckIfClusterInfoChangeAllowed() has to be called,
    // and its answer respected, beforehand.
    run.cache.SetInstallMode(true);
    run.cache.SetClientId(70);
    run.cache.SetVirtualFlag(true);
    run.cache.SetVirtualFlagInDB(false);
    NXInstallManagerClient& worker = run.make(nullptr);
    {
        NxFaultInjection::ScopedArm fail(NXIM_OP_VM_TO_PM_REMOVE_ALL, NXDB_E_BUSY);
        EXPECT_FALSE(worker.ModifyClusterInfo());
        EXPECT_EQ(worker.GetDBRetCode(), NXDB_E_BUSY);
    }
    // The same worker is used again after the failure and now succeeds, so an earlier database
    // error does not block a second attempt.
    EXPECT_TRUE(worker.ModifyClusterInfo());
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_VMToPMMap"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = 70"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = 71"), 1);
}

TEST_F(ClientWorkerTest, ActiveStateChangesAndAFailedDeactivationIsReported)
{
    addClient(80, "ma80", "ma80.example");
    // Runs one activation or deactivation with a fresh worker and returns its result. The entry is
    // named ma80 throughout; the id in the cache decides which client is changed.
    auto state = [&](unsigned long clientId, int operation, int upgrade, bool mediaAgent, bool activate) {
        WorkerRun run(request("operationType=\"" + std::to_string(operation) + "\"", Entry{.name = "ma80"}), nullptr);
        run.cache.SetClientId(static_cast<int>(clientId));
        run.cache.SetClientOperation(operation);
        run.cache.SetClientUpgradeFlag(upgrade);
        run.cache.SetMediaAgent(mediaAgent);
        NXInstallManagerClient& worker = run.make(nullptr);
        return activate ? worker.ChangeClientActiveState(true) : worker.DeActivateClient();
    };
    auto enabled = [&](unsigned long clientId, int activity) {
        // Starts as false, so a true result can only have been set by the query.
        bool on = false;
        EXPECT_EQ(JMActivityCtrl::isClientEnabled(clientId, activity, on, nullptr), NXDB_OK);
        return on;
    };
    // The Hubnode's own client is never deactivated; client 0 is skipped;
    // a fresh install changes nothing.
    EXPECT_TRUE(state(2, 19, 0, false, false));
    EXPECT_TRUE(state(0, 19, 0, false, false));
    EXPECT_TRUE(state(80, 0, 0, false, false));
    // The three skipped calls all report success, so the empty table is what proves that they
    // wrote nothing.
    EXPECT_EQ(scalar("SELECT count(*) FROM JM_ActivityControl"), 0);
    EXPECT_TRUE(state(2, 0, CLIENT_UPGRADE_REQUESTED, false, true));
    EXPECT_TRUE(enabled(2, NX_ACTIVITY_BACKUP));

    EXPECT_TRUE(state(80, 19, 0, true, false));
    EXPECT_FALSE(enabled(80, NX_ACTIVITY_BACKUP));
    EXPECT_FALSE(enabled(80, NX_ACTIVITY_RESTORE));
    // Set to true so that the false expected below must come from the query. The later check after
    // the upgrade works the other way round, starting from the false left here.
    bool active = true;
    EXPECT_EQ(NXMMDBMediaAgent(80).getMediaAgentStatus(active, nullptr), NXDB_OK);
    EXPECT_FALSE(active);
    // An upgrade install activates again.
    EXPECT_TRUE(state(80, 0, CLIENT_UPGRADE_REQUESTED, true, true));
    EXPECT_TRUE(enabled(80, NX_ACTIVITY_BACKUP));
    EXPECT_TRUE(enabled(80, NX_ACTIVITY_RESTORE));
    EXPECT_EQ(NXMMDBMediaAgent(80).getMediaAgentStatus(active, nullptr), NXDB_OK);
    EXPECT_TRUE(active);
    // A media-agent status that cannot be set still disables the activity.
    {
        NxFaultInjection::ScopedArm fail(NXMM_OP_MEDIA_AGENT_STATUS, NXDB_E_BUSY);
        EXPECT_TRUE(state(80, 19, 0, true, false));
        EXPECT_FALSE(enabled(80, NX_ACTIVITY_RESTORE));
    }
    // Activity that cannot be disabled fails the deactivation; the other
    // activity is still tried. Activation only logs.
    EXPECT_TRUE(state(80, 0, CLIENT_UPGRADE_REQUESTED, false, true));
    {
        // Armed without a count, the failure hits the first change only. That is the backup
        // activity, which stays enabled, while the restore activity that follows is disabled as
        // usual. The result is still false, because one of the two failed.
        NxFaultInjection::ScopedArm fail(NXJM_OP_ENABLE_DISABLE_CLIENT, NXDB_E_BUSY);
        EXPECT_FALSE(state(80, 19, 0, false, false));
    }
    EXPECT_TRUE(enabled(80, NX_ACTIVITY_BACKUP));
    EXPECT_FALSE(enabled(80, NX_ACTIVITY_RESTORE));
    {
        NxFaultInjection::ScopedArm fail(NXJM_OP_ENABLE_DISABLE_CLIENT, NXDB_E_BUSY);
        EXPECT_TRUE(state(80, 0, CLIENT_UPGRADE_REQUESTED, false, true));
    }
}

// ==== The worker's own logger =========================================================

TEST_F(ClientWorkerTest, EachWorkerKeepsItsOwnRequestsLoggingSetting)
{
    constexpr int kRounds = 50;
    // One counter per thread. Each thread writes only its own element and the values are read
    // after both joins, so no lock is needed.
    std::vector<int> wrong(2, 0);
    auto run = [&](int which) {
        for (int i = 0; i < kRounds; ++i) {
            WorkerRun r(nxcachetest::request("operationType=\"2\"", {Entry{.name = "c"}}), nullptr);
            // The setting goes into the cache before the worker is made, so it is in place when
            // the worker sets up its logger. The two threads use opposite values.
            r.cache.SetDisableLoggingFlag(which == 1);
            NXInstallManagerClient& worker = r.make(nullptr);
            // Gives the other thread a chance to make its worker between the creation of this one
            // and the check. If both shared one logger, the other thread's setting could then show
            // up here and be counted as wrong.
            std::this_thread::yield();
            if (worker.GetLog().IsLoggingDisabled() != (which == 1))
                ++wrong[which];
            worker.SetError("test", "a line");
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(wrong[0], 0);
    EXPECT_EQ(wrong[1], 0);
}

} // namespace
