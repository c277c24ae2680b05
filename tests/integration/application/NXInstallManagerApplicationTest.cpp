// The application object on a real domain database: construction and
// initialisation, the package console events, archive groups, and the
// application-manager configuration steps of a fresh install, a reinstall and
// an agent whose row was deleted, with their failure paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "tests/support/NXApplicationEntrySupport.h"
#include "tests/support/NXCacheTestSupport.h"

using namespace nxcachetest;
using NXInstallManager::PackageInformation;

namespace {

// Opens the protected state of the base class to the tests, as a package
// class sees it.
class AppProbe : public NXInstallManagerApplication {
public:
    using NXInstallManagerApplication::NXInstallManagerApplication;
    using NXInstallManagerApplication::m_bAgentPackage;
    using NXInstallManagerApplication::m_bAppTypeConfigured;
    using NXInstallManagerApplication::m_bAppTypeDeleted;
    using NXInstallManagerApplication::m_bDummyAppType;
    using NXInstallManagerApplication::m_bHasSubClients;
    using NXInstallManagerApplication::m_bReinstall;
    using NXInstallManagerApplication::m_bSubClientsExist;
    using NXInstallManagerApplication::m_bSupportsMultipleInstances;
    using NXInstallManagerApplication::m_componentName;
    using NXInstallManagerApplication::m_instanceName;
    using NXInstallManagerApplication::m_nAgentReleaseUpgradeFlag;
    using NXInstallManagerApplication::m_nAppType;
    using NXInstallManagerApplication::m_nErrorCode;
    using NXInstallManagerApplication::m_pAppId;
    using NXInstallManagerApplication::m_pAppType;
    using NXInstallManagerApplication::m_pAppTypeProp;

    // The conversion and archive-bit steps of a package class; the base
    // forms come with the install phases.
    int convertResult = 0;
    int archiveBitResult = 0;
    int installedStateResult = 0;
    // Each override returns the public field beside it, so a test chooses the outcome of a step by
    // storing a code. The default 0 lets the step pass; MarksReportEachFailure and
    // FailedStepsRecordTheirMessage store failure codes.
    int ConvertToFull() override { return convertResult; }
    int DisableArchiveBitForBackupSet() override { return archiveBitResult; }
    int SetInstalledStateInAppClientProp() override { return installedStateResult; }
};

// Builds the request's description of one package. An empty name or a value of -1 leaves the field
// unset, which is a different input from 0: presentOnClient 0 says the package is absent, while -1
// gives no statement at all. The status argument goes into the autoDiscovered field.
PackageInformation package(int id, const std::string& name, int presentOnClient = -1, int status = -1)
{
    PackageInformation p;
    p.setint64(PackageInformation::packageId, id);
    if (!name.empty())
        p.setstring(PackageInformation::packageName, name);
    if (presentOnClient >= 0)
        p.setint64(PackageInformation::presentOnClient, presentOnClient);
    if (status >= 0)
        p.setint64(PackageInformation::autoDiscovered, status);
    return p;
}

// Application types of the tests.
constexpr int kFS = 33;        // subclients, indexing, dummy and hidden marks asked for
constexpr int kInstances = 40; // configured per instance
constexpr int kDummy = 50;     // a dummy type with subclients
constexpr int kMarked = 60;    // every dummy and hidden mark
constexpr int kUnknown = 77;   // not in the application-type table

// Fixture with one client, four application types and two storage policies. The tests open a
// transaction with begin(), work through m_tran and finish with end(). A committed case leaves its
// rows for the next one, so loops that commit delete them first.
class NXApplicationTest : public NXApplicationEntryTest {
public:
    void SetUp() override
    {
        NXApplicationEntryTest::SetUp();
        // The expectations below lean on these rows. Only type 33 names its own defaults, so the
        // other types fall back to names such as DefaultInstanceName. Only type 40 has 'Multiple
        // Instances', and only policy 9 has auxCopyBehind set, which is what makes it warn. Type
        // 77 gets no row.
        exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (5, 'web01', 'web01.example.test');"
             "INSERT INTO APP_StxType (type, name) VALUES (33, 'File System'), (40, 'Database'), (50, 'Add-on'), (60, "
             "'Marked');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES "
             "(33, 'Has Subclients', '1'), (33, 'Default Instance Name', 'FS Instance'), "
             "(33, 'Default Backup Set Name', 'fsBackupSet'), (33, 'Default Subclient Name', 'fsDefault'), "
             "(33, 'Indexing Supported', '1'), (33, 'Indexing V2 Release', '11'), (33, 'Indexing V2 Service Pack', "
             "'20'), "
             "(40, 'Has Subclients', '1'), (40, 'Multiple Instances', '1'), "
             "(50, 'Has Subclients', '1'), (50, 'Dummy Application Type', '1'), "
             "(60, 'Has Subclients', '1'), (60, 'Dummy Instance', '1'), (60, 'Dummy Backup Set', '1'), "
             "(60, 'Dummy Subclient', '1'), (60, 'Hidden Backup Set', '1'), (60, 'Hidden Subclient', '1');"
             "INSERT INTO APP_ArchGroup (id, name, auxCopyBehind) VALUES (7, 'seven', 0), (9, 'nine', 1);");
        startEntry();
    }
    // Ends the transaction and checks the result. EXPECT rather than ASSERT, so a failed commit is
    // reported and the remaining checks of the test still run.
    void end(bool commit) { EXPECT_EQ(commit ? m_tran->commitTran() : m_tran->rollbackTran(), 0); }

    // Hands the application whatever transaction m_tran holds at this moment, so a test that works
    // on the database calls begin() first. The application type is stored after construction and
    // has to be in place before InitializeApplicationOjects, whose result depends on it: for
    // kDummy it leaves m_pAppType null.
    std::unique_ptr<AppProbe> make(const PackageInformation& p, int appType)
    {
        PackageInformation copy = p;
        auto app = std::make_unique<AppProbe>(copy, nullptr, &m_cache, m_tran.get());
        app->m_nAppType = appType;
        return app;
    }

    // An agent of the type on client 5 with its default application id, as
    // an earlier install left it; the subclient id.
    unsigned long existingAgent(int appType, const char* backupSet = "fsBackupSet", const char* subclient = "fsDefault")
    {
        // The agent row comes first, then the instance, backup set and subclient under it. The
        // default names are those SetUp gives type 33; another type has to pass its own, as the
        // kInstances test does. Everything stays in the caller's open transaction.
        NXApplicationType agent(5, appType);
        EXPECT_EQ(agent.create(m_tran.get()), 0);
        ApplicationId appId(2, 5, appType, NX_DEFAULT_INSTANCE_ID, backupSet, subclient);
        EXPECT_EQ(appId.createApplicationId(m_tran.get()), 0) << appId.getErrorString();
        unsigned long id = 0;
        // Reads the id back through the same transaction, so it is available before any commit and
        // the caller can compare it or query the subclient row with it later.
        EXPECT_EQ(appId.getAppId(id, m_tran.get()), 0);
        return id;
    }
};

// ---- Construction and initialisation --------------------------------------------

TEST_F(NXApplicationTest, ConstructionNamesTheAddOnPackageAndTrustsAnUninstallRun)
{
    struct Case {
        const char* what;
        int packageId;
        const char* name;
        bool uninstallMode;
        const char* componentName;
        bool validated;
    };
    // Package 3000 takes a fixed component name whether the request gives another name or none,
    // while package 1 keeps the requested one. The last two rows of package 1 differ only in the
    // uninstall mode, which alone turns the validated flag on.
    const Case cases[] = {
        {"agent package", 1, "File System", false, "File System", false},
        {"add-on application type", 3000, "Whatever the request says", false, "Agentless Data collection for SRM",
         false},
        {"add-on without a name", 3000, "", false, "Agentless Data collection for SRM", false},
        {"uninstall run", 1, "File System", true, "File System", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before make(), because the constructor takes the mode from the cache and the
        // validated flag is checked straight after it.
        m_cache.SetUnInstallMode(c.uninstallMode);
        auto app = make(package(c.packageId, c.name), 0);
        EXPECT_EQ(app->GetComponentId(), c.packageId);
        EXPECT_EQ(app->GetComponentName(), c.componentName);
        EXPECT_EQ(app->IsXMlValidationSuccess(), c.validated);
        EXPECT_EQ(app->GetAppRetrirveConfigStatus(), NX_APP_CONFIG_NOT_RETRIEVED);
        EXPECT_TRUE(app->m_bAgentPackage);
        EXPECT_EQ(app->IsAgentReleaseUpgrade(), 0);
        // The explicit validation succeeds for each row and raises the flag, so rows that started
        // with false end with true.
        EXPECT_TRUE(app->ValidateXmlApplicationInfo());
        EXPECT_TRUE(app->IsXMlValidationSuccess());
    }
    // Returns the cache to the normal mode before the last check. The default-constructed object
    // gets no package and no cache, and has to come up with id 0, an empty name and validation
    // still open.
    m_cache.SetUnInstallMode(false);

    AppProbe bare;
    EXPECT_EQ(bare.GetComponentId(), 0);
    EXPECT_EQ(bare.GetComponentName(), "");
    EXPECT_FALSE(bare.IsXMlValidationSuccess());
}

TEST_F(NXApplicationTest, IsDBErrorTakesNoRowForNoError)
{
    auto app = make(package(1, "File System"), 0);
    // Code 100 is accepted like 0. The other codes count as errors whatever their sign, so a check
    // for negative values alone would miss 5 and 0x80001.
    for (auto [code, error] : {std::pair{0, false}, {100, false}, {-1, true}, {5, true}, {0x80001, true}}) {
        app->m_nErrorCode = code;
        EXPECT_EQ(app->IsDBError(), error) << code;
    }
    app->SetError("test", "broken");
    EXPECT_STREQ(app->GetErrorString(), "broken");
    // Clears the number together with the text. The loop above last stored 0x80001 in
    // m_nErrorCode, and a stale code would make IsDBError report a failure that is over.
    app->ClearError();
    EXPECT_STREQ(app->GetErrorString(), "");
    EXPECT_EQ(app->m_nErrorCode, 0);
}

TEST_F(NXApplicationTest, InitialisationPicksTheDefaultOrNamedInstanceOrTheExistingSubclient)
{
    struct Case {
        const char* what;
        int appType;
        int packageId;
        const char* instance; // named before initialisation ("" none)
        bool existing;        // the agent is configured already
        bool rowObject;
        const char* instanceName; // of the application id's instance
        bool agentPackage;
    };
    // The first two rows differ only in the named instance: without one the type's property gives
    // 'FS Instance', with one 'Sales' wins. Type 50 has no such property and ends at
    // DefaultInstanceName. Package 3000 is the row that clears m_bAgentPackage, although its type
    // is the same as in the row before.
    const Case cases[] = {
        {"fresh agent, default instance", kFS, 1, "", false, true, "FS Instance", true},
        {"fresh agent, named instance", kFS, 1, "Sales", false, true, "Sales", true},
        {"existing agent: its default subclient", kFS, 1, "", true, true, "FS Instance", true},
        {"dummy type: no row object, still an application id", kDummy, 1, "", false, false, "DefaultInstanceName",
         true},
        {"add-on package", kDummy, 3000, "", false, false, "DefaultInstanceName", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin();
        // The earlier install has to be in place before initialisation, which looks for the
        // agent's existing subclient.
        const unsigned long existingId = c.existing ? existingAgent(c.appType) : 0;
        auto app = make(package(c.packageId, "Agent"), c.appType);
        if (*c.instance) {
            NXInstallManager::KELApplicationInstance instance;
            instance.setstring(NXInstallManager::KELApplicationInstance::instanceName, c.instance);
            // Named before InitializeApplicationOjects, which chooses the instance; a name given
            // afterwards would come too late for the application id built there.
            app->SetInstanceName(instance);
            EXPECT_EQ(app->m_instanceName, c.instance);
        }
        ASSERT_EQ(app->InitializeApplicationOjects(-1), 0) << app->GetErrorString();
        EXPECT_EQ(app->m_pAppType != nullptr, c.rowObject);
        EXPECT_EQ(app->m_bAgentPackage, c.agentPackage);
        ASSERT_NE(app->m_pAppId, nullptr);
        // Creation tells the two situations apart: 0 when the tree is new, NX_APPID_EXISTS when
        // the initialised id already points to a subclient. In the second case the id read below
        // has to be the earlier one, not a new row.
        const int created = app->m_pAppId->createApplicationId(m_tran.get());
        EXPECT_EQ(created, c.existing ? NX_APPID_EXISTS : 0) << app->m_pAppId->getErrorString();
        unsigned long appId = 0;
        ASSERT_EQ(app->m_pAppId->getAppId(appId, m_tran.get()), 0);
        if (c.existing) {
            EXPECT_EQ(appId, existingId);
        }
        std::string name;
        ASSERT_NE(app->m_pAppId->getInstance(m_tran.get()), nullptr);
        EXPECT_EQ(app->m_pAppId->getInstance(m_tran.get())->getInstanceName(name, m_tran.get()), 0);
        EXPECT_EQ(name, c.instanceName);
        // Rolled back, so the next case starts without this agent and a fresh one is really fresh.
        end(false);
    }
}

TEST_F(NXApplicationTest, PackageEventsAsATable)
{
    struct Case {
        const char* what;
        bool uninstallMode;
        bool installMode;
        int operation;
        int upgradeFlag;
        int present; // -1: not given
        int packageId;
        const char* name;
        long long event; // 0: none
    };
    // In uninstall mode operation 8 selects the de-configuration event, while 6 and 7 share the
    // uninstall event. In install mode an upgrade flag of 1 or 2 selects 0x40001C1 and 0 selects
    // 0x4000159. The rows with event 0 each change one condition of the plain install: presence,
    // package id, name or mode.
    const Case cases[] = {
        {"uninstall of the client", true, false, 7, 0, 1, 9001, "Test Agent", 0x40000B9},
        {"uninstall of packages", true, false, 6, 0, 1, 9001, "Test Agent", 0x40000B9},
        {"de-configuration", true, false, 8, 0, 1, 9001, "Test Agent", 0x4000172},
        {"plain install", false, true, 0, 0, 1, 9001, "Test Agent", 0x4000159},
        {"agent upgrade 1", false, true, 0, 1, 1, 9001, "Test Agent", 0x40001C1},
        {"agent upgrade 2", false, true, 0, 2, 1, 9001, "Test Agent", 0x40001C1},
        {"not on the client", false, true, 0, 0, 0, 9001, "Test Agent", 0},
        {"presence not given", false, true, 0, 0, -1, 9001, "Test Agent", 0},
        {"add-on package", false, true, 0, 0, 1, 3000, "Test Agent", 0},
        {"no package name", false, true, 0, 0, 1, 9001, "", 0},
        {"neither mode", false, false, 0, 0, 1, 9001, "Test Agent", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases commit their events, so the table is emptied to let the count after the
        // commit be exactly 0 or 1.
        exec("DELETE FROM EV_ConsoleEvent");
        m_cache.SetUnInstallMode(c.uninstallMode);
        m_cache.SetInstallMode(c.installMode);
        m_cache.SetClientOperation(c.operation);
        begin();
        auto app = make(package(c.packageId, c.name, c.present), 0);
        // Stored directly on the object, after construction, so the row's flag is the one
        // SendEventToConsole reads.
        app->m_nAgentReleaseUpgradeFlag = c.upgradeFlag;
        app->SendEventToConsole();
        // Nothing is raised before the entry's changes are committed.
        EXPECT_EQ(count("EV_ConsoleEvent"), 0);
        end(true);
        EXPECT_EQ(count("EV_ConsoleEvent"), c.event ? 1 : 0);
        if (c.event) {
            // The checks cover the stored event as a whole: the id chosen by mode, severity 1, and
            // the arguments as a JSON array of package name and client name. 'web01' comes from
            // the client row in SetUp.
            EXPECT_EQ(scalar("SELECT messageId FROM EV_ConsoleEvent"), c.event);
            EXPECT_EQ(scalar("SELECT severity FROM EV_ConsoleEvent"), 1);
            EXPECT_EQ(text("SELECT arguments FROM EV_ConsoleEvent"), R"(["Test Agent","web01"])");
        }
    }

    // A rolled-back entry reports no install.
    exec("DELETE FROM EV_ConsoleEvent");
    // Same input as the plain install row, which does raise an event; the operation is still 0
    // from the last case. Only the rollback differs, so a row here would mean that the event does
    // not follow the transaction.
    m_cache.SetUnInstallMode(false);
    m_cache.SetInstallMode(true);
    begin();
    make(package(9001, "Test Agent", 1), 0)->SendEventToConsole();
    end(false);
    EXPECT_EQ(count("EV_ConsoleEvent"), 0);
}

TEST_F(NXApplicationTest, ArchiveGroupWarnsWithTheAssignedPolicy)
{
    begin();
    const unsigned long subclientId = existingAgent(kFS);
    auto app = make(package(1, "File System"), kFS);
    ApplicationId appId(2, subclientId);

    // Group type 3 is accepted with 0 and leaves no event behind, as the single event counted at
    // the end shows.
    EXPECT_EQ(app->setArchGroup(&appId, 3, 7), 0);
    // Policy 7 has auxCopyBehind 0 and raises no warning. The attempt with policy 12 follows it,
    // so the 7 read back at the end also shows that a failed assignment leaves the earlier one in
    // place.
    EXPECT_EQ(app->setArchGroup(&appId, NX_ARCHGROUP_DATA, 7), 0);
    EXPECT_EQ(app->setArchGroup(&appId, NX_ARCHGROUP_DATA, 12), NXDB_NO_ROW); // no such policy
    // The request's policy differs from the one assigned: the warning names
    // the one assigned.
    m_cache.SetStoragePolicyId(7);
    // Policy 9 has auxCopyBehind 1, so this call raises the one warning. The cache holds policy 7
    // at this point; a message built from the cache would say 'seven' instead of 'nine'.
    EXPECT_EQ(app->setArchGroup(&appId, NX_ARCHGROUP_INDEX, 9), 0);
    end(true);

    EXPECT_EQ(scalar("SELECT dataArchGroupId FROM APP_Subclient WHERE id = " + std::to_string(subclientId)), 7);
    EXPECT_EQ(scalar("SELECT indexArchGroupId FROM APP_Subclient WHERE id = " + std::to_string(subclientId)), 9);
    EXPECT_EQ(count("EV_ConsoleEvent"), 1);
    EXPECT_EQ(scalar("SELECT messageId FROM EV_ConsoleEvent"), 0x500000CA);
    EXPECT_EQ(scalar("SELECT severity FROM EV_ConsoleEvent"), 2);
    EXPECT_EQ(text("SELECT arguments FROM EV_ConsoleEvent"), R"(["nine"])");
    EXPECT_NE(logs().find("the storage policy [nine] has significant amount of pending data"), std::string::npos);
}

TEST_F(NXApplicationTest, AgentRowOnFreshInstallReinstallAndAfterDelete)
{
    struct Case {
        const char* what;
        // Prepares the database inside the case's open transaction. It gets the fixture as a
        // parameter because the table's lambdas capture nothing.
        std::function<void(NXApplicationTest&)> before;
        bool reinstall;
        bool wasDeleted;
    };
    const Case cases[] = {
        {"fresh install creates the row", [](NXApplicationTest&) {}, false, false},
        {"reinstall keeps the row", [](NXApplicationTest& t) { t.existingAgent(kFS); }, true, false},
        {"deleted agent is brought back with its tree",
         [](NXApplicationTest& t) {
             // Leaves the state of a removed agent: the tree is deleted first, then the agent
             // itself is marked and the row updated. A failing ASSERT in here returns from the
             // lambda only, so the case would go on with a half-prepared agent.
             t.existingAgent(kFS);
             NXApplicationType agent(5, kFS);
             ASSERT_EQ(agent.deleteAll(t.m_tran.get(), 0), 0);
             ASSERT_EQ(agent.setDeleted(t.m_tran.get()), 0);
             ASSERT_EQ(agent.update(t.m_tran.get()), 0);
         },
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The committed rows of the previous case go, children before parents. The instance row
        // with id 1 is kept.
        exec("DELETE FROM APP_Subclient; DELETE FROM APP_BackupSetName; DELETE FROM APP_InstanceName WHERE id > 1;"
             "DELETE FROM APP_STXName");
        begin();
        // Runs before the application is initialised, so that initialisation and
        // UpdateAppStxNameTable both meet the prepared state.
        c.before(*this);
        auto app = make(package(1, "File System"), kFS);
        ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
        EXPECT_EQ(app->UpdateAppStxNameTable(), 0) << app->GetErrorString();
        EXPECT_EQ(app->m_bReinstall, c.reinstall);
        EXPECT_EQ(app->m_bAppTypeDeleted, c.wasDeleted);
        EXPECT_TRUE(app->IsPackageConfiguredInAppMgr());
        end(true);
        // One agent row in each case: an existing or deleted row is reused, not joined by a second
        // one. No row keeps status bit 1 and no subclient stays deleted, so a comeback covers the
        // tree as well as the agent.
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 33"), 1);
        EXPECT_EQ(count("APP_STXName WHERE status & 1 <> 0"), 0);
        EXPECT_EQ(count("APP_Subclient WHERE deleted <> 0"), 0);
        // UpdateAppStxNameTable writes the agent row but no subclient. A fresh install therefore
        // has 0 at this point, and the other two cases have the 1 that existingAgent created.
        EXPECT_EQ(count("APP_Subclient"), c.reinstall ? 1 : 0);
    }

    // A dummy application type gets no row.
    begin();
    auto dummy = make(package(1, "Add-on"), kDummy);
    ASSERT_EQ(dummy->InitializeApplicationOjects(-1), 0);
    EXPECT_EQ(dummy->UpdateAppStxNameTable(), 0);
    // The steps answer differently for a type without a row: the reinstall check gives -1, while
    // the row update and the indexing step count as done with 0.
    EXPECT_EQ(dummy->CheckIfReinstallOfApplication(), -1);
    EXPECT_EQ(dummy->SetIndexingV2IfRequired(), 0);
    end(true);
    EXPECT_EQ(count("APP_STXName WHERE appTypeId = 50"), 0);
}

TEST_F(NXApplicationTest, AutoDiscoveredMarkOfARemoteInstall)
{
    struct Case {
        const char* what;
        bool remote;
        int status;
        int present;
        bool before;
        bool after;
    };
    // The mark follows the request only for a remote client. Status 3 sets it, status 1 on a
    // present package clears it, and a package that gives neither value leaves the earlier mark
    // alone. The last row repeats the first without remoteClient, and the mark stays off.
    const Case cases[] = {
        {"auto-discovered agent", true, 3, 1, false, true},
        {"present with another status", true, 1, 1, true, false},
        {"neither", true, -1, -1, true, true},
        {"local request", false, 3, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = request(std::string("operationType=\"0\"") + (c.remote ? " remoteClient=\"1\"" : ""),
                         {{.name = "web01", .packages = {1}}});
        // Replaces the fixture's request in the cache for this case. The fixture's own is put back
        // at the end of the pass, before r is destroyed.
        m_cache.SetClientSetup(r.get());
        exec("DELETE FROM APP_STXName");
        begin();
        {
            // The row exists before the application does, so UpdateAppStxNameTable has to change
            // an existing mark rather than write a new row. The inner block ends the helper object
            // before the step under test.
            NXApplicationType agent(5, kFS);
            ASSERT_EQ(agent.create(m_tran.get()), 0);
            if (c.before) {
                ASSERT_EQ(agent.setAutoDiscovered(m_tran.get()), 0);
                ASSERT_EQ(agent.update(m_tran.get()), 0);
            }
        }
        auto app = make(package(1, "File System", c.present, c.status), kFS);
        ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
        EXPECT_EQ(app->UpdateAppStxNameTable(), 0);
        end(true);
        // Bit 2 of status holds the mark. The table was emptied at the start of the pass, so the
        // one row read is this agent's.
        EXPECT_EQ(scalar("SELECT status & 2 FROM APP_STXName") != 0, c.after);
        m_cache.SetClientSetup(m_request.get());
    }
}

TEST_F(NXApplicationTest, AgentRowFailures)
{
    begin();
    auto app = make(package(1, "File System"), kFS);
    ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
    {
        // The same injected failure surfaces in two ways. The reinstall check translates it to its
        // own code 0x4000149, while UpdateAppStxNameTable passes NXDB_E_ERROR through. Each fault
        // has its own block, so it is disarmed before the next call.
        NxFaultInjection::ScopedArm fault(NXAM_OP_APPLICATION_TYPE, NXDB_E_ERROR);
        EXPECT_EQ(app->CheckIfReinstallOfApplication(), 0x4000149);
    }
    {
        NxFaultInjection::ScopedArm fault(NXAM_OP_APPLICATION_TYPE, NXDB_E_ERROR);
        EXPECT_EQ(app->UpdateAppStxNameTable(), NXDB_E_ERROR);
    }
    // An application type the domain does not know cannot be created.
    auto unknown = make(package(1, "Unknown"), kUnknown);
    // Initialisation accepts a type that has no row in APP_StxType; the failure appears only when
    // the agent row is to be created.
    ASSERT_EQ(unknown->InitializeApplicationOjects(-1), 0);
    EXPECT_EQ(unknown->UpdateAppStxNameTable(), 0x400014D);
    end(false);
}

TEST_F(NXApplicationTest, ConfigureInstancesStoragePolicyArgument)
{
    struct Case {
        const char* what;
        bool useExisting;
        int storagePolicy;
        bool subclientsExisted;
        bool wasDeleted;
        int argument;
    };
    // A deleted agent counts as one without earlier subclients. Use-existing is decided before the
    // policy: it gives -1 if subclients existed, else 0, which is why the deleted agent with
    // policy 1 gets 0. Without it, policy 1 gives -1, a real policy such as 7 is passed on, and no
    // policy gives 0 for new subclients or -1 for existing ones.
    const Case cases[] = {
        {"request's policy", false, 7, false, false, 7},
        {"use existing, no earlier subclients", true, 7, false, false, 0},
        {"policy 1", false, 1, false, false, -1},
        {"use existing, subclients existed", true, 7, true, false, -1},
        {"no policy, new subclients", false, 0, false, false, 0},
        {"no policy, subclients existed", false, 0, true, false, -1},
        {"deleted agent, use existing", true, 1, true, true, 0},
        {"deleted agent, policy 1", false, 1, true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_cache.SetUseExistingSP(c.useExisting);
        m_cache.SetStoragePolicyId(c.storagePolicy);
        begin();
        auto app = make(package(2, "Database"), kInstances);
        ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
        // Overwritten after initialisation, so the row's values are the ones ConfigureInstances
        // sees, whatever the empty database led to.
        app->m_bSubClientsExist = c.subclientsExisted;
        app->m_bAppTypeDeleted = c.wasDeleted;
        // The log grows over the whole test. Searching from this offset keeps a line of an earlier
        // case with the same flag from satisfying the check.
        const std::size_t logged = logs().size();
        EXPECT_EQ(app->ConfigureInstances(), 0) << app->GetErrorString();
        EXPECT_NE(
            logs().find("Configuring instances for Database with SP flag [" + std::to_string(c.argument) + "]", logged),
            std::string::npos);
        end(false);
    }

    // A type configured as a whole skips the step.
    begin();
    // Type 33 has no 'Multiple Instances' property, unlike type 40 above. The step succeeds
    // without configuring anything, so the log line is the evidence that it was skipped.
    auto fs = make(package(1, "File System"), kFS);
    ASSERT_EQ(fs->InitializeApplicationOjects(-1), 0);
    const std::size_t logged = logs().size();
    EXPECT_EQ(fs->ConfigureInstances(), 0);
    EXPECT_NE(logs().find("Skipping Instance configuation", logged), std::string::npos);
    end(false);
}

TEST_F(NXApplicationTest, ConfigureInstancesGivesTheRequestsPolicyToTheInstances)
{
    // Policy 7 without use-existing is the first row of the table above, now followed to its
    // effect: the existing subclient has to hold 7 as its data policy after the commit.
    m_cache.SetStoragePolicyId(7);
    begin();
    const unsigned long subclientId = existingAgent(kInstances, DefaultBackupSetName, DefaultSubclientName);
    auto app = make(package(2, "Database"), kInstances);
    ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
    EXPECT_EQ(app->ConfigureInstances(), 0);
    end(true);
    EXPECT_EQ(scalar("SELECT dataArchGroupId FROM APP_Subclient WHERE id = " + std::to_string(subclientId)), 7);
}

TEST_F(NXApplicationTest, FailedStepsRecordTheirMessage)
{
    begin();
    auto app = make(package(2, "Database"), kInstances);
    ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
    {
        // ConfigureInstances reports the injected failure as a plain -1. The detail goes to the
        // client error in the cache: a code, level 2 and a text that names the component.
        NxFaultInjection::ScopedArm fault(NXAM_OP_INSTALL_HELPER, NXDB_E_ERROR);
        EXPECT_EQ(app->ConfigureInstances(), -1);
    }
    EXPECT_EQ(errorCode(m_cache), 0x40002B0);
    EXPECT_EQ(errorLevel(m_cache), 2);
    EXPECT_NE(
        std::string(m_cache.GetClientError()->getstring(NXInstallManager::KELError::errorString)).find("Database"),
        std::string::npos);

    // Cleared so that the code read next belongs to SetApplicationProperties and is not left over
    // from the instance step.
    m_cache.ClearClientError();
    app->installedStateResult = 0x400012F;
    // The code from the installed-state step is not returned either: the caller sees -1 and the
    // cache gets 0x40002C2, not 0x400012F. With the step passing again the cache has to stay
    // without an error.
    EXPECT_EQ(app->SetApplicationProperties(), -1);
    EXPECT_EQ(errorCode(m_cache), 0x40002C2);
    app->installedStateResult = 0;
    m_cache.ClearClientError();
    EXPECT_EQ(app->SetApplicationProperties(), 0);
    EXPECT_FALSE(m_cache.isClientErrorSet());
    end(false);
}

TEST_F(NXApplicationTest, MarksOfANewApplicationId)
{
    // The same install under two OEM ids. Both get the dummy and hidden marks; only 105 also gets
    // the 'Snap Engine Type' property with value 3 on the subclient.
    for (int oemId : {105, 1}) {
        SCOPED_TRACE(oemId);
        setOemId(oemId);
        exec("DELETE FROM APP_SubclientProp; DELETE FROM APP_Subclient; DELETE FROM APP_BackupSetName;"
             "DELETE FROM APP_InstanceName WHERE id > 1; DELETE FROM APP_STXName");
        begin();
        auto app = make(package(1, "Marked"), kMarked);
        ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
        ASSERT_EQ(app->UpdateAppStxNameTable(), 0);
        // The instance, backup set and subclient rows have to exist before SetAppMgrPropsOnAppID,
        // which marks them.
        ASSERT_EQ(app->m_pAppId->createApplicationId(m_tran.get()), 0);
        EXPECT_EQ(app->SetAppMgrPropsOnAppID(), 0) << app->GetErrorString();
        end(true);
        // The instance is checked for the dummy mark only, since type 60 has no property for a
        // hidden instance. Backup set and subclient have both properties and need both marks on
        // the same row.
        EXPECT_EQ(count("APP_InstanceName WHERE id > 1 AND dummy = 1"), 1);
        EXPECT_EQ(count("APP_BackupSetName WHERE dummy = 1 AND hidden = 1"), 1);
        EXPECT_EQ(count("APP_Subclient WHERE dummy = 1 AND hidden = 1"), 1);
        EXPECT_EQ(count("APP_SubclientProp WHERE attrName = 'Snap Engine Type' AND attrVal = '3'"),
                  oemId == 105 ? 1 : 0);
    }

    // Without an application id there is nothing to mark.
    begin();
    // InitializeApplicationOjects is not called, so no application id has been built. The step
    // returns 0 and does not count this as a failure.
    auto none = make(package(1, "Marked"), kMarked);
    EXPECT_EQ(none->SetAppMgrPropsOnAppID(), 0);
    end(false);
}

TEST_F(NXApplicationTest, MarksReportEachFailure)
{
    struct Case {
        const char* what;
        const char* fault; // armed while the marks are set (null: none)
        int convert;
        int archiveBit;
        int expected;
    };
    // The code of the failing part comes back unchanged, whether from the database, the conversion
    // or the archive bit. The last row shows that the setup passes when nothing is made to fail.
    const Case cases[] = {
        {"backup set cannot be written", NXAM_OP_BACKUP_SET, 0, 0, NXDB_E_ERROR},
        {"conversion to full fails", nullptr, 0x40001C7, 0, 0x40001C7},
        {"archive bit fails", nullptr, 0, -1, -1},
        {"both pass", nullptr, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        begin();
        auto app = make(package(1, "Marked"), kMarked);
        ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
        ASSERT_EQ(app->UpdateAppStxNameTable(), 0);
        ASSERT_EQ(app->m_pAppId->createApplicationId(m_tran.get()), 0);
        app->convertResult = c.convert;
        app->archiveBitResult = c.archiveBit;
        // Held by a pointer so that it can be armed late and only for some rows. Armed any
        // earlier, it could hit createApplicationId, which writes the backup set too, and the case
        // would stop in its setup.
        std::unique_ptr<NxFaultInjection::ScopedArm> fault;
        if (c.fault)
            fault = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, NXDB_E_ERROR);
        const std::size_t logged = logs().size();
        EXPECT_EQ(app->SetAppMgrPropsOnAppID(), c.expected);
        // Compares two conditions, so the log line is required when the step fails and forbidden
        // when it succeeds.
        EXPECT_EQ(logs().find("Unable to update AppMgr properties on AppID", logged) != std::string::npos,
                  c.expected != 0);
        // Disarmed before the transaction ends, so the fault covers nothing but the step under
        // test.
        fault.reset();
        end(false);
    }
}

TEST_F(NXApplicationTest, IndexingSubclientIsCreatedOnce)
{
    begin();
    auto app = make(package(1, "File System"), kFS);
    ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
    ASSERT_EQ(app->UpdateAppStxNameTable(), 0);
    ASSERT_EQ(app->m_pAppId->createApplicationId(m_tran.get()), 0);
    EXPECT_EQ(app->CreateIndexingSubClient(), 0) << app->GetErrorString();
    end(true);
    // A table expression for count(), extended with further conditions at each use. The joins tie
    // the subclient to its backup set and instance by name, so a subclient created under a
    // different instance would not be counted.
    const std::string indexing = "APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId JOIN "
                                 "APP_InstanceName i ON i.id = b.instanceId WHERE i.name = 'FS Instance' AND "
                                 "b.name = 'Indexing BackupSet' AND s.name = 'Indexing Subclient'";
    EXPECT_EQ(count(indexing + " AND b.dummy = 1 AND s.dummy = 1 AND s.eraseBackup = 1"), 1);

    // Already there: left as it is.
    exec("UPDATE APP_BackupSetName SET dummy = 0 WHERE name = 'Indexing BackupSet'");
    begin();
    // A new application object, as a later install run would have, so the existing subclient has
    // to be found in the database and not in the state of the first object.
    auto again = make(package(1, "File System"), kFS);
    ASSERT_EQ(again->InitializeApplicationOjects(-1), 0);
    const std::size_t logged = logs().size();
    EXPECT_EQ(again->CreateIndexingSubClient(), 0);
    EXPECT_NE(logs().find("There is already a indexing subclient", logged), std::string::npos);
    end(true);
    EXPECT_EQ(count(indexing + " AND b.dummy = 0"), 1);

    // A type without indexing, and a failed creation.
    begin();
    auto other = make(package(2, "Database"), kInstances);
    ASSERT_EQ(other->InitializeApplicationOjects(-1), 0);
    EXPECT_EQ(other->CreateIndexingSubClient(), 0);
    {
        auto failing = make(package(1, "File System"), kFS);
        ASSERT_EQ(failing->InitializeApplicationOjects(-1), 0);
        // Armed after initialisation, so the failure falls into CreateIndexingSubClient, which
        // reports its own code 0x4000183 instead of the injected one.
        NxFaultInjection::ScopedArm fault(NXAM_OP_APPLICATION_ID, NXDB_E_ERROR, 10);
        EXPECT_EQ(failing->CreateIndexingSubClient(), 0x4000183);
    }
    end(true);
    // Still the one backup set from the first part: neither the type without indexing nor the
    // failed creation added another, although the transaction was committed.
    EXPECT_EQ(count("APP_BackupSetName WHERE name = 'Indexing BackupSet'"), 1);
}

TEST_F(NXApplicationTest, IndexingV2ForFreshAgentsOfNewerReleases)
{
    struct Case {
        const char* what;
        int releaseId;
        bool existing;
        bool set;
    };
    // Each of the last two rows changes one condition of the first: release 15 instead of 16, or
    // an agent that is already there. Either is enough to leave the property unwritten.
    const Case cases[] = {
        {"fresh agent, release from which it applies", 16, false, true},
        {"fresh agent, older release", 15, false, false},
        {"reinstalled agent", 16, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_cache.SetClientReleaseId(c.releaseId);
        exec("DELETE FROM APP_AgentProp; DELETE FROM APP_Subclient; DELETE FROM APP_BackupSetName;"
             "DELETE FROM APP_InstanceName WHERE id > 1; DELETE FROM APP_STXName");
        begin();
        if (c.existing)
            existingAgent(kFS);
        auto app = make(package(1, "File System"), kFS);
        ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
        // Comes before the indexing step because it settles whether this is a reinstall, and only
        // a fresh agent gets the property.
        ASSERT_EQ(app->UpdateAppStxNameTable(), 0);
        EXPECT_EQ(app->SetIndexingV2IfRequired(), 0);
        end(true);
        EXPECT_EQ(count("APP_AgentProp WHERE attrName = 'Indexing V2' AND attrVal = '1'"), c.set ? 1 : 0);
    }

    // A failed write is the step's failure.
    exec("DELETE FROM APP_Subclient; DELETE FROM APP_BackupSetName; DELETE FROM APP_InstanceName WHERE id > 1;"
         "DELETE FROM APP_STXName");
    // Release 16 and no earlier agent repeat the one case that writes the property. With any other
    // input of the table the step would return 0 without reaching the fault.
    m_cache.SetClientReleaseId(16);
    begin();
    auto app = make(package(1, "File System"), kFS);
    ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
    ASSERT_EQ(app->UpdateAppStxNameTable(), 0);
    NxFaultInjection::ScopedArm fault(NXIM_OP_INDEXING_V2, NXDB_E_ERROR);
    EXPECT_EQ(app->SetIndexingV2IfRequired(), NXDB_E_ERROR);
    end(false);
}

} // namespace
