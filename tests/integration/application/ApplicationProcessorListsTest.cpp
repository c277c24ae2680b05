// The package list of a client entry on a real domain database: per
// operation from the request, the database or both; the packages a client
// upgrade adds (with the expired-package replacement); the de-configuration
// lists of a Hubnode, a MediaAgent and their base packages; add-on packages;
// one object per package whatever the source of a duplicate; and the install
// and de-configuration checks with the packages' console events.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "application/NXInstallManagerApplication.h"
#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXKelPackageDependency.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvLocText.h"
#include "tests/support/NXAppProcessorTestSupport.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXDomainRowsSupport.h"
#include "tests/support/NXWorkerCacheSupport.h"
#include "tests/support/NxLogFile.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::KELApplicationInstance;
using NXInstallManager::PackageInformation;
namespace op = NXInstallManager;

namespace {

using Ids = std::vector<int>;

// The tests work on the list of package records inside the request. run builds a request, a cache
// and a processor, and the test then calls either FillXmlComponents, which settles the list, or
// InitializeAndValidateXML, which also makes the objects. Installed packages must be written
// before that call.
class ProcessorListsTest : public NXAppProcessorTest {
protected:
    void SetUp() override
    {
        NXAppProcessorTest::SetUp();
        // The packages of the examples and what they need:
        //   1 -> 2, 20 -> 1, 21 -> 20, 801 -> 20, 51 -> 1, 52 -> 51,
        //   52 -> 1301, 705 -> 1.
        exec("DELETE FROM kelPackageDependency;"
             "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (902, 'SharePoint Old'), (906, 'SharePoint Old'),"
             " (907, 'SharePoint Old'), (908, 'FSDM Old');"
             "INSERT INTO kelPackageDependency (kelPackageID, dependsOnPackageID) VALUES (1, 2), (20, 1), (21, 20),"
             " (801, 20), (51, 1), (52, 51), (52, 1301), (705, 1)");
        addClient(5, "web01");
        // The dependency order is kept by the class, not by a processor object, so it outlives a
        // test. It has to be dropped after the dependency rows were replaced, or the lists would
        // be sorted by rows that are gone.
        NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder();
    }

    // Writes the packages in the order given. Tests pass them unsorted where they want to show
    // that a list read back does not depend on that order.
    void installAll(int clientId, const Ids& ids)
    {
        for (int id : ids)
            install(clientId, id);
    }

    // A request of the operation with one entry for client web01 (id
    // `clientId` in the cache, 0 for a new client) and a cache on it.
    struct Run {
        // The members are destroyed in reverse order: the processor goes first, then the cache it
        // points to, then the request both of them use. Reordering them would leave pointers to
        // dead objects.
        std::unique_ptr<ClientSetup> request;
        NXCache cache;
        std::unique_ptr<NXInstallManagerApplicationProcessor> processor;

        Components* components()
        {
            // Looks the node up anew at each call, so the result reflects what the processor has
            // done to the request in the meantime.
            return request->getlistobject(ClientSetup::clients, false)
                ->item<ClientsComposition>(0)
                .getObjectAccessor<Components>(ClientsComposition::components, false);
        }
        CNMessageList* list()
        {
            Components* node = components();
            // Null means that the entry has no package list at all, which is a different result
            // from a list without records.
            return node ? node->getlistobject(Components::packages, false) : nullptr;
        }
    };
    // The cache gets the modes of the operation; `uninstallMode`, when given,
    // replaces the uninstall mode.
    std::unique_ptr<Run> run(int operation, Entry entry, int clientId = 5,
                             std::optional<bool> uninstallMode = std::nullopt)
    {
        // Made on the heap because the processor and the cache keep addresses of its members.
        // Returning a Run by value could move them.
        auto r = std::make_unique<Run>();
        if (entry.name.empty())
            entry.name = "web01";
        r->request = request("operationType=\"" + std::to_string(operation) + "\"", {entry});
        r->cache.SetClientSetup(r->request.get());
        // The release numbers are left at 0 here. A test that depends on the release sets the name
        // and the previous id in the cache after run and before it calls the processor.
        setEntryAsWorker(r->cache,
                         {.operation = operation,
                          .requestType = 0,
                          .clientId = clientId,
                          .osId = 0,
                          .release = 0,
                          .previousRelease = 0},
                         &m_tran);
        // Has to follow setEntryAsWorker, which derives the uninstall mode from the operation and
        // would overwrite the value.
        if (uninstallMode)
            r->cache.SetUnInstallMode(*uninstallMode);
        // Built last, on the finished cache, and returned without being initialised so that the
        // test can pick the step it wants to see.
        r->processor =
            std::make_unique<NXInstallManagerApplicationProcessor>(r->components(), nullptr, &r->cache, &m_tran);
        return r;
    }

    // A null list gives an empty result, the same as a list without records. Where the difference
    // matters the test looks at list() itself. A record without an id shows up as 0.
    static Ids ids(const CNMessageList* list)
    {
        Ids out;
        if (list)
            for (const CNMessageBase& record : *list)
                out.push_back(static_cast<int>(record.getint64(PackageInformation::packageId)));
        return out;
    }
    // The order of the result is the order in which the processor would work through its objects.
    static Ids ids(const std::list<NXInstallManagerApplication*>& objects)
    {
        Ids out;
        for (NXInstallManagerApplication* object : objects)
            out.push_back(object->GetComponentId());
        return out;
    }

    // Searches the whole log file of the test, not the part written by one run. In a loop the
    // lines of earlier cases are included, so such counts are made after the loop or grow with it.
    long countLog(const std::string& text)
    {
        long n = 0;
        for (const std::string& line : nxLogLines(m_dir + "/log/NxInstallMgr.log"))
            n += line.find(text) != std::string::npos;
        return n;
    }

    // One transaction object for all runs of a test. As a member of the fixture it outlives the
    // Run objects, which are locals of the tests and point to it.
    DBtran m_tran;
};

// ---- Package list per operation ------------------------------------------------------

TEST_F(ProcessorListsTest, PackageListPerOperation)
{
    // Installed in mixed order: the lists read from the database must come out as 1, 2, 51 all the
    // same.
    installAll(5, {51, 1, 2});
    std::vector<PackageInformation> catalogue;
    ASSERT_EQ(NXKelPackages(&m_tran).GetListofAllAvailablePackages(catalogue, 1), 0);
    Ids defaults;
    for (const PackageInformation& record : catalogue)
        defaults.push_back(static_cast<int>(record.getint64(PackageInformation::packageId)));
    // The default list is taken from the catalogue and not written down here. This guard keeps the
    // comparison from passing with two empty or nearly empty lists.
    ASSERT_GT(defaults.size(), 10u);

    // The table sets the operation and the mode against the source of the list: the request, the
    // installed packages, or the catalogue. Where the request's 705 is expected the request wins;
    // where installed packages are expected 705 must be gone.
    struct Case {
        const char* name;
        int operation;
        Ids request; // the request's packages (none: no package list)
        bool uninstallMode;
        int clientId;
        Ids expected;
        bool listAbsent = false; // no package list afterwards
    };
    const Ids installed{1, 2, 51};
    // Uninstall order: a package before the packages it needs.
    const Ids uninstallOrder{51, 1, 2};
    // In the uninstall order 51 comes first because it needs 1, and 1 comes before 2 because it
    // needs 2.
    for (const Case& c : std::vector<Case>{
             {"configuration drops the request's list", op::GET_CLIENT_CONFIG, {705}, false, 5, installed},
             {"configuration without a list", op::GET_CLIENT_CONFIG, {}, false, 5, installed},
             {"client list keeps the request's list", op::GET_CLIENT_LIST, {705}, false, 5, {705}},
             {"client list without a list", op::GET_CLIENT_LIST, {}, false, 5, installed},
             {"client list in uninstall mode", op::GET_CLIENT_LIST, {705}, true, 5, installed},
             {"default list", op::GET_DEFAULT_XML, {}, false, 5, defaults},
             {"default request keeps its list", op::GET_DEFAULT_XML, {705}, false, 5, {705}},
             {"check of an uninstall keeps its list", op::CHECK_UNINSTALL_REQUIREMENTS, {705, 1}, true, 5, {705, 1}},
             {"check of an uninstall without a list", op::CHECK_UNINSTALL_REQUIREMENTS, {}, true, 5, {}, true},
             {"install of a new client", op::INSTALL_CLIENT, {20, 1}, false, 0, {20, 1}},
             {"install of a client on its release", op::INSTALL_CLIENT, {20}, false, 5, {20}},
             {"uninstall of the client", op::UNINSTALL_CLIENT, {705}, true, 5, uninstallOrder},
         }) {
        SCOPED_TRACE(c.name);
        auto r = run(c.operation, {.packages = c.request}, c.clientId, c.uninstallMode);
        // With release 11 and previous id 16 the client counts as being on its release, so an
        // install keeps the request's {20}. The upgrade tests use 15, and there the installed
        // packages are added.
        r->cache.SetPelorusRelease("11");
        r->cache.SetClientPreviousReleaseId(16);
        ASSERT_TRUE(r->processor->FillXmlComponents()) << r->processor->GetErrorString();
        // Without a request list this check must not make one, so the absence itself is tested;
        // ids would give the same empty result for a list that was created.
        if (c.listAbsent) {
            EXPECT_EQ(r->list(), nullptr);
            continue;
        }
        ASSERT_NE(r->list(), nullptr);
        EXPECT_EQ(ids(r->list()), c.expected);
    }
}

TEST_F(ProcessorListsTest, ListsFromTheDatabaseCarryNamesAndTheirMark)
{
    installAll(5, {51, 1, 2});
    {
        // The request's 705 is replaced by the installed 1, 2 and 51, hence the names at positions
        // 0 and 2. The logged line records that the request's list was set aside.
        auto r = run(op::GET_CLIENT_CONFIG, {.packages = {705}});
        ASSERT_TRUE(r->processor->FillXmlComponents());
        EXPECT_EQ(r->list()->item<PackageInformation>(0).getstring(PackageInformation::packageName), "File System");
        EXPECT_EQ(r->list()->item<PackageInformation>(2).getstring(PackageInformation::packageName), "Media Agent");
        EXPECT_EQ(countLog("Ignoring components."), 1);
    }
    {
        // The de-configuration list: each record with status 1, written out
        // with the response.
        auto r = run(op::UNINSTALL_CLIENT, {.packages = {}}, 5, true);
        ASSERT_TRUE(r->processor->FillXmlComponents());
        ASSERT_EQ(r->list()->size(), 3u);
        for (const CNMessageBase& record : *r->list()) {
            EXPECT_EQ(record.getint64(PackageInformation::autoDiscovered), 1);
            EXPECT_FALSE(record.getstring(PackageInformation::packageName).empty());
            EXPECT_TRUE(record.getXmlWriteFlag());
        }
        // The objects follow the list.
        auto init = run(op::UNINSTALL_CLIENT, {.packages = {}}, 5, true);
        // A second run, because the first has already had its list filled. The objects must stand
        // in uninstall order, dependants before what they need.
        ASSERT_TRUE(init->processor->InitializeAndValidateXML()) << init->processor->GetErrorString();
        EXPECT_EQ(ids(init->processor->GetApplicationObjects()), (Ids{51, 1, 2}));
    }
}

TEST_F(ProcessorListsTest, ClientUpgradeAddsTheInstalledPackagesTheRequestLacks)
{
    // Installed: 1, 2, 51 and the expired 906, 907 (SharePoint) and 908
    // (FSDM). The request names 1 and 101.
    installAll(5, {1, 2, 51, 906, 907, 908});
    // The previous id 15 against release 11 makes this install an upgrade, which is what turns on
    // the adding of installed packages.
    auto r = run(op::INSTALL_CLIENT, {.packages = {1, 101}});
    r->cache.SetPelorusRelease("11");
    r->cache.SetClientPreviousReleaseId(15);
    ASSERT_TRUE(r->processor->FillXmlComponents()) << r->processor->GetErrorString();
    // In install order: 2 before the 1 it is needed by; 906 and 907 both
    // become 101, which the request has; 908 becomes 705.
    EXPECT_EQ(ids(r->list()), (Ids{1, 101, 2, 51, 705}));
    // The first two records come from the request; those from index 2 on were added. Their
    // presentOnClient must have been set to 0 on purpose, so isSet is checked as well, since a
    // field that was never written could also read as 0.
    for (std::size_t i = 2; i < r->list()->size(); ++i) {
        const auto& record = r->list()->item<PackageInformation>(i);
        EXPECT_TRUE(record.isSet(PackageInformation::presentOnClient));
        EXPECT_EQ(record.getint64(PackageInformation::presentOnClient), 0);
        EXPECT_FALSE(record.getstring(PackageInformation::packageName).empty());
    }
    // Both flags are set by the expired packages found. The SharePoint flag is set even though its
    // replacement 101 was in the request already and was not added.
    EXPECT_TRUE(r->cache.GetFSDMSTXUpgradeFlag());
    EXPECT_TRUE(r->cache.GetSharePointSTXUpgradeFlag());
    // The replacement is logged for each expired package, but the line about adding a missing
    // package appears just for what really goes into the list. So 705 has one and 101 has none.
    EXPECT_EQ(countLog("Adding Sharepoint package for expired package ID [906] for client upgrade operation."), 1);
    EXPECT_EQ(countLog("Adding Sharepoint package for expired package ID [907] for client upgrade operation."), 1);
    EXPECT_EQ(countLog("Adding FSDM package for expired package ID [908] for client upgrade operation."), 1);
    EXPECT_EQ(countLog("Adding missing package ID [705] for client upgrade operation."), 1);
    EXPECT_EQ(countLog("Adding missing package ID [101]"), 0);

    // Without 101 in the request, the two expired SharePoint packages give it
    // once.
    auto once = run(op::INSTALL_CLIENT, {.packages = {1}});
    once->cache.SetPelorusRelease("11");
    once->cache.SetClientPreviousReleaseId(15);
    ASSERT_TRUE(once->processor->FillXmlComponents());
    // 906 is read before 908, so 101 comes before 705. 907 leads to 101 again and must not add a
    // second record.
    EXPECT_EQ(ids(once->list()), (Ids{1, 2, 51, 101, 705}));
}

TEST_F(ProcessorListsTest, HubnodeSyncupIsNotedForTheHubnodesOwnClient)
{
    // The pass without packages has to come first: the row written for the second pass stays in
    // the database, and in the other order both passes would see it.
    for (bool packages : {false, true}) {
        SCOPED_TRACE(packages);
        if (packages)
            install(2, 20);
        // The entry runs as client 2 and names package 20 both times. The one difference between
        // the passes is whether 20 is installed there, and the flag must follow that.
        auto r = run(op::INSTALL_CLIENT, {.packages = {20}}, 2);
        r->cache.SetPelorusRelease("11");
        r->cache.SetClientPreviousReleaseId(16);
        ASSERT_TRUE(r->processor->FillXmlComponents());
        EXPECT_EQ(r->cache.GetHNSyncupFlag(), packages);
    }
}

TEST_F(ProcessorListsTest, FailedReadsFailTheListAndInitialisation)
{
    installAll(5, {1, 2, 51});
    // The field error is what the processor reports after filling the list, empty where the
    // failing step sets no text. The field clientError is the message in the cache after a full
    // initialisation, which is there even when the text is empty.
    struct Case {
        const char* name;
        int operation;
        bool uninstallMode;
        const char* fault;
        std::string error;
        long long clientError;
    };
    // The install cases rely on the upgrade releases set below, as an install on the current
    // release would not read the installed packages for its list. The configured state of a
    // MediaAgent package has a message code of its own.
    for (const Case& c : std::vector<Case>{
             {"configuration", op::GET_CLIENT_CONFIG, false, NXIM_OP_CLIENT_PACKAGES,
              "Failed to get list of installed packages from DB.", NX_MSG_OPERATION_FAILED},
             {"uninstall", op::UNINSTALL_CLIENT, true, NXIM_OP_CLIENT_INSTALLED_PACKAGES,
              "Failed to get list of installed packages from DB.", NX_MSG_OPERATION_FAILED},
             {"upgrade", op::INSTALL_CLIENT, false, NXIM_OP_CLIENT_INSTALLED_PACKAGES,
              "Failed to get list of installed packages from DB.", NX_MSG_OPERATION_FAILED},
             {"release", op::INSTALL_CLIENT, false, NXIM_OP_RELEASE_ID, "Failed to get pelorus release Id. for [11]",
              NX_MSG_OPERATION_FAILED},
             {"de-configuration dependants", op::DECONFIGURE_CLIENT, true, NXIM_OP_DEPENDENTS, "",
              NX_MSG_OPERATION_FAILED},
             {"MediaAgent configured state", op::DECONFIGURE_MEDIA_AGENT, true, NXIM_OP_PACKAGE_CONFIGURED, "",
              NX_MSG_SRM_PACKAGE_UNREADABLE},
         }) {
        SCOPED_TRACE(c.name);
        auto r = run(c.operation, {.packages = {1}}, 5, c.uninstallMode);
        r->cache.SetPelorusRelease("11");
        r->cache.SetClientPreviousReleaseId(15);
        {
            // The block ends the fault with the first call, so that the second run can arm it
            // afresh for its own call.
            NxFaultInjection::ScopedArm arm(c.fault, 5);
            EXPECT_FALSE(r->processor->FillXmlComponents());
        }
        EXPECT_EQ(r->processor->GetErrorString(), c.error);
        // A new run, since the first one has already failed and holds an error. The initialisation
        // must turn the same failed read into a client error.
        auto init = run(c.operation, {.packages = {1}}, 5, c.uninstallMode);
        init->cache.SetPelorusRelease("11");
        init->cache.SetClientPreviousReleaseId(15);
        NxFaultInjection::ScopedArm arm(c.fault, 5);
        EXPECT_FALSE(init->processor->InitializeAndValidateXML());
        // A failed list must leave no objects behind, so that a driver has nothing half prepared
        // to work on.
        EXPECT_TRUE(init->processor->GetApplicationObjects().empty());
        EXPECT_EQ(errorCode(init->cache), c.clientError);
    }
}

TEST_F(ProcessorListsTest, APackageWithoutANameStopsTheDeconfigurationList)
{
    // 9001 is installed but the catalogue has no name for it.
    exec("INSERT INTO kelPackage (id, name) VALUES (9001, 'gone')");
    installAll(5, {2, 9001});
    // Foreign keys are switched off so that the delete can leave the installed row of 9001 without
    // its catalogue entry. The package had to exist before, when it was installed.
    exec("PRAGMA foreign_keys = OFF; DELETE FROM kelPackage WHERE id = 9001");
    auto r = run(op::UNINSTALL_CLIENT, {.packages = {}}, 5, true);
    EXPECT_FALSE(r->processor->FillXmlComponents());
    // Here the client error is set while the list is being filled, before any full initialisation,
    // and the text names the id, as there is no name to show.
    EXPECT_EQ(errorCode(r->cache), static_cast<long long>(NX_MSG_INVALID_PACKAGE_ID));
    EXPECT_EQ(r->processor->GetErrorString(), "Failed to package name from package ID 9001.");
    // The records before it stay.
    EXPECT_EQ(ids(r->list()), (Ids{2}));
}

// ---- De-configuration lists ---------------------------------------------------------

TEST_F(ProcessorListsTest, WholeClientDeconfigurationLeavesHubnodeAndMediaAgentPackagesOut)
{
    // The list is what the two functions receive and change in place. The flag tells whether the
    // cache has noted MediaAgent information for this operation, which in the table happens just
    // when 51 is installed and also listed.
    struct Case {
        const char* name;
        Ids installed; // on client 5 (a MediaAgent when 51, 1301 or 2003 is installed)
        Ids list;
        Ids expected;
        bool mediaAgentFlag;
    };
    // In the first case 20 goes, 21 and 801 go because they need it, and 1 and 2 go as base
    // packages. 705 stays although it needs 1. In the second case 20 is not listed: 21 still goes,
    // but the base packages stay.
    for (const Case& c : std::vector<Case>{
             {"Hubnode: its packages, dependants and base packages go", {}, {1, 2, 20, 21, 705, 801}, {705}, false},
             {"Hubnode dependants go also without the Hubnode", {}, {1, 2, 21, 705}, {1, 2, 705}, false},
             {"no Hubnode package: base packages stay", {}, {1, 2, 705}, {1, 2, 705}, false},
             {"MediaAgent: its packages, dependants and base packages go", {51}, {1, 2, 51, 52, 705}, {705}, true},
             {"not a MediaAgent: list unchanged", {}, {1, 2, 52, 705}, {1, 2, 52, 705}, false},
             {"MediaAgent without its package in the list", {51}, {1, 2, 52, 705}, {1, 2, 705}, false},
         }) {
        SCOPED_TRACE(c.name);
        // Each case needs its own installed packages, since these decide whether client 5 is a
        // MediaAgent.
        exec("DELETE FROM kelInstalledPackages");
        installAll(5, c.installed);
        auto r = run(op::DECONFIGURE_CLIENT, {.noPackageList = true}, 5, true);
        // A copy, because both calls edit the list. The second gets what the first has left, so
        // the expected value is the joint result.
        Ids list = c.list;
        ASSERT_TRUE(r->processor->RemoveHNComponentsForClientDeConfigOperation(list));
        ASSERT_TRUE(r->processor->RemoveMAComponentsForClientDeConfigOperation(list));
        EXPECT_EQ(list, c.expected);
        EXPECT_EQ(r->cache.isMAInfoForClientDeconfigOperationSet(), c.mediaAgentFlag);
    }
    // Counted over all cases, therefore as lower bounds. Four cases have no MediaAgent package
    // installed, and 21 is in the list of two cases.
    EXPECT_GE(countLog("Client [web01] is not MediaAgent, no need to drop MA dependent packages"), 3);
    EXPECT_GE(countLog("Removing HN related package [21] from the list "), 2);

    // The whole operation: the client's packages less the adjustment, in
    // uninstall order, and their objects.
    exec("DELETE FROM kelInstalledPackages");
    // Now through the real operation: the request's {1} gives way to the installed packages, 51
    // and its dependant 52 are taken out, 1 and 2 go with them, and 705 is left.
    installAll(5, {1, 2, 51, 52, 705});
    auto r = run(op::DECONFIGURE_CLIENT, {.packages = {1}}, 5, true);
    ASSERT_TRUE(r->processor->InitializeAndValidateXML()) << r->processor->GetErrorString();
    EXPECT_EQ(ids(r->list()), (Ids{705}));
    EXPECT_EQ(ids(r->processor->GetApplicationObjects()), (Ids{705}));
}

TEST_F(ProcessorListsTest, MediaAgentDeconfigurationListsItsPackagesAndFreeBasePackages)
{
    // Each list holds the MediaAgent packages with their configured dependants first, then the
    // base packages that no other configured agent needs.
    struct Case {
        const char* name;
        Ids configured;
        Ids expected;
    };
    // In the first case 51 brings 52 with it, and of the base packages 2 alone is free. 1301 is
    // also a package 52 needs, but it is not configured there and so is not listed.
    for (const Case& c : std::vector<Case>{
             // 705 needs 1: base 1 stays configured for it; 2 is needed only
             // by the base package 1.
             {"a base package another agent needs stays", {1, 2, 51, 52, 705}, {51, 52, 2}},
             {"base packages needed only by MediaAgent and base packages", {1, 2, 51}, {51, 1, 2}},
             // 52 needs both 51 and 1301: it is listed under each.
             {"a shared dependant is listed twice", {1301, 51, 52}, {51, 52, 1301, 52}},
             {"nothing configured", {}, {}},
             {"a dependant not configured is not listed", {51, 1}, {51, 1}},
         }) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM kelInstalledPackages");
        installAll(5, c.configured);
        auto r = run(op::DECONFIGURE_MEDIA_AGENT, {.noPackageList = true}, 5, true);
        // Starts with packages that are in no expected result. Both must be gone afterwards, which
        // shows that the call replaces the list and does not add to it.
        Ids list{705, 20};
        ASSERT_TRUE(r->processor->AddMAAndBaseComponentsForMADeConfigOperation(list));
        EXPECT_EQ(list, c.expected);
    }
    // The operation lists each package once, in uninstall order, and builds
    // one object for each.
    exec("DELETE FROM kelInstalledPackages");
    // The function alone would give 51, 52, 1301, 52, as the table shows. The operation drops the
    // second 52 and puts the remaining one first, because it needs both of the others.
    installAll(5, {1301, 51, 52});
    auto r = run(op::DECONFIGURE_MEDIA_AGENT, {.packages = {20}}, 5, true);
    ASSERT_TRUE(r->processor->InitializeAndValidateXML()) << r->processor->GetErrorString();
    EXPECT_EQ(ids(r->processor->GetApplicationObjects()), (Ids{52, 51, 1301}));
    EXPECT_EQ(countLog("Package ID [52] is listed more than once, keeping it once"), 1);
}

TEST_F(ProcessorListsTest, ADeconfigurationListFailsWhenItsReadsFail)
{
    installAll(5, {1, 2, 51, 52});
    auto r = run(op::DECONFIGURE_CLIENT, {.noPackageList = true}, 5, true);
    Ids list{1, 2, 51, 52};
    // The third argument keeps the fault in force over repeated reads, so that this one guard
    // makes all three calls below fail.
    NxFaultInjection::ScopedArm arm(NXIM_OP_DEPENDENTS, 5, 100);
    EXPECT_FALSE(r->processor->RemoveHNComponentsForClientDeConfigOperation(list));
    EXPECT_FALSE(r->processor->RemoveMAComponentsForClientDeConfigOperation(list));
    EXPECT_FALSE(r->processor->AddMAAndBaseComponentsForMADeConfigOperation(list));
    // The list holds no 20, yet its dependants are read: Hubnode dependants go even when the
    // Hubnode package is not listed. The line for 51 comes twice, from the second and the third
    // call.
    EXPECT_EQ(countLog("Error in getting the HN  package's [20] dependent packages."), 1);
    EXPECT_EQ(countLog("Error in getting the MA  package's [51] dependent packages."), 2);
    // With the dependants fault still armed, the error now names the configured state. This shows
    // that the state of a MediaAgent package is read before its dependants are.
    NxFaultInjection::ScopedArm configured(NXIM_OP_PACKAGE_CONFIGURED, 5);
    EXPECT_FALSE(r->processor->AddMAAndBaseComponentsForMADeConfigOperation(list));
    EXPECT_EQ(countLog("Unable to figure out whether package ID [51] is installed on client ID [5] "), 1);
}

// ---- Add-on packages and duplicates -------------------------------------------------

TEST_F(ProcessorListsTest, AddOnPackagesOfTheRequestsPackages)
{
    // 402 adds to the file system (1), 404 to the MediaAgent (51); 3000 is
    // an add-on package itself. Only add-ons installed on the client count.
    addOnPackage(402, 1);
    addOnPackage(404, 51);
    addOnPackage(3000, 0);
    // 404 is left out on purpose, so that 51 has an add-on in the catalogue but none on the
    // client.
    installAll(5, {1, 402, 51});
    struct Case {
        const char* name;
        Ids request;
        Ids expected;
    };
    // The doubled result for {1, 1} is what filling the list gives. The duplicates are removed
    // later, during the initialisation, as the next test shows.
    for (const Case& c : std::vector<Case>{
             {"the add-on is appended", {1}, {1, 402}},
             {"an add-on already listed is not", {402, 1}, {402, 1}},
             {"no add-on", {2}, {2}},
             {"an add-on not installed is not", {51}, {51}},
             {"an add-on package itself", {3000}, {3000}},
             {"remembered twice, appended twice", {1, 1}, {1, 1, 402, 402}},
         }) {
        SCOPED_TRACE(c.name);
        // Add-ons are looked up for the packages of the request, so this uses an operation on
        // packages, not one on the whole client.
        auto r = run(op::DECONFIGURE_PACKAGES, {.packages = c.request});
        ASSERT_TRUE(r->processor->FillXmlComponents());
        EXPECT_EQ(ids(r->list()), c.expected);
    }
    // A package node without an id fails the check.
    auto r = run(op::UNINSTALL_PACKAGES, {.packages = {1}});
    // Appends a record with no fields set. Its id reads as 0, which fails the check, and the
    // record is left in the list.
    r->list()->append();
    EXPECT_FALSE(r->processor->FillXmlComponents());
    EXPECT_EQ(ids(r->list()), (Ids{1, 0}));
    // Without a list there is nothing to check.
    auto none = run(op::UNINSTALL_PACKAGES, {.noPackageList = true});
    EXPECT_TRUE(none->processor->FillXmlComponents());
    EXPECT_EQ(none->list(), nullptr);
}

TEST_F(ProcessorListsTest, EveryPackageGetsOneObjectWhateverTheSourceOfADuplicate)
{
    addOnPackage(402, 1);
    installAll(5, {1, 402});
    // Two results are compared because they can differ: the objects the processor made, and the
    // list left in the request.
    struct Case {
        const char* name;
        int operation;
        Ids request;
        Ids objects;
        Ids requestAfter; // the request's list after initialisation
    };
    // With {1, 20, 1} the second 1 is dropped and the add-on 402 is appended once, giving 1, 20,
    // 402. An install puts 1 before the 20 that needs it, but does so in its copy.
    for (const Case& c : std::vector<Case>{
             // 1 brings its installed add-on 402 along.
             {"request names a package twice", op::DECONFIGURE_PACKAGES, {1, 20, 1}, {1, 20, 402}, {1, 20, 402}},
             {"add-on remembered twice", op::DECONFIGURE_PACKAGES, {1, 1}, {1, 402}, {1, 402}},
             // An install works on its ordered copy: the request stays.
             {"install names a package twice", op::INSTALL_CLIENT, {20, 1, 20}, {1, 20}, {20, 1, 20}},
         }) {
        SCOPED_TRACE(c.name);
        auto r = run(c.operation, {.packages = c.request, .packageExtra = "packageName=\"p\""}, 0);
        // The run is made with client 0, which suits the new client of an install. The
        // de-configurations need the client whose packages were installed above, so the id is set
        // before the initialisation.
        r->cache.SetClientId(c.operation == op::INSTALL_CLIENT ? 0 : 5);
        ASSERT_TRUE(r->processor->InitializeAndValidateXML()) << r->processor->GetErrorString();
        EXPECT_EQ(ids(r->processor->GetApplicationObjects()), c.objects);
        EXPECT_EQ(ids(r->list()), c.requestAfter);
    }
}

TEST_F(ProcessorListsTest, ReaderListsTheClientsInstalledPackages)
{
    installAll(5, {51, 1});
    NxInstallManagerDBReader reader(&m_tran);
    // Starts with an id that is not installed, to show that the reader empties the vector before
    // it fills it.
    Ids installed{7};
    ASSERT_EQ(reader.GetClientInstalledPackages(5, installed, false, false, true), 0);
    EXPECT_EQ(installed, (Ids{1, 51}));
    // Client 6 has no packages here. That is no error: the call returns 0 and the vector is
    // emptied of the earlier ids.
    ASSERT_EQ(reader.GetClientInstalledPackages(6, installed, true, true, false), 0);
    EXPECT_TRUE(installed.empty());

    CNMessageList records(PackageInformation::classDef());
    ASSERT_EQ(reader.GetClientPackages(5, records), 0);
    ASSERT_EQ(ids(&records), (Ids{1, 51}));
    EXPECT_EQ(records.item<PackageInformation>(1).getstring(PackageInformation::packageName), "Media Agent");
    // This reader does not empty its output when the client has no packages: the two records of
    // client 5 remain, so a caller must not take a filled list as a sign that the client has
    // packages.
    ASSERT_EQ(reader.GetClientPackages(6, records), 0);
    EXPECT_EQ(records.size(), 2u);
    // The code of the failed query is passed back as the result, and the records from before are
    // left as they were.
    NxFaultInjection::ScopedArm arm(NXDB_OP_QUERY, 1);
    EXPECT_EQ(reader.GetClientPackages(5, records), 1);
    EXPECT_EQ(records.size(), 2u);
}

// ---- Install and de-configuration checks, console events ------------------------------

// A package whose pre-install and pre-uninstall phases answer as told. It
// reports no instances, so the processor keeps it as one object of its list.
class CheckedPackage : public NXInstallManagerApplication {
public:
    // Holds a reference to the caller's counter, not a copy, so that a test can still read the
    // number of checks made. The counter must outlive the object.
    CheckedPackage(PackageInformation& record, NXCache* cache, DBtran* tran, int answer, std::string reason, int& calls)
        : NXInstallManagerApplication(record, nullptr, cache, tran), m_answer(answer), m_reason(std::move(reason)),
          m_calls(calls)
    {
    }
    bool GetListOfInstances(std::vector<KELApplicationInstance>&) override { return false; }
    // The two phases report differently: the install check is reduced to yes or no, while the
    // uninstall check passes the number on, since the processor tells some codes apart.
    bool ExecutePreInstallPhase() override { return answer("ExecutePreInstallPhase") == 0; }
    int ExecutePreUnInstallPhase() override { return answer("ExecutePreUnInstallPhase"); }

private:
    int answer(const char* function)
    {
        // Counted before the answer is looked at, so a refusing package is included in the number
        // of calls.
        ++m_calls;
        // The error text is set for a refusal with a reason only. Without one the processor has to
        // find its own wording, which the tests check as well.
        if (m_answer != 0 && !m_reason.empty())
            SetError(function, m_reason.c_str());
        return m_answer;
    }
    int m_answer;
    std::string m_reason;
    int& m_calls;
};

// Replaces the processor's own application objects by checked ones, so that a test decides what
// each package answers without needing the real requirements in the database.
class ProcessorChecksTest : public ProcessorListsTest {
protected:
    struct Package {
        int id;
        const char* name;
        int answer = 0; // 0 allows; anything else refuses
        std::string reason = {};
    };
    // Adds one checked object per package to the processor of `r`.
    void add(Run& r, const std::vector<Package>& packages)
    {
        for (const Package& p : packages) {
            PackageInformation record;
            record.setint64(PackageInformation::packageId, p.id);
            record.setstring(PackageInformation::packageName, p.name);
            record.setint64(PackageInformation::presentOnClient, 1);
            NXInstallManagerApplication* object =
                new CheckedPackage(record, &r.cache, &m_tran, p.answer, p.reason, m_calls);
            // Goes through the same entry that the processor uses for its objects. As the package
            // reports no instances it is listed as one object, in the order of the calls.
            ASSERT_TRUE(r.processor->ConstructApplicationObjectForMultipleInstances(object, record));
        }
    }
    // Shared by all objects of a test; a test with several cases has to set it back to 0 for each
    // of them.
    int m_calls = 0;
};

TEST_F(ProcessorChecksTest, InstallAndDeconfigurationChecksStopAtTheFirstRefusal)
{
    // The field calls is the number of packages asked. It shows where the processor stopped: with
    // three packages and a refusal by the second it must be 2.
    struct Case {
        const char* name;
        bool install;
        std::vector<Package> packages;
        bool allowed;
        int calls;
        long long error;
        std::string text;
    };
    // An install uses the package's reason if there is one, else a text with its name, or with its
    // id when the name is empty. A de-configuration uses the text of the catalogue, so "Jobs are
    // running" must not appear.
    for (const Case& c : std::vector<Case>{
             {"install allowed", true, {{1, "File System"}, {20, "Hubnode"}}, true, 2, 0, ""},
             {"install refused with the package's reason",
              true,
              {{1, "File System"}, {20, "Hubnode", 1, "Needs more memory"}, {51, "Media Agent"}},
              false,
              2,
              NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED,
              "Needs more memory"},
             {"install refused without a reason",
              true,
              {{20, "Hubnode", 1}},
              false,
              1,
              NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED,
              "The install requirements of Hubnode are not met on this client."},
             {"install refused of a package the request does not name",
              true,
              {{20, "", 1}},
              false,
              1,
              NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED,
              "The install requirements of package 20 are not met on this client."},
             {"de-configuration allowed", false, {{1, "File System"}, {20, "Hubnode"}}, true, 2, 0, ""},
             {"de-configuration refused: the catalogue's text",
              false,
              {{51, "Media Agent", -1, "Jobs are running"}, {1, "File System"}},
              false,
              1,
              NX_MSG_PACKAGE_UNINSTALL_NOT_ALLOWED,
              "Media Agent cannot be de-configured on this client: its requirements are not met."},
         }) {
        SCOPED_TRACE(c.name);
        m_calls = 0;
        // The request itself names no packages, so the objects added next are the only ones the
        // check can meet.
        auto r = run(c.install ? op::INSTALL_CLIENT : op::DECONFIGURE_PACKAGES, {.packages = {}});
        add(*r, c.packages);
        EXPECT_EQ(c.install ? r->processor->IsInstallAllowed() : r->processor->IsDeConfigureAllowed(), c.allowed);
        EXPECT_EQ(m_calls, c.calls);
        EXPECT_EQ(errorCode(r->cache), c.error);
        if (c.error) {
            EXPECT_EQ(errorLevel(r->cache), 2);
            EXPECT_EQ(r->cache.GetClientError()->getstring(NXInstallManager::KELError::errorString), c.text);
        }
    }
    // Totals over the whole table: one allowed check for each direction, three refused installs
    // and one refused de-configuration.
    EXPECT_EQ(countLog("Package(s) installation requirements are satisfied."), 1);
    EXPECT_EQ(countLog("Package(s) uninstallation requirements are satisfied."), 1);
    EXPECT_EQ(countLog("Phase [PreInstall Phase]is [FAILED]"), 3);
    EXPECT_EQ(countLog("Phase [PreUnInstall Phase]is [FAILED]"), 1);
}

TEST_F(ProcessorChecksTest, ConsoleEventsOfThePackagesAfterACommittedOperation)
{
    // The field events is the number of rows that remain after the transaction has ended, not the
    // number that sendEventsToConsole tried to write.
    struct Case {
        const char* name;
        bool hubnodeSyncup;
        bool servicePackUpdate;
        bool commit;
        long long events;
    };
    for (const Case& c : std::vector<Case>{
             {"one event per package", false, false, true, 2},
             {"Hubnode sync-up", true, false, true, 0},
             {"service-pack update", false, true, true, 0},
             {"rolled back", false, false, false, 0},
         }) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM EV_ConsoleEvent");
        // A transaction of this test alone, so that the case can commit it or roll it back. The
        // hint for writing is given before it is started.
        DBtran tran;
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), 0);
        auto r = run(op::INSTALL_CLIENT, {.packages = {}});
        // run has given the cache the fixture's transaction. It is replaced here, before the
        // events are sent, so that the events share the fate of the transaction that this case
        // ends.
        r->cache.SetDBTran(&tran);
        r->cache.SetInstallMode(true);
        r->cache.SetHNSyncupFlag(c.hubnodeSyncup);
        if (c.servicePackUpdate)
            r->cache.SetClientSPUpdateFlag();
        add(*r, {{1, "File System"}, {51, "Media Agent"}});
        // True is expected in every case: sending no events because of a sync-up or a service-pack
        // update is not a failure.
        EXPECT_TRUE(r->processor->sendEventsToConsole());
        // The rows are counted after the end of the transaction. In the last case the rollback
        // must leave none, so the events depend on the operation being committed.
        EXPECT_EQ(c.commit ? tran.commitTran() : tran.rollbackTran(), 0);
        EXPECT_EQ(scalar("SELECT count(*) FROM EV_ConsoleEvent"), c.events);
        if (c.events) {
            // The first event belongs to the package added first. Its arguments are a JSON array
            // with the package name and then the client name.
            EXPECT_EQ(text("SELECT arguments FROM EV_ConsoleEvent ORDER BY rowid LIMIT 1"),
                      R"(["File System","web01"])");
        }
    }
    EXPECT_EQ(countLog("sending event to GUI for client [web01]"), 2);
}

} // namespace
