// The application object's subclient configuration, package record and agent
// state on a real domain database: the storage-policy and global-filter
// decisions, the subclient listing, cloud and port lookups, the installed-
// package row, the operating-system fit, the soft steps of activity control
// and scheduled events, agent versions and replication policies; and the
// scheduler and activity-control stores they write, client by client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplication.h"
#include "application/NXInstallMgrCommon.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/ContentIndexEngine.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NxAppTypeProp.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/jobs/JMActivityCtrl.h"
#include "platform/jobs/PopulateActivity.h"
#include "platform/log/EvEvent.h"
#include "platform/sched/NXScheduledEvents.h"
#include "tests/support/NXApplicationEntrySupport.h"
#include "tests/support/NXCacheTestSupport.h"

using namespace nxcachetest;
using NXInstallManager::PackageInformation;

namespace {

// Repeats the base members in a public section through using-declarations, so a test can put the
// application object into the state it needs without running the steps that would normally set it.
// It adds no data and overrides nothing, so the code under test is the base class's own.
class StateProbe : public NXInstallManagerApplication {
public:
    using NXInstallManagerApplication::NXInstallManagerApplication;
    using NXInstallManagerApplication::m_bAppTypeDeleted;
    using NXInstallManagerApplication::m_bApplyGlobalFilters;
    using NXInstallManagerApplication::m_bDummyAppType;
    using NXInstallManagerApplication::m_bHasSubClients;
    using NXInstallManagerApplication::m_bReinstall;
    using NXInstallManagerApplication::m_bSubClientsExist;
    using NXInstallManagerApplication::m_cloudName;
    using NXInstallManagerApplication::m_nAppType;
    using NXInstallManagerApplication::m_nInstanceId;
    using NXInstallManagerApplication::m_pAppType;
    using NXInstallManagerApplication::m_pAppTypeProp;
    using NXInstallManagerApplication::m_subClientList;
};

// Only the id and name are set; every other field of the record stays as its default constructor
// leaves it.
PackageInformation package(int id, const std::string& name)
{
    PackageInformation p;
    p.setint64(PackageInformation::packageId, id);
    p.setstring(PackageInformation::packageName, name);
    return p;
}

// The two types differ in what SetUp seeds. Type 33 has rows in APP_AppTypeProp, among them the
// default content "/", while type 40 has a name row and no properties at all. Tests use 40 where a
// property has to be absent.
constexpr int kFS = 33;
constexpr int kNoSubclients = 40;

// Adds the rows these tests share and a few builders. A typical test opens a transaction with
// begin(), creates subclients, commits, adjusts columns with plain SQL, then opens a new
// transaction for the application object and reads the result back from the tables.
class NXApplicationStateTest : public NXApplicationEntryTest {
public:
    void SetUp() override
    {
        NXApplicationEntryTest::SetUp();
        // Storage policies 3, 7 and 9 are the real ones the tests may ask for; an id such as 12
        // has no row here, which the failure test relies on. The package insert uses OR IGNORE so
        // that a package already present under id 801 or 900 is kept rather than failing the
        // setup.
        exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (5, 'web01', 'web01.example.test'),"
             " (6, 'web02', 'web02.example.test');"
             "INSERT INTO APP_StxType (type, name) VALUES (33, 'File System'), (40, 'Plain'), (1090, 'Replication');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES "
             "(33, 'Has Subclients', '1'), (33, 'Use Application Manager File Contents', '1'), (33, 'Default Content', "
             "'/');"
             "INSERT INTO APP_ArchGroup (id, name) VALUES (3, 'three'), (7, 'seven'), (9, 'nine');"
             "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (801, 'Database'), (900, 'Other');");
        // Runs after the inserts, so the clients, types and properties already exist when the
        // entry is started.
        startEntry();
    }
    void commit() { EXPECT_EQ(m_tran->commitTran(), 0); }

    // Needs an open transaction, because both the application object and its property object are
    // given the raw pointer from m_tran. m_bHasSubClients is set to true for every type, even 40,
    // so a test of a type without subclients must clear it again. The package name is "File
    // System" whatever the id, so the tests tell packages apart by id alone.
    std::unique_ptr<StateProbe> make(int packageId, int appType)
    {
        PackageInformation p = package(packageId, "File System");
        auto app = std::make_unique<StateProbe>(p, nullptr, &m_cache, m_tran.get());
        app->m_nAppType = appType;
        app->m_bHasSubClients = true;
        // The properties are loaded for the type passed in, which must match m_nAppType; otherwise
        // the object would decide on one type's behalf with another type's properties.
        app->m_pAppTypeProp = new NxAppTypeProp(static_cast<unsigned long>(appType), m_tran.get());
        return app;
    }

    // A subclient of the file-system agent on client 5; its id.
    unsigned long subclient(const char* instance = "FS Instance", const char* name = "fsDefault")
    {
        NXApplicationType agent(5, kFS);
        // A lookup result of 100 means no such agent yet, so the agent is created by the first
        // call only. A second call for another subclient finds it and goes straight on.
        if (agent.lookup(m_tran.get()) == 100) {
            EXPECT_EQ(agent.create(m_tran.get()), 0);
        }
        // The backup set name is fixed, so the instance name decides where the subclient lands:
        // "FS Instance" and "Second" give two subclients under different instances of the same
        // agent.
        ApplicationId appId(2, 5, kFS, instance, "fsBackupSet", name);
        EXPECT_EQ(appId.createApplicationId(m_tran.get()), 0) << appId.getErrorString();
        unsigned long id = 0;
        EXPECT_EQ(appId.getAppId(id, m_tran.get()), 0);
        return id;
    }

    // The name is pasted into the SQL text, so it must be a column of APP_Subclient. Reading the
    // table directly checks what was really stored rather than what an object holds in memory;
    // callers commit first.
    long long column(const char* name, unsigned long id)
    {
        return scalar(std::string("SELECT ") + name + " FROM APP_Subclient WHERE id = " + std::to_string(id));
    }
    // Gives 0 when no error is recorded. The value lives in the shared cache and not in the
    // application object, so a loop that provokes errors must clear it between rounds.
    long long clientError() { return m_cache.GetClientError()->getint64(NXInstallManager::KELError::errorCode); }
};

// ---- Storage policies ------------------------------------------------------------

TEST_F(NXApplicationStateTest, StoragePolicyDecisionTable)
{
    // In these columns 1 plays the part of "no real policy", and 3, 7 and 9 are real ones. The old
    // pair is what the subclient had before its agent was removed, and it only matters when a
    // removed agent is added again.
    struct Case {
        const char* what;
        bool useExistingFlag, subclientsExist, agentDeleted;
        int requestPolicy;
        int data, index, oldData, oldIndex; // the subclient before
        const char* marks;                  // SQL assignments of its marks, "" none
        int wantData, wantIndex;
    };
    // A request sets both columns: 3 turns 7/1 into 3/3. For a re-added agent the old pair comes
    // first and is taken as a whole: with old values 7/1 and request 9 the result is 7/1, so the
    // index column is not filled from the request. Only when both old values are 1 does the
    // request apply, giving 3/3.
    const Case cases[] = {
        {"fresh agent, no policy given", false, false, false, 0, 1, 1, 1, 1, "", 1, 1},
        {"fresh agent, policy 1 keeps a real current one", false, false, false, 1, 7, 9, 1, 1, "", 7, 9},
        {"fresh agent, policy 1 on a bare subclient", false, false, false, 1, 1, 1, 1, 1, "", 1, 1},
        {"fresh agent, real policy replaces the current one", false, false, false, 3, 7, 1, 1, 1, "", 3, 3},
        {"use existing, agent still active", true, true, false, 3, 1, 1, 7, 7, "", 1, 1},
        {"use existing, no existing subclients", true, false, true, 3, 1, 1, 7, 7, "", 1, 1},
        {"re-added agent, no policy: old ones back", false, true, true, 0, 1, 1, 7, 9, "", 7, 9},
        {"re-added agent, old data policy wins over the request", false, true, true, 9, 1, 1, 7, 1, "", 7, 1},
        {"re-added agent without old policies gets the request's", false, true, true, 3, 1, 1, 1, 1, "", 3, 3},
        {"indexing subclient never gets a policy", false, false, false, 3, 1, 1, 1, 1, "eraseBackup = 1", 1, 1},
        {"dummy subclient never gets a policy", false, false, false, 3, 1, 1, 1, 1, "dummy = 1", 1, 1},
        {"hidden subclient never gets a policy", false, false, false, 3, 1, 1, 1, 1, "hidden = 1", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the chain from the subclient upwards, so subclient() builds everything again and
        // no case inherits policies or marks from the one before. Instance 1 is kept.
        exec("DELETE FROM APP_Subclient; DELETE FROM APP_BackupSetName; DELETE FROM APP_InstanceName WHERE id > 1;"
             "DELETE FROM APP_STXName");
        begin();
        const unsigned long id = subclient();
        commit();
        // The starting state is written with SQL after creation, so it does not depend on what
        // createApplicationId stores. Marks such as "dummy = 1" are appended after a comma; an
        // empty string must add nothing, or the statement would end in a stray comma.
        exec("UPDATE APP_Subclient SET dataArchGroupId = " + std::to_string(c.data) +
             ", indexArchGroupId = " + std::to_string(c.index) + ", oldDataArchGroupId = " + std::to_string(c.oldData) +
             ", oldIndexArchGroupId = " + std::to_string(c.oldIndex) + (*c.marks ? std::string(", ") + c.marks : "") +
             " WHERE id = " + std::to_string(id));
        m_cache.SetUseExistingSP(c.useExistingFlag);
        m_cache.SetStoragePolicyId(c.requestPolicy);
        // The object is built in a new transaction, after the update, so it works from the
        // adjusted row.
        begin();
        auto app = make(1, kFS);
        // These two flags stand in for the earlier steps that find out whether the agent already
        // had subclients and whether it was marked deleted.
        app->m_bSubClientsExist = c.subclientsExist;
        app->m_bAppTypeDeleted = c.agentDeleted;
        ApplicationId appId(2, id);
        // Zero is expected in every case, including those where nothing may change: leaving a
        // subclient alone counts as success.
        EXPECT_EQ(app->SetStoragePolicyForSubClient(&appId), 0) << app->GetErrorString();
        commit();
        EXPECT_EQ(column("dataArchGroupId", id), c.wantData);
        EXPECT_EQ(column("indexArchGroupId", id), c.wantIndex);
    }
}

// ---- Global filters --------------------------------------------------------------

TEST_F(NXApplicationStateTest, GlobalFilterDecisionTable)
{
    // Two columns describe the setting: useHNGlobalFilters follows the Hubnode, useGlobalFilters
    // is the subclient's own switch. Each case gives the pair before and after.
    struct Case {
        const char* what;
        int value;
        bool apply;
        int upgradeFlag;
        bool reinstall;
        const char* marks;
        int useHN, useGF;         // before
        int wantUseHN, wantUseGF; // after
    };
    // The starting pairs are chosen so that a wrong decision shows. Value 1 must turn 1/0 into
    // 0/1, and value 0 must turn 1/1 into 0/0. The cases that keep or skip all use value 0 on 1/1,
    // so if their condition were ignored the result would be 0/0 instead of 1/1.
    const Case cases[] = {
        {"not given follows the Hubnode", -1, true, 0, false, "", 0, 1, 1, 1},
        {"2 follows the Hubnode", 2, true, 0, false, "", 0, 1, 1, 1},
        {"0 turns filters off", 0, true, 0, false, "", 1, 1, 0, 0},
        {"1 turns filters on", 1, true, 0, false, "", 1, 0, 0, 1},
        {"3 turns filters on", 3, true, 0, false, "", 1, 0, 0, 1},
        {"package class without global filters", 0, false, 0, false, "", 1, 1, 1, 1},
        {"requested upgrade keeps the settings", 0, true, CLIENT_UPGRADE_REQUESTED, false, "", 1, 1, 1, 1},
        {"newer release keeps the settings", 0, true, CLIENT_UPGRADE_NEWER, false, "", 1, 1, 1, 1},
        {"reinstall keeps the settings", 0, true, 0, true, "", 1, 1, 1, 1},
        {"dummy subclient is skipped", 0, true, 0, false, "dummy = 1", 1, 1, 1, 1},
        {"hidden subclient is skipped", 0, true, 0, false, "hidden = 1", 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_Subclient; DELETE FROM APP_BackupSetName; DELETE FROM APP_InstanceName WHERE id > 1;"
             "DELETE FROM APP_STXName");
        // Drops what the previous case left in the client settings, which is why the client id has
        // to be set again before the new values.
        m_cache.ClearClientSettings();
        m_cache.SetClientId(5);
        m_cache.SetClientUpgradeFlag(c.upgradeFlag);
        m_cache.SetGlobalFilterValue(c.value);
        begin();
        const unsigned long id = subclient();
        commit();
        exec("UPDATE APP_Subclient SET useHNGlobalFilters = " + std::to_string(c.useHN) +
             ", useGlobalFilters = " + std::to_string(c.useGF) + (*c.marks ? std::string(", ") + c.marks : "") +
             " WHERE id = " + std::to_string(id));
        begin();
        auto app = make(1, kFS);
        app->m_bApplyGlobalFilters = c.apply;
        app->m_bReinstall = c.reinstall;
        ApplicationId appId(2, id);
        EXPECT_EQ(app->SetGlobalFilters(&appId), 0);
        commit();
        EXPECT_EQ(column("useHNGlobalFilters", id), c.wantUseHN);
        EXPECT_EQ(column("useGlobalFilters", id), c.wantUseGF);
    }
}

// The error code of the save comes back unchanged, unlike the policy and content steps, which turn
// a failure into a message code of their own. Value 0 is used because it asks for a change and so
// leads to a write.
TEST_F(NXApplicationStateTest, FailedSaveOfGlobalFiltersIsAFailure)
{
    begin();
    const unsigned long id = subclient();
    m_cache.SetGlobalFilterValue(0);
    auto app = make(1, kFS);
    app->m_bApplyGlobalFilters = true;
    ApplicationId appId(2, id);
    bool dummy = true;
    ASSERT_EQ(appId.getSubclient(m_tran.get())->isDummy(dummy, m_tran.get()), 0); // row read before the fault
    // The armed fault makes the named operation return 5 until the object goes out of scope. It
    // has to be armed after the row was read, or the read would fail first and the save would
    // never be reached.
    NxFaultInjection::ScopedArm fault(NXAM_OP_SUBCLIENT, 5);
    EXPECT_EQ(app->SetGlobalFilters(&appId), 5);
}

// ---- Subclient listing and configuration ----------------------------------------

TEST_F(NXApplicationStateTest, ConfigureSubClientsListsPerInstanceAndSkipsDeleted)
{
    begin();
    // Three subclients in two instances: "one" and "two" share the first, "three" is alone in the
    // second. Marking "two" as deleted leaves one live subclient in each instance.
    const unsigned long first = subclient("FS Instance", "one");
    const unsigned long deleted = subclient("FS Instance", "two");
    const unsigned long other = subclient("Second", "three");
    commit();
    exec("UPDATE APP_Subclient SET deleted = 1 WHERE id = " + std::to_string(deleted));
    // A subclient row refers only to its backup set, so the instance id has to be reached through
    // the backup set's row.
    const long long secondInstance = scalar(
        "SELECT instanceId FROM APP_BackupSetName WHERE id = (SELECT backupSetId FROM APP_Subclient WHERE id = " +
        std::to_string(other) + ")");
    m_cache.SetStoragePolicyId(3);

    // Bound to the second instance: only its subclient.
    begin();
    auto bound = make(1, kFS);
    // An instance id narrows the listing to that instance. The second half of the test leaves it
    // unset, and then the listing covers the whole agent.
    bound->m_nInstanceId = static_cast<std::uint64_t>(secondInstance);
    EXPECT_EQ(bound->ConfigureSubClients(), 0);
    // The list holds subclient ids as decimal text, not numbers.
    EXPECT_EQ(bound->m_subClientList, std::list<std::string>{std::to_string(other)});
    commit();
    EXPECT_EQ(column("dataArchGroupId", other), 3);
    // The policy was requested for the whole client, yet this subclient keeps 1, because only
    // listed subclients are configured.
    EXPECT_EQ(column("dataArchGroupId", first), 1);

    // Every instance: the deleted subclient is not listed, the rest are set.
    m_cache.SetStoragePolicyId(7);
    begin();
    auto all = make(1, kFS);
    EXPECT_EQ(all->ConfigureSubClients(), 0);
    // Only the size is compared, so the test does not depend on the order in which instances are
    // listed; the columns read below show which subclients were reached.
    EXPECT_EQ(all->m_subClientList.size(), 2u);
    commit();
    EXPECT_EQ(column("dataArchGroupId", first), 7);
    // Went from 1 to 3 in the first half and from 3 to 7 here: the agent does not count as having
    // existing subclients, so a newly requested policy replaces a real one.
    EXPECT_EQ(column("dataArchGroupId", other), 7);
    EXPECT_EQ(column("dataArchGroupId", deleted), 1);
    // The default content went to each configured subclient.
    EXPECT_EQ(count("APP_SubclientContent WHERE subclientId = " + std::to_string(deleted)), 0);

    // An application type without subclients touches nothing.
    begin();
    auto none = make(1, kNoSubclients);
    none->m_bHasSubClients = false;
    // A value planted beforehand shows that neither call below fills the list or even clears it.
    none->m_subClientList = {"stale"};
    EXPECT_EQ(none->GetConfiguredSubClientsList(), 0);
    EXPECT_EQ(none->ConfigureSubClients(), 0);
    EXPECT_EQ(none->m_subClientList, std::list<std::string>{"stale"});
}

TEST_F(NXApplicationStateTest, ConfigureSubClientsFailures)
{
    begin();
    const unsigned long id = subclient();

    // A listing that fails is the step's failure.
    {
        // A block of its own, so the fault is disarmed before the policy part, which needs the
        // listing to work.
        auto app = make(1, kFS);
        NxFaultInjection::ScopedArm fault(NXAM_OP_CLIENT_APP_LIST, 5);
        EXPECT_EQ(app->ConfigureSubClients(), 5);
    }
    // A storage policy that cannot be written is recorded for the client.
    m_cache.SetStoragePolicyId(12); // no such policy
    auto app = make(1, kFS);
    // Two different codes are involved: the caller gets the one for setting the policy, while the
    // client's error record gets the one for the subclient's storage policy. A change to either
    // has to keep them apart.
    EXPECT_EQ(app->ConfigureSubClients(), NXInstallManagerApplication::NX_MSG_ARCHGROUP_SET_FAILED);
    EXPECT_EQ(clientError(), NXInstallManagerApplication::NX_MSG_SUBCLIENT_STORAGE_POLICY_FAILED);
    // The list is filled although the step failed, because the listing is complete before the
    // first policy is set.
    EXPECT_EQ(app->m_subClientList, std::list<std::string>{std::to_string(id)});
}

TEST_F(NXApplicationStateTest, DefaultContentGoesOnlyToANewAgent)
{
    begin();
    const unsigned long id = subclient();
    auto app = make(1, kFS);
    ApplicationId appId(2, id);
    std::list<std::string> paths;

    // An agent that had subclients keeps its content.
    app->m_bSubClientsExist = true;
    // Skipping is a success, so the return value does not tell whether content was added; the
    // paths do.
    EXPECT_EQ(app->SetDefaultContentForSubClient(&appId), 0);
    ASSERT_EQ(Subclient(id).getPaths(NX_CONTENT_FILE, paths, m_tran.get()), 0);
    EXPECT_TRUE(paths.empty());

    app->m_bSubClientsExist = false;
    EXPECT_EQ(app->SetDefaultContentForSubClient(&appId), 0);
    ASSERT_EQ(Subclient(id).getPaths(NX_CONTENT_FILE, paths, m_tran.get()), 0);
    // The single path comes from the "Default Content" property seeded for type 33.
    EXPECT_EQ(paths, std::list<std::string>{"/"});

    // Content that cannot be added is the step's failure.
    {
        // Whatever code the write fails with, the step reports its own message code, so the 5 does
        // not reach the caller.
        NxFaultInjection::ScopedArm fault(NXAM_OP_SUBCLIENT, 5);
        EXPECT_EQ(app->SetDefaultContentForSubClient(&appId),
                  NXInstallManagerApplication::NX_MSG_DEFAULT_CONTENT_FAILED);
    }
    // A type whose content does not come from the tables gets none.
    auto plain = make(1, kNoSubclients);
    paths.clear();
    EXPECT_EQ(plain->SetDefaultContentForSubClient(&appId), 0);
}

// ---- Clouds and ports ------------------------------------------------------------

TEST_F(NXApplicationStateTest, AdminURLPortIsParsedOrRefused)
{
    struct Case {
        const char* url;
        int port;
    } cases[] = {
        {"http://ci01.example.test:8080/admin", 8080},
        {"https://ci01:443", 443},
        {"8081", 8081},
        {"", 0},
        {"http://ci01.example.test/admin", -1}, // no port given
        {"http://ci01:80x", -1},
        {"http://ci01:-1", -1},
        {"http://ci01:65536", -1},
        {"http://ci01:123456", -1},
        {"http://ci01:", -1},
        {"ci01", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NXParseAdminURLPort(c.url), c.port) << c.url;
}

TEST_F(NXApplicationStateTest, CloudsAreListedAndMatchedIgnoringCase)
{
    // Rows 3 and 4 differ only in the case of their names, so one search text matches both. Row 0
    // is treated differently by the two listings, and row 5 is deleted and must appear in neither.
    exec("INSERT INTO APP_IndexCloud (id, name, adminURL, version, deleted) VALUES "
         "(0, 'placeholder', '', '', 0), (3, 'Search', 'http://a:8080/x', '10.2', 0), "
         "(4, 'SEARCH', 'http://b:9090', '11.0', 0), (5, 'gone', 'http://c:1', '', 1)");
    begin();
    std::vector<NxEntities::ContentIndexingClusterEntity> clouds;
    unsigned long matched = 0;
    // "search" matches row 3 and then row 4, and the later id overwrites the earlier one.
    ASSERT_EQ(GetAllClouds(&clouds, "search", matched, m_tran.get()), 0);
    ASSERT_EQ(clouds.size(), 3u); // the live ones, id 0 included in the plain list
    EXPECT_EQ(matched, 4u);       // the last match wins
    EXPECT_EQ(clouds[2].getstring(NxEntities::ContentIndexingClusterEntity::cloudName), "SEARCH");

    std::vector<NXInstallManager::AvailableContentIndexingClusters> withPorts;
    // Reset before the second listing so that the 4 checked below must come from that call and not
    // from the first.
    matched = 0;
    ASSERT_EQ(GetAllClouds10(&withPorts, "Search", matched, m_tran.get()), 0);
    ASSERT_EQ(withPorts.size(), 2u); // id 0 skipped, deleted left out
    EXPECT_EQ(matched, 4u);
    EXPECT_EQ(withPorts[0].getint64(NXInstallManager::AvailableContentIndexingClusters::port), 8080);
    EXPECT_EQ(withPorts[0].getstring(NXInstallManager::AvailableContentIndexingClusters::version), "10.2");
    EXPECT_EQ(withPorts[1].getint64(NXInstallManager::AvailableContentIndexingClusters::port), 9090);
    auto* entity = withPorts[1].getObjectAccessor<NxEntities::ContentIndexingClusterEntity>(
        NXInstallManager::AvailableContentIndexingClusters::cloud, false);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->getint64(NxEntities::ContentIndexingClusterEntity::cloudId), 4);

    // The object's own cloud name.
    auto app = make(251, 0);
    std::uint64_t cloudId = 0;
    app->m_cloudName = "sEaRcH";
    // Uses the object's own m_cloudName and the same rules as the listings: case is ignored and
    // the last match, 4, is returned through the argument.
    EXPECT_TRUE(app->IsCloudExists(cloudId));
    EXPECT_EQ(cloudId, 4u);
    app->m_cloudName = "nowhere";
    cloudId = 0;
    EXPECT_FALSE(app->IsCloudExists(cloudId));
    {
        NxFaultInjection::ScopedArm fault(NXAM_OP_CONTENT_INDEX_ENGINE, 5);
        app->m_cloudName = "Search";
        // A lookup that fails also answers false, the same answer as for a name that matches
        // nothing.
        EXPECT_FALSE(app->IsCloudExists(cloudId));
    }
    // Ends the transaction before exec() changes the table, the order the other tests keep as
    // well.
    m_tran->rollbackTran();

    // A malformed port is an error, not a guess.
    exec("UPDATE APP_IndexCloud SET adminURL = 'http://b:90x0' WHERE id = 4");
    begin();
    withPorts.clear();
    // One URL that cannot be parsed fails the whole call, even though row 3 still has a proper
    // port.
    EXPECT_EQ(GetAllClouds10(&withPorts, "", matched, m_tran.get()), -1);
    m_tran->rollbackTran();

    // No clouds: success with nothing appended.
    exec("DELETE FROM APP_IndexCloud");
    begin();
    withPorts.clear();
    // An arbitrary non-zero value, to show that the argument is left untouched when nothing
    // matches. Callers must therefore set it to a known value first.
    matched = 77;
    EXPECT_EQ(GetAllClouds10(&withPorts, "Search", matched, m_tran.get()), 0);
    EXPECT_TRUE(withPorts.empty());
    EXPECT_EQ(matched, 77u);
}

// ---- Package record --------------------------------------------------------------

TEST_F(NXApplicationStateTest, InstalledPackageOperationTypeTable)
{
    // The release is compared before the build. No previous release means "Install". On the same
    // release a higher build means "Release Upgrade", but BUILD0 stands for no previous build, so
    // BUILD0 to BUILD2000 is a "ReInstall" and not an upgrade. Going from release 17 down to 16 is
    // recorded as "Install".
    struct Case {
        const char* what;
        int previousRelease, release;
        const char* previousBuild;
        const char* build;
        const char* opType;
    } cases[] = {
        {"first install", 0, 16, "BUILD1000", "BUILD1000", "Install"},
        {"same release, no previous build", 16, 16, "BUILD0", "BUILD2000", "ReInstall"},
        {"same release and build", 16, 16, "BUILD2000", "BUILD2000", "ReInstall"},
        {"same release, higher build", 16, 16, "BUILD1000", "BUILD2000", "Release Upgrade"},
        {"higher release", 15, 16, "BUILD2000", "BUILD2000", "Release Upgrade"},
        {"downgrade of release and build", 17, 16, "BUILD3000", "BUILD2000", "Install"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the row of the previous case, so each operation type is read from a newly
        // written row.
        exec("DELETE FROM kelInstalledPackages");
        m_cache.SetClientReleaseId(c.release);
        m_cache.SetClientPreviousReleaseId(c.previousRelease);
        m_cache.SetPelorusBuild(c.build);
        m_cache.SetPelrusPreviousBuild(c.previousBuild);
        begin();
        EXPECT_TRUE(make(1, kFS)->UpdatePackageInfo());
        commit();
        EXPECT_EQ(text("SELECT OpType FROM kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 1"), c.opType);
    }
}

TEST_F(NXApplicationStateTest, InstalledPackageRowsPerClient)
{
    m_cache.SetClientReleaseId(16);

    // Not an install: nothing written, reported as not done.
    m_cache.SetClientOperation(2);
    // The two skipped writes below answer differently: an operation that is not an install returns
    // false, while a client id of 0 returns true. The return value alone does not say whether a
    // row exists.
    begin();
    EXPECT_FALSE(make(1, kFS)->UpdatePackageInfo());
    commit();
    EXPECT_EQ(count("kelInstalledPackages"), 0);

    // No client to keep the rows under: nothing written, still a success.
    m_cache.SetClientOperation(0);
    m_cache.SetPhysicalClientId(0);
    begin();
    EXPECT_TRUE(make(1, kFS)->UpdatePackageInfo());
    commit();
    EXPECT_EQ(count("kelInstalledPackages"), 0);

    // A Hubnode linked with an active Hubnode client: a non-database package
    // gets a row for each, a database package only one.
    m_cache.ClearClientSettings();
    m_cache.SetClientId(2);
    m_cache.SetPhysicalClientId(2);
    m_cache.SetClientOperation(0);
    m_cache.SetClientReleaseId(16);
    begin();
    // Links client 6 to client 2 as its active Hubnode client; this link is what makes package 1
    // produce a second row.
    ASSERT_EQ(ClientProperties(2).setActiveHNClient(6, m_tran.get()), 0);
    EXPECT_TRUE(make(1, kFS)->UpdatePackageInfo());
    EXPECT_TRUE(make(801, 0)->UpdatePackageInfo());
    commit();
    EXPECT_EQ(count("kelInstalledPackages WHERE kelPackageID = 1 AND ClientId IN (2, 6)"), 2);
    // Read together with the next count: there is exactly one row for package 801 and it belongs
    // to client 2, so client 6 got none.
    EXPECT_EQ(count("kelInstalledPackages WHERE kelPackageID = 801"), 1);
    EXPECT_EQ(count("kelInstalledPackages WHERE kelPackageID = 801 AND ClientId = 2"), 1);

    // A failed write fails the step with its error text.
    begin();
    // Stays armed to the end of the test, so this has to remain the last part.
    NxFaultInjection::ScopedArm fault(NXIM_OP_SET_INSTALL_STATE, 5);
    auto app = make(1, kFS);
    EXPECT_FALSE(app->UpdatePackageInfo());
    EXPECT_STREQ(app->GetErrorString(), "Failed to update package installed state");
}

TEST_F(NXApplicationStateTest, PackageFitsTheOperatingSystemType)
{
    // The ids sit on the edges of the ranges. Windows takes 1001 but not 1002. Unix takes 851 to
    // 899, and 850 and 900 on either side are refused. NetWare takes 2000 but not 1999.
    struct Case {
        const char* osType;
        int packageId;
        bool fits;
    } cases[] = {
        {"Windows", 1001, true}, {"Windows", 0, true},    {"Windows", 1002, false}, {"Unix", 1001, true},
        {"Unix", 2000, true},    {"Unix", 851, true},     {"Unix", 899, true},      {"Unix", 900, false},
        {"Unix", 850, false},    {"NetWare", 2000, true}, {"NetWare", 1999, false}, {"windows", 5000, true},
        {"", 5000, true},        {"Windows", 3000, true}, // the add-on type is never checked
    };
    begin();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.osType) + " " + std::to_string(c.packageId));
        // A mismatch stays in the cache, so without this a fitting package that follows a refused
        // one would still show the old error.
        m_cache.ClearClientError();
        App::OperatingSystem os;
        os.setstring(App::OperatingSystem::osType, c.osType);
        m_cache.SetClientOperatingSystem(os);
        EXPECT_EQ(make(c.packageId, 0)->ValidatePackageIDWithOSInfo(), c.fits);
        // A refusal must also leave its code for the client; a fit must leave none.
        EXPECT_EQ(clientError(), c.fits ? 0 : NXInstallManagerApplication::NX_MSG_PACKAGE_OS_MISMATCH);
    }
}

// ---- Soft steps: activity control and scheduled events ---------------------------

TEST_F(NXApplicationStateTest, ActivityControlAndScheduledEventsAreSoftSteps)
{
    // All three events start out deleted. Only the first belongs to both client 5 and agent 33;
    // the second belongs to the client with agent type 0, the third to the same agent type on
    // another client.
    exec("INSERT INTO SCH_ClientEvent (clientId, name, kind, deleted, appTypeId) VALUES "
         "(5, 'fs backup', 'Backup', 1, 33), (5, 'client aging', 'Data Aging', 1, 0), "
         "(6, 'other fs backup', 'Backup', 1, 33)");
    begin();
    auto app = make(1, kFS);
    // The agent object names whose events are brought back. The dummy object further down leaves
    // it unset and so has no events to restore.
    app->m_pAppType = new NXApplicationType(5, kFS);
    EXPECT_TRUE(app->PopulateActivityControl());
    EXPECT_TRUE(app->UnDeleteScheduledEvents());
    commit();
    EXPECT_EQ(count("JM_AgentActivityControl WHERE clientId = 5 AND appTypeId = 33 AND enabled = 1"), 2);
    // One live row in total, and the next count shows it is the agent's own. The client's "Data
    // Aging" event with type 0 stays deleted, since this step restores only what belongs to the
    // agent.
    EXPECT_EQ(count("SCH_ClientEvent WHERE deleted = 0"), 1);
    EXPECT_EQ(count("SCH_ClientEvent WHERE deleted = 0 AND clientId = 5 AND appTypeId = 33"), 1);

    // Failures are logged and the phase goes on.
    exec("DELETE FROM JM_AgentActivityControl; UPDATE SCH_ClientEvent SET deleted = 1");
    begin();
    {
        // Both faults are armed together, and both steps still return true. The empty counts at
        // the end of the test are what prove that nothing was written.
        NxFaultInjection::ScopedArm activity(NXJM_OP_POPULATE_ACTIVITY, 5);
        NxFaultInjection::ScopedArm events(NXSCHED_OP_UNDELETE_EVENT, 5);
        EXPECT_TRUE(app->PopulateActivityControl());
        EXPECT_TRUE(app->UnDeleteScheduledEvents());
    }
    // A dummy application type has no activity control; without an agent row
    // there are no events of its own.
    auto dummy = make(1, 0);
    dummy->m_bDummyAppType = true;
    EXPECT_TRUE(dummy->PopulateActivityControl());
    EXPECT_TRUE(dummy->UnDeleteScheduledEvents());
    commit();
    EXPECT_EQ(count("JM_AgentActivityControl"), 0);
    EXPECT_EQ(count("SCH_ClientEvent WHERE deleted = 0"), 0);
}

TEST_F(NXApplicationStateTest, ScheduledEventsPerClientAndAgent)
{
    exec("INSERT INTO SCH_ClientEvent (clientId, name, kind, appTypeId) VALUES "
         "(5, 'a', 'Backup', 33), (5, 'b', 'Backup', 40), (5, 'c', 'Data Aging', 0), (6, 'd', 'Backup', 33)");
    // Sorted by name so the lists can be compared directly, whatever order the rows were changed
    // in.
    auto deletedOf = [&](int clientId) {
        return rows("SELECT name FROM SCH_ClientEvent WHERE deleted = 1 AND clientId = " + std::to_string(clientId) +
                    " ORDER BY name");
    };
    using Rows = std::vector<std::vector<std::string>>;

    // Client and agent type must both match: event "a" is deleted, while "d", of the same type on
    // client 6, is not.
    EXPECT_TRUE(deleteScheduledEvent(nullptr, NX_SCHED_DELETE_SOFT, 2, 5, 33, 0, 0, 0));
    EXPECT_EQ(deletedOf(5), (Rows{{"a"}}));
    // Agent type 0 means the whole client, so this reaches the events of types 33 and 40 as well
    // as the one stored with type 0.
    EXPECT_TRUE(deleteScheduledEvent(nullptr, NX_SCHED_DELETE_SOFT, 2, 5, 0, 0, 0, 0));
    EXPECT_EQ(deletedOf(5), (Rows{{"a"}, {"b"}, {"c"}}));
    EXPECT_EQ(deletedOf(6), Rows{});

    // Undeleting follows the same scope rule: type 40 brings back "b" alone, and type 0 then
    // brings back the rest.
    EXPECT_TRUE(undeleteScheduledEvent(nullptr, 2, 5, 40, 0, 0, 0));
    EXPECT_EQ(deletedOf(5), (Rows{{"a"}, {"c"}}));
    EXPECT_TRUE(undeleteScheduledEvent(nullptr, 2, 5, 0, 0, 0, 0));
    EXPECT_EQ(deletedOf(5), Rows{});
    // Nothing to change is no failure.
    EXPECT_TRUE(undeleteScheduledEvent(nullptr, 2, 5, 0, 0, 0, 0));

    // Refused: no client, parts below the agent, unknown kinds.
    EXPECT_FALSE(deleteScheduledEvent(nullptr, NX_SCHED_DELETE_SOFT, 2, 0, 0, 0, 0, 0));
    EXPECT_FALSE(deleteScheduledEvent(nullptr, NX_SCHED_DELETE_SOFT, 2, 5, 33, 4, 0, 0));
    EXPECT_FALSE(deleteScheduledEvent(nullptr, 3, 2, 5, 0, 0, 0, 0));
    EXPECT_FALSE(undeleteScheduledEvent(nullptr, 2, 0, 0, 0, 0, 0));
    {
        NxFaultInjection::ScopedArm fault(NXSCHED_OP_DELETE_EVENT, 5);
        EXPECT_FALSE(deleteScheduledEvent(nullptr, NX_SCHED_DELETE_SOFT, 2, 5, 0, 0, 0, 0));
    }
    // None of the refused calls, nor the one that failed in the store, may have marked a row. This
    // must be checked before the hard delete, which takes client 5's rows away.
    EXPECT_EQ(count("SCH_ClientEvent WHERE deleted = 1"), 0);

    // A hard delete removes the client's rows only.
    EXPECT_TRUE(deleteScheduledEvent(nullptr, NX_SCHED_DELETE_HARD, 2, 5, 0, 0, 0, 0));
    EXPECT_EQ(count("SCH_ClientEvent WHERE clientId = 5"), 0);
    EXPECT_EQ(count("SCH_ClientEvent WHERE clientId = 6"), 1);
}

TEST_F(NXApplicationStateTest, ActivityControlPerClient)
{
    EvEvent event;
    PopulateActivity activity(nullptr);
    // An activity switched off stays off when the client is populated again.
    ASSERT_EQ(JMActivityCtrl::enableDisableClient(5, NX_ACTIVITY_BACKUP, false, nullptr), 0);
    // Populating adds only rows that are not there yet: the backup row switched off above is kept,
    // and the restore row is created switched on.
    EXPECT_TRUE(activity.populateClient(event, 5));
    EXPECT_TRUE(activity.populateClient(event, 6));
    EXPECT_TRUE(activity.populateClientApptype(event, 5, kFS));
    EXPECT_TRUE(activity.populateClientApptype(event, 6, kFS));
    EXPECT_TRUE(activity.populateMediaAgent(event, 5));
    // Set to the opposite of the expected answer, so a call that writes nothing would be noticed.
    // For the restore check the false left by the first call serves the same purpose.
    bool enabled = true;
    ASSERT_EQ(JMActivityCtrl::isClientEnabled(5, NX_ACTIVITY_BACKUP, enabled, nullptr), 0);
    EXPECT_FALSE(enabled);
    ASSERT_EQ(JMActivityCtrl::isClientEnabled(5, NX_ACTIVITY_RESTORE, enabled, nullptr), 0);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(count("JM_ActivityControl WHERE clientId = 6 AND enabled = 1"), 2);
    // Two activities for each of the two clients' file-system agents, 2 x 2 = 4.
    EXPECT_EQ(count("JM_AgentActivityControl"), 4);
    EXPECT_EQ(count("MM_MediaAgent WHERE clientId = 5 AND status = 1"), 1);

    // Cleaning one client leaves the other's rows alone.
    EXPECT_TRUE(activity.cleanClient(event, 5));
    EXPECT_EQ(count("JM_ActivityControl WHERE clientId = 5"), 0);
    EXPECT_EQ(count("JM_AgentActivityControl WHERE clientId = 5"), 0);
    EXPECT_EQ(count("JM_ActivityControl WHERE clientId = 6"), 2);
    EXPECT_EQ(count("JM_AgentActivityControl WHERE clientId = 6"), 2);
    EXPECT_TRUE(activity.cleanClient(event, 5)); // nothing left: still done

    // Client id 0 is refused, whereas cleaning a real client that has no rows left succeeds.
    EXPECT_FALSE(activity.populateClient(event, 0));
    EXPECT_FALSE(activity.cleanClient(event, 0));
    NxFaultInjection::ScopedArm fault(NXJM_OP_POPULATE_ACTIVITY, 5);
    EXPECT_FALSE(activity.populateClientApptype(event, 5, kFS));
}

// ---- Agent versions and replication policies --------------------------------------

TEST_F(NXApplicationStateTest, AgentVersionIsWrittenOnlyWhenItChanges)
{
    begin();
    const unsigned long subclientId = subclient();
    // Names the agent through the default instance, although the subclient was created in "FS
    // Instance". The version is kept for the client and application type, so both lead to the same
    // record.
    ApplicationId appId(2, 5, kFS, NX_DEFAULT_INSTANCE_ID, "fsBackupSet", "fsDefault");
    // A non-zero start shows that the 0 checked below was really written by the call.
    unsigned long version = 99;
    EXPECT_EQ(GetSTXVersion(5, kFS, version, m_tran.get()), 0);
    EXPECT_EQ(version, 0u); // never recorded
    EXPECT_EQ(SetSTXVersion(&appId, 15, m_tran.get()), 0);
    commit();
    const long long written = scalar("SELECT modified FROM APP_AgentProp WHERE attrName = 'Version'");
    // Plants 1 as the modification time. A write would replace it with a new time, so finding 1
    // afterwards proves that setting 15 again, or setting 0, wrote nothing.
    exec("UPDATE APP_AgentProp SET modified = 1 WHERE attrName = 'Version'");
    begin();
    EXPECT_EQ(SetSTXVersion(&appId, 15, m_tran.get()), 0);
    EXPECT_EQ(SetSTXVersion(&appId, 0, m_tran.get()), 0);
    commit();
    EXPECT_EQ(scalar("SELECT modified FROM APP_AgentProp WHERE attrName = 'Version'"), 1) << written;
    begin();
    EXPECT_EQ(SetSTXVersion(&appId, 16, m_tran.get()), 0);
    // Read back in the same transaction, before any commit, so the reader must see its own
    // uncommitted write.
    EXPECT_EQ(GetSTXVersion(5, kFS, version, m_tran.get()), 0);
    EXPECT_EQ(version, 16u);
    EXPECT_EQ(SetSTXVersion(nullptr, 16, m_tran.get()), -1);
    // An id made from its subclient's id names the same agent; one of no
    // subclient names none.
    ApplicationId bySubclient(2, subclientId);
    EXPECT_EQ(SetSTXVersion(&bySubclient, 17, m_tran.get()), 0);
    EXPECT_EQ(GetSTXVersion(5, kFS, version, m_tran.get()), 0);
    EXPECT_EQ(version, 17u);
    // An id well beyond the only subclient, so no row can be found for it. The call fails, and the
    // read that follows shows the stored 17 unchanged.
    ApplicationId noSubclient(2, subclientId + 1000);
    EXPECT_EQ(SetSTXVersion(&noSubclient, 18, m_tran.get()), -1);
    EXPECT_EQ(GetSTXVersion(5, kFS, version, m_tran.get()), 0);
    EXPECT_EQ(version, 17u);
    // An agent that does not exist is an error, while an existing agent with no recorded version
    // gives success and version 0, as at the start of this test.
    EXPECT_EQ(GetSTXVersion(5, kNoSubclients, version, m_tran.get()), NX_ERR_STX_VERSION); // no such agent

    EXPECT_FALSE(IsDataBaseError(0));
    // 100 is the "no row found" result, which the subclient builder also tests for, and it does
    // not count as a database error.
    EXPECT_FALSE(IsDataBaseError(100));
    EXPECT_TRUE(IsDataBaseError(-1));
}

TEST_F(NXApplicationStateTest, ReplicationPoliciesAreFlaggedBackupSetsOfTheHubnode)
{
    begin();
    ASSERT_EQ(NXApplicationType(2, 1090).create(m_tran.get()), 0);
    // All three sets are created alike; only the flags written afterwards make two of them
    // policies.
    for (const char* name : {"Policy A", "plain set", "Policy B"}) {
        ApplicationId appId(2, 2, 1090, NX_DEFAULT_INSTANCE_ID, name, "default");
        ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0) << appId.getErrorString();
    }
    commit();
    // 131073 is 131072 + 1, that is bits 17 and 0. "plain set" keeps the flags it was created with
    // and must not be listed.
    exec("UPDATE APP_BackupSetName SET replicationOptionFlags = 131073 WHERE name IN ('Policy A', 'Policy B')");
    begin();
    std::vector<std::string> names;
    unsigned long matched = 0;
    // The name is matched without regard to case, so "policy b" finds "Policy B" and returns the
    // id of its backup set.
    EXPECT_TRUE(GetAvailableReplicationPolicies(&names, "policy b", matched, m_tran.get()));
    EXPECT_EQ(names, (std::vector<std::string>{"Policy A", "Policy B"}));
    EXPECT_EQ(matched, static_cast<unsigned long>(scalar("SELECT id FROM APP_BackupSetName WHERE name = 'Policy B'")));

    // Backup sets that cannot be read are skipped: all but the last one.
    const long long sets = scalar("SELECT count(*) FROM APP_BackupSetName WHERE deleted = 0 AND instanceId IN "
                                  "(SELECT id FROM APP_InstanceName WHERE clientId = 2 AND appTypeId = 1090)");
    names.clear();
    {
        // The third argument limits how many operations fail. With n sets the first n - 1 reads
        // fail and the last succeeds, so only "Policy B", the last one created, is listed.
        // Counting the sets with SQL keeps this right if the agent has sets besides the three made
        // here.
        NxFaultInjection::ScopedArm fault(NXAM_OP_BACKUP_SET, 5, static_cast<unsigned>(sets - 1));
        EXPECT_TRUE(GetAvailableReplicationPolicies(&names, "", matched, m_tran.get()));
    }
    EXPECT_EQ(names, std::vector<std::string>{"Policy B"});
    // Failing to list the backup sets at all makes the call return false, in contrast to single
    // sets that cannot be read, which are passed over.
    NxFaultInjection::ScopedArm fault(NXAM_OP_CLIENT_APP_LIST, 5);
    EXPECT_FALSE(GetAvailableReplicationPolicies(&names, "", matched, m_tran.get()));
}

} // namespace
