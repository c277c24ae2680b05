// The console, metrics-reporting and service package handlers through the
// application processor on a real domain database: the domain's console
// URLs (only on the Hubnode's own client, for an admitted requester and
// well-formed URLs), the metrics reporting server's parameter and mark, the
// message queue and document database settings (install, reset only by an
// uninstall, a bad port refused, the access value never logged), the
// bare-metal recovery server's remote cache, the analytics package's client
// group, policy and de-configuration check, and the content analyzer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXConsolePackages.h"
#include "packages/NXServicePackages.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/ContentIndexEngine.h"
#include "platform/appmodel/NXAnalyticsPolicy.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;

namespace {

// Inputs of one run of start(). The defaults describe an install on client 5, sent from inside the
// domain with the installer's request type, so a test names just the fields that differ. The tests
// fill it with designated initializers, which C++ accepts only in declaration order: {.node =
// both, .syncup = true, .clientId = 2} compiles because the fields stand in that order here.
// Moving a field breaks such callers.
struct RunSpec {
    int packageId = 701;
    // Goes into the request's operationType as well as the entry given to startEntry(), so the two
    // agree. It does not choose the driver: the test itself must call InstallApplications() or
    // DeConfigureApplications() to match.
    int operation = NXInstallManager::INSTALL_CLIENT;
    // A whole XML element, pasted into the components element after the package list. Left empty,
    // the request carries no settings node for the package.
    std::string node = {};
    std::string attributes = {}; // of the request
    // Raw attribute text for the components tag, such as remoteCachePath="/export/cache". It is
    // pasted in unescaped, so it must already be well-formed XML.
    std::string componentAttributes = {};
    // True sends request type CLIENT_WITH_PACKAGES, false PRE_DECLARE_CLIENT.
    bool installer = true;
    CNMessageOrigin origin = CNMessageOrigin::Internal;
    int upgradeFlags = 0;
    bool syncup = false;
    // Null leaves the operating system in the cache as validation left it; otherwise start()
    // replaces it with one that has just this subtype set.
    const char* osSubType = nullptr;
    // 2 is the Hubnode's own client and makes start() name the client "hubnode". Any other value
    // is sent under the name "svc01", whose row has id 5, so a third id would need a row and a
    // name of its own.
    int clientId = 5;
    bool admitted = false; // a remote requester admitted for the entry's own client
};

// Adds one client, svc01, and a package-to-agent map to the base fixture's domain. A test calls
// start(), which leaves the run in the base's processor, cache and transaction, then runs a driver
// or calls the handler directly, and reads the database back through the base's helpers.
class ServicePackageHandlerTest : public NXPackageHandlerTest {
public:
    // The base sets up first because the inserts need its database. Type rows use INSERT OR
    // IGNORE, so one that is there already is kept. Each package maps to an app type of its own,
    // for example 701 to 171 and 729 to 177; a new package under test needs a row in both tables
    // unless the base provides them.
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'svc01', 'svc01.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (171, 'Console'), (172, 'Metrics'), "
             "(173, 'Message Queue'), (174, 'Document Database'), (175, 'Recovery Server'), (176, 'Analytics'), "
             "(177, 'Content Analyzer');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(701, 0, 171), (727, 0, 172), (954, 0, 173), (952, 0, 174), (1119, 0, 175), (55, 0, 176), "
             "(729, 0, 177);");
    }

    // Builds the request for one client and one package, opens the entry, puts the run's flags in
    // the cache and validates. The processor comes back ready for a driver call. Failed validation
    // is reported with EXPECT, so the test goes on and its driver call may fail as well; the first
    // message is the one to read.
    NXInstallManagerApplicationProcessor& start(const RunSpec& run)
    {
        const std::string name = run.clientId == 2 ? "hubnode" : "svc01";
        const int requestType = run.installer ? NXInstallManager::RequestType_CLIENT_WITH_PACKAGES
                                              : NXInstallManager::RequestType_PRE_DECLARE_CLIENT;
        // The package element carries removePackage="1" in every run, installs included; the
        // operation type is what tells an install from a removal.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(requestType) + "\" localeId=\"0\" " +
                                run.attributes + "><clients><clientInfo><client><clientEntity clientName=\"" + name +
                                "\"/></client></clientInfo><components " + run.componentAttributes +
                                "><packages packageId=\"" + std::to_string(run.packageId) +
                                "\" packageName=\"Service Package\" removePackage=\"1\"/>" + run.node +
                                "</components></clients></NXInstallManager_ClientSetup>";
        startEntry(xml,
                   {.operation = run.operation,
                    .requestType = requestType,
                    .clientId = run.clientId,
                    .clientName = name,
                    .upgradeFlags = run.upgradeFlags,
                    .origin = run.origin,
                    .admitted = run.admitted},
                   false);
        // Both flags are set after startEntry() and before validation, so they are already in the
        // cache when the request is validated.
        m_cache->SetHNSyncupRequest(run.syncup);
        m_cache->SetRemovePackage(true);
        EXPECT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetErrorString();
        // Done after validation, so the subtype set here is the one in place when the test calls a
        // driver.
        if (run.osSubType) {
            App::OperatingSystem os;
            os.setstring(App::OperatingSystem::osSubType, run.osSubType);
            m_cache->SetClientOperatingSystem(os);
        }
        return *m_processor;
    }

    // The first application object of the current run, or null when validation made none. The
    // request names a single package, so the first object is that package's handler. It comes from
    // the processor's list, so the tests ask for it again after each start().
    NXInstallManagerApplication* handler()
    {
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : objects.front();
    }
};

// ---- Console and metrics reporting ----------------------------------------------------

TEST_F(ServicePackageHandlerTest, TheConsoleRecordsTheDomainUrlsOnlyFromTheHubnodesOwnClient)
{
    const std::string both = "<orbisConsole webAdminUrl=\"https://hub.example.test/webconsole\" "
                             "reportsUrl=\"https://hub.example.test/reports/reports\"/>";
    const struct Case {
        const char* what;
        RunSpec run;
        const char* console; // "<unset>": not written
        const char* reports;
        // Derived from the reports URL by turning its last "reports" into "rss":
        // .../reports/reports gives .../reports/rss. A URL such as .../dashboards has nothing to
        // replace, so it is recorded as the reports URL while the RSS URL stays unset.
        const char* rss;
    } cases[] = {
        {"the Hubnode's own client",
         {.node = both, .clientId = 2},
         "https://hub.example.test/webconsole",
         "https://hub.example.test/reports/reports",
         "https://hub.example.test/reports/rss"},
        {"only the web-admin URL",
         {.node = "<orbisConsole webAdminUrl=\"https://hub.example.test/webconsole\"/>", .clientId = 2},
         "https://hub.example.test/webconsole",
         "<unset>",
         "<unset>"},
        {"another client", {.node = both, .clientId = 5}, "<unset>", "<unset>", "<unset>"},
        {"a Hubnode sync-up", {.node = both, .syncup = true, .clientId = 2}, "<unset>", "<unset>", "<unset>"},
        {"an upgrade", {.node = both, .upgradeFlags = 1, .clientId = 2}, "<unset>", "<unset>", "<unset>"},
        {"a remote requester not admitted for the Hubnode",
         {.node = both, .origin = CNMessageOrigin::RemotePeer, .clientId = 2},
         "<unset>",
         "<unset>",
         "<unset>"},
        {"URLs that are not web URLs",
         {.node = "<orbisConsole webAdminUrl=\"javascript:alert(1)\" reportsUrl=\"file:///reports\"/>", .clientId = 2},
         "<unset>",
         "<unset>",
         "<unset>"},
        {"a reports URL without \"reports\"",
         {.node = "<orbisConsole reportsUrl=\"https://hub.example.test/dashboards\"/>", .clientId = 2},
         "<unset>",
         "https://hub.example.test/dashboards",
         "<unset>"},
    };
    // Nothing is committed in this loop. The first row writes all three URLs and later rows still
    // expect "<unset>", so each run has to begin without the writes of the run before. A commit
    // here would break those rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is const, so the package is set on a copy.
        RunSpec run = c.run;
        run.packageId = 701;
        auto& drivers = start(run);
        ASSERT_NE(handler(), nullptr);
        // The text of typeid().name() depends on the compiler and may be mangled, so the class
        // name is searched for instead of compared.
        EXPECT_NE(std::string(typeid(*handler()).name()).find("NXOrbisConsole"), std::string::npos);
        // The install must succeed on every row. A requester or URL that is turned down leaves its
        // parameter unwritten but does not fail the package.
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(globalParam(NX_GP_CONSOLE_URL), c.console);
        EXPECT_EQ(globalParam(NX_GP_REPORTS_URL), c.reports);
        EXPECT_EQ(globalParam(NX_GP_RSS_URL), c.rss);
    }
}

TEST_F(ServicePackageHandlerTest, TheMetricsServerFlagIsSetOnlyForARequesterOfTheDomainsSettings)
{
    // A remote peer that is not admitted for the Hubnode's own client is not
    // the first to set the domain's flag, even when it is admitted for the
    // client it reports about.
    const std::string survey = "<hubnodeSurvey metricsReporting=\"0\"/>";
    // The order of the rows matters. The flag is kept once it is set, so the local peer, the one
    // row that writes it, comes last; placed earlier it would leave "0" behind for the rows that
    // expect "<unset>".
    const struct Case {
        const char* what;
        CNMessageOrigin origin;
        bool admitted;
        const char* flag;
    } cases[] = {
        {"an unidentified remote peer", CNMessageOrigin::RemotePeer, false, "<unset>"},
        {"a remote peer admitted only for its own client", CNMessageOrigin::RemotePeer, true, "<unset>"},
        {"a local peer", CNMessageOrigin::LocalPeer, false, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(
            start({.packageId = 727, .node = survey, .origin = c.origin, .admitted = c.admitted}).InstallApplications())
            << clientErrorText();
        EXPECT_EQ(globalParam(NX_GP_METRICS_SERVER_ENABLED), c.flag);
        // Committing after each row shows that the refused peers left nothing behind: the local
        // peer starts from the database they committed and is still the first to set the flag.
        commit();
    }
}

TEST_F(ServicePackageHandlerTest, TheMetricsServerFlagIsSetOnceAndItsMarkGoesOnlyWithAnUninstall)
{
    // The first server reports "1". The second, below, reports "0" and must not change it, so a
    // handler that simply overwrote the flag would fail the next check.
    const std::string survey = "<hubnodeSurvey metricsReporting=\"1\" downloadSite=\"https://survey.example.test/d\"/>";
    ASSERT_TRUE(start({.packageId = 727, .node = survey}).InstallApplications()) << clientErrorText();
    EXPECT_EQ(globalParam(NX_GP_METRICS_SERVER_ENABLED), "1");
    commit();
    // A second server with another flag keeps the first one's.
    ASSERT_TRUE(start({.packageId = 727, .node = "<hubnodeSurvey metricsReporting=\"0\"/>"}).InstallApplications());
    EXPECT_EQ(globalParam(NX_GP_METRICS_SERVER_ENABLED), "1");
    commit();

    // The client's mark is inserted by hand, so both removals below start from a known value of
    // "1".
    exec(std::string("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (5, '") +
         NXIM_PROP_METRICS_REPORTING + "', '1');");
    // Both removals go through DeConfigureApplications(); only the operation type differs.
    // Deconfiguring keeps the mark, uninstalling deletes the property, which then reads "<unset>".
    ASSERT_TRUE(
        start({.packageId = 727, .operation = NXInstallManager::DECONFIGURE_PACKAGES}).DeConfigureApplications())
        << clientErrorText();
    EXPECT_EQ(property(NXIM_PROP_METRICS_REPORTING), "1");
    ASSERT_TRUE(start({.packageId = 727, .operation = NXInstallManager::UNINSTALL_PACKAGES}).DeConfigureApplications())
        << clientErrorText();
    EXPECT_EQ(property(NXIM_PROP_METRICS_REPORTING), "<unset>");
    EXPECT_EQ(globalParam(NX_GP_METRICS_SERVER_ENABLED), "1") << "the domain's flag stays";
}

// ---- Message queue and document database ----------------------------------------------

TEST_F(ServicePackageHandlerTest, TheMessageQueueNodeIsStoredWholeAndResetOnlyByAnUninstall)
{
    // The node has an attribute and a child element, so a handler that saved the attributes alone
    // would fail the second search below.
    const std::string node = "<messageQueue brokerPort=\"61616\"><broker name=\"mq1\"/></messageQueue>";
    ASSERT_TRUE(start({.packageId = 954, .node = node}).InstallApplications()) << clientErrorText();
    // The stored text is searched for its two parts, not compared whole, so the test does not
    // depend on how the XML around them is written.
    const std::string stored = property("Message Queue Config");
    EXPECT_NE(stored.find("brokerPort=\"61616\""), std::string::npos) << stored;
    EXPECT_NE(stored.find("<broker name=\"mq1\"/>"), std::string::npos) << stored;
    commit();

    // Without a node the install succeeds and keeps what was stored.
    ASSERT_TRUE(start({.packageId = 954}).InstallApplications()) << clientErrorText();
    EXPECT_EQ(property("Message Queue Config"), stored);
    // Ends the run that had no node, so the removals below work on the value committed by the
    // first install.
    m_tran->rollbackTran();

    for (const int operation : {NXInstallManager::DECONFIGURE_PACKAGES, NXInstallManager::UNINSTALL_PACKAGES}) {
        SCOPED_TRACE(operation);
        ASSERT_TRUE(start({.packageId = 954, .operation = operation}).DeConfigureApplications()) << clientErrorText();
        // An uninstall empties the setting but keeps the property: it reads as an empty string,
        // not as the "<unset>" that a deleted property gives. Deconfiguring must leave the text
        // exactly as stored.
        EXPECT_EQ(property("Message Queue Config"),
                  operation == NXInstallManager::UNINSTALL_PACKAGES ? std::string() : stored);
    }
}

TEST_F(ServicePackageHandlerTest, TheDocumentDatabaseStoresItsSettingsRefusesABadPortAndNeverLogsItsAccess)
{
    // The request carries the value that stored() makes of the text, and the property is later
    // compared with that same value, so the handler has to save it unchanged.
    const std::string access = stored("document-db-secret");
    // The port is passed as text, so that values which are no number can be sent too.
    const auto node = [&](const std::string& port) {
        return "<mongoDB instanceName=\"docs\" pAccess=\"" + access + "\" port=\"" + port + "\"/>";
    };
    ASSERT_TRUE(start({.packageId = 952, .node = node("27017")}).InstallApplications()) << clientErrorText();
    EXPECT_EQ(property("Document Database Instance"), "docs");
    EXPECT_EQ(property("Document Database Access"), access);
    EXPECT_EQ(property("Document Database Port"), "27017");
    commit();

    // 0 and 65536 lie just outside the valid range of 1 to 65535, "27017x" starts with a valid
    // port but has a character left over, and "" is an attribute that is present but empty. A
    // parser that stopped at the "x" would accept the third and fail the test.
    for (const char* port : {"0", "65536", "27017x", ""}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(start({.packageId = 952, .node = node(port)}).InstallApplications());
        // The first install was committed with 27017, so reading it again shows that the refused
        // request did not replace the port.
        EXPECT_EQ(property("Document Database Port"), "27017");
    }
    ASSERT_TRUE(start({.packageId = 952, .operation = NXInstallManager::UNINSTALL_PACKAGES}).DeConfigureApplications())
        << clientErrorText();
    EXPECT_EQ(property("Document Database Instance"), "");
    EXPECT_EQ(property("Document Database Access"), "");
    EXPECT_EQ(property("Document Database Port"), "");
    // Checked last, so that the logs of the install, the four refusals and the uninstall are all
    // covered.
    expectNoSecretInLogs();
}

// ---- Bare-metal recovery server ---------------------------------------------------------

TEST_F(ServicePackageHandlerTest, OnlyASolarisClientWithAPathGetsARemoteCacheAndOnlyARemoteUninstallRemovesIt)
{
    // A cache needs both the exact subtype "Solaris" and a path that is not empty. The first row
    // differs from the last just in the case of one letter, which shows that the subtype is
    // compared with regard to case.
    const struct Case {
        const char* subtype;
        const char* path; // null: no field
        bool registered;
    } cases[] = {
        {"solaris", "/export/cache", false}, {"Solaris", "", false},
        {"Solaris", nullptr, false},         {"Linux", "/export/cache", false},
        {"Solaris", "/export/cache", true}, // last: committed for the uninstalls below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.subtype) + " " + (c.path ? c.path : "(none)"));
        // A null path leaves the attribute out, while "" sends remoteCachePath="". Neither may
        // register a cache, and the install still succeeds.
        const std::string path = c.path ? "remoteCachePath=\"" + std::string(c.path) + "\"" : "";
        ASSERT_TRUE(
            start({.packageId = 1119, .componentAttributes = path, .osSubType = c.subtype}).InstallApplications())
            << clientErrorText();
        EXPECT_EQ(property(NXIM_PROP_REMOTE_CACHE_PATH), c.registered ? c.path : "<unset>");
        if (c.registered) {
            EXPECT_EQ(property(NXIM_PROP_REMOTE_CACHE_RELEASE), "16");
            EXPECT_EQ(property(NXIM_PROP_REMOTE_CACHE_OS), "1");
        }
    }
    commit();
    // This uninstall lacks the remoteClient attribute. It succeeds all the same, so the result
    // alone does not tell whether the cache was removed; the property has to be read.
    ASSERT_TRUE(start({.packageId = 1119, .operation = NXInstallManager::UNINSTALL_PACKAGES, .osSubType = "Solaris"})
                    .DeConfigureApplications())
        << clientErrorText();
    EXPECT_EQ(property(NXIM_PROP_REMOTE_CACHE_PATH), "/export/cache") << "not flagged as a remote client";
    // The same uninstall with remoteClient="1" added, which is the one difference that makes the
    // path go.
    ASSERT_TRUE(start({.packageId = 1119,
                       .operation = NXInstallManager::UNINSTALL_PACKAGES,
                       .attributes = "remoteClient=\"1\"",
                       .osSubType = "Solaris"})
                    .DeConfigureApplications())
        << clientErrorText();
    EXPECT_EQ(property(NXIM_PROP_REMOTE_CACHE_PATH), "<unset>");
}

// ---- Analytics and content analyzer -----------------------------------------------------

TEST_F(ServicePackageHandlerTest, AnalyticsCreatesItsGroupAndCannotBeRemovedWhileAnIndexServerIsEnabled)
{
    ASSERT_TRUE(start({.packageId = 55}).InstallApplications()) << clientErrorText();
    EXPECT_EQ(count(std::string("APP_ClientGroup WHERE name = '") + NXIM_SCG_CLOUD_ANALYTICS_NAME + "'"), 1);
    commit();

    // The check is called on the handler directly, without the driver, so its return value can be
    // seen: 0 allows the removal, -1 refuses it with a message, and another value is the error of
    // a failed lookup.
    start({.packageId = 55, .operation = NXInstallManager::DECONFIGURE_PACKAGES});
    EXPECT_EQ(handler()->IsApplicationDeConfigurationAllowed(), 0);
    start({.packageId = 55, .operation = NXInstallManager::DECONFIGURE_PACKAGES});
    // Inserted after start() and through the run's own transaction, so that the check sees it. The
    // row stands for an index server on the same client and turns the answer from 0 to -1.
    ASSERT_EQ(NXDBQuery(m_tran.get(), "INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 263)", {},
                        nullptr),
              NXDB_OK);
    EXPECT_EQ(handler()->IsApplicationDeConfigurationAllowed(), -1);
    EXPECT_EQ(errorCode(*m_cache), NX_MSG_ANALYTICS_INDEX_SERVER_ENABLED);
    {
        start({.packageId = 55, .operation = NXInstallManager::DECONFIGURE_PACKAGES});
        // Armed after start(), so the fault meets the check and not the setup. The injected 9 must
        // come back as it is, which keeps a failed lookup apart from the plain refusal of -1.
        NxFaultInjection::ScopedArm arm(NXIM_OP_ENTITY_ENABLED, 9);
        EXPECT_EQ(handler()->IsApplicationDeConfigurationAllowed(), 9);
        EXPECT_EQ(countNew("Failed to lookup Index Server information"), 1);
    }
}

TEST_F(ServicePackageHandlerTest, TheAnalyticsPolicyIsCreatedOnInstallAndDeletedOnUninstall)
{
    // The analytics policy belongs to package 401.
    const struct Case {
        int packageId;
        bool uninstall;
        long long live;    // policies not deleted afterwards
        long long deleted; // policies marked deleted afterwards
    } cases[] = {{401, false, 1, 0}, {401, true, 0, 1}, {55, false, 0, 1}};
    // Each row builds on the one before, which is why the loop commits. Installing 401 gives one
    // live policy; uninstalling it leaves none live and one marked deleted; package 55 then
    // changes nothing, so the counts stay at 0 and 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packageId) + (c.uninstall ? " uninstall" : " install"));
        start({.packageId = c.packageId,
               .operation = c.uninstall ? NXInstallManager::UNINSTALL_PACKAGES : NXInstallManager::INSTALL_CLIENT});
        ASSERT_NE(handler(), nullptr);
        // True is also the answer for package 55, whose call has nothing to do; false is kept for
        // a failure, as the injected fault below shows.
        EXPECT_TRUE(handler()->UpdateAnalyticsPolicy());
        EXPECT_EQ(count(std::string("APP_ArchGroup WHERE deleted = 0 AND name = '") + NX_ANALYTICS_POLICY_NAME + "'"),
                  c.live);
        EXPECT_EQ(count(std::string("APP_ArchGroup WHERE deleted = 1 AND name = '") + NX_ANALYTICS_POLICY_NAME + "'"),
                  c.deleted);
        commit();
    }
    // Package 401 is used again because a package that does not own the policy would not reach the
    // faulted operation.
    NxFaultInjection::ScopedArm arm(NXAM_OP_ANALYTICS_POLICY, 7);
    start({.packageId = 401});
    EXPECT_FALSE(handler()->UpdateAnalyticsPolicy());
    EXPECT_EQ(countNew("AnalyticsPolicy creation/deletion failed"), 1);
}

TEST_F(ServicePackageHandlerTest, TheContentAnalyzerJoinsTheCloudOnlyWhenAnInstallerAddsIt)
{
    // An installer's request comes from the remote client itself.
    for (const bool installer : {false, true}) {
        SCOPED_TRACE(installer ? "installer" : "console");
        // The two passes differ only in the remoteClient attribute; the package and the request
        // type are the same.
        ASSERT_TRUE(
            start({.packageId = 729, .attributes = installer ? "remoteClient=\"1\"" : ""}).InstallApplications())
            << clientErrorText();
        // The client group is there on both passes. Only the client's cloud property depends on
        // where the request came from.
        EXPECT_EQ(count(std::string("APP_ClientGroup WHERE name = '") + NXIM_SCG_CONTENT_ANALYZER_NAME + "'"), 1);
        EXPECT_EQ(property(NX_PROP_CONTENT_ANALYZER_CLOUD), installer ? "1" : "<unset>");
    }
}

} // namespace
