// The request cache on a real domain database: GUID checks across client
// entries, installer classification, the upgrade, patch-only and
// configure-state decisions, and the per-client facts, with their failure
// paths through the fault-injection hook.
#include <gtest/gtest.h>

#include <set>

#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXDomainRowsSupport.h"

using namespace nxcachetest;

namespace {

// Clients 5 and 6 with different GUIDs are the common ground of these tests; what else a test
// needs it adds itself. The rows also rely on client 2 as the Hubnode's own client, named
// "hubnode".
class NxCacheDBTest : public NXDomainRowsTest {
protected:
    void SetUp() override
    {
        NXDomainRowsTest::SetUp();
        // The log scope works in m_dir, so it is opened after the base fixture's SetUp and closed
        // in TearDown before the base cleans up.
        m_logs = std::make_unique<LogScope>(m_dir);
        addClient(5, "web01", "GUID-A");
        addClient(6, "web02", "GUID-B");
    }
    void TearDown() override
    {
        m_logs.reset();
        NXDomainRowsTest::TearDown();
    }

    // A cache on `r`, at entry `index`, after the per-entry reset.
    void use(NXCache& cache, ClientSetup* r, unsigned long index = 0, unsigned long clientId = 0)
    {
        // The reset comes before the index and the id so that it cannot undo them. Calling use()
        // again on the same cache stands for moving to the next entry. `r` may be null in tests
        // that need nothing but a client id, and `clientId` 0 leaves the client to be found by
        // name.
        cache.SetClientSetup(r);
        cache.ClearClientSettings();
        cache.SetClientIndex(index);
        cache.SetClientId(static_cast<int>(clientId));
    }

    std::unique_ptr<LogScope> m_logs;
};

// ---- GUID checks ----------------------------------------------------------------

TEST_F(NxCacheDBTest, SecondEntryCannotBorrowTheFirstEntrysGUID)
{
    // Both entries present client A's GUID; only the first is client A.
    auto r = request("operationType=\"6\"", {{.name = "web01", .guid = "GUID-A", .packages = {1}},
                                             {.name = "web02", .guid = "GUID-A", .packages = {1}}});
    NXCache cache;
    // For the first entry the presented and the recorded GUID agree, which is also what makes the
    // uninstall count as sent by the installer.
    use(cache, r.get(), 0, 5);
    EXPECT_TRUE(cache.IsClientGUIDMatch());
    EXPECT_TRUE(cache.IsUninstallRequestByInstaller());
    EXPECT_EQ(cache.GetClientGUID(), "GUID-A");

    use(cache, r.get(), 1, 6);
    EXPECT_FALSE(cache.IsClientGUIDMatch());
    EXPECT_FALSE(cache.IsUninstallRequestByInstaller());
    // GetClientGUID answers the GUID recorded for client 6, not the "GUID-A" this entry presents.
    // Had the first entry's GUID been kept, the check above would have matched.
    EXPECT_EQ(cache.GetClientGUID(), "GUID-B");

    // Within one entry, a GUID read for another client id is read again.
    use(cache, r.get(), 0, 5);
    EXPECT_TRUE(cache.IsClientGUIDMatch());
    // No reset this time: a new client id alone has to make the kept GUID unusable.
    cache.SetClientId(6);
    EXPECT_FALSE(cache.IsClientGUIDMatch());
}

TEST_F(NxCacheDBTest, GUIDCheckSkipsAndCase)
{
    struct Case {
        const char* name;
        std::string flags;
        Entry entry;
        unsigned long clientId;
        // A false here covers both a GUID that differs and a check that is skipped. Letter case
        // matters in this comparison, unlike in IsClientUpgrade, where "guid-a" matches "GUID-A".
        bool match;
    };
    const Case cases[] = {
        {"matching", "0", {.name = "web01", .guid = "GUID-A"}, 5, true},
        {"case differs", "0", {.name = "web01", .guid = "guid-a"}, 5, false},
        {"built-in certificate", "4096", {.name = "web01", .guid = "GUID-A"}, 5, false},
        {"no GUID in the request", "0", {.name = "web01"}, 5, false},
        {"fresh client", "0", {.name = "web01", .guid = "GUID-A"}, 0, false},
        {"client without record", "0", {.name = "x", .guid = "GUID-A"}, 99, false},
    };
    for (const Case& c : cases) {
        auto r = request("requestFlags=\"" + c.flags + "\"", {c.entry});
        NXCache cache;
        use(cache, r.get(), 0, c.clientId);
        EXPECT_EQ(cache.IsClientGUIDMatch(), c.match) << c.name;
    }

    // A new database package for the entry's client skips the check.
    auto r = request("", {{.name = "web01", .guid = "GUID-A"}});
    NXCache cache;
    use(cache, r.get(), 0, 5);
    // The selection is recorded by client name, so the cache needs the entry's name to see that it
    // concerns this client.
    cache.SetClientName("web01");
    cache.SetDBPackageSelected("web01", 803);
    EXPECT_FALSE(cache.IsClientGUIDMatch());
    // Once client 5 has package 803 the selection is no longer new, and the same cache now does
    // the check. The skipped answer must therefore not be kept.
    install(5, 803);
    EXPECT_TRUE(cache.IsClientGUIDMatch());
}

// ---- Installer classification ---------------------------------------------------

TEST_F(NxCacheDBTest, RequestByInstaller)
{
    struct Case {
        const char* name;
        std::string attributes;
        Entry first;
        // byInstaller holds for operation types 0 and 1, installByInstaller for 0 alone, hence the
        // one row in which they differ. Both need a package in the first entry, and either the
        // remoteClient mark or the Hubnode's own client name.
        bool byInstaller;
        bool installByInstaller;
    };
    const std::string remoteInstall = "remoteClient=\"1\" operationType=\"0\"";
    const Case cases[] = {
        {"remote client install", remoteInstall, {.name = "web01", .packages = {1}}, true, true},
        {"remote requirements check",
         "remoteClient=\"1\" operationType=\"1\"",
         {.name = "web01", .packages = {1}},
         true,
         false},
        {"sent by the Hubnode's own client", "operationType=\"0\"", {.name = "hubnode", .packages = {1}}, true, true},
        {"sent by another client", "operationType=\"0\"", {.name = "web01", .packages = {1}}, false, false},
        {"no client name", "operationType=\"0\"", {.packages = {1}}, false, false},
        {"not an install", "remoteClient=\"1\" operationType=\"2\"", {.name = "web01", .packages = {1}}, false, false},
        {"no operation", "remoteClient=\"1\"", {.name = "web01", .packages = {1}}, false, false},
        {"empty package list", remoteInstall, {.name = "web01"}, false, false},
        {"no package list", remoteInstall, {.name = "web01", .noPackageList = true}, false, false},
    };
    for (const Case& c : cases) {
        auto r = request(c.attributes, {c.first});
        NXCache cache;
        // No client id is given, so the classification works from the request and the entry's
        // name.
        use(cache, r.get());
        EXPECT_EQ(cache.IsRequestByInstaller(), c.byInstaller) << c.name;
        EXPECT_EQ(cache.IsInstallRequestByInstaller(), c.installByInstaller) << c.name;
    }
}

// ---- Upgrade and patch-only decisions -------------------------------------------

TEST_F(NxCacheDBTest, ClientUpgrade)
{
    struct Case {
        const char* name;
        std::string attributes;
        Entry entry;
        unsigned long clientId;
        bool upgrade;
    };
    // request() puts this text among the attributes of the request element. The leading ">" ends
    // that start tag early, and the trailing "/" together with the ">" that follows closes
    // installOptions, which becomes a child element.
    const std::string upgrade = "><installOptions upgradeMode=\"1\"/";
    // An upgrade needs all of upgrade mode, a presented GUID and a known client whose recorded
    // GUID is the same apart from case. The client comes from the id or, with id 0, from the name,
    // so the row with neither fails.
    const Case cases[] = {
        {"by name, GUID in another case", upgrade, {.name = "web01", .guid = "guid-a"}, 0, true},
        {"by id", upgrade, {.guid = "GUID-A"}, 5, true},
        {"no upgrade mode", "", {.name = "web01", .guid = "GUID-A"}, 0, false},
        {"no GUID", upgrade, {.name = "web01"}, 0, false},
        {"no name", upgrade, {.guid = "GUID-A"}, 0, false},
        {"other client's GUID", upgrade, {.name = "web02", .guid = "GUID-A"}, 0, false},
        {"unknown client", upgrade, {.name = "nobody", .guid = "GUID-A"}, 0, false},
    };
    for (const Case& c : cases) {
        auto r = request(c.attributes, {c.entry});
        NXCache cache;
        use(cache, r.get(), 0, c.clientId);
        EXPECT_EQ(cache.IsClientUpgrade(), c.upgrade) << c.name;
    }
}

// The dispatch's question whether a request waits on the request semaphore:
// an install that only updates the patch level becomes a patch report (33)
// for the recorded client and does not wait; the reads and reports never
// wait; every other type does.
TEST_F(NxCacheDBTest, TheDispatchSendsOnlyChangingRequestsThroughTheSemaphore)
{
    // Packages 1 and 51 are what client 5 already has. The first request below names just these,
    // the second also names 20 and so brings something new.
    for (int package : {1, 51})
        install(5, package);
    const std::string patch = "remoteClient=\"1\" operationType=\"0\"><installOptions upgradeMode=\"1\"/";
    const std::string release = "<versionInfo><release releaseString=\"11\"/></versionInfo>";
    auto patchOnly = request(patch, {{.name = "web01", .packages = {1, 51}, .clientExtra = release}});
    EXPECT_FALSE(isCriticalSectionNeeded(patchOnly.get()));
    // Asking the question changes the request itself: its operation type is rewritten, so code
    // that reads the request afterwards sees a report and no install.
    EXPECT_EQ(patchOnly->getint64(ClientSetup::operationType), NXInstallManager::UPDATE_SP_VERSION);
    unsigned long clientId = 0;
    EXPECT_EQ(XmlUtils::GetClientID(patchOnly.get(), 0, clientId), 0);
    // The request named its client by name alone; the id found for it has been written into the
    // entry.
    EXPECT_EQ(clientId, 5u);
    auto newPackage = request(patch, {{.name = "web01", .packages = {1, 20}, .clientExtra = release}});
    EXPECT_TRUE(isCriticalSectionNeeded(newPackage.get()));
    // A request that has to wait keeps its operation type.
    EXPECT_EQ(newPackage->getint64(ClientSetup::operationType), NXInstallManager::INSTALL_CLIENT);

    const std::set<int> skipping = {1, 2, 3, 5, 15, 21, 22, 31, 32, 33, 34, 37, 38};
    // The range runs past both ends of the listed types, so that unknown types, -1 included, are
    // seen to wait. Type 0 waits here because these requests have no upgrade mode and are not
    // remote.
    for (int type = -1; type <= 40; ++type) {
        auto r = request("operationType=\"" + std::to_string(type) + "\"", {{.name = "web01", .packages = {1}}});
        EXPECT_EQ(isCriticalSectionNeeded(r.get()), skipping.count(type) == 0) << "operation type " << type;
        // Outside the patch case the question leaves the request as it was.
        EXPECT_EQ(r->getint64(ClientSetup::operationType), type);
    }
}

TEST_F(NxCacheDBTest, InstallRequestThatOnlyUpdatesThePatchLevel)
{
    addClient(7, "vm01");
    addClient(8, "node1");
    addClient(9, "node2");
    for (int package : {1, 51})
        install(5, package);
    // The virtual client's package is recorded together with the node it is on, so whether it
    // counts as installed depends on the physical node.
    install(7, 1, "node1");
    // Package 20 is on the Hubnode's client and not on web01. That makes the "one missing" row
    // fail and the Hubnode's own row pass.
    install(2, 20);
    ClientProperties(7).setVirtualClient(true, nullptr);
    // vm01 currently runs on client 8, node1, which is the node its package row names. A request
    // that names no node is checked against this one.
    ClientProperties(7).setCurrentPhysicalNode(8, nullptr);
    const std::string patch = "remoteClient=\"1\" operationType=\"0\"><installOptions upgradeMode=\"1\"/";
    // Release 11 is the one the recorded clients have. A request with release 10 or with none is
    // not a mere patch update, even if its packages are all installed.
    const std::string release = "<versionInfo><release releaseString=\"11\"/></versionInfo>";
    const std::string otherRelease = "<versionInfo><release releaseString=\"10\"/></versionInfo>";

    struct Case {
        const char* name;
        std::string attributes;
        Entry entry;
        bool patchOnly;
        // The physical client the package check used: 0 for an ordinary client, the node's id for
        // a virtual one.
        unsigned long physical;
    };
    const Case cases[] = {
        {"all installed", patch, {.name = "web01", .packages = {1, 51}, .clientExtra = release}, true, 0},
        {"one missing", patch, {.name = "web01", .packages = {1, 20}, .clientExtra = release}, false, 0},
        {"other release", patch, {.name = "web01", .packages = {1}, .clientExtra = otherRelease}, false, 0},
        {"no release", patch, {.name = "web01", .packages = {1}}, false, 0},
        {"unknown client", patch, {.name = "nobody", .packages = {1}, .clientExtra = release}, false, 0},
        {"not remote",
         "operationType=\"0\"><installOptions upgradeMode=\"1\"/",
         {.name = "web01", .packages = {1}, .clientExtra = release},
         false,
         0},
        {"Hubnode's own client, not remote",
         "operationType=\"0\"><installOptions upgradeMode=\"1\"/",
         {.name = "hubnode", .packages = {20}, .clientExtra = release},
         true,
         0},
        {"no upgrade mode",
         "remoteClient=\"1\" operationType=\"0\"",
         {.name = "web01", .packages = {1}, .clientExtra = release},
         false,
         0},
        {"not an install",
         "remoteClient=\"1\" operationType=\"2\"><installOptions upgradeMode=\"1\"/",
         {.name = "web01", .packages = {1}, .clientExtra = release},
         false,
         0},
        {"built-in certificate",
         "requestFlags=\"4096\" " + patch,
         {.name = "web01", .packages = {1}, .clientExtra = release},
         false,
         0},
        {"virtual client on its current node",
         patch,
         {.name = "vm01", .packages = {1}, .clientExtra = release},
         true,
         8},
    };
    for (const Case& c : cases) {
        auto r = request(c.attributes, {c.entry});
        NXCache cache;
        use(cache, r.get());
        // This question comes first, because it looks up the client and its node;
        // GetPhysicalClientId then reports what was found.
        EXPECT_EQ(cache.IsInstallRequestToUpdateSPVersion(), c.patchOnly) << c.name;
        EXPECT_EQ(cache.GetPhysicalClientId(), c.physical) << c.name;
    }

    // A named physical node that lacks the package's row: not installed there.
    Entry onNode2{.name = "vm01", .packages = {1}, .clientExtra = release};
    auto named = request(patch, {onNode2});
    ClientSetup* req = named.get();
    auto* info = XmlUtils::GetClientComposition(req, 0)->getObjectAccessor(
        NXInstallManager::ClientsComposition::clientInfo, false);
    // The node is added to the parsed request, in the place where a sender would name it. It
    // overrides the node recorded as current, so the check is done for client 9 and not for client
    // 8.
    auto& node = info->getlistobject(App::ClientInfo::physicalClients, true)->append();
    node.setstring(NxEntities::ClientEntity::clientName, "node2");
    NXCache cache;
    use(cache, req);
    EXPECT_FALSE(cache.IsInstallRequestToUpdateSPVersion());
    EXPECT_EQ(cache.GetPhysicalClientId(), 9u);
    // The virtual mark comes from the client's recorded property; nothing in the request states
    // it.
    EXPECT_TRUE(cache.GetVirtualFlagFromDB());

    // A package whose state cannot be read counts as not installed.
    auto all = request(patch, {{.name = "web01", .packages = {1, 51}, .clientExtra = release}});
    NXCache failing;
    use(failing, all.get());
    // This request would pass as patch-only, so the failed package read alone turns the answer.
    // Treating the unknown as installed would turn a real install into a mere report.
    NxFaultInjection::ScopedArm arm(NXIM_OP_IS_INSTALLED, NXDB_E_BUSY);
    EXPECT_FALSE(failing.IsInstallRequestToUpdateSPVersion());
    // The client and the release were settled before the packages were read, and the failure does
    // not take them back.
    EXPECT_EQ(failing.GetClientId(), 5u);
    EXPECT_EQ(failing.GetPelorusRelease(), "11");
}

TEST_F(NxCacheDBTest, AdditionalPackages)
{
    install(5, 20);
    // Package 20 is installed and drops out. The rest comes back sorted with its duplicate kept:
    // 51, 20, 1, 51 becomes 1, 51, 51.
    auto r = request("", {{.name = "web01", .packages = {51, 20, 1, 51}}});
    NXCache cache;
    use(cache, r.get(), 0, 5);
    // The old content must go: the result replaces the list and is not appended to it.
    std::vector<int> extra = {99};
    EXPECT_TRUE(cache.GetAdditionalPackagesForInstallation(extra));
    EXPECT_EQ(extra, (std::vector<int>{1, 51, 51}));

    NxFaultInjection::arm(NXIM_OP_LIST_PACKAGES, NXDB_E_ERROR);
    EXPECT_FALSE(cache.GetAdditionalPackagesForInstallation(extra));
    // On failure the list is emptied as well, so a caller that ignores the result does not go on
    // with the packages of an earlier answer.
    EXPECT_TRUE(extra.empty());

    auto none = request("", {{.name = "web01", .noPackageList = true}});
    use(cache, none.get(), 0, 5);
    extra = {1};
    // A missing package list is not an error. It means nothing to add, and that too clears what
    // the caller passed in.
    EXPECT_TRUE(cache.GetAdditionalPackagesForInstallation(extra));
    EXPECT_TRUE(extra.empty());
}

// ---- Configure-state decisions --------------------------------------------------

TEST_F(NxCacheDBTest, ConfigureStateChange)
{
    // The three source clients differ in the last argument alone, so that value decides whether a
    // clone of them is configured.
    addClient(10, "srcConfigured", "", 16, 0);
    addClient(11, "srcDeconfigured", "", 16, 0x2);
    addClient(12, "srcRetired", "", 16, 0x4);
    // Client 13 is recorded but has no packages, which is the case of an existing client that is
    // treated as new.
    addClient(13, "empty");
    install(5, 1);
    mapPackage(51, 0, 20);    // an agent
    mapPackage(702, 0, 1500); // type code 1000 or more
    mapPackage(3000, 0, 30);  // an add-on package
    addOnPackage(3000);
    const std::string fromConfigured = "sourceClient=\"srcConfigured\"";
    const std::string fromDeconfigured = "sourceClient=\"srcDeconfigured\"";

    struct Case {
        const char* name;
        unsigned long clientId; // 0: not in the database
        Entry entry;
        // 1 means the client becomes configured, 2 that nothing changes, and 0 that it does not
        // end up configured. A deconfigured or retired source gives 0 whatever the packages are,
        // while a source that cannot be found is ignored.
        int state;
    };
    // For an existing client just the packages it lacks are looked at. With {1, 51} package 51
    // maps to type code 20 and gives 1. With {1, 702, 3000} package 702 has type code 1500 and
    // 3000 is an add-on, so neither counts and the answer is 2.
    const Case cases[] = {
        {"new client with packages", 0, {.name = "n", .packages = {1, 51}}, 1},
        {"new client, empty package list", 0, {.name = "n"}, 0},
        {"new client, no package list", 0, {.name = "n", .noPackageList = true}, 0},
        {"new client, virtual discovered",
         0,
         {.name = "n", .packages = {1}, .infoExtra = "<clientProps virtualDiscovered=\"1\"/>"},
         0},
        {"new client, restore-only, cloned from a configured source",
         0,
         {.name = "n", .packages = {1}, .entityExtra = fromConfigured, .packageExtra = "fullUse=\"0\""},
         0},
        {"new client cloned from a configured source",
         0,
         {.name = "n", .packages = {1}, .entityExtra = fromConfigured},
         1},
        {"new client cloned from a deconfigured source",
         0,
         {.name = "n", .packages = {1}, .entityExtra = fromDeconfigured},
         0},
        {"new client cloned from a retired source",
         0,
         {.name = "n", .packages = {1}, .entityExtra = "sourceClient=\"srcRetired\""},
         0},
        {"new client cloned from an unknown source",
         0,
         {.name = "n", .packages = {1}, .entityExtra = "sourceClient=\"nobody\""},
         1},
        {"existing client without packages is treated as new", 13, {.name = "empty", .packages = {1}}, 1},
        {"existing client, one more agent", 5, {.name = "web01", .packages = {1, 51}}, 1},
        {"existing client, only add-on and high type codes", 5, {.name = "web01", .packages = {1, 702, 3000}}, 2},
        {"existing client, unmapped package", 5, {.name = "web01", .packages = {1, 20}}, 2},
        {"existing client, nothing new", 5, {.name = "web01", .packages = {1}}, 2},
        {"existing client cloned from a deconfigured source",
         5,
         {.name = "web01", .packages = {1}, .entityExtra = fromDeconfigured},
         0},
    };
    for (const Case& c : cases) {
        auto r = request("", {c.entry});
        NXCache cache;
        use(cache, r.get(), 0, c.clientId);
        // The id alone does not mark the client as existing; the cache has to be told. Client 13
        // shows that even then a client without packages takes the path of a new one.
        if (c.clientId != 0)
            cache.SetClientPreExist();
        // -1 is none of the three states, so an output that was never written would show up.
        int state = -1;
        EXPECT_EQ(cache.GetClientConfigureStateChange(state), 0) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
    }
}

TEST_F(NxCacheDBTest, ConfigureStateFailuresAndTheKeptAnswer)
{
    install(5, 1);
    mapPackage(51, 0, 20);
    // Without a fault this request answers 1, because 51 is new and maps to an agent. Any other
    // answer below is the fault's doing.
    auto r = request("", {{.name = "web01", .packages = {1, 51}}});
    struct Case {
        const char* operation;
        // A failure to list packages is turned into -6, while a failure to classify a package
        // passes the database's own code through.
        int result;
    };
    const Case cases[] = {
        {NXIM_OP_ALL_PACKAGES, -6},
        {NXIM_OP_LIST_PACKAGES, -6},
        {NXIM_OP_PACKAGE_MAP, NXDB_E_BUSY},
        {NXIM_OP_ADD_ON_PACKAGE, NXDB_E_BUSY},
    };
    for (const Case& c : cases) {
        NXCache cache;
        use(cache, r.get(), 0, 5);
        cache.SetClientPreExist();
        int state = -1;
        {
            NxFaultInjection::ScopedArm arm(c.operation, NXDB_E_BUSY);
            EXPECT_EQ(cache.GetClientConfigureStateChange(state), c.result) << c.operation;
            // On failure the caller's state is left untouched, so the result has to be checked
            // before the state is used.
            EXPECT_EQ(state, -1) << c.operation;
        }
        // The entry's answer is now "no change".
        EXPECT_EQ(cache.GetClientConfigureStateChange(state), 0) << c.operation;
        // The fault is gone by now, yet the same entry answers 2 and not 1: a failed attempt
        // settles the entry. The caller has to act on the first result, since a repeated call
        // reports success.
        EXPECT_EQ(state, 2) << c.operation;
        // The next entry works it out again.
        use(cache, r.get(), 0, 5);
        cache.SetClientPreExist();
        EXPECT_EQ(cache.GetClientConfigureStateChange(state), 0) << c.operation;
        EXPECT_EQ(state, 1) << c.operation;
    }
}

TEST_F(NxCacheDBTest, PackagesStillInstalledAfterUninstall)
{
    for (int package : {1, 2, 20, 51})
        install(5, package);
    struct Case {
        std::vector<int> requested;
        bool noList;
        // This counts installed packages that the request does not name. Of 1, 2, 20 and 51 the
        // request {2, 51} leaves 2. Package 702 is not installed and takes nothing away, and an
        // empty or missing list leaves all 4.
        int remaining;
    };
    const Case cases[] = {
        {{2, 51}, false, 2}, {{1, 2, 20, 51}, false, 0}, {{}, false, 4}, {{}, true, 4}, {{702}, false, 4},
    };
    for (const Case& c : cases) {
        auto r = request("", {{.name = "web01", .packages = c.requested, .noPackageList = c.noList}});
        NXCache cache;
        use(cache, r.get(), 0, 5);
        EXPECT_EQ(cache.GetPackagesStillInstalledAfterUninstall(), c.remaining);
    }

    auto r = request("", {{.name = "web01", .packages = {1, 2, 20, 51}}});
    NXCache cache;
    use(cache, r.get(), 0, 6);
    EXPECT_EQ(cache.GetPackagesStillInstalledAfterUninstall(), 0); // a client without packages
    use(cache, r.get(), 0, 0);
    // Without a client id there is nothing to count, and the answer is -1, not the 0 that stands
    // for "nothing left".
    EXPECT_EQ(cache.GetPackagesStillInstalledAfterUninstall(), -1);

    // A failed read answers -1 (never 0, which would let the client be
    // deleted) and is asked again later.
    use(cache, r.get(), 0, 5);
    {
        NxFaultInjection::ScopedArm arm(NXIM_OP_ALL_PACKAGES, NXDB_E_BUSY);
        EXPECT_EQ(cache.GetPackagesStillInstalledAfterUninstall(), -1);
    }
    // Unlike the configure state, a failed count is not kept: the same entry now gets its real
    // answer without a reset.
    EXPECT_EQ(cache.GetPackagesStillInstalledAfterUninstall(), 0);
    // The answer is kept for the entry.
    exec("DELETE FROM kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 1");
    EXPECT_EQ(cache.GetPackagesStillInstalledAfterUninstall(), 0);
}

// ---- Per-client facts -----------------------------------------------------------

TEST_F(NxCacheDBTest, NoPackagesNoBackupStatus)
{
    // Clients 20 and 21 carry the same last argument; a backup job is what sets 21 apart. Clients
    // 5 and 6 lack that mark.
    addClient(20, "bare", "", 16, 0, 0x2);
    addClient(21, "backedUp", "", 16, 0, 0x2);
    backupJob(1, 21);
    backupJob(2, 5);
    struct Case {
        unsigned long clientId;
        // pkgAbsent needs the mark alone, noPkgNoBkp needs the mark and no backup job. Client 21
        // is therefore absent in packages but not free of data. Client 6 gets no packages in this
        // test and still answers false, so a lack of installed packages does not replace the mark.
        bool known, noPkgNoBkp, pkgAbsent;
    };
    const Case cases[] = {
        {20, true, true, true},  {21, true, false, true},  {5, true, false, false},
        {6, true, false, false}, {0, false, false, false},
    };
    for (const Case& c : cases) {
        NXCache cache;
        // These answers come from the database by client id, so no request is needed.
        use(cache, nullptr, 0, c.clientId);
        EXPECT_EQ(cache.UpdateClientNoPkgNoBkpStatus(), c.known) << c.clientId;
        EXPECT_EQ(cache.IsClientNoPkgNoBkp(), c.noPkgNoBkp) << c.clientId;
        EXPECT_EQ(cache.IsClientPkgAbsent(), c.pkgAbsent) << c.clientId;
    }

    // A failed backup query leaves the status unknown: the client is not
    // taken for one without packages and data, and the next call asks again.
    NXCache cache;
    use(cache, nullptr, 0, 20);
    {
        // The fault is armed for three calls because there are three questions below, and while
        // the status is unknown each of them asks the database again.
        NxFaultInjection::ScopedArm arm(NXIM_OP_CLIENT_BACKED_UP, NXDB_E_BUSY, 3);
        EXPECT_FALSE(cache.UpdateClientNoPkgNoBkpStatus());
        EXPECT_FALSE(cache.IsClientNoPkgNoBkp());
        EXPECT_FALSE(cache.IsClientPkgAbsent());
    }
    EXPECT_TRUE(cache.IsClientNoPkgNoBkp());
}

TEST_F(NxCacheDBTest, ReassociatedLaptop)
{
    // Just client 6 is marked user-centric, so the flag in the "by name" row, which leads to
    // client 5, stays false.
    ClientProperties(6).setUserCentricClient(true, nullptr);
    struct Case {
        const char* name;
        std::string extra;
        // Whether the request names a laptop at all. An unknown name still returns the entity,
        // with id 0; when nothing is given the result is null.
        bool entity;
        unsigned long id;
        bool userCentric;
    };
    const Case cases[] = {
        {"by id", "<userActivation><userCentricClient clientId=\"6\"/></userActivation>", true, 6, true},
        {"by name", "<userActivation><userCentricClient clientName=\"web01\"/></userActivation>", true, 5, false},
        {"unknown name", "<userActivation><userCentricClient clientName=\"nobody\"/></userActivation>", true, 0, false},
        {"not given", "", false, 77, false},
    };
    for (const Case& c : cases) {
        auto r = request("", {{.name = "laptop", .extra = c.extra}});
        NXCache cache;
        use(cache, r.get());
        // 77 shows whether the output was written: it is set to 0 for an unknown name and stays 77
        // when the request names no laptop.
        unsigned long id = 77;
        bool userCentric = false;
        EXPECT_EQ(cache.GetReassociateLaptopInfo(id, userCentric) != nullptr, c.entity) << c.name;
        EXPECT_EQ(id, c.id) << c.name;
        EXPECT_EQ(userCentric, c.userCentric) << c.name;
    }

    auto r = request("", {{.name = "laptop",
                           .extra = "<userActivation><userCentricClient clientName=\"web02\"/></userActivation>"}});
    NXCache cache;
    use(cache, r.get());
    unsigned long id = 0;
    bool userCentric = false;
    {
        NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_LOOKUP, NXDB_E_BUSY);
        // A failed lookup looks like an unknown name to the caller: the entity is returned and the
        // id is 0.
        EXPECT_NE(cache.GetReassociateLaptopInfo(id, userCentric), nullptr);
    }
    EXPECT_EQ(id, 0u);
}

TEST_F(NxCacheDBTest, SourceClientAndServicePack)
{
    // The 9 is the service pack level recorded with the package, which the fallback row expects
    // back.
    install(5, 1, "", 9, 0);
    struct Case {
        const char* name;
        std::string extra;
        std::string entityExtra;
        int source;
        // The level is read from the start of the text: "12.5" gives 12, "3x7" gives 3, and "125"
        // gives just 1. "SP12" has no leading digit, so the recorded 9 is used. With no text at
        // all the answer is 0, without a look at the database.
        int sp;
    };
    const Case cases[] = {
        {"12.5", "<patchInformation spVersion=\"12.5\"/>", "sourceClient=\"web02\"", 6, 12},
        {"3x7", "<patchInformation spVersion=\"3x7\"/>", "sourceClient=\"nobody\"", 0, 3},
        {"125", "<patchInformation spVersion=\"125\"/>", "", 0, 1},
        {"SP12 falls back to the installed level", "<patchInformation spVersion=\"SP12\"/>", "", 0, 9},
        {"no string", "", "", 0, 0},
    };
    for (const Case& c : cases) {
        auto r = request("", {{.name = "web01", .extra = c.extra, .entityExtra = c.entityExtra}});
        NXCache cache;
        use(cache, r.get(), 0, 5);
        // The source client is given by name and looked up; an unknown or missing name gives 0.
        EXPECT_EQ(cache.GetSourceClientId(), c.source) << c.name;
        EXPECT_EQ(cache.GetClientSPId(), c.sp) << c.name;
    }

    auto r = request("", {{.name = "web01", .extra = "<patchInformation spVersion=\"SP12\"/>"}});
    NXCache cache;
    use(cache, r.get(), 0, 5);
    {
        NxFaultInjection::ScopedArm arm(NXIM_OP_SP_LEVEL, NXDB_E_BUSY);
        // The request's text cannot be used here, so the level depends on the failing read and
        // comes out as 0. That 0 is then kept until the reset below, when 9 is read.
        EXPECT_EQ(cache.GetClientSPId(), 0);
    }
    EXPECT_EQ(cache.GetClientSPId(), 0); // kept for the entry
    use(cache, r.get(), 0, 5);
    EXPECT_EQ(cache.GetClientSPId(), 9);
}

TEST_F(NxCacheDBTest, SkipFileSystemAgentCreationFromTheGlobalParameter)
{
    struct Case {
        const char* value; // null: not set
        // The parameter asks for creation while the flag asks to skip it, so the sense is turned
        // round. "true" in any case means do not skip; any other value, "yes" included, counts
        // like a missing one.
        bool skip;
    };
    // The row without a value has to stay first: each later row leaves its value in the database
    // for the rows after it.
    const Case cases[] = {{nullptr, true}, {"TRUE", false}, {"true", false}, {"false", true}, {"yes", true}};
    for (const Case& c : cases) {
        if (c.value) {
            ASSERT_EQ(NXGlobalParam().set("createFSAgentWhenNotSelected", c.value, nullptr), 0);
        }
        // A new cache for each value, so that no earlier answer can be reused.
        NXCache cache;
        EXPECT_EQ(cache.GetSkipFSAgentCreationFlagFromDB(), c.skip) << (c.value ? c.value : "not set");
    }
    NxFaultInjection::ScopedArm arm(NXAM_OP_GLOBAL_PARAM_GET, NXDB_E_BUSY);
    // The stored value is "true", which would answer false if it could be read. The true answer
    // below therefore comes from the failed read, which is treated like a missing parameter.
    NXGlobalParam().set("createFSAgentWhenNotSelected", "true", nullptr);
    NXCache cache;
    EXPECT_TRUE(cache.GetSkipFSAgentCreationFlagFromDB());
}

TEST_F(NxCacheDBTest, DummyHubnodeAndLinkedActiveHubnode)
{
    // Client 6 is linked to client 2. The table then reaches it once by id, under a name that does
    // not matter, and once by name with id 0.
    ClientProperties(6).setDummyHNAssociatedClient(2, nullptr);
    struct Case {
        const char* name;
        Entry entry;
        unsigned long clientId;
        bool dummy;
    };
    const Case cases[] = {
        {"associated, by id", {.name = "x"}, 6, true},
        {"associated, by name", {.name = "web02"}, 0, true},
        {"not associated", {.name = "web01"}, 5, false},
        {"unknown", {.name = "nobody"}, 0, false},
    };
    for (const Case& c : cases) {
        auto r = request("", {c.entry});
        NXCache cache;
        use(cache, r.get(), 0, c.clientId);
        EXPECT_EQ(cache.IsDummyHNClient(), c.dummy) << c.name;
    }
    {
        auto r = request("", {{.name = "web02"}});
        NXCache cache;
        use(cache, r.get(), 0, 6);
        NxFaultInjection::ScopedArm arm(NXIM_OP_DUMMY_HN, NXDB_E_BUSY);
        // Client 6 is linked, so the false answer comes from the failed read: in doubt the client
        // is treated as an ordinary one.
        EXPECT_FALSE(cache.IsDummyHNClient());
    }

    NXCache cache;
    use(cache, nullptr, 0, 2);
    EXPECT_EQ(cache.GetLinkedClientForActiveHN(), 0); // never set
    ClientProperties(2).setActiveHNClient(6, nullptr);
    // The reset drops the 0 that was answered before the property was set.
    use(cache, nullptr, 0, 2);
    {
        NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_PROP_GET, NXDB_E_BUSY);
        // -1 keeps a failed read apart from 0, which means that no client is linked.
        EXPECT_EQ(cache.GetLinkedClientForActiveHN(), -1); // the failed read is asked again
    }
    EXPECT_EQ(cache.GetLinkedClientForActiveHN(), 6);
    use(cache, nullptr, 0, 5);
    // Client 5 has no link of its own and must not inherit the 6 found for client 2.
    EXPECT_EQ(cache.GetLinkedClientForActiveHN(), 0);
}

TEST_F(NxCacheDBTest, NewDatabasePackageAndLaptopRole)
{
    install(5, 803);
    auto r = request("", {{.name = "web01", .extra = "<roles laptopBackup=\"1\"/>"}});
    NXCache cache;
    use(cache, r.get(), 0, 5);
    cache.SetClientName("web01");
    cache.SetDBPackageSelected("web01", 803);
    cache.SetDBPackageSelected("web02", 805);
    // 803 is already on client 5 and 805 was selected for another client, so neither is new for
    // web01.
    EXPECT_FALSE(cache.IsNewDBPackageSelected());
    // web01 now has two selections, and one that is not installed is enough.
    cache.SetDBPackageSelected("web01", 805);
    EXPECT_TRUE(cache.IsNewDBPackageSelected());
    // The empty name with package 0 clears the selections. Without it 805 would still be there,
    // and the answer below would be true even without a fault.
    cache.SetDBPackageSelected("", 0);
    cache.SetDBPackageSelected("web01", 803);
    {
        NxFaultInjection::ScopedArm arm(NXIM_OP_IS_INSTALLED, NXDB_E_BUSY);
        // 803 is installed, but its state cannot be read, so it counts as not installed and hence
        // as new.
        EXPECT_TRUE(cache.IsNewDBPackageSelected());
    }

    EXPECT_TRUE(cache.IsLaptopBackupRole(false));
    // With false the role stated in the request is enough. With true the client's recorded mark is
    // asked for, and it is not set until the next step.
    EXPECT_FALSE(cache.IsLaptopBackupRole(true));
    ClientProperties(5).setPersonalWorkstation(true, nullptr);
    EXPECT_TRUE(cache.IsLaptopBackupRole(true));
    // A client that is not recorded has no mark.
    NXCache unknown;
    use(unknown, r.get(), 0, 999);
    EXPECT_FALSE(unknown.IsLaptopBackupRole(true));
    NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_PROP_GET, NXDB_E_BUSY);
    // The mark is set by now, so this false comes from the failed read and not from a missing
    // mark.
    EXPECT_FALSE(cache.IsLaptopBackupRole(true));
}

TEST_F(NxCacheDBTest, ReadsUseTheCachesTransaction)
{
    DBtran tran;
    ASSERT_EQ(tran.startTran(), 0);
    // The value is written inside the open transaction and not committed, so it is a read through
    // that same transaction that finds it.
    ClientProperties(2).setActiveHNClient(5, &tran);
    NXCache cache;
    use(cache, nullptr, 0, 2);
    // The cache does not own the transaction: the test starts it, hands over a pointer and ends
    // it, so `tran` has to outlive the cache's reads.
    cache.SetDBTran(&tran);
    EXPECT_EQ(cache.GetLinkedClientForActiveHN(), 5);
    // The rollback discards the link, and with it the one thing this test wrote.
    ASSERT_EQ(tran.rollbackTran(), 0);
}

} // namespace
