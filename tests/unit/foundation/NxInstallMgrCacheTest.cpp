// The request cache without a database: construction, per-entry reset,
// accessors with rules, the first-error rule and the request classifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "foundation/NxInstallMgrCache.h"
#include "platform/config/NXPlatformInfo.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXConfigurationGuard.h"
#include "tests/unit/platform/PlatformTestDir.h"

using namespace nxcachetest;
using NXInstallManager::KELError;

namespace {

// Each test gets a new fixture, so cache starts in its constructed state. Member order matters:
// m_logs takes the path of m_dir and so must be declared after it, and destruction runs backwards,
// so the cache and the log scope go before the directory and the configuration guard goes last.
class NxCacheTest : public ::testing::Test {
protected:
    NXConfigurationGuard m_configuration;
    PlatformTestDir m_dir;
    LogScope m_logs{m_dir.path()};
    NXCache cache;
};

TEST_F(NxCacheTest, ConstructionGivesTheStartingValues)
{
    EXPECT_EQ(cache.GetClientOperation(), -1);
    EXPECT_TRUE(cache.GetRemovePackage());
    EXPECT_EQ(cache.GetGlobalFilterValue(), -1);
    EXPECT_EQ(cache.GetLogFileName(), "NxInstallMgr");
    EXPECT_EQ(errorCode(cache), 0);
    // The level starts at 2 although the code is 0 and no error counts as set. ClearClientError
    // and ClearClientSettings leave 0 instead, so a level of 2 by itself does not mean that an
    // error was recorded.
    EXPECT_EQ(errorLevel(cache), 2);
    EXPECT_EQ(cache.GetClientError()->getstring(KELError::errorString), "");
    EXPECT_FALSE(cache.isClientErrorSet());
    // Members without a value of their own start at 0 / false.
    EXPECT_EQ(cache.GetRequestType(), 0);
    EXPECT_EQ(cache.GetClientKELOSId(), 0);
    EXPECT_EQ(cache.GetClientReleaseId(), 0);
    EXPECT_FALSE(cache.IsHNSyncupRequest());
    EXPECT_EQ(cache.GetClientSetup(), nullptr);
    // Lazy answers that need nothing but the cache: no client id.
    EXPECT_EQ(cache.GetPackagesStillInstalledAfterUninstall(), -1);
    EXPECT_EQ(cache.GetLinkedClientForActiveHN(), 0);
    EXPECT_FALSE(cache.UpdateClientNoPkgNoBkpStatus());
}

TEST_F(NxCacheTest, ClearClientSettingsResetsTheEntryAndKeepsTheRequest)
{
    NXInstallManager::ClientSetup request;
    // The cache keeps the pointer it is given: the same address is expected back after the reset.
    // The request therefore has to outlive each use the cache makes of it.
    cache.SetClientSetup(&request);
    cache.SetRequestType(1);
    cache.SetClientOperation(0);
    cache.SetInstanceName("Instance001");
    cache.SetHubnodeGUID("hub-guid");
    cache.SetLogFileName("Custom");
    cache.SetRemovePackage(false);
    cache.SetDBPackageSelected("db1", 803);
    // Per entry:
    cache.SetClientId(7);
    cache.SetPhysicalClientId(8);
    cache.SetClientName("web01");
    cache.SetClientHostName("web01.example.test");
    cache.SetClientGUID("guid-a");
    cache.SetPelorusRelease("11");
    cache.SetPelorusBuild("BUILD80");
    cache.SetPhysicalClientName("node1");
    cache.SetClientUpgradeFlag(1);
    cache.SetClientPreExist();
    cache.SetVirtualFlagInDB(true);
    cache.SetClientError(0x400, "failed", 2);
    cache.SetClientGroupList({1, 2});

    cache.ClearClientSettings();

    EXPECT_EQ(errorLevel(cache), 0);
    EXPECT_EQ(errorCode(cache), 0);
    EXPECT_FALSE(cache.isClientErrorSet());
    EXPECT_EQ(cache.GetClientId(), 0u);
    EXPECT_EQ(cache.GetPhysicalClientId(), 0u);
    EXPECT_EQ(cache.GetClientName(), "");
    EXPECT_EQ(cache.GetClientHostName(), "");
    EXPECT_EQ(cache.GetClientGUID(), "");
    EXPECT_EQ(cache.GetPelorusBuild(), "");
    EXPECT_EQ(cache.GetClientUpgradeFlag(), 0);
    EXPECT_FALSE(cache.IsClientPreExist());
    EXPECT_FALSE(cache.GetVirtualFlagFromDB());
    EXPECT_TRUE(cache.GetClientGroupList()->empty());
    // The request's facts stay.
    EXPECT_EQ(cache.GetClientSetup(), &request);
    EXPECT_EQ(cache.GetRequestType(), 1);
    EXPECT_EQ(cache.GetClientOperation(), 0);
    EXPECT_EQ(cache.GetPelorusInstance(), "Instance001");
    EXPECT_EQ(cache.GetHubnodeGUID(), "hub-guid");
    EXPECT_EQ(cache.GetLogFileName(), "Custom");
    EXPECT_FALSE(cache.GetRemovePackage());
    EXPECT_TRUE(cache.IsDBPackageSelected(nullptr));
    // Set by every entry that reads them.
    EXPECT_EQ(cache.GetPelorusRelease(), "11");
    // The build text was emptied by the reset, yet both ids derived from BUILD80, 80 * 100 = 8000,
    // remain. An empty build text therefore does not imply a build id of 0.
    EXPECT_EQ(cache.GetClientBuildId(), 8000);
    EXPECT_EQ(cache.GetClientPreviousBuildId(), 8000);
    EXPECT_EQ(cache.GetPhysicalClientName(), "node1");
}

// Two client entries as the client worker fills the cache: what the first
// entry's client leaves behind must not answer for the second.
TEST_F(NxCacheTest, TheNextEntryDoesNotInheritTheClientFacts)
{
    // Entry 1: a recorded client (release 15, build 70) found by the identity
    // check, which takes the recorded build only while the entry has none.
    cache.SetClientName("web01");
    cache.SetClientHostName("web01.example.test");
    cache.SetClientGUID("guid-a");
    cache.SetClientId(7);
    cache.SetClientReleaseId(15);
    cache.SetClientPreviousReleaseId(15);
    cache.SetPelrusPreviousBuild("BUILD70");
    // The guard makes a leftover text matter: had BUILD70 survived the reset, the same test for
    // entry 3 would be false, BUILD90 would not be stored and the build id would stay at 7000.
    if (cache.GetPelorusBuild().empty())
        cache.SetPelorusBuild("BUILD70");
    cache.SetPhysicalClientId(7);

    cache.ClearClientSettings();

    // Entry 2, a client not yet recorded: no previous release, so its install
    // is a fresh one and not a downgrade or upgrade of the first client.
    EXPECT_EQ(cache.GetClientPreviousReleaseId(), 0);
    // Its identity is its own: the push-install job and the worker's host name
    // lookup fill these only while they are empty.
    EXPECT_EQ(cache.GetClientName(), "");
    EXPECT_EQ(cache.GetClientHostName(), "");
    EXPECT_EQ(cache.GetClientGUID(), "");
    // A virtual client whose physical node has not been looked up: its
    // package rows must not go to the first entry's machine.
    cache.SetClientId(12);
    cache.SetVirtualFlag(true);
    // For package 1 the physical machine's id is wanted, for 803 the virtual client's own. With no
    // physical id known the first answer is 0 and not 12; an id left over from entry 1 would have
    // given 7.
    EXPECT_EQ(cache.GetClientIdForPackageTbl(1), 0u);
    EXPECT_EQ(cache.GetClientIdForPackageTbl(803), 12u);

    cache.ClearClientSettings();

    // Entry 3, a recorded client at build 90: the identity check takes its
    // recorded build, not the first entry's.
    cache.SetClientPreviousReleaseId(15);
    cache.SetPelrusPreviousBuild("BUILD90");
    if (cache.GetPelorusBuild().empty())
        cache.SetPelorusBuild("BUILD90");
    EXPECT_EQ(cache.GetPelorusBuild(), "BUILD90");
    EXPECT_EQ(cache.GetClientBuildId(), 9000);
    EXPECT_EQ(cache.GetClientPreviousBuildId(), 9000);
}

TEST_F(NxCacheTest, SetClientIdSignExtends)
{
    // A negative id is widened with its sign, so -1 becomes a word of all one bits and -2 the
    // value just below it. Passing through an unsigned 32-bit value would give 0xFFFFFFFF where
    // unsigned long has 64 bits.
    cache.SetClientId(-1);
    EXPECT_EQ(cache.GetClientId(), ~0ul);
    cache.SetPhysicalClientId(-2);
    EXPECT_EQ(cache.GetPhysicalClientId(), ~0ul - 1);
}

TEST_F(NxCacheTest, BuildStringsGiveScaledBuildIds)
{
    struct Case {
        const char* text;
        int build;
    };
    // The number after BUILD is brought to four digits: 5 * 1000 = 5000, 80 * 100 = 8000, 250 * 10
    // = 2500, and 1100 stays as it is. Text in front of BUILD is ignored, and no digits after it
    // gives 0.
    const Case cases[] = {{"BUILD5", 5000},   {"BUILD80", 8000},   {"11.0.0.BUILD250", 2500},
                          {"BUILD999", 9990}, {"BUILD1100", 1100}, {"BUILD", 0},
                          {"BUILDx", 0}};
    for (const Case& c : cases) {
        NXCache fresh;
        fresh.SetPelorusBuild(c.text);
        EXPECT_EQ(fresh.GetClientBuildId(), c.build) << c.text;
        EXPECT_EQ(fresh.GetClientPreviousBuildId(), c.build) << c.text;
        EXPECT_EQ(fresh.GetPelorusBuild(), c.text);
    }

    cache.SetPelorusBuild("BUILD80");
    cache.SetPelrusPreviousBuild("BUILD70");
    // Setting the build alone fills the previous id as well, as the loop above shows. A previous
    // build given explicitly then replaces that copy, 70 * 100 = 7000, and leaves the current id
    // at 8000.
    EXPECT_EQ(cache.GetClientPreviousBuildId(), 7000);
    EXPECT_EQ(cache.GetClientBuildId(), 8000);
    // A text without "BUILD" keeps the id.
    cache.SetPelorusBuild("11.0.0");
    EXPECT_EQ(cache.GetClientBuildId(), 8000);
    EXPECT_EQ(cache.GetPelorusBuild(), "11.0.0");
}

TEST_F(NxCacheTest, BitSetsAndFlagWords)
{
    cache.SetClientUpgradeFlag(1);
    // The second call adds its bit to the one already set: 1 | 2 = 3.
    cache.SetClientUpgradeFlag(2);
    EXPECT_EQ(cache.GetClientUpgradeFlag(), 3);

    EXPECT_FALSE(cache.IsNewClientCreated());
    cache.SetClientReinstall(CLIENT_REINSTALL_LAPTOP_OWNER);
    EXPECT_FALSE(cache.IsNewClientCreated());
    // The two reinstall reasons are also ORed, giving 0x5. Of the two, the new name is the one
    // that makes the client count as newly created.
    cache.SetClientReinstall(CLIENT_REINSTALL_NEW_NAME);
    EXPECT_TRUE(cache.IsNewClientCreated());
    EXPECT_EQ(cache.GetClientReinstall(), 0x5);

    cache.SetAllowDuplicateHostName(true);
    cache.SetHNHostNameMissing();
    EXPECT_TRUE(cache.GetAllowDuplicateHostName());
    EXPECT_TRUE(cache.GetHNHostNameMissing());
    cache.SetAllowDuplicateHostName(false);
    EXPECT_FALSE(cache.GetAllowDuplicateHostName());
    EXPECT_TRUE(cache.GetHNHostNameMissing());

    EXPECT_EQ(cache.GetUserLoginError(), nullptr);
}

// Concurrent requests set and read the process-wide Hubnode names: every
// read gives a whole value that some request wrote, never a mix or an
// empty text, and a request that reads right after writing may see another
// request's (whole) value.
TEST_F(NxCacheTest, HubnodeNamesAreSharedSafelyByConcurrentCaches)
{
    constexpr int kThreads = 4;
    // The thread number and forty copies of a letter chosen by it make each value distinct along
    // its length. At 50 characters the text exceeds the inline buffer of the common std::string
    // implementations, so concurrent writes involve heap storage too.
    auto hostOf = [](int t) { return "hub-host-" + std::to_string(t) + std::string(40, static_cast<char>('a' + t)); };
    auto clientOf = [](int t) {
        return "hub-client-" + std::to_string(t) + std::string(40, static_cast<char>('k' + t));
    };
    std::vector<std::string> hosts, clients;
    for (int t = 0; t < kThreads; ++t) {
        hosts.push_back(hostOf(t));
        clients.push_back(clientOf(t));
    }
    auto isOneOf = [](const std::string& value, const std::vector<std::string>& values) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    // The names are static and outlive this test, so the values found here are put back at the end
    // for the tests that follow in the same process.
    const std::string hostBefore = NXCache::GetHubnodeName();
    const std::string clientBefore = NXCache::GetHubnodeClientName();
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    // The lambda takes t by value because the loop goes on changing it while earlier threads run.
    // Everything else is captured by reference, which holds because the threads are joined before
    // these locals go out of scope.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                NXCache::SetHubnodeName(hosts[t]);
                NXCache::SetHubnodeClientName(clients[t]);
                // Each thread writes both names before its first read, so a value from before the
                // test cannot turn up here. The comparison is against all four values and not its
                // own, since another thread may have written in between.
                if (!isOneOf(NXCache::GetHubnodeName(), hosts) || !isOneOf(NXCache::GetHubnodeClientName(), clients))
                    ++torn;
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(isOneOf(NXCache::GetHubnodeName(), hosts));
    EXPECT_TRUE(isOneOf(NXCache::GetHubnodeClientName(), clients));
    // A single writer's value is read back as written.
    NXCache::SetHubnodeName("hub01");
    NXCache::SetHubnodeClientName("hub01_client");
    EXPECT_EQ(NXCache::GetHubnodeName(), "hub01");
    EXPECT_EQ(NXCache::GetHubnodeClientName(), "hub01_client");
    NXCache::SetHubnodeName(hostBefore);
    NXCache::SetHubnodeClientName(clientBefore);
}

TEST_F(NxCacheTest, OrbisIdIsAskedUntilKnownThenKept)
{
    std::string error;
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(m_dir.write("none.conf", "[Hubnode]\n"), error)) << error;
    // An id of 0 is returned but not remembered, so the next call asks the configuration again.
    // The expectation also needs a process in which no earlier test left an id behind.
    EXPECT_EQ(NXCache::GetOrbisId(), 0);
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(m_dir.write("a.conf", "[Hubnode]\nnOrbisId=7\n"), error));
    EXPECT_EQ(NXCache::GetOrbisId(), 7);
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(m_dir.write("b.conf", "[Hubnode]\nnOrbisId=9\n"), error));
    // 7 is still the answer although the loaded configuration now says 9: a known id is not looked
    // up again, and loading another configuration does not drop it.
    EXPECT_EQ(NXCache::GetOrbisId(), 7);
    NXCache::ForgetOrbisId();
    EXPECT_EQ(NXCache::GetOrbisId(), 9) << "asked again once forgotten";
    // Drops the 9 so that it is not kept for later tests in this process.
    NXCache::ForgetOrbisId();
}

// ---- First-error rule -----------------------------------------------------------

TEST_F(NxCacheTest, FirstErrorRule)
{
    struct Call {
        long long code;
        int level;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
        long long code;
        long long level;
        bool set;
    };
    // A recorded entry gives way only to a more severe one: a level 2 error replaces a level 1
    // warning, while an equal or lower level changes nothing. In the last row 0x10 is recorded,
    // 0x20 replaces it and 0x30 is dropped. The two logged-only ids leave code and level as they
    // were, which on a new cache means 0 and 2.
    const Case cases[] = {
        {"logged-only id 0x40002ef", {{0x40002ef, 2}}, 0, 2, false},
        {"logged-only id 0x4000298", {{0x4000298, 1}}, 0, 2, false},
        {"logged-only ids after a warning", {{0x10, 1}, {0x40002ef, 2}, {0x4000298, 2}}, 0x10, 1, true},
        {"warning then error", {{0x10, 1}, {0x20, 2}}, 0x20, 2, true},
        {"error then warning", {{0x20, 2}, {0x10, 1}}, 0x20, 2, true},
        {"error then error", {{0x20, 2}, {0x30, 2}}, 0x20, 2, true},
        {"warning then warning", {{0x10, 1}, {0x11, 1}}, 0x10, 1, true},
        {"warning, error, error", {{0x10, 1}, {0x20, 2}, {0x30, 2}}, 0x20, 2, true},
    };
    for (const Case& c : cases) {
        NXCache fresh;
        for (const Call& call : c.calls)
            fresh.SetClientError(call.code, "text", call.level);
        EXPECT_EQ(errorCode(fresh), c.code) << c.name;
        EXPECT_EQ(errorLevel(fresh), c.level) << c.name;
        EXPECT_EQ(fresh.isClientErrorSet(), c.set) << c.name;
    }
}

TEST_F(NxCacheTest, AfterClearClientErrorTheNextErrorIsRecorded)
{
    cache.SetClientError(0x20, "first", 2);
    // Without this call the warning would be dropped, as in the row "error then warning" above.
    // After it the level is 0, and the code 0x10 is stored together with its own text.
    cache.ClearClientError();
    EXPECT_EQ(errorLevel(cache), 0);
    cache.SetClientError(0x10, "warning", 1);
    EXPECT_EQ(errorCode(cache), 0x10);
    EXPECT_EQ(cache.GetClientError()->getstring(KELError::errorString), "warning");
}

// ---- Request classification -----------------------------------------------------

struct SkipCase {
    int requestType;
    bool syncupRequest;
    std::int64_t flags;
    bool fromInstaller;
    bool skipped;
};

// The classification answers for every origin; the skip question is the
// classification for internal and local-peer requests and false for a remote
// peer.
TEST_F(NxCacheTest, CapabilitySkipAndTheSkipQuestionByOrigin)
{
    // Of the types listed, 1 and 4 still need the check. For type 1 a syncup request or flag
    // 0x8000 lifts it, while 0x100 does not. The installer answer follows the type alone here:
    // true for 1 to 4, false for 0 and 10.
    const SkipCase cases[] = {
        {0, false, 0, false, true}, {1, false, 0, true, false},     {2, false, 0, true, true},
        {3, false, 0, true, true},  {4, false, 0, true, false},     {10, false, 0, false, true},
        {1, true, 0, true, true},   {1, false, 0x8000, true, true}, {1, false, 0x100, true, false},
    };
    const CNMessageOrigin origins[] = {CNMessageOrigin::Internal, CNMessageOrigin::LocalPeer,
                                       CNMessageOrigin::RemotePeer};
    for (const SkipCase& c : cases)
        for (CNMessageOrigin origin : origins) {
            auto r = request("requestFlags=\"" + std::to_string(c.flags) + "\"", {}, origin);
            NXCache fresh;
            fresh.SetClientSetup(r.get());
            fresh.SetRequestType(c.requestType);
            fresh.SetHNSyncupRequest(c.syncupRequest);
            const std::string label = "type " + std::to_string(c.requestType) + " flags " + std::to_string(c.flags) +
                                      " origin " + std::to_string(static_cast<int>(origin));
            EXPECT_EQ(fresh.GetRequestFromInstaller(), c.fromInstaller) << label;
            EXPECT_EQ(fresh.IsUserCapabilityCheckSkipped(), c.skipped) << label;
            // Type 2 from a remote peer shows the difference: the classification is true and this
            // answer is still false. The two questions are therefore not interchangeable.
            EXPECT_EQ(fresh.MaySkipUserCheck(), origin != CNMessageOrigin::RemotePeer && c.skipped) << label;
        }
}

TEST_F(NxCacheTest, SkipQuestionWithoutARequestIsFalse)
{
    cache.SetRequestType(2);
    EXPECT_TRUE(cache.IsUserCapabilityCheckSkipped());
    // Type 2 alone satisfies the classification, but with no request set there is no origin to
    // judge by, so the answer is false.
    EXPECT_FALSE(cache.MaySkipUserCheck());
}

TEST_F(NxCacheTest, OperationClassificationsByType)
{
    struct Case {
        const char* operation; // attribute value; null: absent
        bool dbRead;
        bool uninstall;
    };
    const Case cases[] = {
        {"0", false, false},  {"1", true, false},  {"2", true, false},  {"3", true, false},   {"5", true, false},
        {"6", false, true},   {"7", false, true},  {"8", false, true},  {"9", false, true},   {"10", false, true},
        {"11", false, false}, {"15", true, false}, {"22", true, false}, {"33", false, false}, {nullptr, false, false},
    };
    for (const Case& c : cases) {
        auto r = request(c.operation ? std::string("operationType=\"") + c.operation + "\"" : "");
        NXCache fresh;
        fresh.SetClientSetup(r.get());
        const char* label = c.operation ? c.operation : "absent";
        EXPECT_EQ(fresh.IsDBReadRequest(), c.dbRead) << label;
        EXPECT_EQ(fresh.IsUninstallOperation(), c.uninstall) << label;
    }

    // This question follows the operation stored in the cache; no request is set here. It is
    // narrower than IsUninstallOperation: 6 and 8 are uninstall operations there but not here.
    for (int operation = -1; operation <= 12; ++operation) {
        cache.SetClientOperation(operation);
        EXPECT_EQ(cache.IsClientUninstallMode(), operation == 7 || operation == 9 || operation == 10) << operation;
    }
}

TEST_F(NxCacheTest, RequestFlagQuestions)
{
    struct Case {
        std::int64_t flags;
        bool builtinCert, autoCluster, unipress, gui, failover, failoverStrict;
    };
    // IsNewFailoverHNClient(false) needs 0x1000, and the strict form needs 0x800000 as well;
    // 0x800000 alone satisfies neither. The built-in certificate question reads 0x1000 too, so
    // that bit turns on two answers at once.
    const Case cases[] = {
        {0, false, false, false, false, false, false},
        {0x1000, true, false, false, false, true, false},
        {0x1000 | 0x800000, true, false, false, false, true, true},
        {0x800000, false, false, false, false, false, false},
        {0x8000, false, true, false, false, false, false},
        {0x40000, false, false, true, false, false, false},
        {0x200000, false, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        auto r = request("requestFlags=\"" + std::to_string(c.flags) + "\"",
                         {{.name = "hub2", .extra = "<failoverHubnode instanceName=\"Instance002\"/>"}});
        NXCache fresh;
        fresh.SetClientSetup(r.get());
        EXPECT_EQ(fresh.IsBuiltinCertUsed(), c.builtinCert) << c.flags;
        EXPECT_EQ(fresh.IsAutoClusterConfig(), c.autoCluster) << c.flags;
        EXPECT_EQ(fresh.IsUnipressClient(), c.unipress) << c.flags;
        EXPECT_EQ(fresh.IsGUIRequest(), c.gui) << c.flags;
        EXPECT_EQ(fresh.IsNewFailoverHNClient(false), c.failover) << c.flags;
        EXPECT_EQ(fresh.IsNewFailoverHNClient(true), c.failoverStrict) << c.flags;
    }
    // Without failover information in the entry there is no new failover client.
    auto plain = request("requestFlags=\"" + std::to_string(0x1000 | 0x800000) + "\"", {{.name = "c1"}});
    // Both bits that the strict form needs are set, so the missing failover element is what makes
    // the answers false.
    cache.SetClientSetup(plain.get());
    EXPECT_FALSE(cache.IsNewFailoverHNClient(false));
    EXPECT_FALSE(cache.SkipDBPkgForFailoverHN(803));
}

TEST_F(NxCacheTest, PlainReadsOfTheRequest)
{
    // The first argument lands inside the opening tag of the request. This text closes that tag
    // itself, adds a user element and stops after the slash of installOptions, leaving the closing
    // bracket to come from the helper.
    auto r = request("remoteClient=\"1\" localeId=\"3\" jobId=\"12345678901\"><user userId=\"41\"/"
                     "><installOptions upgradeMode=\"1\" restoreOnlyAgentsMode=\"1\"/",
                     {{.name = "c1",
                       .guid = "G-1",
                       .extra = "<patchInformation spVersion=\"SP12\"/><userActivation><userCentricClient "
                                "clientId=\"9\"/></userActivation><failoverHubnode/>",
                       .clientExtra = "<osInfo osType=\"wINDOWS\"/>",
                       .entityExtra = "clientId=\"5\""}});
    cache.SetClientSetup(r.get());
    EXPECT_TRUE(cache.GetRemoteClient());
    EXPECT_EQ(cache.GetLocaleID(), 3);
    EXPECT_EQ(cache.GetJobID(), 12345678901LL);
    EXPECT_EQ(cache.GetXMLUserID(), 41);
    EXPECT_TRUE(cache.GetUpgradeMode());
    EXPECT_TRUE(cache.GetRestoreOnlyAgentsMode());
    std::string guid;
    EXPECT_TRUE(cache.GetInputXMLClientGUID(guid));
    EXPECT_EQ(guid, "G-1");
    std::string name;
    unsigned long id = 0;
    cache.GetClientIDNameInXML(name, id);
    EXPECT_EQ(name, "c1");
    EXPECT_EQ(id, 5u);
    _SPVersion sp;
    EXPECT_TRUE(cache.GetXMLClientSPVersion(sp));
    EXPECT_EQ(sp.GetSPName(), "SP12");
    EXPECT_EQ(sp.GetSPNumber(), 12);
    EXPECT_TRUE(cache.IsWindowsClientInXML());
    unsigned long userCentric = 0;
    EXPECT_EQ(cache.GetUserActivationType(userCentric), 1);
    EXPECT_EQ(userCentric, 9u);
    EXPECT_TRUE(cache.IsDummyHNClient()); // failover information answers without the database
    EXPECT_TRUE(cache.SkipDBPkgForFailoverHN(803));
    // 803 is a database package and is skipped for an entry with failover information; 1 is a base
    // package and is not.
    EXPECT_FALSE(cache.SkipDBPkgForFailoverHN(1));

    // The same questions on an empty request give their absent answers.
    auto empty = request("", {{}});
    NXCache fresh;
    fresh.SetClientSetup(empty.get());
    EXPECT_FALSE(fresh.GetRemoteClient());
    EXPECT_EQ(fresh.GetLocaleID(), 0);
    EXPECT_EQ(fresh.GetJobID(), 0);
    EXPECT_EQ(fresh.GetXMLUserID(), 0);
    EXPECT_FALSE(fresh.GetUpgradeMode());
    EXPECT_FALSE(fresh.GetInputXMLClientGUID(guid));
    // name and id still hold c1 and 5 from the first request, so these checks prove that the call
    // overwrites its outputs even when the entry has neither.
    fresh.GetClientIDNameInXML(name, id);
    EXPECT_EQ(name, "");
    EXPECT_EQ(id, 0u);
    EXPECT_FALSE(fresh.GetXMLClientSPVersion(sp));
    // In contrast to the name and id above, sp is left untouched on failure, so a caller must look
    // at the return value before using it.
    EXPECT_EQ(sp.GetSPName(), "SP12");
    EXPECT_FALSE(fresh.IsWindowsClientInXML());
    // 77 is a marker: the absent case returns 2 and must not write to the argument.
    userCentric = 77;
    EXPECT_EQ(fresh.GetUserActivationType(userCentric), 2);
    EXPECT_EQ(userCentric, 77u);
    EXPECT_EQ(fresh.GetClientSPId(), 0);
}

TEST_F(NxCacheTest, AutoDiscoveredAgentAmongTheInputPackages)
{
    EXPECT_FALSE(cache.IsClientConfiguringAutoDiscoveredAgent());
    NXCache::NXCacheComponents packages(3);
    packages[0].setint64(NXInstallManager::PackageInformation::autoDiscovered, 2);
    cache.SetInputComponentInfo(packages);
    EXPECT_FALSE(cache.IsClientConfiguringAutoDiscoveredAgent());
    // The value 2 was not enough, 3 is. It sits on the last of three packages, so the search has
    // to go past the first ones.
    packages[2].setint64(NXInstallManager::PackageInformation::autoDiscovered, 3);
    cache.SetInputComponentInfo(packages);
    EXPECT_TRUE(cache.IsClientConfiguringAutoDiscoveredAgent());
    cache.ClearClientSettings();
    EXPECT_FALSE(cache.IsClientConfiguringAutoDiscoveredAgent());
}

TEST_F(NxCacheTest, BasePackageAndReinstall)
{
    struct Case {
        Entry entry;
        bool base;
    };
    // One base package among others is enough, as 1002 beside 51 shows. An empty package list and
    // an entry with no list at all both give false.
    const Case cases[] = {
        {{.name = "c", .packages = {1002, 51}}, true}, {{.name = "c", .packages = {1}}, true},
        {{.name = "c", .packages = {51, 20}}, false},  {{.name = "c", .packages = {}}, false},
        {{.name = "c", .noPackageList = true}, false},
    };
    for (const Case& c : cases) {
        auto r = request("", {c.entry});
        NXCache fresh;
        fresh.SetClientSetup(r.get());
        EXPECT_EQ(fresh.GetBasePackageIncluded(), c.base) << entryXml(c.entry);
    }

    auto r = request("", {{.name = "c", .packages = {1002}}});
    struct Reinstall {
        unsigned long clientId;
        int operation, requestType, upgradeFlag;
        bool preExist, reinstall;
    };
    // The first two rows are reinstalls: client 5, operation 0 or 1, type 1, already existing and
    // no upgrade flag. Each later row changes one of these facts, and that alone is enough for
    // false: client id 2, operation 2, type 2, not existing before, or upgrade flag 1 or 2.
    const Reinstall reinstalls[] = {
        {5, 0, 1, 0, true, true},  {5, 1, 1, 0, true, true},   {2, 0, 1, 0, true, false}, {5, 2, 1, 0, true, false},
        {5, 0, 2, 0, true, false}, {5, 0, 1, 0, false, false}, {5, 0, 1, 1, true, false}, {5, 0, 1, 2, true, false},
    };
    for (const Reinstall& c : reinstalls) {
        NXCache fresh;
        fresh.SetClientSetup(r.get());
        fresh.SetClientId(static_cast<int>(c.clientId));
        fresh.SetClientOperation(c.operation);
        fresh.SetRequestType(c.requestType);
        if (c.upgradeFlag)
            fresh.SetClientUpgradeFlag(c.upgradeFlag);
        if (c.preExist)
            fresh.SetClientPreExist();
        EXPECT_EQ(fresh.IsClientReinstall(), c.reinstall)
            << c.clientId << "/" << c.operation << "/" << c.requestType << "/" << c.upgradeFlag << "/" << c.preExist;
    }
}

TEST_F(NxCacheTest, DatabasePackageSelectionsAndPackageTableClient)
{
    EXPECT_FALSE(cache.IsDBPackageSelected(nullptr));
    cache.SetDBPackageSelected("db1", 803);
    cache.SetDBPackageSelected("db2", 805);
    EXPECT_TRUE(cache.IsDBPackageSelected(nullptr));
    EXPECT_TRUE(cache.IsDBPackageSelected("db2"));
    EXPECT_FALSE(cache.IsDBPackageSelected("db3"));
    // A package id of 0 withdraws the overall answer asked for with a null name, even though db1
    // and db2 were selected with other ids before.
    cache.SetDBPackageSelected("other", 0);
    EXPECT_FALSE(cache.IsDBPackageSelected(nullptr));

    auto r = request("", {{.name = "c", .packages = {810}}});
    cache.SetClientSetup(r.get());
    EXPECT_TRUE(cache.IsAdminCapabilityRequired(nullptr));

    cache.SetClientId(30);
    cache.SetPhysicalClientId(31);
    // The database package is recorded under the client's own id, 30, and base package 1002 under
    // the physical client, 31.
    EXPECT_EQ(cache.GetClientIdForPackageTbl(803), 30u);
    EXPECT_EQ(cache.GetClientIdForPackageTbl(1002), 31u);
}

TEST_F(NxCacheTest, AppIdsForThePlanNeedARemoteClientAndTheRightUpgradeFlags)
{
    struct Case {
        bool remote;
        std::vector<int> upgradeFlags;
        unsigned long appId;
        int upgradeOnly;
        bool added;
    };
    // A remote client and an application id other than 0 are needed in each case. With upgradeOnly
    // 0 the upgrade flags do not matter; with 1 the id is added only if flag 2 is set and flag 1
    // is not, so {2} adds it while {1, 2}, {1} and no flag do not.
    const Case cases[] = {
        {true, {}, 7, 0, true},  {true, {}, 0, 0, false},  {false, {}, 7, 0, false}, {true, {1, 2}, 7, 1, false},
        {true, {2}, 7, 1, true}, {true, {1}, 7, 1, false}, {true, {}, 7, 1, false},  {true, {1, 2}, 7, 0, true},
    };
    for (const Case& c : cases) {
        auto r = request(c.remote ? "remoteClient=\"1\"" : "");
        NXCache fresh;
        fresh.SetClientSetup(r.get());
        for (int flag : c.upgradeFlags)
            fresh.SetClientUpgradeFlag(flag);
        fresh.AddAppIdsToBeAssociatedToPlan(c.appId, c.upgradeOnly);
        EXPECT_EQ(fresh.GetAppIdsToBeAssociatedToPlan()->size(), c.added ? 1u : 0u)
            << c.remote << " app " << c.appId << " upgradeOnly " << c.upgradeOnly;
    }
}

} // namespace
