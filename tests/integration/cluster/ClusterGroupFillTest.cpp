// Cluster-group requests completed from the real domain database before they
// are sent: each node entry gets the node's identity, ports, directories,
// operating system, build and release and the group's identity; configure
// requests get the packages the nodes share and the group's media-agent and
// replication locations; the mail-server and database agents get what the
// database records of them.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/NXClusterGroupFill.h"
#include "cluster/NXClusterGroupRequest.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "support/NXLifecycleTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::PackageInformation;
using NxEntities::ClientEntity;
using Ids = std::vector<int>;

// The case tables keep the operation in an int field, so a value taken from a table is cast back
// to KELOperationType before the completion is called; these constants can be passed directly.
constexpr auto kConfigure = NXInstallManager::CONFIGURE_CLUSTER_GROUP;
constexpr auto kDeconfigure = NXInstallManager::DECONFIGURE_CLUSTER_GROUP;

// The domain: the Hubnode's own client (1), the group "grp" (200) running on
// nodes 102 and 103, free node 101. Node 102 has packages 1, 101 and 201,
// node 103 has 101, 201 and 301, node 101 has 1 and 101; the group has 101.
class ClusterGroupFillTest : public NXLifecycleTest {
protected:
    // The base fixture comes first, since the inserts and updates below need its database. Client
    // rows must exist before the UPDATE statements that add to them, because an UPDATE without a
    // matching row changes nothing and reports no failure.
    void SetUp() override
    {
        NXLifecycleTest::SetUp();
        // These tests need not write a log file.
        m_expectLogs = false;
        // The request header is checked against these values: the Hubnode's host name is expected
        // as hub.example, which is the configured sHostName, whereas groups and nodes are expected
        // under example.test.
        configure("sHostName=hub.example\nsClientName=hub\nnOrbisId=2\n");
        // Kept in a member because stored() yields the form that goes into the row, and the
        // formed-request test compares the completed entry's password with exactly that text.
        m_groupPassword = stored("group-secret-7");
        putClient(1, "hub");
        putClient(200, "grp");
        exec("UPDATE APP_Client SET GUID = 'GRP-GUID', client_password = '" + m_groupPassword + "' WHERE id = 200");
        // The second argument is the operating system id and the third a separate descriptive
        // string. The tests see both: type and version follow the id, the display fields follow
        // the string. Package lists overlap only in part, so shared lists can be told from a
        // single node's own list.
        node(101, 1, "Windows:-6.3:-Server 2012 R2:-x64", {1, 101});
        node(102, 2, "Linux:-3.10:-RHEL 9:-x86_64", {1, 101, 201});
        node(103, 2, "Linux:-3.10:-RHEL 9:-x86_64", {101, 201, 301});
        installPackage(200, 101);
        // These rows make 102 and 103 the group's present nodes. Node 101 has none, so a console
        // change listing 101, 102 and 103 has one node to add and none to remove.
        exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (200, 102), (200, 103)");
    }
    // A node with its ports, directory, release 16 ("11"), GUID, operating
    // system, client properties and packages.
    void node(int id, int osId, const std::string& osInfo, const Ids& packages)
    {
        // The id's digits are pasted into the values so that each node's data is recognizable:
        // node 101 gets port 8101, port 9101, /opt/nx101 and GUID-101. A value taken from the
        // wrong node therefore fails a comparison.
        const std::string n = std::to_string(id);
        putClient(id, "node" + n);
        exec("UPDATE APP_Client SET nxdPort = 8" + n + ", evmgrcPort = 9" + n + ", installDirClient = '/opt/nx" + n +
             "', releaseId = 16, GUID = 'GUID-" + n + "', kelOperatingSystemId = " + std::to_string(osId) +
             " WHERE id = " + n);
        // The properties hang on the client id, so the client row is put in first. An ASSERT in
        // this helper leaves only the helper; SetUp goes on with the next node, and the test is
        // still marked as failed.
        ClientProperties props(static_cast<unsigned long>(id));
        // Derived from the id so that nodes differ: 101 % 10 + 2 gives 3 for node 101, and node
        // 102 gets 4.
        ASSERT_EQ(props.setCPUCount(id % 10 + 2, nullptr), 0);
        ASSERT_EQ(props.setMachineByteOrder(1, nullptr), 0);
        // Node 101 gets 101 % 100 = 1, node 102 gets 2 and node 103 gets 3.
        ASSERT_EQ(props.setBinarySetID(id % 100, nullptr), 0);
        // The parts are separated by ":-". From node 101's string the tests expect Windows as the
        // display name, Server 2012 R2 as the display version and x64 as the processor type.
        ASSERT_EQ(props.setKelOSInfo(osInfo, nullptr), 0);
        ASSERT_EQ(props.setPelorusBuild("BUILD" + n, nullptr), 0);
        ASSERT_EQ(props.setPelorusInstanceName("Instance" + n, nullptr), 0);
        for (int package : packages)
            installPackage(id, package);
    }

    std::string m_groupPassword;
};

// One node entry as the forming step builds it: the group by name, the node
// by id, and the packages when given.
ClientsComposition nodeEntry(int nodeId, const std::optional<Ids>& packages = std::nullopt,
                             const std::string& group = "grp")
{
    // Passing true to the accessors creates the missing nodes on the way down, so the entry starts
    // empty and holds just what is set here. The group is known by name alone and the node by id
    // alone; the rest is left for the completion to supply.
    ClientsComposition entry;
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    info->getObjectAccessor(App::ClientInfo::client, true)
        ->getObjectAccessor(App::Client::clientEntity, true)
        ->setstring(ClientEntity::clientName, group);
    info->getlistobject(App::ClientInfo::physicalClients, true)->append().setint64(ClientEntity::clientId, nodeId);
    // No value and an empty Ids differ: without a value the entry has no components node at all,
    // while an empty Ids creates a package list with nothing in it. The completion tests depend on
    // the first form to ask for the shared packages.
    if (packages) {
        CNMessageList* list =
            entry.getObjectAccessor(ClientsComposition::components, true)->getlistobject(Components::packages, true);
        for (int id : *packages)
            list->append().setint64(PackageInformation::packageId, id);
    }
    return entry;
}

// Wraps the entries in a setup with the operation type and no header fields. Tests can therefore
// take a header field that is set afterwards as the work of the completion.
std::unique_ptr<ClientSetup> request(int operationType, const std::vector<ClientsComposition>& entries)
{
    auto setup = std::make_unique<ClientSetup>();
    setup->setint64(ClientSetup::operationType, operationType);
    CNMessageList* list = setup->getlistobject(ClientSetup::clients, true);
    for (const ClientsComposition& entry : entries)
        list->push_back(entry);
    return setup;
}

// The unique_ptr keeps ownership. The completion works on the same object through a local raw
// pointer, so callers read the results back through setup and free nothing themselves.
int fill(std::unique_ptr<ClientSetup>& setup, NXInstallManager::KELOperationType operationType)
{
    ClientSetup* raw = setup.get();
    return FillMissingInfoForClusterConfigDeConfigRequest(raw, operationType);
}

// No bounds or null check: the setup must have a client list longer than index, which holds for
// setups built by request() and indexed within their entries. The cast matches the signed offset
// the iterator takes.
CNMessageBase& entryAt(ClientSetup& setup, std::size_t index)
{
    return setup.getlistobject(ClientSetup::clients, false)->begin()[static_cast<std::ptrdiff_t>(index)];
}

// Requires an entry with a clientInfo node, as nodeEntry builds it. The result points into the
// entry and must not outlive the setup that holds it.
const CNMessageBase* clientOf(const CNMessageBase& entry)
{
    return entry.getObjectAccessor(ClientsComposition::clientInfo)->getObjectAccessor(App::ClientInfo::client);
}

// Null when the entry carries no components node, as with nodeEntry called without packages;
// packagesOf and componentOf test for that before going further.
const CNMessageBase* componentsOf(const CNMessageBase& entry)
{
    return entry.getObjectAccessor(ClientsComposition::components);
}

// "id/osType,..." of the entry's packages; "-" without a list.
std::string packagesOf(const CNMessageBase& entry)
{
    // Three outcomes are kept apart: "-" when components or the list is absent, an empty text when
    // the list is there but has no elements, and otherwise the packages in list order, such as
    // "101/Unix,201/Unix". Order matters to the comparisons, so a reordered list fails.
    const CNMessageBase* components = componentsOf(entry);
    const CNMessageList* list = components ? components->getlistobject(Components::packages) : nullptr;
    if (!list)
        return "-";
    std::string text;
    for (const CNMessageBase& package : *list)
        text += (text.empty() ? "" : ",") + std::to_string(package.getint64(PackageInformation::packageId)) + "/" +
                package.getstring(PackageInformation::osType);
    return text;
}

// EXPECT is used because ASSERT needs a function returning void. After a failed serialization the
// test is marked failed but still gets whatever text was written.
std::string xmlOf(const CNMessageBase& message)
{
    std::string text;
    EXPECT_EQ(message.serialize(text), 0);
    return text;
}

// A console change that adds node 101 to the group gives a configure request
// whose entry, once completed, is a whole client-install entry: the node's
// identity, ports, directory, operating system, build and release, the
// group's identity and stored password, and a header naming the Hubnode.
TEST_F(ClusterGroupFillTest, FormedRequestCompletedFromTheDatabase)
{
    // The console message names the wanted state of the group: nodes 101, 102 and 103 with package
    // 101. Since 102 and 103 are mapped to the group already, the forming step is expected to give
    // one configure entry, for 101, and no de-configure or pre-configure request.
    auto console = std::make_unique<App::SetClientPropertiesRequest>();
    auto* info = console->getObjectAccessor<App::ClientInfo>(App::SetClientPropertiesRequest::clientInfo, true);
    info->getObjectAccessor(App::ClientInfo::client, true)
        ->getObjectAccessor(App::Client::clientEntity, true)
        ->setstring(ClientEntity::clientName, "grp");
    auto* cluster = info->getObjectAccessor(App::ClientInfo::clusterGroupInfo, true);
    for (int id : {101, 102, 103})
        cluster->getlistobject(App::ClusterGroupInfo::nodes, true)->append().setint64(ClientEntity::clientId, id);
    cluster->getlistobject(App::ClusterGroupInfo::components, true)
        ->append()
        .setint64(NxEntities::ComponentEntity::packageId, 101);
    ClientSetup* configure = nullptr;
    ClientSetup* deconfigure = nullptr;
    ClientSetup* preconfigure = nullptr;
    ASSERT_EQ(FormConfigureDeConfigureRequest(console.get(), configure, deconfigure, preconfigure), 0);
    // Ownership is taken straight after the forming step, before the further ASSERTs, so an early
    // return from the test still frees the request.
    std::unique_ptr<ClientSetup> owned(configure);
    ASSERT_EQ(deconfigure, nullptr);
    ASSERT_EQ(preconfigure, nullptr);
    ASSERT_NE(configure, nullptr);

    // Called directly instead of through fill(), because the request is already held as a raw
    // pointer and owned separately.
    ASSERT_EQ(FillMissingInfoForClusterConfigDeConfigRequest(configure, kConfigure), 0);
    ASSERT_EQ(configure->getlistobject(ClientSetup::clients)->size(), 1U);
    const CNMessageBase& entry = entryAt(*configure, 0);
    const CNMessageBase* client = clientOf(entry);
    // Ports and directory are the node's, here 8101 for node 101, although they sit in the client
    // node that names the group. The password in the same node is the group's.
    EXPECT_EQ(client->getint64(App::Client::nxdPort), 8101);
    EXPECT_EQ(client->getint64(App::Client::evmgrcPort), 9101);
    EXPECT_EQ(client->getstring(App::Client::installDirectory), "/opt/nx101");
    EXPECT_EQ(client->getstring(App::Client::password), m_groupPassword);
    const CNMessageBase* group = client->getObjectAccessor(App::Client::clientEntity);
    EXPECT_EQ(group->getstring(ClientEntity::clientName), "grp");
    EXPECT_EQ(group->getstring(ClientEntity::hostName), "grp.example.test");
    EXPECT_EQ(group->getstring(ClientEntity::GUID), "GRP-GUID");
    // The physical client is the node itself. It went in with an id only, so its name, host name
    // and GUID show that the completion looked node 101 up.
    const CNMessageBase& node = *entry.getObjectAccessor(ClientsComposition::clientInfo)
                                     ->getlistobject(App::ClientInfo::physicalClients)
                                     ->begin();
    EXPECT_EQ(node.getint64(ClientEntity::clientId), 101);
    EXPECT_EQ(node.getstring(ClientEntity::clientName), "node101");
    EXPECT_EQ(node.getstring(ClientEntity::hostName), "node101.example.test");
    EXPECT_EQ(node.getstring(ClientEntity::GUID), "GUID-101");

    // This node mixes two sources: processor count, byte order and binary set come from node 101
    // (3, 1 and 1 by the fixture's arithmetic), while the virtual-client mark and the host name
    // describe the group.
    const CNMessageBase* props =
        entry.getObjectAccessor(ClientsComposition::clientInfo)->getObjectAccessor(App::ClientInfo::clientProps);
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->getint64(App::ClientProps::cpuCount), 3);
    EXPECT_EQ(props->getstring(App::ClientProps::byteOrder), "1");
    EXPECT_EQ(props->getint64(App::ClientProps::binarySetId), 1);
    EXPECT_EQ(props->getint64(App::ClientProps::isVirtualClient), 1);
    EXPECT_EQ(props->getstring(App::ClientProps::hostName), "grp.example.test");

    // Type, subtype, platform and version go with operating system id 1, so the version reads 5.2.
    // The display fields come from the node's own string, whose second part is 6.3; the two
    // sources must not be mixed up.
    const CNMessageBase* os = client->getObjectAccessor(App::Client::osInfo);
    ASSERT_NE(os, nullptr);
    EXPECT_EQ(os->getint64(App::OperatingSystem::osId), 1);
    EXPECT_EQ(os->getstring(App::OperatingSystem::osType), "Windows");
    EXPECT_EQ(os->getstring(App::OperatingSystem::osSubType), "Server");
    EXPECT_EQ(os->getstring(App::OperatingSystem::platformType), "X86");
    EXPECT_EQ(os->getstring(App::OperatingSystem::osVersion), "5.2");
    const CNMessageBase* display = os->getObjectAccessor(App::OperatingSystem::displayInfo);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->getstring(App::OSDisplayInfo::osName), "Windows");
    EXPECT_EQ(display->getstring(App::OSDisplayInfo::osDisplayVersion), "Server 2012 R2");
    EXPECT_EQ(display->getstring(App::OSDisplayInfo::processorType), "x64");
    // The build is the property stored for node 101, and the release text comes from release id
    // 16, which reads as 11.
    const CNMessageBase* version = client->getObjectAccessor(App::Client::versionInfo);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getstring(App::VersionInfo::buildString), "BUILD101");
    EXPECT_EQ(
        version->getObjectAccessor(App::VersionInfo::release)->getstring(NxEntities::ReleaseEntity::releaseString),
        "11");
    // The forming step gave the new node the group's package it has.
    EXPECT_EQ(packagesOf(entry), "101/Windows");

    const CNMessageBase* hubnode = configure->getObjectAccessor(ClientSetup::hubnodeInfo)
                                       ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient);
    EXPECT_EQ(hubnode->getstring(ClientEntity::clientName), "hub");
    EXPECT_EQ(hubnode->getstring(ClientEntity::hostName), "hub.example");
    // The instance name in the header is that of the entry's node, not of the Hubnode or the
    // group.
    EXPECT_EQ(configure->getstring(ClientSetup::instanceName), "Instance101");
    EXPECT_EQ(configure->getint64(ClientSetup::oemId), 1); // the installation's OEM id, 1 unless configured
    EXPECT_EQ(configure->getint64(ClientSetup::requestType), NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
    EXPECT_EQ(configure->getint64(ClientSetup::remoteClient), 1);
    // The isSet check is needed next to the value check, so that a locale of 0 that was written is
    // told from a field left out.
    EXPECT_TRUE(configure->isSet(ClientSetup::localeId));
    EXPECT_EQ(configure->getint64(ClientSetup::localeId), 0);
}

// The package lists of the entries: entries without one get the packages
// every node read has (in the first node's order), entries with one keep
// theirs, and a de-configure request reads no node packages.
TEST_F(ClusterGroupFillTest, PackageListsOfTheEntries)
{
    // Each case gives the entries in request order and the expected text of packagesOf for the
    // entry at the same index.
    struct Case {
        const char* what;
        int operation;
        std::vector<ClientsComposition> entries;
        std::vector<std::string> packages;
    } cases[] = {
        {"nodes {1,101,201} and {101,201,301} share {101,201}",
         kConfigure,
         {nodeEntry(102), nodeEntry(103)},
         {"101/Unix,201/Unix", "101/Unix,201/Unix"}},
        {"a node with more packages narrows nothing",
         kConfigure,
         {nodeEntry(101), nodeEntry(102)},
         {"1/Unix,101/Unix", "1/Unix,101/Unix"}},
        {"an entry with its own list keeps it and adds nothing to the shared list",
         kConfigure,
         {nodeEntry(102, Ids{301}), nodeEntry(103)},
         {"301/Unix", "101/Unix,201/Unix,301/Unix"}},
        {"a de-configure request: lists it carries get the OS type, none are added",
         kDeconfigure,
         {nodeEntry(102, Ids{201}), nodeEntry(103)},
         {"201/Unix", "-"}},
    };
    // The cases need no reset between them, because completing a request is not expected to alter
    // the node packages in the database that later cases read.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto setup = request(c.operation, c.entries);
        ASSERT_EQ(fill(setup, static_cast<NXInstallManager::KELOperationType>(c.operation)), 0);
        // Entries are checked one by one against the expected texts. In the third case node 102
        // brings {301} itself, so its recorded packages are left out of the intersection and node
        // 103 gets its full set {101,201,301} instead of {101,201}.
        for (std::size_t i = 0; i < c.packages.size(); ++i)
            EXPECT_EQ(packagesOf(entryAt(*setup, i)), c.packages[i]) << "entry " << i;
    }

    // A de-configure request completes a node that has no package at all.
    exec("DELETE FROM kelInstalledPackages WHERE ClientId = 103");
    // Runs after the table because the DELETE removes packages of node 103 that the cases above
    // count on. For a configure request a node without packages stops the completion with -1; here
    // the result is 0, as the packages are not read.
    auto setup = request(kDeconfigure, {nodeEntry(103)});
    EXPECT_EQ(fill(setup, kDeconfigure), 0);
    EXPECT_EQ(packagesOf(entryAt(*setup, 0)), "-");
}

// A missing node, an unknown node and a node whose packages cannot be had
// stop the completion: entries before keep what was written, the header is
// not completed.
TEST_F(ClusterGroupFillTest, CompletionStops)
{
    // Strips node 101 of its packages for the fourth case. The other cases use nodes 102, 103 and
    // the unrecorded 999, so they are not affected.
    exec("DELETE FROM kelInstalledPackages WHERE ClientId = 101");
    // The list stays in the entry but is empty, which differs from an entry without a list. The
    // completion must check for an element before it reads a node id.
    ClientsComposition withoutNode = nodeEntry(102);
    withoutNode.getObjectAccessor(ClientsComposition::clientInfo, false)
        ->getlistobject(App::ClientInfo::physicalClients, false)
        ->clear();
    // Here the node element exists but carries only a name. Although node102 is recorded, the name
    // does not stand in for the id, and the expected result is the same -10 as for no node.
    ClientsComposition nodeWithoutId = nodeEntry(102);
    CNMessageList* named = nodeWithoutId.getObjectAccessor(ClientsComposition::clientInfo, false)
                               ->getlistobject(App::ClientInfo::physicalClients, false);
    named->clear();
    named->append().setstring(ClientEntity::clientName, "node102");
    // The results separate two kinds of stop: -10 when the entry itself does not name a node by
    // id, and -1 when the entry is well formed but the data for its node cannot be had. The
    // injected -5 also comes out as -1.
    struct Case {
        const char* what;
        ClientsComposition second;
        const char* fault;
        int result;
    } cases[] = {
        {"no physical node", withoutNode, nullptr, -10},
        {"a physical node without its id", nodeWithoutId, nullptr, -10},
        {"a node that is not recorded", nodeEntry(999), nullptr, -1},
        {"a node without packages", nodeEntry(101), nullptr, -1},
        {"the node's packages cannot be read", nodeEntry(103), NXIM_OP_CLIENT_CONFIG, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first entry has its own package list, so no packages are read for node 102 and the
        // armed fault strikes the read for the second entry, node 103.
        auto setup = request(kConfigure, {nodeEntry(102, Ids{1}), c.second});
        if (c.fault)
            NxFaultInjection::arm(c.fault, -5);
        // EXPECT and not ASSERT: a wrong result must not leave the test before the faults are
        // disarmed on the next line.
        EXPECT_EQ(fill(setup, kConfigure), c.result);
        NxFaultInjection::disarmAll();
        // The first entry was completed before the second one stopped the work, and it is not
        // rolled back: node 102's port 8102 is still there.
        EXPECT_EQ(clientOf(entryAt(*setup, 0))->getint64(App::Client::nxdPort), 8102);
        // The header is written after the entries, so a stop in the second entry leaves its fields
        // unset. A caller can thus get a partly completed request along with the error.
        EXPECT_FALSE(setup->isSet(ClientSetup::hubnodeInfo));
        EXPECT_FALSE(setup->isSet(ClientSetup::requestType));
    }
    // The message prints the id where it speaks of a client name, since the entry held no name.
    // The search covers the log of the whole loop, but only the case with node 999 can produce
    // this text.
    EXPECT_NE(logs().find("Client Lookup failed for client name [999]"), std::string::npos);
}

// The release string: one the request carries stays; an empty one becomes
// the node's release, or "11.0" when that cannot be read.
TEST_F(ClusterGroupFillTest, ReleaseString)
{
    // A null given leaves out the version and release nodes, so the completion must create them;
    // an empty text creates them with nothing in the string. Both lead to the node's release. The
    // first case has 16 in the database, which reads as 11, yet keeps its 10.5.
    struct Case {
        const char* what;
        const char* given; // null: no release
        int releaseId;
        const char* fault;
        std::string expected;
    } cases[] = {
        {"given", "10.5", 16, nullptr, "10.5"},
        {"empty", "", 16, nullptr, "11"},
        {"absent", nullptr, 15, nullptr, "10"},
        {"unknown release", nullptr, 0, nullptr, "11.0"},
        {"release table unreadable", "", 16, NXIM_OP_RELEASE_STRING, "11.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The release id is set again for each case because the cases share node 102 and the
        // previous value would otherwise remain.
        exec("UPDATE APP_Client SET releaseId = " + std::to_string(c.releaseId) + " WHERE id = 102");
        ClientsComposition entry = nodeEntry(102, Ids{1});
        if (c.given)
            entry.getObjectAccessor(ClientsComposition::clientInfo, false)
                ->getObjectAccessor(App::ClientInfo::client, false)
                ->getObjectAccessor(App::Client::versionInfo, true)
                ->getObjectAccessor(App::VersionInfo::release, true)
                ->setstring(NxEntities::ReleaseEntity::releaseString, c.given);
        auto setup = request(kConfigure, {entry});
        if (c.fault)
            NxFaultInjection::arm(c.fault, -5, 100);
        // The result is 0 even when the release table cannot be read: the text falls back to 11.0
        // and the completion goes on, unlike a failed read of the node's packages, which stops it.
        ASSERT_EQ(fill(setup, kConfigure), 0);
        NxFaultInjection::disarmAll();
        EXPECT_EQ(clientOf(entryAt(*setup, 0))
                      ->getObjectAccessor(App::Client::versionInfo)
                      ->getObjectAccessor(App::VersionInfo::release)
                      ->getstring(NxEntities::ReleaseEntity::releaseString),
                  c.expected);
    }
}

// The group's media-agent index cache and replication log location, with the
// job-results directory as their fallback; none for a de-configure request.
TEST_F(ClusterGroupFillTest, GroupLocations)
{
    // The index-cache row carries an account and a password next to the path, and the password
    // column is given the stored form, as for the group's own password.
    const std::string indexPassword = stored("index-secret-4");
    struct Case {
        const char* what;
        int operation;
        int package;
        bool indexCache;         // the group has an index-cache row
        const char* logLocation; // the group's replication log location, when set
        const char* jobResults;  // the entry's job-results path, when set
        const char* group;
        std::string indexPath;   // "<none>": no media-agent node
        std::string vlrLocation; // "<none>": no replication node
    } cases[] = {
        {"media agent 51 with the group's index cache", kConfigure, 51, true, nullptr, "/jr", "grp", "/idx/grp",
         "<none>"},
        {"media agent 1301 without one: the job results", kConfigure, 1301, false, nullptr, "/jr", "grp", "/jr",
         "<none>"},
        {"media agent 51 without either", kConfigure, 51, false, nullptr, nullptr, "grp", "", "<none>"},
        {"package 2003 is no media agent here", kConfigure, 2003, false, nullptr, "/jr", "grp", "<none>", "<none>"},
        {"a group not recorded has no media-agent settings", kConfigure, 51, true, nullptr, "/jr", "newgrp", "<none>",
         "<none>"},
        {"replication 1114 with the group's log location", kConfigure, 1114, false, "/vlr/grp", "/jr", "grp", "<none>",
         "/vlr/grp"},
        {"replication 451 without one: the job results", kConfigure, 451, false, nullptr, "/jr", "grp", "<none>",
         "/jr"},
        {"replication without either", kConfigure, 451, false, nullptr, nullptr, "grp", "<none>", "<none>"},
        {"a de-configure request reads no location", kDeconfigure, 51, true, "/vlr/grp", "/jr", "grp", "<none>",
         "<none>"},
    };
    // Each case starts by removing the index-cache rows and the group's log location, because the
    // cases share one database and a value left from an earlier case would hide the fallback to
    // the job results.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM MM_IndexCache");
        exec("DELETE FROM APP_ClientProp WHERE clientId = 200 AND attrName = 'FLR Log File Location'");
        if (c.indexCache)
            exec("INSERT INTO MM_IndexCache (clientId, path, account, password) VALUES (200, '/idx/grp', 'svc', '" +
                 indexPassword + "')");
        if (c.logLocation) {
            // The setter wants a place to report conflicts; the test asks only that it returns 0
            // and does not look at the list.
            std::vector<std::pair<int, std::string>> conflicts;
            ASSERT_EQ(ClientProperties(200).setFLRlogFileLocation(c.logLocation, "", conflicts, nullptr), 0);
        }
        // The case's package goes into the entry's own list. Node 102 does not have it in the
        // database, so it is the request's list that decides whether media-agent or replication
        // data is added.
        ClientsComposition entry = nodeEntry(102, Ids{c.package}, c.group);
        if (c.jobResults)
            entry.getObjectAccessor(ClientsComposition::clientInfo, false)
                ->getObjectAccessor(App::ClientInfo::client, false)
                ->getObjectAccessor(App::Client::jobResultsDir, true)
                ->setstring(App::FilePath::path, c.jobResults);
        auto setup = request(c.operation, {entry});
        ASSERT_EQ(fill(setup, static_cast<NXInstallManager::KELOperationType>(c.operation)), 0);
        const CNMessageBase* components = componentsOf(entryAt(*setup, 0));
        const CNMessageBase* mediaAgent = components->getObjectAccessor(Components::mediaAgent);
        const CNMessageBase* index =
            mediaAgent ? mediaAgent->getObjectAccessor(NXInstallManager::MediaAgent::indexCacheLocation) : nullptr;
        EXPECT_EQ(mediaAgent ? (index ? index->getstring(App::FilePath::path) : "") : "<none>", c.indexPath);
        const CNMessageBase* vlr = components->getObjectAccessor(Components::vlrDriver);
        EXPECT_EQ(vlr ? vlr->getstring(NXInstallManager::VLRDriver::logFileLocation) : "<none>", c.vlrLocation);
        // The package list must come through with just the OS type added, for configure and
        // de-configure requests alike.
        EXPECT_EQ(packagesOf(entryAt(*setup, 0)), std::to_string(c.package) + "/Unix");
    }
}

// A job-results directory whose account names no user loses the account; a
// named account stays.
TEST_F(ClusterGroupFillTest, JobResultsAccount)
{
    // The account node is created in both rounds, once with an empty user name. This is what tests
    // the removal: the entry starts with an account node that has to be gone afterwards, while the
    // path beside it stays.
    for (const std::string user : {"", "svc"}) {
        SCOPED_TRACE("user '" + user + "'");
        ClientsComposition entry = nodeEntry(102, Ids{1});
        auto* directory = entry.getObjectAccessor(ClientsComposition::clientInfo, false)
                              ->getObjectAccessor(App::ClientInfo::client, false)
                              ->getObjectAccessor(App::Client::jobResultsDir, true);
        directory->setstring(App::FilePath::path, "/jr");
        directory->getObjectAccessor(App::FilePath::userAccount, true)->setstring(Common::UserPassword::userName, user);
        auto setup = request(kConfigure, {entry});
        ASSERT_EQ(fill(setup, kConfigure), 0);
        const CNMessageBase* completed = clientOf(entryAt(*setup, 0))->getObjectAccessor(App::Client::jobResultsDir);
        EXPECT_EQ(completed->getstring(App::FilePath::path), "/jr");
        const CNMessageBase* account = completed->getObjectAccessor(App::FilePath::userAccount);
        if (user.empty()) {
            // The node itself must be absent; an account node left with an empty name would fail
            // here.
            EXPECT_EQ(account, nullptr);
        } else {
            ASSERT_NE(account, nullptr);
            EXPECT_EQ(account->getstring(Common::UserPassword::userName), "svc");
        }
    }
}

// A group not recorded yet: its entries carry one new password, in stored
// form, and no identity of the group.
TEST_F(ClusterGroupFillTest, GroupNotRecorded)
{
    // The nodes are recorded but the group name is not, so node data and shared packages can still
    // be completed while the group's identity has no row to come from.
    auto setup = request(kConfigure, {nodeEntry(102, std::nullopt, "newgrp"), nodeEntry(103, std::nullopt, "newgrp")});
    ASSERT_EQ(fill(setup, kConfigure), 0);
    // This password is made during the completion, so the test cannot know it beforehand and takes
    // it from the first entry to compare with the second.
    const std::string first = clientOf(entryAt(*setup, 0))->getstring(App::Client::password);
    m_secrets.push_back(first);
    // rfind with position 0 can match only at the start of the text, so this is a prefix test that
    // does not scan the rest.
    EXPECT_EQ(first.rfind("{NXPW", 0), 0U) << "a stored-form password";
    // One password serves the group: generating it anew for each entry would give the nodes of one
    // group differing passwords and fail here.
    EXPECT_EQ(clientOf(entryAt(*setup, 1))->getstring(App::Client::password), first);
    const CNMessageBase* group = clientOf(entryAt(*setup, 0))->getObjectAccessor(App::Client::clientEntity);
    EXPECT_FALSE(group->isSet(ClientEntity::hostName));
    EXPECT_FALSE(group->isSet(ClientEntity::GUID));
    // Not knowing the group does not affect the packages: {1,101,201} and {101,201,301} still
    // share {101,201}.
    EXPECT_EQ(packagesOf(entryAt(*setup, 1)), "101/Unix,201/Unix");
}

// A request whose every entry is already complete comes out unchanged.
TEST_F(ClusterGroupFillTest, CompleteRequestUnchanged)
{
    // After the first run the entry for node 102 carries a list too, so the second run must treat
    // it as the entry's own and keep it. The group is recorded, so its password is read again and
    // not newly made, which the comparison relies on.
    auto setup = request(kConfigure, {nodeEntry(102), nodeEntry(103, Ids{301})});
    ASSERT_EQ(fill(setup, kConfigure), 0);
    // Comparing the serialized text covers the header and the entries at once, including fields
    // that no other test looks at.
    const std::string once = xmlOf(*setup);
    ASSERT_EQ(fill(setup, kConfigure), 0);
    EXPECT_EQ(xmlOf(*setup), once);
}

// ---- Package data of the mail-server and database agents

constexpr int kExchangeDbType = 53;
// These two numbers must agree with the types inserted in SetUp and with the package map there,
// where 151 leads to 53 and 152 and 154 lead to 54.
constexpr int kMailboxType = 54;

class ClusterGroupPackageDataTest : public ClusterGroupFillTest {
protected:
    // The parent's SetUp must run first: it creates node 103, on which the agents are built, and
    // it turns log expectation off, which is turned on again here because these tests do write log
    // lines.
    void SetUp() override
    {
        ClusterGroupFillTest::SetUp();
        m_expectLogs = true;
        // OR IGNORE lets the insert pass over types the database already holds.
        exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (53, 'Exchange Database'), "
             "(54, 'Exchange Mailbox'), (55, 'Exchange Public Folder')");
        // 155 maps to no application type; 157 has no row.
        exec("INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, packageType, appTypeId) VALUES "
             "(151, 0, 1, 53), (152, 0, 1, 54), (153, 0, 1, 55), (154, 0, 1, 54), (155, 0, 1, 0)");
        m_password = stored("svc-mail-pw-3");
        // Node 103 runs the database and mailbox agents.
        agent(103, kExchangeDbType);
        // There is deliberately no agent for type 55. Package 153 maps to that type, so reading it
        // fails for node 103, and the package walk test uses the logged failure to see how far the
        // walk went.
        agent(103, kMailboxType);
        // Must follow the agent() calls, since it updates the instance rows they create. It is
        // keyed by client alone, so the database and the mailbox agent share server, account and
        // profile values.
        exec("UPDATE APP_InstanceName SET serverName = 'mail01', userName = 'CORP/svc', password = '" + m_password +
             "', profileName = 'Backup Profile', mailboxName = 'svc-box' WHERE clientId = 103");
        exec("UPDATE APP_Subclient SET backupLevel = 4");
        version(103, kExchangeDbType, "15");
        version(103, kMailboxType, "15");
    }
    // The application type is created for the client first, then the path below it down to the
    // default subclient. The version, instance and subclient statements in SetUp need these rows.
    void agent(unsigned long clientId, unsigned long appTypeId)
    {
        ASSERT_EQ(NXApplicationType(clientId, appTypeId).create(nullptr), 0);
        ApplicationId appId(2, clientId, appTypeId, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
        ASSERT_EQ(appId.createApplicationId(nullptr), 0);
    }
    // The agent's id is looked up by client and type in the SELECT. If that agent was not created,
    // the SELECT gives no row and nothing is inserted, without an error.
    void version(int clientId, int appTypeId, const std::string& value)
    {
        exec("INSERT OR REPLACE INTO APP_AgentProp (componentNameId, attrName, attrVal) SELECT id, 'Version', '" +
             value + "' FROM APP_STXName WHERE clientId = " + std::to_string(clientId) +
             " AND appTypeId = " + std::to_string(appTypeId));
    }

    std::string m_password;
};

// An entry named by its node, as the completion leaves it.
ClientsComposition namedEntry(const std::string& nodeName, const Ids& packages)
{
    // The id is 0 and the name is set on the same node element, so these entries can be resolved
    // by name only. That is how an unknown name such as ghost can stand for a node that is not
    // recorded.
    ClientsComposition entry = nodeEntry(0, packages);
    entry.getObjectAccessor(ClientsComposition::clientInfo, false)
        ->getlistobject(App::ClientInfo::physicalClients, false)
        ->begin()
        ->setstring(ClientEntity::clientName, nodeName);
    return entry;
}

// Null means either that the entry has no components node or that the node asked for is missing;
// the tests do not need to tell these apart.
const CNMessageBase* componentOf(ClientSetup& setup, std::size_t index, CNFieldKey key)
{
    const CNMessageBase* components = componentsOf(entryAt(setup, index));
    return components ? components->getObjectAccessor(key) : nullptr;
}

// The database agent's data comes from the first entry whose node is
// recorded: its server, version, account and differential flag.
TEST_F(ClusterGroupPackageDataTest, DatabaseAgentFromTheFirstRecordedNode)
{
    // The first entry cannot be resolved and must be passed over without ending the search. The
    // second and third are identical, so data found in the second and not in the third shows that
    // the search ended there.
    auto setup = request(
        kConfigure, {namedEntry("ghost", Ids{151}), namedEntry("node103", Ids{151}), namedEntry("node103", Ids{151})});
    ClientSetup* raw = setup.get();
    FillMissingInfoForExchangePackagesForClusterGroupClient(raw);
    EXPECT_EQ(componentOf(*setup, 0, Components::serverInfo), nullptr);
    const CNMessageBase* server = componentOf(*setup, 1, Components::serverInfo);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->getstring(NXInstallManager::KELServerInfo::serverName), "mail01");
    EXPECT_EQ(server->getint64(NXInstallManager::KELServerInfo::version), 15);
    const CNMessageBase* database = componentOf(*setup, 1, Components::exchangeDB);
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->getint64(NXInstallManager::ExchangeDBInfo::bDifferentialBackup), 1);
    const CNMessageBase* account = database->getObjectAccessor(NXInstallManager::ExchangeDBInfo::userAccount);
    ASSERT_NE(account, nullptr);
    // The recorded user name CORP/svc is split at the slash into domain and user.
    EXPECT_EQ(account->getstring(Common::UserPassword::domainName), "CORP");
    EXPECT_EQ(account->getstring(Common::UserPassword::userName), "svc");
    // The password is handed on in its stored form, the same text that SetUp put in the instance
    // row.
    EXPECT_EQ(account->getpstringobject(Common::UserPassword::password).str(), m_password);
    // One node serves the request: the next entry is not visited.
    EXPECT_EQ(componentOf(*setup, 2, Components::serverInfo), nullptr);

    // A version that cannot be read counts as 10: no account is read.
    version(103, kExchangeDbType, "15x");
    // The text 15x starts with digits but is not a number as a whole, so it must not be taken as
    // 15. The version becomes 10, and the database node is still made, just without an account.
    auto older = request(kConfigure, {namedEntry("node103", Ids{151})});
    raw = older.get();
    FillMissingInfoForExchangePackagesForClusterGroupClient(raw);
    EXPECT_EQ(componentOf(*older, 0, Components::serverInfo)->getint64(NXInstallManager::KELServerInfo::version), 10);
    EXPECT_FALSE(componentOf(*older, 0, Components::exchangeDB)->isSet(NXInstallManager::ExchangeDBInfo::userAccount));
}

// The package walk: the mailbox agent's profile, a package without an
// application type skipped (a type read for an earlier package does not
// carry over), and the walk ends once the database and mailbox data are in.
TEST_F(ClusterGroupPackageDataTest, PackageWalk)
{
    // Each case needs two signs of how far the walk went: whether the profile was filled, and for
    // which packages a failed mailbox read was logged.
    struct Case {
        const char* what;
        Ids packages;
        bool profile;
        std::vector<int> readFailures; // packages whose mailbox read fails (no instance of their type)
    } cases[] = {
        {"the mailbox agent's profile and account", {152}, true, {}},
        {"no application type, or no map row: skipped", {155, 154, 157}, false, {}},
        {"database and mailbox read: the walk ends", {151, 152, 153}, true, {}},
        {"without the mailbox data the walk goes on", {151, 153}, false, {153}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log grows over the cases, so its length is noted here and only the text added by
        // this case is searched; a failure logged by an earlier case would otherwise count again.
        std::size_t before = logs().size();
        auto setup = request(kConfigure, {namedEntry("node103", c.packages)});
        ClientSetup* raw = setup.get();
        FillMissingInfoForExchangePackagesForClusterGroupClient(raw);
        // The profile node is made for every mailbox-type package; a read fills it.
        const CNMessageBase* profile = componentOf(*setup, 0, Components::exchangeProfile);
        // The node alone proves nothing, since it can exist unfilled. In the second case 154 has
        // the mailbox type but its profile name is expected to stay unset.
        const bool filled = profile && profile->isSet(NXInstallManager::ExchangeProfile::profileName);
        EXPECT_EQ(filled, c.profile);
        if (filled) {
            EXPECT_EQ(profile->getstring(NXInstallManager::ExchangeProfile::profileName), "Backup Profile");
            EXPECT_EQ(profile->getObjectAccessor(NXInstallManager::ExchangeProfile::account)
                          ->getstring(Common::UserPassword::userName),
                      "svc");
        }
        const std::string added = logs().substr(before);
        // Ids without an expected failure are checked as well. With {151,152,153} the missing
        // message for 153 shows the walk ended after 152; with {151,153} no mailbox data came in,
        // so 153 is reached and its failure logged.
        for (int id : {151, 152, 153, 154, 155, 157}) {
            const bool failed = std::find(c.readFailures.begin(), c.readFailures.end(), id) != c.readFailures.end();
            EXPECT_EQ(added.find("Failed to get Exchange MB information for Package id [" + std::to_string(id) + "]") !=
                          std::string::npos,
                      failed)
                << id;
        }
    }
}

// Every entry whose list holds the database-server agent gets the instance
// auto-discovery flag; other entries get no such node.
TEST_F(ClusterGroupPackageDataTest, DatabaseServerAgentFlag)
{
    // The entries cover the package in second place, the package listed twice, a list without it,
    // where 1212 must not count as it, and no list at all. The double 353 still gives one node
    // with the flag at 1.
    auto setup = request(kConfigure, {nodeEntry(102, Ids{1, 353}), nodeEntry(103, Ids{353, 353}),
                                      nodeEntry(101, Ids{1, 1212}), nodeEntry(101)});
    ClientSetup* raw = setup.get();
    FillMissingInfoForSQLAgentForClusterGroupClient(raw);
    // SetUp of this fixture expects log lines, but this function reads no agent data that could
    // fail here, so the expectation is withdrawn.
    m_expectLogs = false; // nothing to log here
    for (std::size_t i = 0; i < 4; ++i) {
        const CNMessageBase* agent = componentOf(*setup, i, Components::sqlAgent);
        if (i < 2) {
            ASSERT_NE(agent, nullptr) << i;
            EXPECT_EQ(agent->getint64(NXInstallManager::SQLAgentInfo::instanceAutoDiscovery), 1);
        } else {
            EXPECT_EQ(agent, nullptr) << i;
        }
    }
}

} // namespace
