// A console change of a cluster-group client becomes configure,
// de-configure and pre-configure requests: the wanted nodes are compared with
// the nodes mapped to the group, the wanted packages with those of the first
// listed node and of the group, against the real domain database.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/NXClusterGroupRequest.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "support/NXLifecycleTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::PackageInformation;
using NxEntities::ClientEntity;

// The domain: the Hubnode's own client (1), the group "grp" (200) running on
// nodes 102 and 103, free node 101. Every node has 9001, 9002 and 452; the
// group has 9002 and 9005. 9001 needs 9004 and 452 (452 may not be on a
// cluster group).
constexpr int kHubnode = 1;
// The group's own client id. It is also the virtualClientId of the mapping rows, and the refusal
// test lists it as a node to show that a group cannot contain itself.
constexpr int kGroup = 200;

// SetUp() lays out one fixed domain, and the expected strings in the tests follow from it.
// Changing a row here, such as giving node 101 package 9005, changes which packages count as
// present, missing or newly wanted in several cases at once.
class ClusterGroupRequestTest : public NXLifecycleTest {
protected:
    // The base SetUp() runs first because the steps after it write to the domain database and
    // change a base setting.
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        // These tests need not write a log file.
        m_expectLogs = false;
        configure("sHostName=hub.example\nsClientName=hub\nnOrbisId=2\n");
        // The name equals the configured sClientName, and the id is the 1 that summary() expects
        // as remoteClient.
        putClient(kHubnode, "hub");
        putClient(kGroup, "grp");
        // No node gets 9003, 9004 or 9005. That is why a wanted 9003 ends up in pre-configure, and
        // why 9004 can appear in a result only because 9001 depends on it.
        for (int node : {101, 102, 103}) {
            putClient(node, "node" + std::to_string(node));
            for (int package : {9001, 9002, 452})
                installPackage(node, package);
        }
        // 9002 is on the group and on the nodes, 9005 on the group alone. A node newly added to
        // the group is therefore expected to be configured with 9002 but not with 9005.
        for (int package : {9002, 9005})
            installPackage(kGroup, package);
        // Node 101 stays unmapped, so listing it counts as adding a node, while leaving out 102 or
        // 103 counts as removing one.
        exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (200, 102), (200, 103)");
        // One dependency may follow 9001 onto a group and one may not, so choosing 9001 must give
        // [9004,9001] without 452.
        exec("INSERT INTO kelPackageDependency (kelPackageID, dependsOnPackageID) VALUES (9001, 9004), (9001, 452)");
    }
};

// What one console change sends. Members left out of the braces take their defaults, so most cases
// give only nodes and components.
struct Console {
    // Without a value the request carries no node list at all. An empty vector would do the same,
    // since consoleRequest() creates the list only when it appends the first id.
    std::optional<std::vector<int>> nodes;
    std::optional<std::vector<int>> components;
    // Changes what a kept node is configured with: for the same change, node 102 gets [9002,9001]
    // with it and [9004,9001] without it.
    bool includeExisting = false;
    std::string vlrLocation{};
};

// Builds the request a console would send for the named group. The caller owns the result and
// passes it on as a raw pointer.
std::unique_ptr<App::SetClientPropertiesRequest> consoleRequest(const Console& c, const std::string& group = "grp")
{
    auto request = std::make_unique<App::SetClientPropertiesRequest>();
    auto* info = request->getObjectAccessor<App::ClientInfo>(App::SetClientPropertiesRequest::clientInfo, true);
    info->getObjectAccessor(App::ClientInfo::client, true)
        ->getObjectAccessor(App::Client::clientEntity, true)
        ->setstring(ClientEntity::clientName, group);
    // The properties object is created only when there is a location to carry, so the other cases
    // send no client properties.
    if (!c.vlrLocation.empty())
        info->getObjectAccessor(App::ClientInfo::clientProps, true)
            ->setstring(App::ClientProps::vlrLogLocation, c.vlrLocation);
    auto* cluster = info->getObjectAccessor(App::ClientInfo::clusterGroupInfo, true);
    // Set only when asked for; otherwise the field is left out rather than sent as 0.
    if (c.includeExisting)
        cluster->setint64(App::ClusterGroupInfo::includeExistingPackages, 1);
    if (c.nodes)
        for (int id : *c.nodes)
            cluster->getlistobject(App::ClusterGroupInfo::nodes, true)->append().setint64(ClientEntity::clientId, id);
    if (c.components)
        for (int id : *c.components) {
            // The name is made from the id, so a test can tell that it came through from the
            // request: 9003 must come back as "package 9003".
            CNMessageBase& component = cluster->getlistobject(App::ClusterGroupInfo::components, true)->append();
            component.setint64(NxEntities::ComponentEntity::packageId, id);
            component.setstring(NxEntities::ComponentEntity::packageName, "package " + std::to_string(id));
        }
    return request;
}

// "operation/requestType: node:[packages] ..."; "-" for an entry without a
// package list, "+vlr" for one with a replication log location. Also checks
// the header every formed request carries.
std::string summary(const ClientSetup* request)
{
    // No request of this kind was formed. A request formed without entries would still give its
    // header, such as "24/1:", so the two cannot be confused.
    if (!request)
        return "";
    EXPECT_EQ(request->getint64(ClientSetup::remoteClient), 1);
    // Presence and value are checked separately: the field must be set, and set to 0.
    EXPECT_TRUE(request->isSet(ClientSetup::stopOnFailure));
    EXPECT_EQ(request->getint64(ClientSetup::stopOnFailure), 0);
    // Only this one bit is tested, so other flags may be present. The cast is needed because the
    // helper takes a non-const pointer.
    EXPECT_NE(XmlUtils::GetRequestFlags(const_cast<ClientSetup*>(request)) & 0x200000, 0);
    std::string text = std::to_string(request->getint64(ClientSetup::operationType)) + "/" +
                       std::to_string(request->getint64(ClientSetup::requestType)) + ":";
    for (const CNMessageBase& entry : *request->getlistobject(ClientSetup::clients)) {
        const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
        const CNMessageBase* group =
            info->getObjectAccessor(App::ClientInfo::client)->getObjectAccessor(App::Client::clientEntity);
        // An entry names the group as its client and carries the node as its single physical
        // client, so a change on two nodes gives two entries.
        EXPECT_EQ(group->getstring(ClientEntity::clientName), "grp");
        const CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients);
        EXPECT_EQ(nodes->size(), 1U);
        text += " " + std::to_string(nodes->begin()->getint64(ClientEntity::clientId)) + ":";
        const CNMessageBase* components = entry.getObjectAccessor(ClientsComposition::components);
        const CNMessageList* packages = components ? components->getlistobject(Components::packages) : nullptr;
        // A missing list and an empty one print differently, "-" and "[]". The difference matters
        // because an entry without a list stands for the whole node.
        if (!packages) {
            text += "-";
        } else {
            text += "[";
            for (const CNMessageBase& package : *packages)
                text +=
                    (text.back() == '[' ? "" : ",") + std::to_string(package.getint64(PackageInformation::packageId));
            text += "]";
        }
        // A driver object with an empty location adds nothing to the text.
        const CNMessageBase* vlr = components ? components->getObjectAccessor(Components::vlrDriver) : nullptr;
        if (vlr && !vlr->getstring(NXInstallManager::VLRDriver::logFileLocation).empty())
            text += "+vlr";
    }
    return text;
}

// Each console change gives the requests its difference from the database
// asks for; one request of each kind at most.
TEST_F(ClusterGroupRequestTest, ConsoleChangesBecomeRequests)
{
    // The expected texts are compared whole, so the order of nodes and packages counts too.
    // Configure and pre-configure share operation type 24 and differ in request type, 1 against 4;
    // de-configure is 25/1.
    struct Case {
        const char* what;
        Console console;
        std::string configure, deconfigure, preconfigure;
    } cases[] = {
        {"package added: configured on every node with what it needs, but not a package barred from groups",
         {{{102, 103}}, {{9002, 9005, 9001}}},
         "24/1: 102:[9004,9001] 103:[9004,9001]",
         "",
         ""},
        {"a barred package chosen directly stays",
         {{{102, 103}}, {{9002, 9005, 452}}},
         "24/1: 102:[452] 103:[452]",
         "",
         ""},
        {"package removed: de-configured on every node",
         {{{102, 103}}, {{9002}}},
         "",
         "25/1: 102:[9005] 103:[9005]",
         ""},
        {"node added: gets the group's packages it has, and the console's log location",
         {{{101, 102, 103}}, {{9002, 9005}}, false, "/vlr/log"},
         "24/1: 101:[9002]+vlr",
         "",
         ""},
        {"node removed: de-configured whole", {{{102}}, {{9002, 9005}}}, "", "25/1: 103:-", ""},
        {"nodes and packages changed",
         {{{101, 102}}, {{9001, 9002, 9003}}},
         "24/1: 101:[9002,9001] 102:[9004,9001]",
         "25/1: 103:- 102:[9005]",
         "24/4: 101:[9003] 102:[9003]"},
        {"with the existing packages, kept nodes get the group's and the new ones",
         {{{101, 102}}, {{9001, 9002, 9003}}, true},
         "24/1: 101:[9002,9001] 102:[9002,9001]",
         "25/1: 103:- 102:[9005]",
         "24/4: 101:[9003] 102:[9003]"},
        {"a node listed with id 0 is ignored", {{{0, 102, 103}}, {{9002, 9005}}}, "", "", ""},
        {"absent node list: every mapped node is de-configured",
         {std::nullopt, {{9002, 9005}}},
         "",
         "25/1: 102:- 103:-",
         ""},
        {"absent package list: every package of the group is de-configured, kept nodes carry no list",
         {{{102, 103}}, std::nullopt},
         "",
         "25/1: 102:- 103:-",
         ""},
        {"nothing changed", {{{102, 103}}, {{9002, 9005}}}, "", "", ""},
    };
    // Take "nodes and packages changed": 101 is new and gets the group's 9002 and the new 9001,
    // while kept node 102 gets 9001 with the 9004 it needs. Node 103 is no longer listed and goes
    // whole, 9005 is no longer wanted and leaves 102, and 9003, which no node has, is
    // pre-configured on both.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = consoleRequest(c.console);
        // The three pointers start as null so that a kind the call does not form reads as an empty
        // summary.
        ClientSetup* configure = nullptr;
        ClientSetup* deconfigure = nullptr;
        ClientSetup* preconfigure = nullptr;
        // The result is 0 even when nothing has changed; only the pointers tell whether there is
        // work to send.
        EXPECT_EQ(FormConfigureDeConfigureRequest(request.get(), configure, deconfigure, preconfigure), 0);
        // Ownership is taken after the call has filled the pointers and before the checks, so the
        // requests are freed at the end of each pass while the raw pointers stay usable until
        // then.
        std::unique_ptr<ClientSetup> owned[] = {std::unique_ptr<ClientSetup>(configure),
                                                std::unique_ptr<ClientSetup>(deconfigure),
                                                std::unique_ptr<ClientSetup>(preconfigure)};
        EXPECT_EQ(summary(configure), c.configure);
        EXPECT_EQ(summary(deconfigure), c.deconfigure);
        EXPECT_EQ(summary(preconfigure), c.preconfigure);
    }
}

// A group not yet recorded: every listed node is new, nothing is
// de-configured, and the chosen packages go to configure or pre-configure
// by what the first node has.
TEST_F(ClusterGroupRequestTest, NewGroup)
{
    // SetUp() records no client called "newgrp". The first listed node, 101, has 9001 but not
    // 9003, which splits the two chosen packages.
    auto request = consoleRequest({{{101, 102}}, {{9001, 9003}}}, "newgrp");
    std::vector<PackageInformation> configure, deconfigure, preconfigure, newAndExisting;
    // Both start at values other than the expected 0 and true, so the checks below prove that the
    // call wrote them.
    int count = -1;
    bool fromConsole = false;
    ASSERT_EQ(GetPackageToBeConfiguredDeConfigured(request.get(), configure, deconfigure, preconfigure, newAndExisting,
                                                   count, fromConsole),
              0);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(fromConsole);
    EXPECT_TRUE(deconfigure.empty());
    // The size is asserted, not just expected, because the next lines index into the vector.
    ASSERT_EQ(preconfigure.size(), 1U);
    EXPECT_EQ(preconfigure[0].getint64(PackageInformation::packageId), 9003);
    EXPECT_EQ(preconfigure[0].getstring(PackageInformation::packageName), "package 9003");
    // 9001 is the only chosen package that the first node has, so the other entry comes from what
    // it needs. The needed package goes first, which puts 9001 at index 1.
    ASSERT_EQ(configure.size(), 2U);
    EXPECT_EQ(configure[1].getint64(PackageInformation::packageId), 9001);
}

// A listed node that is not a physical client of the domain (unknown, the
// Hubnode's own client, the group itself, another cluster group) refuses the
// whole request; so does a request without a group name.
TEST_F(ClusterGroupRequestTest, RefusedRequests)
{
    // Client 300 becomes a cluster group by having a node mapped to it, which is what the refusal
    // must recognise.
    putClient(300, "othergrp");
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (300, 101)");
    struct Case {
        const char* what;
        std::vector<int> nodes;
        std::string group;
        std::string logged; // the reason the log gives, naming the node
    } cases[] = {
        {"unknown node", {102, 999}, "grp", "The node [id=999] is not a client of this orbis."},
        {"the Hubnode's own client", {kHubnode}, "grp", "The node [id=1] is the Hubnode's own client."},
        {"the group itself", {102, kGroup}, "grp", "The node [id=200] is the cluster group client itself."},
        {"another cluster group", {300}, "grp", "The node [id=300] is not a physical client."},
        {"no group name", {102}, "", "Cluster Group client name is missng"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The package list is the same valid one in every row, so only the node list or the group
        // name can cause the refusal.
        auto request = consoleRequest({c.nodes, {{9001}}}, c.group);
        ClientSetup* configure = nullptr;
        ClientSetup* deconfigure = nullptr;
        ClientSetup* preconfigure = nullptr;
        // One bad node is enough: in {102, 999} the valid 102 does not save the request. The code
        // differs from the -1 for a null request below.
        EXPECT_EQ(FormConfigureDeConfigureRequest(request.get(), configure, deconfigure, preconfigure), -10);
        // A refusal must leave all three pointers null, so there is nothing to free here.
        EXPECT_EQ(configure, nullptr);
        EXPECT_EQ(deconfigure, nullptr);
        EXPECT_EQ(preconfigure, nullptr);
        // Each row expects a different text, so a reason logged by an earlier row cannot satisfy a
        // later one.
        EXPECT_NE(logs().find(c.logged), std::string::npos);
    }
    ClientSetup* a = nullptr;
    ClientSetup* b = nullptr;
    ClientSetup* d = nullptr;
    EXPECT_EQ(FormConfigureDeConfigureRequest(nullptr, a, b, d), -1);
}

// The base packages of an operating system.
TEST_F(ClusterGroupRequestTest, BasePackages)
{
    // The ids are compared in order: for Linux, 1003 must come before 1002.
    for (const auto& [os, ids] : std::vector<std::pair<std::string, std::vector<int>>>{
             {"Windows Server 2019", {1}}, {"Linux x86_64", {1003, 1002}}}) {
        std::vector<PackageInformation> packages;
        // The loop's name is const, so the call gets a copy of its own.
        std::string text = os;
        GetBasePackages(packages, text);
        std::vector<int> got;
        for (const auto& p : packages)
            got.push_back(static_cast<int>(p.getint64(PackageInformation::packageId)));
        EXPECT_EQ(got, ids) << os;
    }
}

} // namespace
