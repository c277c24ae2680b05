// A cluster group configured and de-configured from the console's entry
// onto two nodes of the domain, each a client played by nx_test_peer on a
// loopback address of its own over TLS: the nodes are installed through
// nxhubd first, as their installers do, and the console's first request
// makes the group's client. Each console request is the host's direct call,
// made by nx_host_entry on nxhubd's directory while the service runs; the
// nodes' reports of the group's package are fixture rows (see
// reportGroupPackages). The group's map entries, client groups
// and active node are read from the domain database, and what each node was
// asked from the files its peer wrote. After each test no secret is in the
// clear in the service's logs, database or files (NxHubE2ETest).
//
// The call is also killed while a node that is joining the group holds its
// reply: the node then has no map entry, or a map entry that is still
// pending with nothing of its reply recorded; a second run of the request
// completes it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/NXInstallManagerApi.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "support/NXTestClientPeer.h"
#include "support/NxHostEntryRun.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxTestPeerProcess.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

constexpr const char* kEntry = "ConfigureOrDeConfigureClusterGroupOnClient";
// The group's client, which the console's first request makes.
const std::string kGroupId = "(SELECT id FROM APP_Client WHERE name = 'grp')";

// A node of the group: its name, its peer, and its id once installed.
struct Node {
    std::string name;
    std::unique_ptr<NxTestPeerProcess> peer;
    long long id = 0;
    // Requests its peer had got before the console's request.
    std::size_t before = 0;
};

class NxClusterGroupFlowTest : public NxHubE2ETest {
protected:
    void SetUp() override
    {
        NxHubE2ETest::SetUp();
        if (HasFatalFailure())
            return;
        App::RegisterSubsystem();
        NxEntities::RegisterSubsystem();
        // The console's domain has its client groups.
        ASSERT_TRUE(exec("INSERT INTO APP_ClientGroup (id, name) VALUES (7, 'cg1'), (8, 'cg2')"));
    }

    void TearDown() override
    {
        for (Node& node : m_nodes)
            if (node.peer)
                node.peer->stop();
        NxHubE2ETest::TearDown();
    }

    // The sessions to clients as the host makes them: TLS, a node's answer
    // awaited long enough for a test to kill the caller first.
    std::string sessionSettings() const override
    {
        return "nClientConnectTimeoutSeconds = 10\nnClientAnswerTimeoutSeconds = 120\nnPlainClientSessions = 0\n";
    }

    // An installer's install of package 1 on the new client `name`, reached
    // at `host`:`port`; its id.
    long long install(const std::string& name, const std::string& host, unsigned port)
    {
        const std::string xml = nxInstallerRegistration(name, host, port, NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL,
                                                        stored("installer-made-" + name));
        ToolRun sent = send(xml, m_local);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(nxAttributeOf(sent.out, "errorCode"), "0") << sent.out;
        const std::string password = text("SELECT client_password FROM APP_Client WHERE name = '" + name + "'");
        remember(password);
        remember(plainOf(password));
        return std::stoll("0" + text("SELECT id FROM APP_Client WHERE name = '" + name + "'"));
    }

    // What node `name` answers to its configuration: its entry, with the
    // active node and the client groups it reports.
    std::string nodeReply(const std::string& name, const std::string& activeNode,
                          const std::vector<std::string>& groups)
    {
        ClientSetup reply;
        reply.setXmlWriteFlag(true);
        ClientsComposition entry;
        entry.setXmlWriteFlag(true);
        auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
        info->getObjectAccessor(App::ClientInfo::client, true)
            ->getObjectAccessor(App::Client::clientEntity, true)
            ->setstring(ClientEntity::clientName, "grp");
        info->getlistobject(App::ClientInfo::physicalClients, true)->append().setstring(ClientEntity::clientName, name);
        if (!activeNode.empty())
            info->getObjectAccessor(App::ClientInfo::activePhysicalNode, true)
                ->setstring(ClientEntity::clientName, activeNode);
        for (const std::string& group : groups)
            info->getlistobject(App::ClientInfo::clientGroups, true)
                ->append()
                .setstring(NxEntities::ClientGroupEntity::name, group);
        reply.getlistobject(ClientSetup::clients, true)->push_back(entry);
        reply.getObjectAccessor<KELError>(ClientSetup::error, true)->setint64(KELError::errorCode, 0);
        std::string xml;
        reply.serialize(xml);
        return "xml=" + writeFile("reply-" + name + ".xml", xml);
    }

    // Starts the two nodes' peers with their scripts and installs the nodes
    // through nxhubd; the group's client is made by the console's first
    // request.
    void startNodes(const std::function<std::vector<std::string>(int)>& script)
    {
        for (int i = 1; i <= 2; ++i) {
            Node node;
            node.name = "node" + std::to_string(i);
            const std::string address = peertest::privateLoopbackAddress();
            node.peer = std::make_unique<NxTestPeerProcess>(
                m_dir + "/peer-" + node.name, script(i),
                nxDomainPeerOptions(var("hub.db"), var("domain.key"), address, m_dir + "/tls-" + node.name));
            ASSERT_TRUE(node.peer->started()) << node.peer->err();
            node.id = install(node.name, address, node.peer->port());
            ASSERT_GT(node.id, 2);
            m_nodes.push_back(std::move(node));
        }
        for (Node& node : m_nodes)
            node.before = node.peer->requestCount();
    }

    // The console's request: the group with the nodes `wanted` (indexes
    // into m_nodes) and package 1, or, with no node, no package either.
    std::string consoleRequest(const std::vector<int>& wanted)
    {
        App::SetClientPropertiesRequest request;
        request.setXmlWriteFlag(true);
        auto* info = request.getObjectAccessor<App::ClientInfo>(App::SetClientPropertiesRequest::clientInfo, true);
        auto* client = info->getObjectAccessor(App::ClientInfo::client, true);
        // A new group's client needs what every client has: a host name and
        // a job-results directory.
        client->getObjectAccessor(App::Client::jobResultsDir, true)->setstring(App::FilePath::path, "/opt/nx/grp");
        auto* entity = client->getObjectAccessor(App::Client::clientEntity, true);
        entity->setstring(ClientEntity::clientName, "grp");
        entity->setstring(ClientEntity::hostName, "grp.example");
        // The console names a recorded group by its id too.
        if (const long long id = std::stoll("0" + text("SELECT id FROM APP_Client WHERE name = 'grp'")))
            entity->setint64(ClientEntity::clientId, id);
        auto* cluster = info->getObjectAccessor(App::ClientInfo::clusterGroupInfo, true);
        for (int index : wanted)
            cluster->getlistobject(App::ClusterGroupInfo::nodes, true)
                ->append()
                .setint64(ClientEntity::clientId, m_nodes[index].id);
        if (!wanted.empty()) {
            CNMessageBase& component = cluster->getlistobject(App::ClusterGroupInfo::components, true)->append();
            component.setint64(NxEntities::ComponentEntity::packageId, 1);
            component.setstring(NxEntities::ComponentEntity::packageName, "File System");
        }
        std::string xml;
        request.serialize(xml);
        return writeFile("console-" + std::to_string(++m_requests) + ".xml", xml);
    }

    // What a node reports once it has configured the group: the group's
    // package, recorded for the group's client. The console's own request
    // records no package (the Hubnode skips the packaging of a request it
    // builds itself); the nodes' reports do, which the peers do not play.
    void reportGroupPackages()
    {
        exec(
            "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) SELECT id, 1, 'Install' FROM APP_Client "
            "WHERE name = 'grp' AND deleted = 0 AND EXISTS (SELECT 1 FROM APP_VMToPMMap WHERE virtualClientId = "
            "APP_Client.id) AND NOT EXISTS (SELECT 1 FROM kelInstalledPackages WHERE ClientId = APP_Client.id)");
    }

    HostEntryRun runEntry(const std::string& requestFile)
    {
        return runHostEntry(var("hub.conf"), kEntry, {"--request", requestFile}, m_dir + "/host-entry");
    }

    std::string nodeIds() const { return std::to_string(m_nodes[0].id) + "," + std::to_string(m_nodes[1].id); }
    std::string mappedNodes()
    {
        return text("SELECT coalesce(group_concat(physicalClientId, ','), '') FROM (SELECT physicalClientId FROM "
                    "APP_VMToPMMap WHERE virtualClientId = " +
                    kGroupId + " ORDER BY physicalClientId)");
    }
    std::string pendingNodes()
    {
        return text("SELECT coalesce(group_concat(physicalClientId, ','), '') FROM (SELECT physicalClientId FROM "
                    "APP_ClusterGroupPendingNode WHERE groupName = 'grp' ORDER BY physicalClientId)");
    }
    std::string memberships()
    {
        return text("SELECT coalesce(group_concat(clientGroupId, ','), '') FROM (SELECT clientGroupId FROM "
                    "APP_ClientGroupAssoc WHERE clientId = " +
                    kGroupId + " ORDER BY clientGroupId)");
    }
    std::string activeNode()
    {
        return text("SELECT coalesce(max(attrVal), '') FROM APP_ClientProp WHERE clientId = " + kGroupId +
                    " AND attrName = 'Current Physical Node'");
    }

    // The console's requests that node `node` got: operation type of each.
    std::vector<long long> operationsSeenBy(const Node& node)
    {
        std::vector<long long> seen;
        for (std::size_t n = node.before + 1; n <= node.peer->requestCount(); ++n)
            seen.push_back(node.peer->request(n).getint64(ClientSetup::operationType));
        return seen;
    }
    // The group and the node that the last request to `node` names.
    std::string namedBy(const Node& node)
    {
        const ClientSetup request = node.peer->request(node.peer->requestCount());
        const CNMessageList* entries = request.getlistobject(ClientSetup::clients);
        if (!entries || entries->size() != 1)
            return "entries: " + std::to_string(entries ? entries->size() : 0);
        const CNMessageBase* info = (*entries)[0].getObjectAccessor(ClientsComposition::clientInfo);
        const CNMessageBase* group =
            info->getObjectAccessor(App::ClientInfo::client)->getObjectAccessor(App::Client::clientEntity);
        const CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients);
        return group->getstring(ClientEntity::clientName) + "/" +
               (nodes && !nodes->empty() ? (*nodes)[0].getstring(ClientEntity::clientName) : std::string());
    }

    std::vector<Node> m_nodes;
    int m_requests = 0;
};

// The console makes the group on both nodes in one request, as a console
// does, then takes the first away and then the second, one request each.
TEST_F(NxClusterGroupFlowTest, AGroupIsConfiguredAndDeconfiguredOntoTwoPeerNodes)
{
    startNodes([this](int i) {
        return i == 1 ? std::vector<std::string>{nodeReply("node1", "", {"cg1"}), "echo"}
                      : std::vector<std::string>{nodeReply("node2", "node2", {"cg1", "cg2"}), "echo"};
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::string first = std::to_string(m_nodes[0].id);
    const std::string second = std::to_string(m_nodes[1].id);
    constexpr long long kConfigure = NXInstallManager::CONFIGURE_CLUSTER_GROUP;
    constexpr long long kDeconfigure = NXInstallManager::DECONFIGURE_CLUSTER_GROUP;
    struct Step {
        std::vector<int> wanted;
        std::string response;
        std::string mapped;
        std::string activeNode;
        std::string memberships;
        std::vector<long long> firstSaw;
        std::vector<long long> secondSaw;
    };
    const Step steps[] = {
        {{0, 1},
         "Configuration of cluster group grp:\nNodes done: [node1] [node2] \n",
         first + "," + second,
         second,
         "7,8",
         {kConfigure},
         {kConfigure}},
        {{1},
         "De-configuration of cluster group grp:\nNodes done: [node1] \n",
         second,
         second,
         "7,8",
         {kConfigure, kDeconfigure},
         {kConfigure}},
        {{},
         "De-configuration of cluster group grp:\nNodes done: [node2] \n",
         "",
         second,
         "7,8",
         {kConfigure, kDeconfigure},
         {kConfigure, kDeconfigure}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE("nodes wanted: " + ::testing::PrintToString(step.wanted));
        const HostEntryRun run = runEntry(consoleRequest(step.wanted));
        reportGroupPackages();
        ASSERT_TRUE(run.called()) << run.err;
        EXPECT_EQ(run.result, 0) << run.out;
        EXPECT_EQ(run.response, step.response) << run.out;
        EXPECT_EQ(mappedNodes(), step.mapped);
        EXPECT_EQ(activeNode(), step.activeNode);
        EXPECT_EQ(memberships(), step.memberships);
        EXPECT_EQ(pendingNodes(), "");
        EXPECT_EQ(operationsSeenBy(m_nodes[0]), step.firstSaw);
        EXPECT_EQ(operationsSeenBy(m_nodes[1]), step.secondSaw);
    }
    // Each node was asked about the group and itself only.
    for (const Node& node : m_nodes) {
        EXPECT_EQ(namedBy(node), "grp/" + node.name);
        // The nodes keep their own package; the group has none left.
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = " + std::to_string(node.id)), 1) << node.name;
    }
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = " + kGroupId), 0);
}

// The group is on the first node; the console adds the second, which holds
// its reply while the call is killed.
TEST_F(NxClusterGroupFlowTest, AKillWhileANodeHoldsItsReplyLeavesAStateASecondRunCompletes)
{
    startNodes([this](int i) {
        return i == 1 ? std::vector<std::string>{nodeReply("node1", "", {"cg1"})}
                      : std::vector<std::string>{"silence", nodeReply("node2", "node2", {"cg1", "cg2"})};
    });
    ASSERT_FALSE(HasFatalFailure());
    const std::string first = std::to_string(m_nodes[0].id);
    const std::string second = std::to_string(m_nodes[1].id);
    HostEntryRun run = runEntry(consoleRequest({0}));
    ASSERT_EQ(run.result, 0) << run.out << run.err;
    reportGroupPackages();
    ASSERT_EQ(mappedNodes(), first);

    const std::string request = consoleRequest({0, 1});
    {
        NxHostEntryProcess host(var("hub.conf"), kEntry, {"--request", request}, m_dir + "/killed");
        ASSERT_TRUE(m_nodes[1].peer->waitForRequest(m_nodes[1].before + 1))
            << slurpFile(m_dir + "/killed/host-entry.err");
        host.kill();
    }
    EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
    EXPECT_TRUE(rows("PRAGMA foreign_key_check").empty());
    // The second node is absent from the group, or mapped and still pending
    // with nothing of its reply recorded; the first node's records stay.
    const std::string mapped = mappedNodes();
    const bool absent = mapped == first && pendingNodes().empty();
    const bool pending = mapped == first + "," + second && pendingNodes() == second;
    EXPECT_TRUE(absent || pending) << "mapped " << mapped << ", pending " << pendingNodes();
    EXPECT_EQ(memberships(), "7");
    EXPECT_EQ(activeNode(), "");

    // The request again, as the console's operator sends it again.
    run = runEntry(request);
    ASSERT_TRUE(run.called()) << run.err;
    EXPECT_EQ(run.result, 0) << run.out;
    EXPECT_EQ(run.response, "Configuration of cluster group grp:\nNodes done: [node2] \n") << run.out;
    EXPECT_EQ(mappedNodes(), first + "," + second);
    EXPECT_EQ(activeNode(), second);
    EXPECT_EQ(memberships(), "7,8");
    EXPECT_EQ(pendingNodes(), "");
    constexpr long long kConfigure = NXInstallManager::CONFIGURE_CLUSTER_GROUP;
    EXPECT_EQ(operationsSeenBy(m_nodes[0]), std::vector<long long>{kConfigure});
    EXPECT_EQ(operationsSeenBy(m_nodes[1]), (std::vector<long long>{kConfigure, kConfigure}));
}

} // namespace
