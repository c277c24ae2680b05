// The application object's install checks, install phases and uninstall
// phases on a real domain database: the refusals of the install check with
// their message ids, the agent-upgrade decision, the release-upgrade versus
// normal path of the application-manager phase, the packaging skips, the
// configuration-status bits, Kestrane associations, physical versus cluster
// package rows, the delete-all modes, and that a rolled-back transaction
// keeps nothing the phases wrote.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/NXInstallManagerApplication.h"
#include "foundation/NXPackageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/sched/NXScheduledEvents.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXSecurityTestSupport.h"
#include "tests/support/NXWorkerCacheSupport.h"

using namespace nxcachetest;
using NXInstallManager::PackageInformation;

namespace {

// The steps a package class would override, recorded in call order.
class PhaseProbe : public NXInstallManagerApplication {
public:
    using NXInstallManagerApplication::NXInstallManagerApplication;
    using NXInstallManagerApplication::m_bAgentPackage;
    using NXInstallManagerApplication::m_bAppTypeConfigured;
    using NXInstallManagerApplication::m_bClientPropsSet;
    using NXInstallManagerApplication::m_bReinstall;
    using NXInstallManagerApplication::m_bSubClientsExist;
    using NXInstallManagerApplication::m_bWillBeReinstalled;
    using NXInstallManagerApplication::m_componentName;
    using NXInstallManagerApplication::m_nAgentReleaseUpgradeFlag;
    using NXInstallManagerApplication::m_nAppType;
    using NXInstallManagerApplication::m_nErrorCode;
    using NXInstallManagerApplication::m_pAppType;

    // Names are added before the step's result is known, so a step that fails is listed as well.
    std::vector<std::string> calls;
    bool recordSteps = false; // record the application-manager steps instead of running them
    std::string failStep;     // with recordSteps: the step that fails
    // Returned by CheckForJobsRunning() in place of a real job query. The default 0 lets the
    // install check go on, and 1 makes it refuse.
    int jobsRunning = 0;
    // Used only while recordSteps is set; otherwise the base method's own result is returned.
    int installedStateResult = 0;

    int UpdateAppStxNameTable() override
    {
        // The lambda names the base class explicitly. A plain call would be virtual, come back to
        // this override and recurse without end. The other recorded steps follow the same pattern.
        return step("UpdateAppStxNameTable", [this] { return NXInstallManagerApplication::UpdateAppStxNameTable(); });
    }
    int CreateApplication() override
    {
        return step("CreateApplication", [this] { return NXInstallManagerApplication::CreateApplication(); });
    }
    int ConfigureSubClients() override
    {
        return step("ConfigureSubClients", [this] { return NXInstallManagerApplication::ConfigureSubClients(); });
    }
    int SetApplicationProperties() override
    {
        return step("SetApplicationProperties",
                    [this] { return NXInstallManagerApplication::SetApplicationProperties(); });
    }
    int CheckIfReinstallOfApplication() override
    {
        // Unlike the steps that go through step(), this one runs the base code even when
        // recordSteps is set. The path tests depend on that, because its answer comes from the
        // agent rows they prepare.
        calls.push_back("CheckIfReinstallOfApplication");
        return NXInstallManagerApplication::CheckIfReinstallOfApplication();
    }
    int SetInstalledStateInAppClientProp() override
    {
        calls.push_back("SetInstalledStateInAppClientProp");
        return recordSteps ? installedStateResult : NXInstallManagerApplication::SetInstalledStateInAppClientProp();
    }
    int CheckForJobsRunning() override { return jobsRunning; }

private:
    // Common body of the four recorded steps. With recordSteps the base code is skipped and the
    // result is 1 for the step named in failStep and 0 for the others; without it the base result
    // is passed on.
    int step(const char* name, const std::function<int()>& base)
    {
        calls.push_back(name);
        if (recordSteps)
            return failStep == name ? 1 : 0;
        return base();
    }
};

// Builds the package as a request would carry it. A presentOnClient of -1 leaves the attribute
// unset, which is not the same as 0: the packaging phase writes a row when it is unset or 1 and
// writes none when it is 0.
PackageInformation package(int id, int presentOnClient = -1)
{
    PackageInformation p;
    p.setint64(PackageInformation::packageId, id);
    // Deliberately different from the names in kelPackage, so a test can tell whether a component
    // name came from the catalogue or from the request.
    p.setstring(PackageInformation::packageName, "request name");
    if (presentOnClient >= 0)
        p.setint64(PackageInformation::presentOnClient, presentOnClient);
    return p;
}

// Tells whether a step was entered at all; the order and the number of calls are not looked at.
bool called(const PhaseProbe& app, const std::string& name)
{
    for (const auto& c : app.calls)
        if (c == name)
            return true;
    return false;
}

// Packages and application types of the tests.
constexpr int kPlainPackage = 600; // maps to application type 59
constexpr int kOtherPackage = 601; // maps to application type 58
// The dependency row in SetUp() says that 602 depends on 600, so the uninstall of 600 is the one
// that can be refused.
constexpr int kNeedsPlain = 602;   // needs kPlainPackage
constexpr int kAssocType = 61;     // asks for the Kestrane association check
constexpr int kAssocPackage = 603; // maps to kAssocType

// Fixture that keeps one write transaction open and shares it between the cache, the objects under
// test and the SQL helpers, so that they all see the same uncommitted rows. A table test calls
// fresh() first, then sets the client's values, then adds rows, and creates the object with make()
// last.
class NXApplicationPhasesTest : public NXSecurityTest {
public:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        // These rows are written before begin() opens the test's transaction, so the rollbacks
        // between table cases leave them in place. Type 61 gets the property that turns on the
        // association check, and packages 554, 728 and 705 all map to type 59.
        exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (5, 'web01', 'web01.example.test'),"
             " (7, 'cluster01', 'cluster01.example.test');"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'File System'), (40, 'Database'),"
             " (58, 'Fifty-eight'), (59, 'Fifty-nine'), (61, 'Associated'), (1002, 'Media Agent');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES "
             "(61, 'Association Check Needed', '1');"
             "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (600, 'Plain Agent'), (601, 'Other Agent'),"
             " (602, 'Needs Plain'), (603, 'Associated Agent'), (302, 'Windows Kestrane');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(600, 0, 59), (601, 0, 58), (603, 0, 61), (554, 0, 59), (728, 0, 59), (705, 0, 59);"
             "INSERT INTO kelPackageDependency (kelPackageID, dependsOnPackageID) VALUES (602, 600);");
        // The fixture owns the request and the cache receives a bare pointer to it, so m_request
        // must stay alive as long as the cache uses it.
        m_request = request("operationType=\"0\" localeId=\"0\"", {{.name = "web01", .packages = {kPlainPackage}}});
        m_cache.SetClientSetup(m_request.get());
        setEntryAsWorker(m_cache, {.osId = 0, .previousRelease = 0}, nullptr);
        begin();
    }
    void TearDown() override
    {
        // A test may have committed or rolled back already, so the transaction is checked before
        // it is rolled back. It is then released before the base fixture takes down what it set
        // up.
        if (m_tran && m_tran->isOpen())
            m_tran->rollbackTran();
        m_tran.reset();
        NXSecurityTest::TearDown();
    }

    // Puts the cache back to the start of the request's first client. Clearing the settings also
    // drops values of the previous case, such as its recorded error, so client id, flags and
    // release have to be set after this call and not before.
    void useRequest()
    {
        m_cache.SetClientSetup(m_request.get());
        m_cache.ClearClientSettings();
        m_cache.SetClientIndex(0);
    }
    // A new transaction and client settings for the next case of a table.
    void fresh()
    {
        // The rollback removes the rows of the previous case, and begin() gives the cache the new
        // transaction before any new object is made.
        m_tran->rollbackTran();
        begin();
        useRequest();
        m_cache.SetClientId(5);
    }
    void begin()
    {
        // The new transaction object replaces the old one, so pointers to the old one, including
        // those inside objects from make(), must not be used afterwards.
        m_tran = std::make_unique<DBtran>();
        m_tran->setHint(DB_HINT_WRITE);
        // A failing ASSERT leaves just this helper, so the cache would not be given the new
        // transaction although the calling test carries on.
        ASSERT_EQ(m_tran->startTran(), 0);
        m_cache.SetDBTran(m_tran.get());
    }

    // Creates an object bound to the transaction that is open now, so call it after fresh() or
    // begin(). With the default type 0 the object has to resolve its application type itself;
    // passing a type lets a test start in the middle of the phases.
    std::unique_ptr<PhaseProbe> make(const PackageInformation& p, int appType = 0)
    {
        PackageInformation copy = p;
        auto app = std::make_unique<PhaseProbe>(copy, nullptr, &m_cache, m_tran.get());
        app->m_nAppType = appType;
        return app;
    }

    // Null once the transaction is committed or rolled back. The helpers below then read outside
    // of it, which is how the rollback test sees what really stayed in the database.
    DBtran* current() { return m_tran && m_tran->isOpen() ? m_tran.get() : nullptr; }
    // Runs SQL inside the test's transaction.
    void sql(const std::string& text)
    {
        const int rc = NXDBQuery(current(), text, {}, nullptr);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << text << " [" << rc << "]";
    }
    // Adds just the package row. The agent is a separate row made by agent(), so a test can have a
    // registered package without an agent and the reverse.
    void installPackage(int clientId, int packageId)
    {
        sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (" + std::to_string(clientId) + ", " +
            std::to_string(packageId) + ")");
    }
    // Creates the agent's row and, if asked, marks it deleted and writes that back with update().
    // The row remains in that case with the lowest bit of its status set, so a deleted agent is
    // not the same as a missing one. It uses m_tran directly and needs an open transaction.
    void agent(int clientId, int appType, bool deleted = false)
    {
        NXApplicationType row(static_cast<unsigned long>(clientId), static_cast<unsigned long>(appType));
        ASSERT_EQ(row.create(m_tran.get()), 0);
        if (deleted) {
            ASSERT_EQ(row.setDeleted(m_tran.get()), 0);
            ASSERT_EQ(row.update(m_tran.get()), 0);
        }
    }
    long long count(const std::string& from)
    {
        NXDBRows rows;
        EXPECT_EQ(NXDBQuery(current(), "SELECT count(*) FROM " + from, {}, &rows), NXDB_OK) << from;
        // The EXPECT above does not stop the function, so an empty result is still possible here.
        // It yields -1, which no test expects as a count, instead of reading a row that is not
        // there.
        return rows.empty() ? -1 : rows[0][0].i;
    }
    long long clientError() { return errorCode(m_cache); }
    long long clientErrorLevel() { return m_cache.GetClientError()->getint64(NXInstallManager::KELError::errorLevel); }

    NXCache m_cache;
    std::unique_ptr<ClientSetup> m_request;
    std::unique_ptr<DBtran> m_tran;
};

// ---- Install checks -------------------------------------------------------------

TEST_F(NXApplicationPhasesTest, InstallRefusalTable)
{
    struct Case {
        const char* name;
        int packageId;
        int appType;
        int release;
        int osId;
        int upgradeFlags;
        bool installed;
        const char* support; // kelPackageSupport row values (first, last, lastUpgrade) or null
        int result;
        long long message; // 0: none recorded
    };
    // The rows come in pairs around a limit. Package 1051 on system 90 is refused at release 16
    // and allowed at 15; package 1052 is refused on system 82 and allowed on 84. The support and
    // agent rows use a client at release 16 against a limit of 15. The refusals all return -1, so
    // the message id is what tells them apart.
    const Case cases[] = {
        {"notes on solaris from release 16", 1051, 59, 16, 90, 0, false, nullptr, -1, 0x400031B},
        {"notes on solaris at release 15", 1051, 59, 15, 90, 0, false, nullptr, 0, 0},
        {"notes on aix 82", 1052, 59, 16, 82, 0, false, nullptr, -1, 0x400031B},
        {"notes on aix 84", 1052, 59, 16, 84, 0, false, nullptr, 0, 0},
        {"installed 554 without upgrade support", 554, 59, 16, 2, CLIENT_UPGRADE_REQUESTED, true, "0, 0, 15", -1,
         0x400033E},
        {"installed other package without upgrade support", kPlainPackage, 59, 16, 2, CLIENT_UPGRADE_REQUESTED, true,
         "0, 0, 15", -1, 0x400031B},
        {"728 not installed and not supported", 728, 59, 16, 2, 0, false, "0, 15, 0", -1, 0x4000344},
        {"other package not installed and not supported", kPlainPackage, 59, 16, 2, 0, false, "0, 15, 0", -1,
         0x400031B},
        {"agent of type 58 cannot be upgraded", kOtherPackage, 58, 16, 2, CLIENT_UPGRADE_NEWER, false, nullptr, -1,
         0x400035B},
        {"agent of type 59 cannot be upgraded", kPlainPackage, 59, 16, 2, CLIENT_UPGRADE_NEWER, false, nullptr, -1,
         0x400031F},
        {"first install of a supported package", kPlainPackage, 59, 16, 2, 0, false, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come first: it clears the client's settings and rolls back the rows, so anything
        // set or inserted earlier would be lost.
        fresh();
        m_cache.SetClientReleaseId(c.release);
        m_cache.SetClientOSId(c.osId);
        m_cache.SetClientUpgradeFlag(c.upgradeFlags);
        if (c.installed)
            installPackage(5, c.packageId);
        // The text is pasted in as the last three column values. "0, 0, 15" sets a last upgrade
        // release of 15, and "0, 15, 0" a last release of 15 for a new install.
        if (c.support)
            sql("INSERT INTO kelPackageSupport (kelPackageID, firstReleaseId, lastReleaseId, lastUpgradeReleaseId) "
                "VALUES (" +
                std::to_string(c.packageId) + ", " + c.support + ")");
        if (c.message == 0x400035B || c.message == 0x400031F) {
            // Another installed package of the agent's type stops at release 15.
            const int other = c.appType == 58 ? kOtherPackage + 1000 : kPlainPackage + 1000;
            // The helper package is 601 + 1000 = 1601 for type 58 and 600 + 1000 = 1600 for type
            // 59. It is mapped to the same type as the package under test, so the refusal comes
            // from this neighbour and not from the requested package, which has no support row
            // here.
            sql("INSERT OR IGNORE INTO kelPackage (id, name) VALUES (" + std::to_string(other) + ", 'Old')");
            sql("INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (" +
                std::to_string(other) + ", 0, " + std::to_string(c.appType) + ")");
            sql("INSERT INTO kelPackageSupport (kelPackageID, lastUpgradeReleaseId) VALUES (" + std::to_string(other) +
                ", 15)");
            installPackage(5, other);
        }
        auto app = make(package(c.packageId), c.appType);
        EXPECT_EQ(app->IsApplicationInstallAllowed(), c.result);
        EXPECT_EQ(clientError(), c.message);
        // The level is checked just for refusals, since an allowed install records no error.
        if (c.message != 0) {
            EXPECT_EQ(clientErrorLevel(), 2);
        }
    }
}

TEST_F(NXApplicationPhasesTest, FailedCatalogueAndDependencyCallsPassTheirCode)
{
    auto app = make(package(kPlainPackage), 59);
    {
        // The code 7 comes back unchanged, whereas the failed status read further down is turned
        // into -1. The inner block ends the injected failure before that second part.
        NxFaultInjection::ScopedArm arm(NXIM_OP_PACKAGE_SUPPORTED, 7);
        EXPECT_EQ(app->IsApplicationInstallAllowed(), 7);
    }
    // The package status read fails on an upgrade: the object's error text
    // says why, no message is recorded.
    m_cache.SetClientUpgradeFlag(CLIENT_UPGRADE_REQUESTED);
    // This arm lasts until the end of the test. The later call works without the upgrade flag,
    // because the settings are cleared before it.
    NxFaultInjection::ScopedArm arm(NXIM_OP_PACKAGE_STATUS, 5);
    EXPECT_EQ(app->IsApplicationInstallAllowed(), -1);
    EXPECT_STREQ(app->GetErrorString(), "Unable to determine whether this Package is installed on the given client");
    EXPECT_EQ(clientError(), 0);
    // Running jobs refuse.
    m_cache.ClearClientSettings();
    // The client id has to be given again after the settings were cleared, just as fresh() does
    // after useRequest().
    m_cache.SetClientId(5);
    app->jobsRunning = 1;
    EXPECT_EQ(app->IsApplicationInstallAllowed(), -1);
}

// The resulting flag is 2 for a registered package with a live agent and 1 when there is no live
// agent. It is 0 when nothing is to be upgraded: no client upgrade, no package row, or a reinstall
// that takes its place.
TEST_F(NXApplicationPhasesTest, AgentUpgradeDecisionTable)
{
    struct Case {
        const char* name;
        int packageId;
        int upgradeFlags;
        bool installed;
        int agentState; // 0 none, 1 live, 2 marked deleted
        bool virtualClient;
        bool willBeReinstalled;
        bool fsdmFlag;
        long long flag;
    };
    // The first and third rows show that a deleted agent counts like a missing one for a virtual
    // client: live gives 2, deleted gives 1. Package 705 gets 1 without any package row, purely
    // because the FSDM flag is set.
    const Case cases[] = {
        {"installed with a live agent", kPlainPackage, CLIENT_UPGRADE_REQUESTED | CLIENT_UPGRADE_NEWER, true, 1, false,
         false, false, 2},
        {"installed without an agent", kPlainPackage, CLIENT_UPGRADE_REQUESTED, true, 0, false, false, false, 1},
        {"virtual client whose agent is deleted", kPlainPackage, CLIENT_UPGRADE_REQUESTED, true, 2, true, false, false,
         1},
        {"virtual client with a live agent", kPlainPackage, CLIENT_UPGRADE_REQUESTED, true, 1, true, false, false, 2},
        {"marked for reinstall", kPlainPackage, CLIENT_UPGRADE_REQUESTED, true, 1, false, true, false, 0},
        {"not registered", kPlainPackage, CLIENT_UPGRADE_REQUESTED, false, 0, false, false, false, 0},
        {"FSDM agent upgrade without a package row", 705, CLIENT_UPGRADE_REQUESTED, false, 0, false, false, true, 1},
        {"no client upgrade", kPlainPackage, 0, true, 1, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        m_cache.SetClientUpgradeFlag(c.upgradeFlags);
        m_cache.SetVirtualFlagInDB(c.virtualClient);
        m_cache.SetFSDMSTXUpgradeFlag(c.fsdmFlag);
        if (c.installed)
            installPackage(5, c.packageId);
        if (c.agentState != 0)
            agent(5, 59, c.agentState == 2);
        auto app = make(package(c.packageId), 59);
        // Set by hand because the pre-install phase, which normally decides it, is not run in this
        // test.
        app->m_bWillBeReinstalled = c.willBeReinstalled;
        EXPECT_EQ(app->IsApplicationInstallAllowed(), 0) << app->GetErrorString();
        EXPECT_EQ(app->m_nAgentReleaseUpgradeFlag, c.flag);
    }
}

TEST_F(NXApplicationPhasesTest, ExistingSubclientCheck)
{
    auto app = make(package(1), 33);
    // The check depends on the objects that InitializeApplicationOjects() creates. Called before
    // that it returns -1, and after it the same call succeeds.
    EXPECT_EQ(app->CheckIfSubClientsAlreadyConfigured(), -1);
    ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
    // Preset to true so that the false below must have been written by the check.
    app->m_bSubClientsExist = true;
    EXPECT_EQ(app->CheckIfSubClientsAlreadyConfigured(), 0);
    EXPECT_FALSE(app->m_bSubClientsExist);
}

// ---- Install phases ---------------------------------------------------------------

TEST_F(NXApplicationPhasesTest, ResolveAppTypeFailsOnAnyFailedRead)
{
    // No type is passed, so 59 has to come from kelPackageMap. The component name is the
    // catalogue's "Plain Agent" and not the "request name" the package carries.
    auto app = make(package(kPlainPackage));
    ASSERT_EQ(app->ResolveAppTypeForPackage(), 0);
    EXPECT_EQ(app->m_nAppType, 59);
    EXPECT_EQ(app->m_componentName, "Plain Agent");

    auto unknown = make(package(4711));
    EXPECT_EQ(unknown->ResolveAppTypeForPackage(), -1);
    EXPECT_STREQ(unknown->GetErrorString(), "Given package is not a valid package");

    // A failed read gives -3 whatever the sign of the database code, while an unknown package
    // gives -1. Callers can thus tell a database failure from a wrong package id.
    for (int code : {5, -5}) {
        SCOPED_TRACE(code);
        NxFaultInjection::ScopedArm arm(NXIM_OP_APP_TYPE_OF_PACKAGE, code);
        auto failed = make(package(kPlainPackage));
        EXPECT_EQ(failed->ResolveAppTypeForPackage(), -3);
    }
}

TEST_F(NXApplicationPhasesTest, PreInstallMarksReinstallAndSkipsResolutionForAddOn)
{
    // The reinstall mark needs the client to be upgraded and the package to be present on it; the
    // 1 passed to package() below supplies the second condition.
    m_cache.SetClientUpgradeFlag(CLIENT_UPGRADE_NEWER);
    auto app = make(package(kPlainPackage, 1));
    EXPECT_TRUE(app->ExecutePreInstallPhase()) << app->GetErrorString();
    EXPECT_TRUE(app->m_bWillBeReinstalled);
    EXPECT_EQ(app->m_nAppType, 59);

    // The add-on package keeps the application type the object has.
    auto addOn = make(package(NX_ADDON_APPTYPE_PACKAGE_ID), 59);
    addOn->m_bAgentPackage = false;
    EXPECT_TRUE(addOn->ExecutePreInstallPhase()) << addOn->GetErrorString();
    EXPECT_EQ(addOn->m_nAppType, 59);
    EXPECT_FALSE(addOn->m_bWillBeReinstalled);

    // The unknown package makes the type resolution fail, and the phase turns that code into
    // false.
    auto refused = make(package(4711));
    EXPECT_FALSE(refused->ExecutePreInstallPhase());
}

TEST_F(NXApplicationPhasesTest, ReleaseUpgradeVersusNormalPath)
{
    // Normal runs the table update, the subclient configuration and the properties step.
    // UpgradeOnly does the reinstall check and none of those three. ReleaseToProperties does the
    // check and then the properties step, still without touching the table or the subclients.
    enum Path { Normal, UpgradeOnly, ReleaseToProperties };
    struct Case {
        const char* name;
        int packageId;
        bool willBeReinstalled;
        long long agentFlag;
        int upgradeFlags;
        int previousRelease;
        bool configured;
        Path path;
    };
    // A reinstall beats the agent flag. Flag 1 leads to the upgrade path even with no client
    // upgrade flag, and the existing agent decides whether the properties follow. Flag 2 needs
    // CLIENT_UPGRADE_REQUESTED. Package 1 adds one more condition: from release 14 it takes the
    // normal path, from release 15 the upgrade path.
    const Case cases[] = {
        {"no agent upgrade", kPlainPackage, false, 0, CLIENT_UPGRADE_REQUESTED, 15, true, Normal},
        {"reinstall wins over the agent flag", kPlainPackage, true, 1, CLIENT_UPGRADE_NEWER, 15, true, Normal},
        {"flag 1 with a configured agent", kPlainPackage, false, 1, 0, 15, true, UpgradeOnly},
        {"flag 1 without a configured agent", kPlainPackage, false, 1, 0, 15, false, ReleaseToProperties},
        {"flag 2 asked for by the request", kPlainPackage, false, 2, CLIENT_UPGRADE_REQUESTED, 15, true,
         ReleaseToProperties},
        {"flag 2 not asked for", kPlainPackage, false, 2, CLIENT_UPGRADE_NEWER, 15, true, Normal},
        {"base package from release 14", 1, false, 2, CLIENT_UPGRADE_REQUESTED, 14, true, Normal},
        {"base package from release 15", 1, false, 2, CLIENT_UPGRADE_REQUESTED, 15, true, ReleaseToProperties},
    };
    // Inserted once for the whole table. The loop therefore uses useRequest() and not fresh(),
    // whose rollback would remove this mapping.
    sql("INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (1, 0, 59)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useRequest();
        m_cache.SetClientId(5);
        m_cache.SetClientUpgradeFlag(c.upgradeFlags);
        m_cache.SetClientPreviousReleaseId(c.previousRelease);
        // Without a rollback between cases the agent row carries over from one to the next. It is
        // added only if it is missing, and deleted below for the case that needs no agent.
        if (c.configured && count("APP_STXName WHERE clientId = 5 AND appTypeId = 59") == 0)
            agent(5, 59);
        if (!c.configured)
            sql("DELETE FROM APP_STXName WHERE clientId = 5 AND appTypeId = 59");
        auto app = make(package(c.packageId), 59);
        // The main steps are just noted, but the reinstall check still runs for real, so the agent
        // row prepared above has to match the `configured` column.
        app->recordSteps = true;
        app->m_bWillBeReinstalled = c.willBeReinstalled;
        app->m_nAgentReleaseUpgradeFlag = c.agentFlag;
        EXPECT_TRUE(app->ExecuteAppManagerActivityPhase()) << app->GetErrorString();
        EXPECT_EQ(called(*app, "UpdateAppStxNameTable"), c.path == Normal);
        EXPECT_EQ(called(*app, "ConfigureSubClients"), c.path == Normal);
        // The reinstall check is the mark of the upgrade path, since the normal path does not call
        // it.
        EXPECT_EQ(called(*app, "CheckIfReinstallOfApplication"), c.path != Normal);
        EXPECT_EQ(called(*app, "SetApplicationProperties"), c.path != UpgradeOnly);
    }
}

TEST_F(NXApplicationPhasesTest, FailedStepRecordsItsMessage)
{
    // Each step has a message of its own, so the recorded id tells which one stopped the phase.
    const std::pair<const char*, long long> cases[] = {
        {"UpdateAppStxNameTable", 0x40002B5},
        {"CreateApplication", 0x40002BC},
        {"ConfigureSubClients", 0x40002AF},
    };
    for (const auto& [stepName, message] : cases) {
        SCOPED_TRACE(stepName);
        useRequest();
        m_cache.SetClientId(5);
        auto app = make(package(kPlainPackage), 59);
        app->recordSteps = true;
        // The named step returns 1 and the ones before it return 0, so the phase gets exactly as
        // far as the step under test.
        app->failStep = stepName;
        EXPECT_FALSE(app->ExecuteAppManagerActivityPhase());
        EXPECT_EQ(clientError(), message);
        EXPECT_EQ(clientErrorLevel(), 2);
        // The properties step comes after these three, so it must not be reached once one of them
        // has failed.
        EXPECT_FALSE(called(*app, "SetApplicationProperties"));
    }
}

TEST_F(NXApplicationPhasesTest, LongErrorTextOfApplicationPropertiesStaysInTheBuffer)
{
    // A failing base SetApplicationProperties with a long error text.
    class Failing : public PhaseProbe {
    public:
        using PhaseProbe::PhaseProbe;
        int SetApplicationProperties() override
        {
            // At 5000 characters the text is meant to exceed the buffer in which the phase builds
            // its message. The override neither records its call nor looks at recordSteps.
            SetError("SetApplicationProperties", std::string(5000, 'x').c_str());
            return -1;
        }
    };
    PackageInformation p = package(kPlainPackage);
    // Built directly because make() can create nothing but a plain PhaseProbe. The package is a
    // named local variable that lives as long as the object.
    Failing failing(p, nullptr, &m_cache, m_tran.get());
    failing.recordSteps = true;
    failing.m_nAppType = 59;
    EXPECT_FALSE(failing.ExecuteAppManagerActivityPhase());
    EXPECT_EQ(clientError(), 0x40002AA);
    const std::string text = m_cache.GetClientError()->getstring(NXInstallManager::KELError::errorString);
    // One character of the buffer is kept for the terminating zero. The next check makes sure the
    // text was cut and not dropped.
    EXPECT_LE(text.size(), NX_APP_ERROR_BUFFER_SIZE - 1);
    EXPECT_NE(text.find("xxx"), std::string::npos);
}

TEST_F(NXApplicationPhasesTest, PackagingSkipTable)
{
    struct Case {
        const char* name;
        const char* requestAttributes;
        int requestType;
        bool agentPackage;
        int presentOnClient;
        bool written;
    };
    // From the third row on, each case changes one value of the first, written case: the request
    // flags, the request type, the agent mark or the presence on the client. A skipped row can
    // therefore be traced to a single condition.
    const Case cases[] = {
        {"installer request", "", NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, true, -1, true},
        {"present on the client", "", NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, true, 1, true},
        {"automatic cluster configuration", " requestFlags=\"32768\"",
         NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, true, -1, false},
        {"console request", " requestFlags=\"2097152\"", NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, true, -1,
         false},
        {"upgrade without packages", "", 10, true, -1, false},
        {"add-on component", "", NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, false, -1, false},
        {"absent from the client", "", NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, true, 0, false},
        {"not from an installer", "", 0, true, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // fresh() does not fit here, because the request itself is replaced. The rollback must
        // still come first so that a row written by the previous case is not counted again.
        m_tran->rollbackTran();
        begin();
        // The assignment destroys the previous request while the cache still points to it.
        // useRequest() has to follow at once and hand over the new one.
        m_request = request(std::string("operationType=\"0\" localeId=\"0\"") + c.requestAttributes,
                            {{.name = "web01", .packages = {kPlainPackage}}});
        useRequest();
        m_cache.SetClientId(5);
        // Client and physical client are the same, so this is a plain client and the package row
        // belongs to id 5.
        m_cache.SetPhysicalClientId(5);
        m_cache.SetRequestType(c.requestType);
        auto app = make(package(kPlainPackage, c.presentOnClient), 59);
        app->m_bAgentPackage = c.agentPackage;
        // A skipped phase returns true as well, so just the row count below shows whether anything
        // was written.
        EXPECT_TRUE(app->ExecutePackagingPhase()) << app->GetErrorString();
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 600"), c.written ? 1 : 0);
    }
}

TEST_F(NXApplicationPhasesTest, JobManagerAndMiscPhases)
{
    auto app = make(package(kPlainPackage), 59);
    EXPECT_TRUE(app->ExecuteJobManagerActivityPhase());
    EXPECT_TRUE(app->ExecuteMiscDBActivityPhase());
    EXPECT_TRUE(app->ExecuteMiscPhase());
}

// ---- Uninstall phases -------------------------------------------------------------

TEST_F(NXApplicationPhasesTest, PreUninstallStatusAndResolution)
{
    m_cache.SetClientOperation(6);
    // Not installed: nothing more is looked at.
    auto absent = make(package(kPlainPackage));
    // A package that is not installed is a success with nothing to do: the type stays 0 and no
    // application object is created.
    EXPECT_EQ(absent->ExecutePreUnInstallPhase(), 0);
    EXPECT_EQ(absent->m_nAppType, 0);
    EXPECT_EQ(absent->m_pAppType, nullptr);

    {
        // Failing to read the package's state is not treated as "not installed": the phase returns
        // -1 instead of 0.
        NxFaultInjection::ScopedArm arm(NXIM_OP_PACKAGE_CONFIGURED, 5);
        auto unreadable = make(package(kPlainPackage));
        EXPECT_EQ(unreadable->ExecutePreUnInstallPhase(), -1);
    }

    // A media agent resolves to 1002 without any lookup.
    installPackage(5, 51);
    auto mediaAgent = make(package(51));
    {
        // With this failure armed, any lookup of the type would make the call fail. The result 0
        // proves that none takes place.
        NxFaultInjection::ScopedArm arm(NXIM_OP_APP_TYPE_OF_PACKAGE, 5);
        EXPECT_EQ(mediaAgent->ResolveAppTypeForPackageUninstall(), 0);
    }
    EXPECT_EQ(mediaAgent->m_nAppType, 1002);

    installPackage(5, kPlainPackage);
    agent(5, 59);
    auto installed = make(package(kPlainPackage));
    // With both the package and a live agent in place, the one call resolves the type, sets the
    // configured mark and creates the application object. The client-properties mark stays false
    // because no property was written.
    EXPECT_EQ(installed->ExecutePreUnInstallPhase(), 0) << installed->GetErrorString();
    EXPECT_EQ(installed->m_nAppType, 59);
    EXPECT_TRUE(installed->m_bAppTypeConfigured);
    EXPECT_FALSE(installed->m_bClientPropsSet);
    EXPECT_NE(installed->m_pAppType, nullptr);

    // A failed type lookup gives -3 and records a message for the client, in contrast to the -1 of
    // the failed state read above.
    NxFaultInjection::ScopedArm arm(NXIM_OP_CONFIGURED_APP_TYPE, 5);
    auto failed = make(package(kPlainPackage));
    EXPECT_EQ(failed->ExecutePreUnInstallPhase(), -3);
    EXPECT_EQ(clientError(), 0x40002C6);
}

TEST_F(NXApplicationPhasesTest, ConfigurationStatusBits)
{
    struct Case {
        const char* name;
        bool liveAgent;
        bool deletedAgent;
        bool clientProps;
        bool appTypeConfigured;
        bool clientPropsSet;
    };
    // The two marks are independent. The first follows the agent's row, where a deleted agent
    // counts as not configured; the second follows the client property. The last case sets both at
    // once.
    const Case cases[] = {
        {"live agent", true, false, false, true, false},
        {"deleted agent", false, true, false, false, false},
        {"client properties only", false, false, true, false, true},
        {"both", true, false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        m_cache.SetClientOperation(6);
        m_cache.SetUnInstallMode(true);
        installPackage(5, kPlainPackage);
        // The live and deleted columns are never both true, so one call covers them and the second
        // column decides whether the mark is set.
        if (c.liveAgent || c.deletedAgent)
            agent(5, 59, c.deletedAgent);
        if (c.clientProps) {
            ASSERT_EQ(ClientProperties(5).setInstalled(59, m_tran.get()), 0);
        }
        auto app = make(package(kPlainPackage));
        // Keeps the property step from changing anything, while its call is still noted for the
        // check below.
        app->recordSteps = true;
        bool installed = false;
        // Besides filling `installed`, the call sets the two marks that the following checks and
        // the uninstall phase use.
        ASSERT_TRUE(app->IsPackageInstalled(installed, true));
        EXPECT_TRUE(installed);
        EXPECT_EQ(app->m_bAppTypeConfigured, c.appTypeConfigured);
        EXPECT_EQ(app->m_bClientPropsSet, c.clientPropsSet);
        // Either mark is enough for the package to count as configured, so a leftover client
        // property alone still gets cleaned up.
        EXPECT_EQ(app->IsPackageConfiguredInAppMgr(), c.appTypeConfigured || c.clientPropsSet);
        // Set by hand because the pre-uninstall phase, which resolves the type, is not run here.
        app->m_nAppType = 59;
        EXPECT_TRUE(app->ExecuteAppManagerActivityUnInstallPhase());
        EXPECT_EQ(called(*app, "SetInstalledStateInAppClientProp"), c.clientPropsSet);
        // De-configuring marks the live agent deleted.
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 59 AND (status & 1) = 0"), 0);
    }
}

TEST_F(NXApplicationPhasesTest, ClientPropertiesFailureRecordsItsMessage)
{
    auto app = make(package(kPlainPackage), 59);
    app->recordSteps = true;
    app->installedStateResult = 5;
    // The property step runs only when this mark is set. Its result 5 becomes false, and the
    // message is recorded for the client.
    app->m_bClientPropsSet = true;
    EXPECT_FALSE(app->ExecuteAppManagerActivityUnInstallPhase());
    EXPECT_EQ(clientError(), 0x400029F);
}

TEST_F(NXApplicationPhasesTest, KestraneAssociationTable)
{
    struct Case {
        const char* name;
        bool kestraneInstalled;
        int association; // 0 none, 1 live, 2 deleted
        bool virtualUninstall;
        int preUninstall;
        long long errorCode;
        long long message;
    };
    // The uninstall is refused only if the Kestrane package is installed, the association is live
    // and the client is not a virtual one uninstalling packages. The object's error code and the
    // message recorded for the client are two different numbers in that case.
    const Case cases[] = {
        {"Kestrane not installed", false, 1, false, 0, 0, 0},
        {"no association", true, 0, false, 0, 0, 0},
        {"live association", true, 1, false, -17, 0x4000185, 0x40002A2},
        {"deleted association", true, 2, false, 0, 0, 0},
        {"virtual client uninstalling packages", true, 1, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        // The virtual case uses operation 6 together with the virtual flag, and the others use 8
        // without it. Both are set after fresh(), which clears the client's settings.
        m_cache.SetClientOperation(c.virtualUninstall ? 6 : 8);
        m_cache.SetVirtualFlagInDB(c.virtualUninstall);
        installPackage(5, kAssocPackage);
        agent(5, kAssocType);
        if (c.kestraneInstalled)
            installPackage(5, NXInstallManagerApplication::NX_KESTRANE_PACKAGE_ID);
        if (c.association != 0)
            sql("INSERT INTO APP_KTAssociation (clientId, appTypeId, deleted) VALUES (5, 61, " +
                std::to_string(c.association == 2 ? 1 : 0) + ")");
        auto app = make(package(kAssocPackage));
        EXPECT_EQ(app->ExecutePreUnInstallPhase(), c.preUninstall) << app->GetErrorString();
        EXPECT_EQ(app->m_nErrorCode, c.errorCode);
        EXPECT_EQ(clientError(), c.message);
    }
    NxFaultInjection::ScopedArm arm(NXIM_OP_IS_INSTALLED, 5);
    // The check is called directly, so the type is passed in and not resolved. A failed read of
    // the installed state gives -1, distinct from the -17 of a live association.
    auto app = make(package(kAssocPackage), kAssocType);
    EXPECT_EQ(app->CheckKTAssociationForUninstall(), -1);
}

TEST_F(NXApplicationPhasesTest, PhysicalVersusClusterRows)
{
    std::vector<int> dbPackages;
    GetAllDBPackages(dbPackages);
    // The list is filled by the call above, and front() on an empty vector would be undefined
    // behaviour, so the test stops here if there is nothing in it.
    ASSERT_FALSE(dbPackages.empty());
    const int dbPackage = dbPackages.front();
    sql("INSERT OR IGNORE INTO kelPackage (id, name) VALUES (" + std::to_string(dbPackage) + ", 'DB')");
    struct Case {
        const char* name;
        int packageId;
        bool virtualClient;
        int operation;
        bool removePackage;
        bool uninstallMode;
        bool result;
        long long physicalRows; // rows left on client 5
        long long clusterRows;  // rows left on client 7
        // The job manager's package flags left for the package, on client 5
        // and on client 7: the uninstalled client's own row goes.
        long long physicalFlags;
        long long clusterFlags;
    };
    // Uninstalling cluster client 7 removes its package flag in both cases, but its package row
    // goes only for a database package; a plain package keeps both rows. Uninstalling physical
    // client 5 removes its row and its flag and leaves client 7 alone. Operation 8, a package that
    // is not to be removed, or a missing uninstall mode all leave everything in place.
    const Case cases[] = {
        {"cluster client keeps the physical node's row", kPlainPackage, true, 6, true, true, true, 1, 1, 1, 0},
        {"cluster client's database package row goes", dbPackage, true, 6, true, true, true, 1, 0, 1, 0},
        {"physical client's row goes", kPlainPackage, false, 7, true, true, true, 0, 1, 0, 1},
        {"de-configuration keeps the rows", kPlainPackage, false, 8, true, true, true, 1, 1, 1, 1},
        {"package not removed", kPlainPackage, false, 6, false, true, true, 1, 1, 1, 1},
        {"not an uninstall", kPlainPackage, false, 6, true, false, false, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_tran->rollbackTran();
        begin();
        useRequest();
        // Client 7 is the cluster client on the physical node 5, or a plain
        // client itself.
        m_cache.SetClientId(c.virtualClient ? 7 : 5);
        m_cache.SetPhysicalClientId(5);
        m_cache.SetVirtualFlagInDB(c.virtualClient);
        m_cache.SetClientOperation(c.operation);
        m_cache.SetRemovePackage(c.removePackage);
        m_cache.SetUnInstallMode(c.uninstallMode);
        // The package is put on both clients, so a delete that hits the wrong client shows up in
        // one of the counts.
        installPackage(5, c.packageId);
        installPackage(7, c.packageId);
        // The third flag belongs to another package on client 5. It shows that the delete is
        // limited by package and not just by client.
        sql("INSERT INTO JM_ClientPackageFlag (clientId, packageId, flag) VALUES (5, " + std::to_string(c.packageId) +
            ", 1), (7, " + std::to_string(c.packageId) + ", 1), (5, " + std::to_string(kNeedsPlain) + ", 1)");
        auto app = make(package(c.packageId), 59);
        // The phase answers false when the cache is not in uninstall mode, and true in the two
        // cases where it deliberately keeps the rows.
        EXPECT_EQ(app->ExecutePackagingUnInstallPhase(), c.result);
        const std::string id = std::to_string(c.packageId);
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = " + id), c.physicalRows);
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 7 AND kelPackageID = " + id), c.clusterRows);
        EXPECT_EQ(count("JM_ClientPackageFlag WHERE clientId = 5 AND packageId = " + id), c.physicalFlags);
        EXPECT_EQ(count("JM_ClientPackageFlag WHERE clientId = 7 AND packageId = " + id), c.clusterFlags);
        EXPECT_EQ(count("JM_ClientPackageFlag WHERE packageId = " + std::to_string(kNeedsPlain)), 1)
            << "another package's flag stays";
    }
}

TEST_F(NXApplicationPhasesTest, DeleteAllModeTable)
{
    struct Case {
        int appType;
        int mode;
    };
    // Types 33, 1 and 74 are deleted with mode 3, while 40 and 59 stand for the other types with
    // mode 2.
    const Case cases[] = {{33, 3}, {1, 3}, {74, 3}, {40, 2}, {59, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appType);
        sql("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (" + std::to_string(c.appType) + ", 'Type')");
        agent(5, c.appType);
        auto app = make(package(kPlainPackage), c.appType);
        // Creates the application object that the table update below works on, since the
        // pre-uninstall phase is not run here.
        ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
        EXPECT_EQ(app->UpdateAppStxNameTableForUnInstall(), 0) << app->GetErrorString();
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = " + std::to_string(c.appType) +
                        " AND (status & 1) = 1"),
                  1);
        // The row check above is the same for both modes, so the log line is what tells them
        // apart. A change to its wording breaks this test.
        EXPECT_NE(logs().find("Marking application type [" + std::to_string(c.appType) + "] deleted with mode [" +
                              std::to_string(c.mode) + "]"),
                  std::string::npos);
    }
    // An agent already marked deleted is left as it is.
    auto again = make(package(kPlainPackage), 59);
    // The loop ended with type 59 and the transaction was not renewed, so this agent is already
    // deleted. Deleting it a second time still returns 0.
    ASSERT_EQ(again->InitializeApplicationOjects(-1), 0);
    EXPECT_EQ(again->UpdateAppStxNameTableForUnInstall(), 0);
}

TEST_F(NXApplicationPhasesTest, ScheduledEventsDeletionNeverFails)
{
    agent(5, 59);
    auto app = make(package(kPlainPackage), 59);
    ASSERT_EQ(app->InitializeApplicationOjects(-1), 0);
    // The delete of a scheduled event is made to fail, yet the phase must return true, so leftover
    // events cannot block an uninstall.
    NxFaultInjection::ScopedArm arm(NXSCHED_OP_DELETE_EVENT, 5);
    EXPECT_TRUE(app->ExecuteMiscDBActivityUnInstallPhase());
}

TEST_F(NXApplicationPhasesTest, UninstallDependencyCheck)
{
    // Package 602 needs 600 and is installed, so removing 600 would leave it without what it
    // depends on.
    installPackage(5, kNeedsPlain);
    auto app = make(package(kPlainPackage), 59);
    m_cache.SetClientOperation(6);
    EXPECT_EQ(app->CheckPackageDependencyForUninstall(), 0);
    // The same package and rows are accepted with operation 6 and refused with -8 for operation 8,
    // so the operation decides whether dependents matter.
    m_cache.SetClientOperation(8);
    EXPECT_EQ(app->CheckPackageDependencyForUninstall(), -8);
    EXPECT_EQ(clientError(), 0x4000299);
    const std::string text = m_cache.GetClientError()->getstring(NXInstallManager::KELError::errorString);
    // The message names the dependent package that stands in the way, not the one being
    // uninstalled.
    EXPECT_NE(text.find("Needs Plain"), std::string::npos) << text;
}

// ---- The entry's transaction ------------------------------------------------------

TEST_F(NXApplicationPhasesTest, RollbackLeavesNothingThePhasesWrote)
{
    // No type is passed, because the pre-install phase resolves it. The phases then run in their
    // working order on one object and one transaction. They use ASSERT, since the counts would
    // mean nothing after a failed phase.
    auto app = make(package(kPlainPackage));
    ASSERT_TRUE(app->ExecutePreInstallPhase()) << app->GetErrorString();
    ASSERT_TRUE(app->ExecuteAppManagerActivityPhase()) << app->GetErrorString();
    ASSERT_TRUE(app->ExecuteJobManagerActivityPhase());
    ASSERT_TRUE(app->ExecuteMiscDBActivityPhase());
    ASSERT_TRUE(app->ExecutePackagingPhase());
    // Read inside the open transaction, these counts prove that the phases did write rows. Without
    // them the zeros after the rollback would prove nothing.
    EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 59"), 1);
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 600"), 1);
    ASSERT_EQ(m_tran->rollbackTran(), 0);
    // The transaction is closed now, so count() reads outside of it and sees what the database
    // kept.
    EXPECT_EQ(count("APP_STXName WHERE clientId = 5"), 0);
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5"), 0);

    // The uninstall phases of a committed install, rolled back.
    begin();
    installPackage(5, kPlainPackage);
    agent(5, 59);
    // The install has to be committed here; otherwise the rollback at the end would remove it
    // together with the uninstall, and there would be nothing to find again.
    ASSERT_EQ(m_tran->commitTran(), 0);
    begin();
    m_cache.SetClientOperation(6);
    m_cache.SetUnInstallMode(true);
    m_cache.SetRemovePackage(true);
    // The object is made after begin(), so it works in the new transaction and not in the
    // committed one.
    auto gone = make(package(kPlainPackage));
    ASSERT_EQ(gone->ExecutePreUnInstallPhase(), 0) << gone->GetErrorString();
    ASSERT_TRUE(gone->ExecuteAppManagerActivityUnInstallPhase());
    ASSERT_TRUE(gone->ExecuteMiscDBActivityUnInstallPhase());
    ASSERT_TRUE(gone->ExecutePackagingUnInstallPhase());
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5"), 0);
    ASSERT_EQ(m_tran->rollbackTran(), 0);
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 5 AND kelPackageID = 600"), 1);
    // A clear lowest bit means the agent is live again: the rollback undid the deleted mark as
    // well as the removal of the package row.
    EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 59 AND (status & 1) = 0"), 1);
}

} // namespace
