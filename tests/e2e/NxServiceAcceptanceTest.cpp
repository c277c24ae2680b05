// The service as a domain uses it: nxhubd with the install-manager library
// as it is built, on a temp directory and a loopback port, driven by
// nxinstall and by raw frames. A client is registered and its rows read
// back, then re-installed, configured, synchronised, deactivated and
// uninstalled; requests are saved and their responses fetched, redirected to
// another domain, asked as server queries; files uploaded, over TCP only
// with a client's credential or a user's token, within the upload
// directory's cap; remote peers without what the trust model asks are
// refused with nothing written; fifty sessions run at
// once. After each test the run's secrets are looked for in its logs, events
// and audit rows (see NxHubE2ETest).
#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <sstream>
#include <thread>

#include "foundation/NXInstallMessageIds.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/security/NXPasswordHash.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxWaitFor.h"

namespace {

using namespace nettest;
using NXInstallManager::ClientSetup;

// A client-setup request with one client entry.
struct SetupRequest {
    int operation = NXInstallManager::INSTALL_CLIENT;
    int requestType = NXInstallManager::RequestType_PRE_DECLARE_CLIENT;
    std::string name;
    std::string host;         // the client's host name; NAME.example when empty
    bool noHost = false;      // the entry states no host name at all
    std::string clientsExtra; // attributes of the client entry (override flags)
    std::string requestExtra; // attributes of the request
    std::string clientExtra;  // attributes of the client (password)
    std::string entityExtra;  // attributes of the client's entity (GUID)
    std::string children;     // elements of the request before its clients
    std::string components = "<components><packages packageId=\"1\"/></components>";
    std::string os = "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
                     "<displayInfo osName=\"Windows Server 2003\" processorType=\"x86\"/></osInfo>";

    std::string xml() const
    {
        return "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) + "\" requestType=\"" +
               std::to_string(requestType) + "\" instanceName=\"Instance001\" hubnodeName=\"hub.example\" " +
               requestExtra + ">" + children + "<clients " + clientsExtra +
               "><clientInfo><client nxdPort=\"8400\" evmgrcPort=\"8401\" " + "installDirectory=\"/opt/nx\" " +
               clientExtra + "><clientEntity clientName=\"" + name + "\" " +
               (noHost ? std::string() : "hostName=\"" + (host.empty() ? name + ".example" : host) + "\" ") +
               entityExtra + "/>" + os +
               "<jobResultsDir path=\"/opt/nx/jobresults\"/><versionInfo buildString=\"BUILD80\">"
               "<release releaseString=\"11\"/></versionInfo></client>"
               "<clientProps binarySetId=\"1\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/></clientInfo>" +
               components + "</clients></NXInstallManager_ClientSetup>";
    }
};

class NxServiceAcceptanceTest : public NxHubE2ETest {
protected:
    // Several tests read the lines of requests from peers with no checked
    // identity (a new client's installer), which the log's caps count: the
    // caps are opened wide.
    std::string platformSettings() const override
    {
        return "nMaxRefusedLogLinesPerAddress = 1000000\nnMaxRefusedLogLines = 1000000\n";
    }
    // What a registered client keeps of its registration.
    struct Registered {
        long long id = 0;
        std::string password; // the stored form the Hubnode gave it
        std::string guid;
        std::string response;
    };

    // Registers `name` with the file-system package as its installer does,
    // over TCP: a new client brings the password the installer made, in its
    // stored form.
    Registered registerClient(const std::string& name)
    {
        SetupRequest setup;
        setup.name = name;
        setup.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
        setup.requestExtra = "remoteClient=\"1\"";
        setup.clientExtra = "password=\"" + stored("installer-made-" + name) + "\"";
        ToolRun sent = send(setup.xml(), m_tcp);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        Registered client;
        client.response = sent.out;
        client.id = std::stoll("0" + text("SELECT id FROM APP_Client WHERE name = '" + name + "'"));
        client.password = text("SELECT client_password FROM APP_Client WHERE name = '" + name + "'");
        client.guid = text("SELECT GUID FROM APP_Client WHERE name = '" + name + "'");
        // Looked for after the test even when the client is gone by then.
        remember(client.password);
        remember(plainOf(client.password));
        remember(client.guid);
        return client;
    }

    // The rows of the domain database but the console events and audit rows,
    // table by table, to show that a request wrote nothing.
    std::map<std::string, NxSqlRows> snapshot() const
    {
        std::map<std::string, NxSqlRows> tables;
        for (const auto& table : rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'EV%'"))
            tables[table[0]] = rows("SELECT * FROM \"" + table[0] + "\"");
        return tables;
    }
    static std::string changedTables(const std::map<std::string, NxSqlRows>& before,
                                     const std::map<std::string, NxSqlRows>& after)
    {
        std::string changed;
        for (const auto& [name, content] : after)
            if (before.count(name) == 0 || before.at(name) != content)
                changed += name + " ";
        return changed;
    }

    // Asks, in raw frames, for the completed default request of client
    // `name` under job id `jobId`: the answer's text, empty when no
    // client-setup answer came.
    static std::string askDefaults(RawSocket& raw, const std::string& name, int jobId)
    {
        SetupRequest setup;
        setup.name = name;
        setup.operation = NXInstallManager::GET_DEFAULT_XML;
        setup.requestExtra = "jobId=\"" + std::to_string(jobId) + "\"";
        std::uint32_t type = 0;
        std::string payload;
        if (!raw.write(frameBytes(ClientSetup::classId, setup.xml())) ||
            !raw.readFrame(type, payload, std::chrono::seconds(120)) || type != ClientSetup::classId)
            return {};
        return payload;
    }

    static std::string errorCodeIn(const std::string& response) { return nxAttributeOf(response, "errorCode"); }
};

// ==== A client's life =================================================================

TEST_F(NxServiceAcceptanceTest, RegistersAClientWithTheFileSystemPackageAndKeepsItsRows)
{
    Registered client = registerClient("fs-client");
    ASSERT_GT(client.id, 2) << client.response;
    EXPECT_EQ(errorCodeIn(client.response), "0") << client.response;
    EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE id = " + std::to_string(client.id)), "fs-client.example");
    EXPECT_EQ(client.password.rfind("{NXPW", 0), 0u) << "the generated password is kept in its stored form";
    // GUIDs are random ones of RFC 4122 (version 4, variant 10) in upper
    // case: the client's and the Hubnode's own.
    for (const std::string& guid : {client.guid, text("SELECT GUID FROM APP_Client WHERE id = 2")}) {
        ASSERT_EQ(guid.size(), 36u) << guid;
        for (std::size_t i = 0; i < guid.size(); ++i) {
            const char c = guid[i];
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            EXPECT_TRUE(dash ? c == '-' : (std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')))
                << guid;
        }
        EXPECT_EQ(guid.substr(14, 1), "4") << guid;
        EXPECT_NE(std::string("89AB").find(guid.substr(19, 1)), std::string::npos) << guid;
    }
    const std::string id = std::to_string(client.id);
    // Its properties, and the file-system agent with its default instance,
    // backup set and subclient.
    const std::string instances = "SELECT id FROM APP_InstanceName WHERE clientId = " + id;
    const std::string backupSets = "SELECT id FROM APP_BackupSetName WHERE instanceId IN (" + instances + ")";
    EXPECT_GT(count("APP_ClientProp WHERE clientId = " + id), 0);
    EXPECT_EQ(count("APP_InstanceName WHERE clientId = " + id + " AND appTypeId = 33"), 1);
    EXPECT_GT(count("APP_BackupSetName WHERE instanceId IN (" + instances + ")"), 0);
    EXPECT_GT(count("APP_Subclient WHERE backupSetId IN (" + backupSets + ")"), 0);
    EXPECT_EQ(count("JM_ActivityControl WHERE clientId = " + id + " AND enabled = 1"), 2);
    EXPECT_EQ(rows("SELECT kelPackageID, OpType FROM kelInstalledPackages WHERE ClientId = " + id),
              (NxSqlRows{{"1", "Install"}}));
    // The requester that created the client gets its credential back.
    EXPECT_EQ(nxAttributeOf(client.response, "password"), client.password) << client.response;
    EXPECT_NE(client.response.find("GUID=\"" + client.guid + "\""), std::string::npos) << client.response;
    // The scan after the test looks for both, the password also in plain.
    const std::set<std::string> secrets = secretsOfTheRun();
    for (const std::string& secret : {client.guid, client.password, plainOf(client.password)})
        EXPECT_EQ(secrets.count(secret), 1u) << secret;
}

TEST_F(NxServiceAcceptanceTest, ReinstallOverTcpNeedsTheClientsCredential)
{
    Registered client = registerClient("re-client");
    ASSERT_GT(client.id, 2) << client.response;
    const std::string wrong = stored("not-the-client-password");
    const std::string otherGuid = "5D1A0C3E-0000-4B7E-8000-00000000E2E0";
    remember(otherGuid);
    const std::string hubnodeGuid = text("SELECT GUID FROM APP_Client WHERE id = 2");
    struct Case {
        const char* what;
        std::string name;
        std::string host;
        std::string clientExtra;
        std::string entityExtra;
        bool admitted;
    };
    const Case cases[] = {
        {"nothing presented", "re-client", "re-client.example", "", "", false},
        {"another password", "re-client", "re-client.example", "password=\"" + wrong + "\"", "", false},
        {"another GUID", "re-client", "re-client.example", "", "GUID=\"" + otherGuid + "\"", false},
        // Every answer of the Hubnode names its own GUID: it is no credential
        // of the Hubnode's own client.
        {"the Hubnode's own GUID", "hubnode", "localhost", "", "GUID=\"" + hubnodeGuid + "\"", false},
        {"its stored password", "re-client", "re-client.example", "password=\"" + client.password + "\"", "", true},
        {"its GUID, from the installer", "re-client", "re-client.example", "", "GUID=\"" + client.guid + "\"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetupRequest setup;
        setup.name = c.name;
        setup.host = c.host;
        setup.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
        setup.requestExtra = "remoteClient=\"1\"";
        setup.clientExtra = c.clientExtra;
        setup.entityExtra = c.entityExtra;
        const auto before = snapshot();
        ToolRun sent = send(setup.xml(), m_tcp);
        if (c.admitted) {
            EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
            EXPECT_EQ(text("SELECT id FROM APP_Client WHERE name = 're-client'"), std::to_string(client.id))
                << "the same client";
        } else {
            EXPECT_EQ(sent.exitCode, 1) << sent.out << sent.err;
            EXPECT_NE(sent.out.find("errorCode=\"" + std::to_string(NX_MSG_REQUESTER_NOT_ADMITTED) + "\""),
                      std::string::npos)
                << sent.out;
            EXPECT_EQ(changedTables(before, snapshot()), "") << sent.out;
            EXPECT_EQ(sent.out.find(client.password), std::string::npos);
            EXPECT_EQ(sent.out.find(client.guid), std::string::npos);
        }
    }
}

TEST_F(NxServiceAcceptanceTest, ConfigurationIsRetrievedWithTheClientsCredential)
{
    Registered client = registerClient("cfg-client");
    ASSERT_GT(client.id, 2) << client.response;
    SetupRequest setup;
    setup.name = "cfg-client";
    setup.operation = NXInstallManager::GET_CLIENT_CONFIG;
    setup.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    setup.components.clear();
    setup.children = "<clientAuthentication/>";
    setup.clientExtra = "password=\"" + client.password + "\"";
    ToolRun sent = send(setup.xml(), m_tcp);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    // What the domain recorded of the client comes back.
    EXPECT_NE(sent.out.find("<clientEntity clientId=\"" + std::to_string(client.id) + "\" clientName=\"cfg-client\""),
              std::string::npos)
        << sent.out;
    EXPECT_NE(sent.out.find("<jobResultsDir path=\"/opt/nx/jobresults\">"), std::string::npos) << sent.out;
    EXPECT_NE(sent.out.find("instanceName=\"Instance001\""), std::string::npos) << sent.out;
    EXPECT_NE(sent.out.find("<packages packageId=\"1\""), std::string::npos) << "its installed package\n" << sent.out;

    // Without it, the configuration is not handed out.
    setup.clientExtra.clear();
    ToolRun refused = send(setup.xml(), m_tcp);
    EXPECT_NE(refused.exitCode, 0) << refused.out;
    EXPECT_NE(refused.out.find("errorCode=\"" + std::to_string(NX_MSG_REQUESTER_NOT_ADMITTED) + "\""),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(refused.out.find("jobresults"), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find(client.password), std::string::npos);
    EXPECT_EQ(refused.out.find(client.guid), std::string::npos);
}

TEST_F(NxServiceAcceptanceTest, ClientReportsDeactivationAndUninstall)
{
    Registered client = registerClient("life-client");
    ASSERT_GT(client.id, 2) << client.response;
    const std::string id = std::to_string(client.id);
    const std::string credential = "password=\"" + client.password + "\"";

    // The client reports its packages over TCP with its credential.
    SetupRequest packages;
    packages.name = "life-client";
    packages.operation = NXInstallManager::SYNC_PACKAGE_INFO;
    packages.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    packages.clientExtra = credential;
    packages.components = "<components><packages packageId=\"1\"/><packages packageId=\"702\"/></components>";
    ToolRun sent = send(packages.xml(), m_tcp);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = " + id + " AND kelPackageID = 702"), 1);

    // ...and later without the package it no longer has: its row goes.
    packages.components = "<components><packages packageId=\"1\"/></components>";
    sent = send(packages.xml(), m_tcp);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = " + id + " AND kelPackageID = 702"), 0) << sent.out;
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = " + id + " AND kelPackageID = 1"), 1);

    // ...and its operating system.
    SetupRequest os;
    os.name = "life-client";
    os.operation = NXInstallManager::SYNC_OS_INFO;
    os.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    os.clientExtra = credential;
    os.os = "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X64\" osVersion=\"6.1\">"
            "<displayInfo osName=\"Server 2008\" osDisplayVersion=\"R2\" processorType=\"x64\"/></osInfo>";
    sent = send(os.xml(), m_tcp);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = " + id + " AND attrName = 'KEL OS Info'"),
              "Server 2008:-6.1:-R2:-x64");

    // An operator deactivates it on the local socket.
    SetupRequest deactivate;
    deactivate.name = "life-client";
    deactivate.operation = NXInstallManager::DEACTIVATE_CLIENT;
    sent = send(deactivate.xml(), m_local);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(count("JM_ActivityControl WHERE clientId = " + id + " AND enabled = 0"), 2) << "backup and restore";

    // ...and uninstalls it.
    SetupRequest uninstall;
    uninstall.name = "life-client";
    uninstall.operation = NXInstallManager::UNINSTALL_CLIENT;
    sent = send(uninstall.xml(), m_local);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    // Its package rows go, its agent is marked deleted.
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = " + id), 0);
    EXPECT_EQ(count("APP_InstanceName WHERE clientId = " + id + " AND deleted <> 0"), 1);
}

// An installer on another machine reaches the service over TLS only, and
// may bring the new client's password in its transport form: the service
// keeps it in its stored form.
TEST_F(NxServiceAcceptanceTest, ARemoteInstallerRegistersAClientWithItsPasswordInTransportForm)
{
    const std::string plain = "installer-plain-secret";
    remember(plain);
    SetupRequest setup;
    setup.name = "plain-made";
    setup.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    setup.requestExtra = "remoteClient=\"1\"";
    setup.clientExtra = "password=\"{NXPLAIN}" + plain + "\"";

    // Over plain TCP it is refused, and nothing is written.
    const auto before = snapshot();
    RawSocket raw = RawSocket::tcp(m_hub->port);
    ASSERT_TRUE(raw.write(frameBytes(ClientSetup::classId, setup.xml())));
    std::uint32_t type = 0;
    std::string answer;
    ASSERT_TRUE(raw.readFrame(type, answer, std::chrono::seconds(60)));
    EXPECT_NE(answer.find(NX_TRANSPORT_PASSWORD_REFUSED), std::string::npos) << answer;
    EXPECT_EQ(changedTables(before, snapshot()), "");

    ToolRun sent = send(setup.xml(), m_tcp);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(sent.out.find(plain), std::string::npos);
    const std::string storedForm = text("SELECT client_password FROM APP_Client WHERE name = 'plain-made'");
    remember(storedForm);
    EXPECT_EQ(storedForm.rfind("{NXPW", 0), 0u) << storedForm;
    EXPECT_EQ(plainOf(storedForm), plain);
}

TEST_F(NxServiceAcceptanceTest, TheExampleOfARemoteInstallerWithTheClientsOwnPasswordIsAcceptedOverTls)
{
    // The example request that operators are pointed to, sent as it is.
    const std::string example = NX_SOURCE_DIR "/data/examples/register-client-with-password.xml";
    const std::string plain = "choose-a-long-password";
    remember(plain);
    ToolRun sent = nxinstall("send " + example + m_tcp);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(sent.err, "") << "the example holds nothing the service would not read";
    EXPECT_EQ(sent.out.find(plain), std::string::npos);
    const std::string storedForm = text("SELECT client_password FROM APP_Client WHERE name = 'remote-client'");
    remember(storedForm);
    EXPECT_EQ(plainOf(storedForm), plain);
    // The line that starts the request names its sender, and the request's
    // own lines follow it on the same thread.
    std::istringstream log(slurpFile(var("log/NxInstallMgr.log")));
    std::string started;
    bool followed = false;
    for (std::string line; std::getline(log, line);) {
        if (started.empty() && line.find("Client-setup request from 127.0.0.1:") != std::string::npos)
            started = line;
        else if (!started.empty() && line.find("Received a new request to process") != std::string::npos)
            followed = true;
    }
    EXPECT_FALSE(started.empty()) << "no line names the peer of the request";
    EXPECT_TRUE(followed);
    // The installer is not identified: the registration also has its short
    // line, the one the caps never leave out.
    EXPECT_NE(slurpFile(var("log/NxInstallMgr.log")).find("Domain changed by 127.0.0.1:"), std::string::npos);
}

TEST_F(NxServiceAcceptanceTest, AnOperatorLogsInOnTheLocalSocketAndOverTlsOnly)
{
    Registered client = registerClient("listed-client");
    ASSERT_GT(client.id, 2) << client.response;
    // The administrator's password in its transport form, which the local
    // socket and encrypted sessions take (a remote login over TLS: see
    // NxHubdTlsTest).
    const std::string list = "<NXInstallManager_ClientSetup operationType=\"" +
                             std::to_string(NXInstallManager::GET_CLIENT_LIST) +
                             "\"><clientAuthentication><userAccount userName=\"admin\" password=\"{NXPLAIN}" +
                             m_adminPassword + "\"/></clientAuthentication></NXInstallManager_ClientSetup>";
    ToolRun local = send(list, m_local);
    EXPECT_EQ(local.exitCode, 0) << local.out << local.err;
    EXPECT_NE(local.out.find("clientName=\"listed-client\""), std::string::npos) << local.out;
    EXPECT_EQ(local.out.find(m_adminPassword), std::string::npos);
    // Over plain TCP neither the password nor a session token is taken: the
    // request is answered with the refusal alone; over TLS the token is.
    const std::string token = "5e55104" + std::string(57, 'c');
    remember(token);
    ASSERT_TRUE(exec("INSERT INTO SEC_SessionToken (userId, tokenHash, issued, expires) VALUES ((SELECT id FROM "
                     "SEC_User WHERE login = 'admin'), '" +
                     NXSha256Hex(token) + "', 1, 4102444800)"));
    std::string byToken = list;
    byToken.replace(byToken.find("{NXPLAIN}"), 9 + m_adminPassword.size(), "YSDK " + token);
    const struct {
        const char* name;
        std::string request;
        const char* refusal;
    } plain[] = {
        {"a plain password", list, NX_TRANSPORT_PASSWORD_REFUSED},
        {"a session token", byToken, NX_LOGIN_REFUSED},
    };
    for (const auto& c : plain) {
        SCOPED_TRACE(c.name);
        RawSocket raw = RawSocket::tcp(m_hub->port);
        ASSERT_TRUE(raw.write(frameBytes(ClientSetup::classId, c.request)));
        std::uint32_t type = 0;
        std::string answer;
        ASSERT_TRUE(raw.readFrame(type, answer, std::chrono::seconds(60)));
        EXPECT_NE(answer.find(c.refusal), std::string::npos) << answer;
        EXPECT_EQ(answer.find("listed-client"), std::string::npos) << answer;
        EXPECT_TRUE(raw.closedWithin(std::chrono::seconds(10)));
    }
    ToolRun byTokenOverTls = send(byToken, m_tcp);
    EXPECT_EQ(byTokenOverTls.exitCode, 0) << byTokenOverTls.out << byTokenOverTls.err;
    EXPECT_NE(byTokenOverTls.out.find("clientName=\"listed-client\""), std::string::npos) << byTokenOverTls.out;

    // An install in the operator's name is audited under its account.
    SetupRequest install;
    install.name = "audited-client";
    install.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    install.requestExtra = "remoteClient=\"1\"";
    install.clientExtra = "password=\"" + stored("installer-made-audited") + "\"";
    install.children = "<clientAuthentication><userAccount userName=\"admin\" password=\"{NXPLAIN}" + m_adminPassword +
                       "\"/></clientAuthentication>";
    ToolRun audited = send(install.xml(), m_local);
    EXPECT_EQ(audited.exitCode, 0) << audited.out << audited.err;
    EXPECT_GT(count("EV_GuiAudit WHERE userId = (SELECT id FROM SEC_User WHERE login = 'admin')"), 0);
}

// ==== Saved requests and redirects ======================================================

TEST_F(NxServiceAcceptanceTest, SavedRequestsResponseIsFetchedOnceWithItsToken)
{
    SetupRequest setup;
    setup.name = "saved-client";
    setup.requestExtra = "requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_SAVE_REQUEST) + "\"";
    ToolRun saved = send(setup.xml(), m_tcp);
    const std::string id = nxAttributeOf(saved.out, "xmlRequestId");
    const std::string token = nxAttributeOf(saved.out, "xmlRequestToken");
    ASSERT_FALSE(id.empty()) << saved.out;
    ASSERT_EQ(token.size(), 64u) << saved.out;
    remember(token);

    const auto fetch = [&](const std::string& presented) {
        return send("<NXInstallManager_ClientSetup operationType=\"37\" xmlRequestId=\"" + id +
                        "\" xmlRequestToken=\"" + presented + "\"/>",
                    m_tcp);
    };
    // A saved-request worker processes it and keeps the response.
    nxWaitUntil([&] { return !text("SELECT length(responseText) FROM KelXMLRequest WHERE id = " + id).empty(); });
    ASSERT_GT(count("APP_Client WHERE name = 'saved-client'"), 0);

    // Without its token, or with another, the response is not handed out
    // and stays kept.
    for (const std::string& presented : {std::string(), std::string(64, 'a')}) {
        ToolRun refused = fetch(presented);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.out.find("xmlRequestId=\"0\""), std::string::npos) << refused.out;
        EXPECT_EQ(refused.out.find("saved-client"), std::string::npos) << refused.out;
    }
    ToolRun fetched = fetch(token);
    EXPECT_EQ(fetched.exitCode, 0) << fetched.out << fetched.err;
    EXPECT_NE(fetched.out.find("clientName=\"saved-client\""), std::string::npos) << fetched.out;
    // Fetched whole, it is gone.
    EXPECT_EQ(count("KelXMLRequest WHERE id = " + id), 0);
    EXPECT_EQ(fetch(token).exitCode, 1);
}

TEST_F(NxServiceAcceptanceTest, NewClientOfAnotherDomainIsRedirectedThere)
{
    ASSERT_TRUE(exec("INSERT INTO APP_Orbis (id, aliasName) VALUES (5, 'hub5');"
                     "INSERT INTO APP_OrbisInfo (orbisId, OBHostName) VALUES (5, 'hub5.example');"
                     "INSERT INTO APP_RegisterClient (name, targetOBId, flag, created, lastAccessed) "
                     "VALUES ('far-client', 5, 0, 1, 1)"));
    SetupRequest setup;
    setup.name = "far-client";
    setup.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    setup.requestExtra = "remoteClient=\"1\"";
    const auto before = snapshot();
    ToolRun sent = send(setup.xml(), m_tcp);
    // The request comes back with the other domain's Hubnode in it.
    EXPECT_NE(sent.out.find("<hubnodeClient clientName=\"hub5\" hostName=\"hub5.example\"/>"), std::string::npos)
        << sent.out << sent.err;
    EXPECT_EQ(count("APP_Client WHERE name = 'far-client'"), 0);
    EXPECT_EQ(changedTables(before, snapshot()), "APP_RegisterClient ") << "only the registration row is touched";
}

// ==== Server queries and uploads ========================================================

TEST_F(NxServiceAcceptanceTest, ServerQueriesAboutTheServiceAndAClient)
{
    Registered client = registerClient("q-client");
    ASSERT_GT(client.id, 2) << client.response;
    const std::string passwordFile = writeFile("client.password", client.password);
    const std::string hubnodeHost = text("SELECT net_hostname FROM APP_Client WHERE id = 2");
    const std::string hubnodeName = text("SELECT name FROM APP_Client WHERE id = 2");
    ASSERT_FALSE(hubnodeHost.empty());
    const struct {
        const char* name;
        std::string arguments;
        std::string target;
        int exitCode;
        std::string says;
    } cases[] = {
        {"version", "query version", m_tcp, 0, "hubnodeVersion=\"11\""},
        {"database mode", "query db-mode", m_tcp, 0, "errorCode=\"0\""},
        {"client's OS", "query os --client q-client", m_tcp, 0,
         "<!-- NXInstallManager_KelServerQueryResponse/osType 11: OS_WINDOWS -->\n"},
        {"client names by host", "query client-names --host q-client.example", m_tcp, 0, "clientName=\"q-client\""},
        {"rename without credential", "query rename-host --client q-client --host moved.example", m_tcp, 1,
         "errorCode=\"-1\""},
        {"rename with its credential",
         "query rename-host --client q-client --host moved.example --client-password-file " + passwordFile, m_tcp, 0,
         "errorCode=\"0\""},
        {"rename onto the Hubnode's host name",
         "query rename-host --client q-client --host " + hubnodeHost + " --client-password-file " + passwordFile, m_tcp,
         1, "client " + hubnodeName + " already has that host name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = nxinstall(c.arguments + c.target);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.out.find(client.password), std::string::npos) << "no stored secret in a query's answer";
        EXPECT_EQ(run.out.find(client.guid), std::string::npos);
    }
    EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE name = 'q-client'"), "moved.example");
}

TEST_F(NxServiceAcceptanceTest, RefusedQueriesSayWhyAndTheLogNamesThePeer)
{
    Registered client = registerClient("r-client");
    ASSERT_GT(client.id, 2) << client.response;
    const std::string hubnodeName = text("SELECT name FROM APP_Client WHERE id = 2");
    const struct {
        const char* name;
        std::string arguments;
        std::string says;
        std::string peer; // how the service's log names the peer
    } cases[] = {
        {"a client that is not recorded", "query os --client nobody" + m_tcp,
         "No client nobody is recorded on this Hubnode.", "127.0.0.1:"},
        {"client names of a host no client is on", "query client-names --host nowhere.example" + m_tcp,
         "No client on host nowhere.example is recorded on this Hubnode.", "127.0.0.1:"},
        {"a rename without the client's credential", "query rename-host --client r-client --host r2.example" + m_tcp,
         "Client r-client is renamed only by the client itself", "127.0.0.1:"},
        {"a rename of the Hubnode's own client",
         "query rename-host --client " + hubnodeName + " --host elsewhere.example" + m_local,
         "The names of this Hubnode's own client " + hubnodeName + " are not changed", "local socket pid "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = nxinstall(c.arguments);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        // The answer carries the text, and the tool says it in one line.
        EXPECT_NE(run.out.find("errorString=\"" + c.says), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_NE(run.err.find("the query failed: " + c.says), std::string::npos) << run.err;
        // The refusal's line names the peer and says why; the answer's log
        // lines are written before it goes out.
        std::istringstream log(slurpFile(var("log/NxInstallMgr.log")));
        bool logged = false;
        for (std::string line; std::getline(log, line);)
            logged = logged || (line.find("The server query of " + c.peer) != std::string::npos &&
                                line.find(c.says) != std::string::npos);
        EXPECT_TRUE(logged) << "no line names the peer " << c.peer << " and the refusal";
    }
    EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE name = 'r-client'"), "r-client.example");
}

TEST_F(NxServiceAcceptanceTest, UploadLandsUnderTheUploadDirectoryByItsBaseName)
{
    Registered client = registerClient("up-client");
    ASSERT_GT(client.id, 2) << client.response;
    const std::string report = writeFile("report.txt", "uploaded text");
    const std::string big = writeFile("big.bin", std::string(3500, 'b'));
    const std::string passwordFile = writeFile("client.password", client.password);
    const std::string wrongFile = writeFile("wrong.password", stored("not-the-client-password"));
    // A session token of the administrator, as a login hands it out.
    const std::string token = "5e55104" + std::string(57, 'a');
    remember(token);
    ASSERT_TRUE(exec("INSERT INTO SEC_SessionToken (userId, tokenHash, issued, expires) VALUES ((SELECT id FROM "
                     "SEC_User WHERE login = 'admin'), '" +
                     NXSha256Hex(token) + "', 1, 4102444800)"));
    const std::string tokenFile = writeFile("admin.token", token);

    const std::string notAdmitted = "only from a client with its credential or from an authenticated user";
    const struct {
        const char* name;
        std::string arguments;
        int exitCode;
        std::string says; // the stored name, or a part of the refusal
    } cases[] = {
        {"anonymous over TCP", report + " --name ../../report.txt" + m_tcp, 1, notAdmitted},
        {"another client's password", report + " --client up-client --client-password-file " + wrongFile + m_tcp, 1,
         "wrong credential for client up-client"},
        {"the client's credential",
         report + " --name ../../report.txt --client up-client --client-password-file " + passwordFile + m_tcp, 0,
         "report.txt"},
        {"a user's session token", report + " --name token.txt --user admin --token-file " + tokenFile + m_tcp, 0,
         "token.txt"},
        {"an operator on the local socket", report + " --name local.txt" + m_local, 0, "local.txt"},
        {"within the directory's cap", big + " --name big-1.bin" + m_local, 0, "big-1.bin"},
        {"beyond the directory's cap", big + " --name big-2.bin" + m_local, 1, "over its cap of 6000 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = nxinstall("upload " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(c.says), std::string::npos) << run.out << run.err;
    }
    // Over plain TCP a user's password or token is not taken with a file.
    for (const std::string& secret : {"{NXPLAIN}" + m_adminPassword, "YSDK " + token}) {
        SCOPED_TRACE(secret.substr(0, 4));
        NXInstallManager::KelFileUploadRequest presented;
        auto* login = presented.getObjectAccessor<NXInstallManager::ClientAuthentication>(
            NXInstallManager::KelFileUploadRequest::clientAuthentication, true);
        auto* account =
            login->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
        account->setstring(Common::UserPassword::userName, "admin");
        bstring password;
        password = secret;
        account->setpstringobject(Common::UserPassword::password, password);
        std::string credential;
        ASSERT_EQ(presented.serialize(credential), CN_CODEC_OK);
        Client plain = Client::tcp(m_hub->port, std::chrono::seconds(60));
        ASSERT_TRUE(plain.session);
        std::string stored, error;
        EXPECT_EQ(plain.session->SendFile(report, "plain.txt", stored, error, credential), NXNET_REFUSED) << error;
        EXPECT_NE(error.find(secret[0] == '{' ? NX_TRANSPORT_PASSWORD_REFUSED : NX_LOGIN_REFUSED), std::string::npos)
            << error;
    }
    // Only the admitted files within the cap, each by its base name; no
    // refused file, no temporary copy, nothing outside the directory.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(var("upload")))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"big-1.bin", "local.txt", "report.txt", "token.txt"}));
    EXPECT_EQ(slurpFile(var("upload/report.txt")), "uploaded text");
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/report.txt.1"));
}

// ==== Sessions ============================================================================

TEST_F(NxServiceAcceptanceTest, DisconnectIsAnsweredAndTheSessionGoesOn)
{
    for (bool overTcp : {true, false}) {
        SCOPED_TRACE(overTcp ? "TCP" : "local socket");
        RawSocket raw = overTcp ? RawSocket::tcp(m_hub->port) : RawSocket::local(var("socket/nxhub.sock"));
        ASSERT_TRUE(raw.connected());
        ASSERT_TRUE(raw.write(frameBytes(NXNET_MSG_TYPE_DISCONNECT, "")));
        std::uint32_t type = 0;
        std::string payload;
        ASSERT_TRUE(raw.readFrame(type, payload, std::chrono::seconds(30)));
        EXPECT_EQ(type, NXNET_MSG_TYPE_DISCONNECT);
        const std::string answer = askDefaults(raw, "after-disconnect", 5);
        EXPECT_NE(answer.find("jobId=\"5\""), std::string::npos) << answer;
    }
}

TEST_F(NxServiceAcceptanceTest, UnknownMessageTypeEndsOnlyItsOwnSession)
{
    RawSocket other = RawSocket::tcp(m_hub->port);
    RawSocket raw = RawSocket::tcp(m_hub->port);
    ASSERT_TRUE(raw.write(frameBytes(0x7777, "<NXInstallManager_ClientSetup/>")));
    std::uint32_t type = 0;
    std::string payload;
    EXPECT_FALSE(raw.readFrame(type, payload, std::chrono::seconds(10))) << "answered: " << payload;
    EXPECT_TRUE(raw.closedWithin(std::chrono::seconds(10)));
    // The session that was open meanwhile is served, and so is a new one.
    const std::string answer = askDefaults(other, "still-served", 6);
    EXPECT_NE(answer.find("jobId=\"6\""), std::string::npos) << answer;
    EXPECT_EQ(nxinstall("query version" + m_tcp).exitCode, 0);
    EXPECT_NE(slurpFile(var("log/NxInstallMgr.log")).find("Unknown message 0x7777 received."), std::string::npos);
}

TEST_F(NxServiceAcceptanceTest, FiftySessionsAtOnceEachGetTheirOwnAnswer)
{
    constexpr int kSessions = 50;
    std::vector<std::string> answers(kSessions);
    // Every session is open before any asks, half on TCP, half on the local
    // socket.
    std::latch allOpen(kSessions);
    std::vector<std::thread> threads;
    for (int i = 0; i < kSessions; ++i) {
        threads.emplace_back([&, i] {
            RawSocket raw = i % 2 ? RawSocket::tcp(m_hub->port) : RawSocket::local(var("socket/nxhub.sock"));
            allOpen.arrive_and_wait();
            answers[i] = askDefaults(raw, "many-" + std::to_string(i), 1000 + i);
        });
    }
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kSessions; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nxAttributeOf(answers[i], "jobId"), std::to_string(1000 + i)) << answers[i];
        EXPECT_NE(answers[i].find("clientName=\"many-" + std::to_string(i) + "\""), std::string::npos) << answers[i];
    }
}

// ==== Remote peers without what the trust model asks =====================================

// A report about a client lands on the client its requester was admitted
// for, never on another client that the entry also names; a GUID alone
// returns no stored secret but to the installer re-installing that client.
TEST_F(NxServiceAcceptanceTest, ReportsAndSecretsAnswerOnlyForTheAdmittedClient)
{
    Registered a = registerClient("admitted-a");
    Registered b = registerClient("named-b");
    ASSERT_GT(a.id, 2) << a.response;
    ASSERT_GT(b.id, 2) << b.response;
    const auto propsOf = [&](long long id) {
        return rows("SELECT attrName, attrVal FROM APP_ClientProp WHERE clientId = " + std::to_string(id) +
                    " ORDER BY attrName, attrVal");
    };
    const auto bBefore = propsOf(b.id);
    const auto bRowBefore = rows("SELECT * FROM APP_Client WHERE id = " + std::to_string(b.id));
    {
        SCOPED_TRACE("an OS report naming B with A's GUID and A's credential");
        SetupRequest setup;
        setup.name = "named-b";
        setup.operation = NXInstallManager::SYNC_OS_INFO;
        setup.clientExtra = "password=\"" + a.password + "\"";
        setup.entityExtra = "GUID=\"" + a.guid + "\"";
        setup.os = "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
                   "<displayInfo osName=\"Reported Windows\" processorType=\"x86\"/></osInfo>";
        ToolRun sent = send(setup.xml(), m_tcp);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(propsOf(b.id), bBefore) << "the other client's properties are left alone";
        EXPECT_EQ(rows("SELECT * FROM APP_Client WHERE id = " + std::to_string(b.id)), bRowBefore);
        EXPECT_EQ(
            count("APP_ClientProp WHERE clientId = " + std::to_string(a.id) + " AND attrVal LIKE '%Reported Windows%'"),
            1)
            << "the admitted client's";
    }
    {
        SCOPED_TRACE("a requirements check with the client's GUID");
        SetupRequest setup;
        setup.name = "admitted-a";
        setup.operation = NXInstallManager::CHECK_INSTALL_REQUIREMENTS;
        setup.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
        setup.requestExtra = "remoteClient=\"1\"";
        setup.entityExtra = "GUID=\"" + a.guid + "\"";
        ToolRun sent = send(setup.xml(), m_tcp);
        EXPECT_EQ(sent.out.find(a.password), std::string::npos) << sent.out;
        EXPECT_EQ(nxAttributeOf(sent.out, "password"), "") << sent.out;
    }
}

// An entry that names a recorded client is that client, whatever host name
// it states: a remote peer gets no recorded client without that client's
// credential, and with it gets the answers a recorded client gets.
TEST_F(NxServiceAcceptanceTest, AnEntryNamingARecordedClientIsThatClientWhateverHostItStates)
{
    Registered client = registerClient("owned-client");
    ASSERT_GT(client.id, 2) << client.response;
    const std::string hubnodeName = text("SELECT name FROM APP_Client WHERE id = 2");
    ASSERT_FALSE(hubnodeName.empty());
    const std::string hubnodePassword = stored("hubnode-client-password-e2e");
    ASSERT_TRUE(exec("UPDATE APP_Client SET client_password = '" + hubnodePassword + "' WHERE id = 2"));

    struct Shape {
        const char* what;
        std::string name;
        std::string host;
        bool noHost;
        std::string entityExtra;
        std::string credential; // the password the requester presents, when it has one
    };
    const std::string clientCredential = "password=\"" + client.password + "\"";
    const Shape shapes[] = {
        {"its name, another host", "owned-client", "intruder.example", false, "", clientCredential},
        {"its name, no host", "owned-client", "", true, "", clientCredential},
        {"the Hubnode's name, another host", hubnodeName, "intruder.example", false, "",
         "password=\"" + hubnodePassword + "\""},
        {"its GUID, another name", "intruder", "intruder.example", false, "GUID=\"" + client.guid + "\"", ""},
    };
    const auto setupFor = [](const Shape& shape, int requestType) {
        SetupRequest setup;
        setup.name = shape.name;
        setup.host = shape.host;
        setup.noHost = shape.noHost;
        setup.entityExtra = shape.entityExtra;
        setup.requestType = requestType;
        setup.requestExtra = "remoteClient=\"1\"";
        return setup;
    };
    const std::string notAdmitted = "errorCode=\"" + std::to_string(NX_MSG_REQUESTER_NOT_ADMITTED) + "\"";
    const int requestTypes[] = {
        NXInstallManager::RequestType_PRE_DECLARE_CLIENT, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES,
        NXInstallManager::RequestType_PRE_CONFIGURE, NXInstallManager::RequestType_CLIENT_UPGRADE};
    for (int requestType : requestTypes) {
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(std::string(shape.what) + ", request type " + std::to_string(requestType));
            const auto before = snapshot();
            ToolRun sent = send(setupFor(shape, requestType).xml(), m_tcp);
            EXPECT_EQ(sent.exitCode, 1) << sent.out << sent.err;
            EXPECT_NE(sent.out.find(notAdmitted), std::string::npos) << sent.out;
            EXPECT_EQ(changedTables(before, snapshot()), "") << sent.out;
            EXPECT_EQ(sent.out.find(client.password), std::string::npos) << sent.out;
            EXPECT_EQ(sent.out.find(client.guid), std::string::npos) << sent.out;
            EXPECT_EQ(sent.out.find(hubnodePassword), std::string::npos) << sent.out;
        }
    }

    // With the client's credential the trust check passes, and the entry
    // gets the answers of a recorded client.
    const auto withCredential = [&](const Shape& shape, const std::string& clientsExtra = "") {
        SetupRequest setup = setupFor(shape, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
        setup.clientExtra = shape.credential;
        setup.clientsExtra = clientsExtra;
        return send(setup.xml(), m_tcp);
    };
    const std::string id = std::to_string(client.id);
    const struct {
        const char* what;
        const Shape& shape;
        unsigned long refusal;
    } refusals[] = {
        {"another host", shapes[0], NX_MSG_CLIENT_NAME_TAKEN},
        {"the Hubnode's own client on another host", shapes[2], NX_MSG_HUBNODE_NAMES_CONFLICT},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.what);
        const auto before = snapshot();
        ToolRun sent = withCredential(c.shape);
        EXPECT_EQ(sent.exitCode, 1) << sent.out;
        EXPECT_NE(sent.out.find("errorCode=\"" + std::to_string(c.refusal) + "\""), std::string::npos) << sent.out;
        EXPECT_EQ(changedTables(before, snapshot()), "") << sent.out;
    }
    {
        SCOPED_TRACE("no host: a re-install of that row");
        ToolRun sent = withCredential(shapes[1]);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(count("APP_Client WHERE name = 'owned-client'"), 1);
        EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE id = " + id), "owned-client.example");
    }
    {
        SCOPED_TRACE("another host, asking for the override");
        ToolRun sent = withCredential(shapes[0], "overrideClientInfo=\"1\"");
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(count("APP_Client WHERE name = 'owned-client'"), 1);
        EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE id = " + id), "intruder.example");
    }
}

TEST_F(NxServiceAcceptanceTest, RemotePeerWithoutWhatTheTrustModelAsksIsRefusedWithNothingWritten)
{
    Registered client = registerClient("kept-client");
    ASSERT_GT(client.id, 2) << client.response;
    const auto request = [](int operation, const std::string& name, const std::string& extra = "") {
        SetupRequest setup;
        setup.name = name;
        setup.operation = operation;
        setup.requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
        setup.requestExtra = extra;
        setup.children = "<clientAuthentication/>";
        return setup.xml();
    };
    // The refusals of the trust check: a requester not admitted for the
    // client, a remote requester that is no authenticated user.
    const std::string notAdmitted = "errorCode=\"" + std::to_string(NX_MSG_REQUESTER_NOT_ADMITTED) + "\"";
    const std::string noUser = "errorCode=\"" + std::to_string(NX_MSG_NO_USER) + "\"";
    const struct {
        const char* what;
        std::string xml;
        std::string says;
    } cases[] = {
        {"re-install an existing client", request(NXInstallManager::INSTALL_CLIENT, "kept-client"), notAdmitted},
        {"modify it", request(NXInstallManager::MODIFY_CLIENT, "kept-client"), notAdmitted},
        {"its configuration", request(NXInstallManager::GET_CLIENT_CONFIG, "kept-client"), notAdmitted},
        {"uninstall its packages", request(NXInstallManager::UNINSTALL_PACKAGES, "kept-client"), notAdmitted},
        {"uninstall it", request(NXInstallManager::UNINSTALL_CLIENT, "kept-client"), notAdmitted},
        {"deconfigure it", request(NXInstallManager::DECONFIGURE_CLIENT, "kept-client"), notAdmitted},
        {"report its packages", request(NXInstallManager::SYNC_PACKAGE_INFO, "kept-client"), notAdmitted},
        {"report its OS", request(NXInstallManager::SYNC_OS_INFO, "kept-client"), notAdmitted},
        {"deactivate it", request(NXInstallManager::DEACTIVATE_CLIENT, "kept-client"), notAdmitted},
        {"the client list", request(NXInstallManager::GET_CLIENT_LIST, "kept-client"), noUser},
        {"a stated user id", request(NXInstallManager::UNINSTALL_CLIENT, "kept-client", "userId=\"1\""), notAdmitted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = snapshot();
        ToolRun sent = send(c.xml, m_tcp);
        EXPECT_NE(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_NE(sent.out.find(c.says), std::string::npos) << sent.out;
        EXPECT_EQ(changedTables(before, snapshot()), "") << sent.out;
        EXPECT_EQ(sent.out.find(client.password), std::string::npos);
        EXPECT_EQ(sent.out.find(client.guid), std::string::npos);
    }
    // The same requests over the local socket are an operator's: the
    // uninstall runs.
    EXPECT_EQ(send(request(NXInstallManager::UNINSTALL_CLIENT, "kept-client"), m_local).exitCode, 0);

    // With secure agent install on, a new client needs a login.
    ASSERT_TRUE(exec("INSERT INTO APP_GlobalParam (name, value) VALUES ('UseSecureAgentInstall', '1')"));
    {
        SCOPED_TRACE("a new client without a login");
        const auto before = snapshot();
        SetupRequest setup;
        setup.name = "new-client";
        ToolRun sent = send(setup.xml(), m_tcp);
        EXPECT_NE(sent.out.find(noUser), std::string::npos) << sent.out;
        EXPECT_EQ(changedTables(before, snapshot()), "") << sent.out;
    }
    // ...or a valid authcode of an organization.
    const std::string authcode = "ACME-authcode-e2e-7f3a";
    ASSERT_TRUE(exec("INSERT INTO APP_Company (id, name, authcode) VALUES (1, 'Acme', '" + stored(authcode) + "')"));
    const std::string otherCode = "OTHER-authcode-e2e-91c2";
    remember(otherCode);
    for (const std::string& presented : {otherCode, authcode}) {
        SCOPED_TRACE(presented);
        SetupRequest setup;
        setup.name = "new-client";
        setup.children = "<organization authcode=\"" + presented + "\"/>";
        ToolRun sent = send(setup.xml(), m_tcp);
        EXPECT_EQ(sent.exitCode, presented == authcode ? 0 : 1) << sent.out << sent.err;
        EXPECT_EQ(count("APP_Client WHERE name = 'new-client'"), presented == authcode ? 1 : 0) << sent.out;
    }
}

} // namespace
