// The clustered Hubnode through the Hubnode's own request pipeline, with the
// nodes as client rows of the domain database: a stand-alone Hubnode made
// clustered (nodes registered and mapped, the Hubnode's client virtual and
// left with its database packages only), moved to new nodes (old ones
// renamed, map emptied and rewritten), and turned back into a stand-alone
// one (nodes uninstalled and marked deleted, client 2 no longer virtual).
// Every failure path returns its code and leaves nothing half-written.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cluster/NXClusteredHubnode.h"
#include "include/NXInstallManagerApi.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/mm/NXMMDBHost.h"
#include "support/NXLifecycleTestSupport.h"

namespace {

class ClusteredHubnodeTest : public NXLifecycleTest {
protected:
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        loadFileSystemCatalogue();
        // The stand-alone Hubnode: a Windows server with its own packages
        // (Hubnode, Base) and a database package (801).
        exec("UPDATE APP_Client SET kelOperatingSystemId = 1 WHERE id = 2");
        for (int package : {20, 2, 801})
            installPackage(2, package);
    }

    long long clientId(const std::string& name)
    {
        return scalar("SELECT COALESCE(MAX(id), 0) FROM APP_Client WHERE name = '" + name + "'");
    }
    std::string mappedNodes()
    {
        return text("SELECT COALESCE(group_concat(c.name, ','), '') FROM (SELECT c.name FROM APP_VMToPMMap m JOIN "
                    "APP_Client c ON c.id = m.physicalClientId WHERE m.virtualClientId = 2 ORDER BY c.name) c");
    }
    long long hubnodeVirtual()
    {
        return scalar("SELECT COUNT(*) FROM APP_ClientProp WHERE clientId = 2 AND attrName = 'Virtual "
                      "Client' AND attrVal = '1'");
    }
    std::string hubnodePackages()
    {
        return text("SELECT COALESCE(group_concat(kelPackageID, ','), '') FROM (SELECT kelPackageID FROM "
                    "kelInstalledPackages WHERE ClientId = 2 ORDER BY kelPackageID)");
    }
    long long clientCount() { return scalar("SELECT COUNT(*) FROM APP_Client"); }
    // The state a completed removal of both nodes leaves: their records marked
    // deleted without packages, the Hubnode no longer virtual, without
    // packages and mapped to no node.
    void expectNodesRemoved()
    {
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_Client WHERE name LIKE '%_Node' AND deleted = 1"), 2);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM kelInstalledPackages k JOIN APP_Client c ON c.id = k.ClientId WHERE "
                         "c.name LIKE '%_Node'"),
                  0);
        EXPECT_EQ(hubnodeVirtual(), 0);
        EXPECT_EQ(hubnodePackages(), "");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_VMToPMMap WHERE virtualClientId = 2"), 0);
    }

    // A clustered Hubnode on alpha_Node and beta_Node.
    void cluster()
    {
        ASSERT_EQ(MigrateStandAloneToClusterHN_2("Instance001", "hubnode", "alpha,beta"), 0) << logs();
        ASSERT_EQ(mappedNodes(), "alpha_Node,beta_Node");
    }
    // The nodes' own installs have run: their pre-declared clients are live.
    void nodesInstalled() { exec("UPDATE APP_Client SET deleted = 0 WHERE name LIKE '%\\_Node' ESCAPE '\\'"); }
};

TEST(ClusterNodeNames, AreSplitAtEveryCommaAndFormattedOnce)
{
    const struct {
        const char* text;
        std::vector<std::string> nodes;
    } cases[] = {
        {"alpha,beta", {"alpha_Node", "beta_Node"}},
        {"alpha,", {"alpha_Node", "_Node"}},
        {"alpha_Node", {"alpha_Node"}},
        {"a_Node_b", {"a_Node_b_Node"}},
        {"a_Node_Node", {"a_Node_Node_Node"}},
        {" x", {" x_Node"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitAndFormatNodeNames(c.text), c.nodes) << c.text;
}

TEST_F(ClusteredHubnodeTest, AStandAloneHubnodeBecomesClustered)
{
    const long long before = clientCount();
    cluster();
    EXPECT_EQ(clientCount(), before + 2);
    EXPECT_EQ(text("SELECT net_hostname FROM APP_Client WHERE name = 'alpha_Node'"), "alpha_Node");
    // Registered ahead of their own installs: pre-declared.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_Client WHERE name LIKE '%_Node' AND deleted = 1"), 2);
    // Every node runs the Hubnode's operating system.
    EXPECT_EQ(scalar("SELECT kelOperatingSystemId FROM APP_Client WHERE name = 'beta_Node'"), 1);
    EXPECT_EQ(hubnodeVirtual(), 1);
    EXPECT_EQ(hubnodePackages(), "801");
}

TEST_F(ClusteredHubnodeTest, BadNodeListsAreRefusedBeforeAnythingIsWritten)
{
    const long long before = clientCount();
    const struct {
        const char* instance;
        const char* server;
        const char* nodes;
    } cases[] = {
        {nullptr, "hubnode", "alpha"},
        {"Instance001", "hubnode", nullptr},
        {"Instance001", "hubnode", ""},
        {"Instance001", nullptr, "alpha"},
        {"Instance001", "hubnode", "alpha, ,beta"},
        {"Instance001", "hubnode", "alpha,"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MigrateStandAloneToClusterHN_2(c.instance, c.server, c.nodes), -1);
        EXPECT_EQ(MigrateClusterToNewCluster_2(c.instance, c.server, c.nodes), -1);
    }
    std::vector<std::string> none;
    EXPECT_EQ(MigrateStandAloneToClusterHN("Instance001", "hubnode", none, nullptr), -1);
    EXPECT_EQ(MarkDeleteAllHNPhysicalClients(nullptr, "hubnode"), -1);
    EXPECT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", nullptr), -1);
    // No mapped nodes: nothing to uninstall.
    EXPECT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), -1);
    EXPECT_EQ(clientCount(), before);
    EXPECT_EQ(mappedNodes(), "");
    EXPECT_EQ(hubnodeVirtual(), 0);
    EXPECT_EQ(hubnodePackages(), "2,20,801");
}

TEST_F(ClusteredHubnodeTest, AFailedMapEntryIsReturnedAndTheHubnodeStaysStandAlone)
{
    NxFaultInjection::ScopedArm broken(NXIM_OP_VM_TO_PM_ADD, NXDB_E_ERROR);
    EXPECT_EQ(MigrateStandAloneToClusterHN_2("Instance001", "hubnode", "alpha"), NXDB_E_ERROR);
    EXPECT_EQ(mappedNodes(), "");
    EXPECT_EQ(hubnodeVirtual(), 0);
    EXPECT_EQ(hubnodePackages(), "2,20,801");
}

TEST_F(ClusteredHubnodeTest, AFailedVirtualMarkLeavesNoMapEntryAndTheHubnodesPackages)
{
    // The nodes are registered; the map, the package rows and the virtual
    // mark of client 2 are then written together, so none of them remains.
    for (const char* event : {"INSERT", "UPDATE"})
        exec(std::string("CREATE TRIGGER refuse_virtual_") + event + " BEFORE " + event +
             " ON APP_ClientProp WHEN NEW.clientId = 2 AND NEW.attrName = 'Virtual Client' BEGIN SELECT RAISE(ABORT, "
             "'refused'); END");
    EXPECT_EQ(MigrateStandAloneToClusterHN_2("Instance001", "hubnode", "alpha,beta"), NXDB_E_CONSTRAINT);
    EXPECT_NE(clientId("beta_Node"), 0);
    EXPECT_EQ(mappedNodes(), "");
    EXPECT_EQ(hubnodeVirtual(), 0);
    EXPECT_EQ(hubnodePackages(), "2,20,801");
}

TEST_F(ClusteredHubnodeTest, AMigrationDecommissionsTheOldNodesAndMapsTheNewOnes)
{
    cluster();
    const long long beta = clientId("beta_Node");
    ASSERT_EQ(MigrateClusterToNewCluster_2("Instance001", "hubnode", "beta,gamma"), 0) << logs();
    EXPECT_EQ(text("SELECT name || '/' || net_hostname FROM APP_Client WHERE id = " +
                   std::to_string(clientId("alpha_Node_Decommissioned"))),
              "alpha_Node_Decommissioned/alpha_Node_Decommissioned");
    EXPECT_EQ(clientId("beta_Node"), beta) << "a node of the new cluster keeps its client";
    EXPECT_EQ(mappedNodes(), "beta_Node,gamma_Node");
    EXPECT_EQ(hubnodeVirtual(), 1);
}

// The host's own steps of a move: decommission some nodes, empty the map.
TEST_F(ClusteredHubnodeTest, DecommissioningRenamesTheOldNodesAndTheCleanUpEmptiesOnlyTheHubnodesMap)
{
    cluster();
    const long long alpha = clientId("alpha_Node");
    const long long beta = clientId("beta_Node");
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (" + std::to_string(alpha) + ", " +
         std::to_string(beta) + ")");
    const std::vector<int> nodes = {static_cast<int>(alpha), static_cast<int>(beta)};

    ASSERT_EQ(DecommissionNodes(nodes, {"beta_Node"}, nullptr), 0) << logs();
    EXPECT_EQ(text("SELECT name || '/' || net_hostname FROM APP_Client WHERE id = " + std::to_string(alpha)),
              "alpha_Node_Decommissioned/alpha_Node_Decommissioned");
    EXPECT_EQ(clientId("beta_Node"), beta) << "a node among the new names is left alone";
    ASSERT_EQ(DecommissionNodes({static_cast<int>(beta)}, {}, nullptr), 0) << logs();
    EXPECT_EQ(clientId("beta_Node_Decommissioned"), beta);

    ASSERT_EQ(CleanUpVMToPMMapForHN(nullptr), 0) << logs();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_VMToPMMap WHERE virtualClientId = 2"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_VMToPMMap"), 1) << "another client's map stays";
}

TEST_F(ClusteredHubnodeTest, TheClusterStepsReturnTheCodeOfTheirFailedWrite)
{
    cluster();
    {
        NxFaultInjection::ScopedArm broken(NXIM_OP_VM_TO_PM_REMOVE_ALL, NXDB_E_ERROR);
        EXPECT_EQ(CleanUpVMToPMMapForHN(nullptr), NXDB_E_ERROR);
    }
    EXPECT_NE(logs().find("Failed to remove virtual to physical machine mappings for HN"), std::string::npos);
    EXPECT_EQ(mappedNodes(), "alpha_Node,beta_Node");

    // The second rename is refused: the first stays, the walk stops there.
    exec("CREATE TRIGGER refuse_rename BEFORE UPDATE OF name ON APP_Client WHEN OLD.name = 'beta_Node' BEGIN "
         "SELECT RAISE(ABORT, 'refused'); END");
    const std::vector<int> nodes = {static_cast<int>(clientId("alpha_Node")), static_cast<int>(clientId("beta_Node"))};
    EXPECT_EQ(DecommissionNodes(nodes, {}, nullptr), NXDB_E_CONSTRAINT);
    EXPECT_NE(clientId("alpha_Node_Decommissioned"), 0);
    EXPECT_NE(clientId("beta_Node"), 0);
}

TEST_F(ClusteredHubnodeTest, AFailedMigrationStepRollsBackTheDecommissioning)
{
    cluster();
    const struct {
        const char* operation;
    } cases[] = {{NXDB_OP_START_TRAN}, {NXIM_OP_VM_TO_PM_PHYSICAL_CLIENTS}, {NXIM_OP_VM_TO_PM_REMOVE_ALL}};
    for (const auto& c : cases) {
        NxFaultInjection::ScopedArm broken(c.operation, NXDB_E_ERROR);
        EXPECT_EQ(MigrateClusterToNewCluster_2("Instance001", "hubnode", "gamma"), NXDB_E_ERROR) << c.operation;
        EXPECT_EQ(clientId("alpha_Node_Decommissioned"), 0) << c.operation;
        EXPECT_EQ(mappedNodes(), "alpha_Node,beta_Node") << c.operation;
        EXPECT_EQ(clientId("gamma_Node"), 0) << c.operation;
    }
}

TEST_F(ClusteredHubnodeTest, RemovingTheNodesMakesTheHubnodeStandAloneAgain)
{
    cluster();
    nodesInstalled();
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) SELECT id, 1 FROM APP_Client WHERE name LIKE "
         "'%_Node'");
    ASSERT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), 0) << logs();
    expectNodesRemoved();
}

TEST_F(ClusteredHubnodeTest, NodesThatShareANameAreEachUninstalledAndMarkedDeleted)
{
    cluster();
    nodesInstalled();
    exec("UPDATE APP_Client SET name = 'twin_Node' WHERE name IN ('alpha_Node', 'beta_Node')");
    ASSERT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), 0) << logs();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_Client WHERE name = 'twin_Node' AND deleted = 1"), 2);
    // Each was uninstalled through the pipeline before its mark.
    const std::string logged = logs();
    const std::string started = "Client Uninstall [STARTED] for client [twin_Node]";
    std::size_t count = 0;
    for (std::size_t at = logged.find(started); at != std::string::npos; at = logged.find(started, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << logged;
    EXPECT_EQ(logged.find("Client Uninstall [FAILED]"), std::string::npos) << logged;
}

TEST_F(ClusteredHubnodeTest, AFailedNodeUpdateRollsBackEveryMarkAndKeepsTheMap)
{
    cluster();
    nodesInstalled();
    // The node's record refuses the delete mark once the uninstall is done.
    exec("CREATE TRIGGER refuse_mark BEFORE UPDATE OF deleted ON APP_Client WHEN NEW.name = 'beta_Node' BEGIN "
         "SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), -1);
    EXPECT_NE(logs().find("Client update failed with error ["), std::string::npos) << logs();
    EXPECT_EQ(hubnodeVirtual(), 1);
    EXPECT_EQ(mappedNodes(), "alpha_Node,beta_Node");
}

TEST_F(ClusteredHubnodeTest, AFailedStepOfTheRemovalChangesNothingAndTheNextCallCompletesIt)
{
    cluster();
    nodesInstalled();
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) SELECT id, 1 FROM APP_Client WHERE name LIKE "
         "'%_Node'");
    // The nodes' uninstall runs through the pipeline first, each in its own
    // commit; what follows it changes together or not at all. The first row
    // leaves the nodes uninstalled, so the second fails inside the walk.
    const std::string packagesBefore = hubnodePackages();
    const struct {
        const char* what;
        const char* operation;
        int result;
    } cases[] = {
        {"the map clean-up fails", NXIM_OP_VM_TO_PM_REMOVE_ALL, NXDB_E_ERROR},
        {"one node's package rows cannot be deleted", NXIM_OP_DELETE_CLIENT_PACKAGES, NXDB_E_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            NxFaultInjection::ScopedArm broken(c.operation, NXDB_E_ERROR);
            EXPECT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), c.result) << logs();
        }
        EXPECT_EQ(hubnodeVirtual(), 1);
        EXPECT_EQ(hubnodePackages(), packagesBefore);
        EXPECT_EQ(mappedNodes(), "alpha_Node,beta_Node");
    }
    ASSERT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), 0) << logs();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_Client WHERE name LIKE '%_Node' AND deleted = 1"), 2);
    EXPECT_EQ(hubnodeVirtual(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_VMToPMMap WHERE virtualClientId = 2"), 0);
}

// Each step of the removal fails once; whatever the failed call left (nodes
// uninstalled, records marked deleted) stays as it is, and the next call
// completes the removal. A third finds no node mapped any more. A node
// whose record is already gone fails nothing.
class ClusteredHubnodeRemovalStepTest : public ClusteredHubnodeTest,
                                        public ::testing::WithParamInterface<const char*> {};

TEST_P(ClusteredHubnodeRemovalStepTest, TheNextCallCompletesTheRemovalFromWhatAFailedOneLeft)
{
    cluster();
    nodesInstalled();
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) SELECT id, 1 FROM APP_Client WHERE name LIKE "
         "'%_Node'");
    const std::string beta = std::to_string(clientId("beta_Node"));
    const std::string step = GetParam();
    if (step == "a node's record already gone") {
        // Nothing fails: a node whose record is gone was removed before, and
        // the walk passes over it while it finishes the other.
        exec("DELETE FROM kelInstalledPackages WHERE ClientId = " + beta);
        exec("DELETE FROM APP_ClientProp WHERE clientId = " + beta);
        exec("DELETE FROM APP_Client WHERE id = " + beta);
        ASSERT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), 0) << logs();
        EXPECT_EQ(scalar("SELECT deleted FROM APP_Client WHERE name = 'alpha_Node'"), 1);
        EXPECT_EQ(hubnodeVirtual(), 0);
        EXPECT_EQ(hubnodePackages(), "");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_VMToPMMap WHERE virtualClientId = 2"), 0);
        return;
    }
    // The failing step, as SQL that refuses it (dropped before the next
    // call) or as an armed fault; and what the failed call returns.
    std::string refusal;
    int result = NXDB_E_CONSTRAINT;
    if (step == "a node's record update") {
        // Refused only in the walk: the uninstall marks a live record.
        refusal = "CREATE TRIGGER refused BEFORE UPDATE OF deleted ON APP_Client WHEN OLD.id = " + beta +
                  " AND OLD.deleted = 1 BEGIN SELECT RAISE(ABORT, 'refused'); END";
        result = -1;
    } else if (step == "one node's package rows")
        // The uninstall's deletion passes over the row; the walk's, once the
        // node is marked deleted, is refused.
        refusal = "CREATE TRIGGER refused BEFORE DELETE ON kelInstalledPackages WHEN OLD.ClientId = " + beta +
                  " BEGIN SELECT CASE WHEN (SELECT deleted FROM APP_Client WHERE id = " + beta +
                  ") = 1 THEN RAISE(ABORT, 'refused') ELSE RAISE(IGNORE) END; END";
    else if (step == "client 2's flag")
        for (const char* event : {"INSERT", "UPDATE"})
            refusal += std::string("CREATE TRIGGER refused_") + event + " BEFORE " + event +
                       " ON APP_ClientProp WHEN NEW.clientId = 2 AND NEW.attrName = 'Virtual Client' BEGIN SELECT "
                       "RAISE(ABORT, 'refused'); END;";
    else if (step == "client 2's package rows")
        refusal = "CREATE TRIGGER refused BEFORE DELETE ON kelInstalledPackages WHEN OLD.ClientId = 2 BEGIN SELECT "
                  "RAISE(ABORT, 'refused'); END";
    else if (step == "one node's uninstall")
        result = -1;
    else
        result = NXDB_E_ERROR;
    {
        const char* fault = step == "one node's uninstall" ? NXIM_OP_DELETE_CLIENT_PACKAGES
                            : step == "the map clean-up"   ? NXIM_OP_VM_TO_PM_REMOVE_ALL
                                                           : nullptr;
        std::unique_ptr<NxFaultInjection::ScopedArm> broken;
        if (fault)
            broken = std::make_unique<NxFaultInjection::ScopedArm>(fault, NXDB_E_ERROR);
        if (!refusal.empty())
            exec(refusal);
        EXPECT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), result) << logs();
        for (const char* trigger : {"refused", "refused_INSERT", "refused_UPDATE"})
            exec(std::string("DROP TRIGGER IF EXISTS ") + trigger);
    }
    EXPECT_EQ(hubnodeVirtual(), 1);
    EXPECT_EQ(mappedNodes(), "alpha_Node,beta_Node");

    ASSERT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), 0) << logs();
    expectNodesRemoved();
    EXPECT_EQ(MarkDeleteAllHNPhysicalClients("Instance001", "hubnode"), -1);
}

INSTANTIATE_TEST_SUITE_P(Steps, ClusteredHubnodeRemovalStepTest,
                         ::testing::Values("one node's uninstall", "a node's record update", "one node's package rows",
                                           "client 2's flag", "client 2's package rows", "the map clean-up",
                                           "a node's record already gone"));

TEST_F(ClusteredHubnodeTest, AFailingInstallOfTheNewNodesIsOneOnceTheOldOnesAreDecommissioned)
{
    cluster();
    NxFaultInjection::ScopedArm broken(NXIM_OP_VM_TO_PM_ADD, NXDB_E_ERROR);
    EXPECT_EQ(MigrateClusterToNewCluster_2("Instance001", "hubnode", "gamma"), 1);
    EXPECT_NE(clientId("alpha_Node_Decommissioned"), 0);
    EXPECT_EQ(mappedNodes(), "");
}

TEST_F(ClusteredHubnodeTest, TheIndexCacheIsReadForTheHubnodeClient)
{
    std::string location = "keep", user = "keep", password = "keep";
    {
        NxFaultInjection::ScopedArm broken(NXMM_OP_INDEX_CACHE, NXDB_E_ERROR);
        EXPECT_EQ(GetHNIndexCache(location, user, password), -1);
        EXPECT_EQ(location, "keep");
    }
    // An empty password comes back empty.
    char path[] = "/var/nx/IndexCache", account[] = "DOMAIN\\indexer", none[] = "";
    ASSERT_EQ(NXMMDBHost().setMediaAgentIndexCacheLocation(2, path, account, none, nullptr), 0);
    ASSERT_EQ(GetHNIndexCache(location, user, password), 0);
    EXPECT_EQ(location, "/var/nx/IndexCache");
    EXPECT_EQ(user, "DOMAIN\\indexer");
    EXPECT_EQ(password, "");
}

} // namespace

namespace {

TEST_F(ClusteredHubnodeTest, TheDecommissionedNodesAgentsAreDeconfigured)
{
    // Nothing decommissioned: nothing to do; an unreadable list is an error.
    EXPECT_EQ(DeconfigAgentsOnPhysicalClient(), 0);
    {
        NxFaultInjection::ScopedArm broken(NXIM_OP_DECOMMISSIONED_NODES, NXDB_E_ERROR);
        EXPECT_EQ(DeconfigAgentsOnPhysicalClient(), -1);
    }
    cluster();
    nodesInstalled();
    ASSERT_EQ(MigrateClusterToNewCluster_2("Instance001", "hubnode", "beta"), 0) << logs();
    const long long alpha = clientId("alpha_Node_Decommissioned");
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (" + std::to_string(alpha) + ", 1)");
    std::string xml;
    ASSERT_EQ(NxInstallManagerDBReader().GetDecommissionedNodesToDeconfigure(xml), 0);
    EXPECT_NE(xml.find("clientName=\"alpha_Node_Decommissioned\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("packageId=\"1\""), std::string::npos) << xml;
    EXPECT_EQ(xml.find("beta_Node"), std::string::npos) << xml;
    EXPECT_EQ(DeconfigAgentsOnPhysicalClient(), 0) << logs();
    // The request went through the pipeline for that node only.
    const std::string logged = logs();
    const std::size_t sent = logged.find("operationType=\"8\"");
    ASSERT_NE(sent, std::string::npos) << logged;
    const std::string request = logged.substr(sent, logged.find('\n', sent) - sent);
    EXPECT_NE(request.find("alpha_Node_Decommissioned"), std::string::npos) << request;
    EXPECT_EQ(request.find("beta_Node"), std::string::npos) << request;
}

} // namespace

namespace {

TEST_F(ClusteredHubnodeTest, AnUpgradeInstallsTheMappedNodesAgain)
{
    EXPECT_EQ(UpgradeClusterHN(nullptr), -1);
    // A stand-alone Hubnode has no nodes: nothing is sent.
    const long long before = clientCount();
    EXPECT_EQ(UpgradeClusterHN("Instance001"), 0);
    EXPECT_EQ(clientCount(), before);
    cluster();
    const long long alpha = clientId("alpha_Node");
    ASSERT_EQ(UpgradeClusterHN("Instance001"), 0) << logs();
    EXPECT_EQ(clientId("alpha_Node"), alpha);
    EXPECT_EQ(mappedNodes(), "alpha_Node,beta_Node");
    {
        NxFaultInjection::ScopedArm broken(NXIM_OP_VM_TO_PM_ADD, NXDB_E_ERROR);
        EXPECT_EQ(UpgradeClusterHN("Instance001"), NXDB_E_ERROR);
    }
}

} // namespace

namespace {

TEST_F(ClusteredHubnodeTest, AFailedNodeInstallLeavesNoMapEntry)
{
    // The second node's name is longer than a client record holds.
    const std::string nodes = "alpha," + std::string(600, 'n');
    const int result = MigrateStandAloneToClusterHN_2("Instance001", "hubnode", nodes.c_str());
    EXPECT_EQ(result, -1) << "the request-level code of the refused node's entry";
    EXPECT_NE(clientId("alpha_Node"), 0) << "the node that was installed stays";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM APP_VMToPMMap"), 0);
    EXPECT_EQ(hubnodeVirtual(), 0);
    EXPECT_EQ(hubnodePackages(), "2,20,801");
}

} // namespace
