// nxhubd works off the work queue: items queued while it was down, and
// items a run that ended had taken, are taken and finished; a stored
// response goes to its client (a listener of the test on loopback); one that
// cannot be delivered is tried again up to the attempt limit and then stays
// failed with its reason. A stop leaves nothing taken.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubdDirectoryTest.h"

namespace {

using NXInstallManager::ClientSetup;

class NxHubdWorkQueueTest : public NxHubdDirectoryTest {
protected:
    std::string extraConfiguration() const override
    {
        // The test's client takes pushes in plain TCP on loopback.
        return "[Host]\nnWorkQueueInterval = 1\nnWorkQueueRetry = 1\nnWorkQueueMaxAttempts = 2\n"
               "[Session]\nnAsyncConnectTimeoutSeconds = 2\nnAsyncAnswerTimeoutSeconds = 2\nnPlainClientSessions = 1\n";
    }

    void SetUp() override
    {
        NxHubdDirectoryTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        // The client that takes pushed responses.
        m_client = nettest::startListener(nettest::settingsIn(m_dir), [this](CNxNetwork* session) {
            if (m_slow) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_entered = true;
                m_letGo.wait_for(lock, std::chrono::minutes(1), [this] { return !m_slow; });
            }
            nettest::serveLoop(session, [this](CNMessageBase& pushed, CNxNetwork&) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pushed.push_back(static_cast<ClientSetup&>(pushed));
                return std::unique_ptr<CNMessageBase>(new ClientSetup());
            });
        });
    }

    void TearDown() override
    {
        letGo();
        NxHubdDirectoryTest::TearDown();
        if (m_client)
            m_client->Stop();
    }

    // A stored response for client `id`, as the queue stores it.
    static std::string storedResponse(int record, int id)
    {
        return "INSERT INTO KelXMLRequest (id, kind, requestText, responseText, processed) VALUES (" +
               std::to_string(record) + ", " + std::to_string(id) +
               ", '', '<NXInstallManager_ClientSetup operationType=\"36\"><clients clientOperationType=\"0\">"
               "<clientInfo><client><clientEntity clientId=\"" +
               std::to_string(id) + "\" clientName=\"c" + std::to_string(id) +
               "\"/></client></clientInfo></clients></NXInstallManager_ClientSetup>', 1);";
    }
    static std::string item(int token, int clientId, const std::string& param, int state)
    {
        return "INSERT INTO WorkQueueRequest (token, clientId, param, state) VALUES (" + std::to_string(token) + ", " +
               std::to_string(clientId) + ", '" + param + "', " + std::to_string(state) + ");";
    }
    static std::string responseParam(int record)
    {
        return "<App_ProcessInstallAsyncMessageWorkQueueParam xmlMessageId=\"" + std::to_string(record) + "\"/>";
    }

    // Lets a held push through.
    void letGo()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_slow = false;
        }
        m_letGo.notify_all();
    }

    std::vector<ClientSetup> pushed()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pushed;
    }

    std::unique_ptr<CNxNetworkListener> m_client;
    // A slow client holds a push until the test lets it go (letGo);
    // `m_entered` tells that a push reached it.
    std::atomic<bool> m_slow{false};
    std::atomic<bool> m_entered{false};
    std::mutex m_mutex;
    std::condition_variable m_letGo;
    std::vector<ClientSetup> m_pushed;
};

TEST_F(NxHubdWorkQueueTest, QueuedAndTakenItemsAreFinishedAndAFailedDeliveryStaysWithItsReason)
{
    // The first run makes the domain; the work is queued while the service
    // is down, one item as a run that crashed left it: taken.
    ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
    ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
    const unsigned nobody = nettest::closedLoopbackPort(m_dir);
    ASSERT_TRUE(exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES "
                     "(21, 'c21', '127.0.0.1', " +
                     std::to_string(m_client->GetTcpPort()) + "), (22, 'c22', '127.0.0.1', " + std::to_string(nobody) +
                     ");" + storedResponse(501, 21) + storedResponse(502, 22) + item(37, 21, responseParam(501), 0) +
                     item(37, 22, responseParam(502), 0) + item(5, 21, "", 1) + item(4, 22, "", 0)));

    ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
    const std::string undelivered = "FROM WorkQueueRequest WHERE token = 37 AND clientId = 22";
    ASSERT_TRUE(waitFor([&] {
        return number("SELECT count(*) FROM WorkQueueRequest WHERE NOT (token = 37 AND clientId = 22)") == 0 &&
               number("SELECT attempts " + undelivered + " AND state = 2") == 2;
    })) << m_hub->err();

    // Delivered once, as stored, and its record is gone.
    ASSERT_EQ(pushed().size(), 1u);
    EXPECT_EQ(pushed()[0].getint64(ClientSetup::operationType), NXInstallManager::SEND_ASYNC_INSTALL_RESPONSE);
    EXPECT_EQ(number("SELECT count(*) FROM KelXMLRequest WHERE id = 501"), 0);
    // The undeliverable one keeps its record and its reason, and is not tried
    // beyond the limit.
    EXPECT_EQ(number("SELECT count(*) FROM KelXMLRequest WHERE id = 502"), 1);
    EXPECT_EQ(text("SELECT reason " + undelivered), "the client could not be reached");
    // Another undeliverable item, queued after it, gets its second attempt
    // only in a round whose retries would take the first one as well, and
    // the first one would go first (queued earlier).
    ASSERT_TRUE(exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES (24, 'c24', '127.0.0.1', " +
                     std::to_string(nobody) + ");" + storedResponse(504, 24) + item(37, 24, responseParam(504), 0)));
    ASSERT_TRUE(waitFor([&] {
        return number("SELECT attempts FROM WorkQueueRequest WHERE clientId = 24 AND state = 2") == 2;
    })) << m_hub->err();
    EXPECT_EQ(text("SELECT state || '/' || attempts " + undelivered), "2/2") << "not tried beyond the limit";
    ASSERT_TRUE(exec("DELETE FROM WorkQueueRequest WHERE clientId = 24; DELETE FROM KelXMLRequest WHERE id = 504"));

    // A new submission for the client starts its attempts anew.
    ASSERT_TRUE(exec("UPDATE APP_Client SET nxdPort = " + std::to_string(m_client->GetTcpPort()) +
                     " WHERE id = 22; UPDATE WorkQueueRequest SET state = 0, attempts = 0, revision = revision + 1 "
                     "WHERE token = 37 AND clientId = 22"));
    EXPECT_TRUE(waitFor([&] { return number("SELECT count(*) FROM WorkQueueRequest") == 0; })) << m_hub->err();
    EXPECT_EQ(pushed().size(), 2u);
    EXPECT_EQ(number("SELECT count(*) FROM KelXMLRequest"), 0);

    EXPECT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
}

TEST_F(NxHubdWorkQueueTest, AStopWaitsForTheDeliveryInHandAndLeavesNothingTaken)
{
    m_slow = true;
    ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
    ASSERT_TRUE(exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES (23, 'c23', '127.0.0.1', " +
                     std::to_string(m_client->GetTcpPort()) + ");" + storedResponse(503, 23) +
                     item(37, 23, responseParam(503), 0)));
    ASSERT_TRUE(waitFor([&] { return m_entered.load(); })) << m_hub->err();
    // The stop comes while the item is taken and its response on the way:
    // the service stops serving, and its push is let through only then.
    EXPECT_EQ(number("SELECT state FROM WorkQueueRequest WHERE clientId = 23"), 1);
    m_hub->signal(SIGTERM);
    EXPECT_TRUE(waitFor([&] {
        std::string error;
        return CNxNetwork::ConnectTcp("127.0.0.1", m_hub->port, NXNetLimits{}, error) == nullptr;
    })) << m_hub->err();
    EXPECT_TRUE(m_hub->running()) << "the stop waits for the delivery in hand";
    letGo();
    EXPECT_EQ(m_hub->waitExit(std::chrono::seconds(120)), std::optional<int>(0)) << m_hub->err();
    EXPECT_EQ(pushed().size(), 1u);
    EXPECT_EQ(number("SELECT count(*) FROM WorkQueueRequest"), 0) << "delivered and finished before the end";
}

// A response stored while its work item could not be queued (the record
// without an item) is queued at the next start and delivered.
TEST_F(NxHubdWorkQueueTest, AStoredResponseWithoutItsItemIsDeliveredAfterTheNextStart)
{
    ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
    ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
    ASSERT_TRUE(exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES (25, 'c25', '127.0.0.1', " +
                     std::to_string(m_client->GetTcpPort()) + ");" + storedResponse(505, 25)));

    ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
    EXPECT_TRUE(waitFor([&] {
        return number("SELECT count(*) FROM KelXMLRequest") == 0 &&
               number("SELECT count(*) FROM WorkQueueRequest") == 0;
    })) << m_hub->err();
    ASSERT_EQ(pushed().size(), 1u);
    EXPECT_EQ(pushed()[0].getint64(ClientSetup::operationType), NXInstallManager::SEND_ASYNC_INSTALL_RESPONSE);
}

} // namespace
