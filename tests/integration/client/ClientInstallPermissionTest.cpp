// The install rules of the client worker on a real domain database: release,
// build, operating system and downgrade, the operating-system conversion rule,
// another client with the entry's names and the Hubnode's override blocking,
// upgrades that are blocked or take other clients along, the user-rights
// refusals with their reasons and levels, and what the requirement check adds
// to the response.
#include <functional>
#include <memory>
#include <string>

#include "client/NXInstallManagerClient.h"
#include "client/NXInstallManagerClientCheckSteps.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtable.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"
#include "platform/security/NXSecurityStore.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXClientWorkerSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using nxcachetest::Entry;
using nxcachetest::errorCode;
using nxcachetest::errorLevel;
using nxclientworkertest::WorkerRun;

// Shared setup of the tests below. Most of them record their clients with addClient, then walk a
// table of cases. Rows written through exec before the loop serve all cases of a test, while a
// case's worker runs on a DBtran that is rolled back at the end of the case, so what it writes
// through that transaction does not reach the next one.
class ClientInstallPermissionTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        // The base class goes first; the parameter and the rows below are put on top of what it
        // prepares.
        NXSecurityTest::SetUp();
        // The clients here are no laptops: user activation has no part in
        // these rules.
        setParam("UserActivationEnabled", "0");
        // The names '8' and '12' get the ids 13 and 17, so that both releases are known and yet
        // refused as not supported. That differs from a name such as "99", which has no row: there
        // the lookup of the id fails and no error id is recorded.
        exec("INSERT INTO kelAllPelorusRel (id, name) VALUES (13, '8'), (17, '12')");
        // Ids 200 and 201 serve as the old systems "Any" and generic Unix in the conversion test.
        // OR IGNORE keeps a row that already holds the same key instead of failing the setup.
        exec("INSERT OR IGNORE INTO kelOperatingSystem (id, osType, osSubType, platformType, osVersion) VALUES "
             "(200, 'Any', 'Any', 'Any', 'Any'), (201, 'Unix', 'Any', 'Any', 'Any')");
    }

    // A recorded client with packages (special flags without the
    // no-package bit) and, when asked, backup data.
    void addClient(int id, bool packages, bool backup)
    {
        // Names follow from the id: 40 gives the name 'c40' and the host 'c40.example'. Tests put
        // the same two strings into the cache when the entry is to be taken for the recorded
        // client itself, so the pattern here and the literals in the tests have to change
        // together. The port is not set here; the tests on taken names set it with an UPDATE.
        exec("INSERT INTO APP_Client (id, name, net_hostname, specialClientFlags) VALUES (" + std::to_string(id) +
             ", 'c" + std::to_string(id) + "', 'c" + std::to_string(id) + ".example', " + (packages ? "0" : "2") + ")");
        // One backup job row is enough to count as backup data. A client with neither packages nor
        // such a row is treated as empty, which lets client 41 pass a downgrade and a system
        // conversion that client 40 is refused.
        if (backup)
            exec("INSERT INTO JM_BackupJob (clientId, appTypeId, endTime) VALUES (" + std::to_string(id) + ", 33, 1)");
    }

    // Counts how often a text stands in the log so far. The log keeps growing over the cases of a
    // test, so callers take the count before the run and compare it with the count afterwards; a
    // single count says nothing about one case. The text must not be empty, since an empty string
    // is found at every position.
    size_t occurrences(const std::string& text)
    {
        const std::string log = logs();
        size_t n = 0;
        // The search goes on one character after the last hit, not after its end, so overlapping
        // hits count too: "aa" is found twice in "aaa".
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    // An entry with an operating system and a binary set.
    static Entry osEntry(const std::string& osType, const std::string& osSubType, const std::string& platform,
                         const std::string& version, int binarySet = 1)
    {
        // Package 1 is the default because the blocking rules look at the base package; a test
        // that needs other packages replaces the list afterwards. With an empty osType the osInfo
        // element is left out altogether, which is a different input from an element with unknown
        // values: the first passes with system id 0, the second is refused. The strings go into
        // the XML unescaped, so they must not contain quotes or angle brackets.
        Entry e{.name = "c40", .packages = {1}};
        if (!osType.empty())
            e.clientExtra = "<osInfo osType=\"" + osType + "\" osSubType=\"" + osSubType + "\" platformType=\"" +
                            platform + "\" osVersion=\"" + version + "\"/>";
        e.infoExtra = "<clientProps binarySetId=\"" + std::to_string(binarySet) + "\"/>";
        return e;
    }
};

// ==== Release, build, operating system and downgrade ================================

TEST_F(ClientInstallPermissionTest, ReleaseBuildAndOperatingSystemRules)
{
    // Client 40 has data and client 41 has none. The same step down from release 16 to "10" is
    // refused for 40 and allowed for 41.
    addClient(40, true, true);
    addClient(41, false, false);
    // A clientId of 0 with previousRelease 0 and an empty previousBuild stands for a client that
    // is not recorded yet. A row with allowed false and error 0 is a refusal that records no error
    // id, so the answer and the id are checked separately.
    struct Case {
        const char* what;
        unsigned long clientId;
        std::string release;
        int previousRelease;
        std::string build, previousBuild;
        Entry entry;
        bool allowed;
        long long error; // recorded error id (0: none)
        bool upgrade;    // upgrade bit 2 set
    };
    // The three systems differ in where they stop being accepted. Windows 5.2 passes on the
    // supported releases, Tru64 passes on release 14 but not on 15, and Windows 5.0 is refused on
    // 15.
    const Entry windows = osEntry("Windows", "Server", "X86", "5.2");
    const Entry tru64 = osEntry("Unix", "Tru64", "Alpha", "5.1");
    const Entry win2000 = osEntry("Windows", "Server", "X86", "5.0");
    // Release names map to ids that are five higher: "8" is 13, "9" is 14, "10" is 15, "11" is 16
    // and "12" is 17. The comparison with the record uses the id first and then the build. So "11"
    // over 15 is an upgrade, "10" over 16 is a downgrade, and with equal ids BUILD90 over BUILD80
    // is an upgrade while BUILD70 over BUILD80 is a downgrade.
    const Case cases[] = {
        {"fresh install", 0, "11", 0, "BUILD80", "", windows, true, 0, false},
        {"release 13 refused", 0, "8", 0, "BUILD80", "", windows, false, NX_MSG_RELEASE_NOT_SUPPORTED, false},
        {"release 17 refused", 0, "12", 0, "BUILD80", "", windows, false, NX_MSG_RELEASE_NOT_SUPPORTED, false},
        {"release 14 passes", 0, "9", 0, "BUILD80", "", windows, true, 0, false},
        {"release 15 passes", 0, "10", 0, "BUILD80", "", windows, true, 0, false},
        {"unknown release string", 0, "99", 0, "BUILD80", "", windows, false, 0, false},
        {"Tru64 on 14", 0, "9", 0, "BUILD80", "", tru64, true, 0, false},
        {"Tru64 on 15", 0, "10", 0, "BUILD80", "", tru64, false, 0, false},
        {"Windows 2000 on 15", 0, "10", 0, "BUILD80", "", win2000, false, 0, false},
        {"no OS keeps id 0", 0, "10", 0, "BUILD80", "", osEntry("", "", "", ""), true, 0, false},
        {"unknown OS", 0, "11", 0, "BUILD80", "", osEntry("Plan9", "x", "y", "z"), false, 0, false},
        {"invalid binary set", 0, "11", 0, "BUILD80", "", osEntry("Windows", "Server", "X86", "5.2", 77), false, 0,
         false},
        {"reinstall same build", 40, "11", 16, "BUILD80", "BUILD80", windows, true, 0, false},
        {"upgrade newer release", 40, "11", 15, "BUILD80", "BUILD80", windows, true, 0, true},
        {"upgrade newer build", 40, "11", 16, "BUILD90", "BUILD80", windows, true, 0, true},
        {"downgrade lower build", 40, "11", 16, "BUILD70", "BUILD80", windows, false, NX_MSG_RELEASE_DOWNGRADE, false},
        {"downgrade lower release", 40, "10", 16, "BUILD80", "BUILD80", windows, false, NX_MSG_RELEASE_DOWNGRADE,
         false},
        {"downgrade of an empty client", 41, "10", 16, "BUILD80", "BUILD80", windows, true, 0, false},
    };
    for (const Case& c : cases) {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(nxcachetest::request("operationType=\"0\" requestType=\"1\"", {c.entry}), &tran);
        run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        run.cache.SetClientId(c.clientId);
        run.cache.SetClientName("c40");
        run.cache.SetPelorusRelease(c.release);
        run.cache.SetClientPreviousReleaseId(c.previousRelease);
        run.cache.SetPelorusBuild(c.build);
        // Rows of a fresh install leave the previous build unset in the cache instead of setting
        // an empty one.
        if (!c.previousBuild.empty())
            run.cache.SetPelrusPreviousBuild(c.previousBuild);
        // System 1 is a Windows id, as in the conversion test, so the Windows entries of client 40
        // also meet the conversion rule and a refusal comes from the rule the row names.
        run.cache.SetClientPreviousOSId(1);
        NXInstallManagerClient& worker = run.make(&tran);
        // The test sets the flag itself instead of running the worker's initialisation. Without it
        // the check stops at its first step, and the rules under test are not reached.
        worker.SetInitialized(true);
        EXPECT_EQ(worker.IsClientInstallAllowed(), c.allowed) << c.what << ": " << worker.GetError();
        // Checked for allowed rows too: a case that passes must not leave an error id behind.
        EXPECT_EQ(errorCode(run.cache), static_cast<long long>(c.error)) << c.what;
        if (c.error != 0) {
            EXPECT_EQ(errorLevel(run.cache), NXInstallManager::KEL_ERROR_LEVEL_ERROR) << c.what;
        }
        // Only the one bit is compared, so other bits in the upgrade flag do not disturb the case.
        // The downgrade rows expect it clear as well.
        EXPECT_EQ((run.cache.GetClientUpgradeFlag() & CLIENT_UPGRADE_NEWER) != 0, c.upgrade) << c.what;
        tran.rollbackTran();
    }
}

TEST_F(ClientInstallPermissionTest, UninitialisedWorkerAnswersOnlyForDatabaseUpgrade)
{
    // The worker is made without a transaction and SetInitialized is not called. Request type 2,
    // the database upgrade, is still answered with yes, while type 1 is refused. The type is put
    // into the cache directly because the request's XML does not carry one.
    for (int requestType : {1, 2}) {
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {osEntry("Windows", "Server", "X86", "5.2")}),
                      nullptr);
        run.cache.SetRequestType(requestType);
        EXPECT_EQ(run.make(nullptr).IsClientInstallAllowed(), requestType == 2) << requestType;
    }
}

// ==== Registration as another Orbis and packages an upgrade adds =====================

TEST_F(ClientInstallPermissionTest, AnotherOrbisAndAdditionalUpgradePackages)
{
    addClient(40, true, true);
    addClient(42, true, true);
    // Both clients have package 1 installed, and upgrading package 1 adds 51 and 20. The additions
    // are inserted with 51 first although the expected list is {20, 51}, so the test also pins the
    // ascending order of the result.
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (40, 1), (42, 1)");
    exec("INSERT INTO kelPackageUpgradeAddition (packageId, additionalPackageId) VALUES (1, 51), (1, 20)");
    // Only client 42 belongs to an Orbis. Client 40 runs through the same rules without that
    // refusal.
    exec("INSERT INTO APP_Orbis (id, number, clientId, parentId, aliasName) VALUES (7, 7, 42, 0, 'branch-orbis')");
    struct Case {
        const char* what;
        unsigned long clientId;
        int operation;
        int previousRelease;
        bool allowed;
        long long error;
        std::vector<long long> added;
    };
    // Packages are added to the response only when two conditions meet: the operation is a
    // requirement check, and the request upgrades the client. Release "11" is 16, so a previous
    // release of 15 is an upgrade and 16 is not. The second row breaks the first condition and the
    // third row breaks the second, and both expect an empty list.
    const Case cases[] = {
        {"upgrade check lists the added packages",
         40,
         NXInstallManager::CHECK_INSTALL_REQUIREMENTS,
         15,
         true,
         0,
         {20, 51}},
        {"install lists nothing", 40, NXInstallManager::INSTALL_CLIENT, 15, true, 0, {}},
        {"requirement check without upgrade", 40, NXInstallManager::CHECK_INSTALL_REQUIREMENTS, 16, true, 0, {}},
        {"registered as another Orbis",
         42,
         NXInstallManager::INSTALL_CLIENT,
         16,
         false,
         NX_MSG_REGISTERED_AS_ORBIS,
         {}},
    };
    for (const Case& c : cases) {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(
            nxcachetest::request("operationType=\"0\" requestType=\"1\"", {osEntry("Windows", "Server", "X86", "5.2")}),
            &tran);
        run.cache.SetClientOperation(c.operation);
        run.cache.SetClientId(c.clientId);
        // Name and host name are built the way addClient records them, so the entry stands for the
        // recorded client and the check for another client with its names stays quiet.
        run.cache.SetClientName("c" + std::to_string(c.clientId));
        run.cache.SetClientHostName("c" + std::to_string(c.clientId) + ".example");
        run.cache.SetPelorusRelease("11");
        run.cache.SetClientPreviousReleaseId(c.previousRelease);
        run.cache.SetPelorusBuild("BUILD80");
        run.cache.SetPelrusPreviousBuild("BUILD80");
        run.cache.SetClientPreviousOSId(1);
        NXInstallManagerClient& worker = run.make(&tran);
        worker.SetInitialized(true);
        EXPECT_EQ(worker.IsClientInstallAllowed(), c.allowed) << c.what << ": " << worker.GetError();
        EXPECT_EQ(errorCode(run.cache), c.error) << c.what;
        std::vector<long long> added;
        // The section may be missing from the response when there is nothing to add. Both pointers
        // are therefore tested for null, and a missing section counts as an empty list, which is
        // what the rows with {} expect.
        auto* components =
            run.response.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, false);
        CNMessageList* packages =
            components ? components->getlistobject(NXInstallManager::Components::packages, false) : nullptr;
        for (std::size_t i = 0; packages && i < packages->size(); ++i)
            added.push_back(packages->item<NXInstallManager::PackageInformation>(i).getint64(
                NXInstallManager::PackageInformation::packageId));
        // The vectors are compared as a whole, so a wrong order, a duplicate or a surplus package
        // fails the case too.
        EXPECT_EQ(added, c.added) << c.what;
        tran.rollbackTran();
    }
}

// ==== Another client with the entry's names, and override blocking =================

TEST_F(ClientInstallPermissionTest, OverrideBlockingAndTheReinstallFlags)
{
    // c40 is recorded with packages on c40.example; c41 on c41.example.
    addClient(40, true, true);
    addClient(41, true, true);
    // Both clients get the port that is set in the entry further down. Host and port of an entry
    // can then match a record, and an entry named c40 on c41.example carries the names of two
    // different clients.
    exec("UPDATE APP_Client SET nxdPort = 8400 WHERE id IN (40, 41)");
    // Fields that expect a result come last: the answer, whether the setting was consulted at all,
    // and the error id with its level. Level 1 is a warning and level 2 an error; the level is not
    // looked at when the id is 0.
    struct Case {
        const char* what;
        const char* setting; // lines of the Hubnode section
        int operation;
        int requestType;
        std::string host; // the entry's host name; c40's own makes it a reinstall
        std::vector<int> packages;
        int reinstall;     // reinstall flags of the entry
        bool overrideInfo; // the override-client-info flag
        std::string build; // the request's build; recorded is BUILD80
        bool allowed;
        bool read; // the blocking setting was read
        long long error;
        int level;
    };
    const int install = NXInstallManager::INSTALL_CLIENT;
    const int check = NXInstallManager::CHECK_INSTALL_REQUIREMENTS;
    const char* on = "nBlockClientOverride=1\n";
    const std::string own = "c40.example";
    const long long nameTaken = NX_MSG_CLIENT_NAME_TAKEN;
    // Two refusals have to be told apart. Blocking refuses a plain reinstall without an error id,
    // so only the answer and the log show it; a name or host that belongs to another record leaves
    // an id. In the row "reinstall, blocking on" the host is c40's own, package 1 is in the list,
    // the request type is 1 and BUILD80 equals the recorded build, so the setting is read and
    // refuses. Changing the type to 0, the package to 51 or the build to BUILD90 means that it is
    // not even read.
    const Case cases[] = {
        {"reinstall, blocking not set", "", install, 1, own, {1}, 0, false, "BUILD80", true, false, 0, 0},
        {"reinstall, blocking off",
         "nBlockClientOverride=0\n",
         install,
         1,
         own,
         {1},
         0,
         false,
         "BUILD80",
         true,
         true,
         0,
         0},
        {"reinstall, blocking on", on, install, 1, own, {1}, 0, false, "BUILD80", false, true, 0, 0},
        {"requirements check of a reinstall, blocking on",
         on,
         check,
         1,
         own,
         {1},
         0,
         false,
         "BUILD80",
         false,
         true,
         0,
         0},
        // Blocking runs the check even when the entry may override the
        // recorded client's information.
        {"reinstall with override, blocking on", on, install, 1, own, {1}, 0, true, "BUILD80", false, true, 0, 0},
        {"reinstall with a reinstall flag, blocking on",
         on,
         install,
         1,
         own,
         {1},
         CLIENT_REINSTALL_LAPTOP_OWNER,
         false,
         "BUILD80",
         true,
         true,
         0,
         0},
        // Blocking is read only for an installer's reinstall of the base
        // package without an upgrade.
        {"user's request, blocking on", on, install, 0, own, {1}, 0, false, "BUILD80", true, false, 0, 0},
        {"no base package, blocking on", on, install, 1, own, {51}, 0, false, "BUILD80", true, false, 0, 0},
        {"upgrade, blocking on", on, install, 1, own, {1}, 0, false, "BUILD90", true, false, 0, 0},
        // The entry's name is recorded on another host: refused whatever
        // the blocking, unless a reinstall flag or the override skips the
        // check.
        {"name on another host",
         "",
         install,
         1,
         "elsewhere.example",
         {1},
         0,
         false,
         "BUILD80",
         false,
         false,
         nameTaken,
         2},
        {"name on another host, reinstall flag",
         "",
         install,
         1,
         "elsewhere.example",
         {1},
         CLIENT_REINSTALL_LAPTOP_OWNER,
         false,
         "BUILD80",
         true,
         false,
         0,
         0},
        {"name on another host, override",
         "",
         install,
         1,
         "elsewhere.example",
         {1},
         0,
         true,
         "BUILD80",
         true,
         false,
         0,
         0},
        {"names of two clients",
         "",
         install,
         1,
         "c41.example",
         {1},
         0,
         false,
         "BUILD80",
         false,
         false,
         NX_MSG_NAMES_OF_TWO_CLIENTS,
         2},
        // A requirements check warns of a name taken, unless blocking forbids
        // overriding the recorded client.
        {"requirements check, name on another host",
         "",
         check,
         1,
         "elsewhere.example",
         {1},
         0,
         false,
         "BUILD80",
         false,
         false,
         nameTaken,
         1},
        {"requirements check, name on another host, blocking on",
         on,
         check,
         1,
         "elsewhere.example",
         {1},
         0,
         false,
         "BUILD80",
         false,
         true,
         nameTaken,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The Hubnode section is written anew for each case, so a setting does not carry over. An
        // empty setting leaves the key out, which is not the same as the value 0: with the key
        // missing the line about the flag is not logged, with 0 it is logged and the reinstall
        // passes.
        configure(std::string("sHostName=hub.example\nnOrbisId=2\n") + c.setting);
        // Taken before the worker runs, because lines of earlier cases are still in the log. The
        // difference afterwards must be exactly 1 or 0.
        const size_t reads = occurrences("Registry flag to block client override is ");
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        Entry entry = osEntry("Windows", "Server", "X86", "5.2");
        entry.packages = c.packages;
        WorkerRun run(
            nxcachetest::request("operationType=\"0\" requestType=\"" + std::to_string(c.requestType) + "\"", {entry}),
            &tran);
        // osEntry has no parameter for the port, so it is set in the parsed entry. The results of
        // both accessors are used without a check, so the request must contain the client
        // information and the client in it.
        run.entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
            ->getObjectAccessor<App::Client>(App::ClientInfo::client, false)
            ->setint64(App::Client::nxdPort, 8400);
        run.cache.SetClientOperation(c.operation);
        run.cache.SetRequestType(c.requestType);
        // Install mode follows the operation: on for an install, off for a requirement check. The
        // two have to agree for the case to describe a real request.
        run.cache.SetInstallMode(c.operation == install);
        run.cache.SetClientId(40);
        run.cache.SetClientName("c40");
        // The host is what turns the case into a reinstall or a clash, since name and id are c40's
        // in every row.
        run.cache.SetClientHostName(c.host);
        run.cache.SetClientPreExist();
        run.cache.SetPelorusRelease("11");
        run.cache.SetClientPreviousReleaseId(16);
        run.cache.SetPelorusBuild(c.build);
        // With the previous release at 16 and the request at "11", which is also 16, the build
        // alone decides whether this is an upgrade. BUILD90 is one; BUILD80 is a reinstall.
        run.cache.SetPelrusPreviousBuild("BUILD80");
        run.cache.SetClientPreviousOSId(1);
        if (c.reinstall)
            run.cache.SetClientReinstall(c.reinstall);
        if (c.overrideInfo)
            run.cache.SetOverrideClientInfoFlag();
        NXInstallManagerClient& worker = run.make(&tran);
        worker.SetInitialized(true);
        EXPECT_EQ(worker.IsClientInstallAllowed(), c.allowed) << worker.GetError();
        EXPECT_EQ(occurrences("Registry flag to block client override is ") - reads, c.read ? 1u : 0u);
        EXPECT_EQ(errorCode(run.cache), c.error);
        if (c.error != 0) {
            EXPECT_EQ(errorLevel(run.cache), c.level);
        }
        tran.rollbackTran();
    }
}

// ==== Upgrade blocked, or taking other clients along =================================

TEST_F(ClientInstallPermissionTest, UpgradeBlockedOrTakingOtherClientsAlong)
{
    addClient(40, true, true);
    addClient(41, true, true);
    addClient(42, true, true);
    addClient(43, true, true);
    // Client 43 stays in the table but is marked as deleted. It is listed to be upgraded with
    // client 40 and must not turn up in the warning.
    exec("UPDATE APP_Client SET deleted = 1 WHERE id = 43");
    // The setup may hold several statements separated by semicolons. A fault names the database
    // operation that is made to fail in this case, and names is compared only where an error id is
    // expected.
    struct Case {
        const char* what;
        int operation;
        int previousRelease; // 15: the request's release 16 upgrades the client
        std::string setup;
        const char* fault;
        bool allowed;
        long long error;
        std::string names; // inside the warning's text
    };
    const int install = NXInstallManager::INSTALL_CLIENT;
    const int check = NXInstallManager::CHECK_INSTALL_REQUIREMENTS;
    // The block counts from its release on: a row with 16 stops the upgrade to 16, and so does a
    // row with 15 in the third case.
    const std::string blocked = "INSERT INTO kelClientUpgradeBlock (clientId, releaseId) VALUES (40, 16)";
    const std::string together = "INSERT INTO kelClientUpgradeTogether (clientId, otherClientId) VALUES "
                                 "(40, 41), (40, 42), (40, 43)";
    const long long warning = NX_MSG_UPGRADE_OTHER_CLIENTS;
    // The two read failures have opposite results. If the block cannot be read, the upgrade is
    // refused, since it might be blocked; if the list of other clients cannot be read, only a
    // warning is lost and the upgrade goes on. When a client is blocked and also has others
    // listed, the refusal comes without the warning. Neither table matters for an install or
    // without an upgrade.
    const Case cases[] = {
        {"requirements check of an upgrade", check, 15, "", nullptr, true, 0, ""},
        {"requirements check of a blocked upgrade", check, 15, blocked, nullptr, false, 0, ""},
        {"blocked from an earlier release on", check, 15,
         "INSERT INTO kelClientUpgradeBlock (clientId, releaseId) VALUES (40, 15)", nullptr, false, 0, ""},
        {"blocked, but no upgrade", check, 16, blocked, nullptr, true, 0, ""},
        {"blocked, but an install", install, 15, blocked, nullptr, true, 0, ""},
        {"the block cannot be read", check, 15, "", NXIM_OP_UPGRADE_BLOCKED, false, 0, ""},
        // The recorded clients listed, the deleted one left out: a warning
        // that does not refuse.
        {"other clients to upgrade along", check, 15, together, nullptr, true, warning, "[c41] [c42] "},
        {"blocked and other clients listed", check, 15, blocked + ";" + together, nullptr, false, 0, ""},
        {"the list cannot be read", check, 15, together, NXIM_OP_CLIENTS_TO_UPGRADE, true, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The setup rows are written before the case's transaction starts, so its rollback does
        // not remove them. They are deleted at the start of the next case instead.
        exec("DELETE FROM kelClientUpgradeBlock; DELETE FROM kelClientUpgradeTogether");
        if (!c.setup.empty())
            exec(c.setup);
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(
            nxcachetest::request("operationType=\"0\" requestType=\"1\"", {osEntry("Windows", "Server", "X86", "5.2")}),
            &tran);
        run.cache.SetClientOperation(c.operation);
        run.cache.SetClientId(40);
        run.cache.SetClientName("c40");
        run.cache.SetClientHostName("c40.example");
        run.cache.SetPelorusRelease("11");
        run.cache.SetClientPreviousReleaseId(c.previousRelease);
        run.cache.SetPelorusBuild("BUILD80");
        run.cache.SetPelrusPreviousBuild("BUILD80");
        run.cache.SetClientPreviousOSId(1);
        NXInstallManagerClient& worker = run.make(&tran);
        worker.SetInitialized(true);
        // Declared outside the if so that it lives through the call below. It is armed only after
        // the worker is ready, so the failure cannot hit the preparation.
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (c.fault)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, NXDB_E_BUSY);
        EXPECT_EQ(worker.IsClientInstallAllowed(), c.allowed) << worker.GetError();
        // Disarmed before the results are read and the transaction is rolled back, so the failure
        // touches nothing but the check.
        arm.reset();
        EXPECT_EQ(errorCode(run.cache), c.error);
        if (c.error != 0) {
            // The listed clients give a warning although the answer is yes, so here an error id
            // does not mean a refusal.
            EXPECT_EQ(errorLevel(run.cache), NXInstallManager::KEL_ERROR_LEVEL_WARNING);
            const std::string text = run.cache.GetClientError()->getstring(NXInstallManager::KELError::errorString);
            EXPECT_NE(text.find(c.names), std::string::npos) << text;
        }
        if (c.fault) {
            // The worker keeps the database code only when the failure led to the refusal. For the
            // unreadable list it must be back at 0, otherwise a caller would take the allowed
            // upgrade for a failed one.
            EXPECT_EQ(worker.GetDBRetCode(), c.allowed ? 0 : NXDB_E_BUSY);
        }
        tran.rollbackTran();
    }
}

// ==== Operating-system conversion ==================================================

TEST_F(ClientInstallPermissionTest, OperatingSystemConversion)
{
    addClient(40, true, true);
    addClient(41, false, false);
    // The result tells whether the rule could be decided at all, and allowed is what it decided.
    // An id without a row gives -1, and the answer is then no.
    struct Case {
        const char* what;
        unsigned long clientId;
        int oldOS, newOS;
        int result;
        bool allowed;
    };
    // The rule has a direction. From generic Unix (201) to the flavour with id 2 is allowed, but
    // from 2 back to 201 is refused; the old system "Any" (200) may become something else. Ids 2
    // and 120 are the same flavour and 81 is another. Going from 1 to 2, Windows to Unix, is
    // refused for client 40 and allowed for client 41, which has nothing that could be lost.
    const Case cases[] = {
        {"generic Unix to Linux", 40, 201, 2, 0, true},
        {"Windows to Unix", 40, 1, 2, 0, false},
        {"Windows to Windows", 40, 1, 3, 0, true},
        {"same Unix flavour", 40, 2, 120, 0, true},
        {"other Unix flavour", 40, 2, 81, 0, false},
        {"Unix to generic Unix", 40, 2, 201, 0, false},
        {"old Any", 40, 200, 100, 0, true},
        {"NetWare to NetWare", 40, 100, 100, 0, true},
        {"no packages, no backup data", 41, 1, 2, 0, true},
        {"unknown new id", 40, 1, 9999, -1, false},
        {"unknown old id", 40, 9999, 1, -1, false},
    };
    for (const Case& c : cases) {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        // The entry names no system because both ids are put into the cache directly; the rule is
        // tested without the lookup of an id.
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {Entry{.name = "c40"}}), &tran);
        run.cache.SetClientId(c.clientId);
        run.cache.SetClientPreviousOSId(c.oldOS);
        run.cache.SetClientOSId(c.newOS);
        // Starts with the opposite of the expected answer, so a method that returns without
        // writing its output fails the case.
        bool allowed = !c.allowed;
        EXPECT_EQ(run.make(&tran).IsOSConversionAllowed(allowed), c.result) << c.what;
        EXPECT_EQ(allowed, c.allowed) << c.what;
        tran.rollbackTran();
    }
}

// ==== Each step of the install rules ================================================

// One row per step that can refuse on its own: over a recorded client that
// passes every rule, the row changes what makes exactly that step refuse,
// and the refusal leaves that step's error and text (its SetError text or
// its log line). A row with a call runs the step itself, for a failure the
// whole check cannot reach alone (an injected failure that earlier steps
// would take, an application processor of its own).
TEST_F(ClientInstallPermissionTest, EachStepOfTheInstallRulesRefusesOnItsOwn)
{
    addClient(40, true, true);
    exec("UPDATE APP_Client SET nxdPort = 8400 WHERE id = 40");
    using Change = std::function<void(WorkerRun&, NXInstallManagerClient&)>;
    using Call = std::function<bool(NXInstallManagerClient&)>;
    // The defaults describe a whole check of a Windows 5.2 entry that is refused without an error
    // id, so a row states only what differs. Rows use designated initialisers, which must follow
    // the order of the fields: a new field needs a default, and moving one breaks the rows that
    // use it.
    struct Row {
        const char* step;
        Entry entry = osEntry("Windows", "Server", "X86", "5.2");
        Change change = {};       // over the cache and worker of a client that passes
        const char* setting = ""; // lines of the Hubnode section
        std::string sql = {};     // rows of this row only
        const char* fault = nullptr;
        Call call = {}; // the step itself; none: the whole check
        bool allowed = false;
        long long error = 0;
        std::string says; // the step's text, new in the log
    };
    // Operation and install mode are switched together, as the loop sets both for an install. Two
    // rows call this from their own change and then add what their step needs. They hold it by
    // reference, so it has to stay in scope while the rows are run.
    const auto requirementsCheck = [](WorkerRun& run, NXInstallManagerClient&) {
        run.cache.SetClientOperation(NXInstallManager::CHECK_INSTALL_REQUIREMENTS);
        run.cache.SetInstallMode(false);
    };
    // A virtual client whose physical client, node99, is not recorded by this test. It replaces
    // the infoExtra made by osEntry, so the binary set has to be repeated here.
    Entry virtualEntry = osEntry("Windows", "Server", "X86", "5.2");
    virtualEntry.infoExtra =
        "<clientProps binarySetId=\"1\" isVirtualClient=\"1\"/><physicalClients clientName=\"node99\"/>";
    // The first row changes nothing and must pass; it shows that the starting point meets every
    // rule, so each later refusal is due to the row's own change. The texts are searched for
    // exactly as they stand, including doubled blanks and missing ones.
    const Row rows[] = {
        {.step = "all pass", .allowed = true, .says = "client  [c40] meets all the install requirements."},
        {.step = "answerInstallCheckUninitialised",
         .change = [](WorkerRun&, NXInstallManagerClient& worker) { worker.SetInitialized(false); },
         .says = "Client configuration called without initialization success"},
        {.step = "checkEntryOperatingSystem",
         .entry = osEntry("Plan9", "x", "y", "z"),
         .says = "Failed to get KEL operating system. Please check if the OS information is valid"},
        {.step = "lookUpEntryRelease",
         .change = [](WorkerRun& run, NXInstallManagerClient&) { run.cache.SetPelorusRelease("99"); },
         .says = "Failed to get the release id of release [99]"},
        {.step = "checkTru64Release",
         .entry = osEntry("Unix", "Tru64", "Alpha", "5.1"),
         .says = "Tru64 is no longer supported"},
        {.step = "checkReleaseSupported",
         .change = [](WorkerRun& run, NXInstallManagerClient&) { run.cache.SetPelorusRelease("12"); },
         .error = NX_MSG_RELEASE_NOT_SUPPORTED,
         .says = "Corvina version 17 is not supported"},
        {.step = "checkWindows2000Release",
         .entry = osEntry("Windows", "Server", "X86", "5.0"),
         .says = "Windows2000 server is not supported in 10.0"},
        {.step = "checkEntryBinarySet",
         .entry = osEntry("Windows", "Server", "X86", "5.2", 77),
         .says = "Failed to validate binary set ID."},
        {.step = "checkReleaseAgainstRecord",
         .change = [](WorkerRun& run, NXInstallManagerClient&) { run.cache.SetPelorusBuild("BUILD70"); },
         .error = NX_MSG_RELEASE_DOWNGRADE,
         .says = "Client release downgrade is not supported."},
        {.step = "checkNoOtherClientWithNames: the name on another host",
         .change = [](WorkerRun& run, NXInstallManagerClient&) { run.cache.SetClientHostName("elsewhere.example"); },
         .error = NX_MSG_CLIENT_NAME_TAKEN,
         .says = "client  [c40] doesn't meet the install requirement. nCondition [3]"},
        {.step = "checkNoOtherClientWithNames: a reinstall while override is blocked",
         .setting = "nBlockClientOverride=1\n",
         .says = "Registry key is enabled to block client override or reinstall"},
        {.step = "checkNoOtherClientWithNames: the names cannot be looked up",
         .fault = NXAM_OP_CLIENT_LOOKUP,
         .call =
             [](NXInstallManagerClient& worker) {
                 // The step is a function over the worker's context, so it can be called without
                 // the steps before it, and the armed failure lands on the lookup of the names.
                 // The answer, the error id and the log are checked in the same way as for a whole
                 // check.
                 ClientCheck check = worker.StepContext();
                 return clientrules::checkNoOtherClientWithNames(check, NXInstallManager::INSTALL_CLIENT, false, "c40");
             },
         .says = "Unable to figure out whether there is another client with given client Info."},
        {.step = "checkClusterChange",
         .change = [](WorkerRun& run, NXInstallManagerClient&) { run.cache.SetVirtualFlag(true); },
         .error = NX_MSG_CLUSTER_INFO_DISCREPANCY,
         .says = "client [c40] failed the install requirement."},
        {.step = "IsClientUpgradeAllowed",
         .change =
             [&](WorkerRun& run, NXInstallManagerClient& worker) {
                 // The block is consulted only for a requirement check that is also an upgrade.
                 // The helper gives the first, and the previous release 15 against the request's
                 // 16 gives the second; with either one missing the row would pass.
                 requirementsCheck(run, worker);
                 run.cache.SetClientPreviousReleaseId(15);
             },
         .sql = "INSERT INTO kelClientUpgradeBlock (clientId, releaseId) VALUES (40, 16)",
         .says = "Upgrade for client Id [40] is blocked."},
        {.step = "checkPackagesInstallAllowed",
         .change =
             [&](WorkerRun& run, NXInstallManagerClient& worker) {
                 // The change runs before the fault is armed, so the application processor is
                 // created undisturbed and the failure is left for the package check. A failed
                 // ASSERT inside a lambda leaves only the lambda: it is reported, and the row
                 // still goes on to its checks.
                 requirementsCheck(run, worker);
                 ASSERT_TRUE(worker.CreateAppProcessor()) << worker.GetError();
             },
         .fault = NXIM_OP_PACKAGE_NAME,
         .error = NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED,
         .says = "Phase [PreInstall Phase]is [FAILED]"},
        {.step = "checkPhysicalNodeOfVirtual",
         .entry = virtualEntry,
         .change =
             [](WorkerRun& run, NXInstallManagerClient& worker) {
                 // The entry's validation of a requirement check takes
                 // the virtual client without its physical one.
                 run.cache.SetClientOperation(NXInstallManager::CHECK_INSTALL_REQUIREMENTS);
                 // The order matters. The association is validated while the operation is still a
                 // requirement check, because only that accepts the missing physical client; then
                 // the operation goes back to an install, which is where the missing node is
                 // refused. The flag to override cluster information lets the row get to this step
                 // instead of ending with a cluster discrepancy.
                 ASSERT_TRUE(worker.ValidateXMLVMtoPMAssociation()) << worker.GetError();
                 run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
                 run.cache.SetOverrideClusterInfoFlag();
             },
         .error = NX_MSG_PHYSICAL_NODE_MISSING,
         .says = "Physical node doesn't exist in database for this virtual client"},
        {.step = "checkOSConversion: refused",
         .change = [](WorkerRun& run, NXInstallManagerClient&) { run.cache.SetClientPreviousOSId(2); },
         .error = NX_MSG_OS_CONVERSION_REFUSED,
         .says = "Apptype upgrade/downgrade from Old OSID [2]"},
        {.step = "checkOSConversion: the recorded OS cannot be read",
         .change = [](WorkerRun& run, NXInstallManagerClient&) { run.cache.SetClientPreviousOSId(9999); },
         .says = "Unable to figure out whether OS conversion is allowed for client  [c40] ."},
        {.step = "checkNotRegisteredAsOrbis: registered",
         .sql = "INSERT INTO APP_Orbis (id, number, clientId, parentId, aliasName) VALUES (7, 7, 40, 0, 'branch')",
         .error = NX_MSG_REGISTERED_AS_ORBIS,
         .says = "client with id [40] having name [branch] is already registered to another orbis"},
        {.step = "checkNotRegisteredAsOrbis: the domain table cannot be read",
         .fault = NXDB_OP_GET_ONE_ROW,
         .call =
             [](NXInstallManagerClient& worker) {
                 // The loop has removed the Orbis rows of client 40 and this row adds none, so the
                 // refusal can only come from the failed read and not from a registration.
                 ClientCheck check = worker.StepContext();
                 return clientrules::checkNotRegisteredAsOrbis(check, 40, "c40");
             },
         .says = "Failed to check if client [c40] is a orbis client with error"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        configure(std::string("sHostName=hub.example\nnOrbisId=2\n") + r.setting);
        // Clears what the sql of an earlier row left behind, since those statements run outside
        // the row's transaction. Only the Orbis rows of client 40 are deleted; others stay as they
        // are.
        exec("DELETE FROM kelClientUpgradeBlock; DELETE FROM APP_Orbis WHERE clientId = 40");
        if (!r.sql.empty())
            exec(r.sql);
        // Rows share one log and a text may already be in it from an earlier row, so the row has
        // to add to this count.
        const std::size_t before = occurrences(r.says);
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(nxcachetest::request("operationType=\"0\" requestType=\"1\"", {r.entry}), &tran);
        run.entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
            ->getObjectAccessor<App::Client>(App::ClientInfo::client, false)
            ->setint64(App::Client::nxdPort, 8400);
        // From here to the recorded system the cache describes a plain reinstall of c40: same
        // names, release "11" over 16, same build and system 1. A rule that gets stricter may need
        // a change here first, or the "all pass" row fails along with many others.
        run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        run.cache.SetRequestType(1);
        run.cache.SetInstallMode(true);
        run.cache.SetClientId(40);
        run.cache.SetClientName("c40");
        run.cache.SetClientHostName("c40.example");
        run.cache.SetClientPreExist();
        run.cache.SetPelorusRelease("11");
        run.cache.SetClientPreviousReleaseId(16);
        run.cache.SetPelorusBuild("BUILD80");
        run.cache.SetPelrusPreviousBuild("BUILD80");
        run.cache.SetClientPreviousOSId(1);
        NXInstallManagerClient& worker = run.make(&tran);
        worker.SetInitialized(true);
        // Runs after the cache is filled and the worker is made, so a change can override these
        // values and act on the worker. The fault is not armed yet at this point.
        if (r.change)
            r.change(run, worker);
        bool allowed = !r.allowed;
        {
            // The inner block ends the armed failure right after the call, before the error is
            // read and the transaction is rolled back.
            std::unique_ptr<NxFaultInjection::ScopedArm> arm;
            if (r.fault)
                arm = std::make_unique<NxFaultInjection::ScopedArm>(r.fault, NXDB_E_BUSY);
            // A row with a call runs only its step; the others go through the whole check.
            allowed = r.call ? r.call(worker) : worker.IsClientInstallAllowed();
        }
        EXPECT_EQ(allowed, r.allowed) << worker.GetError();
        EXPECT_EQ(errorCode(run.cache), r.error);
        // Greater than, not one more: a step may log its text more than once.
        EXPECT_GT(occurrences(r.says), before) << r.says;
        tran.rollbackTran();
    }
}

// ==== User rights ====================================================================

// A remote installer's request under client authentication, without a user:
// refused with 0x4000289, a warning for the requirement checks and an error
// for installs and uninstalls. An invalid authcode gives its own id.
TEST_F(ClientInstallPermissionTest, RefusalsAreWarningsOnlyForRequirementChecks)
{
    addClient(40, true, true);
    // The level follows from the operation and the id from the authcode. The rows therefore
    // combine four operations with a missing and an unknown authcode.
    struct Case {
        int operation;
        const char* authcode;
        long long error;
        int level;
    };
    const Case cases[] = {
        {NXInstallManager::CHECK_INSTALL_REQUIREMENTS, "", NX_MSG_REQUESTER_NOT_ADMITTED, 1},
        {NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, "", NX_MSG_REQUESTER_NOT_ADMITTED, 1},
        {NXInstallManager::INSTALL_CLIENT, "", NX_MSG_REQUESTER_NOT_ADMITTED, 2},
        {NXInstallManager::UNINSTALL_CLIENT, "", NX_MSG_REQUESTER_NOT_ADMITTED, 2},
        {NXInstallManager::CHECK_INSTALL_REQUIREMENTS, "no-such-code", NX_MSG_INVALID_AUTHCODE, 1},
        {NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, "no-such-code", NX_MSG_INVALID_AUTHCODE, 1},
        {NXInstallManager::INSTALL_CLIENT, "no-such-code", NX_MSG_INVALID_AUTHCODE, 2},
        {NXInstallManager::UNINSTALL_CLIENT, "no-such-code", NX_MSG_INVALID_AUTHCODE, 2},
    };
    for (const Case& c : cases) {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        // The request comes from a remote peer and names no user, so apart from an authcode there
        // is nothing that could admit the requester.
        auto request = nxcachetest::request("operationType=\"" + std::to_string(c.operation) +
                                                "\" requestType=\"1\" remoteClient=\"1\"",
                                            {Entry{.name = "c40", .packages = {1}}}, CNMessageOrigin::RemotePeer);
        // For an empty authcode the organization element is not created, so these rows test a
        // request without an authcode and not one with an empty value.
        if (*c.authcode)
            request->getObjectAccessor<NXInstallManager::OrganizationInfo>(ClientSetup::organization, true)
                ->setstring(NXInstallManager::OrganizationInfo::authcode, c.authcode);
        WorkerRun run(std::move(request), &tran);
        run.cache.SetClientOperation(c.operation);
        run.cache.SetRequestType(1);
        run.cache.SetClientId(40);
        run.cache.SetClientName("c40");
        run.cache.SetClientPreExist();
        // Switched on explicitly, since the refusals under test depend on it.
        run.cache.SetClientAuthenticationEnabled(true);
        NXInstallManagerClient& worker = run.make(&tran);
        EXPECT_FALSE(worker.CheckClientCorePreqs()) << c.operation << c.authcode;
        EXPECT_EQ(errorCode(run.cache), c.error) << c.operation << c.authcode;
        EXPECT_EQ(errorLevel(run.cache), c.level) << c.operation << c.authcode;
        // The refusal must not leave the requester marked as admitted in the cache, beyond the
        // answer itself.
        EXPECT_FALSE(run.cache.IsRequesterAdmittedForClient()) << c.operation << c.authcode;
        tran.rollbackTran();
    }
}

// A remote peer that creates a client under client authentication is
// admitted by a valid authcode or a login; only a login identifies it. A
// requester admitted by the authcode alone is unidentified: the client's
// pushes go back only where it registered from.
TEST_F(ClientInstallPermissionTest, ARequesterAdmittedByAnAuthcodeAloneIsNotIdentified)
{
    const std::string authcode = "ACME-authcode-71c3";
    m_secrets.push_back(authcode);
    // The company row holds the authcode in the form that stored() gives, while the request
    // further down carries it as plain text; the worker has to match the two.
    exec("INSERT INTO APP_Company (id, name, authcode) VALUES (1, 'Acme', '" + stored(authcode) + "')");
    createUser("alice", "alice-pw-71");
    m_secrets.push_back("alice-pw-71");
    // All three cases are admitted. They differ only in whether the client created for the peer
    // counts as unidentified.
    struct Case {
        const char* what;
        bool withAuthcode;
        bool withLogin;
        bool unidentified;
    };
    // The third row settles the mixed case: a login identifies the requester even when an authcode
    // is sent with it.
    const Case cases[] = {
        {"an authcode alone", true, false, true},
        {"a login alone", false, true, false},
        {"an authcode and a login", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        // c41 is not recorded in this test, and the client id is set to 0 below without the flag
        // for an existing client, so the entry creates a client.
        auto request = nxcachetest::request("operationType=\"0\" requestType=\"1\" remoteClient=\"1\"",
                                            {Entry{.name = "c41", .packages = {1}}}, CNMessageOrigin::RemotePeer);
        if (c.withAuthcode)
            request->getObjectAccessor<NXInstallManager::OrganizationInfo>(ClientSetup::organization, true)
                ->setstring(NXInstallManager::OrganizationInfo::authcode, authcode);
        if (c.withLogin) {
            auto* account =
                request
                    ->getObjectAccessor<NXInstallManager::ClientAuthentication>(ClientSetup::clientAuthentication, true)
                    ->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount,
                                                              true);
            account->setstring(Common::UserPassword::userName, "alice");
            // Unlike the authcode, the password travels in the form that stored() gives, not as
            // plain text.
            bstring password;
            password = stored("alice-pw-71");
            account->setpstringobject(Common::UserPassword::password, password);
        }
        WorkerRun run(std::move(request), &tran);
        run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        run.cache.SetRequestType(1);
        run.cache.SetClientId(0);
        run.cache.SetClientName("c41");
        run.cache.SetClientAuthenticationEnabled(true);
        // Only the admission is called, not the whole check, so the install rules have no say in
        // the result.
        EXPECT_TRUE(run.make(&tran).AdmitRequesterForEntry());
        EXPECT_TRUE(run.cache.IsRequesterAdmittedForClient());
        EXPECT_EQ(run.cache.IsClientCreatedForUnidentifiedPeer(), c.unidentified);
        tran.rollbackTran();
    }
}

// A user's request under client authentication: the user's right on the
// client decides, or, when the entry brings a database package, the
// administrator capability on the Hubnode. A refusal carries the reason the
// security check gave.
TEST_F(ClientInstallPermissionTest, UserRefusalsCarryTheReason)
{
    addClient(40, true, true);
    const int installer = createUser("installer40", "installer40-pw");
    const int stranger = createUser("stranger40", "stranger40-pw");
    const int admin = createUser("admin40", "admin40-pw");
    // The two rights are kept apart on purpose: installer40 may install on client 40 but has
    // nothing on the Hubnode, admin40 administers Hubnode 2 without a right on the client, and
    // stranger40 has neither.
    grant(installer, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, 40);
    grant(admin, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, 2);
    // The recorded error id is the same for every refusal here. The reason is the id of a second
    // message, whose text must be found inside the recorded one.
    struct Case {
        const char* what;
        int user;
        std::vector<int> packages;
        int operation;
        bool allowed;
        unsigned long reason; // the message id of the reason, 0: passed
        int level;
    };
    const int install = NXInstallManager::INSTALL_CLIENT;
    const int check = NXInstallManager::CHECK_INSTALL_REQUIREMENTS;
    // Packages 24 and 850 are the database packages of these rows. With {1} the right on the
    // client is enough for installer40; with {1, 24} the same user is refused, because the
    // capability on the Hubnode is asked for instead. admin40 passes with {1, 24} although no
    // right on client 40 was granted. Again a requirement check lowers the level from 2 to 1.
    const Case cases[] = {
        {"user with the right on the client", installer, {1}, install, true, 0, 0},
        {"user without it", stranger, {1}, install, false, NX_MSG_CANNOT_INSTALL_EXISTING, 2},
        {"user without it, requirements check", stranger, {1}, check, false, NX_MSG_CANNOT_INSTALL_EXISTING, 1},
        {"database package, user with the right on the client only",
         installer,
         {1, 24},
         install,
         false,
         NX_MSG_NO_HUBNODE_ADMIN_CAPABILITY,
         2},
        {"database package, user without any right",
         stranger,
         {1, 850},
         check,
         false,
         NX_MSG_NO_HUBNODE_ADMIN_CAPABILITY,
         1},
        {"database package, administrator of the Hubnode", admin, {1, 24}, install, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        auto request = nxcachetest::request("operationType=\"" + std::to_string(c.operation) +
                                                "\" requestType=\"1\" remoteClient=\"1\"",
                                            {Entry{.name = "c40", .packages = c.packages}}, CNMessageOrigin::LocalPeer);
        // The user is named by id and no password is sent. The request has the origin of a local
        // peer, unlike the remote requests of the two tests before.
        request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
            ->setint64(NxEntities::UserEntity::userId, c.user);
        WorkerRun run(std::move(request), &tran);
        run.cache.SetClientOperation(c.operation);
        run.cache.SetRequestType(1);
        run.cache.SetClientId(40);
        run.cache.SetClientName("c40");
        run.cache.SetClientPreExist();
        run.cache.SetClientAuthenticationEnabled(true);
        EXPECT_EQ(run.make(&tran).CheckClientCorePreqs(), c.allowed);
        if (c.allowed) {
            EXPECT_EQ(errorCode(run.cache), 0);
        } else {
            EXPECT_EQ(errorCode(run.cache), static_cast<long long>(NX_MSG_USER_REFUSED_WITH_REASON));
            EXPECT_EQ(errorLevel(run.cache), c.level);
            // Filled with zeros so that a message that cannot be loaded leaves an empty string.
            char reason[1025] = {};
            EvGetLocText(c.reason, reason, sizeof reason, 0);
            // Needed before the search below: an empty reason would be found in every text, and
            // the case would pass without showing anything. ASSERT ends the test here because the
            // remaining check has no meaning without the reason.
            ASSERT_NE(reason[0], '\0');
            const std::string text = run.cache.GetClientError()->getstring(NXInstallManager::KELError::errorString);
            EXPECT_NE(text.find(reason), std::string::npos) << text;
        }
        tran.rollbackTran();
    }
}

// Without client authentication an existing laptop client goes through the
// user checks; a remote peer changes an existing client without a user only
// once admitted for it. An internal request may skip the check.
TEST_F(ClientInstallPermissionTest, WhoPassesWithoutAUser)
{
    addClient(40, true, true);
    // The origin is what the rows vary most. A client that is not there yet is described by
    // preExist false, which also sets the client id to 0.
    struct Case {
        const char* what;
        CNMessageOrigin origin;
        bool preExist;
        std::string requestType;
        bool allowed;
    };
    // Request type 2 alone does not skip the check: it does so for the internal origin and is
    // refused for the remote peer. With authentication off a remote peer may still create a
    // client, but changing the recorded one is refused, while a local peer may do that.
    const Case cases[] = {
        {"internal database upgrade skips", CNMessageOrigin::Internal, true, "2", true},
        {"remote database upgrade does not skip", CNMessageOrigin::RemotePeer, true, "2", false},
        {"remote, authentication off, new client", CNMessageOrigin::RemotePeer, false, "1", true},
        {"remote, authentication off, existing client", CNMessageOrigin::RemotePeer, true, "1", false},
        {"local, authentication off, existing client", CNMessageOrigin::LocalPeer, true, "1", true},
    };
    for (const Case& c : cases) {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        // The type is kept as text because it is pasted into the XML; the cache gets the same
        // value as a number below, so that both agree.
        WorkerRun run(
            nxcachetest::request("operationType=\"0\" requestType=\"" + c.requestType + "\" remoteClient=\"1\"",
                                 {Entry{.name = "c40", .packages = {1}}}, c.origin),
            &tran);
        run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        run.cache.SetRequestType(std::stoi(c.requestType));
        // Id and existence flag belong together: 40 with the flag for the recorded client, 0
        // without it for a new one.
        run.cache.SetClientId(c.preExist ? 40 : 0);
        run.cache.SetClientName("c40");
        if (c.preExist)
            run.cache.SetClientPreExist();
        run.cache.SetClientAuthenticationEnabled(false);
        EXPECT_EQ(run.make(&tran).CheckUserCapabilityOnClient(), c.allowed) << c.what;
        if (!c.allowed) {
            // Both refusals of this test give the same id, whether the request was a database
            // upgrade or an install.
            EXPECT_EQ(errorCode(run.cache), static_cast<long long>(NX_MSG_REQUESTER_NOT_ADMITTED)) << c.what;
        }
        tran.rollbackTran();
    }
}

} // namespace
