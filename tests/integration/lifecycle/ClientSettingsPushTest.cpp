// Pushes of the settings the domain keeps for a client, as the host's work
// queue delivers them to a test peer that plays the client: the registry
// settings waiting for it and its firewall configuration reach it once, and
// stay while it cannot be reached; the firewall configuration comes from the
// client's domain. The message-queue outbox that keeps the subscription
// messages until their subscriber fetches them, bounded.
#include <fstream>
#include <list>

#include "include/NXInstallManagerApi.h"
#include "include/NXInstallManagerInternal.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "lifecycle/NXClientSettingsPush.h"
#include "platform/appmodel/NXClientPushAddress.h"
#include "platform/base/CZuLibrary.h"
#include "platform/evappmgr/FirewallPush.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/message/ApiMessages.h"
#include "platform/registry/NxRegistryManagerSvr.h"
#include "platform/security/NxFwCtrl.h"
#include "platform/workflow/XMLHandler.h"
#include "support/NXLifecycleTestSupport.h"
#include "support/NXTestClientPeer.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using peertest::NXTestClientPeer;
using peertest::Reply;

// Tests here share one pattern: a client row is recorded with a test peer's loopback port, a push
// is queued through the platform's own call, the queued item is taken as the host would take it,
// and the delivery function is run on it directly. What the peer received and which rows remain
// then show whether the push was sent, kept or finished.
class ClientSettingsPushTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        Api::RegisterSubsystem();
        loadConfiguration("", "", clientSessions(5));
    }

    // The default orbis of 0 records a client of this domain: its firewall settings then come from
    // the APP_OrbisInfo row with orbisId 2. Another value ties the client to that domain's row
    // instead.
    void addClient(int id, const std::string& name, unsigned port, int orbis = 0)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort, origOBId) VALUES (" + std::to_string(id) +
             ", '" + name + "', '127.0.0.1', " + std::to_string(port) + ", " + std::to_string(orbis) + ")");
    }
    // Changes the recorded port alone, so a client that was away becomes reachable while its
    // waiting push stays as it was.
    void movePort(int id, unsigned port)
    {
        exec("UPDATE APP_Client SET nxdPort = " + std::to_string(port) + " WHERE id = " + std::to_string(id));
    }
    // A loopback port where no client listens.
    static unsigned awayPort()
    {
        // A peer is started just to be given a port, then stopped, so that a later connection to
        // that port finds no listener.
        NXTestClientPeer gone({});
        const unsigned port = gone.port();
        gone.stop();
        return port;
    }
    // The entry point of the application manager's run-time library, as the
    // library loads it.
    static int pushFirewall(std::list<unsigned long>& groups)
    {
        CZuLibrary library;
        void* address = nullptr;
        EXPECT_FALSE(library.Load(NX_BINARY_DIR "/libEvAppMgr.so", true).IsError());
        EXPECT_FALSE(library.GetAddress(EVAPPMGR_PUSH_FIREWALL_ENTRY, address).IsError());
        // The call is made while the library object is still in scope. If the entry was not found,
        // -999 comes back instead of a call through a null pointer, which matches neither result
        // the tests expect, 0 or 100.
        return address ? reinterpret_cast<NXPushFireWallForCGChangeFn>(address)(&groups, 0) : -999;
    }
    // Takes one item off the queue per call. The check is a non-fatal EXPECT because googletest's
    // fatal ASSERT cannot be used in a function that returns a value; on failure the test goes on
    // with the item as it stands.
    static NXWorkQueueItem takeItem(int token)
    {
        NXWorkQueueItem item;
        EXPECT_EQ(CWorkQueueRequest::TakeWorkQueueRequest(token, item), 0);
        return item;
    }
};

TEST_F(ClientSettingsPushTest, ARegistryPushReachesItsClientOnceAndWaitsWhileTheClientIsAway)
{
    addClient(90, "c90", awayPort());
    exec("INSERT INTO APP_RegistrySetting (clientId, keyPath, valueName, valueType, value) VALUES "
         "(90, 'Software\\Product\\Agent', 'nTrace', 'REG_DWORD', '3'),"
         "(90, 'Software\\Product\\Agent', 'sProxy', 'REG_SZ', 'proxy.example')");
    // Queuing leaves two traces: a row in APP_RegistrySettingPush, which says that settings wait
    // for the client, and a work item that names the client. Delivery needs both, as the last step
    // of this test shows.
    ASSERT_EQ(NxRegistryManagerSvr(nullptr).handleRegistrySettingsForClient(90, true), 0);
    NXWorkQueueItem item = takeItem(WQ_TOKEN_REGISTRY_SETTINGS);
    EXPECT_EQ(item.clientId, 90);

    // Away: not delivered, the push stays.
    std::string reason;
    EXPECT_FALSE(DeliverRegistrySettingsWorkItem(item, reason));
    EXPECT_NE(reason.find("did not take"), std::string::npos) << reason;
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegistrySettingPush WHERE clientId = 90"), 1);

    // Back: delivered once, the push done.
    NXTestClientPeer peer({peertest::echoEntry(), peertest::echoEntry()});
    // The new peer listens on another port, so the record has to change before the retry. The item
    // was taken earlier and is used again unchanged, which shows that the port is looked up at
    // delivery and not fixed when the push is queued.
    movePort(90, peer.port());
    EXPECT_TRUE(DeliverRegistrySettingsWorkItem(item, reason)) << reason;
    ASSERT_EQ(peer.requestCount(), 1u);
    const ClientSetup sent = peer.requests()[0];
    EXPECT_EQ(sent.getint64(ClientSetup::operationType), NXInstallManager::UPDATE_REGISTRY_SETTINGS);
    // The settings travel inside the client's own entry, the first in the clients list, and not at
    // the level of the request. Values stay text, even the REG_DWORD one, hence the comparison
    // with "3".
    const CNMessageList* settings =
        (*sent.getlistobject(ClientSetup::clients))[0].getlistobject(ClientsComposition::registrySettings);
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(settings->size(), 2u);
    EXPECT_EQ((*settings)[0].getstring(NXInstallManager::RegistrySetting::valueName), "nTrace");
    EXPECT_EQ((*settings)[0].getstring(NXInstallManager::RegistrySetting::value), "3");
    EXPECT_EQ((*settings)[1].getstring(NXInstallManager::RegistrySetting::valueType), "REG_SZ");
    EXPECT_EQ(peertest::entityOf(sent)->getint64(NxEntities::ClientEntity::clientId), 90);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegistrySettingPush"), 0);

    // Nothing waits any more: the item is done without a second push.
    EXPECT_TRUE(DeliverRegistrySettingsWorkItem(item, reason)) << reason;
    // The peer was given two replies, so an unwanted second push would be answered and counted
    // here; the count staying at 1 proves that none was sent.
    EXPECT_EQ(peer.requestCount(), 1u);
}

// A client bound to the address it registered from gets its registry
// settings and its firewall configuration there only, at its recorded port,
// never at the host it stated; bound to no address, it gets nothing.
TEST_F(ClientSettingsPushTest, APushToABoundClientGoesOnlyToItsAddress)
{
    // The domain needs a connection type and a configuration here. Without them the firewall push
    // would succeed with nothing sent, and the expected request counts would not be reached.
    exec("INSERT INTO APP_OrbisInfo (orbisId, OBHostName, firewallConnectionType, FWConfig) "
         "VALUES (2, 'hub.example', 1, 'fw-blob-domain-2')");
    NXTestClientPeer stated({peertest::echoEntry(), peertest::echoEntry()});
    // Both peers use the same port on different loopback addresses. The client has one recorded
    // port, so only the choice of address decides which peer is reached.
    NXTestClientPeer bound({peertest::echoEntry(), peertest::echoEntry()}, nullptr, "127.0.0.7", stated.port());
    addClient(97, "c97", stated.port());
    exec("INSERT INTO APP_RegistrySetting (clientId, keyPath, valueName, value) VALUES (97, 'K', 'v', '1')");
    const struct {
        const char* what;
        const char* address; // bound to; null: not bound
        // The counts are running totals, since both peers outlive the loop. The first case sends
        // two pushes to the bound address (0 and 2), the second sends nothing (still 0 and 2), and
        // the third sends two to the stated host (2 and 2).
        std::size_t atStated;
        std::size_t atBound;
    } cases[] = {
        {"bound to its address", "127.0.0.7", 0, 2},
        {"bound to no address", "", 0, 2},
        {"not bound", nullptr, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the binding left by the case before; otherwise the "not bound" case would still
        // run with the empty address of the second one.
        exec("DELETE FROM APP_ClientProp WHERE clientId = 97");
        if (c.address) {
            ASSERT_EQ(NXSetClientPushAddress(97, c.address, nullptr), 0);
        }
        ASSERT_EQ(NxRegistryManagerSvr(nullptr).handleRegistrySettingsForClient(97, true), 0);
        std::string reason;
        const bool delivered = DeliverRegistrySettingsWorkItem(takeItem(WQ_TOKEN_REGISTRY_SETTINGS), reason);
        const bool pushed = NXPushFirewallConfigToClient(97, reason);
        // A null address means no binding, so the stated host is used; an empty one is a binding
        // to nowhere, so nothing is reached. The null test comes first because the second half
        // dereferences the pointer.
        const bool reached = c.address == nullptr || *c.address != '\0';
        EXPECT_EQ(delivered, reached) << reason;
        EXPECT_EQ(pushed, reached) << reason;
        EXPECT_EQ(stated.requestCount(), c.atStated);
        EXPECT_EQ(bound.requestCount(), c.atBound);
    }
}

TEST_F(ClientSettingsPushTest, ARegistryPushTheClientRefusesStays)
{
    NXTestClientPeer peer({Reply::answerWith(peertest::replyFor("c91", "127.0.0.1", 0, 4))});
    addClient(91, "c91", peer.port());
    exec("INSERT INTO APP_RegistrySetting (clientId, keyPath, valueName, value) VALUES (91, 'K', 'v', '1')");
    ASSERT_EQ(NxRegistryManagerSvr(nullptr).handleRegistrySettingsForClient(91, true), 0);
    std::string reason;
    EXPECT_FALSE(DeliverRegistrySettingsWorkItem(takeItem(WQ_TOKEN_REGISTRY_SETTINGS), reason));
    // The client was reached and did answer, so this differs from a client that is away: a refusal
    // in the answer also makes delivery return false and keeps the push row.
    EXPECT_EQ(peer.requestCount(), 1u);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_RegistrySettingPush WHERE clientId = 91"), 1);
}

TEST_F(ClientSettingsPushTest, AGroupsFirewallPushReachesEachMemberOnceAndWaitsForOneAway)
{
    exec("INSERT INTO APP_OrbisInfo (orbisId, OBHostName, firewallConnectionType, FWConfig) "
         "VALUES (2, 'hub.example', 1, 'fw-blob-domain-2')");
    NXTestClientPeer present({peertest::echoEntry(), peertest::echoEntry()});
    addClient(92, "c92", present.port());
    addClient(93, "c93", awayPort());
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (80, 'g80');"
         "INSERT INTO APP_ClientGroupAssoc (clientGroupId, clientId) VALUES (80, 92), (80, 93)");
    std::list<unsigned long> groups{80};
    // The call only queues, one item per group member; nothing reaches a client until the items
    // are processed below.
    ASSERT_EQ(pushFirewall(groups), 0);

    // The host works the two items off.
    std::string reason;
    NXWorkQueueItem first = takeItem(WORK_TOKEN_NETWORK);
    NXWorkQueueItem second = takeItem(WORK_TOKEN_NETWORK);
    // The order in which the two items come off the queue is not relied on. They are told apart by
    // client id, and the check on 93 stops the test if they are not the expected pair.
    NXWorkQueueItem& toPresent = first.clientId == 92 ? first : second;
    NXWorkQueueItem& toAway = first.clientId == 92 ? second : first;
    ASSERT_EQ(toAway.clientId, 93);
    EXPECT_TRUE(ProcessClientNetworkWorkItem(toPresent, reason)) << reason;
    EXPECT_FALSE(ProcessClientNetworkWorkItem(toAway, reason));
    // Processing sends the push, while finishing records its outcome in the queue, so both calls
    // are needed. Success removes the item, and a later lookup gives 100; failure keeps it in the
    // failed state.
    EXPECT_EQ(CWorkQueueRequest::FinishWorkQueueRequest(toPresent, true, ""), 0);
    EXPECT_EQ(CWorkQueueRequest::FinishWorkQueueRequest(toAway, false, reason), 0);
    ASSERT_EQ(present.requestCount(), 1u);
    const ClientSetup sent = present.requests()[0];
    EXPECT_EQ(sent.getint64(ClientSetup::operationType), NXInstallManager::UPDATE_FIREWALL_CONFIG);
    EXPECT_EQ(sent.getObjectAccessor(ClientSetup::installOptions)
                  ->getObjectAccessor(NXInstallManager::InstallOptions::firewallConfig)
                  ->getstring(NXInstallManager::FirewallConfig::configBlock),
              "fw-blob-domain-2");
    // The absent client's item stays for a later pass.
    NXWorkQueueItem kept;
    ASSERT_EQ(CWorkQueueRequest::GetWorkQueueRequest(WORK_TOKEN_NETWORK, 93, "", kept), 0);
    EXPECT_EQ(kept.state, NXWQ_STATE_FAILED);
    EXPECT_EQ(CWorkQueueRequest::GetWorkQueueRequest(WORK_TOKEN_NETWORK, 92, "", kept), 100);

    // An unknown group queues nothing.
    std::list<unsigned long> unknown{80, 99};
    exec("DELETE FROM WorkQueueRequest");
    EXPECT_EQ(pushFirewall(unknown), 100);
    EXPECT_EQ(scalar("SELECT count(*) FROM WorkQueueRequest"), 0);
}

TEST_F(ClientSettingsPushTest, TheFirewallConfigurationIsTheOneTheClientsDomainKeeps)
{
    // Domain 2 stores a configuration but has connection type 0, so its text must not be handed
    // out. Domain 8 is the reverse: a connection type with a NULL configuration, which has to come
    // out as an empty string and not as an error.
    exec("INSERT INTO APP_Orbis (id, aliasName) VALUES (7, 'd7'), (8, 'd8');"
         "INSERT INTO APP_OrbisInfo (orbisId, OBHostName, firewallConnectionType, FWConfig) VALUES "
         "(2, 'hub.example', 0, 'not-in-use'), (7, 'hub7.example', 2, 'fw-blob-7'), (8, 'hub8.example', 1, NULL)");
    addClient(94, "own-domain", 1);
    addClient(95, "domain-7", 1, 7);
    addClient(96, "domain-8", 1, 8);
    const struct {
        const char* what;
        unsigned long clientId;
        bool error;
        std::string blob;
    } cases[] = {
        {"own domain without a firewall connection", 94, false, ""},
        {"a domain with a configuration", 95, false, "fw-blob-7"},
        {"a domain with a connection and no configuration", 96, false, ""},
        {"a client that is not recorded", 4040, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with a non-empty value so that the check fails if the call leaves its output
        // untouched. It must be emptied even for client 4040, where an error is returned.
        std::string blob = "before";
        EXPECT_EQ(NxFwCtrl::genFwConfig(c.clientId, blob).IsError(), c.error);
        EXPECT_EQ(blob, c.blob);
    }
    // Nothing to push for a client whose domain keeps none: done at once.
    std::string reason;
    EXPECT_TRUE(NXPushFirewallConfigToClient(94, reason)) << reason;
}

TEST_F(ClientSettingsPushTest, TheOutboxKeepsSubscriptionMessagesUntilFetchedAndStaysBounded)
{
    // Platform calls only: no log of the install manager to look into.
    m_expectLogs = false;
    // Sends the message the way a caller of the API would, as serialized XML with its class id,
    // and returns the handler's code.
    auto push = [](long long subscription, const std::string& text) {
        Api::MQPushMessage message;
        auto* record = message.getObjectAccessor<Api::MQMessage>(Api::MQPushMessage::message, true);
        record->setint64(Api::MQMessage::subscriptionId, subscription);
        record->setint64(Api::MQMessage::messageType, 14);
        record->setstring(Api::MQMessage::messageText, text);
        std::string xml, error, extra;
        message.serialize(xml);
        return XMLHandler().handleXMLReq(1, Api::MQPushMessage::classId, xml, error, extra, 0);
    };
    // A limit of 0 leaves maxMessages out of the request. The handler writes its response into the
    // same string that carried the request, so xml is parsed again after the call. The texts are
    // cleared first, so an empty response gives an empty vector and not the previous result.
    auto fetch = [](long long subscription, long long most, std::vector<std::string>& texts) {
        Api::MQFetchMessagesReq request;
        request.setint64(Api::MQFetchMessagesReq::subscriptionId, subscription);
        if (most > 0)
            request.setint64(Api::MQFetchMessagesReq::maxMessages, most);
        std::string xml, error, extra;
        request.serialize(xml);
        const int rc = XMLHandler().handleXMLReq(1, Api::MQFetchMessagesReq::classId, xml, error, extra, 0);
        Api::MQFetchMessagesResp response;
        EXPECT_EQ(response.unserialize(xml), 0);
        texts.clear();
        if (const CNMessageList* messages = response.getlistobject(Api::MQFetchMessagesResp::messages))
            for (const CNMessageBase& m : *messages)
                texts.push_back(m.getstring(Api::MQMessage::messageText));
        return rc;
    };
    ASSERT_EQ(push(5, "first"), 0);
    ASSERT_EQ(push(5, "second"), 0);
    ASSERT_EQ(push(6, "other"), 0);
    // Subscription 0 is refused and stores nothing, which the row count further down relies on.
    EXPECT_NE(push(0, "nobody"), 0);
    std::vector<std::string> texts;
    ASSERT_EQ(fetch(5, 1, texts), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"first"}));
    // Fetching removes what it returns: after "first" was taken with a limit of 1, "second" is
    // what is left, and the next fetch finds nothing.
    ASSERT_EQ(fetch(5, 0, texts), 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"second"}));
    ASSERT_EQ(fetch(5, 0, texts), 0);
    EXPECT_TRUE(texts.empty());
    // The one remaining row is "other" of subscription 6, untouched by the fetches for
    // subscription 5.
    EXPECT_EQ(scalar("SELECT count(*) FROM MQ_Outbox"), 1);

    // An expired message goes at the next push or fetch; a subscription keeps
    // at most 1000, the newest.
    exec("UPDATE MQ_Outbox SET queued = queued - 8 * 86400");
    // These rows must be added after the ageing above, which moves every row back eight days and
    // would make them expire too. They fill subscription 7 exactly to its limit, with 'old-1'
    // inserted first.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
         "INSERT INTO MQ_Outbox (subscriptionId, messageType, messageText, queued) "
         "SELECT 7, 14, 'old-' || i, strftime('%s', 'now') FROM n");
    // This push makes 1001 messages, so the oldest, 'old-1', is dropped and the count returns to
    // 1000. It also clears the expired message of subscription 6, so expiry is not limited to the
    // subscription being pushed to.
    ASSERT_EQ(push(7, "newest"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM MQ_Outbox WHERE subscriptionId = 6"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM MQ_Outbox WHERE subscriptionId = 7"), 1000);
    EXPECT_EQ(scalar("SELECT count(*) FROM MQ_Outbox WHERE messageText = 'old-1'"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM MQ_Outbox WHERE messageText = 'newest'"), 1);
}

} // namespace
