// Pre-imaged clients docked against test peers on loopback that play the
// machines: the configuration fetched from the machine (or received as the
// file it sends) is registered here rewritten for this Hubnode and sent back
// with DOCK_CLIENT; refusals (a client registered already, a state that
// cannot be read, another Hubnode, loopback host names, a silent machine)
// register nothing and send nothing more; docks at once each read their own
// file; every dock gives the client a fresh password, the one it is sent.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "lifecycle/NXPreImagedClient.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBDatabase.h"
#include "support/NXLifecycleTestSupport.h"
#include "support/NXTestClientPeer.h"
#include "support/NxWaitFor.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NxEntities::ClientEntity;
using peertest::NXTestClientPeer;
using peertest::Reply;

// The pre-image configuration a machine prepared: its client `name` (none
// when empty) on `host`, reached at `port`, meant for the Hubnode
// `hubnodeHost` (no Hubnode block when empty), with package 1. `extra` goes
// into the request after the first entry.
std::string preImageXml(const std::string& name, const std::string& host, unsigned port, const std::string& hubnodeHost,
                        const std::string& extra = "", const std::string& entityExtra = "",
                        const std::string& clientExtra = "")
{
    std::string xml = "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"1\">";
    if (!hubnodeHost.empty())
        xml += "<hubnodeInfo><hubnodeClient clientName=\"their-hub\" hostName=\"" + hubnodeHost + "\"/></hubnodeInfo>";
    xml += "<clients><clientInfo><client nxdPort=\"" + std::to_string(port) +
           "\" evmgrcPort=\"8402\" installDirectory=\"/opt/nx\" " + clientExtra + "><clientEntity" +
           (name.empty() ? std::string() : " clientName=\"" + name + "\"") + " hostName=\"" + host + "\" " +
           entityExtra +
           "/><osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
           "<displayInfo osName=\"Windows Server 2003\" processorType=\"x86\"/></osInfo>"
           "<jobResultsDir path=\"/opt/nx/JobResults\"/>"
           "<versionInfo buildString=\"BUILD80\"><release releaseString=\"11\"/></versionInfo></client>"
           "<clientProps binarySetId=\"1\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/></clientInfo>"
           "<components><packages packageId=\"1\"/></components></clients>" +
           extra + "<error errorCode=\"0\"/></NXInstallManager_ClientSetup>";
    return xml;
}

ClientSetup preImage(const std::string& xml)
{
    ClientSetup request;
    std::string error;
    EXPECT_EQ(request.unserialize(xml, {}, &error), CN_CODEC_OK) << error << "\n" << xml;
    return request;
}

const App::Client* clientOf(const CNMessageBase& request)
{
    return peertest::clientOf(const_cast<CNMessageBase&>(request));
}

class PreImagedClientTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        m_userId = createUser("dock-admin", "Dock-admin-password-1");
        // The product catalogue of a new domain: the file-system package.
        loadFileSystemCatalogue();
        configure();
    }

    // The fixture's configuration: requests to clients in plain TCP on
    // loopback; `session` and `hubnode` add keys to those sections.
    void configure(const std::string& session = "", const std::string& hubnode = "")
    {
        loadConfiguration("sBaseDirectory=" + m_dir + "\n", "sClientName=hubnode\n" + hubnode,
                          clientSessions(30) + session);
    }

    // Docks the machine on `host` at `port`; the entity as the call left it
    // in `client`.
    int dock(const std::string& host, unsigned port, ClientEntity* out = nullptr)
    {
        ClientEntity client;
        client.setstring(ClientEntity::hostName, host);
        NxEntities::UserEntity user;
        user.setint64(NxEntities::UserEntity::userId, m_userId);
        std::string noPath;
        const int rc = ConfigurePreImagedClient(client, static_cast<int>(port), false, true, noPath, user);
        if (out)
            *out = client;
        return rc;
    }

    long long clientsNamed(const std::string& name)
    {
        return scalar("SELECT count(*) FROM APP_Client WHERE name = '" + name + "'");
    }

    // The plain text of a stored password, remembered as a secret.
    std::string plainOf(const std::string& storedForm)
    {
        std::string plain;
        EXPECT_EQ(UtilDecrypt(storedForm.c_str(), plain), 0);
        m_secrets.push_back(storedForm);
        if (!plain.empty())
            m_secrets.push_back(plain);
        return plain;
    }

    std::string preImageDirectory() { return m_dir + "/PreImagedClients"; }

    std::string workflowDirectory() { return m_dir + "/workflows"; }

    // The site's workflows in their directory, as the configuration's
    // [Workflow] section names it.
    void configureWorkflows()
    {
        std::filesystem::create_directories(workflowDirectory());
        configure("[Workflow]\nsDirectory=" + workflowDirectory() + "\nnTimeoutSeconds=60\n");
    }

    // The client-setup message's "preProcess" step mapped to workflow
    // `name`; a definition (with `flags`) and its `program` only when a
    // program is given.
    void mapPreProcess(const std::string& name, const std::string& program = "", int flags = 0)
    {
        static int workflowId = 0;
        ++workflowId;
        if (!program.empty()) {
            exec("INSERT INTO WF_Definition (WorkflowId, Name, flags, userId) VALUES (" + std::to_string(workflowId) +
                 ", '" + name + "', " + std::to_string(flags) + ", 1)");
            const std::string path = workflowDirectory() + "/" + name;
            std::ofstream(path) << program;
            ::chmod(path.c_str(), 0755);
        }
        exec("INSERT INTO App_MessageHandler (messagename, workflowname, type, enabled, executedby, workflowId) "
             "VALUES ('NXInstallManager_ClientSetup', '" +
             name + "', 'preProcess', 1, 'NXD', " + std::to_string(workflowId) + ")");
    }

    // How many times workflow `name` ran (its program writes a line each time).
    int workflowRuns(const std::string& name)
    {
        std::ifstream in(workflowDirectory() + "/" + name + ".runs");
        return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }

    // A "preProcess" program that counts its runs and passes the request on
    // unchanged; it first waits for `release` to exist, when one is named,
    // having made `started`.
    std::string passingOn(const std::string& started = "", const std::string& release = "")
    {
        std::string program = "#!/bin/sh\ncat >/dev/null\necho run >> \"$0.runs\"\n";
        if (!release.empty())
            program += ": > '" + started + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.01; done\n";
        return program + "echo '<App_BusinessLogicWorkFlowOutputs returnCode=\"1\"/>'\n";
    }

    int m_userId = 0;
};

TEST_F(PreImagedClientTest, ADockFromTheFetchedConfigurationOrTheSentFileRegistersItRewrittenForThisHubnode)
{
    configure("nAllowOlderClients=1\n");
    const std::string peerPassword = stored("chosen-by-the-machine");
    const auto hubnodeRow = rows("SELECT * FROM APP_Client WHERE id = 2");
    struct Case {
        const char* name;
        bool sentAsFile;
        const char* requestedHubnode; // "" : the configuration names no Hubnode
    };
    for (const Case& c : {Case{"imaged-fetched", false, "@@HUBNODE@@"}, Case{"imaged-file", true, ""}}) {
        SCOPED_TRACE(c.name);
        const std::string host = peertest::privateLoopbackAddress();
        // The machine's configuration names its client by an id and GUID
        // of its own and carries a password of its own, and a second entry
        // that names another client.
        std::unique_ptr<NXTestClientPeer> peer;
        std::string xml;
        auto configuration = [&](unsigned port) {
            return preImageXml(c.name, "machine.local", port, c.requestedHubnode,
                               "<clientInfo><client><clientEntity clientName=\"bystander\" hostName=\"b.example\"/>"
                               "</client></clientInfo>",
                               "clientId=\"2\" GUID=\"guid-of-the-machine\"", "password=\"" + peerPassword + "\"");
        };
        if (c.sentAsFile) {
            // The machine does not answer the request for its configuration
            // (it ends the session) and sends its file instead, announced
            // under a name of its own.
            peer = std::make_unique<NXTestClientPeer>(std::vector<Reply>{Reply::close(), peertest::echoEntry()},
                                                      nullptr, host);
            const std::string file = m_dir + "/" + c.name + ".xml";
            std::ofstream(file) << configuration(peer->port());
            peer->serveFile(file, "announced-by-the-machine.xml");
        } else {
            // The port is known once the peer listens: its script answers
            // with a configuration made from the request it gets.
            peer = std::make_unique<NXTestClientPeer>(
                std::vector<Reply>{
                    Reply::answer([&](const ClientSetup&) { return std::make_unique<ClientSetup>(preImage(xml)); }),
                    peertest::echoEntry()},
                nullptr, host);
            xml = configuration(peer->port());
        }

        ClientEntity client;
        ASSERT_EQ(dock(host, peer->port(), &client), 0);
        const long long id = client.getint64(ClientEntity::clientId);
        EXPECT_GT(id, 2);

        // The client row: its name as the machine gave it, the host it was
        // reached at, this Hubnode, no mark once docked, a fresh password.
        const auto row = rows("SELECT name, net_hostname, hnHostName, preConfigured, nxdPort, client_password, GUID "
                              "FROM APP_Client WHERE id = " +
                              std::to_string(id));
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0][0], c.name);
        EXPECT_EQ(row[0][1], host);
        EXPECT_EQ(row[0][2], "hub.example");
        EXPECT_EQ(row[0][3], "0");
        EXPECT_EQ(row[0][4], std::to_string(peer->port()));
        const std::string password = plainOf(row[0][5]);
        EXPECT_FALSE(password.empty());
        EXPECT_NE(password, "chosen-by-the-machine");
        EXPECT_NE(password, c.name);
        EXPECT_EQ(client.getstring(ClientEntity::GUID), row[0][6]);
        m_secrets.push_back(row[0][6]);
        // Its package and its properties are recorded.
        EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = " + std::to_string(id) +
                         " AND kelPackageID = 1"),
                  1);
        EXPECT_GT(scalar("SELECT count(*) FROM APP_ClientProp WHERE clientId = " + std::to_string(id)), 0);
        // Only the docked client: the other entry is not registered, and
        // the Hubnode's own client (whose id the machine stated) is as it
        // was.
        EXPECT_EQ(clientsNamed("bystander"), 0);
        EXPECT_EQ(rows("SELECT * FROM APP_Client WHERE id = 2"), hubnodeRow);

        // The machine was asked for its configuration, then docked with the
        // rewritten one: this Hubnode's names and GUID, its client's
        // identity, and the password stored for it.
        ASSERT_TRUE(peer->waitForRequests(2));
        const std::vector<ClientSetup> requests = peer->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].getint64(ClientSetup::operationType), NXInstallManager::GET_PREIMAGE_CONFIG);
        EXPECT_EQ(requests[0].getint64(ClientSetup::requestFlags) & NXInstallManager::REQUEST_FLAG_PREIMAGE_FETCH,
                  NXInstallManager::REQUEST_FLAG_PREIMAGE_FETCH);
        EXPECT_EQ(peertest::entityOf(requests[0])->getstring(ClientEntity::hostName), host);
        const ClientSetup& docked = requests[1];
        EXPECT_EQ(docked.getint64(ClientSetup::operationType), NXInstallManager::DOCK_CLIENT);
        const auto* hubnode = docked.getObjectAccessor(ClientSetup::hubnodeInfo)
                                  ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient);
        EXPECT_EQ(hubnode->getstring(ClientEntity::hostName), "hub.example");
        EXPECT_EQ(hubnode->getstring(ClientEntity::clientName), "hubnode");
        EXPECT_EQ(hubnode->getstring(ClientEntity::GUID), text("SELECT GUID FROM APP_Client WHERE id = 2"));
        EXPECT_EQ(peertest::entityOf(docked)->getstring(ClientEntity::clientName), c.name);
        EXPECT_EQ(peertest::entityOf(docked)->getstring(ClientEntity::hostName), host);
        EXPECT_EQ(peertest::entityOf(docked)->getstring(ClientEntity::GUID), row[0][6]);
        EXPECT_EQ(peertest::entityOf(docked, 1), nullptr) << "the machine gets its own entry only";
        EXPECT_EQ(clientOf(docked)->getstring(App::Client::password), row[0][5]);

        if (c.sentAsFile) {
            // The file was asked for by its name, stored under that name in
            // a directory of the dock's own, and is gone.
            EXPECT_EQ(peer->fileRequests(), std::vector<std::string>{NX_PREIMAGE_FILE_NAME});
            EXPECT_EQ(peer->storedNames(), std::vector<std::string>{NX_PREIMAGE_FILE_NAME});
            ASSERT_TRUE(std::filesystem::is_directory(preImageDirectory()));
            EXPECT_TRUE(std::filesystem::is_empty(preImageDirectory()));
            // Made by the dock, for the service only.
            EXPECT_EQ(std::filesystem::status(preImageDirectory()).permissions(), std::filesystem::perms::owner_all);
        } else {
            EXPECT_TRUE(peer->fileRequests().empty());
        }
    }
}

// A site that pre-processes client-setup requests with a "preProcess"
// workflow: a dock's registration is pre-processed once, before the dock
// holds the request semaphore or a transaction, so the workflow's answer
// decides. One that passes the request on lets the machine register; a
// mapping to a workflow that is not defined, or not active, is no workflow.
// The honest twin: a domain without any workflow.
TEST_F(PreImagedClientTest, ADockOnASiteThatPreProcessesRequestsRegistersTheMachine)
{
    configureWorkflows();
    struct Case {
        const char* what;
        const char* client;
        const char* mapped;  // the workflow mapped to "preProcess" (none: nullptr)
        const char* program; // its program (none: the workflow is not defined)
        int flags;
        int runs;
    };
    const std::string passing = passingOn();
    const Case cases[] = {
        {"no workflow", "imaged-plain", nullptr, nullptr, 0, 0},
        {"a workflow that passes the request on", "imaged-passed", "PassOn", passing.c_str(), 0, 1},
        {"a mapping to a workflow never defined", "imaged-undefined", "NeverDefined", nullptr, 0, 0},
        {"a mapping to a disabled workflow", "imaged-disabled", "Disabled", passing.c_str(), 0x1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM App_MessageHandler; DELETE FROM WF_Definition");
        if (c.mapped)
            mapPreProcess(c.mapped, c.program ? c.program : "", c.flags);
        const std::string host = peertest::privateLoopbackAddress();
        std::string xml;
        NXTestClientPeer peer(
            {Reply::answer([&](const ClientSetup&) { return std::make_unique<ClientSetup>(preImage(xml)); }),
             peertest::echoEntry()},
            nullptr, host);
        xml = preImageXml(c.client, "machine.local", peer.port(), "@@HUBNODE@@");

        EXPECT_EQ(dock(host, peer.port()), 0);
        EXPECT_EQ(clientsNamed(c.client), 1);
        EXPECT_EQ(text(std::string("SELECT preConfigured FROM APP_Client WHERE name = '") + c.client + "'"), "0")
            << "docked";
        if (c.mapped) {
            EXPECT_EQ(workflowRuns(c.mapped), c.runs);
        }
        ASSERT_TRUE(peer.waitForRequests(2));
        EXPECT_EQ(peer.requests()[1].getint64(ClientSetup::operationType), NXInstallManager::DOCK_CLIENT);
    }
    EXPECT_EQ(logs().find("would be waited for while this thread holds a database connection"), std::string::npos);
}

// While a dock waits for the site's "preProcess" workflow it holds no
// database connection and not the request semaphore: an install started
// meanwhile goes through, and the dock registers its machine once the
// workflow answers.
TEST_F(PreImagedClientTest, ADockWaitingForItsPreProcessWorkflowHoldsNothing)
{
    configureWorkflows();
    const std::string started = m_dir + "/workflow-started";
    const std::string release = m_dir + "/workflow-release";
    mapPreProcess("Slow", passingOn(started, release));
    const std::string host = peertest::privateLoopbackAddress();
    std::string xml;
    NXTestClientPeer machine(
        {Reply::answer([&](const ClientSetup&) { return std::make_unique<ClientSetup>(preImage(xml)); }),
         peertest::echoEntry()},
        nullptr, host);
    xml = preImageXml("imaged-slowly", "machine.local", machine.port(), "@@HUBNODE@@");
    // The workflow is let go on every way out of the test.
    struct Release {
        std::string path;
        ~Release() { std::ofstream(path).close(); }
    } letGo{release};

    std::future<int> docked = std::async(std::launch::async, [&] { return dock(host, machine.port()); });
    ASSERT_TRUE(nxWaitUntil([&] { return std::filesystem::exists(started); })) << logs();
    EXPECT_EQ(NXDBDatabase::current()->connectionsLeased(), 0u);
    const std::string password = stored("made-for-installed-meanwhile");
    std::future<long> install = std::async(std::launch::async, [&] {
        ClientSetup request = preImage(
            preImageXml("installed-meanwhile", "meanwhile.example", 8400, "", "", "", "password=\"" + password + "\""));
        request.setstring(ClientSetup::instanceName, "Instance001");
        CNMessageBase* out = nullptr;
        ProcessClientSetupRequestOnHN(&request, &out);
        std::unique_ptr<CNMessageBase> answer(out);
        return answer ? GetKELErrorCodeFromXML(static_cast<ClientSetup*>(answer.get())) : -1L;
    });
    const bool installedMeanwhile =
        nxWaitUntil([&] { return install.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    EXPECT_TRUE(installedMeanwhile) << "the install waited for the dock's workflow";
    EXPECT_EQ(NXDBDatabase::current()->connectionsLeased(), 0u);
    std::ofstream(release).close();

    EXPECT_EQ(install.get(), 0) << logs();
    EXPECT_EQ(docked.get(), 0) << logs();
    EXPECT_EQ(clientsNamed("installed-meanwhile"), 1);
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = 'imaged-slowly'"), "0") << "docked";
    EXPECT_EQ(workflowRuns("Slow"), 1);
}

// A site whose "preProcess" workflow sends a dock's registration to this
// Hubnode's domain: the client's auto-registration row is written with the
// registration, in its transaction. A dock that fails once it is prepared
// (its registration refused, its mark or its commit failing) leaves the
// rows as they were: none new, one from before untouched. The honest twins:
// a dock that succeeds writes the row (or touches the one from before), and
// a machine that refuses DOCK_CLIENT after the registration was committed
// leaves the client registered, with its row.
TEST_F(PreImagedClientTest, ADockThatFailsOnceItIsPreparedLeavesTheAutoRegistrationRowsAsTheyWere)
{
    configureWorkflows();
    mapPreProcess("PassOn", passingOn());
    // This Hubnode's connection row: the workflow's request, naming this
    // Hubnode's host, names its domain.
    exec("INSERT INTO APP_OrbisInfo (orbisId, OBHostName) VALUES (2, 'hub.example')");

    enum class Fails { Never, Registration, Mark, Commit, DockRefusedByTheMachine };
    struct Case {
        const char* what;
        const char* client;
        bool rowBefore;
        Fails fails;
    };
    const Case cases[] = {
        {"a dock that succeeds", "reg-docked", false, Fails::Never},
        {"a dock that succeeds, a row from before", "reg-docked-again", true, Fails::Never},
        {"the registration refused", "reg-refused", false, Fails::Registration},
        {"the registration refused, a row from before", "reg-refused-again", true, Fails::Registration},
        {"the mark failing", "reg-unmarked", false, Fails::Mark},
        {"the mark failing, a row from before", "reg-unmarked-again", true, Fails::Mark},
        {"the commit failing, a row from before", "reg-uncommitted", true, Fails::Commit},
        {"the machine refusing its dock", "reg-dock-refused", false, Fails::DockRefusedByTheMachine},
    };
    const std::string registrationRows =
        "SELECT name, targetOBId, userName, password, clientGroup, flag, created, lastAccessed, installerLogin "
        "FROM APP_RegisterClient ORDER BY name";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string client = c.client;
        if (c.rowBefore) {
            exec("INSERT INTO APP_RegisterClient (name, targetOBId, userName, password, clientGroup, flag, created, "
                 "lastAccessed) VALUES ('" +
                 client + "', 2, 'kept-user', '', 'kept-group', 0, 1, 1)");
        }
        const auto before = rows(registrationRows);
        const std::string host = peertest::privateLoopbackAddress();
        std::string xml;
        const Reply refuse = Reply::answerWith(peertest::replyFor(client, host, 0, -1));
        std::vector<Reply> replies = {
            Reply::answer([&](const ClientSetup&) { return std::make_unique<ClientSetup>(preImage(xml)); })};
        if (c.fails == Fails::DockRefusedByTheMachine)
            replies.insert(replies.end(), {refuse, refuse});
        else
            replies.push_back(peertest::echoEntry());
        NXTestClientPeer peer(replies, nullptr, host);
        xml = preImageXml(client, "machine.local", peer.port(), "@@HUBNODE@@");

        int rc = 0;
        if (c.fails == Fails::Registration) {
            // The database refuses the client's record.
            exec("CREATE TRIGGER refuse_client BEFORE INSERT ON APP_Client WHEN NEW.name = '" + client +
                 "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
            rc = dock(host, peer.port());
            exec("DROP TRIGGER refuse_client");
        } else if (c.fails == Fails::Mark || c.fails == Fails::Commit) {
            // Cut once the client is registered, inside the dock's
            // transaction: the mark's write, or the commit, fails there.
            const std::string marker = m_dir + "/registered-" + client;
            NxFaultInjection::armPause(NX_PAUSE_DOCK_REGISTERED, marker);
            std::future<int> cut = std::async(std::launch::async, [&] { return dock(host, peer.port()); });
            // The dock is let go on every way out, before its future waits.
            struct Release {
                ~Release() { NxFaultInjection::disarmPause(); }
            } release;
            ASSERT_TRUE(nxWaitForFile(marker, std::chrono::seconds(60))) << logs();
            NxFaultInjection::ScopedArm fault(c.fails == Fails::Mark ? NXAM_OP_CLIENT_UPDATE : NXDB_OP_COMMIT_TRAN,
                                              NXDB_E_ERROR);
            NxFaultInjection::disarmPause();
            rc = cut.get();
        } else {
            rc = dock(host, peer.port());
        }

        const bool registered = c.fails == Fails::Never || c.fails == Fails::DockRefusedByTheMachine;
        EXPECT_EQ(rc, c.fails == Fails::Never ? 0 : -1);
        EXPECT_EQ(clientsNamed(client), registered ? 1 : 0);
        if (!registered) {
            EXPECT_EQ(rows(registrationRows), before) << "the failed dock left its row";
            continue;
        }
        const auto row = rows("SELECT targetOBId, userName, clientGroup, flag, created, lastAccessed FROM "
                              "APP_RegisterClient WHERE name = '" +
                              client + "'");
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0][0], "2") << "this Hubnode's domain";
        EXPECT_EQ(row[0][3], "0");
        if (c.rowBefore) {
            // The row from before is only touched.
            EXPECT_EQ(row[0][1], "kept-user");
            EXPECT_EQ(row[0][2], "kept-group");
            EXPECT_EQ(row[0][4], "1");
            EXPECT_NE(row[0][5], "1");
        }
        EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegisterClient"),
                  static_cast<long long>(before.size()) + (c.rowBefore ? 0 : 1));
    }
    EXPECT_EQ(workflowRuns("PassOn"), static_cast<int>(std::size(cases)));
}

TEST_F(PreImagedClientTest, RefusedDocksRegisterNothingAndSendNoDock)
{
    // A client registered already, without the pre-configured mark, and one
    // with the mark whose state cannot be read.
    exec("INSERT INTO APP_Client (name, net_hostname, client_password) VALUES ('registered', 'r.example', '')");
    exec("INSERT INTO APP_Client (name, net_hostname, preConfigured) VALUES ('unreadable', 'u.example', 1)");
    struct Case {
        const char* what;
        std::string name;
        std::string reportedHost;
        std::string hubnodeHost;
        bool breakStateRead = false;
    };
    const std::vector<Case> cases = {
        {"a registered client", "registered", "machine.local", "@@HUBNODE@@"},
        {"a state that cannot be read", "unreadable", "machine.local", "@@HUBNODE@@", true},
        {"another Hubnode", "imaged-elsewhere", "machine.local", "otherhub.example"},
        {"localhost in capitals", "loop-1", "LOCALHOST", "@@HUBNODE@@"},
        {"the IPv4 loopback address", "loop-2", "127.0.0.1", "@@HUBNODE@@"},
        {"the IPv6 loopback address", "loop-3", "::1", "@@HUBNODE@@"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string host = peertest::privateLoopbackAddress();
        std::string xml;
        NXTestClientPeer peer(
            {Reply::answer([&](const ClientSetup&) { return std::make_unique<ClientSetup>(preImage(xml)); }),
             peertest::echoEntry()},
            nullptr, host);
        xml = preImageXml(c.name, c.reportedHost, peer.port(), c.hubnodeHost);
        const auto before = rows("SELECT id, name, net_hostname, client_password, preConfigured, modified FROM "
                                 "APP_Client ORDER BY id");
        std::unique_ptr<NxFaultInjection::ScopedArm> broken;
        if (c.breakStateRead)
            broken = std::make_unique<NxFaultInjection::ScopedArm>(NXAM_OP_CLIENT_PRECONFIGURED, NXDB_E_ERROR, 100);

        EXPECT_EQ(dock(host, peer.port()), -1);
        broken.reset();
        EXPECT_EQ(rows("SELECT id, name, net_hostname, client_password, preConfigured, modified FROM APP_Client "
                       "ORDER BY id"),
                  before);
        EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId > 2"), 0);
        // Only the request for the configuration went to the machine.
        EXPECT_EQ(peer.requestCount(), 1u);
    }
    const std::string log = logs();
    EXPECT_NE(log.find("The given client is already installed as a real client. Conversion not allowed"),
              std::string::npos);
    EXPECT_NE(log.find("Failed to determine if the client id"), std::string::npos);
    EXPECT_NE(log.find("Client has already been registered to HN [otherhub.example(otherhub)], cannot dock to HN "
                       "[hub.example(hub)]"),
              std::string::npos);
    EXPECT_NE(log.find("Client registration is not allowed for hostName [LOCALHOST]"), std::string::npos);
}

TEST_F(PreImagedClientTest, AMachineThatDoesNotAnswerLeavesNothingRegistered)
{
    // Neither the request for the configuration nor the one for the file
    // is answered.
    configure("nAllowOlderClients=1\n");
    const std::string host = peertest::privateLoopbackAddress();
    NXTestClientPeer peer({Reply::silence()}, nullptr, host);
    std::future<int> docked = std::async(std::launch::async, [&] { return dock(host, peer.port()); });
    ASSERT_TRUE(peer.waitForRequests(1));
    // The machine goes away: the session waiting for its answer ends, and
    // the file cannot be asked for either.
    peer.stop();
    EXPECT_EQ(docked.get(), -1);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE id > 2"), 0);
    EXPECT_NE(logs().find("Failed to get preimageMode XML file from client [" + host + "]."), std::string::npos);
}

TEST_F(PreImagedClientTest, TwoDocksAtOnceEachReadTheFileTheirMachineSent)
{
    configure("nAllowOlderClients=1\n");
    struct Machine {
        std::string name;
        std::string host = peertest::privateLoopbackAddress();
        std::unique_ptr<NXTestClientPeer> peer{};
    };
    Machine a{"imaged-a"}, b{"imaged-b"};
    for (Machine* m : {&a, &b}) {
        m->peer = std::make_unique<NXTestClientPeer>(std::vector<Reply>{Reply::close(), peertest::echoEntry()}, nullptr,
                                                     m->host);
        const std::string file = m_dir + "/" + m->name + ".xml";
        std::ofstream(file) << preImageXml(m->name, "machine.local", m->peer->port(), "@@HUBNODE@@");
    }
    // Each machine sends its file (under the same name) only once the other
    // has been asked for its own: both files are on their way at once.
    a.peer->serveFile(m_dir + "/imaged-a.xml", NX_PREIMAGE_FILE_NAME,
                      [&] { EXPECT_TRUE(b.peer->waitForFileRequests(1)); });
    b.peer->serveFile(m_dir + "/imaged-b.xml", NX_PREIMAGE_FILE_NAME,
                      [&] { EXPECT_TRUE(a.peer->waitForFileRequests(1)); });

    std::future<int> first = std::async(std::launch::async, [&] { return dock(a.host, a.peer->port()); });
    std::future<int> second = std::async(std::launch::async, [&] { return dock(b.host, b.peer->port()); });
    EXPECT_EQ(first.get(), 0);
    EXPECT_EQ(second.get(), 0);

    // Each client is registered from its own machine's file, on its host.
    EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE name = 'imaged-a'"), a.host);
    EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE name = 'imaged-b'"), b.host);
    for (Machine* m : {&a, &b}) {
        // Stored under the name asked for, never beside the other's file.
        EXPECT_EQ(m->peer->storedNames(), std::vector<std::string>{NX_PREIMAGE_FILE_NAME});
        ASSERT_TRUE(m->peer->waitForRequests(2));
        EXPECT_EQ(peertest::entityOf(m->peer->requests()[1])->getstring(ClientEntity::clientName), m->name);
    }
    EXPECT_TRUE(std::filesystem::is_empty(preImageDirectory()));
}

TEST_F(PreImagedClientTest, EachDockStoresAFreshPasswordAndSendsTheStoredOne)
{
    // The first dock registers the client, but the machine refuses its dock
    // (also the second time, with the firewall bypass): the client stays
    // registered and marked. The second dock registers it again and is
    // taken.
    const std::string host = peertest::privateLoopbackAddress();
    std::string xml;
    auto configuration =
        Reply::answer([&](const ClientSetup&) { return std::make_unique<ClientSetup>(preImage(xml)); });
    const Reply refuse = Reply::answerWith(peertest::replyFor("imaged-twice", host, 0, -1));
    NXTestClientPeer peer({configuration, refuse, refuse, configuration, peertest::echoEntry()}, nullptr, host);
    xml = preImageXml("imaged-twice", "machine.local", peer.port(), "@@HUBNODE@@");

    ClientEntity client;
    EXPECT_EQ(dock(host, peer.port(), &client), -1);
    const std::string firstStored = text("SELECT client_password FROM APP_Client WHERE name = 'imaged-twice'");
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = 'imaged-twice'"), "1");
    EXPECT_EQ(dock(host, peer.port()), 0);
    const std::string secondStored = text("SELECT client_password FROM APP_Client WHERE name = 'imaged-twice'");
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = 'imaged-twice'"), "0");
    EXPECT_EQ(clientsNamed("imaged-twice"), 1);

    const std::string firstPlain = plainOf(firstStored);
    const std::string secondPlain = plainOf(secondStored);
    EXPECT_FALSE(firstPlain.empty());
    EXPECT_NE(firstPlain, secondPlain);
    EXPECT_NE(firstPlain, "imaged-twice");

    ASSERT_TRUE(peer.waitForRequests(5));
    const std::vector<ClientSetup> requests = peer.requests();
    for (std::size_t i : {1u, 2u}) {
        EXPECT_EQ(requests[i].getint64(ClientSetup::operationType), NXInstallManager::DOCK_CLIENT);
        EXPECT_EQ(clientOf(requests[i])->getstring(App::Client::password), firstStored);
    }
    EXPECT_EQ(requests[4].getint64(ClientSetup::operationType), NXInstallManager::DOCK_CLIENT);
    EXPECT_EQ(clientOf(requests[4])->getstring(App::Client::password), secondStored);
}

TEST_F(PreImagedClientTest, ADockRefusedOnceIsTakenWithTheFirewallBypass)
{
    const std::string host = peertest::privateLoopbackAddress();
    std::string xml;
    auto configuration =
        Reply::answer([&](const ClientSetup&) { return std::make_unique<ClientSetup>(preImage(xml)); });
    NXTestClientPeer peer(
        {configuration, Reply::answerWith(peertest::replyFor("bypassed", host, 0, -1)), peertest::echoEntry()}, nullptr,
        host);
    xml = preImageXml("bypassed", "machine.local", peer.port(), "@@HUBNODE@@");
    EXPECT_EQ(dock(host, peer.port()), 0);
    ASSERT_TRUE(peer.waitForRequests(3));
    for (std::size_t i : {1u, 2u})
        EXPECT_EQ(peer.requests()[i].getint64(ClientSetup::operationType), NXInstallManager::DOCK_CLIENT);
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = 'bypassed'"), "0");
    EXPECT_NE(logs().find("Set bypass firewall and try sending message again."), std::string::npos);
}

TEST_F(PreImagedClientTest, ADockCutBetweenTheRegistrationAndItsMarkRegistersNothingAndCanBeDoneAgain)
{
    // The mark cannot be written right after the registration.
    exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF preConfigured ON APP_Client WHEN NEW.preConfigured = 1 "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const std::string host = peertest::privateLoopbackAddress();
    std::string xml;
    auto configuration =
        Reply::answer([&](const ClientSetup&) { return std::make_unique<ClientSetup>(preImage(xml)); });
    NXTestClientPeer peer({configuration, configuration, peertest::echoEntry()}, nullptr, host);
    xml = preImageXml("cut-dock", "machine.local", peer.port(), "@@HUBNODE@@");
    EXPECT_EQ(dock(host, peer.port()), -1);
    EXPECT_EQ(clientsNamed("cut-dock"), 0) << "the registration went with its mark";
    EXPECT_EQ(peer.requestCount(), 1u) << "no dock was sent";

    exec("DROP TRIGGER refuse_mark");
    EXPECT_EQ(dock(host, peer.port()), 0);
    EXPECT_EQ(clientsNamed("cut-dock"), 1);
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = 'cut-dock'"), "0");
}

TEST_F(PreImagedClientTest, AClientRegisteredFromAFileIsMarkedWithARandomPasswordAndNotConvertedOnceReal)
{
    // The caller's file, for the client the caller names.
    std::string path = m_dir + "/declared.xml";
    std::ofstream(path) << preImageXml("named-in-file", "file.example", 8400, "");
    ClientEntity client;
    client.setstring(ClientEntity::clientName, "declared");
    client.setstring(ClientEntity::hostName, "declared.example");
    NxEntities::UserEntity user;
    user.setint64(NxEntities::UserEntity::userId, m_userId);
    ASSERT_EQ(ConfigurePreImagedClient(client, 8400, false, false, path, user), 0);
    EXPECT_EQ(clientsNamed("named-in-file"), 0);
    EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE name = 'declared'"), "declared.example");
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = 'declared'"), "1");
    const std::string plain = plainOf(text("SELECT client_password FROM APP_Client WHERE name = 'declared'"));
    EXPECT_FALSE(plain.empty());
    EXPECT_NE(plain, "declared");

    // Once registered without the mark, it is not converted.
    exec("UPDATE APP_Client SET preConfigured = 0 WHERE name = 'declared'");
    const auto before = rows("SELECT * FROM APP_Client WHERE name = 'declared'");
    EXPECT_EQ(ConfigurePreImagedClient(client, 8400, false, false, path, user), -1);
    EXPECT_EQ(rows("SELECT * FROM APP_Client WHERE name = 'declared'"), before);
}

// A registration from a file cut once the client is registered and before
// its mark is written (the mark's write fails at that point) keeps neither:
// the same call again registers the client and marks it.
TEST_F(PreImagedClientTest, ARegistrationFromAFileCutBeforeItsMarkKeepsNothingAndCanBeDoneAgain)
{
    std::string path = m_dir + "/cut.xml";
    std::ofstream(path) << preImageXml("named-in-file", "file.example", 8400, "");
    NxEntities::UserEntity user;
    user.setint64(NxEntities::UserEntity::userId, m_userId);
    auto registerFromFile = [&] {
        ClientEntity client;
        client.setstring(ClientEntity::clientName, "cut-file");
        client.setstring(ClientEntity::hostName, "cut.example");
        return ConfigurePreImagedClient(client, 8400, false, false, path, user);
    };

    const std::string marker = m_dir + "/registered";
    NxFaultInjection::armPause(NX_PAUSE_DOCK_REGISTERED, marker);
    std::future<int> cut = std::async(std::launch::async, registerFromFile);
    struct Release {
        ~Release() { NxFaultInjection::disarmPause(); }
    } release;
    ASSERT_TRUE(nxWaitForFile(marker, std::chrono::seconds(60)));
    {
        NxFaultInjection::ScopedArm markFails(NXAM_OP_CLIENT_UPDATE, NXDB_E_ERROR);
        NxFaultInjection::disarmPause();
        EXPECT_EQ(cut.get(), -1);
    }
    EXPECT_EQ(clientsNamed("cut-file"), 0) << "the registration went with its mark";

    EXPECT_EQ(registerFromFile(), 0);
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = 'cut-file'"), "1");
}

// An install holds the request semaphore while a dock and a registration
// from a file start: both wait for the semaphore before they open their
// transaction, so the install, once it goes on, takes the database at once
// and all three succeed, each registration with its mark.
TEST_F(PreImagedClientTest, ADockAndARegistrationFromAFileWaitForAnInstallWithoutHoldingTheDatabase)
{
    const std::string host = peertest::privateLoopbackAddress();
    std::string xml;
    auto configuration =
        Reply::answer([&](const ClientSetup&) { return std::make_unique<ClientSetup>(preImage(xml)); });
    NXTestClientPeer machine({configuration, peertest::echoEntry()}, nullptr, host);
    xml = preImageXml("imaged-waiting", "machine.local", machine.port(), "@@HUBNODE@@");
    const std::string path = m_dir + "/waiting.xml";
    std::ofstream(path) << preImageXml("named-in-file", "file.example", 8400, "");

    // The install stops inside the semaphore until the two registrations
    // wait for it (a safety bound of 60 s).
    std::atomic<bool> held{false};
    NXSetDispatchOperationHook([&](ClientSetup* request, ClientSetup*) {
        std::string name;
        if (XmlUtils::GetClientName(request, 0, name) != 0 || name != "installed-meanwhile")
            return;
        held = true;
        nxWaitUntil([] { return NXRequestSemaphoreWaiting() >= 2; });
    });
    struct Unhook {
        ~Unhook() { NXSetDispatchOperationHook({}); }
    } unhook;

    const std::string password = stored("made-for-installed-meanwhile");
    std::future<long> install = std::async(std::launch::async, [&] {
        ClientSetup request = preImage(
            preImageXml("installed-meanwhile", "meanwhile.example", 8400, "", "", "", "password=\"" + password + "\""));
        request.setstring(ClientSetup::instanceName, "Instance001");
        CNMessageBase* out = nullptr;
        ProcessClientSetupRequestOnHN(&request, &out);
        std::unique_ptr<CNMessageBase> answer(out);
        return answer ? GetKELErrorCodeFromXML(static_cast<ClientSetup*>(answer.get())) : -1L;
    });
    ASSERT_TRUE(nxWaitUntil([&] { return held.load(); }));
    std::future<int> docked = std::async(std::launch::async, [&] { return dock(host, machine.port()); });
    std::future<int> registered = std::async(std::launch::async, [&] {
        ClientEntity client;
        client.setstring(ClientEntity::clientName, "declared-meanwhile");
        client.setstring(ClientEntity::hostName, "declared.example");
        NxEntities::UserEntity user;
        user.setint64(NxEntities::UserEntity::userId, m_userId);
        std::string file = path;
        return ConfigurePreImagedClient(client, 8400, false, false, file, user);
    });

    EXPECT_EQ(install.get(), 0) << logs();
    EXPECT_EQ(docked.get(), 0) << logs();
    EXPECT_EQ(registered.get(), 0) << logs();
    EXPECT_EQ(clientsNamed("installed-meanwhile"), 1);
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = 'imaged-waiting'"), "0") << "docked";
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = 'declared-meanwhile'"), "1");
}

} // namespace
