// Encrypted sessions through nxhubd with the install-manager library as it
// is built: the service makes its certificates at its first start and
// writes its CA certificate file; nxinstall verifies the service with it and
// refuses a service it cannot verify (a CA file of another domain, an
// expired certificate, a certificate of another authority); plain TCP is
// refused where the configuration does not allow it; certificates made anew
// rewrite the CA file with a warning, and the old file is refused; a new host
// name or listen address gets a new domain certificate under the same CA, so
// the first CA file verifies the service where it now listens. After
// each test no secret of the run is in its logs (NxHubE2ETest).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/certs/NXCertLibrary.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "support/NXNetTestSupport.h"
#include "support/NXTlsTestSupport.h"
#include "support/NxHubE2ESupport.h"

namespace {

using namespace nettest;
using NXInstallManager::ClientSetup;

class NxHubdTlsTest : public NxHubE2ETest {
protected:
    // A remote login goes through the SDK library, built beside the tests.
    std::string platformSettings() const override { return "sBaseHome = " NX_BINARY_DIR "\n"; }

    // Stops the service, lets `between` change its files, and starts it
    // again on the same directory.
    void restart(const std::function<void()>& between = {})
    {
        m_hub->signal(SIGTERM);
        ASSERT_EQ(m_hub->waitExit(), std::optional<int>(0)) << m_hub->err();
        m_runs += m_hub->out();
        if (between)
            between();
        m_hub = std::make_unique<NxHubProcess>(std::vector<std::string>{"--config", var("hub.conf")},
                                               m_dir + "/nxhubd-" + std::to_string(++m_starts) + ".err");
        ASSERT_TRUE(m_hub->waitListening()) << m_hub->out() << m_hub->err();
        m_tcp = " --server 127.0.0.1:" + std::to_string(m_hub->port) + " --ca-file " + caFile() + " --timeout 120";
    }

    std::string caFile() const { return var("certs/domain-ca.pem"); }

    // The domain's certificate authority as the service keeps it.
    tlstest::Pair authority() const
    {
        return {text("SELECT caCertificate FROM APP_OrbisCertificate WHERE orbisId = 2"),
                text("SELECT caPrivateKey FROM APP_OrbisCertificate WHERE orbisId = 2")};
    }
    // Makes `server` the domain certificate the service presents.
    void present(const tlstest::Pair& server)
    {
        remember(server.privateKey);
        ASSERT_TRUE(exec("UPDATE APP_OrbisCertificate SET orbisCertificate = '" + server.certificate +
                         "', orbisPrivateKey = '" + server.privateKey + "' WHERE orbisId = 2"));
    }

    ToolRun version(const std::string& target) { return nxinstall("query version" + target); }

    std::string m_runs; // what earlier runs of the service said
    int m_starts = 0;
};

TEST_F(NxHubdTlsTest, TheFirstStartMakesTheCertificatesAndWritesTheCaFile)
{
    // The CA file is the domain's CA certificate, readable by the service's
    // group, and the output names it.
    EXPECT_EQ(slurpFile(caFile()), authority().certificate);
    EXPECT_EQ(std::filesystem::status(caFile()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    EXPECT_NE(m_hub->out().find("Wrote the domain's CA certificate to " + caFile()), std::string::npos) << m_hub->out();
    EXPECT_EQ(count("APP_CACertificate"), 1) << "the Hubnode's certificate authority";
    for (const char* key : {"caPrivateKey", "orbisPrivateKey"})
        EXPECT_EQ(text(std::string("SELECT substr(") + key + ", 1, 7) FROM APP_OrbisCertificate"), "{NXPW3}");

    // nxinstall reaches it over TLS with that file, by address and by name.
    EXPECT_EQ(version(m_tcp).exitCode, 0);
    ToolRun byName = version(" --server localhost:" + std::to_string(m_hub->port) + " --ca-file " + caFile());
    EXPECT_EQ(byName.exitCode, 0) << byName.err;

    // A later start keeps the certificates and the file as they are.
    const std::string before = slurpFile(caFile());
    restart();
    EXPECT_EQ(slurpFile(caFile()), before);
    EXPECT_EQ(m_hub->out().find("CA certificate"), std::string::npos) << m_hub->out();
    EXPECT_EQ(version(m_tcp).exitCode, 0);
}

// An operator on another machine logs in with the password in its transport
// form: over TLS the service takes it, stored as it arrives, with a request
// and with a file.
TEST_F(NxHubdTlsTest, AnOperatorLogsInRemotelyOverTls)
{
    const std::string list = "<NXInstallManager_ClientSetup operationType=\"" +
                             std::to_string(NXInstallManager::GET_CLIENT_LIST) +
                             "\"><clientAuthentication><userAccount userName=\"admin\" password=\"{NXPLAIN}" +
                             m_adminPassword + "\"/></clientAuthentication></NXInstallManager_ClientSetup>";
    ToolRun listed = send(list, m_tcp);
    EXPECT_EQ(listed.exitCode, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("clientName=\"hubnode\""), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find(m_adminPassword), std::string::npos);

    // So does an upload in the operator's name.
    ToolRun uploaded = nxinstall("upload " + writeFile("report.txt", "uploaded text") +
                                 " --name person.txt --user admin --password-file " +
                                 writeFile("admin.password", m_adminPassword) + m_tcp);
    EXPECT_EQ(uploaded.exitCode, 0) << uploaded.err;
    EXPECT_EQ(slurpFile(var("upload/person.txt")), "uploaded text");

    // A wrong password identifies nobody.
    std::string wrong = list;
    wrong.replace(wrong.find(m_adminPassword), m_adminPassword.size(), "not-the-password");
    ToolRun refused = send(wrong, m_tcp);
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.out.find("login failed for user admin"), std::string::npos) << refused.out;
}

TEST_F(NxHubdTlsTest, AServiceThatCannotBeVerifiedIsRefused)
{
    const tlstest::Domain other = tlstest::makeDomain();
    remember(other.authority.privateKey);
    remember(other.server.privateKey);
    const std::string otherCa = tlstest::writeCaFile(m_dir + "/other-ca.pem", other.authority.certificate);
    const std::vector<std::string> loopback{"127.0.0.1", "::1"};
    // The presented certificates name all that the service's configuration
    // names (its host name among them): one that left a name out would be
    // replaced at the start by a new certificate under the domain's CA.
    const std::vector<std::string> names{"localhost", "hub.example"};
    const struct {
        const char* name;
        std::function<tlstest::Pair()> presented; // the domain certificate the service presents; none: its own
        std::string caFile;
        std::string says;
    } cases[] = {
        {"a CA file of another domain", nullptr, otherCa, "unable to get local issuer certificate"},
        {"an expired certificate",
         [&] {
             const tlstest::Pair ca = authority();
             return tlstest::makeServer(&ca, names, loopback, -7200, -3600);
         },
         caFile(), "certificate has expired"},
        {"a certificate of another authority",
         [&] { return tlstest::makeServer(&other.authority, names, loopback, -60, 36000); }, caFile(),
         "the service's certificate is not trusted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.presented) {
            tlstest::Pair presented;
            restart([&] {
                presented = c.presented();
                present(presented);
            });
            ASSERT_EQ(text("SELECT orbisCertificate FROM APP_OrbisCertificate WHERE orbisId = 2"),
                      presented.certificate)
                << "the service kept the certificate it was given";
        }
        const long long clients = count("APP_Client");
        const std::string request = "<NXInstallManager_ClientSetup operationType=\"" +
                                    std::to_string(NXInstallManager::INSTALL_CLIENT) +
                                    "\" requestType=\"1\"><clients><clientInfo><client><clientEntity "
                                    "clientName=\"unverified\" hostName=\"unverified.example\"/></client>"
                                    "</clientInfo></clients></NXInstallManager_ClientSetup>";
        ToolRun sent = nxinstall("send " + writeFile("request.xml", request) + " --server 127.0.0.1:" +
                                 std::to_string(m_hub->port) + " --ca-file " + c.caFile + " --timeout 60");
        EXPECT_EQ(sent.exitCode, 3) << sent.out << sent.err;
        EXPECT_EQ(sent.out, "");
        EXPECT_NE(sent.err.find(c.says), std::string::npos) << sent.err;
        EXPECT_EQ(count("APP_Client"), clients) << "nothing reached the service";
    }
}

TEST_F(NxHubdTlsTest, PlainTcpIsTakenOnlyWhereTheConfigurationAllowsIt)
{
    // Allowed on loopback (the fixture's configuration): a raw frame is
    // answered.
    std::string text;
    makeRequest(5).serialize(text);
    {
        RawSocket raw = RawSocket::tcp(m_hub->port);
        ASSERT_TRUE(raw.write(frameBytes(ClientSetup::classId, text)));
        std::uint32_t type = 0;
        std::string payload;
        EXPECT_TRUE(raw.readFrame(type, payload, std::chrono::seconds(60)));
    }

    // Not allowed: the session ends unanswered and the log says why; TLS
    // is served as before.
    restart([this] {
        std::string config = slurpFile(var("hub.conf"));
        config.replace(config.find("nPlainTcp = 1"), 13, "nPlainTcp = 0");
        std::ofstream(var("hub.conf")) << config;
    });
    RawSocket raw = RawSocket::tcp(m_hub->port);
    ASSERT_TRUE(raw.write(frameBytes(ClientSetup::classId, text)));
    std::uint32_t type = 0;
    std::string payload;
    EXPECT_FALSE(raw.readFrame(type, payload, std::chrono::seconds(60))) << payload;
    EXPECT_TRUE(raw.closedWithin(std::chrono::seconds(10)));
    EXPECT_EQ(version(m_tcp).exitCode, 0);
    m_hub->signal(SIGTERM);
    ASSERT_EQ(m_hub->waitExit(), std::optional<int>(0));
    EXPECT_NE(slurpFile(var("log/NxNetwork.log"))
                  .find("a session in plain TCP is refused: this service takes TCP sessions encrypted only"),
              std::string::npos);
}

TEST_F(NxHubdTlsTest, CertificatesMadeAnewRewriteTheCaFileAndTheOldOneIsRefused)
{
    const std::string oldCa = m_dir + "/old-ca.pem";
    std::filesystem::copy_file(caFile(), oldCa);
    ASSERT_EQ(version(" --server 127.0.0.1:" + std::to_string(m_hub->port) + " --ca-file " + oldCa).exitCode, 0);

    // One item missing: all four are made anew at the next start.
    restart([this] { ASSERT_TRUE(exec("UPDATE APP_OrbisCertificate SET orbisPrivateKey = ''")); });
    EXPECT_NE(slurpFile(caFile()), slurpFile(oldCa));
    EXPECT_EQ(slurpFile(caFile()), authority().certificate);
    EXPECT_NE(m_hub->out().find("Warning: the domain's certificates were made anew; the CA certificate file " +
                                caFile() + " is rewritten"),
              std::string::npos)
        << m_hub->out();

    ToolRun stale = version(" --server 127.0.0.1:" + std::to_string(m_hub->port) + " --ca-file " + oldCa);
    EXPECT_EQ(stale.exitCode, 3);
    EXPECT_NE(stale.err.find("the service's certificate is not trusted"), std::string::npos) << stale.err;
    EXPECT_EQ(version(m_tcp).exitCode, 0);
}

TEST_F(NxHubdTlsTest, ANewHostNameAndListenAddressGetACertificateUnderTheSameCa)
{
    const std::string firstCa = m_dir + "/first-ca.pem";
    std::filesystem::copy_file(caFile(), firstCa);
    const std::string query = "SELECT orbisCertificate FROM APP_OrbisCertificate WHERE orbisId = 2";
    const std::string before = text(query);

    // The operator opens the service under another name and address.
    restart([this] {
        std::string configuration = slurpFile(var("hub.conf"));
        const std::pair<std::string, std::string> changes[] = {
            {"[Network]\n", "[Network]\nsTcpAddress = 127.0.0.2\n"},
            {"sHostName = hub.example\n", "sHostName = hub2.example\n"}};
        for (const auto& [from, to] : changes) {
            ASSERT_NE(configuration.find(from), std::string::npos) << from;
            configuration.replace(configuration.find(from), from.size(), to);
        }
        std::ofstream(var("hub.conf")) << configuration;
    });
    EXPECT_NE(m_hub->out().find("The domain certificate did not name "), std::string::npos) << m_hub->out();
    EXPECT_EQ(slurpFile(caFile()), slurpFile(firstCa)) << "the CA file stays as it is";
    const std::string after = text(query);
    EXPECT_NE(after, before);
    EXPECT_EQ(count("APP_OrbisCertificate WHERE orbisId = 2 AND caCertificate <> '' AND caPrivateKey <> '' AND "
                    "orbisCertificate <> '' AND orbisPrivateKey <> ''"),
              1)
        << "all four items stay readable";
    std::string missing;
    EXPECT_TRUE(NXCertNamesAll(after, {"hub2.example", {"hub2.example"}, {"127.0.0.2"}}, missing)) << missing;

    // The first CA file verifies the service where it listens now.
    ToolRun moved = version(" --server 127.0.0.2:" + std::to_string(m_hub->port) + " --ca-file " + firstCa);
    EXPECT_EQ(moved.exitCode, 0) << moved.err;
    // The next start finds the certificate right.
    restart();
    EXPECT_EQ(m_hub->out().find("did not name"), std::string::npos) << m_hub->out();
    EXPECT_EQ(text(query), after);
}

} // namespace
