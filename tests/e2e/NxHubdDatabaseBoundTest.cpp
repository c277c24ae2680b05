// nxhubd with a small bound on its database connections (nMaxDbConnections):
// rounds of more TLS sessions than the bound, asking queries with right and
// wrong logins, leave the service with at most the bound's descriptors on the
// database file and its log (and the checkpointer's own); with a single
// connection, an install over TLS whose pre-processing workflow is waited
// for, a saved request and a login answered while another waits out its
// address's back-off all complete, as no thread holds the connection while
// it waits for something another thread or a peer decides; under a flood of
// anonymous saved requests of 1 MiB, through a spell of a busy database, no
// flood request runs at once and an operator's reads and writes go on.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "platform/db/NXDBDatabase.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxWaitFor.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::KelServerQueryRequest;

class NxHubdDatabaseBoundTest : public NxHubE2ETest {
protected:
    // The test's bound; the checkpointer's connection comes beside it.
    static constexpr int kConnections = 2;

    std::string platformSettings() const override { return "sBaseHome = " NX_BINARY_DIR "\n"; }
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = 16\nnMaxSessionsPerAddress = 8\nnMaxHandshakesPerAddress = 8\n";
    }
    // Wrong logins are all checked: no address goes into back-off.
    std::string securitySettings() const override
    {
        return "nLoginFreeFailures = 1000000\nnPasswordHashIterations = 1000\n";
    }
    std::string databaseSettings() const override
    {
        return "nMaxDbConnections = " + std::to_string(connections()) + "\n";
    }
    virtual int connections() const { return kConnections; }

    void SetUp() override
    {
        NxHubE2ETest::SetUp();
        ASSERT_NO_FATAL_FAILURE(nettest::loadDomainTls(var("certs/domain-ca.pem"), m_tls));
    }

    std::shared_ptr<nettest::TlsSession> sessionFrom(const std::string& source)
    {
        auto session = std::make_shared<nettest::TlsSession>(m_hub->port, source, *m_tls);
        EXPECT_TRUE(session->ready()) << "no session from " << source;
        return session;
    }

    // The most descriptors the service holds on the database file and on its
    // log, now.
    int databaseDescriptors() const
    {
        return std::max(nettest::descriptorsOn(m_hub->pid(), "hub.db"),
                        nettest::descriptorsOn(m_hub->pid(), "hub.db-wal"));
    }

    std::shared_ptr<const NXNetTlsContext> m_tls;
};

// Three rounds of eight sessions from two addresses, each asking queries at
// once, half with the operator's login and half with a wrong password: while
// they run and after each round, the service holds at most the bound's
// descriptors (plus the checkpointer's) on the database and on its log.
TEST_F(NxHubdDatabaseBoundTest, RoundsOfMoreSessionsThanConnectionsKeepTheDescriptorsWithinTheBound)
{
    const std::string guess = "Not-the-admin-password";
    remember(guess);
    // The descriptors are read as each answer comes, while the other
    // sessions of the round are still being served.
    std::atomic<int> most{0};
    const auto sample = [&] {
        const int now = databaseDescriptors();
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
            ;
    };
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> answered{0}, failed{0}, refused{0}, other{0};
        std::vector<std::thread> askers;
        for (int n = 0; n < 8; ++n)
            askers.emplace_back([&, right = n % 2 == 0] {
                auto session = sessionFrom(right ? "127.0.0.2" : "127.0.0.3");
                if (!session->ready())
                    return;
                for (int ask = 0; ask < 4; ++ask) {
                    KelServerQueryRequest query = nettest::versionQuery("admin", right ? m_adminPassword : guess);
                    auto answer = session->client->ask(query);
                    sample();
                    const std::string refusal = answer ? nettest::refusalOf(*answer) : "no answer";
                    if (right && refusal.empty())
                        ++answered;
                    else if (!right && refusal == "login failed for user admin")
                        ++refused;
                    else
                        ++other;
                    if (!answer)
                        ++failed;
                }
            });
        for (std::thread& asker : askers)
            asker.join();
        EXPECT_EQ(answered, 16) << "round " << round;
        EXPECT_EQ(refused, 16) << "round " << round;
        EXPECT_EQ(other, 0) << "round " << round;
        EXPECT_EQ(failed, 0) << "round " << round;
        EXPECT_LE(databaseDescriptors(), kConnections + 1) << "round " << round;
    }
    EXPECT_LE(most, kConnections + 1) << "descriptors on the database or its log at the most";
}

// One connection for the whole service (a test setting).
class NxHubdOneConnectionTest : public NxHubdDatabaseBoundTest {
protected:
    int connections() const override { return 1; }
    // Past one failure, an address's logins wait 200 s: only a wait that ends
    // with its peer ends within the test's bounds.
    std::string securitySettings() const override
    {
        return "nLoginFreeFailures = 1\nnLoginFailureDelay = 200\nnLoginFailureDelayMax = 600\n"
               "nLoginUserFailureDelayMax = 1\nnPasswordHashIterations = 1000\n";
    }
    // The pre-processing workflow of the install lives here.
    std::string databaseSettings() const override
    {
        return NxHubdDatabaseBoundTest::databaseSettings() + "[Workflow]\nsDirectory = " + m_dir + "/workflows\n";
    }
};

// While a login of 127.0.0.2 waits out its address's back-off, an install
// over TLS whose pre-processing workflow is waited for, a saved request and
// an operator's login from another address all complete on the one
// connection.
TEST_F(NxHubdOneConnectionTest, InstallSavedRequestWorkflowAndLoginsCompleteWithOneConnection)
{
    // A pre-processing workflow that lets the request through and leaves a
    // mark that it ran.
    const std::string ran = m_dir + "/workflow-ran";
    std::filesystem::create_directories(m_dir + "/workflows");
    const std::string program = m_dir + "/workflows/PreCheck";
    std::ofstream(program) << "#!/bin/sh\ncat >/dev/null\n: > '" << ran
                           << "'\necho '<App_BusinessLogicWorkFlowOutputs returnCode=\"1\"/>'\n";
    ::chmod(program.c_str(), 0755);
    ASSERT_TRUE(exec("INSERT INTO WF_Definition (WorkflowId, Name, userId) VALUES (901, 'PreCheck', 1); "
                     "INSERT INTO App_MessageHandler (messagename, workflowname, type, enabled, executedby, "
                     "workflowId) VALUES ('NXInstallManager_ClientSetup', 'PreCheck', 'preProcess', 1, 'NXD', 901)"));

    // 127.0.0.2 fails once; its next login waits 200 s, its others are
    // answered at once, unchecked.
    const std::string guess = "Not-the-admin-password";
    remember(guess);
    auto first = sessionFrom("127.0.0.2");
    ASSERT_TRUE(first->ready());
    KelServerQueryRequest wrong = nettest::versionQuery("admin", guess);
    auto failedOnce = first->client->ask(wrong);
    ASSERT_TRUE(failedOnce);
    EXPECT_EQ(nettest::refusalOf(*failedOnce), "login failed for user admin");
    std::vector<std::shared_ptr<nettest::TlsSession>> guessers{sessionFrom("127.0.0.2"), sessionFrom("127.0.0.2")};
    std::atomic<int> notChecked{0}, ended{0};
    std::vector<std::thread> waits;
    for (const auto& guesser : guessers)
        waits.emplace_back([&, guesser] {
            KelServerQueryRequest again = nettest::versionQuery("admin", guess);
            auto answer = guesser->client->ask(again);
            if (answer && nettest::refusalOf(*answer).find("this one was not checked") != std::string::npos)
                ++notChecked;
            else
                ++ended;
        });
    // One of the two is answered unchecked: the other waits.
    ASSERT_TRUE(nxWaitUntil([&] { return notChecked == 1; }));
    EXPECT_EQ(ended, 0);

    // The operator's login from another address.
    auto operatorSession = sessionFrom("127.0.0.3");
    ASSERT_TRUE(operatorSession->ready());
    KelServerQueryRequest right = nettest::versionQuery("admin", m_adminPassword);
    auto answer = operatorSession->client->ask(right);
    ASSERT_TRUE(answer);
    EXPECT_EQ(nettest::refusalOf(*answer), "");

    // An install over TLS: pre-processed by the workflow, waited for.
    std::string install = slurpFile(NX_SOURCE_DIR "/data/examples/install-new-client.xml");
    install.replace(install.find("operationType=\"0\""), 17,
                    "operationType=\"0\" remoteClient=\"1\" requestFlags=\"4096\"");
    const ToolRun installed = send(install, m_tcp);
    EXPECT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("errorCode=\"0\""), std::string::npos) << installed.out;
    EXPECT_TRUE(std::filesystem::exists(ran)) << "the pre-processing workflow did not run";
    EXPECT_EQ(count("APP_Client WHERE name = 'new-client'"), 1);

    // A saved request: answered at once with its id, then processed by a
    // worker.
    const std::string saved =
        "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(NXInstallManager::GET_DEFAULT_XML) +
        "\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_SAVE_REQUEST) +
        "\"><clients><clientInfo><client><clientEntity clientName=\"saved-one\"/></client></clientInfo></clients>"
        "</NXInstallManager_ClientSetup>";
    const ToolRun kept = send(saved, m_tcp);
    const std::string id = nxAttributeOf(kept.out, "xmlRequestId");
    ASSERT_FALSE(id.empty()) << kept.out << kept.err;
    EXPECT_TRUE(nxWaitUntil([&] { return !text("SELECT responseText FROM KelXMLRequest WHERE id = " + id).empty(); }))
        << "the saved request was not processed";

    // The waiting login is still waiting; it ends with its peer.
    EXPECT_EQ(ended, 0);
    for (const auto& guesser : guessers)
        guesser->leave();
    for (std::thread& wait : waits)
        wait.join();
    EXPECT_LE(databaseDescriptors(), 2);
}

// The pool's default bound under a flood: sessions from eight addresses keep
// sending anonymous saved installs of 1 MiB each (each a write, or past its
// address's count a refusal), while the database is busy for a while
// (another program holds its write lock past the busy time-out) and after.
// A flood request whose save fails for the busy database is answered busy,
// never run at once: every answer is a saved request, a refusal by the
// count, or busy. Then an operator asks for the client list with the
// administrator's login, installs a client (not saved) and saves an install
// of its own: writers wait for their turn holding no connection, so the
// reads never wait for SQLite's write lock nor for a connection held by a
// waiting writer, and the operator's writes wait in the first writers'
// line, never behind the flood's queued saves: no write of the first line
// runs out of time. The operator's saved install is saved and processed.
// The times are printed for the record.
class NxHubdDatabaseFloodTest : public NxHubdDatabaseBoundTest {
protected:
    static constexpr int kAddresses = 8;
    static constexpr int kSessionsPerAddress = 6;
    static constexpr int kOperatorRequests = 8;
    // Each flood request, padded with an attribute the schema does not know
    // (kept as it came).
    static constexpr std::size_t kFloodRequestBytes = 1u << 20;

    int connections() const override { return NXDBOpenOptions::kDefaultMaxConnections; }
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = " + std::to_string(kAddresses * kSessionsPerAddress + 8) +
               "\nnMaxSessionsPerAddress = " + std::to_string(kSessionsPerAddress + 2) +
               "\nnMaxHandshakesPerAddress = " + std::to_string(kSessionsPerAddress + 2) + "\n";
    }
    std::string securitySettings() const override { return "nPasswordHashIterations = 1000\n"; }
    // Few saved rows per address: the workers that process them (1 MiB each)
    // are done soon after the flood.
    std::string extraSections() const override { return "[UpdateFlags]\nnMaxSavedRequestsPerAddress = 2\n"; }

    static long occurrences(const std::string& text, const std::string& what)
    {
        long found = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++found;
        return found;
    }
    std::string logs() const
    {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(var("log")))
            all += slurpFile(entry.path().string());
        return all;
    }
};

// Holds the write lock of the database file from another connection, as
// another program would, until it ends.
class WriteLockHolder {
public:
    explicit WriteLockHolder(const std::string& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(m_db, 60000);
            m_held = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        }
    }
    ~WriteLockHolder() { release(); }
    bool held() const { return m_held; }
    void release()
    {
        if (m_held)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        m_held = false;
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

TEST_F(NxHubdDatabaseFloodTest, NoFloodRequestRunsAtOnceAndAnOperatorsWritesWaitInTheFirstLine)
{
    const unsigned closedPort = nettest::closedLoopbackPort(m_dir);
    // Not a secret of the test's: the clients it registers keep it as given.
    const std::string clientPassword = nxStoredPassword("flood-client-pw");
    const std::string padding = " floodPadding=\"" + std::string(kFloodRequestBytes, 'p') + "\"";
    const std::string busyCode = std::to_string(NX_MSG_HUBNODE_BUSY);
    std::atomic<bool> stop{false};
    std::atomic<int> floodSaved{0}, floodRefused{0}, floodBusy{0}, floodOther{0}, floodSessions{0};
    std::mutex otherMutex;
    std::string firstOther; // guarded by otherMutex
    // The database is busy from the start: another program holds its write
    // lock past the busy time-out. The flood's saves meanwhile are answered
    // busy.
    std::optional<WriteLockHolder> busy(std::in_place, var("hub.db"));
    ASSERT_TRUE(busy->held());
    std::vector<std::thread> flood;
    for (int address = 0; address < kAddresses; ++address)
        for (int session = 0; session < kSessionsPerAddress; ++session)
            flood.emplace_back([&, address, session] {
                const std::string source = "127.0.1." + std::to_string(address + 1);
                nettest::TlsSession peer(m_hub->port, source, *m_tls);
                if (!peer.ready())
                    return;
                ++floodSessions;
                for (int n = 0; !stop; ++n) {
                    ClientSetup request;
                    const std::string name =
                        "flood-" + std::to_string(address) + "-" + std::to_string(session) + "-" + std::to_string(n);
                    std::string text = nxInstallerRegistration(
                        name, "127.0.0.1", closedPort, NXInstallManager::REQUEST_FLAG_SAVE_REQUEST, clientPassword);
                    text.insert(text.find(' '), padding);
                    if (request.unserialize(text) != CN_CODEC_OK)
                        return;
                    auto answer = peer.client->ask(request);
                    if (!answer)
                        return;
                    // A client-setup answer: its error says a refusal or
                    // busy; a saved request has its id.
                    const std::int64_t code = nettest::errorCodeOf(*answer);
                    if (answer->getint64(ClientSetup::xmlRequestId) > 0) {
                        ++floodSaved;
                    } else if (code == static_cast<std::int64_t>(NX_MSG_SAVED_REQUESTS_PER_ADDRESS)) {
                        ++floodRefused;
                    } else if (code == static_cast<std::int64_t>(NX_MSG_HUBNODE_BUSY)) {
                        ++floodBusy;
                    } else {
                        // Run at once, or anything else.
                        ++floodOther;
                        std::lock_guard<std::mutex> lock(otherMutex);
                        if (firstOther.empty())
                            firstOther = std::to_string(code) + " " + nettest::errorTextOf(*answer);
                    }
                }
            });
    // The flood's peers end with the test, whatever it meets.
    nettest::PeersEnded endFlood{stop, flood};
    const auto tally = [&] {
        return std::to_string(floodSessions) + " sessions, " + std::to_string(floodSaved) + " saved, " +
               std::to_string(floodRefused) + " refused, " + std::to_string(floodBusy) + " busy, " +
               std::to_string(floodOther) + " other";
    };
    ASSERT_TRUE(nxWaitUntil([&] { return floodSessions == kAddresses * kSessionsPerAddress; })) << tally();
    EXPECT_TRUE(nxWaitUntil([&] { return floodBusy > 0; }, std::chrono::minutes(2))) << tally();
    busy.reset();
    // The flood goes on with the database free: its saves stored up to each
    // address's count, refusals past it.
    ASSERT_TRUE(
        nxWaitUntil([&] { return floodSaved >= kAddresses && floodRefused >= 2 * kAddresses * kSessionsPerAddress; },
                    std::chrono::minutes(2)))
        << tally();

    const std::string list =
        "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(NXInstallManager::GET_CLIENT_LIST) + "\"/>";
    std::vector<double> readSeconds;
    int readsAnswered = 0;
    for (int n = 0; n < kOperatorRequests; ++n) {
        const auto start = std::chrono::steady_clock::now();
        auto session = sessionFrom("127.0.0.9");
        ClientSetup request;
        ASSERT_EQ(request.unserialize(list), CN_CODEC_OK);
        nettest::presentLogin(request, ClientSetup::clientAuthentication, "admin", m_adminPassword);
        auto answer = session->ready() ? session->client->ask(request) : nullptr;
        readSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (answer && nettest::errorCodeOf(*answer) == 0)
            ++readsAnswered;
        else
            ADD_FAILURE() << "operator's list " << n << ": " << (answer ? nettest::errorTextOf(*answer) : "no answer");
    }
    // The operator's install, not saved: it waits for the request running
    // and writes in the first line.
    const auto installStart = std::chrono::steady_clock::now();
    ClientSetup install;
    // A host name that does not lead back to the Hubnode, so that the client
    // is recorded.
    ASSERT_EQ(install.unserialize(nxInstallerRegistration("operators-install", "operators-install.clients.example",
                                                          closedPort, 0, clientPassword)),
              CN_CODEC_OK);
    nettest::presentLogin(install, ClientSetup::clientAuthentication, "admin", m_adminPassword);
    auto installSession = sessionFrom("127.0.0.9");
    auto installed = installSession->ready() ? installSession->client->ask(install) : nullptr;
    const double installSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - installStart).count();
    // The operator's own saved install: identified, no count.
    const auto writeStart = std::chrono::steady_clock::now();
    ClientSetup own;
    ASSERT_EQ(own.unserialize(nxInstallerRegistration("operators-own", "127.0.0.1", closedPort,
                                                      NXInstallManager::REQUEST_FLAG_SAVE_REQUEST, clientPassword)),
              CN_CODEC_OK);
    nettest::presentLogin(own, ClientSetup::clientAuthentication, "admin", m_adminPassword);
    auto operatorSession = sessionFrom("127.0.0.9");
    auto saved = operatorSession->ready() ? operatorSession->client->ask(own) : nullptr;
    const double writeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - writeStart).count();
    stop = true;
    for (std::thread& peer : flood)
        peer.join();
    flood.clear();

    // No flood request ran at once: each was saved, refused by its
    // address's count, or answered busy.
    {
        std::lock_guard<std::mutex> lock(otherMutex);
        EXPECT_EQ(floodOther, 0) << tally() << "; the first: " << firstOther;
    }
    ASSERT_TRUE(installed);
    EXPECT_EQ(nettest::errorCodeOf(*installed), 0) << nettest::errorTextOf(*installed);
    EXPECT_EQ(count("APP_Client WHERE name = 'operators-install'"), 1);
    ASSERT_TRUE(saved);
    const long long ownId = saved->getint64(ClientSetup::xmlRequestId);
    EXPECT_GT(ownId, 0) << nettest::errorTextOf(*saved);
    if (ownId > 0) {
        EXPECT_TRUE(nxWaitUntil(
            [&] { return !text("SELECT responseText FROM KelXMLRequest WHERE id = " + std::to_string(ownId)).empty(); },
            std::chrono::minutes(2)))
            << "the operator's saved install was not processed";
    }
    EXPECT_EQ(readsAnswered, kOperatorRequests);
    std::sort(readSeconds.begin(), readSeconds.end());
    for (double seconds : readSeconds)
        // A wall-clock bound kept: an operator's time under the flood is
        // what the test shows, far below the busy time-out (30 s).
        EXPECT_LT(seconds, 20.0) << "an operator's read";
    const std::string all = logs();
    EXPECT_EQ(occurrences(all, "no database connection came free"), 0);
    // The flood's saves may have run out of time in the writers' line (and
    // say so in their lines "Failed to save XML request"); no write of the
    // first line did, the operator's among them.
    EXPECT_EQ(occurrences(all, "in the first line)"), 0);
    std::cout << "[ flood    ] " << tally() << "; operator's reads: median " << readSeconds[readSeconds.size() / 2]
              << " s, most " << readSeconds.back() << " s; its install " << installSeconds << " s; its saved install "
              << writeSeconds << " s; saves that ran out of time in the writers' line "
              << occurrences(all, "no turn to write came") << std::endl;
}

} // namespace
