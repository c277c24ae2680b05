// The library's entry points for the work items the host takes off the work
// queue: a stored asynchronous response goes, as it was stored, to the
// recorded address of the client its item is for, and its record is deleted
// once delivered; an item that cannot be delivered says why and keeps the
// record. The client is a listener on loopback.
#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/message/AppMessages.h"
#include "support/NXNetTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;

class WorkQueueDeliveryTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
        const std::string config = m_dir + "/delivery.conf";
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir
                              << "\n[Hubnode]\nsHostName=hub.example\nnOrbisId=2\n[Session]\n"
                                 "nAsyncConnectTimeoutSeconds=2\nnAsyncAnswerTimeoutSeconds=2\n"
                                 // The test's client takes pushes in plain TCP on loopback.
                                 "nPlainClientSessions=1\n";
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
        m_listener = nettest::startListener(nettest::settingsIn(m_dir), [this](CNxNetwork* session) {
            nettest::serveLoop(session, [this](CNMessageBase& pushed, CNxNetwork&) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pushed.push_back(static_cast<ClientSetup&>(pushed));
                return std::unique_ptr<CNMessageBase>(new ClientSetup());
            });
        });
    }

    void TearDown() override
    {
        if (m_listener)
            m_listener->Stop();
        NXSecurityTest::TearDown();
    }

    // A known client at `port` on loopback.
    void addClient(int id, const std::string& name, unsigned port)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES (" + std::to_string(id) + ", '" + name +
             "', '127.0.0.1', " + std::to_string(port) + ")");
    }

    // A response for client `id` stored as the queue stores it (after a
    // push: operation type 36, the request's operation in the first entry).
    int storeResponse(int id, const std::string& name)
    {
        int record = 0;
        EXPECT_EQ(NxKelXMLRequest(nullptr).WQSaveRequest(
                      id,
                      "<NXInstallManager_ClientSetup operationType=\"36\"><clients clientOperationType=\"0\">"
                      "<clientInfo><client><clientEntity clientId=\"" +
                          std::to_string(id) + "\" clientName=\"" + name +
                          "\"/></client></clientInfo></clients></NXInstallManager_ClientSetup>",
                      record),
                  0);
        return record;
    }

    static std::string paramFor(int record)
    {
        App::ProcessInstallAsyncMessageWorkQueueParam param;
        param.setint64(App::ProcessInstallAsyncMessageWorkQueueParam::xmlMessageId, record);
        std::string text;
        param.serialize(text);
        return text;
    }

    static NXWorkQueueItem item(long long clientId, const std::string& param, const std::string& clientName = "")
    {
        NXWorkQueueItem item;
        item.id = 1;
        item.token = WQ_TOKEN_ASYNC_INSTALL_RESPONSE;
        item.clientId = clientId;
        item.clientName = clientName;
        item.param = param;
        return item;
    }

    std::size_t pushedCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pushed.size();
    }

    std::unique_ptr<CNxNetworkListener> m_listener;
    std::mutex m_mutex;
    std::vector<ClientSetup> m_pushed;
};

TEST_F(WorkQueueDeliveryTest, AStoredResponseReachesItsClientAsStoredAndItsRecordGoes)
{
    addClient(21, "c21", m_listener->GetTcpPort());
    const int record = storeResponse(21, "c21");
    std::string reason;
    EXPECT_TRUE(DeliverQueuedInstallResponse(item(21, paramFor(record)), reason)) << reason;
    ASSERT_EQ(pushedCount(), 1u);
    // Not rewritten a second time: the request's operation stays in the entry.
    EXPECT_EQ(m_pushed[0].getint64(ClientSetup::operationType), NXInstallManager::SEND_ASYNC_INSTALL_RESPONSE);
    EXPECT_EQ((*m_pushed[0].getlistobject(ClientSetup::clients))[0].getint64(
                  NXInstallManager::ClientsComposition::clientOperationType),
              0);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest WHERE id = " + std::to_string(record)), 0);
}

TEST_F(WorkQueueDeliveryTest, ResponsesQueuedBeforeTheItemWasTakenOverAreDeliveredFirst)
{
    // Two responses queued for the client: the later submission replaced
    // the item's parameter, the earlier response is still owed. A stored
    // record of the client that is not its response is left alone.
    addClient(21, "c21", m_listener->GetTcpPort());
    const int first = storeResponse(21, "c21");
    int foreign = 0;
    ASSERT_EQ(NxKelXMLRequest(nullptr).WQSaveRequest(21, "<NXInstallManager_ClientSetup/>", foreign), 0);
    exec("INSERT INTO KelXMLRequest (kind, requestText) VALUES (21, '<kept-entry/>')");
    const int second = storeResponse(21, "c21");
    {
        NxKelXMLRequest store(nullptr);
        std::string response;
        ASSERT_EQ(store.GetXMLResponseByID(second, response), 0);
        const std::string from = "clientOperationType=\"0\"";
        ASSERT_NE(response.find(from), std::string::npos);
        response.replace(response.find(from), from.size(), "clientOperationType=\"7\"");
        ASSERT_EQ(store.SaveResponseInDB(second, response), 0);
    }
    std::string reason;
    EXPECT_TRUE(DeliverQueuedInstallResponse(item(21, paramFor(second)), reason)) << reason;
    ASSERT_EQ(pushedCount(), 2u);
    const auto operationOf = [this](std::size_t i) {
        return (*m_pushed[i].getlistobject(ClientSetup::clients))[0].getint64(
            NXInstallManager::ClientsComposition::clientOperationType);
    };
    EXPECT_EQ(operationOf(0), 0) << "the earlier response first";
    EXPECT_EQ(operationOf(1), 7);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest WHERE id IN (" + std::to_string(first) + ", " +
                     std::to_string(second) + ")"),
              0);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 2) << "the foreign record and the kept entry stay";

    // An unreachable client keeps every owed response.
    exec("DELETE FROM KelXMLRequest; UPDATE APP_Client SET nxdPort = " +
         std::to_string(nettest::closedLoopbackPort(m_dir)) + " WHERE id = 21");
    storeResponse(21, "c21");
    const int latest = storeResponse(21, "c21");
    EXPECT_FALSE(DeliverQueuedInstallResponse(item(21, paramFor(latest)), reason));
    EXPECT_EQ(reason, "the client could not be reached");
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 2);
}

TEST_F(WorkQueueDeliveryTest, AnItemThatCannotBeDeliveredSaysWhyAndKeepsItsRecord)
{
    addClient(21, "c21", m_listener->GetTcpPort());
    addClient(22, "c22", nettest::closedLoopbackPort(m_dir));
    const int own = storeResponse(21, "c21");
    const int unreachable = storeResponse(22, "c22");
    const struct {
        const char* name;
        NXWorkQueueItem item;
        std::string reason;
    } cases[] = {
        {"client not reachable", item(22, paramFor(unreachable)), "the client could not be reached"},
        {"no parameter", item(21, ""), "names no stored response"},
        {"parameter without a record id", item(21, "<App_ProcessInstallAsyncMessageWorkQueueParam/>"),
         "names no stored response"},
        // Client 23 is owed nothing else.
        {"record gone", item(23, paramFor(own + 100)), "is missing"},
        {"response of another client", item(23, paramFor(own)), "not a response for this client"},
        {"named item, response of another name", item(0, paramFor(own), "c22"), "not a response for this client"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reason;
        EXPECT_FALSE(DeliverQueuedInstallResponse(c.item, reason));
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
    EXPECT_EQ(pushedCount(), 0u);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), 2) << "undelivered records stay";
    // A read that fails is a reason too.
    NxFaultInjection::arm(NXIM_OP_GET_XML_RESPONSE, 1005);
    std::string reason;
    EXPECT_FALSE(DeliverQueuedInstallResponse(item(21, paramFor(own)), reason));
    EXPECT_NE(reason.find("cannot be read"), std::string::npos) << reason;
    NxFaultInjection::disarmAll();
}

// The network work delivers the client's firewall configuration (its own
// tests); the upgrade work has no consumer in this build.
TEST_F(WorkQueueDeliveryTest, TheClientsUpgradeWorkHasNothingToDoInThisBuild)
{
    std::string reason;
    EXPECT_TRUE(ProcessClientUpgradedWorkItem(item(21, ""), reason));
    EXPECT_TRUE(reason.empty());
}

} // namespace
