// nxhubd under a flood of anonymous installs, back to back from sessions of
// several addresses (the open install policy lets anyone install a new
// client): an operator's install over TLS with the administrator's login and
// an install on the local socket each wait for the install running and not
// for the anonymous installs queued before them; every anonymous install is
// still answered. Counted in installs, not timed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/NxHubE2ESupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxWaitFor.h"

namespace {

using NXInstallManager::ClientSetup;

class NxHubdOperatorLineTest : public NxHubE2ETest {
protected:
    static constexpr int kAddresses = 4;
    static constexpr int kSessionsPerAddress = 4;
    static constexpr int kFloodSessions = kAddresses * kSessionsPerAddress;
    // Clients per anonymous install: enough that an install takes longer
    // than an operator's session takes to reach the request semaphore.
    static constexpr int kEntries = 20;

    // A remote login goes through the SDK library, built beside the tests.
    std::string platformSettings() const override { return "sBaseHome = " NX_BINARY_DIR "\n"; }
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = " + std::to_string(kFloodSessions + 8) +
               "\nnMaxSessionsPerAddress = " + std::to_string(kSessionsPerAddress + 2) +
               "\nnMaxHandshakesPerAddress = " + std::to_string(kSessionsPerAddress + 2) + "\n";
    }
    std::string securitySettings() const override { return "nPasswordHashIterations = 1000\n"; }

    void SetUp() override
    {
        NxHubE2ETest::SetUp();
        ASSERT_NO_FATAL_FAILURE(nettest::loadDomainTls(var("certs/domain-ca.pem"), m_tls));
        m_closedPort = nettest::closedLoopbackPort(m_dir);
        // Made under the service's key, loaded now. Not a secret of the
        // test's: the clients it registers keep it as given.
        m_clientPassword = nxStoredPassword("flood-client-pw");
    }

    // An installer's registration of the new clients `prefix`-0 ... in one
    // request (not saved), each on a host of its own name.
    std::string installOf(const std::string& prefix, int entries) const
    {
        std::string clients;
        for (int n = 0; n < entries; ++n) {
            // A host name that does not lead back to the Hubnode, so that
            // the client is recorded.
            const std::string name = prefix + "-" + std::to_string(n);
            const std::string one =
                nxInstallerRegistration(name, name + ".clients.example", m_closedPort, 0, m_clientPassword);
            const std::size_t from = one.find("<clients>");
            clients += one.substr(from, one.rfind("</clients>") + 10 - from);
        }
        const std::string first = nxInstallerRegistration(prefix, "127.0.0.1", m_closedPort, 0, m_clientPassword);
        return first.substr(0, first.find("<clients>")) + clients + "</NXInstallManager_ClientSetup>";
    }

    std::shared_ptr<const NXNetTlsContext> m_tls;
    unsigned m_closedPort = 0;
    std::string m_clientPassword;
};

// The anonymous installs in flight (sent, not answered) and the order in
// which they are answered.
class FloodBook {
public:
    int sent(int session)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const int ticket = m_next++;
        m_inFlight.insert(ticket);
        ++m_sentBy[session];
        return ticket;
    }
    void answered(int session, int ticket)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFlight.erase(ticket);
        m_answered.insert(ticket);
        ++m_answeredBy[session];
    }
    std::set<int> inFlight()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_inFlight;
    }
    // How many of `tickets` have been answered.
    int answeredOf(const std::set<int>& tickets)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(
            std::count_if(tickets.begin(), tickets.end(), [&](int ticket) { return m_answered.count(ticket) > 0; }));
    }
    int sentBy(int session)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sentBy[session];
    }
    int answeredBy(int session)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answeredBy[session];
    }
    int answeredInAll()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_answered.size());
    }

private:
    std::mutex m_mutex;
    int m_next = 0;
    std::set<int> m_inFlight, m_answered;
    int m_sentBy[64] = {};
    int m_answeredBy[64] = {};
};

// One table: the operator over TLS and the local socket, each sent while the
// anonymous installs queue. Each of them is answered before all but the
// install running when it came (and one that may have begun while its
// session was being set up); every anonymous install is answered, in full.
TEST_F(NxHubdOperatorLineTest, AnOperatorsAndTheLocalSocketsInstallsPassTheQueuedAnonymousInstalls)
{
    FloodBook book;
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0}, failed{0};
    std::vector<std::thread> flood;
    for (int session = 0; session < kFloodSessions; ++session)
        flood.emplace_back([&, session] {
            const std::string source = "127.0.2." + std::to_string(session / kSessionsPerAddress + 1);
            nettest::TlsSession peer(m_hub->port, source, *m_tls);
            if (!peer.ready())
                return;
            ++ready;
            for (int n = 0; !stop; ++n) {
                ClientSetup request;
                if (request.unserialize(installOf("anon-" + std::to_string(session) + "-" + std::to_string(n),
                                                  kEntries)) != CN_CODEC_OK)
                    return;
                const int ticket = book.sent(session);
                auto answer = peer.client->ask(request);
                if (!answer)
                    return;
                if (nettest::errorCodeOf(*answer) != 0)
                    ++failed;
                book.answered(session, ticket);
            }
        });
    nettest::PeersEnded endFlood{stop, flood};
    ASSERT_TRUE(nxWaitUntil([&] { return ready == kFloodSessions; }));

    enum class Way { OperatorOverTls, LocalSocket };
    struct Row {
        const char* what;
        Way way;
    };
    const Row rows[] = {{"an operator's install over TLS with the administrator's login", Way::OperatorOverTls},
                        {"an install on the local socket", Way::LocalSocket}};
    int serial = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The anonymous installs queue: all but a few of the sessions wait
        // for their answer.
        ASSERT_TRUE(nxWaitUntil([&] { return static_cast<int>(book.inFlight().size()) >= kFloodSessions - 2; }));
        ClientSetup request;
        ASSERT_EQ(request.unserialize(installOf("line-" + std::to_string(++serial), 1)), CN_CODEC_OK);
        std::unique_ptr<CNMessageBase> answer;
        std::set<int> waiting;
        if (row.way == Way::OperatorOverTls) {
            nettest::presentLogin(request, ClientSetup::clientAuthentication, "admin", m_adminPassword);
            nettest::TlsSession session(m_hub->port, "127.0.0.9", *m_tls);
            ASSERT_TRUE(session.ready());
            waiting = book.inFlight();
            answer = session.client->ask(request);
        } else {
            nettest::Client session = nettest::Client::local(var("socket/nxhub.sock"), std::chrono::minutes(2));
            waiting = book.inFlight();
            answer = session.ask(request);
        }
        const int passedBy = book.answeredOf(waiting);
        ASSERT_TRUE(answer);
        EXPECT_EQ(nettest::errorCodeOf(*answer), 0) << nettest::errorTextOf(*answer);
        // The install running when it came, and at most one that began
        // while its request was being taken in.
        EXPECT_LE(passedBy, 2) << "of " << waiting.size() << " anonymous installs waiting when it came";
        std::cout << "[ line     ] " << row.what << ": answered after " << passedBy << " of the " << waiting.size()
                  << " anonymous installs in flight when it was sent" << std::endl;
    }
    EXPECT_EQ(count("APP_Client WHERE name LIKE 'line-%'"), 2);
    EXPECT_GT(count("APP_Client WHERE name LIKE 'anon-%'"), 0);

    // Every anonymous install of the flood is answered.
    stop = true;
    for (std::thread& peer : flood)
        peer.join();
    flood.clear();
    for (int session = 0; session < kFloodSessions; ++session)
        EXPECT_EQ(book.answeredBy(session), book.sentBy(session)) << "session " << session;
    EXPECT_EQ(failed, 0);
    std::cout << "[ line     ] " << book.answeredInAll() << " anonymous installs answered" << std::endl;
}

} // namespace
