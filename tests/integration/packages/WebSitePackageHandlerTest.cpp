// The web-site, console and web-service package handlers through the
// application processor on a real domain database: what an install stores
// for each package, its read back, its reset on an uninstall and not on a
// de-configuration, a port out of range refused, an unvalidated node, and
// the domain's web console URL, which only a requester admitted for the
// Hubnode's own client sets, and only to an http or https URL.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXWebSitePackages.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "tests/support/NXCacheTestSupport.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using namespace nxcachetest;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;

namespace {

// Runs web package handlers from request to stored client properties. A RunSpec describes one
// request, start() turns it into XML and a matching run entry, and the test then calls a phase of
// the processor and reads the properties back. The table in packageCases() gives, for each
// package, the node to send, the properties it must leave and the node a read back must return.
// The runs of a test share one database, so commits and rollbacks decide what the next step finds.
// Server names in a node are stored as client ids, so the three clients of SetUp() must exist
// first.
struct RunSpec {
    int packageId = 726;
    int operation = NXInstallManager::INSTALL_CLIENT;
    std::string node = {};
    // Picks the request type in start(): a client with packages when true, a pre-declared client
    // when false, as the read back and the default-port test need.
    bool installer = true;
    CNMessageOrigin origin = CNMessageOrigin::Internal;
    int upgradeFlags = 0;
    // The client must be 5, 6 or 7: start() derives the name in the request from it, and anything
    // other than 5 or 6 becomes cache01.
    int clientId = 5;
    bool admitted = false; // a remote requester admitted for the entry's own client
};

// Covers several handler classes, so the tests reach them through the common application type and
// tell them apart by package id.
class WebSitePackageHandlerTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // Each package id gets an application type of its own in the map. The clients are also the
        // targets of names in the nodes: search01 is stored as 6 and cache01 as 7.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'web01', 'web01.example.test', 1), (6, 'search01', 'search01.example.test', 1), "
             "(7, 'cache01', 'cache01.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (161, 'Admin Console'), (162, 'Web Console'), "
             "(163, 'Web Search Client'), (164, 'Web Search Server'), (165, 'File Cache Server'), "
             "(166, 'Object Server'), (167, 'Clinical Archiving'), (168, 'Index Gateway');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES "
             "(728, 0, 161), (726, 0, 162), (255, 0, 163), (252, 0, 164), (272, 0, 165), (1129, 0, 166), "
             "(752, 0, 167), (263, 0, 168);");
    }

    // The handler exists and has checked its node when this returns, so a test may ask for the
    // validation result before it runs any phase.
    NXInstallManagerApplicationProcessor& start(const RunSpec& run)
    {
        const std::string name = run.clientId == 5 ? "web01" : run.clientId == 6 ? "search01" : "cache01";
        const int requestType = run.installer ? NXInstallManager::RequestType_CLIENT_WITH_PACKAGES
                                              : NXInstallManager::RequestType_PRE_DECLARE_CLIENT;
        // The node is inserted as raw XML next to the package entry, so a test must write special
        // characters in it as XML requires. An empty node leaves a request that names only the
        // package.
        const std::string xml =
            "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) + "\" requestType=\"" +
            std::to_string(requestType) + "\" localeId=\"0\"><clients><clientInfo><client><clientEntity clientName=\"" +
            name + "\"/></client></clientInfo><components><packages packageId=\"" + std::to_string(run.packageId) +
            "\" packageName=\"Web Package\"/>" + run.node + "</components></clients></NXInstallManager_ClientSetup>";
        return startEntry(xml, {.operation = run.operation,
                                .requestType = requestType,
                                .clientId = run.clientId,
                                .clientName = name,
                                .upgradeFlags = run.upgradeFlags,
                                .origin = run.origin,
                                .admitted = run.admitted});
    }

    // Returns the first application of the current processor, or null when there is none. The
    // pointer goes with that processor, so it is fetched again after each start().
    NXInstallManagerApplication* handler()
    {
        const auto& objects = m_processor->GetApplicationObjects();
        return objects.empty() ? nullptr : objects.front();
    }
};

// One package: its node as installed, the properties that install stores
// (name, value, value after an uninstall) and the node a read back gives.
struct Stored {
    const char* name;
    const char* value;
    const char* reset; // null: kept by the uninstall
};
struct PackageCase {
    int packageId;
    // A part of the class name, looked up inside the type's runtime name, whose exact form depends
    // on the compiler.
    const char* handler;
    std::string node;
    // Compared by property name, so the order in the list has no effect.
    std::vector<Stored> stored;
    std::string readBack; // the response's node, "" when the package has no read back
};

const std::vector<PackageCase>& packageCases()
{
    // Built once, on the first call. In general an uninstall sets URLs and aliases to an empty
    // text and ports to "0" but keeps ids of other clients. The read-back node has no server
    // names, even where the installed one had them.
    static const std::vector<PackageCase> cases = {
        {728,
         "NXAdminConsole",
         "<adminConsole webServerName=\"search01\" adminConsoleUrl=\"https://web01/admin\" adminConsolePort=\"8080\"/>",
         {{"Admin Console Web Server Client Id", "6", nullptr},
          {"Admin Console URL", "https://web01/admin", ""},
          {"Admin Console Port", "8080", "0"}},
         "<adminConsole adminConsoleUrl=\"https://web01/admin\" adminConsolePort=\"8080\"/>"},
        {726,
         "NXWebConsole",
         "<webConsole webServerName=\"search01\" webUrl=\"https://web01/web\" webConsoleUrl=\"https://web01/console\" "
         "webConsolePort=\"443\" fileCacheServerName=\"cache01\"/>",
         {{NX_PROP_WEB_CONSOLE_SERVER_ID, "6", nullptr},
          {NX_PROP_WEB_CONSOLE_FILE_CACHE_ID, "7", nullptr},
          {"Web Console Web URL", "https://web01/web", ""},
          {"Web Console URL", "https://web01/console", ""},
          {"Web Console Port", "443", "0"}},
         "<webConsole webUrl=\"https://web01/web\" webConsoleUrl=\"https://web01/console\" webConsolePort=\"443\"/>"},
        {255,
         "NXWebSearchClient",
         "<webSearchClient endUserSearchUrl=\"http://web01/search\" adminUrl=\"http://web01/sadmin\" "
         "complianceSearchUrl=\"http://web01/compliance\" webSearchServerName=\"search01\" webSearchClientPort=\"80\" "
         "apachePort=\"8443\"/>",
         {{NX_PROP_WEB_SEARCH_CLIENT_SERVER_ID, "6", nullptr},
          {"Web Search Client Admin URL", "http://web01/sadmin", ""},
          {"Web Search Client Compliance Search URL", "http://web01/compliance", ""},
          {"Web Search Client End User Search URL", "http://web01/search", ""},
          {"Web Search Client Port", "80", "0"},
          {"Web Search Client Apache Port", "8443", "0"}},
         "<webSearchClient endUserSearchUrl=\"http://web01/search\" adminUrl=\"http://web01/sadmin\" "
         "complianceSearchUrl=\"http://web01/compliance\" webSearchClientPort=\"80\" apachePort=\"8443\"/>"},
        {252,
         "NXWebSearchServer",
         "<webSearchServer webSitePort=\"81\" apachePort=\"80\" searchSvcWebAlias=\"SearchSvc\" "
         "xmlViewWebAlias=\"XmlView\"/>",
         {{"Web Search Server Search Service Web Alias", "SearchSvc", ""},
          {"Web Search Server XML View Web Alias", "XmlView", ""},
          {"Web Search Server Web Site Port", "81", "0"},
          {"Web Search Server Apache Port", "80", "0"},
          {NXIM_PROP_TPPM_WEB_SITE_PORT, "81", nullptr}},
         "<webSearchServer webSitePort=\"81\" apachePort=\"80\" searchSvcWebAlias=\"SearchSvc\" "
         "xmlViewWebAlias=\"XmlView\"/>"},
        {272,
         "NXWebServerLite",
         "<fileCacheServer webSitePort=\"8181\" webServiceAlias=\"FileCache\"/>",
         {{"File Cache Server Web Service Alias", "FileCache", ""},
          {"File Cache Server Web Service Port", "8181", "0"}},
         "<fileCacheServer webSitePort=\"8181\" webServiceAlias=\"FileCache\"/>"},
        // The object server keeps its properties after an uninstall; the
        // port text keeps only its leading digits.
        {1129,
         "NXObjectServer",
         "<objectServer webServiceUrl=\"https://web01/obj\" webServicePort=\"8443x\"/>",
         {{"Object Server Web Service URL", "https://web01/obj", nullptr},
          {"Object Server Web Service Port", "8443", nullptr}},
         "<objectServer webServiceUrl=\"https://web01/obj\" webServicePort=\"8443\"/>"},
        {752,
         "NXClinicalImageArchiving",
         "<clinicalImageArchiving archivingPort=\"104\"/>",
         {{"Clinical Archiving Port", "104", "0"}},
         ""},
        // The index gateway removes its properties on every uninstall.
        {263,
         "NXIndexingServer",
         "<indexGateway webSitePort=\"8090\" searchWebAlias=\"Gateway\"/>",
         {{"Index Gateway Web Site Port", "8090", "<unset>"}, {"Index Gateway Search Web Alias", "Gateway", "<unset>"}},
         ""},
    };
    return cases;
}

// Only the elements of `node`'s own field in `xml`, for comparison with a
// read back.
std::string nodeXml(Components& response, const std::string& element)
{
    std::string text;
    EXPECT_EQ(response.serialize(text), 0);
    const std::size_t begin = text.find("<" + element);
    if (begin == std::string::npos)
        return "";
    // Cuts from the start of the element through its first self-closing end, the added 2 taking in
    // the two closing characters. With a start at 10 and the end mark at 50, 42 characters are
    // copied. This holds only for an element without children.
    return text.substr(begin, text.find("/>", begin) + 2 - begin);
}

// For each package the steps build on each other: install and commit, read back, de-configure and
// roll back, uninstall and roll back.
TEST_F(WebSitePackageHandlerTest, EachPackageStoresItsSiteReadsItBackAndResetsItOnlyOnAnUninstall)
{
    for (const PackageCase& c : packageCases()) {
        SCOPED_TRACE(c.handler);
        auto& drivers = start({.packageId = c.packageId, .node = c.node});
        ASSERT_NE(handler(), nullptr);
        // Shows that the package id led to the right handler class, since the properties alone
        // would not name it.
        EXPECT_NE(std::string(typeid(*handler()).name()).find(c.handler), std::string::npos) << "the factory's class";
        ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
        EXPECT_EQ(errorCode(*m_cache), 0) << clientErrorText();
        for (const Stored& s : c.stored)
            EXPECT_EQ(property(s.name), s.value) << s.name;
        // Makes the install permanent, so the later runs find its properties and the rollbacks
        // below undo only their own changes.
        commit();

        if (!c.readBack.empty()) {
            // The request carries no node, so whatever the response contains must come from the
            // stored properties.
            start({.packageId = c.packageId, .operation = NXInstallManager::GET_CLIENT_CONFIG, .installer = false});
            Components response;
            ASSERT_TRUE(m_processor->RetrieveApplicationConfiguration(&response)) << m_processor->GetErrorString();
            // Takes the element name between the opening bracket and the first space: for the
            // admin console the space is at 13, so 12 characters from position 1 give
            // adminConsole.
            const std::string element = c.readBack.substr(1, c.readBack.find(' ') - 1);
            EXPECT_EQ(nodeXml(response, element), c.readBack);
        }

        // A de-configuration keeps what an uninstall of the package resets.
        ASSERT_TRUE(start({.packageId = c.packageId, .operation = NXInstallManager::DECONFIGURE_PACKAGES})
                        .DeConfigureApplications())
            << clientErrorText();
        // Package 263 is the exception, as it removes its properties here already; for the others
        // the installed value must still be there.
        for (const Stored& s : c.stored)
            EXPECT_EQ(property(s.name), c.packageId == 263 && s.reset ? s.reset : s.value)
                << "de-configured: " << s.name;
        // Brings back the committed install, so the uninstall does not start from the
        // de-configured state.
        m_tran->rollbackTran();
        ASSERT_TRUE(start({.packageId = c.packageId, .operation = NXInstallManager::UNINSTALL_PACKAGES})
                        .DeConfigureApplications())
            << clientErrorText();
        // A null reset means that the uninstall keeps the installed value, as for the ids of other
        // clients and for both properties of the object server.
        for (const Stored& s : c.stored)
            EXPECT_EQ(property(s.name), s.reset ? s.reset : s.value) << "uninstalled: " << s.name;
        // Undoes the uninstall as well, before the next package begins.
        m_tran->rollbackTran();
    }
}

// A port out of range, or one the request leaves empty, refuses the site's
// node: the answer names the port, its node and what the request gave.
TEST_F(WebSitePackageHandlerTest, APortOutOfRangeIsRefusedAndNothingOfTheSiteIsStored)
{
    // Covers both ends of the range, 0 and 65536, along with a negative number, an empty text and
    // one that does not start with a digit.
    const struct Case {
        int packageId;
        std::string node;
        // Not always the port that was refused: for 252 the site port 70000 is wrong but the
        // Apache port 80 is looked at, which shows that a valid value from a refused node is not
        // stored either.
        const char* property; // the port that is not stored
        // The text differs for an empty port, which is reported as not given, and for one like
        // x80, which is quoted as the request wrote it.
        std::string says;     // the end of the answer's text
    } cases[] = {
        {728, "<adminConsole webServerName=\"x\" adminConsoleUrl=\"https://a\" adminConsolePort=\"0\"/>",
         "Admin Console Port",
         "adminConsolePort in its adminConsole node to be a port from 1 to 65535: the request gives 0."},
        {726, "<webConsole webServerName=\"x\" webUrl=\"a\" webConsoleUrl=\"b\" webConsolePort=\"65536\"/>",
         "Web Console Port",
         "webConsolePort in its webConsole node to be a port from 1 to 65535: the request gives 65536."},
        {255,
         "<webSearchClient endUserSearchUrl=\"a\" adminUrl=\"b\" complianceSearchUrl=\"c\" "
         "webSearchServerName=\"x\" webSearchClientPort=\"80\" apachePort=\"-1\"/>",
         "Web Search Client Apache Port",
         "apachePort in its webSearchClient node to be a port from 1 to 65535: the request gives -1."},
        {252,
         "<webSearchServer webSitePort=\"70000\" apachePort=\"80\" searchSvcWebAlias=\"a\" xmlViewWebAlias=\"b\"/>",
         "Web Search Server Apache Port",
         "webSitePort in its webSearchServer node to be a port from 1 to 65535: the request gives 70000."},
        {272, "<fileCacheServer webSitePort=\"0\" webServiceAlias=\"a\"/>", "File Cache Server Web Service Port",
         "webSitePort in its fileCacheServer node to be a port from 1 to 65535: the request gives 0."},
        {1129, "<objectServer webServiceUrl=\"a\" webServicePort=\"99999\"/>", "Object Server Web Service Port",
         "webServicePort in its objectServer node to be a port from 1 to 65535: the request gives 99999."},
        {1129, "<objectServer webServiceUrl=\"a\" webServicePort=\"\"/>", "Object Server Web Service Port",
         "webServicePort in its objectServer node: the request gives none."},
        {1129, "<objectServer webServiceUrl=\"a\" webServicePort=\"x80\"/>", "Object Server Web Service Port",
         "webServicePort in its objectServer node to be a port from 1 to 65535: the request gives x80."},
        {752, "<clinicalImageArchiving archivingPort=\"0\"/>", "Clinical Archiving Port",
         "archivingPort in its clinicalImageArchiving node to be a port from 1 to 65535: the request gives 0."},
        {263, "<indexGateway webSitePort=\"65536\" searchWebAlias=\"a\"/>", "Index Gateway Search Web Alias",
         "webSitePort in its indexGateway node to be a port from 1 to 65535: the request gives 65536."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_FALSE(start({.packageId = c.packageId, .node = c.node}).InstallApplications());
        // One line for each request, for the empty port too: checking stops at the first bad port.
        EXPECT_EQ(countNew("Invalid port ["), 1);
        EXPECT_EQ(property(c.property), "<unset>");
        // The cache records that the app-manager phase failed, while the text tells the user which
        // value caused it.
        EXPECT_EQ(errorCode(*m_cache), static_cast<long long>(NX_MSG_PHASE_APP_MANAGER_FAILED)) << clientErrorText();
        // The whole answer is compared: the component name, the word needs, and then the ending
        // from the table.
        EXPECT_EQ(clientErrorText(), handler()->GetComponentName() + " needs " + c.says);
    }
}

TEST_F(WebSitePackageHandlerTest, AnUnvalidatedNodeWarnsAndStoresNothingExceptTheObjectServerFails)
{
    // The web console without its port: the install goes on with a warning.
    auto& drivers =
        start({.packageId = 726, .node = "<webConsole webServerName=\"search01\" webUrl=\"a\" webConsoleUrl=\"b\"/>"});
    // The node lacks webConsolePort, which is enough to fail the validation although the other
    // values are there.
    EXPECT_FALSE(handler()->IsXMlValidationSuccess());
    EXPECT_STREQ(handler()->GetErrorString(), "Site information is missing from XML for WebConsole.");
    // Failed validation does not stop this package: the install succeeds and only the settings are
    // skipped.
    ASSERT_TRUE(drivers.InstallApplications()) << clientErrorText();
    EXPECT_EQ(countNew("Skipping the settings of package"), 1);
    // webUrl was given in the node, yet it is not stored: an incomplete node is skipped as a
    // whole.
    EXPECT_EQ(property("Web Console Web URL"), "<unset>");
    EXPECT_EQ(property(NX_PROP_WEB_CONSOLE_SERVER_ID), "<unset>");

    // The object server without its port fails its app-manager phase, but
    // not on an upgrade, which leaves its properties as they are.
    EXPECT_FALSE(start({.packageId = 1129, .node = "<objectServer webServiceUrl=\"a\"/>"}).InstallApplications());
    EXPECT_EQ(clientErrorText(), handler()->GetComponentName() +
                                     " needs webServicePort in its objectServer node: the request gives none.");
    // With no node at all the answer names the missing node, where the request before it named the
    // missing attribute.
    EXPECT_FALSE(start({.packageId = 1129}).InstallApplications());
    EXPECT_EQ(clientErrorText(),
              handler()->GetComponentName() + " needs its objectServer node: the request gives none.");
    // The same request without a node that has just failed now succeeds, because the upgrade flag
    // turns the checks off.
    ASSERT_TRUE(start({.packageId = 1129, .upgradeFlags = 1}).InstallApplications()) << clientErrorText();
    EXPECT_TRUE(handler()->IsXMlValidationSuccess()) << "an upgrade skips the node's checks";
    EXPECT_EQ(countNew("Skip Web server update for upgrade"), 1);
    // The upgrade wrote nothing, and the two failed installs before it left nothing behind.
    EXPECT_EQ(property("Object Server Web Service URL"), "<unset>");

    // Without its alias the index gateway stores nothing and succeeds;
    // clinical archiving without its node too.
    ASSERT_TRUE(start({.packageId = 263, .node = "<indexGateway webSitePort=\"80\"/>"}).InstallApplications());
    // The missing alias is only logged, and the valid port 80 is dropped along with it.
    EXPECT_EQ(countNew("IndexGateway website info is missing in the XML"), 1);
    EXPECT_EQ(property("Index Gateway Web Site Port"), "<unset>");
    ASSERT_TRUE(start({.packageId = 752}).InstallApplications());
    EXPECT_EQ(property("Clinical Archiving Port"), "<unset>");
}

TEST_F(WebSitePackageHandlerTest, AConsoleRequestForANewClientGetsTheDefaultPorts)
{
    // A pre-declared client without a node, so the values found below can only have been filled in
    // by the handler.
    start({.packageId = 255, .installer = false});
    // Fills the request's own components, which are read directly here; no install phase runs in
    // this test.
    ASSERT_TRUE(handler()->FillXmlApplicationInfo());
    auto* node =
        m_components->getObjectAccessor<NXInstallManager::WebSearchClientInfo>(Components::webSearchClient, false);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getint64(NXInstallManager::WebSearchClientInfo::webSearchClientPort), 80);
    EXPECT_EQ(node->getint64(NXInstallManager::WebSearchClientInfo::apachePort), 443);
    // Only the presence of a URL is checked, not its text.
    EXPECT_TRUE(node->isSet(NXInstallManager::WebSearchClientInfo::adminUrl));
}

TEST_F(WebSitePackageHandlerTest, TheDomainWebConsoleUrlComesOnlyFromAnAdmittedRequesterAndOnlyAsAWebUrl)
{
    // The scheme may be in capitals. Another scheme, an empty host, a user part before the host
    // and a line feed inside the URL are each refused, even from an internal requester.
    const struct Case {
        const char* url;
        CNMessageOrigin origin;
        bool written;
        // Even when true the URL is not written: being admitted for client 5 gives no right to
        // change a setting of the whole domain.
        bool admitted = false; // for the entry's own client, not the Hubnode's
    } cases[] = {
        {"https://web01.example.test/console", CNMessageOrigin::Internal, true},
        {"HTTP://web01:8080/console", CNMessageOrigin::Internal, true},
        {"javascript:alert(1)", CNMessageOrigin::Internal, false},
        {"https:///console", CNMessageOrigin::Internal, false},
        {"https://user@evil.example/console", CNMessageOrigin::Internal, false},
        {"https://web01/con&#10;sole", CNMessageOrigin::Internal, false},
        {"https://web01.example.test/console", CNMessageOrigin::RemotePeer, false},
        {"https://web01.example.test/console", CNMessageOrigin::RemotePeer, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string node = std::string("<webConsole webServerName=\"search01\" webUrl=\"https://web01/web\" "
                                             "webConsoleUrl=\"") +
                                 c.url + "\" webConsolePort=\"443\"/>";
        // The install must succeed in every case; a refused URL only leaves the domain's parameter
        // unset.
        ASSERT_TRUE(
            start({.packageId = 726, .node = node, .origin = c.origin, .admitted = c.admitted}).InstallApplications())
            << clientErrorText();
        // The two accepted URLs come first, so a value left over from them would fail the refused
        // cases that follow.
        EXPECT_EQ(globalParam(NXIM_GP_WEB_CONSOLE_URL) != "<unset>", c.written);
    }
    // The prefix has 14 characters, so this URL is 14 over the maximum, though its form is
    // otherwise fine.
    EXPECT_FALSE(NXIsDomainUrlAcceptable("https://web01/" + std::string(NX_DOMAIN_URL_MAX_LENGTH, 'a')));
}

TEST_F(WebSitePackageHandlerTest, AServerInUseOnlyWarnsInTheUninstallRequirementsCheck)
{
    // Client 5 uses client 7 as its file cache and client 6 as its web search server, which puts
    // both servers in use.
    exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (5, '" +
         std::string(NX_PROP_WEB_CONSOLE_FILE_CACHE_ID) + "', '7'), (5, '" +
         std::string(NX_PROP_WEB_SEARCH_CLIENT_SERVER_ID) + "', '6');");
    // The last two cases swap the clients: a client in use for one role must not cause a warning
    // when the package of the other role is removed.
    const struct Case {
        int packageId;
        int clientId;
        bool warned;
    } cases[] = {{252, 6, true}, {272, 7, true}, {252, 7, false}, {272, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packageId) + " on client " + std::to_string(c.clientId));
        start({.packageId = c.packageId,
               .operation = NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS,
               .clientId = c.clientId});
        // The result is 0 with and without the warning, so a server in use never blocks the
        // uninstall.
        EXPECT_EQ(handler()->IsApplicationDeConfigurationAllowed(), 0);
        // The line about satisfied requirements is logged only when no client uses the server, so
        // a warned case expects none.
        EXPECT_EQ(countNew("requirements are satisfied."), c.warned ? 0 : 1);
    }
}

} // namespace

namespace {

// The domain's default web search server is named only for a requester that
// may change the domain's settings: a remote peer that is not admitted for
// the Hubnode's own client installs the server package without becoming it.
TEST_F(WebSitePackageHandlerTest, TheDefaultWebSearchServerIsNamedOnlyForARequesterOfTheDomainsSettings)
{
    // The expected "6" is the id of the client that installs the package. Being admitted for that
    // client is not enough to become the default of the domain.
    const struct Case {
        const char* what;
        CNMessageOrigin origin;
        const char* named;
        bool admitted = false; // for the entry's own client, not the Hubnode's
    } cases[] = {
        {"an unidentified remote peer", CNMessageOrigin::RemotePeer, "<unset>"},
        {"a remote peer admitted only for its own client", CNMessageOrigin::RemotePeer, "<unset>", true},
        {"a local peer", CNMessageOrigin::LocalPeer, "6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The install itself succeeds for all three requesters; only the naming of the default
        // server depends on who asks. No node is sent, so the naming does not need the site's
        // settings.
        ASSERT_TRUE(
            start({.packageId = 252, .origin = c.origin, .clientId = 6, .admitted = c.admitted}).InstallApplications())
            << clientErrorText();
        EXPECT_EQ(globalParam("Web Search Server for Super Search"), c.named);
        // Takes back the install and any parameter it wrote, so each case starts with no default
        // server named.
        m_tran->rollbackTran();
    }
}

} // namespace
