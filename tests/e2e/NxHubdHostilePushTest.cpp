// nxhubd against remote peers whose saved requests' pushes fail or hang,
// and against a stranger whose saved request names a recorded client. The
// peers send their requests over TLS from loopback addresses of their own
// (127.0.0.N); the clients that take the pushes are listeners of the test on
// those addresses.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/NXNetTls.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxHubdDirectoryTest.h"
#include "support/NxPushTaker.h"
#include "support/NxStoredPassword.h"

namespace {

using namespace std::chrono_literals;
using NXInstallManager::ClientSetup;

constexpr long long kSaved = NXInstallManager::REQUEST_FLAG_SAVE_REQUEST;

using nxpushtest::PushTaker;

class NxHubdHostilePushTest : public NxHubdDirectoryTest {
protected:
    // Four saved-request workers; a push is tried twice; a client that
    // takes a push and never answers holds its worker for an hour, longer
    // than every wait of the tests.
    // The tests count the lines of unidentified peers' pushes, which the
    // log's caps would count too: the caps are opened wide.
    std::string platformSettings() const override
    {
        return "nDebugLevel = 2\nnMaxRefusedLogLinesPerAddress = 1000000\nnMaxRefusedLogLines = 1000000\n";
    }
    std::string extraConfiguration() const override
    {
        return "[Session]\nnNumberOfAsyncConnectionRetry = 2\nnAsyncConnectTimeoutSeconds = 5\n"
               "nAsyncAnswerTimeoutSeconds = 3600\nnPushAnswerDeadlineSeconds = 3600\n"
               "[UpdateFlags]\nnMaxSavedRequestsPerAddress = 8\nnSavedRequestWorkerThreads = 4\n";
    }

    void SetUp() override
    {
        NxHubdDirectoryTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
        std::string error;
        ASSERT_EQ(NXPassword::LoadKeyFile(var("domain.key"), error), NXPW_E_NONE) << error;
        ASSERT_NO_FATAL_FAILURE(nettest::loadDomainTls(var("certs/domain-ca.pem"), m_tls));
    }

    void TearDown() override
    {
        NxHubdDirectoryTest::TearDown();
        m_takers.clear();
        NXPassword::UnloadKey();
    }

    // Sends `xml` over TLS from the loopback address `from`, the service's
    // certificate verified against the domain's CA; the answer's text.
    std::string sendTls(const std::string& xml, const std::string& from)
    {
        nettest::RawSocket raw = nettest::RawSocket::tcpFrom(from, m_hub->port);
        EXPECT_TRUE(raw.connected()) << from;
        if (!raw.connected())
            return {};
        NXNetLimits limits;
        limits.timeout = 30s;
        limits.idleTimeout = 120s;
        CNxNetwork session(::dup(raw.fd()), NXNetTransport::Tcp, false, "nxhubd", limits);
        EXPECT_EQ(session.StartClientTls(*m_tls, "127.0.0.1"), NXNET_OK) << session.GetLastErrorText();
        EXPECT_TRUE(session.IsEncrypted());
        EXPECT_EQ(session.SendFrame(ClientSetup::classId, xml), NXNET_OK) << session.GetLastErrorText();
        std::uint32_t type = 0;
        std::string answer;
        EXPECT_EQ(session.ReceiveFrame(type, answer), NXNET_OK) << session.GetLastErrorText();
        session.EndFrame();
        return answer;
    }

    // An installer's saved registration of the new client `name`, reached
    // at `port`, from `from` (a peer that nothing identifies): its record id.
    std::string saveRegistration(const std::string& name, unsigned port, const std::string& from)
    {
        const std::string answer = sendTls(
            nxInstallerRegistration(name, "198.51.100.1", port, kSaved, nxStoredPassword("made-for-" + name)), from);
        const std::string id = nxAttributeOf(answer, "xmlRequestId");
        EXPECT_GT(std::stoll("0" + id), 0) << answer;
        return id;
    }

    // A client at `address`, recorded at the host the saved registrations
    // name (its certificate names that host), taking pushes over TLS.
    PushTaker& taker(const std::string& address, unsigned port = 0, bool answers = true)
    {
        m_takers.push_back(std::make_unique<PushTaker>(
            m_dir, address, port, answers ? PushTaker::Mode::Answer : PushTaker::Mode::Hold, tlsFor("198.51.100.1")));
        EXPECT_TRUE(m_takers.back()->started()) << address << ":" << port;
        return *m_takers.back();
    }

    std::shared_ptr<const NXNetTlsContext> tlsFor(const std::string& host)
    {
        return m_certificates.forHost(var("hub.db"), host);
    }

    std::string log(const std::string& name) const { return slurpFile(var("log/" + name)); }

    static int occurrences(const std::string& text, const std::string& what)
    {
        int found = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
            ++found;
        return found;
    }

    static double secondsSince(std::chrono::steady_clock::time_point begun)
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    }

    std::shared_ptr<const NXNetTlsContext> m_tls;
    nxpushtest::ClientCertificates m_certificates;
    std::vector<std::unique_ptr<PushTaker>> m_takers;
};

// Four saved requests from each of two addresses whose pushes are refused
// (nothing listens where they go) hold no worker during the pause between
// their attempts: a third address's push goes out within seconds of its
// request. The refused pushes are still tried as often, with the same log
// lines, and their records stay for a fetch.
TEST_F(NxHubdHostilePushTest, RefusedPushesOfTwoAddressesDoNotDelayAThirdAddresssPush)
{
    const unsigned refusedPort = nettest::closedLoopbackPort(m_dir);
    std::vector<std::string> refused;
    for (const std::string address : {"127.0.0.41", "127.0.0.42"})
        for (int n = 0; n < 4; ++n)
            refused.push_back(
                saveRegistration("refused-" + address.substr(8) + "-" + std::to_string(n), refusedPort, address));
    ASSERT_EQ(refused.size(), 8u);
    // Every refused push has made its first attempt: its response is stored.
    const auto processed = [&] {
        for (const std::string& id : refused)
            if (text("SELECT responseText FROM KelXMLRequest WHERE id = " + id).empty())
                return false;
        return true;
    };
    ASSERT_TRUE(waitFor(processed, 180s)) << m_hub->err();

    PushTaker& third = taker("127.0.0.43");
    const auto begun = std::chrono::steady_clock::now();
    saveRegistration("third-address", third.port(), "127.0.0.43");
    ASSERT_TRUE(waitFor([&] { return third.pushedClients().size() == 1; }, 150s)) << m_hub->err();
    // A wall-clock bound kept: the pause between a refused push's attempts
    // is the service's fixed minute, below the tests' wait bound, and only
    // the time tells a push held up by it from one that was not.
    EXPECT_LT(secondsSince(begun), 10.0);
    EXPECT_EQ(third.pushedClients()[0], "third-address");

    // Each refused push makes its two attempts, a minute apart, and is then
    // given up; its record stays.
    const auto givenUp = [&] {
        const std::string library = log("NxInstallMgr.log");
        for (const std::string& id : refused)
            if (library.find("Unable to send reponse with ID [" + id + "]") == std::string::npos)
                return false;
        return true;
    };
    ASSERT_TRUE(waitFor(givenUp, 180s)) << m_hub->err();
    const std::string library = log("NxInstallMgr.log");
    EXPECT_EQ(occurrences(library, "Failed to send message to client. will retry in [60] seconds"), 8);
    EXPECT_EQ(occurrences(library, "Maximum retry client connection is [2]"), 9);
    EXPECT_EQ(occurrences(library, "Start to send client response"), 17);
    for (const std::string& id : refused)
        EXPECT_EQ(number("SELECT count(*) FROM KelXMLRequest WHERE id = " + id), 1) << id;
    // Two refused connections each.
    const std::string network = log("NxNetwork.log");
    EXPECT_EQ(occurrences(network, ":" + std::to_string(refusedPort) + ": "), 16) << network;
}

// Three saved requests of one unidentified address whose clients take the
// push and never answer hold two of the four workers, not three; and since
// unidentified requesters hold no more than those two together, a second
// address's push waits for that share too, while its request is processed
// on a worker that none holds.
TEST_F(NxHubdHostilePushTest, OneAddressHoldsNoMoreThanHalfOfTheWorkers)
{
    PushTaker& silent = taker("127.0.0.51", 0, false);
    for (int n = 0; n < 3; ++n)
        saveRegistration("silent-" + std::to_string(n), silent.port(), "127.0.0.51");
    ASSERT_TRUE(waitFor([&] { return silent.connections() >= 2; }, 120s)) << m_hub->err();

    PushTaker& otherSilent = taker("127.0.0.52", 0, false);
    const std::string other = saveRegistration("other-silent", otherSilent.port(), "127.0.0.52");
    // Its response is stored once its request is processed; its push then
    // waits for the share that the silent pushes hold.
    ASSERT_TRUE(
        waitFor([&] { return !text("SELECT responseText FROM KelXMLRequest WHERE id = " + other).empty(); }, 120s))
        << m_hub->err();
    EXPECT_EQ(otherSilent.connections(), 0) << "an unidentified requester's push waits for the share";
    EXPECT_EQ(silent.connections(), 2) << "the third push of the first address waits for its share";
}

// A stranger's saved request that names a recorded client, refused for want
// of that client's credential, or answered about a client the stranger has
// no claim on, is pushed back only to the stranger's own address (at the
// client's port), over TLS that asks for the client's certificate, which the
// stranger does not hold: the Hubnode opens no connection to the client, and
// the stranger's answer stays kept. An operator's saved request for the
// client is pushed to the client.
TEST_F(NxHubdHostilePushTest, AStrangersSavedRequestNamingARecordedClientNeverReachesThatClient)
{
    // The client at 127.0.0.61 and the stranger at 127.0.0.62, on one port.
    PushTaker* client = nullptr;
    PushTaker* stranger = nullptr;
    for (int attempt = 0; attempt < 20 && !stranger; ++attempt) {
        auto first = std::make_unique<PushTaker>(m_dir, "127.0.0.61", 0, PushTaker::Mode::Answer, tlsFor("127.0.0.61"));
        if (!first->started())
            continue;
        auto second = std::make_unique<PushTaker>(m_dir, "127.0.0.62", first->port(), PushTaker::Mode::Answer,
                                                  tlsFor("127.0.0.62"));
        if (!second->started())
            continue;
        m_takers.push_back(std::move(first));
        client = m_takers.back().get();
        m_takers.push_back(std::move(second));
        stranger = m_takers.back().get();
    }
    ASSERT_TRUE(stranger) << "no port free on both addresses";
    const unsigned port = client->port();

    const std::string password = nxStoredPassword("victim-password-1");
    const auto registration = [&](long long flags, const std::string& pw) {
        return nxInstallerRegistration("victim", "127.0.0.61", port, flags, pw);
    };
    // Recorded by an operator, who then saves a request for it: that
    // response goes to the client.
    ToolRun recorded = send(writeFile("record.xml", registration(0, password)), m_dir + "/record");
    ASSERT_EQ(recorded.exitCode, 0) << recorded.out << recorded.err;
    ToolRun operatorRun = send(writeFile("operator.xml", registration(kSaved, password)), m_dir + "/operator");
    ASSERT_EQ(operatorRun.exitCode, 0) << operatorRun.out << operatorRun.err;
    ASSERT_TRUE(waitFor([&] { return client->pushedClients().size() == 1; })) << m_hub->err();

    const struct {
        const char* what;
        std::string xml;
    } cases[] = {
        {"a registration of the client with a wrong credential", registration(kSaved, nxStoredPassword("guessed-1"))},
        {"a query of the client's configuration",
         "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(NXInstallManager::GET_CLIENT_CONFIG) +
             "\" requestFlags=\"" + std::to_string(kSaved) +
             "\"><clients><clientInfo><client><clientEntity clientName=\"victim\"/></client></clientInfo></clients>"
             "</NXInstallManager_ClientSetup>"},
    };
    // The push goes to the stranger's address, where the session must
    // present a certificate of the domain for the client's recorded host:
    // the stranger's own certificate, for its own address, is refused, so
    // it gets no frame and its answer stays kept for its fetch.
    const std::string atStranger = " at 127.0.0.62:" + std::to_string(port) + ": ";
    int answered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = sendTls(c.xml, "127.0.0.62");
        const std::string id = nxAttributeOf(answer, "xmlRequestId");
        ASSERT_GT(std::stoll("0" + id), 0) << answer;
        ++answered;
        ASSERT_TRUE(waitFor([&] { return occurrences(log("NxNetwork.log"), atStranger) >= answered; }, 60s))
            << log("NxNetwork.log");
        EXPECT_EQ(stranger->connections(), 0);
        EXPECT_EQ(client->connections(), 1);
        EXPECT_EQ(number("SELECT count(*) FROM KelXMLRequest WHERE responseText <> '' AND id = " + id), 1);
    }
    const std::string network = log("NxNetwork.log");
    EXPECT_EQ(network.find(" at 127.0.0.61:" + std::to_string(port) + ": "), std::string::npos) << network;
    EXPECT_NE(network.find(atStranger + "the service's certificate is not trusted"), std::string::npos) << network;
    EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE name = 'victim'"), "127.0.0.61");
}

} // namespace
