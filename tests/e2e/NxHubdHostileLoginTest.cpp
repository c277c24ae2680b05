// nxhubd against a peer that guesses passwords over TLS: the logins of one
// address take their turn among themselves, so that sixteen sessions of a
// guessing address hold up an operator's login from another address by
// about one login at most; the guessing address's further attempts wait
// longer after each failure, one of them at a time (the others are answered
// at once, unchecked); a waiting login holds no session against a stranger
// and ends with its peer. After each test no secret of the run (the guesses
// among them) is in its logs (NxHubE2ETest).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/NxHubE2ESupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxWaitFor.h"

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
        ASSERT_NO_FATAL_FAILURE(nettest::loadDomainTls(var("certs/domain-ca.pem"), m_tls));
    }

    // An encrypted session to the service from the loopback address
    // `source`; null when it cannot be opened. `socket`, when given, gets
    // the session's socket, so that another thread may shut it down.
    std::unique_ptr<nettest::Client> sessionFrom(const std::string& source, int* socket = nullptr)
    {
        nettest::TlsSession session(m_hub->port, source, *m_tls);
        if (!session.ready())
            return nullptr;
        if (socket)
            *socket = session.socket;
        return std::move(session.client);
    }

    static KelServerQueryRequest loginQuery(const std::string& user, const std::string& password)
    {
        return nettest::versionQuery(user, password);
    }

    static std::string refusalOf(const CNMessageBase& answer) { return nettest::refusalOf(answer); }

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
    int notChecked = 0;                      // answered at once in the back-off, guarded by mutex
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
    for (std::size_t n = 0; n < sessions.size(); ++n)
        guessers.emplace_back([&, client = sessions[n], socket = sockets[n]] {
            while (!stopping) {
                KelServerQueryRequest request = loginQuery("admin", guess);
                auto answer = client->ask(request);
                if (!answer)
                    return;
                bool unchecked = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    const std::string refusal = refusalOf(*answer);
                    if (refusal == "login failed for user admin")
                        failures.push_back(Clock::now());
                    else if (refusal.rfind(std::string("logins from ") + kGuesser + " wait ", 0) == 0 &&
                             refusal.find(" s after failed logins; this one was not checked") != std::string::npos)
                        unchecked = ++notChecked > 0;
                    else
                        unexpected.push_back(refusal);
                    answered.notify_all();
                }
                // The guesser's own pace after an answer that came at once:
                // a tenth of a second, unless its session ends meanwhile.
                pollfd entry{socket, POLLRDHUP, 0};
                if (unchecked)
                    ::poll(&entry, 1, 100);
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
    // While the address was in back-off, its other sessions' logins were
    // answered at once, unchecked.
    EXPECT_GT(notChecked, 0);
    // Each answer past the free failures came at least the back-off after
    // the one before (1 s, then 2 s, the ceiling).
    std::sort(failures.begin(), failures.end());
    std::size_t tooSoon = 0;
    for (std::size_t i = kFreeFailures; i < failures.size(); ++i)
        if (failures[i] - failures[i - 1] < (i == kFreeFailures ? kFirstDelay : 2 * kFirstDelay) - 50ms)
            ++tooSoon;
    EXPECT_EQ(tooSoon, 0u) << "answers that came sooner than the back-off, of " << failures.size();
}

// Small caps: eight TCP sessions, four per address. Past one free failure an
// address's logins wait 200 s, longer after each further one: only a wait
// that ends with its peer ends within the tests' bounds.
class NxHubdWaitingLoginTest : public NxHubdHostileLoginTest {
protected:
    // The guessers' lines are those of peers with no checked identity, which
    // the log's caps count; the test reads one of them (a waiting login's
    // end), so the caps are opened wide.
    std::string platformSettings() const override
    {
        return NxHubdHostileLoginTest::platformSettings() +
               "nMaxRefusedLogLinesPerAddress = 1000000\nnMaxRefusedLogLines = 1000000\n";
    }
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = 8\nnMaxSessionsPerAddress = 4\nnMaxHandshakesPerAddress = 4\n";
    }
    std::string securitySettings() const override
    {
        return "nLoginFreeFailures = 1\nnLoginFailureDelay = 200\nnLoginFailureDelayMax = 600\n"
               "nLoginUserFailureDelayMax = 1\nnPasswordHashIterations = 1000\n";
    }

    // Sessions that the service has started and not yet ended.
    long openSessions() const { return nettest::openSessionsIn(slurpFile(var("log/NxNetwork.log"))); }
};

// Two addresses fill every session with wrong logins, without pause. While
// their back-offs last, one login of each waits (and counts as idle, so its
// session gives way); the others are answered at once. A stranger's query
// is answered during the attack; once the attacker leaves, the waiting
// logins end with their peers, and the service is back at its threads,
// sessions and database descriptors of before.
TEST_F(NxHubdWaitingLoginTest, WrongLoginsFromSeveralAddressesKeepNoStrangerOutAndEndWithTheirPeers)
{
    const pid_t hub = m_hub->pid();
    // Whatever a login first loads is loaded before the count.
    operatorLogin("127.0.0.9");
    ToolRun warmUp = nxinstall("query version" + m_tcp);
    ASSERT_EQ(warmUp.exitCode, 0) << warmUp.err;
    ASSERT_TRUE(nxWaitUntil([&] { return openSessions() == 0; }));
    const int threadsBefore = nettest::threadsOf(hub);
    const int databaseBefore = nettest::descriptorsOn(hub, "hub.db");

    const std::string guess = "Not-the-admin-password";
    remember(guess);
    std::atomic<int> failed{0}, notChecked{0}, other{0};
    std::vector<std::shared_ptr<nettest::TlsSession>> sessions;
    for (const char* address : {"127.0.0.2", "127.0.0.3"})
        for (int n = 0; n < 4; ++n) {
            sessions.push_back(std::make_shared<nettest::TlsSession>(m_hub->port, address, *m_tls));
            ASSERT_TRUE(sessions.back()->ready()) << address << " session " << n + 1;
        }
    std::atomic<bool> stopping{false};
    std::vector<std::thread> guessers;
    // The first address asks queries, the second client-setup requests
    // (which the pipeline pre-processes and then processes).
    for (std::size_t n = 0; n < sessions.size(); ++n)
        guessers.emplace_back([&, session = sessions[n], setup = n >= 4] {
            while (!stopping) {
                KelServerQueryRequest query = loginQuery("admin", guess);
                NXInstallManager::ClientSetup read = nettest::configurationRequest("guessed", "admin", guess);
                auto answer = setup ? session->client->ask(read) : session->client->ask(query);
                if (!answer)
                    return; // the session ended: it gave way
                if (setup)
                    continue; // its answer tells of the entry it read
                const std::string refusal = refusalOf(*answer);
                if (refusal == "login failed for user admin")
                    ++failed;
                else if (refusal.find("after failed logins; this one was not checked") != std::string::npos)
                    ++notChecked;
                else
                    ++other;
            }
        });
    const auto stopGuessing = [&] {
        stopping = true;
        for (const auto& session : sessions)
            session->leave();
        for (std::thread& guesser : guessers)
            guesser.join();
        guessers.clear();
    };

    // The addresses are in back-off.
    EXPECT_TRUE(nxWaitUntil([&] { return failed >= 1 && notChecked >= 8; }))
        << failed << " failed, " << notChecked << " not checked";
    ToolRun stranger = nxinstall("query version" + m_tcp);
    EXPECT_EQ(stranger.exitCode, 0) << stranger.out << stranger.err;
    EXPECT_NE(stranger.out.find("hubnodeVersion="), std::string::npos) << stranger.out;
    EXPECT_EQ(other, 0);

    // The attacker leaves: its waiting logins end with it. The database's
    // pool may keep a connection for each session the cap lets be served at
    // once, no more.
    stopGuessing();
    EXPECT_TRUE(nxWaitUntil([&] {
        return openSessions() == 0 && nettest::threadsOf(hub) <= threadsBefore &&
               nettest::descriptorsOn(hub, "hub.db") <= databaseBefore + 8;
    })) << openSessions()
        << " sessions open, " << nettest::threadsOf(hub) << " threads (" << threadsBefore << " before), "
        << nettest::descriptorsOn(hub, "hub.db") << " database descriptors (" << databaseBefore << " before)";
    // A login waiting when its peer left was not tried.
    EXPECT_NE(slurpFile(var("log/NxInstallMgr.log")).find("left while it waited"), std::string::npos);
}

} // namespace
