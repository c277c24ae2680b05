// The mail-server agent handlers through the application processor on a
// real domain database: the refusals of their request nodes, the install
// with its defaults, the mailbox profile stored on the agent's instance and
// read back (the stored password only for an admitted requester, and never
// in a log), the database agent's account and backup level, the application
// types of mail-server version 8, the forced full backups across release 16,
// the default content, storage policy and archiver rules of the other
// agents, one request installing the agent and two agents that need it in
// dependency order, and the de-configuration with and without the
// application-configuration manager.
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "application/NXInstallMgrCommon.h"
#include "foundation/NXInstallMessageIds.h"
#include "packages/NXExchangeAgent.h"
#include "packages/NXExchangeAgents.h"
#include "packages/NXExchangePackage.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ContentIndexEngine.h"
#include "platform/appmodel/NXAppConfigMgr.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/CommonMessages.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using NXInstallManager::Components;
using NXInstallManager::ExchangeDBInfo;
using NXInstallManager::ExchangeProfile;
using NXInstallManager::KELServerInfo;

namespace {

// The request flag of a client's own install (a request from the installer).
constexpr const char* kFromInstaller = "requestFlags=\"16777216\"";

// Application types of the packages in this domain.
constexpr int kDBAppType = 71;
// These ids repeat the kelPackageMap rows that SetUp inserts, for example package 152 to type 72,
// so a change on one side needs the same change on the other.
constexpr int kMBAppType = 72;
constexpr int kPFAppType = 73;
constexpr int kWebFolderAppType = 74;
constexpr int kAgentAppType = 75;
constexpr int kMBArchiverAppType = 78;

// The extra text goes into the tag as it is, so a caller passes whole attributes with their
// quotes, such as presentOnClient="1".
std::string packageXml(int id, const std::string& extra = "")
{
    return "<packages packageId=\"" + std::to_string(id) + "\" " + extra + "/>";
}
// The version attribute is written even for 0. A case that needs a server node without a version
// spells out its own XML instead.
std::string serverXml(const std::string& name, int version)
{
    return "<serverInfo serverName=\"" + name + "\" version=\"" + std::to_string(version) + "\"/>";
}
// An empty domain leaves the attribute out rather than writing an empty one, so an account without
// a domain is stored as "svc" and not as "/svc". Values are not escaped, so they must not hold
// quotes or other XML markup.
std::string accountXml(const std::string& domain, const std::string& user, const std::string& password)
{
    std::string xml = "<account userName=\"" + user + "\" password=\"" + password + "\"";
    if (!domain.empty())
        xml += " domainName=\"" + domain + "\"";
    return xml + "/>";
}
// The account is nested as a child element and can be arbitrary XML, which lets a case pass an
// incomplete one. The two defaults are the "Outlook" and "svc-box" that the expected instance
// strings of many tests contain.
std::string profileXml(const std::string& account, const std::string& mailbox = "svc-box",
                       const std::string& profile = "Outlook")
{
    return "<exchangeProfile mailboxName=\"" + mailbox + "\" profileName=\"" + profile + "\">" + account +
           "</exchangeProfile>";
}

// Each test builds a request for mx01 with start(), runs the processor on it, and then checks the
// tables through the small readers below. Those readers have client id 5 fixed in their SQL, which
// is the id SetUp gives to mx01, so the name in the request and the id in the queries have to
// change together.
class MailServerAgentHandlerTest : public NXPackageHandlerTest {
public:
    // The base class goes first because the inserts below need its database to be open and its
    // tables to be there.
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // Types 14, 15 and 44 get a name and the subclient property but no row in kelPackageMap:
        // no package maps to them, and a test reaches them only through server version 8. INSERT
        // OR IGNORE lets a type name that is already in the table stand.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'mx01', 'mx01.example.test', 1), (7, 'search01', 'search01.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (14, 'Exchange 2000 Mailbox'), "
             "(15, 'Exchange 2000 Database'), (44, 'Exchange 2000 Web Folder'), (71, 'Exchange Database'), "
             "(72, 'Exchange Mailbox'), (73, 'Exchange Public Folder'), (74, 'Exchange Web Folder'), "
             "(75, 'Exchange Agent'), (77, 'Exchange Public Folder Archiver'), (78, 'Exchange Mailbox Archiver');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (14, 'Has Subclients', '1'), "
             "(15, 'Has Subclients', '1'), (44, 'Has Subclients', '1'), (71, 'Has Subclients', '1'), "
             "(72, 'Has Subclients', '1'), (73, 'Has Subclients', '1'), (74, 'Has Subclients', '1'), "
             "(75, 'Has Subclients', '1'), (77, 'Has Subclients', '1'), (78, 'Has Subclients', '1');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (151, 0, 71), "
             "(152, 0, 72), (153, 0, 73), (154, 0, 74), (155, 0, 75), (157, 0, 77), (158, 0, 78);");
    }

    // A request of one entry for mx01 with `components` inside its
    // components node.
    NXInstallManagerApplicationProcessor& start(const std::string& components, const NXPackageRunEntry& run = {},
                                                const std::string& attributes = "", bool initialize = true)
    {
        // The run entry supplies the operation and request type, so the XML and the entry given to
        // startEntry cannot disagree on them. The attributes text lands in the root element, which
        // is where the tests put kFromInstaller.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(run.requestType) + "\" localeId=\"0\" " +
                                attributes +
                                "><clients><clientInfo><client><clientEntity clientName=\"mx01\"/></client>"
                                "</clientInfo><components>" +
                                components + "</components></clients></NXInstallManager_ClientSetup>";
        // With initialize false the request is not validated yet. The tests that use this first
        // insert rows that validation depends on and then call InitializeAndValidateXML
        // themselves.
        return startEntry(xml, run, initialize);
    }

    // "serverName|profileName|userName|mailboxName" of the live instance of
    // the agent on mx01 ("" when none).
    std::string instance(int appType)
    {
        // A live row with four empty columns gives "|||", which is not the same as "". The tests
        // use this to tell an agent that was installed without settings from an agent that has no
        // instance.
        return value("SELECT serverName || '|' || profileName || '|' || userName || '|' || mailboxName FROM "
                     "APP_InstanceName WHERE clientId = 5 AND appTypeId = " +
                     std::to_string(appType) + " AND deleted = 0");
    }
    // This gives the column exactly as it is in the table, so it can be compared with the value
    // the request carried or checked for the prefix of the stored form.
    std::string instancePassword(int appType)
    {
        return value("SELECT password FROM APP_InstanceName WHERE clientId = 5 AND appTypeId = " +
                     std::to_string(appType) + " AND deleted = 0");
    }
    unsigned long stxVersion(int appType)
    {
        // Starting from 0 means that a version nobody wrote reads as 0, which is what the console
        // and upgrade tests expect. A non-zero return is reported as a failure but does not end
        // the test.
        unsigned long version = 0;
        EXPECT_EQ(GetSTXVersion(5, appType, version, m_tran.get()), 0);
        return version;
    }
    // The default subclient of the agent on mx01 (0 when none).
    unsigned long defaultSubclient(int appType)
    {
        // The reader's result is not checked, so a failed lookup looks the same as a missing
        // subclient. A query on id 0 then finds no row, and the caller's comparison with a real
        // value fails.
        unsigned long id = 0;
        NxInstallManagerDBReader(m_tran.get()).GetDefaultSubclientId(5, static_cast<unsigned long>(appType), 0, id);
        return id;
    }
    // The configuration read back into a new response node.
    std::unique_ptr<Components> readBack()
    {
        // This uses the processor of the latest start() call, so it has to come after one. The
        // check is an EXPECT because ASSERT macros return without a value and do not compile in a
        // function that returns something.
        auto response = std::make_unique<Components>();
        EXPECT_TRUE(m_processor->RetrieveApplicationConfiguration(response.get())) << m_processor->GetErrorString();
        return response;
    }
};

// ---- Request nodes --------------------------------------------------------------------

TEST_F(MailServerAgentHandlerTest, RefusedNodesStoreNothingOfTheirOwn)
{
    // The request carries the password already in its stored form; the install tests compare the
    // column with this same string.
    const std::string password = stored("profile-secret");
    // An empty errorText does not mean that validation passed. In those cases the fault lies
    // deeper, in the mailbox, account or version, and the reason appears in the logged line
    // instead of the handler's own error string.
    struct Case {
        const char* what;
        std::string components;
        const char* errorText; // of the handler after validation
        const char* logged;    // a line of the validation or the install, "" none
        // Failed validation does not by itself stop an install. Only the agent without a server
        // node fails here; the other cases install and leave their settings empty.
        bool installs;
        long long message;    // recorded for the client afterwards
        // This is "|||" throughout because the instance row exists but nothing from the refused
        // nodes reached it. The value is not compared for the case whose install fails.
        const char* instance; // of the agent afterwards ("" none)
        int appType;
    } const cases[] = {
        {"agent without a server node: the first install fails", packageXml(155),
         "Exchange server node is missing in the xml", "", false,
         NXInstallManagerApplication::NX_MSG_SET_APPLICATION_PROPERTIES_FAILED, "|||", kAgentAppType},
        {"agent without a profile: the version is kept, the profile is not stored",
         packageXml(155, "presentOnClient=\"1\"") + serverXml("exch01", 12),
         "Exchange profile node is missing in the xml", "", true, 0, "|||", kAgentAppType},
        {"a profile without mailbox stops at the mailbox, also without a profile name",
         packageXml(155) + serverXml("exch01", 12) + "<exchangeProfile>" + accountXml("corp", "svc", password) +
             "</exchangeProfile>",
         "", "Node mailbox is missing in the xml", true, 0, "|||", kAgentAppType},
        {"an account without a password",
         packageXml(155) + serverXml("exch01", 12) + profileXml("<account userName=\"svc\"/>"), "",
         "Validating UserAccount failed", true, 0, "|||", kAgentAppType},
        {"a server node without a version",
         packageXml(155) + "<serverInfo serverName=\"exch01\"/>" + profileXml(accountXml("", "svc", password)), "",
         "Validating serverInfo failed", true, 0, "|||", kAgentAppType},
        {"database agent without its node: warned, nothing stored", packageXml(151) + serverXml("exch01", 12),
         "Exchange database node is missing in the xml", "Skipping the settings of package [Exchange Database]", true,
         0, "|||", kDBAppType},
        {"database agent of version 12 without an account",
         packageXml(151) + serverXml("exch01", 12) + "<exchangeDB bDifferentialBackup=\"1\"/>", "",
         "Exchange database UserAccount node is missing in the xml", true, 0, "|||", kDBAppType},
        {"database agent without the differential flag", packageXml(151) + serverXml("exch01", 10) + "<exchangeDB/>",
         "", "Exchange database bDifferentialBackup node is missing in the xml", true, 0, "|||", kDBAppType},
        {"web folder without a server node: warned", packageXml(154), "Exchange server node is missing in the xml",
         "Skipping the settings of package [Exchange Web Folder]", true, 0, "|||", kWebFolderAppType},
    };
    // Five of the cases concern package 155 and expect the same validation line exactly once each,
    // so the log counts have to cover the current pass and not the whole test.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor = start(c.components, {}, kFromInstaller);
        // The request names one package, so the first object is the one under test. An empty list
        // becomes null here because front() on an empty container is undefined, and the assertion
        // below then reports it.
        auto* object = processor.GetApplicationObjects().empty() ? nullptr : processor.GetApplicationObjects().front();
        ASSERT_NE(object, nullptr);
        EXPECT_FALSE(object->IsXMlValidationSuccess());
        EXPECT_STREQ(object->GetErrorString(), c.errorText);
        // The validation's line names the package by its catalogue name and id.
        const int id = object->GetComponentId();
        // The name comes from the catalogue table instead of being written out, so the expected
        // log line follows the package of each case. The assertion after it keeps an empty name
        // from turning the search into a different pattern.
        const std::string name = value("SELECT name FROM kelPackage WHERE id = " + std::to_string(id));
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(countNew("XML validation for " + name + " (package " + std::to_string(id) + ") failed"), 1);
        // The two spaces mark the place where a name would be. A line of this shape would mean
        // that the failure was logged without saying which package it concerns.
        EXPECT_EQ(countNew("XML validation for  failed"), 0);
        EXPECT_EQ(processor.InstallApplications(), c.installs) << clientErrorText();
        // The first character is tested, so an empty string means that the case has no further log
        // line to look for.
        if (*c.logged) {
            EXPECT_EQ(countNew(c.logged), 1);
        }
        // A message of 0 means that nothing was recorded for the client, which is expected even
        // after failed validation as long as the install goes through.
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        if (c.installs) {
            EXPECT_EQ(instance(c.appType), c.instance);
        }
    }
    expectNoSecretInLogs();
}

// ---- Install and read back ------------------------------------------------------------

TEST_F(MailServerAgentHandlerTest, AgentStoresItsProfileAndGivesThePasswordBackOnlyToAnAdmittedRequester)
{
    const std::string password = stored("mailbox-secret");
    // The search server of the domain, which a client without one gets.
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (7, 252)");
    // The user name holds a slash of its own, so the stored account "corp/svc/admin" has two. A
    // split at the last one would give the domain "corp/svc", which the checks after the read-back
    // would catch.
    auto& processor = start(packageXml(155) + serverXml("exch01", 12) +
                                profileXml(accountXml("corp", "svc/admin", password), "svc-box", "Outlook"),
                            {}, kFromInstaller);
    auto* agent = handler<NXExchangeAgent>(155);
    ASSERT_NE(agent, nullptr) << "the factory builds the mail-server agent";
    EXPECT_TRUE(agent->IsXMlValidationSuccess());
    ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
    EXPECT_EQ(clientError(), 0);
    // The account is kept as domain/user; the password in its stored form.
    EXPECT_EQ(instance(kAgentAppType), "exch01|Outlook|corp/svc/admin|svc-box");
    // Equality with the request's string shows that the password went into the table unchanged,
    // with no second conversion on the way.
    EXPECT_EQ(instancePassword(kAgentAppType), password);
    EXPECT_EQ(stxVersion(kAgentAppType), 12u);
    // The expected 7 is the client id of search01, the one client recorded with package 252 above.
    // The request says nothing about a search server, so the value can come only from that row.
    EXPECT_EQ(value("SELECT attrVal FROM APP_ClientProp WHERE clientId = 5 AND attrName = 'Web Server For Search'"),
              "7");
    EXPECT_EQ(countNew("completed successfully. Set user password"), 1);

    // Both cases read the same installed agent, and the one difference expected between them is
    // the password. Server, profile, domain and user name must come back for the remote peer as
    // well.
    struct Case {
        const char* what;
        CNMessageOrigin origin;
        std::string password;
    } const cases[] = {
        {"a request built in-process", CNMessageOrigin::Internal, password},
        {"a remote peer not admitted for the client", CNMessageOrigin::RemotePeer, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The origin is changed on the request after the install and between two reads by the same
        // processor, so the decision about the password has to be made at each read and not once
        // at the start.
        m_request->setOrigin(c.origin);
        auto response = readBack();
        // The false argument asks for the node only if it is there, so a null result means that
        // the handler did not fill it in.
        auto* server = response->getObjectAccessor<KELServerInfo>(Components::serverInfo, false);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->getstring(KELServerInfo::serverName), "exch01");
        EXPECT_EQ(server->getint64(KELServerInfo::version), 12);
        auto* profile = response->getObjectAccessor<ExchangeProfile>(Components::exchangeProfile, false);
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->getstring(ExchangeProfile::profileName), "Outlook");
        EXPECT_EQ(profile->getstring(ExchangeProfile::mailboxName), "svc-box");
        auto* account = profile->getObjectAccessor<Common::UserPassword>(ExchangeProfile::account, false);
        ASSERT_NE(account, nullptr);
        // Split at the first slash: the rest is the user name.
        EXPECT_EQ(account->getstring(Common::UserPassword::domainName), "corp");
        EXPECT_EQ(account->getstring(Common::UserPassword::userName), "svc/admin");
        // For the remote peer the account node is still present and just its password is empty, so
        // a caller has to expect an empty value here and not a missing node.
        EXPECT_EQ(account->getpstringobject(Common::UserPassword::password).str(), c.password);
    }
    expectNoSecretInLogs();
}

// The run starts with client id 0, so validation has no stored data to draw on. The id is set to 5
// before the install because the rows are written for a real client and the checks look for that
// one.
TEST_F(MailServerAgentHandlerTest, ConsoleInstallOfANewClientFillsTheDefaults)
{
    // A console request for a client not yet in the domain: the handler
    // fills the nodes it needs, so the agent validates and is stored empty.
    auto& processor =
        start(packageXml(155), {.requestType = NXInstallManager::RequestType_PRE_DECLARE_CLIENT, .clientId = 0});
    auto* agent = handler<NXExchangeAgent>(155);
    ASSERT_NE(agent, nullptr);
    EXPECT_TRUE(agent->IsXMlValidationSuccess()) << agent->GetErrorString();
    // The defaults are looked for in the request's own components node, since that is where the
    // handler puts them during validation.
    auto* server = m_components->getObjectAccessor<KELServerInfo>(Components::serverInfo, false);
    ASSERT_NE(server, nullptr);
    // These checks ask whether the fields were set, not what they hold. The later checks show that
    // the values are an empty server name and version 0, so a field set to an empty value counts
    // as present.
    EXPECT_TRUE(server->isSet(KELServerInfo::version));
    EXPECT_TRUE(server->isSet(KELServerInfo::serverName));
    m_cache->SetClientId(5); // the client record is made between validation and install
    ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
    EXPECT_EQ(instance(kAgentAppType), "|||");
    EXPECT_EQ(stxVersion(kAgentAppType), 0u);
    // No search server in the domain: the client gets none.
    EXPECT_EQ(countNew("Failed to get the web server id from client properties: invalid clientID"), 1);
}

// Two ways for the install to leave the client's search server alone: a value that is already
// there wins over the domain's search server 7, and a lookup that fails is logged while the
// install still succeeds.
TEST_F(MailServerAgentHandlerTest, WebServerForSearchAlreadySetIsKeptAndAFailedLookupFailsNothing)
{
    exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (7, 252)");
    struct Case {
        const char* what;
        const char* before; // the client's web server for search, "" none
        // A null fault means that no operation is made to fail in that case.
        const char* fault;
        const char* after;
        const char* logged;
    } const cases[] = {
        {"already set", "9", nullptr, "9", "webserver id 9 is already set."},
        {"the search server cannot be looked up", "", NXIM_OP_DESKTOP_SEARCH_SERVER, "",
         "Failed to get the web server id from client properties."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor =
            start(packageXml(155) + serverXml("exch01", 12) + profileXml(accountXml("", "svc", stored("pw"))));
        // The insert has to follow start(). The second case expects no value although the first
        // one stored 9, so each pass relies on start() to begin without the rows of the pass
        // before.
        if (*c.before)
            sql("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (5, 'Web Server For Search', '" +
                std::string(c.before) + "')");
        // The fault is armed after start() has validated the request, so it can touch the install
        // but not the validation.
        const auto arm = armed(c.fault, 4);
        ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
        EXPECT_EQ(value("SELECT attrVal FROM APP_ClientProp WHERE clientId = 5 AND attrName = 'Web Server For "
                        "Search'"),
                  c.after);
        EXPECT_EQ(countNew(c.logged), 1);
    }
}

TEST_F(MailServerAgentHandlerTest, AProfileValueThatCannotBeStoredFailsWithTheProfileMessage)
{
    // The table keeps a password only in its stored form.
    auto& processor =
        start(packageXml(155) + serverXml("exch01", 12) + profileXml(accountXml("corp", "svc", "not-stored")));
    // This password does not go through stored(), so it is added by hand for the log check at the
    // end of the test to look for it too.
    m_secrets.push_back("not-stored");
    EXPECT_FALSE(processor.InstallApplications());
    // The failure is recorded under the profile's own message id, not under the general one for
    // application properties that a missing server node gives.
    EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_EXCHANGE_PROFILE_FAILED));
    // The log line names the step that failed, the password of the instance, but must not contain
    // the value, which the next check confirms.
    EXPECT_EQ(countNew("Could not set the exchange server user password for an instance for appid"), 1);
    expectNoSecretInLogs();
}

TEST_F(MailServerAgentHandlerTest, AgentUpgradeAskedForByTheRequestWritesNeitherVersionNorProfile)
{
    // The server, version, user, mailbox and profile in the request all differ from what the rows
    // below hold, so a write of any of them would show in the final checks.
    auto& processor = start(packageXml(155) + serverXml("exch02", 14) +
                                profileXml(accountXml("", "new", stored("pw")), "new-box", "New"),
                            {.previousRelease = 15, .upgradeFlags = CLIENT_UPGRADE_REQUESTED | CLIENT_UPGRADE_NEWER});
    // The agent as installed at release 15.
    sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 155)");
    // No version is given for this row, so the 0 expected at the end shows that the 14 from the
    // request was not written.
    sql("INSERT INTO APP_STXName (clientId, appTypeId) VALUES (5, 75)");
    // The release is attached through the id of the row just inserted, so that insert must come
    // first. An INSERT from a SELECT that finds nothing adds no row and raises no error, and the
    // agent would then have no release.
    sql("INSERT INTO APP_AgentProp (componentNameId, attrName, attrVal) SELECT id, 'Release Id', '15' FROM "
        "APP_STXName WHERE clientId = 5 AND appTypeId = 75");
    // Profile and user are left out on purpose of the check: the expected "exch01|||old-box" has
    // gaps in exactly those two places, and "Outlook"-style values from the request would fill
    // them.
    sql("INSERT INTO APP_InstanceName (clientId, appTypeId, name, isDefault, serverName, mailboxName) VALUES "
        "(5, 75, 'Instance001', 1, 'exch01', 'old-box')");
    ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
    EXPECT_EQ(countNew("Skip Exchange agent property update for upgrade."), 1);
    EXPECT_EQ(instance(kAgentAppType), "exch01|||old-box");
    EXPECT_EQ(stxVersion(kAgentAppType), 0u);
}

// ---- Database agent -------------------------------------------------------------------

TEST_F(MailServerAgentHandlerTest, DatabaseAgentStoresItsAccountAndBackupLevelAndReadsThemBack)
{
    // The password is used only by the version 12 case, since that is the version here that takes
    // an account.
    const std::string password = stored("db-secret");
    struct Case {
        const char* what;
        // The version picks the path. Below 12 the node needs no account, from 12 on it does, and
        // 8 also moves the agent from type 71 to type 15.
        int version;
        std::string node;
        int appType;
        const char* instance;
        bool placeholderPassword; // no account: a stored placeholder
        // A differential flag of 1 is stored as backup level 4 and a flag of 0 as level 2. The
        // read-back has to turn 4 into 1 and 2 into 0 again.
        const char* level;
        const char* domain; // read back ("" also without an account)
        const char* user;
    } const cases[] = {
        {"version 10 without an account", 10, "<exchangeDB bDifferentialBackup=\"1\"/>", kDBAppType, "exch01|||", true,
         "4", "", ""},
        {"version 12 with an account", 12,
         "<exchangeDB bDifferentialBackup=\"0\">" +
             std::string("<userAccount userName=\"dbsvc\" domainName=\"corp\" password=\"") + password +
             "\"/></exchangeDB>",
         kDBAppType, "exch01||corp/dbsvc|", false, "2", "corp", "dbsvc"},
        {"version 8 has its own application type", 8, "<exchangeDB bDifferentialBackup=\"0\"/>", 15, "exch01|||", true,
         "2", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor = start(packageXml(151) + serverXml("exch01", c.version) + c.node, {}, kFromInstaller);
        auto* db = handler<NXExchangeDB>(151);
        ASSERT_NE(db, nullptr);
        EXPECT_TRUE(db->IsXMlValidationSuccess()) << db->GetErrorString();
        ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
        // The type is asked for after the install, because for version 8 it is no longer the one
        // that the package map gives for package 151.
        EXPECT_EQ(db->GetAppType(), c.appType);
        EXPECT_EQ(instance(c.appType), c.instance);
        const std::string storedPassword = instancePassword(c.appType);
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix. The rest of the placeholder is not compared.
        if (c.placeholderPassword)
            EXPECT_EQ(storedPassword.rfind("{NXPW", 0), 0u) << storedPassword;
        else
            EXPECT_EQ(storedPassword, password);
        // The subclient is looked up under the type of the case, so a level stored under another
        // type would not be found and the comparison would fail.
        EXPECT_EQ(
            value("SELECT backupLevel FROM APP_Subclient WHERE id = " + std::to_string(defaultSubclient(c.appType))),
            c.level);

        auto response = readBack();
        auto* node = response->getObjectAccessor<ExchangeDBInfo>(Components::exchangeDB, false);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getint64(ExchangeDBInfo::bDifferentialBackup), std::string(c.level) == "4" ? 1 : 0);
        auto* server = response->getObjectAccessor<KELServerInfo>(Components::serverInfo, false);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->getstring(KELServerInfo::serverName), "exch01");
        auto* account = node->getObjectAccessor<Common::UserPassword>(ExchangeDBInfo::userAccount, false);
        // Below version 12 no account node comes back, even though the instance holds a
        // placeholder password. The placeholder must not show up as an account.
        EXPECT_EQ(account != nullptr, c.version >= 12);
        if (account) {
            EXPECT_EQ(account->getstring(Common::UserPassword::domainName), c.domain);
            EXPECT_EQ(account->getstring(Common::UserPassword::userName), c.user);
            EXPECT_EQ(account->getpstringobject(Common::UserPassword::password).str(), password);
            // The first read of this pass returned the password in full. The same agent is now
            // read again as a remote peer, and the account node must still come back but with an
            // empty password.
            m_request->setOrigin(CNMessageOrigin::RemotePeer);
            auto remote = readBack();
            auto* remoteAccount = remote->getObjectAccessor<ExchangeDBInfo>(Components::exchangeDB, false)
                                      ->getObjectAccessor<Common::UserPassword>(ExchangeDBInfo::userAccount, false);
            ASSERT_NE(remoteAccount, nullptr);
            EXPECT_EQ(remoteAccount->getpstringobject(Common::UserPassword::password).str(), "");
        }
    }
    expectNoSecretInLogs();
}

TEST_F(MailServerAgentHandlerTest, DatabaseAgentUpgradeAcrossRelease16ForcesFullBackupsAndStoresNothingElse)
{
    // Server name, account and differential flag in the request differ from the stored state. A
    // flag of 1 would give level 4, so the level of 2 set below shows whether it was applied.
    auto& processor = start(packageXml(151) + serverXml("exch02", 12) +
                                "<exchangeDB bDifferentialBackup=\"1\"><userAccount userName=\"x\" password=\"" +
                                stored("pw") + "\"/></exchangeDB>",
                            {.previousRelease = 15, .upgradeFlags = CLIENT_UPGRADE_REQUESTED | CLIENT_UPGRADE_NEWER});
    // The agent as installed at release 15, with a backup behind it.
    sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 151)");
    sql("INSERT INTO APP_STXName (clientId, appTypeId) VALUES (5, 71)");
    // This copies the id from the row inserted just before, so the two statements cannot change
    // places without silently losing the release.
    sql("INSERT INTO APP_AgentProp (componentNameId, attrName, attrVal) SELECT id, 'Release Id', '15' FROM "
        "APP_STXName WHERE clientId = 5 AND appTypeId = 71");
    // This creates the instance and the default subclient. The updates below change existing rows
    // and would do nothing without it.
    ApplicationId appId(2, 5, kDBAppType, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
    ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0);
    sql("UPDATE APP_InstanceName SET serverName = 'exch01' WHERE clientId = 5 AND appTypeId = 71");
    // The time only has to be something other than 0, because the forced full backup is recognised
    // by its being set back to 0. With no WHERE clause the update covers every subclient in the
    // table.
    sql("UPDATE APP_Subclient SET lastBackupTime = 1700000000, backupLevel = 2");
    ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
    // Both lines are expected from the same install: forcing the full backups is done even though
    // the update of the agent's properties is skipped.
    EXPECT_EQ(countNew("For 11.0 upgrade, force next job full on Exchange DB subclients for client [5]"), 1);
    EXPECT_EQ(countNew("Skip Exchange DB property update for upgrade."), 1);
    EXPECT_EQ(value("SELECT lastBackupTime FROM APP_Subclient WHERE id = " + std::to_string(defaultSubclient(71))),
              "0");
    EXPECT_EQ(instance(kDBAppType), "exch01|||");
    // Level 2 is what was set before the install, so forcing a full backup works through the
    // backup time and leaves the configured level as it was.
    EXPECT_EQ(value("SELECT backupLevel FROM APP_Subclient WHERE id = " + std::to_string(defaultSubclient(71))), "2");
}

// Version 8 gives the mailbox agent a type of its own, as it does the
// database and web-folder agents (their install tests show theirs); the
// other agents keep their package's type.
TEST_F(MailServerAgentHandlerTest, ServerVersion8GivesTheMailboxAgentItsOwnTypeAndLeavesTheOtherAgentsTheirs)
{
    // The install is the same for each package apart from the package id. Only 152 ends under a
    // type that is not in its kelPackageMap row, 14 in place of 72.
    struct Case {
        int packageId;
        int appType; // the agent's application type after the install
    } const cases[] = {
        {152, 14}, {153, kPFAppType}, {155, kAgentAppType}, {157, 77}, {158, kMBArchiverAppType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("package " + std::to_string(c.packageId));
        auto& processor =
            start(packageXml(c.packageId) + serverXml("exch01", 8) + profileXml(accountXml("", "svc", stored("pw"))));
        ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
        // The packages have different handler classes, so the lookup goes through the common base
        // class, which is enough to ask for the type.
        auto* agent = handler<NXInstallManagerApplication>(c.packageId);
        ASSERT_NE(agent, nullptr);
        EXPECT_EQ(agent->GetAppType(), c.appType);
        // The agent's rows are under that type and no other.
        EXPECT_EQ(value("SELECT group_concat(appTypeId) FROM APP_STXName WHERE clientId = 5"),
                  std::to_string(c.appType));
        // DISTINCT allows for more than one instance row under the type. The agent query above has
        // none, so a second agent row would show there as a repeated value, such as "14,14".
        EXPECT_EQ(value("SELECT group_concat(DISTINCT appTypeId) FROM APP_InstanceName WHERE clientId = 5"),
                  std::to_string(c.appType));
    }
}

// ---- Mailbox, folders and archivers ---------------------------------------------------

TEST_F(MailServerAgentHandlerTest, MailboxAgentForcesFullBackupsOnlyForAClientComingToRelease16From14)
{
    // A previous release of 0 is treated like 14 and forces the full backups, while 15 does not.
    // This differs from the database agent, which forces them in its test when upgrading from 15.
    struct Case {
        int previousRelease;
        bool forced;
    } const cases[] = {{14, true}, {0, true}, {15, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.previousRelease);
        auto& processor =
            start(packageXml(152) + serverXml("exch01", 12) + profileXml(accountXml("", "svc", stored("pw"))),
                  {.previousRelease = c.previousRelease});
        // The subclient has to exist before the install, with a backup time, or there would be
        // nothing to reset and the case for release 15 could not show a time that was kept.
        ApplicationId appId(2, 5, kMBAppType, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
        ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0);
        sql("UPDATE APP_Subclient SET lastBackupTime = 1700000000");
        ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
        EXPECT_EQ(value("SELECT lastBackupTime FROM APP_Subclient WHERE id = " +
                        std::to_string(defaultSubclient(kMBAppType))),
                  c.forced ? "0" : "1700000000");
        // No upgrade flags are set in these runs, so the profile is stored in each case, whether
        // or not the full backups are forced.
        EXPECT_EQ(instance(kMBAppType), "exch01|Outlook|svc|svc-box");
    }
}

TEST_F(MailServerAgentHandlerTest, MailboxAndPublicFolderLeaveTheDoNotBackupSubclientWithoutAStoragePolicy)
{
    for (int packageId : {152, 153}) {
        SCOPED_TRACE(packageId);
        const int appType = packageId == 152 ? kMBAppType : kPFAppType;
        auto& processor =
            start(packageXml(packageId) + serverXml("exch01", 12) + profileXml(accountXml("", "svc", stored("pw"))));
        // The id 20 is the policy that both subclients are about to be given as their former one.
        // It has to be a real policy for the reinstall to hand back.
        sql("INSERT INTO APP_ArchGroup (id, name) VALUES (20, 'mail pool')");
        // The agent as it was deleted: its default subclient and the one that
        // collects what is not to be backed up both had the policy; a
        // reinstall gives the subclients back the policies they had.
        sql("INSERT INTO APP_STXName (clientId, appTypeId, status) VALUES (5, " + std::to_string(appType) + ", 1)");
        // The two subclients differ only in their name, so any difference in the outcome comes
        // from the install treating that name specially.
        for (const char* name : {DefaultSubclientName, NX_DO_NOT_BACKUP}) {
            ApplicationId subclient(2, 5, appType, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, name);
            ASSERT_EQ(subclient.createApplicationId(m_tran.get()), 0);
        }
        // Both subclients get the same former policy. The default one must return to 20, while the
        // other must end with 1, the value expected for a subclient without a policy.
        sql("UPDATE APP_Subclient SET oldDataArchGroupId = 20");
        ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
        // The inner ORDER BY fixes the order of the joined text. In a plain byte comparison the
        // capital D sorts before the small d, so "Do Not Backup" comes first.
        EXPECT_EQ(value("SELECT group_concat(name || ':' || dataArchGroupId, ',') FROM (SELECT name, dataArchGroupId "
                        "FROM APP_Subclient WHERE name IN ('default', 'Do Not Backup') ORDER BY name)"),
                  "Do Not Backup:1,default:20");
    }
}

TEST_F(MailServerAgentHandlerTest, FolderAgentsGiveANewSubclientTheMailboxRootAsContent)
{
    struct Case {
        const char* what;
        int packageId;
        int appType;
        // When this is true the subclient and its content are created before the install, which
        // must then leave them alone instead of adding the default.
        bool existing; // subclients configured before the install
        const char* content;
    } const cases[] = {
        {"public folder", 153, kPFAppType, false, "\\MB"},
        {"public-folder archiver", 157, 77, false, "\\MB"},
        {"web folder", 154, kWebFolderAppType, false, "\\MB"},
        {"public folder whose subclients exist keeps its content", 153, kPFAppType, true, "/kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The web folder agent validates with just a server node, so its request carries no
        // profile.
        const bool profile = c.packageId != 154;
        auto& processor = start(packageXml(c.packageId) + serverXml("exch01", 12) +
                                (profile ? profileXml(accountXml("", "svc", stored("pw"))) : std::string()));
        if (c.existing) {
            ApplicationId appId(2, 5, c.appType, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
            ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0);
            // The path is one that the handler would not choose itself, so finding it afterwards
            // shows that the old content survived.
            BackupContent kept;
            kept.addToContent("/kept");
            ASSERT_EQ(appId.getSubclient(m_tran.get())->addToFiles(kept, m_tran.get(), nullptr), 0);
        }
        ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
        // The paths are joined, so the check covers the number of entries as well. If the default
        // were added to existing content, the result would hold both paths instead of "/kept"
        // alone.
        EXPECT_EQ(value("SELECT group_concat(path) FROM APP_SubclientContent WHERE subclientId = " +
                        std::to_string(defaultSubclient(c.appType))),
                  c.content);
        // The count is checked for the new subclients too, where it must be 0, so the skip is tied
        // to the subclients that existed beforehand.
        EXPECT_EQ(countNew("Skipping SetDefaultContentForSubClient() as subclients were already configured"),
                  c.existing ? 1 : 0);
    }
}

TEST_F(MailServerAgentHandlerTest, WebFolderStoresItsServerNameAndRecordsItsMessageWhenItCannot)
{
    struct Case {
        const char* what;
        int version;
        const char* fault;
        bool installs;
        long long message;
        int appType;
        // Only the server name is ever filled, since this agent has no profile. After the failed
        // write the instance is still there but its server name is empty, hence "|||".
        const char* instance;
    } const cases[] = {
        {"stored", 12, nullptr, true, 0, kWebFolderAppType, "webmail01|||"},
        {"version 8 has its own application type", 8, nullptr, true, 0, 44, "webmail01|||"},
        {"the instance cannot be written", 12, NXAM_OP_INSTANCE, false, NX_MSG_EXCHANGE_SERVER_NAME_FAILED,
         kWebFolderAppType, "|||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor = start(packageXml(154) + serverXml("webmail01", c.version));
        // Validation has already passed when the fault is armed, so the failure comes from writing
        // the instance and gets the message for the server name.
        const auto arm = armed(c.fault, 6);
        EXPECT_EQ(processor.InstallApplications(), c.installs) << clientErrorText();
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        EXPECT_EQ(instance(c.appType), c.instance);
    }
}

TEST_F(MailServerAgentHandlerTest, MailboxArchiverArchivesTheFourMessageClassesInOrder)
{
    auto& processor =
        start(packageXml(158) + serverXml("exch01", 12) + profileXml(accountXml("", "svc", stored("pw"))));
    ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
    std::list<std::string> rules;
    // The rules are read back through the subclient's own class from the database, not from the
    // handler, so the check covers what was saved.
    ASSERT_EQ(MsXchgArchiverSubclient(defaultSubclient(kMBArchiverAppType)).getArchiverRules(rules, m_tran.get()), 0);
    // Comparing lists checks order and number as well as content, so an extra rule or a changed
    // order fails the test.
    EXPECT_EQ(rules, (std::list<std::string>{"IPM.Appointment", "IPM.Contact", "IPM.Task", "IPM.Schedule"}));
    EXPECT_EQ(countNew("Successfully update the value for Exchange MB Archiver"), 1);
    EXPECT_EQ(instance(kMBArchiverAppType), "exch01|Outlook|svc|svc-box");
}

// SetCloudId is called directly on an object of its own here instead of through
// InstallApplications, so its return value can be checked as well as what it writes.
TEST_F(MailServerAgentHandlerTest, OnlineContentIndexingWritesTheNamedCloudAndFailsWhenItCannot)
{
    struct Case {
        const char* what;
        const char* cloud; // named by the request (none: no cloud node)
        const char* fault;
        // A cloud that is unknown, unnamed or has id 1 is not an error: the result is 0 and the id
        // stays "0". Only a failing database step gives something else: -1 without a message for
        // the lookup, and the message id itself for the save.
        int result;
        const char* written; // the default subclient's content-indexing id afterwards
        long long message;
    } const cases[] = {
        {"a cloud of id 1 is not written", "builtin", nullptr, 0, "0", 0},
        {"the cloud's id is written", "mail cloud", nullptr, 0, "30", 0},
        {"an unknown cloud is skipped", "no such cloud", nullptr, 0, "0", 0},
        {"no cloud name is skipped", nullptr, nullptr, 0, "0", 0},
        {"a lookup that fails fails the step", "mail cloud", NXAM_OP_CONTENT_INDEX_ENGINE, -1, "0", 0},
        {"an id that cannot be saved fails the step with its message", "mail cloud", NXAM_OP_SUBCLIENT,
         static_cast<int>(NX_MSG_EXCHANGE_CLOUD_ID_FAILED), "0", NX_MSG_EXCHANGE_CLOUD_ID_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The returned processor is not used. The call is made for the request node, cache and
        // transaction it sets up, which the object below is built on. A null cloud leaves the
        // whole commonInfo node out.
        start(packageXml(155) + serverXml("exch01", 12) + profileXml(accountXml("", "svc", stored("pw"))) +
              (c.cloud ? "<commonInfo><contentIndexingCloud cloudName=\"" + std::string(c.cloud) + "\"/></commonInfo>"
                       : std::string()));
        sql("INSERT INTO APP_IndexCloud (id, name) VALUES (1, 'builtin'), (30, 'mail cloud')");
        NXInstallManager::PackageInformation record;
        record.setint64(NXInstallManager::PackageInformation::packageId, 155);
        NXExchangeOnlineCI object(record, m_components, m_cache.get(), m_tran.get());
        // SetCloudId is given only the application id, so the cloud's name has to come from the
        // request that the object was built on. Validation runs first, and it passes even where no
        // cloud is named.
        ASSERT_TRUE(object.ValidateXmlApplicationInfo());
        ApplicationId appId(2, 5, kAgentAppType, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
        ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0);
        {
            // The block limits the fault to this one call. It ends before the checks below, which
            // read the same subclient that a fault could still affect.
            const auto arm = armed(c.fault, 8);
            EXPECT_EQ(object.SetCloudId(&appId), c.result);
        }
        EXPECT_EQ(value("SELECT fastContentIndexId FROM APP_Subclient WHERE id = " +
                        std::to_string(defaultSubclient(kAgentAppType))),
                  c.written);
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
    }
}

TEST_F(MailServerAgentHandlerTest, OnlineContentIndexingWithoutACloudNameStillValidates)
{
    start(packageXml(155) + serverXml("exch01", 12) + profileXml(accountXml("", "svc", stored("pw"))));
    NXInstallManager::PackageInformation record;
    record.setint64(NXInstallManager::PackageInformation::packageId, 155);
    NXExchangeOnlineCI object(record, m_components, m_cache.get(), m_tran.get());
    EXPECT_TRUE(object.ValidateXmlApplicationInfo());
    // The error string is set although validation passes, so for this handler a non-empty string
    // is a notice and not proof of failure. Code that needs the outcome has to use the return
    // value or IsXMlValidationSuccess.
    EXPECT_STREQ(object.GetErrorString(), "Content Indexing Engine cloud name is missing in the XML");
    EXPECT_TRUE(object.IsXMlValidationSuccess());
}

// ---- One request, dependency order ----------------------------------------------------

TEST_F(MailServerAgentHandlerTest, OneRequestInstallsTheAgentBeforeTheAgentsThatNeedIt)
{
    // The reset is a call on the class, so the order it clears is shared between processors. An
    // order left by an earlier test would not contain the dependency rows inserted below.
    NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder();
    const std::string password = stored("shared-secret");
    // The mailbox and public-folder agents need the mail-server agent; the
    // request names them first.
    auto& processor = start(packageXml(152) + packageXml(153) + packageXml(155) + serverXml("exch01", 12) +
                                profileXml(accountXml("corp", "svc", password)),
                            {}, kFromInstaller, false);
    // The rows must be in place before InitializeAndValidateXML, which is where the objects get
    // their order. This is why start() was told not to initialize.
    sql("INSERT INTO kelPackageDependency (kelPackageID, dependsOnPackageID) VALUES (152, 155), (153, 155)");
    ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
    std::vector<int> order;
    for (NXInstallManagerApplication* object : processor.GetApplicationObjects())
        order.push_back(object->GetComponentId());
    // The request order was 152, 153, 155. The agent both others depend on moves to the front, and
    // those two keep their order relative to each other.
    EXPECT_EQ(order, (std::vector<int>{155, 152, 153}));
    ASSERT_NE(handler<NXExchangeMB>(152), nullptr);
    ASSERT_NE(handler<NXExchangePF>(153), nullptr);
    ASSERT_TRUE(processor.InstallApplications()) << clientErrorText();
    EXPECT_EQ(clientError(), 0);
    // The request has one server node and one profile for three packages, so each agent has to
    // take its settings from the same shared nodes without using them up.
    for (int appType : {kAgentAppType, kMBAppType, kPFAppType}) {
        SCOPED_TRACE(appType);
        EXPECT_EQ(instance(appType), "exch01|Outlook|corp/svc|svc-box");
        EXPECT_EQ(instancePassword(appType), password);
        EXPECT_EQ(stxVersion(appType), 12u);
    }
    // The agents are installed in that order.
    EXPECT_EQ(value("SELECT group_concat(appTypeId) FROM (SELECT appTypeId FROM APP_STXName WHERE clientId = 5 "
                    "ORDER BY id)"),
              "75,72,73");
    // The order worked out from this test's dependency rows is cleared again so that it does not
    // carry over into the tests that run after it.
    NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder();
    expectNoSecretInLogs();
}

// ---- De-configuration -----------------------------------------------------------------

TEST_F(MailServerAgentHandlerTest,
       DeconfigurationHasTheManagerDeconfigureTheAgentAndLeavesItsWorkToItWhenItOwnsTheClient)
{
    // The two cases differ in release and service pack, and through them in who owns the client.
    // The agent, its instance and its scheduled event are the same in both.
    struct Case {
        const char* what;
        int previousRelease;
        const char* servicePack; // recorded for the client, "" none
        bool managerOwns;
        // "0" means that the install manager removed the agent's event itself. "1" means that it
        // left the event for the configuration manager to deal with.
        const char* eventsLeft; // live scheduled events of the agent afterwards
    } const cases[] = {
        {"the install manager does the work", 16, "", false, "0"},
        {"the manager owns the client's agents", 15, "12", true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Validation is held back because the installed package, the agent and its event are
        // inserted first and describe the state that the de-configuration starts from.
        auto& processor = start(
            packageXml(155),
            {.operation = NXInstallManager::DECONFIGURE_PACKAGES, .previousRelease = c.previousRelease}, "", false);
        const std::string sp = *c.servicePack ? c.servicePack : "0";
        // For service pack 12 the statement lists the HighestSP column and ends in (5, 155, 12).
        // Without one the column is left out altogether and takes the table's default, so the
        // values become (5, 155).
        sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID" +
            std::string(*c.servicePack ? ", HighestSP" : "") + ") VALUES (5, 155" +
            (*c.servicePack ? ", " + sp : std::string()) + ")");
        sql("INSERT INTO APP_STXName (clientId, appTypeId) VALUES (5, 75)");
        ApplicationId appId(2, 5, kAgentAppType, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
        ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0);
        sql("INSERT INTO SCH_ClientEvent (clientId, name, kind, appTypeId) VALUES (5, 'Mail backup', 'Backup', 75)");
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        auto* agent = handler<NXExchangeAgent>(155);
        ASSERT_NE(agent, nullptr);
        // The question is asked before the de-configuration, while the package row with its
        // service pack is still as the test inserted it.
        EXPECT_EQ(IsHandledByNXAppConfigMgr(m_cache.get(), m_tran.get()), c.managerOwns);
        ASSERT_TRUE(processor.DeConfigureApplications()) << clientErrorText();
        // This row is expected in both cases: the manager is told to de-configure type 75 whether
        // or not it owns the client. Ownership decides only who does the remaining work.
        EXPECT_EQ(value("SELECT appTypeId FROM APP_AppConfigDeconfig WHERE clientId = 5"), "75");
        // Events are counted by their deleted flag, so an event that is marked as deleted but
        // still in the table counts as removed.
        EXPECT_EQ(value("SELECT count(*) FROM SCH_ClientEvent WHERE clientId = 5 AND deleted = 0"), c.eventsLeft);
    }
}

} // namespace
