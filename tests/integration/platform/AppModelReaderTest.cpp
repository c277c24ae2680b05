// The application model (NXClient, ClientProperties, NXGlobalParam) and the
// install-manager reader classes on a fresh domain database.
#include <gtest/gtest.h>

#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "tests/support/NXDomainRowsSupport.h"

namespace {

using AppModelTest = NXDomainRowsTest;

// Covers both ways to name a client, by id and by name, and the answers for a client that is
// missing or a lookup that fails.
TEST_F(AppModelTest, ClientByIdAndByName)
{
    // The last three arguments come back below as release 15, status 4 and flags 2. All differ, so
    // a getter that read the wrong column would show.
    addClient(5, "web01", "G-5", 15, 0x4, 0x2);
    NXClient byId(5);
    std::string guid;
    unsigned long release = 0, status = 0, flags = 0;
    ASSERT_EQ(byId.getGUIDStr(guid, nullptr), 0);
    EXPECT_EQ(guid, "G-5");
    EXPECT_EQ(byId.getReleaseId(release, nullptr), 0);
    EXPECT_EQ(release, 15u);
    EXPECT_EQ(byId.getStatus(status, nullptr), 0);
    EXPECT_EQ(status, 4u);
    EXPECT_EQ(byId.getSpecialClientFlags(flags, nullptr), 0);
    EXPECT_EQ(flags, 2u);

    NXClient byName("web01", false, 0);
    unsigned long id = 0;
    EXPECT_EQ(byName.getClientId(id, nullptr), 0);
    EXPECT_EQ(id, 5u);
    // Names match exactly.
    EXPECT_EQ(NXClient("WEB01", false, 0).lookup(nullptr), 100);

    NXClient missing(99);
    // Preset to a value that is neither 0 nor 99, so the check after the failed lookup proves the
    // output was left alone.
    id = 77;
    EXPECT_EQ(missing.getClientId(id, nullptr), 100);
    EXPECT_EQ(id, 77u);
    EXPECT_STRNE(missing.getErrorString(100), "");

    // The Hubnode's own client comes with a new domain.
    EXPECT_EQ(NXClient("hubnode", false, 0).getClientId(id, nullptr), 0);
    // No addClient call made this row, which is why other tests can use client 2 at once.
    EXPECT_EQ(id, 2u);

    NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_LOOKUP, NXDB_E_BUSY);
    EXPECT_EQ(NXClient(5).getGUIDStr(guid, nullptr), NXDB_E_BUSY);
}

// A write inside an open transaction must be readable through that same transaction and must
// vanish when it is rolled back.
TEST_F(AppModelTest, ClientReadsSeeTheCallersTransaction)
{
    DBtran tran;
    ASSERT_EQ(tran.startTran(), 0);
    ClientProperties properties(2);
    ASSERT_EQ(properties.setVirtualClient(true, &tran), 0);
    bool isVirtual = false;
    EXPECT_EQ(properties.isVirtualClient(isVirtual, &tran), 0);
    EXPECT_TRUE(isVirtual);
    ASSERT_EQ(tran.rollbackTran(), 0);
    // A new object with no transaction reads what the database kept. The answer is "not set"
    // rather than false, so the rollback took the property's row away altogether.
    EXPECT_EQ(ClientProperties(2).isVirtualClient(isVirtual, nullptr), NX_APPMODEL_NOT_SET);
}

TEST_F(AppModelTest, ClientPropertiesAreNamedValuesPerClient)
{
    addClient(5, "web01");
    ClientProperties five(5), hub(2);
    int active = -1;
    EXPECT_EQ(hub.getActiveHNClient(active, nullptr), NX_APPMODEL_NOT_SET);
    EXPECT_EQ(active, -1);
    ASSERT_EQ(hub.setActiveHNClient(5, nullptr), 0);
    // This test adds no client 6, yet the set returns 0: the value is stored as given, without a
    // check that such a client exists.
    ASSERT_EQ(hub.setActiveHNClient(6, nullptr), 0); // a second set replaces the value
    EXPECT_EQ(hub.getActiveHNClient(active, nullptr), 0);
    EXPECT_EQ(active, 6);
    EXPECT_EQ(five.getActiveHNClient(active, nullptr), NX_APPMODEL_NOT_SET);
    // The count covers the whole table: two sets for client 2 left one row, and the failed read
    // for client 5 created none.
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientProp"), 1);

    unsigned long node = 0;
    // The general setter stores any text under the property's name. The bad form is only found
    // when the numeric getter converts it, and that getter then quotes the text in its error
    // string.
    ASSERT_EQ(five.set("Current Physical Node", "not a number", nullptr), 0);
    EXPECT_EQ(five.getCurrentPhysicalNode(node, nullptr), NXDB_E_FORMAT);
    EXPECT_NE(std::string(five.getErrorString(NXDB_E_FORMAT)).find("not a number"), std::string::npos);

    // A property of a client that does not exist is refused by the schema.
    EXPECT_EQ(ClientProperties(404).setVirtualClient(true, nullptr), NXDB_E_CONSTRAINT);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_ClientProp WHERE clientId = 404"), 0);

    // Reads and writes are armed under separate names, and each call hands back the armed code
    // unchanged.
    NxFaultInjection::arm(NXAM_OP_CLIENT_PROP_GET, NXDB_E_ERROR);
    EXPECT_EQ(hub.getActiveHNClient(active, nullptr), NXDB_E_ERROR);
    NxFaultInjection::arm(NXAM_OP_CLIENT_PROP_SET, NXDB_E_BUSY);
    EXPECT_EQ(hub.setActiveHNClient(1, nullptr), NXDB_E_BUSY);
}

TEST_F(AppModelTest, GlobalParametersByNameWithoutCase)
{
    NXGlobalParam params;
    std::string value = "preset";
    EXPECT_EQ(params.get("createFSAgentWhenNotSelected", value, nullptr), NX_APPMODEL_NOT_SET);
    EXPECT_EQ(value, "preset");
    ASSERT_EQ(params.set("createFSAgentWhenNotSelected", "true", nullptr), 0);
    // Both the name and the value change case here. Reading "TRUE" afterwards shows that the
    // second set updated the first row, and the count of 1 confirms it.
    ASSERT_EQ(params.set("CREATEFSAGENTWHENNOTSELECTED", "TRUE", nullptr), 0);
    EXPECT_EQ(params.get("createfsagentwhennotselected", value, nullptr), 0);
    EXPECT_EQ(value, "TRUE");
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_GlobalParam"), 1);
    // An empty name is refused with the constraint code, and the row count below stays at 1.
    EXPECT_EQ(params.set("", "x", nullptr), NXDB_E_CONSTRAINT);
    EXPECT_EQ(scalar("SELECT count(*) FROM APP_GlobalParam"), 1);

    NxFaultInjection::ScopedArm arm(NXAM_OP_GLOBAL_PARAM_GET, NXDB_E_BUSY);
    EXPECT_EQ(params.get("createFSAgentWhenNotSelected", value, nullptr), NXDB_E_BUSY);
}

TEST_F(AppModelTest, InstalledPackages)
{
    addClient(5, "web01");
    // The client's name equals the node text given for package 20 below. That match lets the
    // cluster query go from client id 6 to the row that names "node1".
    addClient(6, "node1");
    // Packages go in as 51, 1, 20 and are expected back as 1, 20, 51, so the order comes from the
    // query and not from insertion.
    install(5, 51, "", 11, 2);
    install(5, 1, "", 12, 1);
    install(5, 20, "node1", 12, 4);
    NXInstalledPackages packages(nullptr);
    // The 99 must be gone afterwards: the call replaces the list and does not append to it.
    std::vector<int> ids = {99};
    ASSERT_EQ(packages.GetAllPackagesForClient(5, ids), 0);
    EXPECT_EQ(ids, (std::vector<int>{1, 20, 51}));
    // A client without packages is no failure here: the call returns 0 and empties the list that
    // still held three ids.
    ASSERT_EQ(packages.GetListOfInstalledPackages(6, ids), 0);
    EXPECT_TRUE(ids.empty());

    bool installed = false;
    EXPECT_EQ(packages.IsPackageInstalled(5, 51, installed), 0);
    EXPECT_TRUE(installed);
    EXPECT_EQ(packages.IsPackageInstalled(6, 51, installed), 0);
    EXPECT_FALSE(installed);
    // On a cluster: the row of the virtual client names the physical node.
    EXPECT_EQ(packages.IsPackageInstalledOnCluster(5, 6, 20, installed), 0);
    EXPECT_TRUE(installed);
    // Client 5 does have package 51, but its row has an empty node name, so it does not count as
    // installed on node1.
    EXPECT_EQ(packages.IsPackageInstalledOnCluster(5, 6, 51, installed), 0);
    EXPECT_FALSE(installed);

    int level = -1, minor = -1;
    // The rows hold the pairs (11, 2), (12, 1) and (12, 4). The answer is the greatest pair,
    // compared by level first and then by minor.
    EXPECT_EQ(packages.GetServicePackLevel(5, level, minor), 0);
    EXPECT_EQ(level, 12);
    EXPECT_EQ(minor, 4);
    // Without packages there is no level to give, so the answer is 100, unlike the list call,
    // which succeeds with an empty list.
    EXPECT_EQ(packages.GetServicePackLevel(6, level, minor), 100);

    // A failed call leaves its outputs as they were.
    struct Armed {
        const char* operation;
        // A plain function pointer is enough because the lambdas capture nothing. Calls that have
        // no list to fill ignore the second parameter.
        int (*call)(NXInstalledPackages&, std::vector<int>&);
    };
    const Armed armed[] = {
        {NXIM_OP_ALL_PACKAGES,
         [](NXInstalledPackages& p, std::vector<int>& v) { return p.GetAllPackagesForClient(5, v); }},
        {NXIM_OP_LIST_PACKAGES,
         [](NXInstalledPackages& p, std::vector<int>& v) { return p.GetListOfInstalledPackages(5, v); }},
        {NXIM_OP_IS_INSTALLED,
         [](NXInstalledPackages& p, std::vector<int>&) {
             bool b;
             return p.IsPackageInstalled(5, 1, b);
         }},
        {NXIM_OP_IS_INSTALLED_ON_CLUSTER,
         [](NXInstalledPackages& p, std::vector<int>&) {
             bool b;
             return p.IsPackageInstalledOnCluster(5, 6, 1, b);
         }},
        {NXIM_OP_SP_LEVEL,
         [](NXInstalledPackages& p, std::vector<int>&) {
             int a, b;
             return p.GetServicePackLevel(5, a, b);
         }},
    };
    for (const Armed& a : armed) {
        NxFaultInjection::ScopedArm arm(a.operation, NXDB_E_ERROR);
        // Set again in each round. A list call that got through would give {1, 20, 51}, so {1}
        // afterwards means the output was not touched.
        ids = {1};
        EXPECT_EQ(a.call(packages, ids), NXDB_E_ERROR) << a.operation;
        EXPECT_EQ(ids, std::vector<int>{1}) << a.operation;
    }
}

TEST_F(AppModelTest, PackageMapPrefersTheOperatingSystemsOwnRow)
{
    // The second argument is the operating system, and 0 marks the general row, used when a system
    // has no row of its own.
    mapPackage(51, 0, 50, 11);
    mapPackage(51, 2, 60, 12);
    NXKelPackageMap map(nullptr);
    int type = -1, appType = -1;
    EXPECT_EQ(map.GetPackageTypeAndAppType(51, 2, type, appType), 0);
    EXPECT_EQ(type, 60);
    EXPECT_EQ(appType, 12);
    // System 1 has no row for package 51, so the lookup falls back to the row of system 0 and
    // gives type 50.
    EXPECT_EQ(map.GetPackageTypeAndAppType(51, 1, type, appType), 0);
    EXPECT_EQ(type, 50);
    type = -1;
    EXPECT_EQ(map.GetPackageTypeAndAppType(20, 2, type, appType), 100);
    EXPECT_EQ(type, -1);
    NxFaultInjection::ScopedArm arm(NXIM_OP_PACKAGE_MAP, NXDB_E_BUSY);
    EXPECT_EQ(map.GetPackageTypeAndAppType(51, 2, type, appType), NXDB_E_BUSY);
}

TEST_F(AppModelTest, ReaderQueries)
{
    addClient(5, "web01");
    addClient(6, "web02");
    addOnPackage(3000);
    backupJob(100, 5);
    // Client 6 gets the property and client 5 does not, which gives the two cases read below.
    ClientProperties(6).setDummyHNAssociatedClient(2, nullptr);
    NxInstallManagerDBReader reader(nullptr);

    int addOn = -1;
    EXPECT_EQ(reader.GetAddOnPackageByPackageId(5, 3000, addOn), 0);
    EXPECT_EQ(addOn, 3000);
    EXPECT_EQ(reader.GetAddOnPackageByPackageId(5, 51, addOn), 100);

    bool backedUp = false;
    EXPECT_EQ(reader.isClientBackedup(5, backedUp), 0);
    EXPECT_TRUE(backedUp);
    // The variable is still true from client 5, so false here shows that the call writes its
    // output for a client without a backup too.
    EXPECT_EQ(reader.isClientBackedup(6, backedUp), 0);
    EXPECT_FALSE(backedUp);

    int associated = -1;
    EXPECT_EQ(reader.GetDummyHNAssociatedClient(6, associated), 0);
    EXPECT_EQ(associated, 2);
    EXPECT_EQ(reader.GetDummyHNAssociatedClient(5, associated), 0);
    // The reader turns an unset property into 0 with return code 0 and overwrites the earlier 2,
    // whereas the ClientProperties getters answer NX_APPMODEL_NOT_SET for a value never set.
    EXPECT_EQ(associated, 0);

    struct Armed {
        const char* operation;
        int (*call)(NxInstallManagerDBReader&);
    };
    // The last two entries make the same call under different names. The reader gets its value
    // through the client property read, so a fault armed there must also come up through the
    // reader.
    const Armed armed[] = {
        {NXIM_OP_ADD_ON_PACKAGE,
         [](NxInstallManagerDBReader& r) {
             int v;
             return r.GetAddOnPackageByPackageId(5, 3000, v);
         }},
        {NXIM_OP_CLIENT_BACKED_UP,
         [](NxInstallManagerDBReader& r) {
             bool v;
             return r.isClientBackedup(5, v);
         }},
        {NXIM_OP_DUMMY_HN,
         [](NxInstallManagerDBReader& r) {
             int v;
             return r.GetDummyHNAssociatedClient(6, v);
         }},
        {NXAM_OP_CLIENT_PROP_GET,
         [](NxInstallManagerDBReader& r) {
             int v;
             return r.GetDummyHNAssociatedClient(6, v);
         }},
    };
    for (const Armed& a : armed) {
        NxFaultInjection::ScopedArm arm(a.operation, NXDB_E_ERROR);
        EXPECT_EQ(a.call(reader), NXDB_E_ERROR) << a.operation;
    }
}

} // namespace
