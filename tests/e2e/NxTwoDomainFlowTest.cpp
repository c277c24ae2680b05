// Two domains, each its own nxhubd with its own domain key, and a client
// that goes from the first (the source) to the second (the target): a new
// client redirected by the source to the target, and a registered client
// moved there. The login account the client is to use at the target is
// kept by the source in its stored form, which the target cannot read; the
// source hands it on in transport form over the encrypted session (to the
// installer's answer, or in the request to the client), and the target
// stores it under its own key when it arrives. An installer that nothing
// identifies is sent the target's names without the account. After each
// test no such secret is in the clear in either domain's logs, database or
// files.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/NXPassword.h"
#include "support/NXTestClientPeer.h"
#include "support/NxHostEntryRun.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxTestPeerProcess.h"

namespace {

namespace fs = std::filesystem;
using NXInstallManager::ClientSetup;

constexpr const char* kTransportTag = "{NXPLAIN}";
// The target's id among the source's domains.
constexpr const char* kTargetDomain = "5";

std::string trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// The login block of an installer's request: the account `user` with the
// password `password` (any form).
std::string loginBlock(const std::string& user, const std::string& password)
{
    return "<clientAuthentication><userAccount userName=\"" + user + "\" password=\"" + password +
           "\"/></clientAuthentication>";
}

// `request` (an installer's request) with the login block `login` added.
std::string withLogin(const std::string& request, const std::string& login)
{
    const std::size_t clients = request.find("<clients>");
    return request.substr(0, clients) + login + request.substr(clients);
}

// The XML document nxinstall printed: its output up to the end of the
// answer's element (the comments after it say what its codes mean).
std::string documentOf(const std::string& out)
{
    const std::string end = "</NXInstallManager_ClientSetup>";
    const std::size_t at = out.find(end);
    return at == std::string::npos ? out : out.substr(0, at + end.size());
}

// `xml` with the password of its (first) client record replaced by
// `password`.
std::string withClientPassword(const std::string& xml, const std::string& password)
{
    const std::size_t client = xml.find("<client ");
    const std::size_t end = xml.find('>', client);
    const std::size_t at = xml.find(" password=\"", client);
    if (client == std::string::npos || at == std::string::npos || at > end)
        return xml.substr(0, client + 7) + " password=\"" + password + "\"" + xml.substr(client + 7);
    const std::size_t value = at + 11;
    return xml.substr(0, value) + password + xml.substr(xml.find('"', value));
}

// `xml` without the elements whose every attribute is empty: the policies
// and group that a rule without them names as empty texts, which the target
// would look for by those names.
std::string withoutEmptyNames(const std::string& xml)
{
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
        const std::size_t end = xml.find("/>", at);
        const std::size_t next = xml.find('<', at + 1);
        if (end == std::string::npos || (next != std::string::npos && next < end))
            continue;
        // The attributes of a self-closing element: each of the form
        // name="", nothing else.
        const std::string element = xml.substr(at + 1, end - at - 1);
        const std::size_t blank = element.find(' ');
        if (blank == std::string::npos)
            continue;
        std::string rest = element.substr(blank);
        bool allEmpty = true;
        for (std::size_t quote = rest.find('"'); quote != std::string::npos; quote = rest.find('"', quote + 2)) {
            if (quote + 1 >= rest.size() || rest[quote + 1] != '"') {
                allEmpty = false;
                break;
            }
        }
        if (!allEmpty || rest.find("=\"\"") == std::string::npos)
            continue;
        out += xml.substr(from, at - from);
        from = end + 2;
    }
    return out + xml.substr(from);
}

// The password of the login block of `xml`, empty when it has none.
std::string loginPasswordOf(const std::string& xml)
{
    const std::size_t block = xml.find("<clientAuthentication");
    if (block == std::string::npos)
        return {};
    const std::size_t account = xml.find("<userAccount", block);
    if (account == std::string::npos)
        return {};
    return nxAttributeOf(xml.substr(account, xml.find('>', account) - account), "password");
}

class NxTwoDomainFlowTest : public NxHubE2ETest {
protected:
    // Requests to clients are encrypted, as a domain runs them.
    std::string sessionSettings() const override
    {
        return "nClientConnectTimeoutSeconds = 5\nnClientAnswerTimeoutSeconds = 30\n";
    }

    void SetUp() override
    {
        NxHubE2ETest::SetUp();
        if (HasFatalFailure())
            return;
        fs::create_directories(target(""));
        std::ofstream(target("hub.conf"))
            << "[Platform]\nsInstance = Instance001\nnDebugLevel = 10\n"
               "[Network]\nnTcpPort = 0\nnMaxSessionsPerAddress = 64\nnMaxHandshakesPerAddress = 64\n"
               "[Hubnode]\nnOrbisId = 2\nsClientName = target-hub\nsHostName = target.example\n"
               "[Security]\nsAdminLogin = admin\nsAdminPasswordFile = admin.password\n"
               "[Database]\nsInstance = hub.db\npAccess =\npExecAccess =\n";
        m_target = std::make_unique<NxHubProcess>(std::vector<std::string>{"--config", target("hub.conf"), "--init"},
                                                  m_dir + "/target-nxhubd.err");
        ASSERT_TRUE(m_target->waitListening()) << m_target->out() << m_target->err();
        m_targetTcp = " --server 127.0.0.1:" + std::to_string(m_target->port) + " --ca-file " +
                      target("certs/domain-ca.pem") + " --timeout 120";
        // The account a client logs in with at the target: the target's
        // administrator. The source must keep it nowhere in the clear.
        m_targetPassword = trimmed(slurpFile(target("admin.password")));
        ASSERT_FALSE(m_targetPassword.empty());
        rememberPlain(m_targetPassword);
        // The target as the source's operator records it.
        ASSERT_TRUE(exec("INSERT INTO APP_Orbis (id, aliasName) VALUES (" + std::string(kTargetDomain) +
                         ", 'target-hub'); INSERT INTO APP_OrbisInfo (orbisId, OBHostName) VALUES (" + kTargetDomain +
                         ", 'target.example')"));
    }

    void TearDown() override
    {
        for (const auto& client : m_peers)
            EXPECT_EQ(client->stop(), std::optional<int>(0)) << client->dir() << ": " << client->err();
        m_peers.clear();
        if (m_target && m_target->running()) {
            m_target->signal(SIGTERM);
            EXPECT_EQ(m_target->waitExit(), std::optional<int>(0)) << m_target->err();
        }
        if (m_target)
            expectNoSecretLeftAtTheTarget();
        // The source's scan reads its stored forms under its own key.
        std::string error;
        EXPECT_EQ(NXPassword::LoadKeyFile(var("domain.key"), error), NXPW_E_NONE) << error;
        NxHubE2ETest::TearDown();
    }

    std::string target(const std::string& name) const { return m_dir + "/target/" + name; }
    NxSqlRows targetRows(const std::string& sql) const { return nxSqlRows(target("hub.db"), sql); }
    std::string targetText(const std::string& sql) const
    {
        NxSqlRows found = targetRows(sql);
        return found.empty() || found[0].empty() ? std::string() : found[0][0];
    }

    // Sends the request text with nxinstall to the target over TLS.
    ToolRun sendToTarget(const std::string& xml)
    {
        return nxinstall("send " + writeFile("target-request.xml", xml) + m_targetTcp);
    }

    // The plain text of the target's administrator password, and of every
    // stored form of the target's database (read under the target's key),
    // in none of the target's log files, database values or other files.
    void expectNoSecretLeftAtTheTarget()
    {
        std::string error;
        ASSERT_EQ(NXPassword::LoadKeyFile(target("domain.key"), error), NXPW_E_NONE) << error;
        std::vector<std::pair<std::string, std::string>> places; // where, what it holds
        std::set<std::string> secrets = m_targetSecrets;
        secrets.insert(m_targetPassword);
        for (const auto& table : targetRows("SELECT name FROM sqlite_master WHERE type = 'table'")) {
            std::string all;
            for (const auto& row : targetRows("SELECT * FROM \"" + table[0] + "\""))
                for (const auto& value : row) {
                    all += value + "\n";
                    if (value.rfind("{NXPW", 0) == 0)
                        secrets.insert(plainOf(value));
                }
            places.emplace_back("target table " + table[0], all);
        }
        const std::set<std::string> skipped = {target("domain.key"), target("admin.password"), target("hub.db"),
                                               target("hub.db-wal"), target("hub.db-shm")};
        std::error_code noFiles;
        for (const auto& entry : fs::recursive_directory_iterator(target(""), noFiles))
            if (entry.is_regular_file() && skipped.count(entry.path().string()) == 0)
                places.emplace_back(entry.path().string(), slurpFile(entry.path().string()));
        places.emplace_back("target nxhubd errors", m_target->err());
        for (const std::string& secret : secrets) {
            if (secret.size() < 8)
                continue;
            for (const auto& [where, content] : places)
                EXPECT_EQ(content.find(secret), std::string::npos) << "a secret is in the clear in " << where;
        }
    }

    // A client of the source played by a process of its own, in TLS with a
    // certificate of the source's domain, answering with `script`.
    NxTestPeerProcess* peer(const std::string& name, const std::vector<std::string>& script)
    {
        const std::string dir = m_dir + "/peer-" + name;
        NxTestPeerOptions options =
            nxDomainPeerOptions(var("hub.db"), var("domain.key"), peertest::privateLoopbackAddress(), dir);
        m_peers.push_back(std::make_unique<NxTestPeerProcess>(dir, script, options));
        EXPECT_TRUE(m_peers.back()->started()) << m_peers.back()->err();
        return m_peers.back().get();
    }

    std::unique_ptr<NxHubProcess> m_target;
    std::string m_targetTcp;
    std::string m_targetPassword;
    // Secrets the target must keep nowhere in the clear.
    std::set<std::string> m_targetSecrets;
    std::vector<std::unique_ptr<NxTestPeerProcess>> m_peers;
};

TEST_F(NxTwoDomainFlowTest, ARedirectedInstallerRegistersWithTheTargetWithTheAccountHandedOnInTransportForm)
{
    // The source sends the client to the target, to log in there with the
    // target's account, which the source keeps in its own stored form.
    ASSERT_TRUE(exec("INSERT INTO APP_RegisterClient (name, targetOBId, userName, password, flag, created, "
                     "lastAccessed) VALUES ('far-client', " +
                     std::string(kTargetDomain) + ", 'admin', '" + stored(m_targetPassword) + "', 0, 1, 1)"));
    // The installer makes the client's password, and gives it in transport
    // form, to each Hubnode it asks.
    const std::string clientPassword = "made-by-the-installer-for-far-client";
    rememberPlain(clientPassword);
    m_targetSecrets.insert(clientPassword);
    const std::string request =
        nxInstallerRegistration("far-client", "far.example", 8400, NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL,
                                kTransportTag + clientPassword);

    // An installer that nothing identifies (TLS, no login) is sent the
    // target's names, and no account.
    ToolRun unidentified = send(request, m_tcp);
    EXPECT_NE(unidentified.out.find("hostName=\"target.example\""), std::string::npos)
        << unidentified.out << unidentified.err;
    EXPECT_EQ(unidentified.out.find("userName=\"admin\""), std::string::npos) << unidentified.out;
    EXPECT_EQ(unidentified.out.find(kTransportTag), std::string::npos) << unidentified.out;

    // The operator's installer (the local socket) is handed the account in
    // transport form.
    ToolRun redirected = send(request, m_local);
    EXPECT_EQ(redirected.exitCode, 0) << redirected.out << redirected.err;
    EXPECT_NE(redirected.out.find("<hubnodeClient clientName=\"target-hub\" hostName=\"target.example\"/>"),
              std::string::npos)
        << redirected.out;
    EXPECT_EQ(loginPasswordOf(redirected.out), kTransportTag + m_targetPassword);
    EXPECT_EQ(text("SELECT count(*) FROM APP_Client WHERE name = 'far-client'"), "0");

    // The installer follows the answer to the target, which logs the
    // account in and registers the client there.
    const ToolRun registered =
        sendToTarget(withClientPassword(withoutEmptyNames(documentOf(redirected.out)), kTransportTag + clientPassword));
    EXPECT_EQ(registered.exitCode, 0) << registered.out << registered.err;
    EXPECT_EQ(targetText("SELECT count(*) FROM APP_Client WHERE name = 'far-client' AND deleted = 0"), "1")
        << registered.out;
}

TEST_F(NxTwoDomainFlowTest, AMovedClientRegistersWithTheTargetWithTheAccountHandedOnInTransportForm)
{
    // The account the client is to log in with at the target, as the
    // source's operator gives it: in the source's stored form.
    const std::string given = stored(m_targetPassword);
    const std::string registration =
        writeFile("registration.xml", "<NXInstallManager_ClientRegistrationInfo><userAccount userName=\"admin\" "
                                      "password=\"" +
                                          given + "\"/></NXInstallManager_ClientRegistrationInfo>");
    auto client = peer("mover", {"echo"});
    ASSERT_TRUE(client->started());
    // Recorded by the operator: the move is sent to the client's own host.
    ToolRun installed =
        send(nxInstallerRegistration("mover", client->address(), client->port(),
                                     NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL, stored("made-for-mover-here")),
             m_local);
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    const std::string id = text("SELECT id FROM APP_Client WHERE name = 'mover'");
    ASSERT_FALSE(id.empty());

    const HostEntryRun moved =
        runHostEntry(var("hub.conf"), "RegisterClientToNewOB",
                     {"--client-id", id, "--target-domain-id", kTargetDomain, "--user-id",
                      text("SELECT id FROM SEC_User WHERE login = 'admin'"), "--registration", registration},
                     m_dir + "/entry-move");
    ASSERT_TRUE(moved.called()) << moved.err;
    EXPECT_EQ(moved.result, 0) << moved.out;

    // The client was told to register there, with the account in
    // transport form.
    ASSERT_TRUE(client->waitForRequest(1)) << client->err();
    const ClientSetup sent = client->request(1);
    EXPECT_EQ(sent.getint64(ClientSetup::operationType), NXInstallManager::REGISTER_TO_NEW_ORBIS);
    const CNMessageBase* login = sent.getObjectAccessor(ClientSetup::clientAuthentication);
    ASSERT_NE(login, nullptr);
    const CNMessageBase* account = login->getObjectAccessor(NXInstallManager::ClientAuthentication::userAccount);
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(account->getstring(Common::UserPassword::userName), "admin");
    // The peer, as a client does, keeps what arrives in transport form under
    // its own key (here the source's): a new stored form of the account's
    // password, not the one the source was given.
    const std::string received = account->getpstringobject(Common::UserPassword::password).str();
    EXPECT_NE(received, given);
    EXPECT_EQ(plainOf(received), m_targetPassword);
    EXPECT_EQ(text("SELECT deleted FROM APP_Client WHERE id = " + id), "1") << "gone from the source";

    // The client registers with the target with that account.
    rememberPlain("made-for-mover-there");
    m_targetSecrets.insert("made-for-mover-there");
    const ToolRun registered =
        sendToTarget(withLogin(nxInstallerRegistration("mover", client->address(), client->port(),
                                                       NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL,
                                                       kTransportTag + std::string("made-for-mover-there")),
                               loginBlock("admin", kTransportTag + plainOf(received))));
    EXPECT_EQ(registered.exitCode, 0) << registered.out << registered.err;
    EXPECT_EQ(targetText("SELECT count(*) FROM APP_Client WHERE name = 'mover' AND deleted = 0"), "1")
        << registered.out;
}

} // namespace
