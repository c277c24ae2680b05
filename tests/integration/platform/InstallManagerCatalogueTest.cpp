// The install-manager catalogue over a seeded domain database: packages,
// package map, dependencies, operating systems, binary sets and installed
// packages; each call's failure through the fault-injection hook leaves its
// outputs untouched.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NXKelPackageDependency.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxKelBinarySet.h"
#include "tests/support/NXDBTestSupport.h"

namespace {

// Calls the install-manager catalogue classes on a seeded database and compares their answers with
// known ids and texts, adding rows with exec where a case needs them. Output arguments are filled
// with a marker before many calls, which shows whether a call that finds nothing or fails leaves
// them alone. The package list is appended to, whereas the dependency calls replace what their
// vector held. The expected ids depend on the seed data and must change with it. The last test
// arms a failure for one operation after another and checks the shared markers and the stored row
// at the end.
class InstallManagerCatalogueTest : public NXDBTest {};

TEST_F(InstallManagerCatalogueTest, PackageNamesAndReleaseSupport)
{
    NXKelPackages packages;
    std::string name = "before";
    EXPECT_EQ(packages.GetPackageNameFromId(1301, name, true), NXDB_OK);
    EXPECT_EQ(name, "Media Agent");
    // Set again, because the lookup above overwrote it; the marker must survive NXDB_NO_ROW.
    name = "before";
    EXPECT_EQ(packages.GetPackageNameFromId(99999, name, true), NXDB_NO_ROW);
    EXPECT_EQ(name, "before");

    // After the package id come the first release, the last one for install and the last one for
    // upgrade; 0 sets no upper bound. Package 1121 at release 16 is past 15 for install but still
    // within 16 for upgrade. Package 1051 starts at 16, so 15 is not supported, yet upgrade is
    // true there: the first release does not limit upgrade.
    exec("INSERT INTO kelPackageSupport VALUES (1121, 14, 15, 16), (1051, 16, 0, 0)");
    struct Case {
        int package, release, rc;
        bool supported, upgrade;
    } cases[] = {
        {1, 16, NXDB_OK, true, true},     // no bounds: every release
        {1121, 15, NXDB_OK, true, true},  // within the install bounds
        {1121, 16, NXDB_OK, false, true}, // past the install bound, upgrade still
        {1051, 15, NXDB_OK, false, true}, // before the first release
        {1051, 16, NXDB_OK, true, true},  {99999, 16, NXDB_NO_ROW, false, false},
    };
    for (const auto& c : cases) {
        // Joins both numbers into one label: package 1121 at release 15 shows as 112115.
        SCOPED_TRACE(c.package * 100 + c.release);
        // Both flags start as the opposite of the expected answer, so a call that returns NXDB_OK
        // without setting them fails the test.
        bool supported = !c.supported, upgrade = !c.upgrade;
        ASSERT_EQ(packages.IsPackageSupported(c.package, c.release, supported, upgrade), c.rc);
        if (c.rc == NXDB_OK) {
            EXPECT_EQ(supported, c.supported);
            EXPECT_EQ(upgrade, c.upgrade);
        }
    }

    std::vector<NXInstallManager::PackageInformation> list(1);
    ASSERT_EQ(packages.GetListofAllAvailablePackages(list, 1), NXDB_OK);
    // Appended after the record that was there, ascending, without the
    // package that only comes with another one.
    ASSERT_EQ(static_cast<long long>(list.size()), 1 + scalar("SELECT count(*) FROM kelPackage WHERE id <> 3000"));
    EXPECT_EQ(list[1].getint64(NXInstallManager::PackageInformation::packageId), 1);
    EXPECT_EQ(list[1].getstring(NXInstallManager::PackageInformation::packageName), "File System");
    // The list ends at 2005 although the catalogue also holds 3000, the package left out of this
    // kind.
    EXPECT_EQ(list.back().getint64(NXInstallManager::PackageInformation::packageId), 2005);
    std::vector<NXInstallManager::PackageInformation> addOns;
    // With 0 the same call gives just the package that 1 left out.
    ASSERT_EQ(packages.GetListofAllAvailablePackages(addOns, 0), NXDB_OK);
    ASSERT_EQ(addOns.size(), 1u);
    EXPECT_EQ(addOns[0].getint64(NXInstallManager::PackageInformation::packageId), 3000);
}

TEST_F(InstallManagerCatalogueTest, PackageMapByPackageAlone)
{
    // Package 51 has a row for system 2 and one for system 0, which stands for every system. The
    // general row is inserted second, so insertion order alone would give 11 and not 12. Package
    // 1301 has only a row for one system, and that is used when there is no general one.
    exec("INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, packageType, appTypeId) VALUES "
         "(51, 2, 1, 11), (51, 0, 1, 12), (1301, 2, 1, 13)");
    NXKelPackageMap map(nullptr);
    int appType = -1;
    EXPECT_EQ(map.GetAppTypeByPackageId(51, appType), NXDB_OK);
    EXPECT_EQ(appType, 12); // the mapping for every operating system first
    EXPECT_EQ(map.GetAppTypeByPackageId(1301, appType), NXDB_OK);
    EXPECT_EQ(appType, 13);
    appType = -1;
    EXPECT_EQ(map.GetAppTypeByPackageId(2003, appType), NXDB_NO_ROW);
    EXPECT_EQ(appType, -1);
}

TEST_F(InstallManagerCatalogueTest, DependenciesAndDependencyOrder)
{
    NXKelPackageDependency deps;
    // The 7 is a leftover that must vanish: the call replaces the vector's contents.
    std::vector<int> ids{7};
    ASSERT_EQ(deps.GetPackagesDependentOnGivenPackage(1, ids), NXDB_OK);
    EXPECT_EQ(ids, (std::vector<int>{20, 51, 702}));
    // A package that nothing depends on gives NXDB_OK and an empty list, not NXDB_NO_ROW.
    ASSERT_EQ(deps.GetPackagesDependentOnGivenPackage(52, ids), NXDB_OK);
    EXPECT_TRUE(ids.empty());
    // Follows needs through all levels, leaves out 21 itself and sorts by id. The call for package
    // 1 above stays at one level: 21 needs 1 as well but is not in that answer.
    ASSERT_EQ(deps.RecursivelyGetDependentPackagesForGivenPackage(21, ids), NXDB_OK);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 20}));

    // In the first case 1 needs 2, 20 needs 1, and 21 needs all three, which gives 2, 1, 20, 21.
    // 52 also lands after 1, although it is not among the direct dependents of 1 above, so needs
    // that run through a package outside the request count too. Nothing orders 52 against 20, so
    // they keep the request's order. For uninstall the chain runs the other way: 21, 20, 1, 2.
    struct Case {
        std::vector<int> in;
        bool uninstall;
        std::vector<int> out;
    } cases[] = {
        // Needs first; otherwise the request's order.
        {{21, 52, 2, 20, 1}, false, {2, 1, 52, 20, 21}},
        // Dependants first.
        {{1, 2, 21, 20}, true, {21, 20, 1, 2}},
        {{703, 1, 353}, false, {703, 1, 353}}, // nothing to order: input order
        {{}, false, {}},
    };
    for (const auto& c : cases) {
        // The 99 must be gone afterwards, even for the empty request.
        std::vector<int> out{99};
        ASSERT_EQ(deps.SortPackagesBasedOnPackageDependency(c.in, c.uninstall, out), NXDB_OK);
        EXPECT_EQ(out, c.out) << ::testing::PrintToString(c.in) << (c.uninstall ? " uninstall" : " install");
    }
    // Sorted in place, and a dependency cycle does not stop the sort.
    exec("INSERT INTO kelPackageDependency (kelPackageID, dependsOnPackageID) VALUES (2, 21)");
    // The new row closes a ring: 21 needs 1, 1 needs 2, and now 2 needs 21, so none of the three
    // can go before the others. This form of the call uses one vector for input and result.
    std::vector<int> inPlace{21, 1, 2, 703};
    ASSERT_EQ(deps.SortPackagesBasedOnPackageDependency(inPlace, false), NXDB_OK);
    // The free package goes first; the ones on the cycle follow in input order.
    EXPECT_EQ(inPlace, (std::vector<int>{703, 21, 1, 2}));
}

TEST_F(InstallManagerCatalogueTest, OperatingSystemsByTextsAndFamilies)
{
    NXKelOperatingSystem os;
    // Texts match without regard to case: "windows", "SERVER" and "x64" find row 315. Row 313 has
    // the same texts as the first lookup, as the read by id further down shows, and yet the answer
    // is 1. The flag allows a row whose version is "Any" to match 5.14, but it does not help where
    // the other texts have no row.
    struct Lookup {
        const char *type, *sub, *platform, *version;
        bool any;
        int rc, id;
    } lookups[] = {
        {"Windows", "Server", "X86", "5.2", true, NXDB_OK, 1}, // the lowest id of equal rows
        {"windows", "SERVER", "x64", "6.1", false, NXDB_OK, 315},
        {"Unix", "Linux", "X64", "5.14", true, NXDB_OK, 2},      // the "Any" row
        {"Unix", "Linux", "X64", "5.14", false, NXDB_NO_ROW, 0}, // only with the flag
        {"Unix", "AIX", "POWER", "7.2", true, NXDB_NO_ROW, 0},
        {"Unix' OR '1'='1", "Linux", "X64", "Any", true, NXDB_NO_ROW, 0}, // a value, never SQL
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(std::string(l.type) + "/" + l.version);
        // Set anew for each lookup, so that -1 after NXDB_NO_ROW proves the call wrote nothing.
        int id = -1;
        ASSERT_EQ(os.GetKELOperatingSystemID(l.type, l.sub, l.platform, l.version, l.any, id), l.rc);
        EXPECT_EQ(id, l.rc == NXDB_OK ? l.id : -1);
    }

    std::string type, sub, platform, version;
    ASSERT_EQ(os.GetKELOperatingSystemInforFromOsID(type, sub, platform, version, 313), NXDB_OK);
    EXPECT_EQ(type + "/" + sub + "/" + platform + "/" + version, "Windows/Server/X86/5.2");
    int osId = 0;
    ASSERT_EQ(os.GetKELOperatingSystemInfoByClientId(2, type, sub, platform, version, &osId), NXDB_OK);
    EXPECT_EQ(type + "/" + sub + "/" + std::to_string(osId), "Unix/Linux/2");
    // The id output is optional: with a null pointer the call still fills the four texts.
    EXPECT_EQ(os.GetKELOperatingSystemInfoByClientId(2, type, sub, platform, version, nullptr), NXDB_OK);
    type = "kept";
    EXPECT_EQ(os.GetKELOperatingSystemInfoByClientId(999, type, sub, platform, version, &osId), NXDB_NO_ROW);
    EXPECT_EQ(type, "kept");

    using FamilyCheck = int (NXKelOperatingSystem::*)(int, bool&);
    // `yes` names the ids that must answer true; the other ids in `all` must answer false. The
    // Unix list is exactly the Linux, AIX, Solaris, HP and Tru64 lists together, while 100 and 110
    // are neither Windows nor Unix. A new system therefore has to be entered in each family it
    // belongs to.
    struct Family {
        const char* name;
        FamilyCheck test;
        std::vector<int> yes;
    } families[] = {
        {"Windows", &NXKelOperatingSystem::IsWindows, {1, 3, 313, 314, 315, 316}},
        {"Windows 2008", &NXKelOperatingSystem::IsWindows2008OrHigher, {314, 315, 316}},
        {"Unix", &NXKelOperatingSystem::IsUnix, {2, 30, 81, 82, 84, 90, 91, 95, 113, 120, 121, 122, 205}},
        {"Linux", &NXKelOperatingSystem::IsLinux, {2, 120, 121, 122}},
        {"Linux IA64", &NXKelOperatingSystem::IsLinuxIA64, {120}},
        {"Linux mainframe", &NXKelOperatingSystem::IsLinuxMainFrame, {121}},
        {"AIX", &NXKelOperatingSystem::IsAIX, {81, 82, 84}},
        {"Solaris", &NXKelOperatingSystem::IsSolaris, {90, 91}},
        {"HP", &NXKelOperatingSystem::IsHP, {95}},
        {"Tru64", &NXKelOperatingSystem::IsTRU64, {30, 113, 205}},
        {"NetWare", &NXKelOperatingSystem::IsNetware, {100}},
        {"NAS", &NXKelOperatingSystem::IsNAS, {110}},
    };
    // Has to contain each id used in the `yes` lists, because an id missing here is never tried.
    const std::vector<int> all{1,   2,   3,   30,  81,  82,  84,  90,  91,  95, 100,
                               110, 113, 120, 121, 122, 205, 313, 314, 315, 316};
    for (const auto& f : families) {
        SCOPED_TRACE(f.name);
        for (int id : all) {
            bool answer = false;
            // The parentheses around os.*f.test are required, since a call binds more tightly than
            // the member pointer operator.
            ASSERT_EQ((os.*f.test)(id, answer), NXDB_OK) << id;
            EXPECT_EQ(answer, std::find(f.yes.begin(), f.yes.end(), id) != f.yes.end()) << id;
        }
        // Starts as true because a plain "no" would write false; only an untouched flag is still
        // true.
        bool untouched = true;
        EXPECT_EQ((os.*f.test)(9999, untouched), NXDB_NO_ROW);
        EXPECT_TRUE(untouched);
    }

    int code = 0;
    // One system of each kind: 315 is Windows and gives 2, 2 is Unix and gives 3, 100 is NetWare
    // and gives 1.
    for (auto [id, expected] : {std::pair{315, 2}, {2, 3}, {100, 1}}) {
        ASSERT_EQ(os.GetOSType(id, code), NXDB_OK);
        EXPECT_EQ(code, expected) << id;
    }
}

TEST_F(InstallManagerCatalogueTest, BinarySets)
{
    NxKelBinarySet sets;
    EXPECT_TRUE(sets.IsBinarySetValid(1));
    EXPECT_FALSE(sets.IsBinarySetValid(0));
    EXPECT_FALSE(sets.IsBinarySetValid(4711));
    int id = -1;
    EXPECT_EQ(sets.getBinSetIdFrmBinSetName("linuxx8664", id), NXDB_OK);
    EXPECT_EQ(id, 4);
    id = -1;
    EXPECT_EQ(sets.getBinSetIdFrmBinSetName("", id), NXDB_NO_ROW);
    // The quotes must be taken as part of the name. Pasted into the SQL text, the OR condition
    // would be true for every row and an id would come back.
    EXPECT_EQ(sets.getBinSetIdFrmBinSetName("WinX86' OR ''='", id), NXDB_NO_ROW);
    EXPECT_EQ(id, -1);
}

TEST_F(InstallManagerCatalogueTest, InstalledPackagesRecordedAndRemoved)
{
    exec("INSERT INTO APP_Client (id, name) VALUES (5, 'c5')");
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    // The object outlives the commit below. Its later calls then run without an open transaction,
    // so their deletions are visible to the counting query with no further commit.
    NXInstalledPackages packages(&tran);
    int first = 0, again = 0;
    ASSERT_EQ(packages.SetPackageInstallState(5, 1, 16, "Install", 3, first), NXDB_OK);
    // Client and package identify the row, so this call changes the one written above. The query
    // after the commit finds the second call's text and user 4, and the trailing 1 says that a
    // time was set.
    ASSERT_EQ(packages.SetPackageInstallState(5, 1, 16, "Release Upgrade", 4, again), NXDB_OK);
    EXPECT_EQ(first, again); // the same row, updated
    int other = 0;
    ASSERT_EQ(packages.SetPackageInstallState(5, 51, 16, "Package Sync", 0, other), NXDB_OK);
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
    EXPECT_EQ(text("SELECT OpType || '|' || UserID || '|' || (OpTime IS NOT NULL) FROM kelInstalledPackages "
                   "WHERE ClientId = 5 AND kelPackageID = 1"),
              "Release Upgrade|4|1");
    // A package the catalogue does not know is refused by the schema.
    int unknown = -1;
    EXPECT_EQ(packages.SetPackageInstallState(5, 99999, 16, "Install", 0, unknown), NXDB_E_CONSTRAINT);
    EXPECT_EQ(unknown, -1);

    int deleted = -1;
    // `deleted` receives the number of rows removed: 1 the first time, 0 when repeated. Removing
    // nothing is still NXDB_OK.
    ASSERT_EQ(packages.DeletePackageInfo(5, 51, deleted), NXDB_OK);
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(packages.DeletePackageInfo(5, 51, deleted), NXDB_OK);
    EXPECT_EQ(deleted, 0);
    // Package 1 is the client's only row left, since 51 was deleted above. The call after it finds
    // no rows and succeeds as well.
    ASSERT_EQ(packages.DeletePackageInfoForClient(5, true), NXDB_OK);
    EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = 5"), 0);
    EXPECT_EQ(packages.DeletePackageInfoForClient(5, false), NXDB_OK);
}

TEST_F(InstallManagerCatalogueTest, EachCallPassesAnInjectedFailureOnAndLeavesItsOutputs)
{
    // The cases below share these markers, so the checks after the loop show that some call wrote
    // to one, but not which call it was.
    std::string name = "kept";
    bool flag1 = true, flag2 = true;
    int number = -7;
    std::vector<int> ids{-7};
    std::vector<NXInstallManager::PackageInformation> list;
    std::string t1 = "kept", t2, t3, t4;
    struct Case {
        const char* operation;
        std::function<int()> call;
    } cases[] = {
        {NXIM_OP_PACKAGE_NAME, [&] { return NXKelPackages().GetPackageNameFromId(1, name, true); }},
        {NXIM_OP_PACKAGE_SUPPORTED, [&] { return NXKelPackages().IsPackageSupported(1, 16, flag1, flag2); }},
        {NXIM_OP_ALL_PACKAGES_OF_TYPE, [&] { return NXKelPackages().GetListofAllAvailablePackages(list, 1); }},
        {NXIM_OP_APP_TYPE_OF_PACKAGE, [&] { return NXKelPackageMap(nullptr).GetAppTypeByPackageId(51, number); }},
        {NXIM_OP_DEPENDENTS, [&] { return NXKelPackageDependency().GetPackagesDependentOnGivenPackage(1, ids); }},
        {NXIM_OP_DEPENDENCIES,
         [&] { return NXKelPackageDependency().RecursivelyGetDependentPackagesForGivenPackage(21, ids); }},
        {NXIM_OP_SORT_BY_DEPENDENCY,
         [&] { return NXKelPackageDependency().SortPackagesBasedOnPackageDependency(ids, false); }},
        {NXIM_OP_OS_ID,
         [&] { return NXKelOperatingSystem().GetKELOperatingSystemID("Unix", "Linux", "X64", "Any", true, number); }},
        {NXIM_OP_OS_INFO, [&] { return NXKelOperatingSystem().GetKELOperatingSystemInforFromOsID(t1, t2, t3, t4, 2); }},
        {NXIM_OP_OS_INFO_BY_CLIENT,
         [&] { return NXKelOperatingSystem().GetKELOperatingSystemInfoByClientId(2, t1, t2, t3, t4, &number); }},
        {NXIM_OP_OS_FAMILY, [&] { return NXKelOperatingSystem().IsUnix(2, flag1); }},
        {NXIM_OP_OS_FAMILY, [&] { return NXKelOperatingSystem().GetOSType(2, number); }},
        {NXIM_OP_BINARY_SET_ID, [&] { return NxKelBinarySet().getBinSetIdFrmBinSetName("WinX86", number); }},
        {NXIM_OP_SET_INSTALL_STATE,
         [&] { return NXInstalledPackages(nullptr).SetPackageInstallState(2, 1, 16, "Install", 0, number); }},
        {NXIM_OP_DELETE_PACKAGE, [&] { return NXInstalledPackages(nullptr).DeletePackageInfo(2, 1, number); }},
        {NXIM_OP_DELETE_CLIENT_PACKAGES,
         [&] { return NXInstalledPackages(nullptr).DeletePackageInfoForClient(2, true); }},
    };
    // The row that the two delete cases would remove if they went ahead despite the failure; the
    // count at the end must still be 1.
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (2, 1)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        // Lives for one pass of the loop, so each call meets only the failure of its own
        // operation.
        NxFaultInjection::ScopedArm arm(c.operation, NXDB_E_BUSY);
        EXPECT_EQ(c.call(), NXDB_E_BUSY);
    }
    EXPECT_EQ(name, "kept");
    EXPECT_TRUE(flag1 && flag2);
    EXPECT_EQ(number, -7);
    EXPECT_EQ(ids, std::vector<int>{-7});
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(t1, "kept");
    EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = 2"), 1);
    // This call returns a plain bool and has no way to pass a code on, so a failure reads as "not
    // valid" even for set 1, which is valid otherwise.
    NxFaultInjection::ScopedArm arm(NXIM_OP_BINARY_SET_VALID, NXDB_E_BUSY);
    EXPECT_FALSE(NxKelBinarySet().IsBinarySetValid(1));
}

} // namespace
