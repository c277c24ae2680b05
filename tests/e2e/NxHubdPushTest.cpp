// nxhubd pushes responses to clients: a client that a remote peer with no
// login registers is answered only at the address its request came from,
// never at the host the request names; such peers keep only so many saved
// requests per address; and a stop waits for the pushes in hand only so
// long, leaving what they did not deliver queued for the next start. The
// clients are listeners of the test on loopback addresses: the host a
// request names (127.0.0.N) and the address it comes from (127.0.0.1), both
// at the port the request names.
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxHubdDirectoryTest.h"
#include "support/NxPushTaker.h"
#include "support/NxStoredPassword.h"

namespace {

using namespace std::chrono_literals;
using NXInstallManager::ClientSetup;

using nxpushtest::PushTaker;

// The two clients of one registration: at the host the request names, and
// at the address the request comes from, on the same port.
struct ClientPair {
    std::unique_ptr<PushTaker> named;
    std::unique_ptr<PushTaker> requester;
    unsigned port = 0;
};

class NxHubdPushTest : public NxHubdDirectoryTest {
protected:
    std::string extraConfiguration() const override
    {
        return "[Host]\nnWorkQueueInterval = 1\nnWorkQueueRetry = 1\nnStopPushWait = " + std::to_string(kStopPushWait) +
               "\n[Session]\nnNumberOfAsyncConnectionRetry = 2\nnAsyncConnectTimeoutSeconds = 5\n"
               "nAsyncAnswerTimeoutSeconds = 90\n"
               "[UpdateFlags]\nnMaxSavedRequestsPerAddress = 2\n";
    }

    void SetUp() override
    {
        NxHubdDirectoryTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
    }

    void TearDown() override
    {
        NxHubdDirectoryTest::TearDown();
        m_pairs.clear();
        NXPassword::UnloadKey();
    }

    // Starts the first run, which makes the domain key; the test makes
    // installers' passwords under it.
    bool startFirstRun()
    {
        if (!startHub())
            return false;
        std::string error;
        EXPECT_EQ(NXPassword::LoadKeyFile(var("domain.key"), error), NXPW_E_NONE) << error;
        return true;
    }

    // The TLS context of a client whose recorded host is `host`: both
    // listeners of a pair present it, as the client reached at either
    // address does.
    std::shared_ptr<const NXNetTlsContext> tlsFor(const std::string& host)
    {
        return m_certificates.forHost(var("hub.db"), host);
    }

    // Listeners at 127.0.0.N (the host a request names) and 127.0.0.1 (where
    // the test's requests come from) on one free port, taking pushes over
    // TLS as clients of the domain do.
    ClientPair& clients()
    {
        const std::string named = "127.0.0." + std::to_string(10 + m_pairs.size());
        for (int attempt = 0; attempt < 20; ++attempt) {
            ClientPair pair;
            pair.named = std::make_unique<PushTaker>(m_dir, named, 0, PushTaker::Mode::Answer, tlsFor(named));
            if (!pair.named->started())
                continue;
            pair.port = pair.named->port();
            pair.requester =
                std::make_unique<PushTaker>(m_dir, "127.0.0.1", pair.port, PushTaker::Mode::Answer, tlsFor(named));
            if (!pair.requester->started())
                continue;
            m_pairs.push_back(std::move(pair));
            return m_pairs.back();
        }
        ADD_FAILURE() << "no port free on both addresses";
        m_pairs.emplace_back();
        return m_pairs.back();
    }

    // Sends `xml` over TCP from 127.0.0.1; with `answered` the answer's text
    // (empty when none came).
    std::string sendTcp(const std::string& xml, bool answered, const std::string& from = "127.0.0.1")
    {
        nettest::RawSocket raw = nettest::RawSocket::tcpFrom(from, m_hub->port);
        EXPECT_TRUE(raw.connected());
        EXPECT_TRUE(raw.write(nettest::frameBytes(ClientSetup::classId, xml)));
        if (!answered) {
            m_open.push_back(std::move(raw));
            return {};
        }
        std::uint32_t type = 0;
        std::string payload;
        EXPECT_TRUE(raw.readFrame(type, payload, 120s));
        return payload;
    }

    // Registers `name` anonymously, naming the pair's host, with `flags`.
    void registerAnonymously(const std::string& name, const ClientPair& pair, long long flags)
    {
        sendTcp(nxInstallerRegistration(name, pair.named->address(), pair.port, flags,
                                        nxStoredPassword("made-for-" + name)),
                (flags & NXInstallManager::REQUEST_FLAG_ASYNC) == 0);
    }

    // Seconds from the stop signal to the end of the run.
    double timedStop()
    {
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    }

    // Sets the grace of a stop for the pushes under way, for the next run.
    void setStopPushWait(int seconds)
    {
        std::string configuration = slurpFile(var("hub.conf"));
        const std::string key = "nStopPushWait = ";
        const std::size_t at = configuration.find(key) + key.size();
        configuration.replace(at, configuration.find('\n', at) - at, std::to_string(seconds));
        std::ofstream(var("hub.conf"), std::ios::trunc) << configuration;
    }

    std::string hostLog() const { return slurpFile(var("log/nxhubd.log")); }

    static std::size_t occurrences(const std::string& text, const std::string& part)
    {
        std::size_t found = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++found;
        return found;
    }

    static constexpr int kStopPushWait = 2;
    // A grace no stop of a test may wait out.
    static constexpr int kHourOfGrace = 3600;
    // A stop that waited for a push to end by itself would take the answer
    // time-out or the pause between attempts (90 and 60 seconds).
    static constexpr double kStopWithinSeconds = kStopPushWait + 20;

    nxpushtest::ClientCertificates m_certificates;
    std::deque<ClientPair> m_pairs;
    std::vector<nettest::RawSocket> m_open;
};

TEST_F(NxHubdPushTest, TheResponseToANewClientOfAnUnidentifiedPeerGoesOnlyWhereItsRequestCameFrom)
{
    ASSERT_TRUE(startFirstRun()) << m_hub->out() << m_hub->err();
    const struct {
        const char* what;
        long long flags;
    } cases[] = {
        {"asynchronous: pushed at once", NXInstallManager::REQUEST_FLAG_ASYNC},
        {"saved: pushed by the worker", NXInstallManager::REQUEST_FLAG_SAVE_REQUEST},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "anonymous-" + std::to_string(++n);
        ClientPair& pair = clients();
        registerAnonymously(name, pair, c.flags);
        ASSERT_TRUE(waitFor([&] { return pair.requester->pushedClients().size() == 1; })) << m_hub->err();
        EXPECT_EQ(pair.requester->pushedClients()[0], name);
        // The client keeps the host its request named; no push went there.
        EXPECT_EQ(text("SELECT net_hostname || ':' || nxdPort FROM APP_Client WHERE name = '" + name + "'"),
                  pair.named->address() + ":" + std::to_string(pair.port));
        EXPECT_EQ(pair.named->connections(), 0);
    }

    // The client stays bound to the address it registered from: the client's
    // own credential, which that peer received, does not move it, even from
    // another address.
    const ClientPair& first = m_pairs[0];
    const std::string binding = "FROM APP_ClientProp WHERE attrName = 'Push Only Address' AND clientId = "
                                "(SELECT id FROM APP_Client WHERE name = 'anonymous-1')";
    EXPECT_EQ(text("SELECT attrVal " + binding), "127.0.0.1");
    const std::string password = text("SELECT client_password FROM APP_Client WHERE name = 'anonymous-1'");
    ASSERT_FALSE(password.empty());
    sendTcp(nxInstallerRegistration("anonymous-1", first.named->address(), first.port,
                                    NXInstallManager::REQUEST_FLAG_ASYNC, password),
            false, "127.0.0.3");
    ASSERT_TRUE(waitFor([&] { return first.requester->pushedClients().size() == 2; })) << m_hub->err();
    EXPECT_EQ(first.named->connections(), 0);
    EXPECT_EQ(text("SELECT attrVal " + binding), "127.0.0.1");

    // An operator's registration on the local socket lifts the binding: the
    // recorded host holds again.
    const ToolRun operatorRun =
        send(writeFile("operator.xml", nxInstallerRegistration("anonymous-1", first.named->address(), first.port,
                                                               NXInstallManager::REQUEST_FLAG_ASYNC, password)),
             m_dir + "/operator");
    ASSERT_TRUE(waitFor([&] { return first.named->pushedClients().size() == 1; }))
        << operatorRun.out << operatorRun.err << m_hub->err();
    EXPECT_EQ(number("SELECT count(*) " + binding), 0);
}

// A client whose recorded endpoint is the service's own listening endpoint
// is no client: the push to it is refused with the reason in the log, while
// a client at another loopback address on a port of its own gets its push.
TEST_F(NxHubdPushTest, APushToTheServicesOwnEndpointIsRefusedAndLogged)
{
    ASSERT_TRUE(startFirstRun()) << m_hub->out() << m_hub->err();
    // Registered from 127.0.0.1 by a peer with no login, the client is
    // reached only there, at the port it names: the service's own.
    sendTcp(nxInstallerRegistration("loops-back", "127.0.0.9", m_hub->port, NXInstallManager::REQUEST_FLAG_ASYNC,
                                    nxStoredPassword("made-for-loops-back")),
            false);
    const std::string refusal = " at 127.0.0.1:" + std::to_string(m_hub->port) +
                                ": that address leads back to this Hubnode, which would connect to itself in the "
                                "client's name";
    ASSERT_TRUE(waitFor([&] { return slurpFile(var("log/NxNetwork.log")).find(refusal) != std::string::npos; }))
        << slurpFile(var("log/NxNetwork.log"));

    ClientPair& pair = clients();
    registerAnonymously("own-port", pair, NXInstallManager::REQUEST_FLAG_ASYNC);
    ASSERT_TRUE(waitFor([&] { return pair.requester->pushedClients().size() == 1; })) << m_hub->err();
}

// A push whose client takes the response and never answers holds its worker
// for the push answer deadline only, and the saved requests of one address
// hold at most half of the workers: the push to a client of another address
// goes out within seconds, beside four silent clients of one address and
// beside one silent client on each of four addresses.
class NxHubdSilentPushTest : public NxHubdPushTest {
protected:
    std::string extraConfiguration() const override
    {
        return "[Session]\nnNumberOfAsyncConnectionRetry = 3\nnAsyncConnectTimeoutSeconds = 5\n"
               "nAsyncAnswerTimeoutSeconds = 3600\nnPushAnswerDeadlineSeconds = 3\n"
               "[UpdateFlags]\nnMaxSavedRequestsPerAddress = 8\nnSavedRequestWorkerThreads = 4\n";
    }
};

TEST_F(NxHubdSilentPushTest, SilentClientsDoNotHoldUpThePushesOfOtherAddresses)
{
    ASSERT_TRUE(startFirstRun()) << m_hub->out() << m_hub->err();
    const struct {
        const char* what;
        std::vector<std::string> silentAddresses;
        std::string other;
    } cases[] = {
        {"four silent clients of one address", {"127.0.0.21", "127.0.0.21", "127.0.0.21", "127.0.0.21"}, "127.0.0.31"},
        {"one silent client on each of four addresses",
         {"127.0.0.22", "127.0.0.23", "127.0.0.24", "127.0.0.25"},
         "127.0.0.32"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<PushTaker>> silent;
        for (const std::string& address : c.silentAddresses) {
            silent.push_back(
                std::make_unique<PushTaker>(m_dir, address, 0, PushTaker::Mode::Hold, tlsFor("198.51.100.1")));
            ASSERT_TRUE(silent.back()->started());
            const std::string name = "silent-" + std::to_string(++n);
            sendTcp(nxInstallerRegistration(name, "198.51.100.1", silent.back()->port(),
                                            NXInstallManager::REQUEST_FLAG_SAVE_REQUEST,
                                            nxStoredPassword("made-for-" + name)),
                    true, address);
        }
        ASSERT_TRUE(waitFor([&] {
            int held = 0;
            for (const auto& taker : silent)
                held += taker->connections();
            return held >= 2;
        })) << m_hub->err();

        PushTaker other(m_dir, c.other, 0, PushTaker::Mode::Answer, tlsFor("198.51.100.1"));
        ASSERT_TRUE(other.started());
        const std::string name = "answered-" + std::to_string(++n);
        // Pushed within the wait bound: the silent clients' answers, which
        // are awaited for an hour, hold no worker past their deadline.
        sendTcp(nxInstallerRegistration(name, "198.51.100.1", other.port(), NXInstallManager::REQUEST_FLAG_SAVE_REQUEST,
                                        nxStoredPassword("made-for-" + name)),
                true, c.other);
        ASSERT_TRUE(waitFor([&] { return other.pushedClients().size() == 1; })) << m_hub->err();
        EXPECT_EQ(other.pushedClients()[0], name);
        // A silent client was tried once: no attempt after it took the
        // response without answering.
        for (const auto& taker : silent)
            EXPECT_LE(taker->connections(), 1);
    }
}

// The pushes for unidentified requesters hold at most half of the workers,
// all addresses together: behind the saved registrations of eight of them,
// one per address, whose listeners take the push and never answer, an
// operator's saved registration queued last is pushed before the pushes
// queued ahead of it have all gone out.
TEST_F(NxHubdSilentPushTest, SilentTargetsOfUnidentifiedRequestersLeaveHalfTheWorkersToAnAdmittedOne)
{
    ASSERT_TRUE(startFirstRun()) << m_hub->out() << m_hub->err();
    constexpr int kSilent = 8;
    std::vector<std::unique_ptr<PushTaker>> silent;
    const auto silentConnections = [&silent] {
        int taken = 0;
        for (const auto& taker : silent)
            taken += taker->connections();
        return taken;
    };
    for (int i = 0; i < kSilent; ++i) {
        const std::string address = "127.0.0." + std::to_string(51 + i);
        silent.push_back(std::make_unique<PushTaker>(m_dir, address, 0, PushTaker::Mode::Hold, tlsFor("198.51.100.1")));
        ASSERT_TRUE(silent.back()->started());
        const std::string name = "unidentified-" + std::to_string(i);
        sendTcp(nxInstallerRegistration(name, "198.51.100.1", silent.back()->port(),
                                        NXInstallManager::REQUEST_FLAG_SAVE_REQUEST,
                                        nxStoredPassword("made-for-" + name)),
                true, address);
    }
    PushTaker admitted(m_dir, "127.0.0.71", 0, PushTaker::Mode::Answer, tlsFor("127.0.0.71"));
    ASSERT_TRUE(admitted.started());
    const ToolRun operatorRun =
        send(writeFile("operator.xml", nxInstallerRegistration("admitted", admitted.address(), admitted.port(),
                                                               NXInstallManager::REQUEST_FLAG_SAVE_REQUEST,
                                                               nxStoredPassword("made-for-admitted"))),
             m_dir + "/operator");
    ASSERT_TRUE(waitFor([&] { return admitted.pushedClients().size() == 1; }))
        << operatorRun.out << operatorRun.err << m_hub->err();
    EXPECT_LT(silentConnections(), kSilent) << "the admitted push waited for every silent one";
    EXPECT_TRUE(waitFor([&] { return silentConnections() == kSilent; })) << m_hub->err();
}

TEST_F(NxHubdPushTest, AStopEndsThePushesInHandWithinItsBoundAndTheNextStartDeliversThem)
{
    ASSERT_TRUE(startFirstRun()) << m_hub->out() << m_hub->err();
    // What a push is doing when the stop comes.
    enum class AtStop {
        UnderWay, // sending, or waiting for the client's answer: the stop grants it its grace
        Pausing,  // waiting for its next attempt: ended at once, whatever the grace
        Delivered // nothing is left for the stop
    };
    const struct {
        const char* what;
        long long flags;
        PushTaker::Mode mode;
        int stopPushWait;
        AtStop atStop;
        // The next run's delivery from the queue is in hand at a stop too.
        bool queuedInHand;
    } cases[] = {
        {"the client takes the push and does not answer", NXInstallManager::REQUEST_FLAG_ASYNC, PushTaker::Mode::Hold,
         kStopPushWait, AtStop::UnderWay, true},
        {"the client closes at once: the push pauses before its next attempt", NXInstallManager::REQUEST_FLAG_ASYNC,
         PushTaker::Mode::Drop, kStopPushWait, AtStop::Pausing, false},
        {"the push pauses before its next attempt, with an hour's grace for pushes under way",
         NXInstallManager::REQUEST_FLAG_ASYNC, PushTaker::Mode::Drop, kHourOfGrace, AtStop::Pausing, false},
        {"a saved request's push, the client does not answer", NXInstallManager::REQUEST_FLAG_SAVE_REQUEST,
         PushTaker::Mode::Hold, kStopPushWait, AtStop::UnderWay, false},
        {"the push delivered at its first attempt, with an hour's grace", NXInstallManager::REQUEST_FLAG_ASYNC,
         PushTaker::Mode::Answer, kHourOfGrace, AtStop::Delivered, false},
    };
    const std::string underWay = "The pushes to clients still under way after ";
    int runWait = kStopPushWait;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "stopped-" + std::to_string(++n);
        ClientPair& pair = clients();
        pair.requester->setMode(c.mode);
        // The grace is read at the start: a run with another one is
        // started anew.
        if (m_hub->running() && runWait != c.stopPushWait) {
            ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
        }
        if (!m_hub->running()) {
            setStopPushWait(c.stopPushWait);
            runWait = c.stopPushWait;
            ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
        }
        registerAnonymously(name, pair, c.flags);
        ASSERT_TRUE(waitFor([&] { return pair.requester->connections() == 1; })) << m_hub->err();
        if (c.atStop == AtStop::Delivered) {
            ASSERT_TRUE(waitFor([&] { return pair.requester->pushedClients().size() == 1; })) << m_hub->err();
        }

        // The push is in hand when the stop comes.
        const std::size_t underWayBefore = occurrences(hostLog(), underWay);
        if (c.stopPushWait == kStopPushWait) {
            // A wall-clock bound kept: the pause before a push's next
            // attempt is the service's fixed minute, below the tests' wait
            // bound.
            EXPECT_LT(timedStop(), kStopWithinSeconds);
        } else {
            // Within the tests' wait bound, far below the hour's grace.
            m_hub->signal(SIGTERM);
            EXPECT_EQ(m_hub->waitExit(kNxWaitBound), std::optional<int>(0)) << m_hub->err();
        }
        // Only a push under way is waited for; the log says when the grace
        // ran out.
        EXPECT_EQ(occurrences(hostLog(), underWay) - underWayBefore, c.atStop == AtStop::UnderWay ? 1u : 0u)
            << hostLog();
        const std::string clientId = text("SELECT id FROM APP_Client WHERE name = '" + name + "'");
        const std::string item = "FROM WorkQueueRequest WHERE token = 37 AND clientId = " + clientId;
        const std::string queued = "FROM KelXMLRequest WHERE requestText = '' AND kind = " + clientId;
        if (c.atStop == AtStop::Delivered) {
            // Nothing is queued for the next start.
            EXPECT_EQ(number("SELECT count(*) " + item), 0);
            EXPECT_EQ(number("SELECT count(*) " + queued), 0);
            EXPECT_EQ(pair.requester->connections(), 1);
            continue;
        }
        EXPECT_EQ(text("SELECT state || '/' || attempts " + item), "0/0");
        // The response waits in the queue with the address it may go to.
        EXPECT_EQ(text("SELECT pushAddress " + queued), "127.0.0.1");

        if (c.queuedInHand) {
            // The queued push is in hand at the next stop as well: it waits
            // again, its attempts as they were.
            ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
            ASSERT_TRUE(waitFor([&] { return pair.requester->connections() == 2; })) << m_hub->err();
            // A wall-clock bound kept, as above.
            EXPECT_LT(timedStop(), kStopWithinSeconds);
            EXPECT_EQ(text("SELECT state || '/' || attempts " + item), "0/0");
        }

        // The next start delivers it, still only where the request came
        // from.
        pair.requester->setMode(PushTaker::Mode::Answer);
        ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
        ASSERT_TRUE(waitFor([&] { return number("SELECT count(*) " + item) == 0; })) << m_hub->err();
        EXPECT_EQ(pair.requester->pushedClients().back(), name);
        EXPECT_EQ(pair.named->connections(), 0);
        EXPECT_EQ(number("SELECT count(*) " + queued), 0);
        m_open.clear();
    }
}

TEST_F(NxHubdPushTest, AnUnidentifiedAddressKeepsOnlySoManySavedRequests)
{
    ASSERT_TRUE(startFirstRun()) << m_hub->out() << m_hub->err();
    // Requests for the defaults of an unknown client: saved, processed, and
    // kept for a fetch (there is no client to push to).
    const auto saved = [](const std::string& name) {
        return "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(NXInstallManager::GET_DEFAULT_XML) +
               "\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_SAVE_REQUEST) +
               "\"><clients><clientInfo><client><clientEntity clientName=\"" + name +
               "\"/></client></clientInfo></clients></NXInstallManager_ClientSetup>";
    };
    const auto idOf = [](const std::string& answer) { return std::stoll("0" + nxAttributeOf(answer, "xmlRequestId")); };
    const std::string refused = "errorCode=\"" + std::to_string(NX_MSG_SAVED_REQUESTS_PER_ADDRESS) + "\"";

    std::vector<std::string> answers;
    for (int i = 0; i < 3; ++i)
        answers.push_back(sendTcp(saved("bound-" + std::to_string(i)), true));
    EXPECT_GT(idOf(answers[0]), 0) << answers[0];
    EXPECT_GT(idOf(answers[1]), 0) << answers[1];
    EXPECT_EQ(idOf(answers[2]), 0) << answers[2];
    EXPECT_NE(answers[2].find(refused), std::string::npos) << answers[2];
    EXPECT_NE(answers[2].find("127.0.0.1 already has 2 saved requests"), std::string::npos) << answers[2];
    EXPECT_EQ(number("SELECT count(*) FROM KelXMLRequest WHERE peerAddress = '127.0.0.1' AND unidentified = 1"), 2);

    // Another address has its own share, and an operator on the local socket
    // is not counted.
    EXPECT_GT(idOf(sendTcp(saved("other-address"), true, "127.0.0.3")), 0);
    const ToolRun local = send(writeFile("local.xml", saved("local-operator")), m_dir + "/local");
    EXPECT_GT(idOf(local.out), 0) << local.out << local.err;
    EXPECT_EQ(number("SELECT count(*) FROM KelXMLRequest WHERE kind = 0"), 4);

    // A response fetched makes room.
    const std::string first = std::to_string(idOf(answers[0]));
    ASSERT_TRUE(waitFor([&] { return !text("SELECT responseText FROM KelXMLRequest WHERE id = " + first).empty(); }));
    const std::string fetched =
        sendTcp("<NXInstallManager_ClientSetup operationType=\"37\" xmlRequestId=\"" + first + "\" xmlRequestToken=\"" +
                    nxAttributeOf(answers[0], "xmlRequestToken") + "\"/>",
                true);
    EXPECT_EQ(number("SELECT count(*) FROM KelXMLRequest WHERE id = " + first), 0) << fetched;
    EXPECT_GT(idOf(sendTcp(saved("bound-again"), true)), 0);
}

} // namespace
