// Client-setup requests this Hubnode sends to its clients, against test
// peers on loopback that play the clients: one session per entry, each
// client getting only its own entry; answers merged under the Hubnode's
// client ids; a client that is silent, answers with a broken frame or about
// another client gets a failure entry; how the entries of docks, cluster
// groups and remote updates are addressed; the request checks; TLS to a
// client whose certificate the domain's CA signed.
#include <filesystem>
#include <fstream>

#include "include/NXInstallManagerApi.h"
#include "lifecycle/NXRemoteClientRequest.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/net/NXNetFrame.h"
#include "support/NXLifecycleTestSupport.h"
#include "support/NXTestClientPeer.h"
#include "support/NXTlsTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;
using peertest::NXTestClientPeer;
using peertest::Reply;

// A physical node of an entry.
struct Node {
    // Written into the message even when empty, unlike the name and id below, so a node with ""
    // still has a host field, just one without a usable value.
    std::string host{};
    // 0 leaves the id out of the message, so the node is known by its host and name alone.
    long long clientId = 0;
    std::string name{};
};

// An entry of a request.
struct Entry {
    std::string name{};
    std::string host{};
    long long clientId = 0;
    // 0 leaves the port unset, which is how a test asks for the default port.
    unsigned port = 0;
    std::vector<Node> nodes{};
    // Marks the entry as a failover placeholder by giving it a failover object in the message.
    bool failoverHubnode = false;
};

// Turns the short tables of the tests into the nested message the sender expects: list of entries,
// client info, client, entity. Empty strings and zero numbers are left out instead of being stored
// as empty values, so a test can express a missing field. An entry of {"c2", "", 2}, for example,
// gets a name and an id but neither a host name nor a port.
ClientSetup makeRequest(long long operation, const std::vector<Entry>& entries)
{
    ClientSetup request;
    request.setXmlWriteFlag(true);
    request.setint64(ClientSetup::operationType, operation);
    // Passing true creates the list when the message has none; the readers further down leave it
    // out, so looking at a response never adds to it.
    CNMessageList* list = request.getlistobject(ClientSetup::clients, true);
    for (const Entry& e : entries) {
        // append() hands back the base message type. The cast relies on the client list holding
        // ClientsComposition elements.
        auto& entry = static_cast<ClientsComposition&>(list->append());
        auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
        auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
        auto* entity = client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
        if (!e.name.empty())
            entity->setstring(ClientEntity::clientName, e.name);
        if (!e.host.empty())
            entity->setstring(ClientEntity::hostName, e.host);
        if (e.clientId > 0)
            entity->setint64(ClientEntity::clientId, e.clientId);
        if (e.port > 0)
            client->setint64(App::Client::nxdPort, e.port);
        // Without nodes the list is not created at all, so an entry with {} has no physical
        // clients rather than an empty list of them.
        if (!e.nodes.empty()) {
            CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients, true);
            for (const Node& n : e.nodes) {
                CNMessageBase& node = nodes->append();
                node.setstring(ClientEntity::hostName, n.host);
                if (n.clientId > 0)
                    node.setint64(ClientEntity::clientId, n.clientId);
                if (!n.name.empty())
                    node.setstring(ClientEntity::clientName, n.name);
            }
        }
        // The presence of this object is what sets a placeholder apart from an ordinary entry.
        if (e.failoverHubnode)
            entry.getObjectAccessor(ClientsComposition::failoverHubnode, true)
                ->setstring(NXInstallManager::FailoverHubnodeInfo::instanceName, "Instance002");
    }
    return request;
}

// A response without a client list counts as 0 entries, the same as one with an empty list.
std::size_t entryCount(const CNMessageBase& response)
{
    const CNMessageList* list = response.getlistobject(ClientSetup::clients);
    return list ? list->size() : 0;
}

// The error of the response's entry `index`; null when the entry has none
// or the response has no such entry.
const CNMessageBase* entryError(const CNMessageBase& response, std::size_t index)
{
    // The index is checked before the list is read, so a response that is shorter than expected
    // makes a test fail instead of reading past the end.
    const CNMessageList* entries = response.getlistobject(ClientSetup::clients);
    return entries && index < entries->size() ? (*entries)[index].getObjectAccessor(ClientsComposition::error)
                                              : nullptr;
}

// A field of that error; -999 (or "<no error>") when there is no error.
long long entryErrorNumber(const CNMessageBase& response, std::size_t index, CNFieldKey field)
{
    // -999 stands apart from the 0 and -1 that tests expect, so a missing error cannot pass for a
    // real code.
    const CNMessageBase* error = entryError(response, index);
    return error ? error->getint64(field) : -999;
}
std::string entryErrorText(const CNMessageBase& response, std::size_t index)
{
    const CNMessageBase* error = entryError(response, index);
    return error ? error->getstring(KELError::errorString) : std::string("<no error>");
}

// The code of the whole response, not of an entry. An error object without a code also gives -999,
// so a test that expects 0 shows that the call really wrote a 0.
long long requestCode(const CNMessageBase& response)
{
    const CNMessageBase* error = response.getObjectAccessor(ClientSetup::error);
    return error && error->isSet(KELError::errorCode) ? error->getint64(KELError::errorCode) : -999;
}

class RemoteClientRequestTest : public NXLifecycleTest {
protected:
    // The base fixture is set up first, because configure() works with its directory and its
    // configuration loader. Tests start with plain TCP; the TLS test calls configure() again.
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        configure(true);
    }

    // The fixture's configuration with short time-outs, requests to clients
    // in plain TCP or in TLS under the CA file of m_dir/certs.
    void configure(bool plain)
    {
        // Does nothing when the directory is already there, so configure() can run a second time
        // within one test.
        std::filesystem::create_directories(m_dir + "/certs");
        // The 2 is the session time-out in seconds. The silent-client test looks for "no message
        // within 2 s" in an error text, so both have to change together.
        loadConfiguration("sCertificateDirectory=" + m_dir + "/certs\n", "", clientSessions(2, plain));
    }

    // Sends `request`; the function's result, the response in `response`.
    int send(ClientSetup& request, std::unique_ptr<CNMessageBase>& response, bool bypassFirewall = false)
    {
        // The call hands back a message that the caller must delete. Passing it to the unique_ptr
        // also frees the response of an earlier send, so a test may use one variable for several
        // calls, but must not keep pointers into the old response.
        CNMessageBase* out = nullptr;
        const int rc = SendNXInstallRequestToClient(&request, &out, bypassFirewall);
        response.reset(out);
        return rc;
    }
};

TEST_F(RemoteClientRequestTest, ThreeClientsAnsweringSilentAndForAnotherClientAreMergedEachInItsEntry)
{
    // A cluster group on three nodes: one answers, one stays silent, one
    // answers about another client.
    NXTestClientPeer answering({peertest::echoEntry()});
    NXTestClientPeer silent({Reply::silence()});
    NXTestClientPeer other({Reply::answerWith(peertest::replyFor("intruder", "127.0.0.1"))});
    ClientSetup request = makeRequest(
        NXInstallManager::CONFIGURE_CLUSTER_GROUP,
        {{"group-a", "127.0.0.9", 11, answering.port(), {{"127.0.0.1", 0, "node-a"}}},
         {"group-b", "127.0.0.9", 12, silent.port(), {{"127.0.0.1", 0, "node-b1"}, {"127.0.0.1", 0, "node-b2"}}},
         {"group-c", "127.0.0.9", 13, other.port(), {{"127.0.0.1", 0, "node-c"}}}});
    request.setint64(ClientSetup::localeId, 0);
    // Sets a known focus before the call, so that the last check of the test can tell whether it
    // was restored.
    NXPI_Focus::setFocus("Instance001");

    std::unique_ptr<CNMessageBase> response;
    // The call returns 0 although two of the three clients fail: a client's failure is reported in
    // its entry and in the request-level code, not in the result.
    ASSERT_EQ(send(request, response), 0);
    ASSERT_EQ(entryCount(*response), 3u);
    // One failed entry is enough for -1. When all clients succeed the code is 0, as the dock test
    // shows.
    EXPECT_EQ(requestCode(*response), -1);
    // Every request carried only its own entry and the remote-client mark.
    for (NXTestClientPeer* peer : {&answering, &silent, &other}) {
        // Asserted, not just expected, because the next line reads the first recorded request.
        ASSERT_EQ(peer->requestCount(), 1u);
        const ClientSetup sent = peer->requests()[0];
        EXPECT_EQ(entryCount(sent), 1u);
        EXPECT_EQ(sent.getint64(ClientSetup::remoteClient), 1);
    }
    ASSERT_NE(peertest::entityOf(answering.requests()[0]), nullptr);
    EXPECT_EQ(peertest::entityOf(answering.requests()[0])->getstring(ClientEntity::clientName), "group-a");
    ASSERT_NE(peertest::entityOf(silent.requests()[0]), nullptr);
    EXPECT_EQ(peertest::entityOf(silent.requests()[0])->getstring(ClientEntity::clientName), "group-b");
    // The mark is also set on the caller's own message, so the request is changed by sending it.
    EXPECT_EQ(request.getint64(ClientSetup::remoteClient), 1);

    // The answer taken as it came, no error of its own.
    ASSERT_NE(peertest::entityOf(*response, 0), nullptr);
    EXPECT_EQ(peertest::entityOf(*response, 0)->getstring(ClientEntity::clientName), "group-a");
    // A successful entry has no error object at all, rather than one with code 0.
    EXPECT_EQ(entryError(*response, 0), nullptr);
    // The silent client: its entity as asked, its physical nodes, the
    // session's time-out at level 2.
    const ClientEntity* silentEntity = peertest::entityOf(*response, 1);
    ASSERT_NE(silentEntity, nullptr);
    EXPECT_EQ(silentEntity->getstring(ClientEntity::clientName), "group-b");
    // The silent peer sent nothing, so the id 12 can only come from the request.
    EXPECT_EQ(silentEntity->getint64(ClientEntity::clientId), 12);
    const CNMessageBase* info =
        (*response->getlistobject(ClientSetup::clients))[1].getObjectAccessor(ClientsComposition::clientInfo);
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->getlistobject(App::ClientInfo::physicalClients), nullptr);
    // Both nodes of group-b are kept, although the request went to the first one.
    EXPECT_EQ(info->getlistobject(App::ClientInfo::physicalClients)->size(), 2u);
    ASSERT_NE(entryError(*response, 1), nullptr);
    EXPECT_EQ(entryErrorNumber(*response, 1, KELError::errorLevel), 2);
    EXPECT_EQ(entryErrorNumber(*response, 1, KELError::errorCode), NXNET_TIMED_OUT);
    EXPECT_NE(entryErrorText(*response, 1).find("no message within 2 s"), std::string::npos);
    // The answer about another client is not taken.
    ASSERT_NE(peertest::entityOf(*response, 2), nullptr);
    EXPECT_EQ(peertest::entityOf(*response, 2)->getstring(ClientEntity::clientName), "group-c");
    ASSERT_NE(entryError(*response, 2), nullptr);
    // Here the exchange itself completed. The entry fails because the answer names "intruder"
    // where group-c was asked, and the entity in the response is the one from the request.
    EXPECT_EQ(entryErrorNumber(*response, 2, KELError::errorCode), -1);
    EXPECT_EQ(entryErrorNumber(*response, 2, KELError::errorLevel), 2);
    // Searching the whole serialized response finds the foreign name in whichever field it might
    // have been copied to, not just in the entity.
    const std::string serialized = [&] {
        std::string text;
        response->serialize(text);
        return text;
    }();
    EXPECT_EQ(serialized.find("intruder"), std::string::npos);
    // The focus the nodes' instances took is put back.
    EXPECT_EQ(NXPI_Focus::getFocusOverride(), "Instance001");
}

TEST_F(RemoteClientRequestTest, AnswersAreNamedByTheHubnodesIdsAndTheirOwnErrorsStay)
{
    // The client numbers itself 999 and reports a warning on its entry and a
    // request-level failure of its own.
    ClientSetup answer = peertest::replyFor("c21", "127.0.0.1", 999, 5);
    (*answer.getlistobject(ClientSetup::clients, true))[0]
        .getObjectAccessor(ClientsComposition::error, true)
        ->setint64(KELError::errorCode, 77);
    NXTestClientPeer peer({Reply::answerWith(answer)});
    // Name and host agree with the answer, so the answer is accepted; the id differs, 21 here
    // against the client's 999.
    ClientSetup request = makeRequest(NXInstallManager::GET_CLIENT_CONFIG, {{"c21", "127.0.0.1", 21, peer.port()}});
    std::unique_ptr<CNMessageBase> response;
    ASSERT_EQ(send(request, response), 0);
    ASSERT_EQ(entryCount(*response), 1u);
    ASSERT_NE(peertest::entityOf(*response), nullptr);
    // The client's 999 has been replaced by the id from the request.
    EXPECT_EQ(peertest::entityOf(*response)->getint64(ClientEntity::clientId), 21);
    // The client's own 77 stays on the entry; renaming the entity leaves the error alone.
    EXPECT_EQ(entryErrorNumber(*response, 0, KELError::errorCode), 77);
    EXPECT_EQ(requestCode(*response), -1);
}

TEST_F(RemoteClientRequestTest, ABrokenFrameAndAnUnreachableClientEachGetAFailureEntry)
{
    NXTestClientPeer broken({Reply::brokenFrame()});
    // Started just to obtain a port number. The port is read before the peer is stopped, and
    // afterwards nothing of this peer listens there, so the connection is refused.
    NXTestClientPeer closed({});
    const unsigned unreachablePort = closed.port();
    closed.stop();
    NXTestClientPeer answering({peertest::echoEntry()});
    ClientSetup request = makeRequest(NXInstallManager::GET_CLIENT_CONFIG, {{"c1", "127.0.0.1", 1, broken.port()},
                                                                            {"c2", "127.0.0.1", 2, unreachablePort},
                                                                            {"c3", "127.0.0.1", 3, answering.port()}});
    std::unique_ptr<CNMessageBase> response;
    ASSERT_EQ(send(request, response), 0);
    ASSERT_EQ(entryCount(*response), 3u);
    // The entries come back in the order of the request, so index 0 is c1 with the broken frame, 1
    // is c2 and 2 is c3.
    EXPECT_EQ(entryErrorNumber(*response, 0, KELError::errorCode), NXNET_MALFORMED);
    EXPECT_EQ(entryErrorNumber(*response, 1, KELError::errorCode), NXNET_CONNECT_FAILED);
    // Checks for the host and the colon but not the port, which differs from run to run.
    EXPECT_NE(entryErrorText(*response, 1).find("127.0.0.1:"), std::string::npos);
    // The two failures before it do not keep the third client from being asked.
    EXPECT_EQ(entryError(*response, 2), nullptr);
    ASSERT_NE(peertest::entityOf(*response, 2), nullptr);
    EXPECT_EQ(peertest::entityOf(*response, 2)->getstring(ClientEntity::clientName), "c3");
    EXPECT_EQ(requestCode(*response), -1);
}

TEST_F(RemoteClientRequestTest, AFailedExchangeKeepsTheEntriesItsAnswerHeldBeforeItsFailureEntry)
{
    NXTestClientPeer peer({peertest::echoEntry()});
    ClientSetup request = makeRequest(NXInstallManager::GET_CLIENT_CONFIG, {{"c1", "127.0.0.1", 1, peer.port()}});
    // The peer answers properly, but the armed fault makes the send-and-receive step report a
    // malformed message. This gives a failed exchange whose answer already holds an entry, and it
    // applies while this object lives.
    NxFaultInjection::ScopedArm late(NXNET_OP_SEND_AND_RECEIVE, NXNET_MALFORMED);
    std::unique_ptr<CNMessageBase> response;
    ASSERT_EQ(send(request, response), 0);
    // One requested client gives two entries: the one it answered with, then the failure entry. A
    // response index is therefore not always the index of the request's entry.
    ASSERT_EQ(entryCount(*response), 2u);
    EXPECT_EQ(entryError(*response, 0), nullptr);
    EXPECT_EQ(peertest::entityOf(*response, 0)->getstring(ClientEntity::clientName), "c1");
    EXPECT_EQ(entryError(*response, 1)->getint64(KELError::errorCode), NXNET_MALFORMED);
    EXPECT_EQ(entryError(*response, 1)->getint64(KELError::errorLevel), NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    // The failure entry is filled from the request, so it carries the id 1.
    EXPECT_EQ(peertest::entityOf(*response, 1)->getint64(ClientEntity::clientId), 1);
    EXPECT_EQ(requestCode(*response), -1);
}

TEST_F(RemoteClientRequestTest, EntriesAreAddressedAsTheirOperationSays)
{
    // Nothing listens on 127.0.0.3: an entry sent to its own host there
    // fails, one sent to its node on 127.0.0.1 reaches the peer.
    exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (31, 'node-31', '127.0.0.1')");
    // The instance name is stored under client id 31, the id of the node in the cluster-group
    // cases, and is expected in the request that node receives.
    exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (31, 'Instance Name', 'Instance007')");
    // In the cases with a usable node, the node's host and the entry's host differ, so whether the
    // peer is reached tells which of the two was chosen.
    const struct {
        const char* what;
        long long operation;
        std::vector<Node> nodes;
        std::string entryHost;
        // Decides both the expected number of requests and the request-level code: 1 and 0 when
        // the peer is reached, 0 and -1 when it is not.
        bool reachesPeer;
        std::string instance; // carried by the request the peer got
    } cases[] = {
        {"cluster group to its first node",
         NXInstallManager::CONFIGURE_CLUSTER_GROUP,
         {{"127.0.0.1", 31, "node-31"}, {"127.0.0.3", 0, "node-x"}},
         "127.0.0.3",
         true,
         "Instance007"},
        {"cluster group removal to its first node",
         NXInstallManager::DECONFIGURE_CLUSTER_GROUP,
         {{"127.0.0.1", 31, "node-31"}},
         "127.0.0.3",
         true,
         "Instance007"},
        {"remote update of a virtual client to its node",
         NXInstallManager::UPDATE_REMOTE_CLIENT,
         {{"127.0.0.1", 0, "node-31"}},
         "127.0.0.3",
         true,
         ""},
        {"remote update with a node without host to the entry's host",
         NXInstallManager::UPDATE_REMOTE_CLIENT,
         {{"", 0, "node-31"}},
         "127.0.0.3",
         false,
         ""},
        {"remote update without nodes to the entry's host",
         NXInstallManager::UPDATE_REMOTE_CLIENT,
         {},
         "127.0.0.1",
         true,
         ""},
        {"other operations to the entry's host even with nodes",
         NXInstallManager::GET_CLIENT_CONFIG,
         {{"127.0.0.1", 31, "node-31"}},
         "127.0.0.3",
         false,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new peer for each case, so its request count starts at 0.
        NXTestClientPeer peer({peertest::echoEntry()});
        // The entry has id 40 and the node has 31. Since the instance is stored for 31, finding
        // Instance007 in the request shows that it was looked up by the node's id and not the
        // entry's.
        ClientSetup request = makeRequest(c.operation, {{"vm", c.entryHost, 40, peer.port(), c.nodes}});
        std::unique_ptr<CNMessageBase> response;
        ASSERT_EQ(send(request, response), 0);
        EXPECT_EQ(peer.requestCount(), c.reachesPeer ? 1u : 0u);
        EXPECT_EQ(requestCode(*response), c.reachesPeer ? 0 : -1);
        // A case that does not reach the peer has no recorded request to look at.
        if (c.reachesPeer) {
            EXPECT_EQ(peer.requests()[0].getstring(ClientSetup::instanceName), c.instance);
        }
        // Checked after failed cases too, since the focus has to be restored on both paths.
        EXPECT_EQ(NXPI_Focus::getFocusOverride(), "Instance001");
    }
}

TEST_F(RemoteClientRequestTest, DocksAreMatchedByHostAndAFailoverPlaceholderIsNotSent)
{
    // The docked client answers under the name it was imaged with.
    NXTestClientPeer peer({Reply::answerWith(peertest::replyFor("imaged-name", "127.0.0.1"))});
    // Both entries point to the same host and port, so a placeholder that was sent by mistake
    // would show up as a second request at this peer.
    ClientSetup request =
        makeRequest(NXInstallManager::DOCK_CLIENT, {{"hub-standby", "127.0.0.1", 0, peer.port(), {}, true},
                                                    {"new-client", "127.0.0.1", 0, peer.port()}});
    std::unique_ptr<CNMessageBase> response;
    ASSERT_EQ(send(request, response), 0);
    EXPECT_EQ(peer.requestCount(), 1u);
    // The skipped placeholder leaves no entry behind, not even a failure entry.
    ASSERT_EQ(entryCount(*response), 1u);
    ASSERT_NE(peertest::entityOf(*response), nullptr);
    EXPECT_EQ(peertest::entityOf(*response)->getstring(ClientEntity::clientName), "imaged-name");
    EXPECT_EQ(requestCode(*response), 0);

    // Only the placeholder: nothing is sent, no entry, code 0.
    ClientSetup only =
        makeRequest(NXInstallManager::DOCK_CLIENT, {{"hub-standby", "127.0.0.1", 0, peer.port(), {}, true}});
    ASSERT_EQ(send(only, response), 0);
    // Still 1 from the first call, so the second call sent nothing.
    EXPECT_EQ(peer.requestCount(), 1u);
    EXPECT_EQ(entryCount(*response), 0u);
    EXPECT_EQ(requestCode(*response), 0);
}

TEST_F(RemoteClientRequestTest, AnEntryWithoutPortsUsesTheDefaultsNotThePortsOfTheEntryBefore)
{
    // The second entry gives no port: it goes to its host's default port,
    // not to the port of the entry before it.
    const std::string host = peertest::privateLoopbackAddress();
    NXTestClientPeer first({peertest::echoEntry()});
    // The null argument means no TLS, matching the plain configuration. The port has to be 8400
    // because the request does not name one.
    NXTestClientPeer atDefault({peertest::echoEntry()}, nullptr, host, 8400);
    ClientSetup request =
        makeRequest(NXInstallManager::GET_CLIENT_CONFIG, {{"c1", "127.0.0.1", 1, first.port()}, {"c2", host, 2}});
    std::unique_ptr<CNMessageBase> response;
    ASSERT_EQ(send(request, response), 0);
    EXPECT_EQ(first.requestCount(), 1u);
    // Had the first entry's port been carried over, the second request would have gone to that
    // port on this host and this count would be 0.
    EXPECT_EQ(atDefault.requestCount(), 1u);
    ASSERT_EQ(entryCount(*response), 2u);
    EXPECT_EQ(entryError(*response, 1), nullptr);
    EXPECT_EQ(requestCode(*response), 0);
}

TEST_F(RemoteClientRequestTest, InvalidRequestsAreRefusedAndEntriesMergedBeforeStay)
{
    NXTestClientPeer peer({peertest::echoEntry(), peertest::echoEntry()});
    const ClientSetup withEntries =
        makeRequest(NXInstallManager::GET_CLIENT_CONFIG, {{"c1", "127.0.0.1", 1, peer.port()}});
    // Has no client list at all, while emptyList below is a copy to which a list without entries
    // is added; the two are refused as separate cases.
    ClientSetup bare;
    bare.setint64(ClientSetup::operationType, NXInstallManager::GET_CLIENT_CONFIG);
    ClientSetup emptyList = bare;
    emptyList.getlistobject(ClientSetup::clients, true);
    // The entry itself has a good host and port, but a cluster group does not fall back to them
    // when its first node has no host. A remote update does, as the addressing test shows.
    ClientSetup clusterWithoutNodeHost =
        makeRequest(NXInstallManager::CONFIGURE_CLUSTER_GROUP, {{"g", "127.0.0.1", 1, peer.port(), {{"", 3, "node"}}}});
    ClientSetup fromRemotePeer =
        makeRequest(NXInstallManager::GET_CLIENT_CONFIG, {{"c1", "127.0.0.1", 1, peer.port()}});
    // The message is otherwise complete, so its origin is the reason for the refusal.
    fromRemotePeer.setOrigin(CNMessageOrigin::RemotePeer);
    // Its instance never becomes this process's focus, not even for the call.
    fromRemotePeer.setstring(ClientSetup::instanceName, "InstanceOfThePeer");
    // Gets the valid client list of withEntries, so the operation type is the one thing missing.
    ClientSetup withoutOperation;
    *withoutOperation.getlistobject(ClientSetup::clients, true) = *withEntries.getlistobject(ClientSetup::clients);

    const struct {
        const char* what;
        ClientSetup* request;
    } cases[] = {
        {"no operation type", &withoutOperation},
        {"no client list", &bare},
        {"an empty client list", &emptyList},
        {"a cluster-group entry whose first node has no host", &clusterWithoutNodeHost},
        {"a request from a remote peer", &fromRemotePeer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CNMessageBase> response;
        EXPECT_EQ(send(*c.request, response), NX_REMOTE_REQUEST_INVALID);
        // Even a refused call hands back a response object, so callers have to free it in this
        // case as well.
        ASSERT_NE(response, nullptr);
        EXPECT_EQ(entryCount(*response), 0u);
        // A refusal shows in the return value alone; the response carries no request-level error.
        EXPECT_FALSE(response->isSet(ClientSetup::error));
    }
    // Called directly, because the fixture's send() takes a reference and cannot pass a null
    // request.
    CNMessageBase* out = nullptr;
    EXPECT_EQ(SendNXInstallRequestToClient(nullptr, &out, false), NX_REMOTE_REQUEST_INVALID);
    ASSERT_NE(out, nullptr);
    delete out;
    // Covers all the refused calls above: none of them got as far as the peer.
    EXPECT_EQ(peer.requestCount(), 0u);
    EXPECT_EQ(logs().find("InstanceOfThePeer"), std::string::npos) << logs();

    // The second entry has no host name: the first client's answer stays,
    // without a request-level error.
    ClientSetup secondWithoutHost =
        makeRequest(NXInstallManager::GET_CLIENT_CONFIG, {{"c1", "127.0.0.1", 1, peer.port()}, {"c2", "", 2}});
    std::unique_ptr<CNMessageBase> response;
    // Entries are checked as their turn comes, not all in advance, so the first client has already
    // been asked when the missing host name of the second ends the call.
    EXPECT_EQ(send(secondWithoutHost, response), NX_REMOTE_REQUEST_INVALID);
    EXPECT_EQ(peer.requestCount(), 1u);
    EXPECT_EQ(entryCount(*response), 1u);
    // A call that runs to its end sets code 0 or -1; this one stopped before that.
    EXPECT_FALSE(response->isSet(ClientSetup::error));
}

TEST_F(RemoteClientRequestTest, EncryptedRequestsReachOnlyAClientTheDomainsCaVouchesFor)
{
    configure(false);
    const tlstest::Domain domain = tlstest::makeDomain();
    // The CA file must be in the configured directory before the first send, as it is what the
    // clients' certificates are checked against.
    tlstest::writeCaFile(m_dir + "/certs/domain-ca.pem", domain.authority.certificate);
    const tlstest::Pair stranger = tlstest::makeServer(nullptr, {"localhost"}, {"127.0.0.1"}, -60, 3600);
    // A domain certificate the domain's CA issued for another client.
    const tlstest::Pair otherClients =
        tlstest::makeServer(&domain.authority, {"other-client.example"}, {"192.0.2.7"}, -60, 3600);

    NXTestClientPeer trusted({peertest::echoEntry()}, tlstest::serverContext(domain.server));
    NXTestClientPeer untrusted({peertest::echoEntry()}, tlstest::serverContext(stranger));
    // Has no TLS context and cannot complete a handshake, so with encryption configured the
    // request must fail instead of falling back to plain TCP.
    NXTestClientPeer plain({peertest::echoEntry()});
    NXTestClientPeer misnamed({peertest::echoEntry()}, tlstest::serverContext(otherClients));
    ClientSetup request = makeRequest(NXInstallManager::GET_CLIENT_CONFIG, {{"c1", "127.0.0.1", 1, trusted.port()},
                                                                            {"c2", "127.0.0.1", 2, untrusted.port()},
                                                                            {"c3", "127.0.0.1", 3, plain.port()},
                                                                            {"c4", "127.0.0.1", 4, misnamed.port()}});
    std::unique_ptr<CNMessageBase> response;
    ASSERT_EQ(send(request, response), 0);
    ASSERT_EQ(entryCount(*response), 4u);
    EXPECT_EQ(entryError(*response, 0), nullptr);
    EXPECT_TRUE(trusted.sawEncrypted());
    EXPECT_EQ(entryErrorNumber(*response, 1, KELError::errorCode), NXNET_CONNECT_FAILED);
    EXPECT_NE(entryErrorText(*response, 1).find("not trusted"), std::string::npos);
    // The certificate is rejected during the handshake, before the request is sent, so this peer
    // never gets to see its content.
    EXPECT_EQ(untrusted.requestCount(), 0u);
    EXPECT_NE(entryError(*response, 2), nullptr);
    EXPECT_EQ(plain.requestCount(), 0u);
    EXPECT_EQ(entryErrorNumber(*response, 3, KELError::errorCode), NXNET_CONNECT_FAILED);
    EXPECT_NE(entryErrorText(*response, 3).find("not trusted"), std::string::npos) << entryErrorText(*response, 3);
    EXPECT_EQ(misnamed.requestCount(), 0u);

    // Reached by a name, the certificate must carry that name: the
    // domain's certificate (it names localhost) does, the other client's
    // does not.
    NXTestClientPeer trustedByName({peertest::echoEntry()}, tlstest::serverContext(domain.server));
    ClientSetup byName = makeRequest(NXInstallManager::GET_CLIENT_CONFIG, {{"c5", "localhost", 5, trustedByName.port()},
                                                                           {"c6", "localhost", 6, misnamed.port()}});
    ASSERT_EQ(send(byName, response), 0);
    ASSERT_EQ(entryCount(*response), 2u);
    EXPECT_EQ(entryError(*response, 0), nullptr) << entryErrorText(*response, 0);
    EXPECT_EQ(entryErrorNumber(*response, 1, KELError::errorCode), NXNET_CONNECT_FAILED);
    EXPECT_NE(entryErrorText(*response, 1).find("not trusted"), std::string::npos) << entryErrorText(*response, 1);
    // The count covers both sends: this peer was contacted by address and by name and received a
    // request neither time.
    EXPECT_EQ(misnamed.requestCount(), 0u);
}

} // namespace
