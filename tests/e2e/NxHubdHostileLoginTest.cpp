// nxhubd against a peer that guesses passwords over TLS: the logins of one
// address take their turn among themselves, so that sixteen sessions of a
// guessing address hold up an operator's login from another address by
// about one login at most; and the guessing address's further attempts wait
// longer after each failure. After each test no secret of the run (the
// guesses among them) is in its logs (NxHubE2ETest).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/NXNetTls.h"
#include "platform/net/NXTransportPassword.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubE2ESupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using NXInstallManager::KelServerQueryRequest;
using NXInstallManager::KelServerQueryResponse;

constexpr const char* kGuesser = "127.0.0.2";
constexpr int kGuessingSessions = 16;
// The back-off the test configures: three failures of an address go
// unhindered, then its logins wait 1 s, 2 s, 2 s, ...; failures for one
// user add at most 1 s to that user's logins from elsewhere.
constexpr int kFreeFailures = 3;
constexpr auto kFirstDelay = 1s;
constexpr auto kUserDelayCap = 1s;

double secondsSince(Clock::time_point begun)
{
    return std::chrono::duration<double>(Clock::now() - begun).count();
}

class NxHubdHostileLoginTest : public NxHubE2ETest {
protected:
    // A remote login goes through the SDK library, built beside the tests.
    std::string platformSettings() const override { return "sBaseHome = " NX_BINARY_DIR "\n"; }
    // The service's own caps of TCP sessions: a guessing address may hold
    // its 16.
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = 128\nnMaxSessionsPerAddress = 16\nnMaxHandshakesPerAddress = 16\n";
    }
    std::string securitySettings() const override
    {
        return "nLoginFreeFailures = 3\nnLoginFailureDelay = 1\nnLoginFailureDelayMax = 2\n"
               "nLoginUserFailureDelayMax = 1\n";
    }

    void SetUp() override
    {
        NxHubE2ETest::SetUp();
        std::string error;
        m_tls = NXNetTlsContext::ForClient(var("certs/domain-ca.pem"), error);
        ASSERT_TRUE(m_tls) << error;
    }

    // An encrypted session to the service from the loopback address
    // `source`; null when it cannot be opened. `socket`, when given, gets
    // the session's socket, so that another thread may shut it down.
    std::unique_ptr<nettest::Client> sessionFrom(const std::string& source, int* socket = nullptr)
    {
        nettest::RawSocket raw = nettest::RawSocket::tcpFrom(source, m_hub->port);
        if (!raw.connected())
            return nullptr;
        NXNetLimits limits;
        limits.timeout = 120s;
        const int fd = ::dup(raw.fd());
        auto session = std::make_unique<CNxNetwork>(fd, NXNetTransport::Tcp, false, source, limits);
        if (session->StartClientTls(*m_tls, "127.0.0.1") != NXNET_OK)
            return nullptr;
        if (socket)
            *socket = fd;
        return std::make_unique<nettest::Client>(std::move(session));
    }

    // A version query that presents the login of `user` with `password` in
    // its transport form.
    static KelServerQueryRequest loginQuery(const std::string& user, const std::string& password)
    {
        KelServerQueryRequest request;
        request.setint64(KelServerQueryRequest::queryType, NXInstallManager::QUERY_GET_HN_VERSION);
        request.getObjectAccessor<NxEntities::ClientEntity>(KelServerQueryRequest::client, true)
            ->setstring(NxEntities::ClientEntity::clientName, "");
        auto* account =
            request
                .getObjectAccessor<NXInstallManager::ClientAuthentication>(KelServerQueryRequest::clientAuthentication,
                                                                           true)
                ->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
        account->setstring(Common::UserPassword::userName, user);
        bstring secret;
        secret = std::string(NX_TRANSPORT_PASSWORD_TAG) + password;
        account->setpstringobject(Common::UserPassword::password, secret);
        return request;
    }

    // The answer's error text: empty when the query was answered.
    static std::string refusalOf(const CNMessageBase& answer)
    {
        const CNMessageBase* error = answer.getObjectAccessor(KelServerQueryResponse::error);
        return error ? error->getstring(NXInstallManager::KELError::errorString) : "";
    }

    // Seconds that the operator's right login from `source` takes, from
    // opening its session to its answer; fails the test when it is not
    // answered.
    double operatorLogin(const std::string& source)
    {
        const auto begun = Clock::now();
        auto client = sessionFrom(source);
        EXPECT_TRUE(client) << "no session from " << source;
        if (!client)
            return 1e9;
        KelServerQueryRequest request = loginQuery("admin", m_adminPassword);
        auto answer = client->ask(request);
        const double seconds = secondsSince(begun);
        EXPECT_TRUE(answer) << "no answer to the login from " << source;
        if (answer) {
            EXPECT_EQ(refusalOf(*answer), "") << "from " << source;
            EXPECT_FALSE(answer->getstring(KelServerQueryResponse::hubnodeVersion).empty());
        }
        return seconds;
    }

    std::shared_ptr<const NXNetTlsContext> m_tls;
};

// Sixteen sessions of one address send wrong passwords for the operator's
// account without pause. The operator's right login from another address
// is answered within about two logins' time (and the short wait that the
// failures for its account add); the guessing address is slowed: past its
// free failures, each answer comes at least the back-off after the one
// before, so that it gets few answers in the time.
TEST_F(NxHubdHostileLoginTest, GuessesFromOneAddressHoldUpNoOtherAndAreSlowed)
{
    // One login's time, unhindered (the slowest of three, as the machine
    // may be busy).
    double oneLogin = 0;
    for (const char* source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
        oneLogin = std::max(oneLogin, operatorLogin(source));
    RecordProperty("one_login_seconds", std::to_string(oneLogin));
    std::printf("one login takes %.2f s\n", oneLogin);

    const std::string guess = "Not-the-admin-password";
    remember(guess);
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<Clock::time_point> failures; // when each refusal arrived, guarded by mutex
    std::vector<std::string> unexpected;     // answers other than the refusal, guarded by mutex
    std::atomic<bool> stopping{false};
    std::vector<int> sockets;
    std::vector<std::shared_ptr<nettest::Client>> sessions;
    for (int n = 0; n < kGuessingSessions; ++n) {
        int socket = -1;
        sessions.push_back(sessionFrom(kGuesser, &socket));
        ASSERT_TRUE(sessions.back()) << "guessing session " << n + 1;
        sockets.push_back(socket);
    }
    std::vector<std::thread> guessers;
    for (const auto& client : sessions)
        guessers.emplace_back([&, client] {
            while (!stopping) {
                KelServerQueryRequest request = loginQuery("admin", guess);
                auto answer = client->ask(request);
                if (!answer)
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                const std::string refusal = refusalOf(*answer);
                if (refusal == "login failed for user admin")
                    failures.push_back(Clock::now());
                else
                    unexpected.push_back(refusal);
                answered.notify_all();
            }
        });
    const auto stopGuessing = [&] {
        stopping = true;
        for (int socket : sockets)
            ::shutdown(socket, SHUT_RDWR);
        for (std::thread& guesser : guessers)
            guesser.join();
        guessers.clear();
    };

    // Once the guessing address has had its free failures, the operator
    // logs in from another address.
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(answered.wait_for(lock, 300s, [&] { return failures.size() >= kFreeFailures + 1; }));
    }
    const double operatorSeconds = operatorLogin("127.0.0.6");
    std::printf("the operator's login took %.2f s while the guesses went on\n", operatorSeconds);
    // Measured against the time of one login on this machine: not a
    // wall-clock bound.
    EXPECT_LT(operatorSeconds, 2 * oneLogin + std::chrono::duration<double>(kUserDelayCap).count() + 0.5);

    // The guessing goes on until its address has waited a few times.
    {
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(answered.wait_for(lock, 300s, [&] { return failures.size() >= kFreeFailures + 4; }));
    }
    stopGuessing();

    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(unexpected.empty()) << unexpected.front();
    // Each answer past the free failures came at least the back-off after
    // the one before (1 s, then 2 s, the ceiling).
    std::sort(failures.begin(), failures.end());
    std::size_t tooSoon = 0;
    for (std::size_t i = kFreeFailures; i < failures.size(); ++i)
        if (failures[i] - failures[i - 1] < (i == kFreeFailures ? kFirstDelay : 2 * kFirstDelay) - 50ms)
            ++tooSoon;
    EXPECT_EQ(tooSoon, 0u) << "answers that came sooner than the back-off, of " << failures.size();
}

} // namespace
