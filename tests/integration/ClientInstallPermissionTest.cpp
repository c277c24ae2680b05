// The install rules of the client worker on a real domain database: release,
// build, operating system and downgrade, the operating-system conversion rule,
// the user-rights refusals and their levels, and what the requirement check
// adds to the response.
#include <string>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXClientWorkerSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientsComposition;
using nxcachetest::Entry;
using nxcachetest::errorCode;
using nxcachetest::errorLevel;
using nxclientworkertest::WorkerRun;

// The tests fill the worker's cache by hand and ask one rule method for its answer, so a rule is
// checked without the validation and lookups of a whole install. SetUp adds the catalogue rows the
// rules look up; addClient and osEntry supply the recorded side and the requested side of a case.
// The table-driven tests open a transaction for each case and roll it back, so what a case writes
// does not reach the next one.
class ClientInstallPermissionTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        // The clients here are no laptops: user activation has no part in
        // these rules.
        setParam("UserActivationEnabled", "0");
        // Release strings "8" and "12" need catalogue ids, here 13 and 17, or their cases could
        // not be told from the unknown string "99", which is refused with no recorded error id.
        exec("INSERT INTO kelAllPelorusRel (id, name) VALUES (13, '8'), (17, '12')");
        // These are the wildcard systems of the conversion cases: 200 is Any in every column, 201
        // is Unix with everything else Any. OR IGNORE keeps a row the database already has.
        exec("INSERT OR IGNORE INTO kelOperatingSystem (id, osType, osSubType, platformType, osVersion) VALUES "
             "(200, 'Any', 'Any', 'Any', 'Any'), (201, 'Unix', 'Any', 'Any', 'Any')");
    }

    // A recorded client with packages (special flags without the
    // no-package bit) and, when asked, backup data.
    void addClient(int id, bool packages, bool backup)
    {
        // The flags are 0 with packages and 2, the no-package bit, without. addClient(41, false,
        // false) records 'c41' with host 'c41.example' and flags 2. No row goes into
        // kelInstalledPackages, so a test that needs real package rows inserts them itself.
        exec("INSERT INTO APP_Client (id, name, net_hostname, specialClientFlags) VALUES (" + std::to_string(id) +
             ", 'c" + std::to_string(id) + "', 'c" + std::to_string(id) + ".example', " + (packages ? "0" : "2") + ")");
        // One job row is all the backup data a client gets here. Without it and without packages
        // the client counts as empty, which relaxes the downgrade and conversion rules.
        if (backup)
            exec("INSERT INTO JM_BackupJob (clientId, appTypeId, endTime) VALUES (" + std::to_string(id) + ", 33, 1)");
    }

    // An entry with an operating system and a binary set.
    static Entry osEntry(const std::string& osType, const std::string& osSubType, const std::string& platform,
                         const std::string& version, int binarySet = 1)
    {
        // The name stays c40 even in cases that work on client 41 or on no client, because these
        // cases choose the client by the id they put in the cache.
        Entry e{.name = "c40", .packages = {1}};
        // An empty osType leaves the whole osInfo element out. That is a different case from an
        // element naming an unknown system: the first is allowed, the second refused.
        if (!osType.empty())
            e.clientExtra = "<osInfo osType=\"" + osType + "\" osSubType=\"" + osSubType + "\" platformType=\"" +
                            platform + "\" osVersion=\"" + version + "\"/>";
        // The binary set is written in any case, so an entry without an operating system still
        // carries a valid one. Only the value 77 is used to provoke a refusal.
        e.infoExtra = "<clientProps binarySetId=\"" + std::to_string(binarySet) + "\"/>";
        return e;
    }
};

// ==== Release, build, operating system and downgrade ================================

TEST_F(ClientInstallPermissionTest, ReleaseBuildAndOperatingSystemRules)
{
    // Client 40 has packages and backup data, client 41 has neither. The same step down from
    // release 16 is refused for 40 and allowed for 41.
    addClient(40, true, true);
    addClient(41, false, false);
    // The requested release is a string and the recorded one a catalogue id, so the two must be
    // matched through the catalogue: "9" is 14, "10" is 15 and "11" is 16. Release "11" over 16 is
    // therefore a reinstall, and "11" over 15 an upgrade.
    struct Case {
        const char* what;
        unsigned long clientId;
        std::string release;
        int previousRelease;
        std::string build, previousBuild;
        Entry entry;
        bool allowed;
        // A refusal with 0 here is still a refusal: the method returns false but records no error
        // id, as for an unknown release string or an invalid binary set.
        long long error; // recorded error id (0: none)
        bool upgrade;    // upgrade bit 2 set
    };
    // This system passes on the releases tried here, so a refusal in a case that uses it comes
    // from another rule. The two systems below are each refused on release 15, and Tru64 is also
    // shown to pass on 14.
    const Entry windows = osEntry("Windows", "Server", "X86", "5.2");
    const Entry tru64 = osEntry("Unix", "Tru64", "Alpha", "5.1");
    const Entry win2000 = osEntry("Windows", "Server", "X86", "5.0");
    // Builds decide only when the releases are equal: with "11" over 16, BUILD90 over BUILD80 is
    // an upgrade, BUILD70 over BUILD80 a downgrade, and equal builds a reinstall. With "10" over
    // 16 the release alone makes it a downgrade, although the builds are the same.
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
        // The cache carries both sides of the comparison, the requested release and build and the
        // previous ones. They have to be set before the worker is asked.
        run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        run.cache.SetClientId(c.clientId);
        run.cache.SetClientName("c40");
        run.cache.SetPelorusRelease(c.release);
        run.cache.SetClientPreviousReleaseId(c.previousRelease);
        run.cache.SetPelorusBuild(c.build);
        // The fresh installs leave the previous build unset instead of setting it to an empty
        // string.
        if (!c.previousBuild.empty())
            run.cache.SetPelrusPreviousBuild(c.previousBuild);
        // Id 1 is the Windows system that the recorded clients' entries also name, so no
        // operating-system conversion mixes into the reinstall, upgrade and downgrade cases.
        run.cache.SetClientPreviousOSId(1);
        NXInstallManagerClient& worker = run.make(&tran);
        // This stands in for the worker's own XML validation. Without it the method refuses a
        // request of type 1 before it looks at any rule, as the next test shows.
        worker.SetInitialized(true);
        EXPECT_EQ(worker.IsClientInstallAllowed(), c.allowed) << c.what << ": " << worker.GetError();
        EXPECT_EQ(errorCode(run.cache), static_cast<long long>(c.error)) << c.what;
        // The level is compared only where an error id is expected, since the other refusals
        // record none.
        if (c.error != 0) {
            EXPECT_EQ(errorLevel(run.cache), NXInstallManager::KEL_ERROR_LEVEL_ERROR) << c.what;
        }
        // Only the newer bit is looked at, so other upgrade bits may be set without failing a
        // case. A refused downgrade must leave this bit clear.
        EXPECT_EQ((run.cache.GetClientUpgradeFlag() & CLIENT_UPGRADE_NEWER) != 0, c.upgrade) << c.what;
        tran.rollbackTran();
    }
}

// SetInitialized is left out on purpose and there is no transaction either. Type 1 then gets
// false, while type 2, the database upgrade, gets true, so that answer has to come without the
// database.
TEST_F(ClientInstallPermissionTest, UninitialisedWorkerAnswersOnlyForDatabaseUpgrade)
{
    for (int requestType : {1, 2}) {
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {osEntry("Windows", "Server", "X86", "5.2")}),
                      nullptr);
        // The type goes into the cache because the request text carries no requestType attribute
        // here.
        run.cache.SetRequestType(requestType);
        EXPECT_EQ(run.make(nullptr).IsClientInstallAllowed(), requestType == 2) << requestType;
    }
}

// ==== Registration as another Orbis and packages an upgrade adds =====================

TEST_F(ClientInstallPermissionTest, AnotherOrbisAndAdditionalUpgradePackages)
{
    // Both clients are recorded alike; what sets 42 apart is the APP_Orbis row below, which names
    // it as the client of Orbis 7.
    addClient(40, true, true);
    addClient(42, true, true);
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (40, 1), (42, 1)");
    // Upgrading package 1 brings in 51 and 20. They are inserted in descending order, yet the
    // response is expected to list 20 before 51.
    exec("INSERT INTO kelPackageUpgradeAddition (packageId, additionalPackageId) VALUES (1, 51), (1, 20)");
    exec("INSERT INTO APP_Orbis (id, number, clientId, parentId, aliasName) VALUES (7, 7, 42, 0, 'branch-orbis')");
    struct Case {
        const char* what;
        unsigned long clientId;
        int operation;
        int previousRelease;
        bool allowed;
        long long error;
        // The ids are compared as a vector, so their order and any duplicate count, not just which
        // ones are present.
        std::vector<long long> added;
    };
    // Packages are listed only when two conditions meet: the operation is the requirement check
    // and the release rises. "11" over 15 meets the second, "11" over 16 does not, and an install
    // over 15 fails the first.
    const Case cases[] = {
        {"upgrade check lists the added packages", 40, NXInstallManager::CHECK_INSTALL_REQUIREMENTS, 15, true, 0,
         {20, 51}},
        {"install lists nothing", 40, NXInstallManager::INSTALL_CLIENT, 15, true, 0, {}},
        {"requirement check without upgrade", 40, NXInstallManager::CHECK_INSTALL_REQUIREMENTS, 16, true, 0, {}},
        {"registered as another Orbis", 42, NXInstallManager::INSTALL_CLIENT, 16, false, NX_MSG_REGISTERED_AS_ORBIS,
         {}},
    };
    for (const Case& c : cases) {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(nxcachetest::request("operationType=\"0\" requestType=\"1\"",
                                           {osEntry("Windows", "Server", "X86", "5.2")}),
                      &tran);
        run.cache.SetClientOperation(c.operation);
        run.cache.SetClientId(c.clientId);
        // Name and host name are built from the id in the same way as in addClient, so the cache
        // agrees with the recorded row.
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
        // Passing false asks for the components without creating them, so the pointer may be null
        // when nothing was added. The null checks here and in the loop turn that into an empty
        // list, which is what the other three cases expect.
        auto* components = run.response.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components,
                                                                                       false);
        CNMessageList* packages =
            components ? components->getlistobject(NXInstallManager::Components::packages, false) : nullptr;
        for (std::size_t i = 0; packages && i < packages->size(); ++i)
            added.push_back(packages->item<NXInstallManager::PackageInformation>(i).getint64(
                NXInstallManager::PackageInformation::packageId));
        EXPECT_EQ(added, c.added) << c.what;
        tran.rollbackTran();
    }
}

// ==== Operating-system conversion ==================================================

TEST_F(ClientInstallPermissionTest, OperatingSystemConversion)
{
    addClient(40, true, true);
    addClient(41, false, false);
    // The return value and the output flag say different things: 0 means the rule reached a
    // decision, which is in `allowed`, and -1 means an id could not be resolved, with `allowed`
    // false.
    struct Case {
        const char* what;
        unsigned long clientId;
        int oldOS, newOS;
        int result;
        bool allowed;
    };
    // The rule has a direction: 201 to 2, generic Unix to a flavour, is allowed, but 2 to 201 is
    // not. Windows to Unix, 1 to 2, is refused for client 40 and allowed for client 41, which has
    // nothing that the change could make unusable.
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
        // The entry names no operating system, since this method works from the two ids in the
        // cache.
        WorkerRun run(nxcachetest::request("operationType=\"0\"", {Entry{.name = "c40"}}), &tran);
        run.cache.SetClientId(c.clientId);
        run.cache.SetClientPreviousOSId(c.oldOS);
        run.cache.SetClientOSId(c.newOS);
        // Starting from the opposite of the expected answer makes a call that never writes its
        // output fail the case. For an unknown id the flag starts true and must come back false.
        bool allowed = !c.allowed;
        EXPECT_EQ(run.make(&tran).IsOSConversionAllowed(allowed), c.result) << c.what;
        EXPECT_EQ(allowed, c.allowed) << c.what;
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
    };
    for (const Case& c : cases) {
        DBtran tran(false);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        WorkerRun run(nxcachetest::request("operationType=\"" + std::to_string(c.operation) +
                                               "\" requestType=\"1\" remoteClient=\"1\"",
                                           {Entry{.name = "c40", .packages = {1}}}, CNMessageOrigin::RemotePeer),
                      &tran);
        run.cache.SetClientOperation(c.operation);
        run.cache.SetRequestType(1);
        run.cache.SetClientId(40);
        run.cache.SetClientName("c40");
        // The flag and the id must agree: 40 is a recorded client, so the request is one to change
        // an existing client, not to create one.
        run.cache.SetClientPreExist();
        run.cache.SetClientAuthenticationEnabled(true);
        NXInstallManagerClient& worker = run.make(&tran);
        EXPECT_FALSE(worker.CheckClientCorePreqs()) << c.operation;
        EXPECT_EQ(errorCode(run.cache), c.error) << c.operation;
        EXPECT_EQ(errorLevel(run.cache), c.level) << c.operation;
        // A refusal must not leave the requester marked as admitted, because that mark is what
        // lets a remote peer change an existing client without a user.
        EXPECT_FALSE(run.cache.IsRequesterAdmittedForClient()) << c.operation;
        tran.rollbackTran();
    }
}

// Without client authentication an existing laptop client goes through the
// user checks; a remote peer changes an existing client without a user only
// once admitted for it. An internal request may skip the check.
TEST_F(ClientInstallPermissionTest, WhoPassesWithoutAUser)
{
    addClient(40, true, true);
    struct Case {
        const char* what;
        CNMessageOrigin origin;
        bool preExist;
        std::string requestType;
        bool allowed;
    };
    // The first two cases differ only in origin, so request type 2 alone is not enough to skip the
    // check. The third and fourth differ only in whether the client exists, and the last shows
    // that a local peer may change an existing client where a remote one may not.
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
        WorkerRun run(nxcachetest::request("operationType=\"0\" requestType=\"" + c.requestType + "\" remoteClient=\"1\"",
                                           {Entry{.name = "c40", .packages = {1}}}, c.origin),
                      &tran);
        run.cache.SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        // The type is in the request text and in the cache, and both come from the same string so
        // that they cannot differ.
        run.cache.SetRequestType(std::stoi(c.requestType));
        // A new client has id 0 and no pre-exist flag. Setting only one of the two would describe
        // a client that is neither new nor recorded.
        run.cache.SetClientId(c.preExist ? 40 : 0);
        run.cache.SetClientName("c40");
        if (c.preExist)
            run.cache.SetClientPreExist();
        run.cache.SetClientAuthenticationEnabled(false);
        EXPECT_EQ(run.make(&tran).CheckUserCapabilityOnClient(), c.allowed) << c.what;
        if (!c.allowed) {
            EXPECT_EQ(errorCode(run.cache), static_cast<long long>(NX_MSG_REQUESTER_NOT_ADMITTED)) << c.what;
        }
        tran.rollbackTran();
    }
}

} // namespace
