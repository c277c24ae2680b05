// The database-agent (DB2, SQL Server), collaboration-server and
// mail-database / document handlers through the application processor on a
// real domain database: install with several instances or partitions, the
// read back, the de-configuration, and each checked failure with its message
// id. A write is made to fail by a temporary trigger of the run's own
// connection that refuses exactly that row, so the failure is the
// database's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application/NXInstallMgrCommon.h"
#include "foundation/NXInstallMessageIds.h"
#include "packages/NXDatabaseAgents.h"
#include "packages/NXLotusNotes.h"
#include "packages/NXPackageHandlerFamily.h"
#include "packages/NXSharePointAgent.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/CommonMessages.h"
#include "tests/support/NXPackageHandlerTestSupport.h"

using Common::UserPassword;
using NXInstallManager::Components;
using NXInstallManager::KELApplicationInstance;
using NXInstallManager::KELServerInfo;
using NXInstallManager::LotusNotesInfo;
using NXInstallManager::SharePointInfo;
using NXInstallManager::SQLAgentInfo;

namespace {

// These numbers are written out again as literals in the SQL of SetUp, in APP_StxType,
// APP_AppTypeProp and kelPackageMap, and in several queries below. A change here has to be carried
// into those texts, because nothing ties them together at compile time.
constexpr int kDB2AppType = 81;
constexpr int kSQLAppType = 82;
constexpr int kSPAgentAppType = 83;
constexpr int kSPArchiverAppType = 84;
constexpr int kNotesDBAppType = 85;
constexpr int kNotesDocAppType = 86;
constexpr int kNotesDoc2AppType = 87;

// Expected client errors, compared with clientError() after a failed install. The first belongs to
// a DB2 instance whose storage policy cannot be set, the second to SharePoint properties or a
// forced full backup that cannot be written.
constexpr long long kMsgSubclientsNotConfigured = 0x40002AF;
constexpr long long kMsgPropertiesNotSet = 0x40002AA;

// Gives one self-closed packages element. Callers append the agent's own node right behind it, for
// example packageXml(353) followed by a sqlAgent element, so both end up as siblings inside the
// components element that start() writes.
std::string packageXml(int id)
{
    return "<packages packageId=\"" + std::to_string(id) + "\" packageName=\"Package " + std::to_string(id) + "\"/>";
}

// Fixture shared by the tests below. SetUp seeds clients and agent types, start() turns a
// components fragment into a request and a processor, install() runs it, and the query helpers
// then read the tables. A test that needs its rows in a later run commits before the next start();
// loops whose cases must not see each other roll back or delete at the end of a pass.
class DatabaseCollaborationHandlerTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // The client ids and names follow the rule start() relies on: id minus 4 is the digit of
        // the name, so 5 is db01 and 7 is db03. The package map leads from a package to its agent
        // type, such as 351 to 81, and archive groups 5 and 7 are the storage policies the DB2
        // tests request.
        exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
             "(5, 'db01', 'db01.example.test', 1), (6, 'db02', 'db02.example.test', 1), "
             "(7, 'db03', 'db03.example.test', 1);"
             "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (81, 'DB2'), (82, 'SQL Server'), "
             "(83, 'SharePoint'), (84, 'SharePoint Archiver'), (85, 'Notes Database'), (86, 'Notes Document'), "
             "(87, 'Notes Document 2');"
             "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (81, 'Has Subclients', '1'), "
             "(82, 'Has Subclients', '1'), (83, 'Has Subclients', '1'), (84, 'Has Subclients', '1'), "
             "(85, 'Has Subclients', '1'), (86, 'Has Subclients', '1'), (87, 'Has Subclients', '1');"
             "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (351, 0, 81), "
             "(353, 0, 82), (101, 0, 83), (102, 0, 84), (201, 0, 85), (202, 0, 86), (203, 0, 87);"
             "INSERT INTO APP_ArchGroup (id, name) VALUES (5, 'Gold'), (7, 'Silver');");
    }

    // Builds the request from the run's settings and hands it to startEntry with the same
    // settings. With initialize false the caller gets the processor before
    // InitializeAndValidateXML has run and can still change the cache or the parsed components;
    // such a caller must make that call itself if it wants the handlers.
    NXInstallManagerApplicationProcessor& start(const std::string& components, const NXPackageRunEntry& run = {},
                                                bool initialize = true)
    {
        // Operation, request type and client name are taken from the same run entry that is passed
        // on below, so the XML and the entry cannot disagree. The components text goes in
        // unescaped and must already be valid XML.
        const std::string xml = "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(run.operation) +
                                "\" requestType=\"" + std::to_string(run.requestType) +
                                "\" localeId=\"0\"><clients><clientInfo><client><clientEntity clientName=\"db0" +
                                std::to_string(run.clientId - 4) + "\"/></client></clientInfo><components>" +
                                components + "</components></clients></NXInstallManager_ClientSetup>";
        // The entry arrives as a const reference, so a copy takes the client name. It is computed
        // as in the XML above: client 6 gives 6 - 4 = 2 and therefore db02. Only ids that SetUp
        // has inserted find a matching client row.
        NXPackageRunEntry entry = run;
        entry.clientName = "db0" + std::to_string(run.clientId - 4);
        return startEntry(xml, entry, initialize);
    }
    // The install phases of every object, the install check first.
    bool install(NXInstallManagerApplicationProcessor& processor) { return processor.InstallApplications(); }
    // A fatal assertion leaves only the function it stands in. After a failed commit the failure
    // is recorded, but the calling test goes on with its next statement.
    void commit() { ASSERT_EQ(m_tran->commitTran(), 0); }
    // Refuses, in the run's connection, the rows of `table` that `when`
    // (over NEW) picks, for the insert or update `event`.
    void refuse(const std::string& table, const std::string& event, const std::string& when)
    {
        // The trigger's name is made of table and event, so a connection can hold one refusal for
        // each such pair. A loop that refuses the same pair again has to roll back first, which
        // also takes the trigger away because SQLite creates it inside the transaction.
        // RAISE(ABORT) undoes the refused statement and leaves the transaction open, so the
        // handler can still report its error.
        sql("CREATE TEMP TRIGGER refuse_" + table + "_" + event + " BEFORE " + event + " ON " + table + " WHEN " +
            when + " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }
    std::string agentProperty(int appType, const std::string& name)
    {
        // Client 5 is fixed in the query, so this helper serves only runs for db01. The tests
        // expect an empty string for a property that has no row; where the difference between
        // empty and absent matters, agentProperties() gives the number of rows.
        return value("SELECT p.attrVal FROM APP_AgentProp p JOIN APP_STXName s ON s.id = p.componentNameId "
                     "WHERE s.clientId = 5 AND s.appTypeId = " +
                     std::to_string(appType) + " AND p.attrName = '" + name + "'");
    }
    long long agentProperties(int appType)
    {
        // The argument of count() is everything that follows FROM, which is why a join and a WHERE
        // clause can be passed as if they were a table name.
        return count("APP_AgentProp p JOIN APP_STXName s ON s.id = p.componentNameId WHERE s.clientId = 5 AND "
                     "s.appTypeId = " +
                     std::to_string(appType));
    }
    // "index|data|commandLine" of the named instance of the DB2 agent.
    std::string db2Policies(const std::string& instance, bool last = false)
    {
        // The suffix switches all three columns together, from the policies in force to the ones
        // kept from before a de-configuration. In SQLite a NULL in one column makes the whole
        // concatenation NULL, so a result such as 7|5|5 also shows that no column was left unset.
        const std::string suffix = last ? "Last" : "";
        return value("SELECT defaultIndexSP" + suffix + " || '|' || defaultDataSP" + suffix +
                     " || '|' || defaultCommandLineSP" + suffix +
                     " FROM APP_InstanceName WHERE clientId = 5 AND appTypeId = 81 AND name = '" + instance + "'");
    }
    std::unique_ptr<Components> readBack()
    {
        // Reads through the processor of the latest start(), so that run has to be a configuration
        // request. The check is a non-fatal one because a fatal assertion cannot be used in a
        // function that returns a value; after a failure the caller still gets the response
        // object, possibly without the node it looks for.
        auto response = std::make_unique<Components>();
        EXPECT_TRUE(m_processor->RetrieveApplicationConfiguration(response.get())) << m_processor->GetErrorString();
        return response;
    }
};

// ---- DB2 ------------------------------------------------------------------------------

TEST_F(DatabaseCollaborationHandlerTest, DB2InstancesTakeTheRequestPolicyOrAfterADeletionTheOnesTheyHad)
{
    // An instance of the agent besides the default one the install creates.
    exec("INSERT INTO APP_InstanceName (clientId, appTypeId, name) VALUES (5, 81, 'db2inst2')");
    auto& first = start(packageXml(351));
    ASSERT_NE(handler<NXDB2>(351), nullptr) << "the factory's class";
    // The policy is set after start() and before the install, and again for each later run that
    // needs one. The second install below leaves it out on purpose to show that the stored values
    // survive.
    m_cache->SetStoragePolicyId(5);
    ASSERT_TRUE(install(first)) << clientErrorText();
    const std::string defaultInstance =
        value("SELECT name FROM APP_InstanceName WHERE clientId = 5 AND appTypeId = 81 AND isDefault = 1");
    ASSERT_FALSE(defaultInstance.empty());
    // Index, data and command line policy all take the one requested id, on the instance the
    // install created as well as on the one that was already there.
    EXPECT_EQ(db2Policies(defaultInstance), "5|5|5");
    EXPECT_EQ(db2Policies("db2inst2"), "5|5|5");
    commit();

    // A request without a policy changes nothing while the agent lives.
    ASSERT_TRUE(install(start(packageXml(351)))) << clientErrorText();
    EXPECT_EQ(db2Policies("db2inst2"), "5|5|5");
    commit();

    // De-configuring the agent keeps the policies as the instances' last
    // ones.
    start(packageXml(351), {}, false);
    // The run was started without initialization because only its transaction is needed; the
    // helpers are called directly. The first one de-configures the agent and the second one the
    // instances besides the default, so db2inst2 is covered by the pair and not left with its old
    // policies.
    ASSERT_EQ(App_InstallHelper::DeconfigApp(5, kDB2AppType, m_tran.get()), 0);
    ASSERT_EQ(App_InstallHelper::DeconfigNonDefaultInstancesIfconfigured(5, kDB2AppType, m_tran.get()), 0);
    // After the de-configuration the columns in force hold 1, the same value an instance shows
    // when no policy was ever set on it. The former 5 is found only in the Last columns, from
    // which the re-install takes it.
    EXPECT_EQ(db2Policies(defaultInstance), "1|1|1");
    EXPECT_EQ(db2Policies("db2inst2"), "1|1|1");
    EXPECT_EQ(db2Policies("db2inst2", true), "5|5|5");
    // The second instance had no index policy when it was deleted.
    sql("UPDATE APP_InstanceName SET defaultIndexSPLast = 0 WHERE name = 'db2inst2'");
    commit();

    // The re-install gets them back; the policy the instance never had comes
    // from the request.
    auto& again = start(packageXml(351));
    // Policy 7 differs from the earlier 5 so that the source of each value can be told. The flag
    // to use existing policies makes the kept ones win over the request wherever there is one.
    m_cache->SetStoragePolicyId(7);
    m_cache->SetUseExistingSP(true);
    ASSERT_TRUE(install(again)) << clientErrorText();
    EXPECT_EQ(db2Policies(defaultInstance), "5|5|5");
    // The index policy kept for this instance was set to 0, so the request's 7 fills it, while
    // data and command line return to their kept 5. The default instance had all three kept and
    // shows no 7 at all.
    EXPECT_EQ(db2Policies("db2inst2"), "7|5|5");
}

// Checks that the loop over the instances stops at its first failure. The refusal hits only the
// default instance, so db2inst2 could have been updated and would show 5 if the loop went on.
TEST_F(DatabaseCollaborationHandlerTest, ADB2InstanceThatCannotBeSetFailsTheStepAndLaterInstancesStayUntouched)
{
    exec("INSERT INTO APP_InstanceName (clientId, appTypeId, name) VALUES (5, 81, 'db2inst2')");
    auto& processor = start(packageXml(351));
    m_cache->SetStoragePolicyId(5);
    // The default instance is listed first.
    refuse("APP_InstanceName", "UPDATE", "NEW.isDefault = 1 AND NEW.defaultDataSP <> OLD.defaultDataSP");
    // The trigger fires only when the data policy of the default instance really changes, here to
    // the requested 5. Updates of that row which leave the data policy alone pass, so the failure
    // comes from the data policy step, as the counted log line confirms.
    EXPECT_FALSE(install(processor));
    EXPECT_EQ(clientError(), kMsgSubclientsNotConfigured);
    EXPECT_EQ(countNew("clientApps.setDefaultDataSP failed for instance id"), 1);
    EXPECT_EQ(db2Policies("db2inst2"), "1|1|1") << "the instance after the failing one is not set";
}

// ---- SQL Server -----------------------------------------------------------------------

TEST_F(DatabaseCollaborationHandlerTest, SQLAgentStoresDiscoveryAndAccountAndReadsTheDiscoveryBack)
{
    // The same text is put into the request and later expected in the property table, so the agent
    // has to store the password exactly as it was received.
    const std::string password = stored("sql-secret");
    // With an account five rows are expected: discovery, user, password and the two authentication
    // switches. An empty password counts as no account, so the user name sa is not stored either
    // and discovery remains the single row.
    const struct Case {
        const char* what;
        std::string node;
        const char* discovery;
        const char* user; // "" none stored
        long long properties;
    } cases[] = {
        {"with an account",
         "<sqlAgent instanceAutoDiscovery=\"1\"><userAccount userName=\"sa\" password=\"" + password +
             "\"/></sqlAgent>",
         "1", "sa", 5},
        {"with an empty password",
         "<sqlAgent instanceAutoDiscovery=\"0\"><userAccount userName=\"sa\" password=\"\"/></sqlAgent>", "0", "", 1},
        {"without an account", "<sqlAgent instanceAutoDiscovery=\"1\"/>", "1", "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor = start(packageXml(353) + c.node);
        ASSERT_NE(handler<NXSQL>(353), nullptr);
        ASSERT_TRUE(install(processor)) << clientErrorText();
        EXPECT_EQ(agentProperty(kSQLAppType, ApplicationTypeMSSQL::NX_AGENT_PROP_AUTO_DISCOVER), c.discovery);
        EXPECT_EQ(agentProperty(kSQLAppType, ApplicationTypeMSSQL::NX_AGENT_PROP_USER), c.user);
        EXPECT_EQ(agentProperties(kSQLAppType), c.properties);
        // Tests the first character, so the cases without a stored user skip these three checks;
        // the row count above has already shown that nothing but discovery was written for them.
        if (*c.user) {
            EXPECT_EQ(agentProperty(kSQLAppType, ApplicationTypeMSSQL::NX_AGENT_PROP_PASSWORD), password);
            EXPECT_EQ(agentProperty(kSQLAppType, ApplicationTypeMSSQL::NX_AGENT_PROP_WINDOWS_AUTH), "0");
            EXPECT_EQ(agentProperty(kSQLAppType, ApplicationTypeMSSQL::NX_AGENT_PROP_OVERRIDE_AUTH), "1");
        }
        commit();
        // This request carries the package without a sqlAgent node, so the discovery value found
        // in the response can only come from the committed rows.
        start(packageXml(353), {.operation = NXInstallManager::GET_CLIENT_CONFIG});
        auto response = readBack();
        auto* node = NXPackageNode<SQLAgentInfo>(response.get(), Components::sqlAgent, false);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(std::to_string(node->getint64(SQLAgentInfo::instanceAutoDiscovery)), c.discovery);
        // The next case on a fresh agent.
        sql("DELETE FROM APP_AgentProp");
        // The deletion has to be committed to be seen by the next run. With the five rows of the
        // first case left behind, the second case would find sa and a count above 1.
        commit();
    }
    expectNoSecretInLogs();
}

TEST_F(DatabaseCollaborationHandlerTest, ASQLSettingThatCannotBeStoredFailsTheStepWithItsMessage)
{
    const std::string password = stored("sql-secret");
    const std::string node =
        "<sqlAgent instanceAutoDiscovery=\"1\"><userAccount userName=\"sa\" password=\"" + password + "\"/></sqlAgent>";
    // User name and password are refused in turn but share one message, since either of them
    // missing makes the account unusable as a whole. Discovery has a message of its own.
    const struct Case {
        const char* property;
        long long message;
    } cases[] = {
        {ApplicationTypeMSSQL::NX_AGENT_PROP_AUTO_DISCOVER, NX_MSG_SQL_AUTO_DISCOVERY_FAILED},
        {ApplicationTypeMSSQL::NX_AGENT_PROP_USER, NX_MSG_SQL_ACCOUNT_FAILED},
        {ApplicationTypeMSSQL::NX_AGENT_PROP_PASSWORD, NX_MSG_SQL_ACCOUNT_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property);
        auto& processor = start(packageXml(353) + node);
        refuse("APP_AgentProp", "INSERT", "NEW.attrName = '" + std::string(c.property) + "'");
        EXPECT_FALSE(install(processor));
        EXPECT_EQ(clientError(), c.message);
        // Takes back what the failed install had written before the refused row, and the trigger
        // with it. All three cases refuse an insert into APP_AgentProp, so without the rollback
        // the second trigger would clash with the name of the first.
        m_tran->rollbackTran();
    }
    expectNoSecretInLogs();
}

TEST_F(DatabaseCollaborationHandlerTest, AnSQLNodeThatFailsValidationWritesNoSetting)
{
    // A missing node and a node without its discovery attribute are told apart by the handler's
    // error text. Both are found during initialization, which start() has already run, so the text
    // can be read before the install.
    const struct Case {
        std::string node;
        const char* error;
    } cases[] = {
        {"", "SQL node is missing in the xml"},
        {"<sqlAgent/>", "InstanceAutoDiscovery node is missing in the xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto& processor = start(packageXml(353) + c.node);
        ASSERT_NE(handler<NXSQL>(353), nullptr);
        EXPECT_STREQ(handler<NXSQL>(353)->GetErrorString(), c.error);
        // A failed validation of the agent's node does not fail the install. The agent's row is
        // created and no client error is reported; only the settings are left out.
        ASSERT_TRUE(install(processor)) << clientErrorText();
        EXPECT_EQ(clientError(), 0);
        EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 82"), 1);
        EXPECT_EQ(agentProperties(kSQLAppType), 0);
    }
}

// ---- Collaboration server -------------------------------------------------------------

std::string sharePointXml(const std::string& password, int version = 15, const char* domain = "CORP")
{
    // A null domain leaves the attribute out of the XML, while an empty string would send it
    // empty. The conversion to std::string stands inside the conditional because building one from
    // a null pointer is undefined.
    return "<sharePoint bDifferentialBackup=\"1\"><server serverName=\"sp01\" version=\"" + std::to_string(version) +
           "\"/><SQLUserAccount userName=\"sqladm\" password=\"" + password + "\"" +
           (domain ? " domainName=\"" + std::string(domain) + "\"" : std::string()) + "/></sharePoint>";
}

TEST_F(DatabaseCollaborationHandlerTest, SharePointPackagesStoreServerAccountAndTheDatabaseSetOfTheAgent)
{
    const std::string password = stored("remote-sql-secret");
    // The first two cases install the same package at different releases: at 16 the default
    // content is an XML item of kind 21, at 14 a plain path of kind 1. The archiver package gets
    // neither content nor a database set. A domain is joined to the user with a slash,
    // CORP/sqladm; without one the user name stands alone.
    const struct Case {
        int package;
        int appType;
        int release;
        const char* domain;
        bool databaseSet;
        const char* content; // the default subclient's content as kind|text, "" none
        const char* storedUser;
    } cases[] = {
        {101, kSPAgentAppType, 16, "CORP", true,
         "21|<EVGui_SharePointItem relativePath=\"\\MB\" objectType=\"1\" contentPath=\"\\MB\"/>", "CORP/sqladm"},
        {101, kSPAgentAppType, 14, nullptr, true, "1|\\MB", "sqladm"},
        {102, kSPArchiverAppType, 16, "CORP", false, "", "CORP/sqladm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("package " + std::to_string(c.package) + " at release " + std::to_string(c.release));
        const std::string at = std::to_string(c.appType);
        auto& processor = start(packageXml(c.package) + sharePointXml(password, 15, c.domain),
                                {.release = c.release, .previousRelease = c.release});
        ASSERT_NE(handler<NXSharePointAgent>(c.package), nullptr);
        ASSERT_TRUE(install(processor)) << clientErrorText();
        // The version comes back through the reference argument and the return value is only the
        // status, so both are checked. The 15 is the one given in the request's server element.
        unsigned long version = 0;
        EXPECT_EQ(GetSTXVersion(5, c.appType, version, m_tran.get()), 0);
        EXPECT_EQ(version, 15u);
        EXPECT_EQ(value("SELECT serverName FROM APP_InstanceName WHERE clientId = 5 AND appTypeId = " + at), "sp01");
        EXPECT_EQ(agentProperty(c.appType, ApplicationTypeSharePointV2Doc::NX_AGENT_PROP_USER), c.storedUser);
        EXPECT_EQ(agentProperty(c.appType, ApplicationTypeSharePointV2Doc::NX_AGENT_PROP_PASSWORD), password);
        EXPECT_EQ(agentProperty(c.appType, ApplicationTypeMsSharePointV2DB::NX_AGENT_PROP_REMOTE_SQL), "1");
        // The tail shared by the two subclient counts below. It joins a subclient through its
        // backup set to its instance, because the agent type is recorded only on the instance.
        const std::string subclients = "APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId JOIN "
                                       "APP_InstanceName i ON i.id = b.instanceId WHERE i.appTypeId = " +
                                       at;
        // The request asks for differential backups, so each subclient outside the Databases set
        // has to be at level 4. Counting the ones that are not, and expecting 0, covers however
        // many the install creates.
        EXPECT_EQ(count(subclients + " AND b.name <> 'Databases' AND s.backupLevel <> 4"), 0) << "differential backups";
        EXPECT_EQ(count("APP_BackupSetName WHERE name = 'Databases' AND spdb = 1"), c.databaseSet ? 1 : 0);
        // The mark has to be on both the backup set and its subclient: the query above checks the
        // column of the set, this one the property of the subclient. The property name is a macro
        // pasted between string literals, so it has to stay a literal.
        EXPECT_EQ(count(subclients + " AND b.name = 'Databases' AND s.id IN (SELECT subclientId FROM "
                                     "APP_SubclientProp WHERE attrName = '" NX_SUBCLIENT_PROP_SPDB
                                     "' AND attrVal = '1')"),
                  c.databaseSet ? 1 : 0);
        EXPECT_EQ(value("SELECT c.kind || '|' || c.path FROM APP_SubclientContent c JOIN APP_Subclient s ON s.id = "
                        "c.subclientId "
                        "JOIN APP_BackupSetName b ON b.id = s.backupSetId JOIN APP_InstanceName i ON i.id = "
                        "b.instanceId WHERE i.appTypeId = " +
                        at + " AND b.name <> 'Databases'"),
                  c.content);
        // Two cases install package 101 for the same client. The rollback lets the second start
        // without the agent, account and content of the first.
        m_tran->rollbackTran();
    }
    expectNoSecretInLogs();
}

// Installs once, then reads the same stored account twice as a remote peer, with and without
// admission. Everything but the password has to be identical in both answers.
TEST_F(DatabaseCollaborationHandlerTest, TheRemoteSQLAccountIsReadBackWithItsPasswordOnlyForAnAdmittedRequester)
{
    const std::string password = stored("remote-sql-secret");
    ASSERT_TRUE(install(start(packageXml(101) + sharePointXml(password)))) << clientErrorText();
    commit();
    for (const bool admitted : {true, false}) {
        SCOPED_TRACE(admitted ? "admitted" : "not admitted");
        start(packageXml(101),
              {.operation = NXInstallManager::GET_CLIENT_CONFIG, .origin = CNMessageOrigin::RemotePeer}, false);
        // Admission is a mark on the run's cache. It has to be set between start() and the
        // initialization below, which is why this run was started with initialize false.
        if (admitted)
            m_cache->SetRequesterAdmittedForClient();
        ASSERT_TRUE(m_processor->InitializeAndValidateXML());
        auto response = readBack();
        auto* node = NXPackageNode<SharePointInfo>(response.get(), Components::sharePoint, false);
        ASSERT_NE(node, nullptr);
        auto* server = node->getObjectAccessor<KELServerInfo>(SharePointInfo::server, false);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(server->getstring(KELServerInfo::serverName), "sp01");
        EXPECT_EQ(server->getint64(KELServerInfo::version), 15);
        EXPECT_EQ(node->getint64(SharePointInfo::bDifferentialBackup), 1);
        auto* account = node->getObjectAccessor<UserPassword>(SharePointInfo::SQLUserAccount, false);
        ASSERT_NE(account, nullptr);
        // Stored is the single text CORP/sqladm; the read back has to split it at the slash into
        // domain and user name again.
        EXPECT_EQ(account->getstring(UserPassword::domainName), "CORP");
        EXPECT_EQ(account->getstring(UserPassword::userName), "sqladm");
        // The account node is present for both requesters, but the one who is not admitted gets an
        // empty password in it.
        EXPECT_EQ(account->getpstringobject(UserPassword::password).str(), admitted ? password : "");
        m_tran->rollbackTran();
    }
    expectNoSecretInLogs();
}

TEST_F(DatabaseCollaborationHandlerTest, ASharePointValueThatCannotBeStoredFailsTheStepWithItsMessage)
{
    const std::string password = stored("remote-sql-secret");
    // Each case picks its own table and event. Marking the backup set is an update of an existing
    // row, whereas the subclient mark and the user name are inserted properties. The condition is
    // a std::string because the last one is put together at run time.
    const struct Case {
        const char* what;
        const char* table;
        const char* event;
        std::string when;
        long long message;
    } cases[] = {
        {"database backup set mark", "APP_BackupSetName", "UPDATE", "NEW.spdb = 1", NX_MSG_SPDB_MARK_FAILED},
        {"database subclient mark", "APP_SubclientProp", "INSERT", "NEW.attrName = '" NX_SUBCLIENT_PROP_SPDB "'",
         NX_MSG_SPDB_MARK_FAILED},
        {"remote SQL user name", "APP_AgentProp", "INSERT",
         "NEW.attrName = '" + std::string(ApplicationTypeSharePointV2Doc::NX_AGENT_PROP_USER) + "'",
         kMsgPropertiesNotSet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor = start(packageXml(101) + sharePointXml(password));
        refuse(c.table, c.event, c.when);
        EXPECT_FALSE(install(processor));
        EXPECT_EQ(clientError(), c.message);
        m_tran->rollbackTran();
    }
    expectNoSecretInLogs();
}

// Puts an agent of an older release into the database, runs the install as an upgrade to 16 and
// checks the recorded release, the last backup time and that no object is added.
TEST_F(DatabaseCollaborationHandlerTest, ReleaseUpgradeOfTheSharePointAgentUpgradesWhatExistsAndForcesFullOnlyFrom14)
{
    const std::string password = stored("remote-sql-secret");
    constexpr int kRequestedNewer = CLIENT_UPGRADE_REQUESTED | CLIENT_UPGRADE_NEWER;
    // A last backup time of 0 is the sign of a forced full backup; 1700000000 is the untouched
    // start value. In the last case the agent's release is already 16 although the step fails,
    // since the forced backup comes after the agent's upgrade; when that upgrade itself fails,
    // both values stay old.
    const struct Case {
        const char* what;
        int previousRelease;
        int upgradeFlags;
        const char* fault;    // operation made to fail
        bool refuseForceFull; // the reset of the subclients' last backup refused
        bool succeeds;
        long long message;
        const char* release;    // the agent's recorded release afterwards
        const char* lastBackup; // the default subclient's last backup time afterwards
    } cases[] = {
        {"from release 14: upgraded and the next backup forced full", 14, kRequestedNewer, nullptr, false, true, 0,
         "16", "0"},
        {"from release 15: upgraded, backups left as they are", 15, kRequestedNewer, nullptr, false, true, 0, "16",
         "1700000000"},
        {"a newer release found without a requested upgrade: the properties are stored too", 14, CLIENT_UPGRADE_NEWER,
         nullptr, false, true, 0, "16", "0"},
        {"the agent's upgrade fails", 14, kRequestedNewer, NXIM_OP_AGENT_RELEASE_UPGRADE, false, false,
         NXInstallManagerApplication::NX_MSG_AGENT_UPGRADE_FAILED, "14", "1700000000"},
        {"the forced full backup cannot be written", 14, kRequestedNewer, nullptr, true, false, kMsgPropertiesNotSet,
         "16", "1700000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto& processor = start(packageXml(101) + sharePointXml(password, 16),
                                {.release = 16, .previousRelease = c.previousRelease, .upgradeFlags = c.upgradeFlags});
        // The agent as installed at the previous release, with a backup behind
        // its default subclient.
        sql("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 101)");
        sql("INSERT INTO APP_STXName (clientId, appTypeId) VALUES (5, 83)");
        sql("INSERT INTO APP_AgentProp (componentNameId, attrName, attrVal) SELECT id, 'Release Id', '" +
            std::to_string(c.previousRelease) + "' FROM APP_STXName WHERE clientId = 5 AND appTypeId = 83");
        // Creates the default instance, backup set and subclient as an earlier install would have
        // left them. It has to come before the next statement, which gives the existing subclients
        // their backup time.
        ApplicationId appId(2, 5, kSPAgentAppType, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, DefaultSubclientName);
        ASSERT_EQ(appId.createApplicationId(m_tran.get()), 0);
        sql("UPDATE APP_Subclient SET lastBackupTime = 1700000000");
        // Taken after the agent has been set up and before the upgrade, so an equal count
        // afterwards means the upgrade created no subclient.
        const long long subclients = count("APP_Subclient");
        // Installed only after the start value was written, and limited to a time of 0, so it
        // stops the reset alone and not other updates of the subclient.
        if (c.refuseForceFull)
            refuse("APP_Subclient", "UPDATE", "NEW.lastBackupTime = 0");
        // Held in a local variable until the end of the pass, so it spans the install and the
        // checks. Cases without a failing operation pass a null pointer.
        const auto arm = armed(c.fault, 5);

        EXPECT_EQ(install(processor), c.succeeds) << clientErrorText();
        EXPECT_EQ(clientError(), c.message) << clientErrorText();
        EXPECT_EQ(agentProperty(kSPAgentAppType, "Release Id"), c.release);
        EXPECT_EQ(value("SELECT lastBackupTime FROM APP_Subclient WHERE id = (SELECT s.id FROM APP_Subclient s JOIN "
                        "APP_BackupSetName b ON b.id = s.backupSetId JOIN APP_InstanceName i ON i.id = b.instanceId "
                        "WHERE i.appTypeId = 83 AND s.name = '" +
                        std::string(DefaultSubclientName) + "')"),
                  c.lastBackup);
        if (c.succeeds) {
            // Nothing new is created (no "Databases" set, no content), the
            // properties of a requested upgrade are left as they are (stored,
            // the agent's version with them, otherwise), and the agent is
            // upgraded once.
            const bool requested = (c.upgradeFlags & CLIENT_UPGRADE_REQUESTED) != 0;
            EXPECT_EQ(countNew("Skip SharePoint property update for upgrade."), requested ? 1 : 0);
            // With both flags set the properties are skipped and no version is stored, so the
            // value is empty. With only the newer-release flag the request's version 16 is
            // written.
            EXPECT_EQ(agentProperty(kSPAgentAppType, "Version"), requested ? "" : "16");
            EXPECT_EQ(count("APP_BackupSetName WHERE name = 'Databases'"), 0);
            EXPECT_EQ(count("APP_Subclient"), subclients);
            EXPECT_EQ(count("APP_SubclientContent"), 0);
            EXPECT_EQ(countNew("Successfully upgraded apptype [83] for clientID [5]"), 1);
        }
        m_tran->rollbackTran();
    }
    expectNoSecretInLogs();
}

// ---- Mail-database and document partitions --------------------------------------------

std::string partitionsXml(const char* node, std::initializer_list<std::pair<std::string, std::string>> partitions)
{
    // Writes one instances element for each pair, in the order given, which the read back test
    // depends on when it looks at index 2. Names and paths are not escaped, so quotes or
    // ampersands in them would break the XML.
    std::string xml = "<" + std::string(node) + ">";
    for (const auto& [name, path] : partitions)
        xml += "<instances instanceName=\"" + name + "\" path=\"" + path + "\"/>";
    return xml + "</" + node + ">";
}

std::string joined(const std::string& name, const std::string& path)
{
    // The form in which a partition is stored as an instance name: name, one separator byte, path.
    // The first operand has to stay a std::string, because adding a char to a plain character
    // pointer would move the pointer.
    return name + NX_PARTITION_SEPARATOR + path;
}

TEST_F(DatabaseCollaborationHandlerTest, EachPartitionBecomesAnInstanceAndReadsBackIntoItsPackageNode)
{
    // Each case has a client of its own, 5 to 7, so the committed rows of one pass do not mix with
    // those of the next. Only the mail-database package gets a transaction log subclient.
    const struct Case {
        int package;
        int appType;
        const char* node;
        CNFieldKey field;
        bool transactionLogs;
        int clientId;
    } cases[] = {
        {201, kNotesDBAppType, "lotusNotesDB", Components::lotusNotesDB, true, 5},
        {202, kNotesDocAppType, "lotusNotesDoc", Components::lotusNotesDoc, false, 6},
        {203, kNotesDoc2AppType, "lotusNotesDoc2", Components::lotusNotesDoc2, false, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        const std::string at = std::to_string(c.appType);
        const std::string client = std::to_string(c.clientId);
        auto& processor = start(packageXml(c.package) + partitionsXml(c.node, {{"mail1", "/notes/mail1"},
                                                                               {"mail2", "/notes/mail2"},
                                                                               {"mail3", "/srv/notes data/mail3"}}),
                                {.clientId = c.clientId});
        EXPECT_EQ(processor.GetApplicationObjects().size(), 3u) << "one object per partition";
        ASSERT_TRUE(install(processor)) << clientErrorText();
        for (const auto& [name, path] : {std::pair<std::string, std::string>{"mail1", "/notes/mail1"},
                                         {"mail2", "/notes/mail2"},
                                         {"mail3", "/srv/notes data/mail3"}}) {
            NXDBRows rows;
            // The joined name is bound as a parameter and not pasted into the SQL text, so the
            // separator byte and the space in the third path reach the comparison unchanged.
            ASSERT_EQ(NXDBQuery(m_tran.get(),
                                "SELECT count(*) FROM APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId "
                                "JOIN APP_InstanceName i ON i.id = b.instanceId WHERE i.clientId = ? AND "
                                "i.appTypeId = ? AND i.name = ?",
                                {DBValue(c.clientId), DBValue(c.appType), DBValue(joined(name, path))}, &rows),
                      NXDB_OK);
            // Two subclients mean the default one and the one for transaction logs; the document
            // packages have the default one alone.
            EXPECT_EQ(rows[0][0].i, c.transactionLogs ? 2 : 1) << name;
        }
        // Counts over all partitions of the client: three partitions give three marked log
        // subclients, the document packages none.
        EXPECT_EQ(count("APP_Subclient s JOIN APP_SubclientProp p ON p.subclientId = s.id JOIN APP_BackupSetName b "
                        "ON b.id = s.backupSetId JOIN APP_InstanceName i ON i.id = b.instanceId WHERE i.clientId = " +
                        client + " AND s.name = '" + std::string(LNDBTransactionLogsSubclient) +
                        "' AND p.attrName = '" NX_SUBCLIENT_PROP_TRANLOG "' AND p.attrVal = '1'"),
                  c.transactionLogs ? 3 : 0);
        // A stored instance that is no partition is not reported.
        sql("INSERT INTO APP_InstanceName (clientId, appTypeId, name) VALUES (" + client + ", " + at + ", 'plain')");
        commit();

        start(packageXml(c.package), {.operation = NXInstallManager::GET_CLIENT_CONFIG, .clientId = c.clientId});
        // Without partitions in the request there is one object for the package, and it reports
        // every stored partition. During the install the same package had three objects.
        EXPECT_EQ(m_processor->GetApplicationObjects().size(), 1u);
        auto response = readBack();
        // The three packages differ in the response node they fill. Exactly the case's own node
        // may be set, so a handler writing into a sibling's node is noticed here.
        for (CNFieldKey other : {Components::lotusNotesDB, Components::lotusNotesDoc, Components::lotusNotesDoc2})
            EXPECT_EQ(response->isSet(other), other.fieldId == c.field.fieldId);
        auto* node = NXPackageNode<LotusNotesInfo>(response.get(), c.field, false);
        ASSERT_NE(node, nullptr);
        const CNMessageList* list = node->getlistobject(LotusNotesInfo::instances);
        ASSERT_NE(list, nullptr);
        // The instance named plain has no separator and is left out, so three entries remain. The
        // third is checked in full because its path contains a space.
        ASSERT_EQ(list->size(), 3u);
        EXPECT_EQ((*list)[2].getstring(KELApplicationInstance::instanceName), "mail3");
        EXPECT_EQ((*list)[2].getstring(KELApplicationInstance::path), "/srv/notes data/mail3");
        commit();
    }
}

TEST_F(DatabaseCollaborationHandlerTest, APartitionThatDoesNotFitOrHoldsTheSeparatorIsRefusedBeforeAnythingIsWritten)
{
    // Both strings are built from the limits themselves, so the cases stay on the boundary if a
    // limit changes: exactly at it is accepted, one more byte is refused.
    const std::string name254(NX_PARTITION_NAME_MAX, 'n');
    const std::string path255(NX_PARTITION_PATH_MAX, 'p');
    const struct Case {
        const char* what;
        std::string name;
        std::string path;
        bool refused;
    } cases[] = {
        {"name and path at their bounds", name254, path255, false},
        {"name one byte too long", name254 + "n", "/p", true},
        {"path one byte too long", "mail", path255 + "p", true},
        {"separator in the name", "ma" + std::string(1, NX_PARTITION_SEPARATOR) + "il", "/p", true},
        {"separator in the path", "mail", "/p" + std::string(1, NX_PARTITION_SEPARATOR), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The request's text cannot carry the separator byte: the partition
        // is put into the parsed node.
        auto& processor = start(packageXml(201) + partitionsXml("lotusNotesDB", {{"x", "y"}}), {}, false);
        auto* node = NXPackageNode<LotusNotesInfo>(m_components, Components::lotusNotesDB, false);
        ASSERT_NE(node, nullptr);
        // The reference is essential, as the two setters have to change the item inside the parsed
        // request. The x and y of the XML only serve to have one partition there to overwrite.
        auto& partition = node->getlistobject(LotusNotesInfo::instances, false)->item<KELApplicationInstance>(0);
        partition.setstring(KELApplicationInstance::instanceName, c.name);
        partition.setstring(KELApplicationInstance::path, c.path);
        // Called after the values were replaced, since the check of the partition happens here.
        // The call succeeds even for a refused partition; the refusal is kept on the object and
        // turns into a failure when install() runs.
        ASSERT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        auto* object = handler<NxLotusNotesDB>(201);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->IsPartitionRefused(), c.refused);
        EXPECT_EQ(install(processor), !c.refused) << clientErrorText();
        EXPECT_EQ(clientError(), c.refused ? static_cast<long long>(NX_MSG_PARTITION_REFUSED) : 0);
        // A refused partition leaves neither an instance nor an agent row behind. An accepted one
        // gives exactly one instance, so no extra default instance appears beside the partition.
        EXPECT_EQ(count("APP_InstanceName WHERE appTypeId = 85"), c.refused ? 0 : 1);
        EXPECT_EQ(count("APP_STXName WHERE appTypeId = 85"), c.refused ? 0 : 1);
        // The first case is accepted and writes rows. Without the rollback they would be counted
        // in the refused cases, which expect 0.
        m_tran->rollbackTran();
    }
}

TEST_F(DatabaseCollaborationHandlerTest, ATransactionLogSubclientThatCannotBeMarkedFailsTheStep)
{
    // The mail-database package is used because it is the one that creates a transaction log
    // subclient. A single partition is enough for the log line below to be expected once.
    auto& processor = start(packageXml(201) + partitionsXml("lotusNotesDB", {{"mail1", "/notes/mail1"}}));
    refuse("APP_SubclientProp", "INSERT", "NEW.attrName = '" NX_SUBCLIENT_PROP_TRANLOG "'");
    EXPECT_FALSE(install(processor));
    EXPECT_EQ(clientError(), static_cast<long long>(NX_MSG_TRANLOG_MARK_FAILED));
    EXPECT_EQ(countNew("Failed to set the subclient property for transaction logs."), 1);
}

TEST_F(DatabaseCollaborationHandlerTest, DeconfiguringThePartitionedPackageDeletesEveryPartition)
{
    ASSERT_TRUE(install(start(packageXml(202) +
                              partitionsXml("lotusNotesDoc", {{"mail1", "/notes/mail1"}, {"mail2", "/notes/mail2"}}))))
        << clientErrorText();
    // Makes sure the package is recorded as installed before it is de-configured. The insert is
    // ignored if such a row already exists.
    sql("INSERT OR IGNORE INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (5, 202)");
    commit();
    auto& processor = start(packageXml(202), {.operation = NXInstallManager::DECONFIGURE_PACKAGES});
    // The request names no partition, so a single object stands for the package. The checks below
    // show that it reaches both installed instances.
    ASSERT_EQ(processor.GetApplicationObjects().size(), 1u);
    ASSERT_TRUE(processor.DeConfigureApplications()) << clientErrorText();
    EXPECT_EQ(count("APP_InstanceName WHERE clientId = 5 AND appTypeId = 86 AND deleted = 0"), 0);
    // The agent's row has to remain, with the lowest bit of its status set. Looking for the row
    // itself tells this apart from a plain removal, which would give 0.
    EXPECT_EQ(count("APP_STXName WHERE clientId = 5 AND appTypeId = 86 AND (status & 1) = 1"), 1);
}

} // namespace
