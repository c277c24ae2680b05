// The lifecycle of a domain's clients as its operators run it, across
// processes: nxhubd serves installers and clients (nxinstall over TLS), the
// host's direct calls into the library run in a process of their own
// (nx_host_entry) on the same directory and database, and each client that
// the Hubnode sends requests to is a process of its own on loopback
// (nx_test_peer). The flows: a pre-imaged machine docked; a client's
// settings updated remotely; a client moved to another domain; the clients
// an older release left de-configured upgraded; a dock and an upgrade killed
// at a point they reached, and completed by their next run. nxhubd runs through each
// flow, beside the direct call, and sees what the call wrote. After each
// test no secret of the flow (the client passwords made or sent, the
// account and authorization code of a move) is in the clear in the
// service's logs, database or files (NxHubE2ETest).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXClientUpgrade.h"
#include "lifecycle/NXPreImagedClient.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "support/NXTestClientPeer.h"
#include "support/NxChildEnvironment.h"
#include "support/NxHostEntryRun.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxTestPeerProcess.h"
#include "support/NxWaitFor.h"

namespace {

using NXInstallManager::ClientSetup;
using NxEntities::ClientEntity;

// The release string of the release before the current one (id 15).
constexpr const char* kOlderRelease = "10";
constexpr int kOlderReleaseId = 15;
constexpr int kCurrentReleaseId = 16;

// A client-setup request of `operation` for one client `name` on `host`,
// reached at `port`; `clientExtra` goes into its client element (a
// password), `requestExtra` into the request's.
std::string clientRequest(int operation, const std::string& name, const std::string& host, unsigned port,
                          const std::string& clientExtra, const std::string& requestExtra = "",
                          const std::string& release = "11", const std::string& children = "")
{
    return "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) + "\" requestType=\"" +
           std::to_string(NXInstallManager::RequestType_CLIENT_WITH_PACKAGES) +
           "\" instanceName=\"Instance001\" hubnodeName=\"hub.example\" " + requestExtra + ">" + children +
           "<clients><clientInfo><client nxdPort=\"" + std::to_string(port) +
           "\" evmgrcPort=\"8401\" installDirectory=\"/opt/nx\" " + clientExtra + "><clientEntity clientName=\"" +
           name + "\" hostName=\"" + host +
           "\"/><osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
           "<displayInfo osName=\"Windows Server 2003\" processorType=\"x86\"/></osInfo>"
           "<jobResultsDir path=\"/opt/nx/jobresults\"/><versionInfo buildString=\"BUILD80\"><release "
           "releaseString=\"" +
           release +
           "\"/></versionInfo></client>"
           "<clientProps binarySetId=\"1\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/></clientInfo>"
           "<components><packages packageId=\"1\"/></components></clients></NXInstallManager_ClientSetup>";
}

// The configuration a machine `name` prepared for this Hubnode, with a
// password of its own choice; its port (@@PORT@@) is the one it listens on.
std::string preImageConfiguration(const std::string& name, const std::string& machinePassword)
{
    return "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"1\"><hubnodeInfo><hubnodeClient "
           "clientName=\"hubnode\" hostName=\"hub.example\"/></hubnodeInfo><clients><clientInfo><client "
           "nxdPort=\"@@PORT@@\" evmgrcPort=\"8402\" installDirectory=\"/opt/nx\" password=\"" +
           machinePassword + "\"><clientEntity clientName=\"" + name +
           "\" hostName=\"machine.local\"/><osInfo osType=\"Windows\" osSubType=\"Server\" "
           "platformType=\"X86\" osVersion=\"5.2\"><displayInfo osName=\"Windows Server 2003\" "
           "processorType=\"x86\"/></osInfo><jobResultsDir path=\"/opt/nx/JobResults\"/><versionInfo "
           "buildString=\"BUILD80\"><release releaseString=\"11\"/></versionInfo></client><clientProps "
           "binarySetId=\"1\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/></clientInfo><components>"
           "<packages packageId=\"1\"/></components></clients><error errorCode=\"0\"/>"
           "</NXInstallManager_ClientSetup>";
}

// The client record of the first entry of `request`.
const App::Client* clientOf(const ClientSetup& request)
{
    return peertest::clientOf(const_cast<ClientSetup&>(request));
}

class NxLifecycleFlowTest : public NxHubE2ETest {
protected:
    // Requests to clients are encrypted, as a domain runs them (a client
    // takes a login, as a move carries, on such a session only); they give
    // up on a peer that does not answer well before the test does. A machine
    // being docked that does not answer the request for its configuration is
    // asked for its file.
    std::string sessionSettings() const override
    {
        return "nClientConnectTimeoutSeconds = 5\nnClientAnswerTimeoutSeconds = 30\nnAllowOlderClients = 1\n";
    }

    // One of the host's direct calls, by a process of its own.
    HostEntryRun hostEntry(const std::string& entry, const std::vector<std::string>& options)
    {
        HostEntryRun run =
            runHostEntry(var("hub.conf"), entry, options, m_dir + "/entry-" + std::to_string(++m_entries));
        EXPECT_TRUE(run.called()) << entry << ": " << run.err;
        return run;
    }

    void TearDown() override
    {
        // Each peer ends cleanly when it is stopped: one that went wrong
        // (its sanitizers' findings included) says so.
        for (const auto& client : m_peers) {
            EXPECT_EQ(client->stop(), std::optional<int>(0)) << client->dir() << ": " << client->err();
        }
        m_peers.clear();
        NxHubE2ETest::TearDown();
    }

    // A client played by a process of its own on a loopback address of its
    // own, answering with `script`, in TLS with a certificate of the domain,
    // and uploading `serveFile` to a request for a file; it runs until the
    // test ends.
    NxTestPeerProcess* peer(const std::string& name, const std::vector<std::string>& script,
                            const std::string& serveFile = "")
    {
        const std::string dir = m_dir + "/peer-" + name;
        NxTestPeerOptions options =
            nxDomainPeerOptions(var("hub.db"), var("domain.key"), peertest::privateLoopbackAddress(), dir);
        options.serveFile = serveFile;
        m_peers.push_back(std::make_unique<NxTestPeerProcess>(dir, script, options));
        EXPECT_TRUE(m_peers.back()->started()) << m_peers.back()->err();
        return m_peers.back().get();
    }

    // An installer's install through nxhubd (TLS) of the new client `name`
    // reached at the peer (or at `host`:`port`), at `release`; its id. Over
    // TLS the installer is an unidentified peer on 127.0.0.1, so pushes to
    // the client go back there only; `via` m_local (the operator's socket)
    // records a client whose pushes go to `host` itself.
    long long install(const std::string& name, const std::string& host, unsigned port,
                      const std::string& release = "11", const std::string& via = "")
    {
        const std::string xml = clientRequest(
            NXInstallManager::INSTALL_CLIENT, name, host, port, "password=\"" + stored("made-for-" + name) + "\"",
            "remoteClient=\"1\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\"",
            release);
        ToolRun sent = send(xml, via.empty() ? m_tcp : via);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        const long long id = std::stoll("0" + text("SELECT id FROM APP_Client WHERE name = '" + name + "'"));
        EXPECT_GT(id, 2) << sent.out;
        return id;
    }

    // The client's credential: its password as the Hubnode stored it.
    std::string credential(const std::string& name)
    {
        return text("SELECT client_password FROM APP_Client WHERE name = '" + name + "'");
    }

    // The client's configuration read through nxhubd over TLS, with the
    // client's credential `password` (none when empty).
    ToolRun readConfiguration(const std::string& name, const std::string& host, unsigned port,
                              const std::string& password)
    {
        return send(clientRequest(NXInstallManager::GET_CLIENT_CONFIG, name, host, port,
                                  password.empty() ? std::string() : "password=\"" + password + "\"", "", "11",
                                  "<clientAuthentication/>"),
                    m_tcp);
    }

    std::string adminId() const { return text("SELECT id FROM SEC_User WHERE login = 'admin'"); }

    // Agents of the client that are not marked deleted.
    long long liveAgents(long long clientId)
    {
        return count("APP_STXName WHERE clientId = " + std::to_string(clientId) + " AND (status & " +
                     std::to_string(NX_AGENT_STATUS_DELETED) + ") = 0");
    }

    int m_entries = 0;
    std::vector<std::unique_ptr<NxTestPeerProcess>> m_peers;
};

TEST_F(NxLifecycleFlowTest, APreImagedMachineIsDockedAndTheServiceThenServesItsNewCredential)
{
    const struct {
        const char* what;
        // The machine of the older protocol ends the session of the request
        // for its configuration, and sends it as a file.
        bool sentAsFile;
        std::vector<std::string> dockReplies;
        int result;
        const char* preConfigured; // the mark the client is left with
    } cases[] = {
        {"the machine takes the dock", false, {"echo"}, 0, "0"},
        {"the machine sends its configuration as a file and takes the dock", true, {"echo"}, 0, "0"},
        // Refused also with the firewall bypass: the client stays registered
        // and marked for a later dock.
        {"the machine refuses the dock", false, {"code=5", "code=5"}, -1, "1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "imaged-" + std::to_string(++n);
        // The configuration the machine prepared, for this Hubnode, with a
        // password of its own choice; its port is the one it listens on.
        const std::string configuration = preImageConfiguration(name, stored("chosen-by-machine-" + name));
        const std::string file = m_dir + "/" + name + ".xml";
        std::vector<std::string> script{c.sentAsFile ? "close" : "xml=" + file};
        script.insert(script.end(), c.dockReplies.begin(), c.dockReplies.end());
        auto machine = peer(name, script, c.sentAsFile ? file : "");
        ASSERT_TRUE(machine->started());
        // A file is sent as it is: it names the port the machine listens on.
        std::string text = configuration;
        if (c.sentAsFile)
            text.replace(text.find("@@PORT@@"), 8, std::to_string(machine->port()));
        std::ofstream(file) << text;

        const HostEntryRun docked =
            hostEntry("ConfigurePreImagedClient", {"--user-id", adminId(), "--host", machine->address(), "--port",
                                                   std::to_string(machine->port()), "--contact-directly"});
        EXPECT_EQ(docked.result, c.result) << docked.out;

        // Registered by the call, at the host and port it was reached at,
        // with its package and a password of the Hubnode's making.
        const auto row =
            rows("SELECT id, net_hostname, nxdPort, preConfigured FROM APP_Client WHERE name = '" + name + "'");
        ASSERT_EQ(row.size(), 1u);
        const std::string id = row[0][0];
        EXPECT_EQ(row[0][1], machine->address());
        EXPECT_EQ(row[0][2], std::to_string(machine->port()));
        EXPECT_EQ(row[0][3], c.preConfigured);
        EXPECT_EQ(count("kelInstalledPackages WHERE kelPackageID = 1 AND ClientId = " + id), 1);
        const std::string password = credential(name);
        EXPECT_NE(plainOf(password), "chosen-by-machine-" + name);
        if (c.result == 0) {
            EXPECT_EQ(docked.fields.at("clientId"), id);
        }

        // The machine was asked for its configuration, then sent the dock
        // with the password stored for it.
        const std::size_t docks = c.dockReplies.size();
        ASSERT_TRUE(machine->waitForRequest(1 + docks)) << machine->err();
        EXPECT_EQ(machine->requestCount(), 1 + docks);
        EXPECT_EQ(machine->request(1).getint64(ClientSetup::operationType), NXInstallManager::GET_PREIMAGE_CONFIG);
        for (std::size_t i = 2; i <= 1 + docks; ++i) {
            const ClientSetup dock = machine->request(i);
            EXPECT_EQ(dock.getint64(ClientSetup::operationType), NXInstallManager::DOCK_CLIENT);
            EXPECT_EQ(clientOf(dock)->getstring(App::Client::password), password);
        }
        // A file was asked for by its name only when the configuration did
        // not come as an answer; none stays where it was received.
        EXPECT_EQ(machine->fileRequest(1), c.sentAsFile ? NX_PREIMAGE_FILE_NAME : "");
        std::error_code none;
        EXPECT_TRUE(std::filesystem::is_empty(var("PreImagedClients"), none) || none);

        // nxhubd, running all along, admits the client with the credential
        // the dock sent it and serves its configuration; without it, not.
        const ToolRun read = readConfiguration(name, machine->address(), machine->port(), password);
        EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
        EXPECT_NE(read.out.find("<packages packageId=\"1\""), std::string::npos) << read.out;
        const ToolRun refused = readConfiguration(name, machine->address(), machine->port(), "");
        EXPECT_EQ(nxAttributeOf(refused.out, "errorCode"), std::to_string(NX_MSG_REQUESTER_NOT_ADMITTED))
            << refused.out;
    }
}

TEST_F(NxLifecycleFlowTest, AClientsSettingsAreUpdatedRemotelyAndRecordedOnlyOnceItAccepts)
{
    // The client refuses the first update and takes the second.
    auto client = peer("settings", {"code=3", "echo"});
    ASSERT_TRUE(client->started());
    // Recorded by the operator: the settings go to the client's own host.
    const long long id = install("remote-settings", client->address(), client->port(), "11", m_local);
    ASSERT_GT(id, 2);
    const std::string clearPassword = "Clear-client-secret-7301";
    rememberPlain(clearPassword);
    // The password reaches the call in a file outside the service's
    // directory, as an operator's console hands it over in memory.
    const std::string passwordFile = writeFile("client-password.txt", clearPassword);
    const auto recorded = [&] {
        return rows("SELECT name, net_hostname, nxdPort, client_password, jobResultDir FROM APP_Client WHERE id = " +
                    std::to_string(id));
    };
    const auto before = recorded();
    const std::vector<std::string> update = {"--client-id",          std::to_string(id),        "--new-hubnode-name",
                                             "hub-renamed",          "--hubnode-host-name",     "hub-renamed.example",
                                             "--report-client-name", "remote-settings-renamed", "--password-file",
                                             passwordFile,           "--job-results-dir",       "/var/nx/jobs"};

    const struct {
        const char* what;
        int result;
        long long firewallRows; // the firewall's Hubnode name for the client
    } cases[] = {{"refused", -1, 0}, {"accepted", 0, 1}};
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const HostEntryRun run = hostEntry("RemoteClientUpdate", update);
        EXPECT_EQ(run.result, c.result) << run.out;
        ASSERT_TRUE(client->waitForRequest(++n)) << client->err();
        // The client received the settings, its password only in the stored
        // form, which reads back to the one given.
        const ClientSetup sent = client->request(n);
        EXPECT_EQ(sent.getint64(ClientSetup::operationType), NXInstallManager::UPDATE_REMOTE_CLIENT);
        const auto* hubnode = sent.getObjectAccessor(ClientSetup::hubnodeInfo)
                                  ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient);
        EXPECT_EQ(hubnode->getstring(ClientEntity::clientName), "hub-renamed");
        EXPECT_EQ(hubnode->getstring(ClientEntity::hostName), "hub-renamed.example");
        EXPECT_EQ(peertest::entityOf(sent)->getstring(ClientEntity::newName), "remote-settings-renamed");
        EXPECT_EQ(clientOf(sent)->getObjectAccessor(App::Client::jobResultsDir)->getstring(App::FilePath::path),
                  "/var/nx/jobs");
        const std::string sentPassword = clientOf(sent)->getstring(App::Client::password);
        remember(sentPassword);
        EXPECT_EQ(plainOf(sentPassword), clearPassword);
        EXPECT_EQ(client->requestXml(n).find(clearPassword), std::string::npos);

        // The firewall's Hubnode name for the client follows only once it
        // accepted; the client's own record is the client's to report.
        EXPECT_EQ(count("APP_FirewallHubnodeName WHERE hubnodeName = 'hub-renamed'"), c.firewallRows);
        EXPECT_EQ(recorded(), before);
    }
    EXPECT_EQ(client->requestCount(), 2u);
}

TEST_F(NxLifecycleFlowTest, AClientMovesToAnotherDomainOnlyOnceItConfirms)
{
    // The target domain, as its operator recorded it here.
    ASSERT_TRUE(exec("INSERT INTO APP_Orbis (id, aliasName) VALUES (5, 'hub5');"
                     "INSERT INTO APP_OrbisInfo (orbisId, OBHostName, sqlAccessInfo, firewallConnectionType, "
                     "ProxyClientName, ProxyHostName, ProxyPortNumber) VALUES (5, 'hub5.example', '', 0, '', '', 0)"));
    // The account the client logs in with there, and the organization's
    // authorization code: secrets of the move.
    const std::string accountPassword = "Account-at-hub5-secret";
    const std::string authcode = "AUTHCODE-HUB5-7731";
    rememberPlain(accountPassword);
    rememberPlain(authcode);
    const std::string registration =
        writeFile("registration.xml", "<NXInstallManager_ClientRegistrationInfo authcode=\"" + authcode +
                                          "\"><userAccount userName=\"mover-at-hub5\" password=\"" +
                                          stored(accountPassword) + "\"/></NXInstallManager_ClientRegistrationInfo>");

    const struct {
        const char* what;
        const char* reply;
        int result;
        bool stays;
    } cases[] = {
        {"the client refuses", "code=77", 77, true},
        {"the client ends the session without an answer", "close", -1, true},
        {"the client confirms", "echo", 0, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "mover-" + std::to_string(++n);
        auto client = peer(name, {c.reply});
        ASSERT_TRUE(client->started());
        // Recorded by the operator: the move is sent to the client's own
        // host.
        const long long id = install(name, client->address(), client->port(), "11", m_local);
        ASSERT_GT(id, 2);
        const std::string password = credential(name);

        const HostEntryRun moved =
            hostEntry("RegisterClientToNewOB", {"--client-id", std::to_string(id), "--target-domain-id", "5",
                                                "--user-id", adminId(), "--registration", registration});
        if (c.result == -1)
            EXPECT_NE(moved.result, 0) << moved.out;
        else
            EXPECT_EQ(moved.result, c.result) << moved.out;

        // The client was told to register there, with the account and the
        // authorization code given.
        ASSERT_TRUE(client->waitForRequest(1)) << client->err();
        EXPECT_EQ(client->requestCount(), 1u);
        const ClientSetup sent = client->request(1);
        EXPECT_EQ(sent.getint64(ClientSetup::operationType), NXInstallManager::REGISTER_TO_NEW_ORBIS);
        EXPECT_EQ(sent.getObjectAccessor(ClientSetup::hubnodeInfo)
                      ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient)
                      ->getstring(ClientEntity::hostName),
                  "hub5.example");
        EXPECT_EQ(
            sent.getObjectAccessor(ClientSetup::organization)->getstring(NXInstallManager::OrganizationInfo::authcode),
            authcode);

        // Here: a client that did not confirm stays as it was, and nxhubd
        // serves it with its credential; a client that confirmed is gone,
        // and nxhubd knows it no more.
        const std::string clientId = std::to_string(id);
        EXPECT_EQ(text("SELECT deleted FROM APP_Client WHERE id = " + clientId), c.stays ? "0" : "1");
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = " + clientId), c.stays ? 1 : 0);
        const ToolRun read = readConfiguration(name, client->address(), client->port(), password);
        if (c.stays) {
            EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
            EXPECT_NE(read.out.find("<packages packageId=\"1\""), std::string::npos) << read.out;
        } else {
            EXPECT_NE(read.exitCode, 0) << read.out;
            EXPECT_EQ(read.out.find("<packages packageId=\"1\""), std::string::npos) << read.out;
        }
    }
}

TEST_F(NxLifecycleFlowTest, TheClientsAnOlderReleaseLeftDeconfiguredEndAtThisReleaseStillDeconfigured)
{
    // Two clients installed at the older release and de-configured through
    // nxhubd, and one of this release, de-configured too, and one of the
    // older release still configured: only the first two are upgraded.
    const struct {
        const char* name;
        const char* release;
        bool deconfigure;
        int releaseAfter;
    } clients[] = {
        {"old-a", kOlderRelease, true, kCurrentReleaseId},
        {"old-b", kOlderRelease, true, kCurrentReleaseId},
        {"current", "11", true, kCurrentReleaseId},
        {"old-configured", kOlderRelease, false, kOlderReleaseId},
    };
    std::map<std::string, long long> ids;
    for (const auto& c : clients) {
        SCOPED_TRACE(c.name);
        const std::string host = std::string(c.name) + ".example";
        ids[c.name] = install(c.name, host, 8400, c.release);
        ASSERT_GT(ids[c.name], 2);
        EXPECT_EQ(text("SELECT releaseId FROM APP_Client WHERE name = '" + std::string(c.name) + "'"),
                  std::to_string(std::string(c.release) == "11" ? kCurrentReleaseId : kOlderReleaseId));
        if (!c.deconfigure)
            continue;
        ToolRun sent = send(clientRequest(NXInstallManager::DECONFIGURE_CLIENT, c.name, host, 8400,
                                          "password=\"" + credential(c.name) + "\"", "", c.release),
                            m_tcp);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(liveAgents(ids[c.name]), 0);
    }

    // The host's call runs while nxhubd goes on serving: an installer's
    // install beside it is recorded, and the call leaves it as it is.
    std::future<HostEntryRun> upgrading = std::async(std::launch::async, [this] {
        return hostEntry("UpgradeAllDeconfiguredClients",
                         {"--instance", "Instance001", "--release-id", std::to_string(kCurrentReleaseId)});
    });
    const long long beside = install("installed-beside", "installed-beside.example", 8400, kOlderRelease);
    const HostEntryRun upgraded = upgrading.get();
    EXPECT_EQ(upgraded.result, 0) << upgraded.out;
    EXPECT_GT(beside, 2);
    EXPECT_EQ(text("SELECT releaseId FROM APP_Client WHERE name = 'installed-beside'"),
              std::to_string(kOlderReleaseId));
    EXPECT_EQ(liveAgents(beside), 1);
    for (const auto& c : clients) {
        SCOPED_TRACE(c.name);
        const std::string id = std::to_string(ids[c.name]);
        EXPECT_EQ(text("SELECT releaseId FROM APP_Client WHERE id = " + id), std::to_string(c.releaseAfter));
        // De-configured as before; the configured one as it was.
        EXPECT_EQ(liveAgents(ids[c.name]), c.deconfigure ? 0 : 1);
        EXPECT_EQ(text("SELECT deleted FROM APP_Client WHERE id = " + id), "0");
    }

    // nxhubd serves the upgraded clients at this release.
    const ToolRun read = readConfiguration("old-a", "old-a.example", 8400, credential("old-a"));
    EXPECT_EQ(read.exitCode, 0) << read.out << read.err;
    EXPECT_NE(read.out.find("releaseString=\"11\""), std::string::npos) << read.out;
}

// A dock killed once the machine is registered here and before its
// pre-configured mark is written: nothing of it stays, and the next dock of
// the machine registers it and docks it.
TEST_F(NxLifecycleFlowTest, ADockKilledBeforeItsMarkIsDoneByTheNextDock)
{
    const std::string name = "imaged-cut";
    const std::string file = m_dir + "/" + name + ".xml";
    auto machine = peer(name, {"xml=" + file, "xml=" + file, "echo"});
    ASSERT_TRUE(machine->started());
    std::ofstream(file) << preImageConfiguration(name, stored("chosen-by-machine-" + name));
    const std::vector<std::string> options{"--user-id",         adminId(), "--host",
                                           machine->address(),  "--port",  std::to_string(machine->port()),
                                           "--contact-directly"};

    const std::string marker = m_dir + "/dock-registered";
    {
        NxHostEntryProcess paused(var("hub.conf"), "ConfigurePreImagedClient", options, m_dir + "/entry-cut",
                                  {nxPauseAt(NX_PAUSE_DOCK_REGISTERED, marker)});
        ASSERT_TRUE(nxWaitForFile(marker, std::chrono::minutes(2)));
        paused.kill();
    }
    EXPECT_EQ(count("APP_Client WHERE name = '" + name + "'"), 0);
    EXPECT_EQ(machine->requestCount(), 1u) << "no dock was sent";

    const HostEntryRun docked = hostEntry("ConfigurePreImagedClient", options);
    EXPECT_EQ(docked.result, 0) << docked.out;
    EXPECT_EQ(text("SELECT preConfigured FROM APP_Client WHERE name = '" + name + "'"), "0");
    ASSERT_TRUE(machine->waitForRequest(3)) << machine->err();
    EXPECT_EQ(machine->request(3).getint64(ClientSetup::operationType), NXInstallManager::DOCK_CLIENT);
    EXPECT_EQ(clientOf(machine->request(3))->getstring(App::Client::password), credential(name));
}

// The upgrade of de-configured clients killed once it configured them at
// this release, before it de-configured them again: their agents are live,
// and the next run de-configures them.
TEST_F(NxLifecycleFlowTest, AnUpgradeOfDeconfiguredClientsKilledMidwayIsCompletedByTheNextRun)
{
    std::vector<long long> ids;
    for (const std::string name : {"cut-a", "cut-b"}) {
        const std::string host = name + ".example";
        ids.push_back(install(name, host, 8400, kOlderRelease));
        ToolRun sent = send(clientRequest(NXInstallManager::DECONFIGURE_CLIENT, name, host, 8400,
                                          "password=\"" + credential(name) + "\"", "", kOlderRelease),
                            m_tcp);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(liveAgents(ids.back()), 0);
    }
    const std::vector<std::string> options{"--instance", "Instance001", "--release-id",
                                           std::to_string(kCurrentReleaseId)};
    const std::string marker = m_dir + "/upgrade-configured";
    {
        NxHostEntryProcess paused(var("hub.conf"), "UpgradeAllDeconfiguredClients", options, m_dir + "/entry-cut",
                                  {nxPauseAt(NX_PAUSE_UPGRADE_CONFIGURED, marker)});
        ASSERT_TRUE(nxWaitForFile(marker, std::chrono::minutes(2)));
        paused.kill();
    }
    for (long long id : ids) {
        EXPECT_EQ(text("SELECT releaseId FROM APP_Client WHERE id = " + std::to_string(id)),
                  std::to_string(kCurrentReleaseId));
        EXPECT_EQ(liveAgents(id), 1) << "configured at this release, not yet de-configured";
    }

    const HostEntryRun upgraded = hostEntry("UpgradeAllDeconfiguredClients", options);
    EXPECT_EQ(upgraded.result, 0) << upgraded.out;
    for (long long id : ids)
        EXPECT_EQ(liveAgents(id), 0);
    EXPECT_EQ(count("APP_ClientLifecyclePending"), 0);
}

} // namespace
