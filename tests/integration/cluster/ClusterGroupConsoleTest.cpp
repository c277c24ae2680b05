// A console change of a cluster-group client, end to end: the console entry
// forms the requests, runs them through the Hubnode's pipeline on the real
// domain database, sends them to the nodes (test peers on loopback), records
// the group's active node and client groups, raises console events and
// returns the summary text.
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cluster/NXClusterGroupConsole.h"
#include "cluster/NXClusterGroupPush.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/appmodel/NXClientGroup.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "support/NXLifecycleTestSupport.h"
#include "support/NXTestClientPeer.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;
using peertest::NXTestClientPeer;
using peertest::Reply;

constexpr int kGroup = 200;

class ClusterGroupConsoleTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        loadConfiguration("", "sClientName=hubnode\n", clientSessions(5));
        m_admin = createUser("cluster-admin", "cluster-admin-pw");
        addFileSystemCatalogue();
        exec("INSERT INTO APP_Client (id, name, kelOperatingSystemId, net_hostname, releaseId, GUID, displayName) "
             "VALUES (200, 'grp', 1, 'grp.example', 16, 'GUID-200', 'grp')");
    }

    // A node recorded at its peer's address, with package 1.
    void node(int id, const NXTestClientPeer& peer, const std::string& address)
    {
        exec("INSERT INTO APP_Client (id, name, kelOperatingSystemId, net_hostname, releaseId, nxdPort, evmgrcPort, "
             "GUID, displayName) VALUES (" +
             std::to_string(id) + ", 'node" + std::to_string(id) + "', 1, '" + address + "', 16, " +
             std::to_string(peer.port()) + ", 8402, 'GUID-" + std::to_string(id) + "', 'node" + std::to_string(id) +
             "');"
             "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (" +
             std::to_string(id) +
             ", 1, 'Install');"
             "INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (" +
             std::to_string(id) + ", 'Instance Name', 'Instance001'), (" + std::to_string(id) +
             ", 'Binary Set Id', '3'), (" + std::to_string(id) + ", 'Machine Byte Order', '1'), (" +
             std::to_string(id) + ", 'CPU Count', '4'), (" + std::to_string(id) +
             ", 'KEL OS Info', 'Windows:-Windows Server:-2019:-x64'), (" + std::to_string(id) +
             ", 'Build', 'BUILD80')");
    }

    // `groupId` 0 names a group that is not recorded yet: the console then
    // gives what a new client needs, a host name and a job-results directory.
    std::string consoleXml(const std::vector<int>& nodes, const std::vector<int>& packages,
                           const std::string& group = "grp", int groupId = kGroup)
    {
        App::SetClientPropertiesRequest request;
        request.setXmlWriteFlag(true);
        auto* requester = request.getObjectAccessor(App::SetClientPropertiesRequest::requester, true);
        requester->getObjectAccessor(NxEntities::RequesterEntity::user, true)
            ->setint64(NxEntities::UserEntity::userId, m_admin);
        auto* info = request.getObjectAccessor<App::ClientInfo>(App::SetClientPropertiesRequest::clientInfo, true);
        // The console names the group by its name and id.
        auto* entity =
            info->getObjectAccessor(App::ClientInfo::client, true)->getObjectAccessor(App::Client::clientEntity, true);
        entity->setstring(ClientEntity::clientName, group);
        if (groupId != 0) {
            entity->setint64(ClientEntity::clientId, groupId);
        } else {
            entity->setstring(ClientEntity::hostName, group + ".example");
            info->getObjectAccessor(App::ClientInfo::client, true)
                ->getObjectAccessor(App::Client::jobResultsDir, true)
                ->setstring(App::FilePath::path, "/opt/nx/" + group);
        }
        auto* cluster = info->getObjectAccessor(App::ClientInfo::clusterGroupInfo, true);
        for (int id : nodes)
            cluster->getlistobject(App::ClusterGroupInfo::nodes, true)->append().setint64(ClientEntity::clientId, id);
        for (int id : packages) {
            CNMessageBase& component = cluster->getlistobject(App::ClusterGroupInfo::components, true)->append();
            component.setint64(NxEntities::ComponentEntity::packageId, id);
            component.setstring(NxEntities::ComponentEntity::packageName, "package " + std::to_string(id));
        }
        std::string xml;
        request.serialize(xml);
        return xml;
    }

    int m_admin = 0;
};

// What a node answers: its entry as it was sent, with the active node and
// the client groups it reports, or with an error of its own.
Reply nodeAnswer(const std::string& activeNode, const std::vector<std::string>& groups = {}, long long code = 0,
                 const std::string& text = "", const std::string& renameNodeTo = "")
{
    return Reply::answer([=](const ClientSetup& request) {
        auto reply = std::make_unique<ClientSetup>();
        reply->setXmlWriteFlag(true);
        *reply->getlistobject(ClientSetup::clients, true) = *request.getlistobject(ClientSetup::clients);
        CNMessageBase& entry = (*reply->getlistobject(ClientSetup::clients, true))[0];
        auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
        if (!activeNode.empty())
            info->getObjectAccessor(App::ClientInfo::activePhysicalNode, true)
                ->setstring(ClientEntity::clientName, activeNode);
        for (const std::string& group : groups)
            info->getlistobject(App::ClientInfo::clientGroups, true)
                ->append()
                .setstring(NxEntities::ClientGroupEntity::name, group);
        if (!renameNodeTo.empty())
            (*info->getlistobject(App::ClientInfo::physicalClients, true))[0].setstring(ClientEntity::clientName,
                                                                                        renameNodeTo);
        if (code != 0) {
            auto* error = entry.getObjectAccessor<KELError>(ClientsComposition::error, true);
            error->setint64(KELError::errorCode, code);
            error->setint64(KELError::errorLevel, 2);
            if (!text.empty())
                error->setstring(KELError::errorString, text);
        }
        reply->getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, code);
        return reply;
    });
}

// The first client entry of a message, or null when it has none.
const CNMessageBase* firstEntry(const ClientSetup& message)
{
    const CNMessageList* entries = message.getlistobject(ClientSetup::clients);
    return entries && !entries->empty() ? &(*entries)[0] : nullptr;
}

// The name of the first node an entry names; "<none>" when it names none.
std::string nodeNameOf(const CNMessageBase* entry)
{
    const CNMessageBase* info = entry ? entry->getObjectAccessor(ClientsComposition::clientInfo) : nullptr;
    const CNMessageList* nodes = info ? info->getlistobject(App::ClientInfo::physicalClients) : nullptr;
    return nodes && !nodes->empty() ? (*nodes)[0].getstring(ClientEntity::clientName) : std::string("<none>");
}

// The requests the Hubnode's pipeline runs while it lives, each as
// "operation/request type/number of entries".
class HubnodeRequests {
public:
    HubnodeRequests()
    {
        NXSetDispatchOperationHook([this](ClientSetup* request, ClientSetup*) {
            const CNMessageList* entries = std::as_const(*request).getlistobject(ClientSetup::clients);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen += (m_seen.empty() ? "" : " ") + std::to_string(request->getint64(ClientSetup::operationType)) +
                      "/" + std::to_string(request->getint64(ClientSetup::requestType)) + "/" +
                      std::to_string(entries ? entries->size() : 0);
        });
    }
    ~HubnodeRequests() { NXSetDispatchOperationHook({}); }
    HubnodeRequests(const HubnodeRequests&) = delete;
    HubnodeRequests& operator=(const HubnodeRequests&) = delete;

    std::string seen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

private:
    std::mutex m_mutex;
    std::string m_seen;
};

// `operation`/`requestType`/`entries` as HubnodeRequests writes it.
std::string ran(long long operation, long long requestType, std::size_t entries)
{
    return std::to_string(operation) + "/" + std::to_string(requestType) + "/" + std::to_string(entries);
}

// Two nodes, each played by a peer at a loopback address of its own.
class ClusterGroupNodesTest : public ClusterGroupConsoleTest {
protected:
    void start(std::vector<Reply> first, std::vector<Reply> second)
    {
        m_address1 = peertest::privateLoopbackAddress();
        m_address2 = peertest::privateLoopbackAddress();
        m_peer1 = std::make_unique<NXTestClientPeer>(std::move(first), nullptr, m_address1);
        m_peer2 = std::make_unique<NXTestClientPeer>(std::move(second), nullptr, m_address2);
        node(101, *m_peer1, m_address1);
        node(102, *m_peer2, m_address2);
        exec("INSERT INTO APP_ClientGroup (id, name) VALUES (7, 'cg1'), (8, 'cg2')");
    }
    int run(const std::vector<int>& nodes, std::string& response)
    {
        std::string request = consoleXml(nodes, {1});
        response = "stale";
        return ConfigureOrDeConfigureClusterGroupOnClient(request, response);
    }
    std::string mappedNodes()
    {
        return text("SELECT group_concat(physicalClientId, ',') FROM (SELECT physicalClientId FROM APP_VMToPMMap "
                    "WHERE virtualClientId = 200 ORDER BY physicalClientId)");
    }
    std::string activeNode()
    {
        return text("SELECT attrVal FROM APP_ClientProp WHERE clientId = 200 AND attrName = 'Current Physical Node'");
    }
    std::string memberships()
    {
        return text("SELECT group_concat(clientGroupId, ',') FROM (SELECT clientGroupId FROM APP_ClientGroupAssoc "
                    "WHERE clientId = 200 ORDER BY clientGroupId)");
    }
    std::string events()
    {
        return text("SELECT group_concat(printf('0x%x', messageId) || ':' || json_extract(arguments, '$[1]'), ',') "
                    "FROM (SELECT messageId, arguments FROM EV_ConsoleEvent ORDER BY id)");
    }
    std::int64_t operationSeenBy(NXTestClientPeer& peer)
    {
        EXPECT_EQ(peer.requestCount(), 1U);
        return peer.requestCount() ? peer.requests()[0].getint64(ClientSetup::operationType) : -1;
    }

    std::string m_address1, m_address2;
    std::unique_ptr<NXTestClientPeer> m_peer1, m_peer2;
};

// Both nodes join: the Hubnode maps them to the group, each node gets its
// own entry, the active node and the client groups the nodes report are
// recorded for the group, one event per node.
TEST_F(ClusterGroupNodesTest, ConfigureEndToEnd)
{
    start({nodeAnswer("", {"cg1"})}, {nodeAnswer("node102", {"cg1", "cg2", "unknown"})});
    std::string response;
    ASSERT_EQ(run({101, 102}, response), 0);
    EXPECT_EQ(response, "Configuration of cluster group grp:\nNodes done: [node101] [node102] \n");
    EXPECT_EQ(mappedNodes(), "101,102");
    EXPECT_EQ(operationSeenBy(*m_peer1), NXInstallManager::CONFIGURE_CLUSTER_GROUP);
    EXPECT_EQ(operationSeenBy(*m_peer2), NXInstallManager::CONFIGURE_CLUSTER_GROUP);
    ASSERT_EQ(m_peer2->requestCount(), 1U);
    EXPECT_EQ(nodeNameOf(firstEntry(m_peer2->requests()[0])), "node102");
    EXPECT_EQ(activeNode(), "102");
    EXPECT_EQ(memberships(), "7,8");
    EXPECT_EQ(events(), "0x4000308:" + m_address1 + ",0x4000308:" + m_address2);
}

// A group that is not recorded yet, configured onto both nodes in one
// request: the first entry makes the group's client and the second entry is
// that same client, so both nodes are mapped to the one row and configured.
TEST_F(ClusterGroupNodesTest, NewGroupOntoTwoNodesInOneRequest)
{
    exec("DELETE FROM APP_Client WHERE id = 200");
    start({nodeAnswer("", {"cg1"})}, {nodeAnswer("node102", {"cg1", "cg2"})});
    std::string request = consoleXml({101, 102}, {1}, "grp", 0);
    std::string response;
    ASSERT_EQ(ConfigureOrDeConfigureClusterGroupOnClient(request, response), 0) << response;
    EXPECT_EQ(response, "Configuration of cluster group grp:\nNodes done: [node101] [node102] \n");
    ASSERT_EQ(scalar("SELECT count(*) FROM APP_Client WHERE name = 'grp'"), 1);
    const std::string group = text("SELECT id FROM APP_Client WHERE name = 'grp'");
    EXPECT_EQ(text("SELECT group_concat(physicalClientId, ',') FROM (SELECT physicalClientId FROM APP_VMToPMMap "
                   "WHERE virtualClientId = " +
                   group + " ORDER BY physicalClientId)"),
              "101,102");
    EXPECT_EQ(operationSeenBy(*m_peer1), NXInstallManager::CONFIGURE_CLUSTER_GROUP);
    EXPECT_EQ(operationSeenBy(*m_peer2), NXInstallManager::CONFIGURE_CLUSTER_GROUP);
    EXPECT_EQ(text("SELECT attrVal FROM APP_ClientProp WHERE clientId = " + group +
                   " AND attrName = 'Current Physical Node'"),
              "102");
    EXPECT_EQ(text("SELECT group_concat(clientGroupId, ',') FROM (SELECT clientGroupId FROM APP_ClientGroupAssoc "
                   "WHERE clientId = " +
                   group + " ORDER BY clientGroupId)"),
              "7,8");
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClusterGroupPendingNode"), 0);
}

// A node leaves a configured group: the Hubnode de-configures the group's
// packages and the leaving node alone is told.
TEST_F(ClusterGroupNodesTest, DeconfigureEndToEnd)
{
    start({nodeAnswer("")}, {nodeAnswer("")});
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (200, 101), (200, 102);"
         "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (200, 1, 'Install')");
    std::string response;
    const int result = run({101}, response);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(response, "De-configuration of cluster group grp:\nNodes done: [node102] \n");
    EXPECT_EQ(m_peer1->requestCount(), 0U);
    ASSERT_EQ(operationSeenBy(*m_peer2), NXInstallManager::DECONFIGURE_CLUSTER_GROUP);
    const ClientSetup sent = m_peer2->requests()[0];
    const CNMessageBase* entry = firstEntry(sent);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->getObjectAccessor(ClientsComposition::components), nullptr)
        << "the nodes get the request as it was completed";
    EXPECT_EQ(events(), "0x400030b:" + m_address2);
    // The Hubnode removed the group's packages; the nodes keep theirs.
    EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = 200"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId IN (101, 102)"), 2);
}

// One node fails in each way a node can: its entry carries an error, it ends
// the session, or it answers for another node. It is reported with its
// reason; the other node is configured and only its reply is recorded.
struct NodeFailure {
    const char* what;
    Reply second;
    std::string failureLine;
};
const NodeFailure kNodeFailures[] = {
    {"an error of its own", nodeAnswer("node102", {"cg2"}, 5, "disk full"), "[node102]. Error <disk full>\n"},
    {"a session that ends", Reply::close(), "[node102]. Error <"},
    {"an answer for another node", nodeAnswer("node102", {"cg2"}, 0, "", "node101"),
     "[node102]. Error <No reply was received for cluster group grp on node node102.>\n"},
};

class ClusterGroupNodeFailureTest : public ClusterGroupNodesTest, public ::testing::WithParamInterface<int> {};

TEST_P(ClusterGroupNodeFailureTest, OneNodeFailing)
{
    const NodeFailure& c = kNodeFailures[GetParam()];
    SCOPED_TRACE(c.what);
    start({nodeAnswer("node101", {"cg1"})}, {c.second});
    std::string response;
    EXPECT_EQ(run({101, 102}, response), 0);
    EXPECT_EQ(response.rfind("Configuration of cluster group grp:\nNodes done: [node101] \nNodes that failed:\n"
                             "[node102]. ",
                             0),
              0U)
        << response;
    EXPECT_NE(response.find(c.failureLine), std::string::npos) << response;
    EXPECT_EQ(activeNode(), "101");
    EXPECT_EQ(memberships(), "7");
    EXPECT_EQ(events(), "0x4000308:" + m_address1);
}

INSTANTIATE_TEST_SUITE_P(Ways, ClusterGroupNodeFailureTest, ::testing::Range(0, 3));

// With automatic client groups switched off, the groups the nodes report are
// not associated; the active node still is.
TEST_F(ClusterGroupNodesTest, AutomaticClientGroupsOff)
{
    setParam("Veritas Cluster Automatic Client Group", "0");
    start({nodeAnswer("node101", {"cg1"})}, {nodeAnswer("", {"cg2"})});
    std::string response;
    EXPECT_EQ(run({101, 102}, response), 0);
    EXPECT_EQ(activeNode(), "101");
    EXPECT_EQ(memberships(), "<null>");
}

// Every node fails after the Hubnode recorded the group on them: a failure,
// and the summary says that only the Hubnode's records were changed.
TEST_F(ClusterGroupNodesTest, AllNodesFailing)
{
    start({nodeAnswer("node101", {"cg1"}, 5, "disk full")}, {Reply::close()});
    std::string response;
    EXPECT_EQ(run({101, 102}, response), -1);
    EXPECT_EQ(response.rfind("Configuration of cluster group grp:\nNodes that failed:\n[node101]. Error <disk full>\n"
                             "[node102]. Error <",
                             0),
              0U)
        << response;
    EXPECT_NE(response.find("\nThe Hubnode's records of cluster group grp were changed, but none of its nodes was.\n"),
              std::string::npos)
        << response;
    EXPECT_EQ(mappedNodes(), "101,102");
    EXPECT_EQ(activeNode(), "<none>");
    EXPECT_EQ(memberships(), "<null>");
    EXPECT_EQ(events(), "<null>");
}

// A change that adds one node and removes another: the configure fails on
// the new node and the de-configure of the old one succeeds. The failure is
// the result; the pass after it does not hide it.
TEST_F(ClusterGroupNodesTest, AFailedConfigureIsTheResultWhateverTheDeconfigureAfterIt)
{
    start({nodeAnswer("")}, {Reply::close()});
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (200, 101);"
         "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (200, 1, 'Install')");
    std::string response;
    EXPECT_EQ(run({102}, response), -1) << response;
    EXPECT_EQ(operationSeenBy(*m_peer1), NXInstallManager::DECONFIGURE_CLUSTER_GROUP);
    EXPECT_EQ(operationSeenBy(*m_peer2), NXInstallManager::CONFIGURE_CLUSTER_GROUP);
    EXPECT_NE(response.find("De-configuration of cluster group grp:\nNodes done: [node101]"), std::string::npos)
        << response;
}

// Nodes that never confirmed their configuration (both failed after the
// Hubnode recorded the group on them) are configured again by the next
// request for the group, which records what they then answer.
TEST_F(ClusterGroupNodesTest, NodesThatNeverConfirmedAreConfiguredAgainByTheNextRequest)
{
    start({nodeAnswer("", {}, 5, "disk full"), nodeAnswer("", {"cg1"})},
          {nodeAnswer("", {}, 5, "disk full"), nodeAnswer("node102", {"cg1", "cg2"})});
    std::string response;
    EXPECT_EQ(run({101, 102}, response), -1);
    EXPECT_EQ(mappedNodes(), "101,102");
    EXPECT_EQ(memberships(), "<null>");

    EXPECT_EQ(run({101, 102}, response), 0);
    EXPECT_EQ(response, "Configuration of cluster group grp:\nNodes done: [node101] [node102] \n");
    ASSERT_EQ(m_peer1->requestCount(), 2U);
    ASSERT_EQ(m_peer2->requestCount(), 2U);
    EXPECT_EQ(m_peer2->requests()[1].getint64(ClientSetup::operationType), NXInstallManager::CONFIGURE_CLUSTER_GROUP);
    EXPECT_EQ(mappedNodes(), "101,102");
    EXPECT_EQ(activeNode(), "102");
    EXPECT_EQ(memberships(), "7,8");

    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClusterGroupPendingNode"), 0);
}

// Of two nodes, the one that failed is configured again by the next
// request; the one that confirmed is not asked again.
TEST_F(ClusterGroupNodesTest, OnlyTheNodeThatFailedIsConfiguredAgain)
{
    start({nodeAnswer("node101", {"cg1"})}, {nodeAnswer("", {}, 5, "disk full"), nodeAnswer("", {"cg1", "cg2"})});
    std::string response;
    EXPECT_EQ(run({101, 102}, response), 0);
    EXPECT_EQ(memberships(), "7");
    EXPECT_EQ(run({101, 102}, response), 0);
    EXPECT_EQ(response, "Configuration of cluster group grp:\nNodes done: [node102] \n");
    EXPECT_EQ(m_peer1->requestCount(), 1U);
    EXPECT_EQ(m_peer2->requestCount(), 2U);
    EXPECT_EQ(activeNode(), "101");
    EXPECT_EQ(memberships(), "7,8");
}

// The records of the nodes' replies are kept, or dropped, together with
// the clearing of the nodes' marks: when the client groups cannot be
// recorded, the active node is not kept either and both nodes stay pending;
// the next request configures them again and records both.
TEST_F(ClusterGroupNodesTest, RecordsThatFailLeaveTheNodesToTheNextRequest)
{
    start({nodeAnswer("", {"cg1"}), nodeAnswer("", {"cg1"})},
          {nodeAnswer("node102", {"cg1", "cg2"}), nodeAnswer("node102", {"cg1", "cg2"})});
    std::string response;
    {
        NxFaultInjection::ScopedArm failing(NXAM_OP_SET_CLIENT_GROUP_LIST, -1);
        EXPECT_EQ(run({101, 102}, response), 0);
    }
    EXPECT_EQ(mappedNodes(), "101,102");
    EXPECT_EQ(activeNode(), "<none>");
    EXPECT_EQ(memberships(), "<null>");
    // The group's name is compared without case.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClusterGroupPendingNode WHERE groupName = 'GRP'"), 2);

    EXPECT_EQ(run({101, 102}, response), 0);
    EXPECT_EQ(m_peer1->requestCount(), 2U);
    EXPECT_EQ(m_peer2->requestCount(), 2U);
    EXPECT_EQ(activeNode(), "102");
    EXPECT_EQ(memberships(), "7,8");
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClusterGroupPendingNode"), 0);
}

// A change that adds node 102, removes node 101 and chooses, beside the
// group's package, one that neither the new node nor the group has: all
// three requests are formed and run in order, configure, de-configure and
// pre-configure, the last on the Hubnode alone. The summary is the
// configure text followed by the de-configure text.
TEST_F(ClusterGroupNodesTest, AChangeThatFormsAllThreeRequestsRunsThemInOrder)
{
    start({nodeAnswer("")}, {nodeAnswer("node102")});
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (200, 101);"
         "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (200, 1, 'Install');"
         "INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (200, 'Virtual Client', '1');"
         "INSERT OR IGNORE INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (56, 1, 33)");
    HubnodeRequests hubnode;
    std::string request = consoleXml({102}, {1, 56});
    std::string response;
    EXPECT_EQ(ConfigureOrDeConfigureClusterGroupOnClient(request, response), 0) << response;
    using namespace NXInstallManager;
    EXPECT_EQ(hubnode.seen(), ran(INSTALL_CLIENT, RequestType_CLIENT_WITH_PACKAGES, 1) + " " +
                                  ran(UNINSTALL_PACKAGES, RequestType_CLIENT_WITH_PACKAGES, 1) + " " +
                                  ran(INSTALL_CLIENT, RequestType_PRE_CONFIGURE, 1));
    EXPECT_EQ(operationSeenBy(*m_peer2), CONFIGURE_CLUSTER_GROUP);
    EXPECT_EQ(operationSeenBy(*m_peer1), DECONFIGURE_CLUSTER_GROUP) << "the pre-configure reached no node";
    EXPECT_EQ(response, "Configuration of cluster group grp:\nNodes done: [node102] \n"
                        "De-configuration of cluster group grp:\nNodes done: [node101] \n");
    EXPECT_EQ(mappedNodes(), "102");
}

// Both nodes stay and the console drops one of the group's packages: the
// de-configure's entries list that package. The Hubnode de-configures it
// for the first entry alone, and every node is asked to de-configure it.
TEST_F(ClusterGroupNodesTest, ADeconfigureOfAPackageRunsOnTheHubnodeOnceAndReachesEveryNode)
{
    start({nodeAnswer("")}, {nodeAnswer("")});
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (200, 101), (200, 102);"
         "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (200, 1, 'Install'), "
         "(200, 56, 'Install'), (101, 56, 'Install'), (102, 56, 'Install');"
         "INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (200, 'Virtual Client', '1')");
    HubnodeRequests hubnode;
    std::string request = consoleXml({101, 102}, {56});
    std::string response;
    EXPECT_EQ(ConfigureOrDeConfigureClusterGroupOnClient(request, response), 0) << response;
    using namespace NXInstallManager;
    EXPECT_EQ(hubnode.seen(), ran(DECONFIGURE_PACKAGES, RequestType_CLIENT_WITH_PACKAGES, 1));
    for (NXTestClientPeer* peer : {m_peer1.get(), m_peer2.get()}) {
        ASSERT_EQ(operationSeenBy(*peer), DECONFIGURE_CLUSTER_GROUP);
        const ClientSetup sent = peer->requests()[0];
        const CNMessageBase* entry = firstEntry(sent);
        ASSERT_NE(entry, nullptr);
        const CNMessageBase* components = entry->getObjectAccessor(ClientsComposition::components);
        const CNMessageList* packages = components ? components->getlistobject(Components::packages) : nullptr;
        ASSERT_NE(packages, nullptr);
        ASSERT_EQ(packages->size(), 1U);
        EXPECT_EQ((*packages)[0].getint64(PackageInformation::packageId), 1);
    }
    EXPECT_EQ(response, "De-configuration of cluster group grp:\nNodes done: [node101] [node102] \n");
    EXPECT_EQ(mappedNodes(), "101,102");
}

// A node leaves a group it was configured in while it cannot be reached: the
// Hubnode's step removes its map entry before the node is asked, so only its
// mark names it again. The next console request for the group de-configures
// it, and the node is then cleared.
TEST_F(ClusterGroupNodesTest, AnUnreachableNodeThatLeftIsDeconfiguredByTheNextRequest)
{
    start({nodeAnswer("node101")}, {Reply::close(), nodeAnswer("")});
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (200, 101), (200, 102);"
         "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) VALUES (200, 1, 'Install');"
         "INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (200, 'Virtual Client', '1')");
    std::string response;
    EXPECT_EQ(run({101}, response), -1) << response;
    EXPECT_EQ(operationSeenBy(*m_peer2), NXInstallManager::DECONFIGURE_CLUSTER_GROUP);
    EXPECT_EQ(mappedNodes(), "101") << "the Hubnode's step removed the map entry";
    EXPECT_EQ(text("SELECT group_concat(physicalClientId || ':' || deconfigure) FROM APP_ClusterGroupPendingNode"),
              "102:1");

    // The console lists the same nodes: nothing it changes, yet the node
    // that never confirmed is asked again.
    EXPECT_EQ(run({101}, response), 0) << response;
    EXPECT_EQ(response, "De-configuration of cluster group grp:\nNodes done: [node102] \n");
    ASSERT_EQ(m_peer2->requestCount(), 2U);
    EXPECT_EQ(m_peer2->requests()[1].getint64(ClientSetup::operationType), NXInstallManager::DECONFIGURE_CLUSTER_GROUP);
    EXPECT_EQ(m_peer1->requestCount(), 0U);
    EXPECT_EQ(mappedNodes(), "101");
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClusterGroupPendingNode"), 0);

    // Confirmed: a further request has nothing to do.
    EXPECT_EQ(run({101}, response), 0);
    EXPECT_EQ(response, "");
    EXPECT_EQ(m_peer2->requestCount(), 2U);
}

// The Hubnode refuses the whole request: no node is contacted, the result is
// a failure and the summary gives the Hubnode's reason.
TEST_F(ClusterGroupNodesTest, HubnodeRefusing)
{
    start({nodeAnswer("node101")}, {nodeAnswer("node102")});
    // The last node's installation instance names the request's; without
    // it the Hubnode takes none of the request.
    exec("DELETE FROM APP_ClientProp WHERE clientId = 102 AND attrName = 'Instance Name'");
    std::string response;
    EXPECT_EQ(run({101, 102}, response), -1);
    EXPECT_EQ(response.rfind("Cluster group grp could not be configured on the Hubnode.\nError <", 0), 0U) << response;
    EXPECT_EQ(m_peer1->requestCount(), 0U);
    EXPECT_EQ(m_peer2->requestCount(), 0U);
    EXPECT_EQ(mappedNodes(), "<null>");
    EXPECT_EQ(events(), "<null>");
    // Nothing waits for the nodes: no node stays pending.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClusterGroupPendingNode"), 0);
}

// The Hubnode refuses the entry of one node of two (its transaction cannot
// be had): that node is not contacted and is not left marked pending; the
// other node is configured and cleared.
TEST_F(ClusterGroupNodesTest, ANodeWhoseEntryTheHubnodeRefusedIsNotLeftPending)
{
    start({nodeAnswer("", {"cg1"})}, {nodeAnswer("node102", {"cg1"})});
    std::string response;
    {
        NxFaultInjection::ScopedArm refused(NXIM_OP_SPECIAL_CLIENT_STATES, 1, 1);
        EXPECT_EQ(run({101, 102}, response), 0) << response;
    }
    EXPECT_EQ(m_peer1->requestCount() + m_peer2->requestCount(), 1U) << response;
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClusterGroupPendingNode"), 0);
}

// An entry of group `group` for node `node` with an error (when `code` or
// `level` is given).
ClientsComposition pushEntry(const std::string& group, const std::string& node, long long code = 0, int level = 0)
{
    ClientsComposition entry;
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    info->getObjectAccessor(App::ClientInfo::client, true)
        ->getObjectAccessor(App::Client::clientEntity, true)
        ->setstring(ClientEntity::clientName, group);
    info->getlistobject(App::ClientInfo::physicalClients, true)->append().setstring(ClientEntity::clientName, node);
    if (code != 0 || level != 0) {
        auto* error = entry.getObjectAccessor<KELError>(ClientsComposition::error, true);
        error->setint64(KELError::errorCode, code);
        if (level != 0)
            error->setint64(KELError::errorLevel, level);
    }
    return entry;
}

std::string nodesOf(const std::vector<ClientsComposition>& entries)
{
    std::string out;
    for (const ClientsComposition& e : entries)
        out += nodeNameOf(&e) + " ";
    return out;
}

std::string nodesOf(const ClientSetup& message)
{
    std::vector<ClientsComposition> entries;
    if (const CNMessageList* list = message.getlistobject(ClientSetup::clients))
        for (const CNMessageBase& e : *list)
            entries.push_back(static_cast<const ClientsComposition&>(e));
    return nodesOf(entries);
}

// Replies are paired with the entries asked by the client they name, not by
// their place: replies in another order, a warning, an error, a reply for a
// node nobody asked about and an entry without a reply.
TEST_F(ClusterGroupConsoleTest, RepliesArePairedByTheClientTheyName)
{
    auto* request = new ClientSetup();
    for (const char* node : {"n1", "n2", "n3", "n4", "n5"})
        request->getlistobject(ClientSetup::clients, true)->push_back(pushEntry("grp", node));
    auto* response = new ClientSetup();
    CNMessageList* replies = response->getlistobject(ClientSetup::clients, true);
    replies->push_back(pushEntry("grp", "n3", 7, 2));
    replies->push_back(pushEntry("grp", "n9"));
    replies->push_back(pushEntry("grp", "n2", 4, 1));
    replies->push_back(pushEntry("other", "n5"));
    replies->push_back(pushEntry("grp", "n1"));
    std::vector<ClientsComposition> failed;
    SeparateFailedClients(request, response, failed);
    EXPECT_EQ(nodesOf(*request), "n1 n2 ");
    EXPECT_EQ(nodesOf(*response), "n1 n2 ");
    EXPECT_EQ(nodesOf(failed), "n3 n4 n5 ");
    ASSERT_EQ(failed.size(), 3U);
    EXPECT_EQ(failed[0].getObjectAccessor(ClientsComposition::error)->getint64(KELError::errorCode), 7);
    EXPECT_EQ(failed[2].getObjectAccessor(ClientsComposition::error)->getint64(KELError::errorCode), -1);
    delete request;
    delete response;
}

// The active node and the client groups a reply gives are written for the
// group of the entry asked, whatever group the reply names.
TEST_F(ClusterGroupConsoleTest, RecordsGoToTheGroupAsked)
{
    exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (300, 'other', 'other.example'), (101, 'n1', "
         "'n1.example');"
         "INSERT INTO APP_ClientGroup (id, name) VALUES (7, 'cg1')");
    std::vector<ClientsComposition> asked{pushEntry("grp", "n1")};
    std::vector<ClientsComposition> replies{pushEntry("other", "n1")};
    auto* info = replies[0].getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    info->getObjectAccessor(App::ClientInfo::activePhysicalNode, true)->setstring(ClientEntity::clientName, "n1");
    info->getlistobject(App::ClientInfo::clientGroups, true)
        ->append()
        .setstring(NxEntities::ClientGroupEntity::name, "cg1");
    SetActivePhysicalNodeForClusterGroupClient(&asked, &replies);
    SetClientGroupAssociationForClusterGroupClient(&asked, &replies);
    EXPECT_EQ(text("SELECT group_concat(clientId || '=' || attrVal) FROM APP_ClientProp WHERE attrName = 'Current "
                   "Physical Node'"),
              "200=101");
    EXPECT_EQ(text("SELECT group_concat(clientId) FROM APP_ClientGroupAssoc"), "200");
}

TEST_F(ClusterGroupConsoleTest, UnparsableConsoleRequest)
{
    for (std::string request : {std::string("<App_SetClientPropertiesRequest"), std::string("")}) {
        std::string response = "stale";
        EXPECT_EQ(ConfigureOrDeConfigureClusterGroupOnClient(request, response), -10) << request;
        EXPECT_EQ(response, "");
    }
    std::string request = "x", response = "kept";
    EXPECT_EQ(ConfigureClusterGroupOnClient(request, response), 0);
    EXPECT_EQ(DeConfigureClusterGroupOnClient(request, response), 0);
    EXPECT_EQ(response, "kept");
}

} // namespace
