// The mail-server configuration rule, the non-agent mail-server package and
// the non-agent base on a real domain database: who configures a
// mail-server package in each case the rule knows (and the object the
// factory then builds), the installed state a non-agent package records,
// and the uninstall that has the application-configuration manager
// de-configure the mail-server agents.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "application/NXPackageFactory.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXExchangePackage.h"
#include "packages/NXNonAgent.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppConfigMgr.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "tests/support/NXApplicationRunSupport.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXWorkerCacheSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::PackageInformation;

namespace {

// The defaults are the case in which the rule hands a mail-server package to the manager: package
// 152, release 16, no previous release, service pack 12. A case therefore names only what it
// changes, and an empty initializer expects byKEL false.
struct RunSpec {
    int packageId = 152;
    int operation = NXInstallManager::INSTALL_CLIENT;
    int release = 16;
    int previousRelease = 0;
    const char* servicePack = "12"; // of the request's entry, "" none
    // A bit mask that start() passes to the cache unchanged; the upgrade case combines two
    // CLIENT_UPGRADE flags with a bitwise or.
    int upgradeFlags = 0;
};

// The non-agent base with its state opened to the tests.
class NonAgentProbe : public NXNonAgent {
public:
    using NXNonAgent::NXNonAgent;
    using NXNonAgent::m_bClientPropsSet;
    using NXNonAgent::m_nErrorCode;
};

class ExchangePackageTest : public NXApplicationRunTest {
public:
    // A fatal failure in here keeps googletest from running the test body, so no test runs on a
    // half-prepared database.
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        // Client id 5 and the name mx01 are fixed on purpose: start() names mx01 in its request,
        // and the queries of this fixture look for client 5. The map ties package 1 to app type
        // 33, 151 to 71 and 152 to 72. The package and type rows use OR IGNORE because they may
        // already be there.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'mx01', 'mx01.example.test', 1);"
             "INSERT OR IGNORE INTO kelPackage (id, name) VALUES (171, 'Mail Server');"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System'), "
             "(71, 'Exchange Database'), (72, 'Exchange Mailbox');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(1, 0, 33), (151, 0, 71), (152, 0, 72);");
    }

    // Builds a request with one client entry and one package, makes that entry the worker's
    // current one, and puts a new processor on its components. The reference it returns is good
    // only until the next start(), which replaces m_processor. Tests add their database rows after
    // this call, because sql() writes through the transaction of the current run.
    NXInstallManagerApplicationProcessor& start(const RunSpec& run)
    {
        std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                          "\" requestType=\"1\" localeId=\"0\"><clients><clientInfo><client><clientEntity "
                          "clientName=\"mx01\"/></client></clientInfo><components><packages packageId=\"" +
                          std::to_string(run.packageId) + "\" packageName=\"Mail Package\"/></components>";
        // An empty string leaves the whole patch element out, which is how a case says that the
        // request has no service pack. The pointer is dereferenced, so it must not be null.
        if (*run.servicePack)
            xml += "<patchInformation spVersion=\"" + std::string(run.servicePack) + "\"/>";
        xml += "</clients></NXInstallManager_ClientSetup>";
        startRun(xml);
        // The service pack is not passed here: it travels in the request XML alone, while the
        // releases and upgrade flags reach the code under test through the cache.
        setEntryAsWorker(*m_cache,
                         {.operation = run.operation,
                          .clientName = "mx01",
                          .release = run.release,
                          .previousRelease = run.previousRelease,
                          .upgradeFlags = run.upgradeFlags},
                         m_tran.get());
        // Taken after the run is set up but before the processor is built, so countNew() leaves
        // out the setup's lines and includes whatever the processor's constructor logs.
        m_logStart = logLines().size();
        // The XML above holds a single clients entry, so item 0 is always mx01.
        auto& entry = m_request->getlistobject(ClientSetup::clients, false)->item<ClientsComposition>(0);
        auto* components = entry.getObjectAccessor<Components>(ClientsComposition::components, false);
        m_processor =
            std::make_unique<NXInstallManagerApplicationProcessor>(components, nullptr, m_cache.get(), m_tran.get());
        return *m_processor;
    }

    // Runs in the run's transaction, so the code under test sees the rows before any commit.
    // NXDB_NO_ROW is accepted because a statement that returns nothing is no failure here. A real
    // failure is reported with the statement and its code, and the test goes on.
    void sql(const std::string& text)
    {
        const int rc = NXDBQuery(m_tran.get(), text, {}, nullptr);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << text << " [" << rc << "]";
    }
    // Gives the first column of the first row as text. No row, an SQL NULL and a failed query all
    // give an empty string, but a count of zero gives "0", so a test can tell "nothing there" from
    // "counted none".
    std::string value(const std::string& query)
    {
        NXDBRows rows;
        const int rc = NXDBQuery(m_tran.get(), query, {}, &rows);
        EXPECT_TRUE(rc == NXDB_OK || rc == NXDB_NO_ROW) << query;
        // The return code is tested first because rows[0][0] may be read only when the query
        // delivered a row.
        if (rc != NXDB_OK || rows[0][0].type == DBValue::Null)
            return "";
        const DBValue& v = rows[0][0];
        return v.type == DBValue::Text ? v.s : std::to_string(v.i);
    }
    // An empty result means that the property is not stored or is stored empty. The name goes into
    // the SQL text as it is, so it must not contain a single quote.
    std::string prop(const std::string& name)
    {
        return value("SELECT attrVal FROM APP_ClientProp WHERE clientId = 5 AND attrName = '" + name + "'");
    }
    // Counts the lines since start() that contain the text, not the occurrences: a line that has
    // it twice counts once.
    long countNew(const std::string& text)
    {
        auto lines = logLines();
        long n = 0;
        // The min keeps the loop from starting past the end if the log is now shorter than it was
        // at the mark.
        for (std::size_t i = std::min(m_logStart, lines.size()); i < lines.size(); ++i)
            n += lines[i].find(text) != std::string::npos;
        return n;
    }
    std::string clientErrorText()
    {
        return m_cache->GetClientError()->getstring(NXInstallManager::KELError::errorString);
    }

    std::size_t m_logStart = 0;
};

// ---- The mail-server configuration rule -----------------------------------------------

TEST_F(ExchangePackageTest, RuleAnswersWhoConfiguresEachMailServerPackage)
{
    struct Case {
        const char* what;
        RunSpec run;
        const char* databaseServicePack; // recorded for the client, "" none
        // The expected answer of the rule. It also decides the factory check below: true means any
        // class but NXExchangePackage, false means exactly that class.
        bool byKEL;
        const char* logged; // a line of the rule, "" when it logs nothing
    } const cases[] = {
        {"the web folder is never the manager's", {.packageId = 154}, "", true, ""},
        {"nor the mailbox archiver", {.packageId = 158}, "", true, ""},
        {"mailbox at release 16, service pack 12, no previous release",
         {},
         "",
         false,
         "Exchange merge [will not be] handled by KEL"},
        {"a release upgrade from 15", {.previousRelease = 15}, "", true, "Exchange merge [will be] handled by KEL"},
        {"release 15, whatever the service pack",
         {.release = 15, .servicePack = "14"},
         "",
         true,
         "Exchange merge [will be] handled by KEL"},
        {"service pack 11", {.servicePack = "11"}, "", true, "Exchange merge [will be] handled by KEL"},
        {"a minor version of service pack 12",
         {.servicePack = "12.4"},
         "",
         false,
         "Exchange merge [will not be] handled by KEL"},
        {"no service pack in the request nor in the database",
         {.packageId = 151, .servicePack = ""},
         "",
         true,
         "Did not find SPVersion in DB. Assuming this install is fresh client before Exchange merge."},
        {"no service pack in the request, 12 in the database",
         {.packageId = 151, .servicePack = ""},
         "12",
         false,
         "Did not find SPVersion in XML. Checking DB in case of existing client."},
        {"the mail-server package itself", {.packageId = 171}, "", false, "Found Exchange package with ID [171]"},
    };
    // The cases share one client, so each relies on start() to leave nothing of the uncommitted
    // rows of the case before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor = start(c.run);
        // The service pack is recorded against package 1, not the mail-server package of the case.
        // With 151 and none in the request, the value 12 here turns the answer from true to false.
        if (*c.databaseServicePack)
            sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID, HighestSP) VALUES (5, 1, " +
                std::string(c.databaseServicePack) + ")");
        NXKelLog log("");
        EXPECT_EQ(
            IsExchangeAgentConfigDeconfigDoneByKEL(log, m_cache.get(), c.run.operation, c.run.packageId, m_tran.get()),
            c.byKEL);
        // For packages 154 and 158 the rule must answer before it reports any mail-server package,
        // so the absence of that line is checked instead. The other cases expect their line
        // exactly once.
        if (*c.logged)
            EXPECT_EQ(countNew(c.logged), 1);
        else
            EXPECT_EQ(countNew("Found Exchange package with ID"), 0);

        // The factory builds the non-agent package exactly where the rule
        // takes the package from its handler.
        PackageInformation record;
        // The factory gets its own record with the same package id, so its choice of class can be
        // held against the answer the rule has just given.
        record.setint64(PackageInformation::packageId, c.run.packageId);
        record.setstring(PackageInformation::packageName, "Mail Package");
        NXInstallManagerApplication* object = nullptr;
        // This has to be an ASSERT: the next check dereferences the object, which is still null if
        // construction fails.
        ASSERT_TRUE(processor.ConstructApplicationObject(object, record, 0));
        // typeid compares the exact dynamic type, so a class derived from NXExchangePackage would
        // not pass as one.
        EXPECT_EQ(typeid(*object) == typeid(NXExchangePackage), !c.byKEL);
        // The count runs from start() and so covers both the direct call of the rule and the
        // factory. Exactly one line is expected when the package is taken from its handler.
        EXPECT_EQ(countNew("Application configuration for [Mail Package] will not be done by KEL"), c.byKEL ? 0 : 1);
    }
}

TEST_F(ExchangePackageTest, ManagerOwnsTheAgentsFromRelease16WithServicePack12InTheDatabase)
{
    // Release 17 with service pack 13 shows that both values are lower bounds, not exact matches.
    // 15 with 12 and 16 with 11 each miss one bound, and 16 with nothing recorded shows that a
    // missing service pack does not count as enough.
    struct Case {
        int release;
        const char* databaseServicePack; // "" none recorded
        bool owned;
    } const cases[] = {{16, "11", false}, {16, "12", true}, {17, "13", true}, {15, "12", false}, {16, "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.release) + " SP" + c.databaseServicePack);
        // The request's service pack does not count for this rule.
        start({.release = c.release, .servicePack = "12"});
        if (*c.databaseServicePack)
            sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID, HighestSP) VALUES (5, 1, " +
                std::string(c.databaseServicePack) + ")");
        EXPECT_EQ(IsHandledByNXAppConfigMgr(m_cache.get(), m_tran.get()), c.owned);
    }
}

// ---- The non-agent mail-server package through the processor -------------------------

TEST_F(ExchangePackageTest, InstallRecordsTheInstalledStateAndClearsTheRoleOnlyOnAnAgentUpgrade)
{
    struct Case {
        const char* what;
        RunSpec run;
        // Adds a row for package 152 in kelInstalledPackages, so that the upgrade case finds the
        // package already on the client.
        bool installedBefore;
        const char* role; // afterwards
    } const cases[] = {
        {"a plain install leaves the role alone", {}, false, "2"},
        {"an upgrade to a newer build of the same release clears it",
         {.previousRelease = 16, .upgradeFlags = CLIENT_UPGRADE_REQUESTED | CLIENT_UPGRADE_NEWER},
         true,
         "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor = start(c.run);
        // Both properties start with values that differ from the cleared state, so that a write is
        // visible. Package 171 is never in the request, yet the install of 152 is expected to turn
        // its flag from 1 to 0.
        sql("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (5, 'Halvenport Mail Server Role', '2'), "
            "(5, 'Installed Package 171', '1')");
        if (c.installedBefore)
            sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID, HighestSP) VALUES (5, 152, 12)");
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        // Guards the call of front() below, which is undefined on an empty list, and shows that
        // the one package of the request gave one object.
        ASSERT_EQ(processor.GetApplicationObjects().size(), 1u);
        EXPECT_EQ(typeid(*processor.GetApplicationObjects().front()), typeid(NXExchangePackage));
        ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
        EXPECT_EQ(prop("Installed Package 152"), "1");
        EXPECT_EQ(prop("Installed Package 171"), "0");
        // The role stays 2 on a plain install and becomes 0 only when release 16 is upgraded from
        // 16 with the newer-build flags.
        EXPECT_EQ(prop("Halvenport Mail Server Role"), c.role);
        // A non-agent package creates no agent.
        EXPECT_EQ(value("SELECT count(*) FROM APP_STXName WHERE clientId = 5"), "0");
    }
}

TEST_F(ExchangePackageTest, UninstallOfTheDatabasePackageHasTheManagerDeconfigureTheMailServerAgents)
{
    struct Case {
        const char* what;
        int packageId;
        const char* fault;
        bool succeeds;
        const char* deconfigured; // app types of client 5 marked deleted afterwards
        // The three columns are joined with bars, so "0|0|2" reads as appTypeId 0, userId 0 and
        // deconfigured 2.
        const char* record;       // APP_AppConfigDeconfig: appTypeId|userId|deconfigured, "" none
        const char* installed;    // "Installed Package <id>" afterwards
    } const cases[] = {
        {"the database package", 151, nullptr, true, "71,72", "0|0|2", "0"},
        {"the mailbox package does not call the manager", 152, nullptr, true, "", "", "0"},
        {"a failed manager call fails the phase before anything else", 151, NXACM_OP_DECONFIGURE_EXCH, false, "", "",
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor = start({.packageId = c.packageId, .operation = NXInstallManager::DECONFIGURE_PACKAGES});
        const std::string id = std::to_string(c.packageId);
        sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID, HighestSP) VALUES (5, " + id + ", 12)");
        sql("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (5, 'Installed Package " + id + "', '1')");
        // App type 33 is the control: it belongs to the same client but must never show up among
        // the agents marked deleted.
        sql("INSERT INTO APP_STXName (clientId, appTypeId) VALUES (5, 33), (5, 71), (5, 72)");
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        // Held by a pointer so that the fault outlives the if block and stays armed through the
        // checks. It is released at the end of the iteration, before the next case starts. Arming
        // it only after validation confines the failure to the de-configuration.
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (c.fault)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, 13);
        // An EXPECT rather than an ASSERT, so the state the phase left behind is still checked
        // when the result is wrong.
        EXPECT_EQ(processor.DeConfigureApplications(), c.succeeds) << clientErrorText();
        // Bit 1 of status marks a deleted agent. The inner query sorts first so that the joined
        // list has a fixed order. With no marked agent group_concat gives NULL, which value()
        // turns into the empty string the other two cases expect.
        EXPECT_EQ(value("SELECT group_concat(appTypeId) FROM (SELECT appTypeId FROM APP_STXName WHERE clientId = 5 "
                        "AND status & 1 ORDER BY appTypeId)"),
                  c.deconfigured);
        EXPECT_EQ(value("SELECT appTypeId || '|' || userId || '|' || deconfigured FROM APP_AppConfigDeconfig "
                        "WHERE clientId = 5"),
                  c.record);
        // In the failing case the flag must still be 1, which shows that the phase stopped before
        // it recorded the uninstall.
        EXPECT_EQ(prop("Installed Package " + id), c.installed);
    }
}

// ---- The non-agent base ---------------------------------------------------------------

TEST_F(ExchangePackageTest, NonAgentRecordsItsInstalledStateOnlyAsTheOperationSays)
{
    // The processor is not used here; the call is made for the cache and the transaction that the
    // probes below are built on.
    start({.packageId = 700});
    PackageInformation record;
    record.setint64(PackageInformation::packageId, 700);
    {
        // An install records the package and the object remembers it; its
        // uninstall phase then records it as uninstalled.
        NonAgentProbe object(record, nullptr, m_cache.get(), m_tran.get());
        EXPECT_FALSE(object.IsPackageConfiguredInAppMgr());
        ASSERT_TRUE(object.ExecuteAppManagerActivityPhase());
        EXPECT_TRUE(object.m_bClientPropsSet);
        EXPECT_EQ(prop("Installed Package 700"), "1");
        // This phase writes only because the install phase of the same object set
        // m_bClientPropsSet; the next block runs it with the flag clear.
        ASSERT_TRUE(object.ExecuteAppManagerActivityUnInstallPhase());
        EXPECT_EQ(prop("Installed Package 700"), "0");
    }
    {
        // Under another operation the package counts as uninstalled and the
        // flag stays as it was; an uninstall phase with the flag clear
        // writes nothing.
        sql("UPDATE APP_ClientProp SET attrVal = '1' WHERE clientId = 5 AND attrName = 'Installed Package 700'");
        // The operation is read from the cache, so changing it there is enough to send the same
        // phase down the other path.
        m_cache->SetClientOperation(NXInstallManager::MODIFY_CLIENT);
        NonAgentProbe object(record, nullptr, m_cache.get(), m_tran.get());
        ASSERT_TRUE(object.ExecuteAppManagerActivityPhase());
        EXPECT_FALSE(object.m_bClientPropsSet);
        EXPECT_EQ(prop("Installed Package 700"), "0");
        // Puts the value back to 1, since the phase above has just written 0. Without this a
        // second write of 0 could not be told from no write.
        sql("UPDATE APP_ClientProp SET attrVal = '1' WHERE clientId = 5 AND attrName = 'Installed Package 700'");
        ASSERT_TRUE(object.ExecuteAppManagerActivityUnInstallPhase());
        EXPECT_EQ(prop("Installed Package 700"), "1");
    }
    {
        // A property that cannot be written fails the phase with its code.
        m_cache->SetClientOperation(NXInstallManager::INSTALL_CLIENT);
        NonAgentProbe object(record, nullptr, m_cache.get(), m_tran.get());
        NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_PROP_SET, 21);
        EXPECT_FALSE(object.ExecuteAppManagerActivityPhase());
        EXPECT_EQ(object.m_nErrorCode,
                  static_cast<int>(NXInstallManagerApplication::NX_MSG_CLIENT_PROPS_INSTALLED_FAILED));
        // The flag follows a successful write only, so a later uninstall phase of this object
        // would have nothing to take back.
        EXPECT_FALSE(object.m_bClientPropsSet);
    }
}

} // namespace
