// nxhubd with a small bound on its database connections (nMaxDbConnections):
// rounds of more TLS sessions than the bound, asking queries with right and
// wrong logins, leave the service with at most the bound's descriptors on the
// database file and its log (and the checkpointer's own); with a single
// connection, an install over TLS whose pre-processing workflow is waited
// for, a saved request and a login answered while another waits out its
// address's back-off all complete, as no thread holds the connection while
// it waits for something another thread or a peer decides.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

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
        std::string error;
        m_tls = NXNetTlsContext::ForClient(var("certs/domain-ca.pem"), error);
        ASSERT_TRUE(m_tls) << error;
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

} // namespace
