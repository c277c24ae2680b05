// The Exchange agents' settings on a real domain database: the account as
// stored and read back, the backup level of the subclients, the mailbox
// agent's nodes, the public-folder content, and the service-account password
// only in stored form, only for a requester admitted for the client and never
// in a log.
#include "application/NXInstallMgrExchange.h"
#include "foundation/NXInstallUtils.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXApplicationType.h"
#include "support/NXRequesterSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using Common::UserPassword;
using NXInstallManager::KELServerInfo;

// Must match the APP_StxType rows that SetUp inserts as literals, 53 for the database agent and 54
// for the mailbox agent.
constexpr unsigned long kExchangeDb = 53;
constexpr unsigned long kMailbox = 54;

// Fixture with two clients, 10 and 11, and one installer user whose right covers client 10 only.
// Agents are not set up here. Each test calls configure for the client and agent it needs, so an
// agent that was not configured serves as the missing case.
class ExchangePropertiesTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_expectLogs = true;
        exec("INSERT INTO APP_Client (id, name) VALUES (10, 'exch10'), (11, 'exch11')");
        exec("INSERT INTO APP_StxType (type, name) VALUES (53, 'Exchange Database'), (54, 'Exchange Mailbox')");
        m_installer = createUser("inst1", "inst-pw-2");
        // The grant names client 10 alone. The getter test relies on client 11 having none, so
        // widening it would break the check that the password is withheld there.
        grant(m_installer, NX_CAP_INSTALL_CLIENT, NX_SEC_ENTITY_CLIENT, 10);
        m_token = issueToken(m_installer);
        // m_password holds the stored form, which tests write to the database and compare with
        // directly. The plain text goes into m_secrets, the list of strings that must not turn up
        // in a log.
        m_password = stored("svc-exchange-pw-9");
        m_secrets.push_back("svc-exchange-pw-9");
    }

    // The agent on the client with its default subclient and, when asked,
    // a second subclient in the same backup set.
    std::unique_ptr<ApplicationId> configure(unsigned long clientId, unsigned long appTypeId, bool second = false)
    {
        // The agent type is created on the client before any subclient of it. The EXPECT checks do
        // not stop the helper, so a failed step is reported and the object is still returned.
        EXPECT_EQ(NXApplicationType(clientId, appTypeId).create(nullptr), 0);
        if (second) {
            ApplicationId other(2, clientId, appTypeId, NX_DEFAULT_INSTANCE_ID, DefaultBackupSetName, "second");
            EXPECT_EQ(other.createApplicationId(nullptr), 0);
        }
        // The caller owns the returned object, which names the default subclient even when
        // "second" exists. Passing it to the setter is therefore enough to show whether the level
        // reaches the other subclient too.
        auto appId = std::make_unique<ApplicationId>(2, clientId, appTypeId, NX_DEFAULT_INSTANCE_ID,
                                                     DefaultBackupSetName, DefaultSubclientName);
        EXPECT_EQ(appId->createApplicationId(nullptr), 0);
        return appId;
    }

    // The column name is pasted into the SQL, so pass only literals. The isDefault filter selects
    // the client's default instance, the row the tests expect the Exchange settings in.
    std::string instance(const std::string& column, unsigned long clientId = 10)
    {
        return text("SELECT " + column + " FROM APP_InstanceName WHERE clientId = " + std::to_string(clientId) +
                    " AND isDefault = 1");
    }

    // Gives name:level pairs sorted by name, such as "default:4,second:4". There is no filter on
    // client or on deleted, so rows marked deleted still appear, which the last check of the first
    // test needs.
    std::string levels()
    {
        return text("SELECT group_concat(s.name || ':' || s.backupLevel, ',') FROM (SELECT s.* FROM APP_Subclient s "
                    "ORDER BY s.name) s");
    }

    int m_installer = 0;
    std::string m_token, m_password;
};

TEST_F(ExchangePropertiesTest, AccountStoredAndBackupLevelSet)
{
    // All cases write to this one instance, so each must replace what the one before left.
    // "CORP/svc" has to become "svc" once the domain is empty, and the user must be blank again in
    // the last case. The levels alternate 4, 2, 4, 2, so a call that wrote nothing would be
    // noticed.
    auto appId = configure(10, kExchangeDb, true);
    struct Case {
        const char* what;
        const char* domain; // null: not set
        const char* user;   // null: no account node
        bool level;
        std::string storedUser, levels;
    } cases[] = {
        {"domain and user", "CORP", "svc", true, "CORP/svc", "default:4,second:4"},
        {"an empty domain is not stored", "", "svc", false, "svc", "default:2,second:2"},
        {"no domain", nullptr, "svc", true, "svc", "default:4,second:4"},
        {"no account node", nullptr, nullptr, false, "", "default:2,second:2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KELServerInfo server;
        server.setstring(KELServerInfo::serverName, "mail01");
        UserPassword account;
        // Null leaves the field unset while "" sets it to an empty string. Both must store "svc"
        // without a leading slash.
        if (c.domain)
            account.setstring(UserPassword::domainName, c.domain);
        if (c.user) {
            account.setstring(UserPassword::userName, c.user);
            bstring password;
            password = m_password;
            account.setpstringobject(UserPassword::password, password);
        }
        ASSERT_EQ(
            SetExchangeDBProperties(kExchangeDb, appId.get(), &server, c.user ? &account : nullptr, c.level, nullptr),
            0);
        EXPECT_EQ(instance("serverName"), "mail01");
        EXPECT_EQ(instance("userName"), c.storedUser);
        EXPECT_EQ(levels(), c.levels);
        const std::string storedPassword = instance("password");
        if (c.user) {
            // The account carried the password in stored form already, so it must arrive unchanged
            // and not be encoded a second time.
            EXPECT_EQ(storedPassword, m_password);
        } else {
            // The placeholder is kept in stored form, as every password is.
            m_secrets.push_back(storedPassword);
            std::string plain;
            ASSERT_EQ(UtilDecrypt(storedPassword.c_str(), plain), 0);
            // Without an account the column still holds a value that decrypts to exactly one
            // character. Only the length is checked, not which character it is.
            EXPECT_EQ(plain.size(), 1u);
        }
    }

    // A backup set without (live) subclients: the account is stored, no
    // backup level written.
    exec("UPDATE APP_Subclient SET deleted = 1, backupLevel = 0");
    KELServerInfo server;
    // A new server name proves that this call wrote the instance. The levels were reset to 0
    // beforehand, so a 4 written to a deleted subclient would show up below.
    server.setstring(KELServerInfo::serverName, "mail02");
    EXPECT_EQ(SetExchangeDBProperties(kExchangeDb, appId.get(), &server, nullptr, true, nullptr), 0);
    EXPECT_EQ(instance("serverName"), "mail02");
    EXPECT_EQ(levels(), "default:0,second:0");
}

TEST_F(ExchangePropertiesTest, SetterFailures)
{
    auto appId = configure(10, kExchangeDb);
    KELServerInfo server;
    server.setstring(KELServerInfo::serverName, "mail01");
    EXPECT_EQ(SetExchangeDBProperties(kExchangeDb, nullptr, &server, nullptr, true, nullptr), -1);
    EXPECT_EQ(SetExchangeDBProperties(kExchangeDb, appId.get(), nullptr, nullptr, true, nullptr), -1);
    // SetUp inserts no client 999, so the object is valid in memory but has no instance to store
    // to.
    ApplicationId missing(2, 999);
    EXPECT_EQ(SetExchangeDBProperties(kExchangeDb, &missing, &server, nullptr, true, nullptr), -1);

    // A password that is not in stored form is refused, and not logged.
    UserPassword account;
    account.setstring(UserPassword::userName, "svc");
    bstring plain;
    plain = std::string("plain-text-pw-3");
    m_secrets.push_back("plain-text-pw-3");
    account.setpstringobject(UserPassword::password, plain);
    EXPECT_EQ(SetExchangeDBProperties(kExchangeDb, appId.get(), &server, &account, true, nullptr),
              NX_ERR_EXCHANGE_SETTING);
    // Nothing earlier in this test stored a password, so an empty column shows that the refused
    // call left none behind.
    EXPECT_EQ(instance("password"), "");

    // A failed subclient listing is the result.
    NxFaultInjection::ScopedArm arm(NXAM_OP_CLIENT_APP_LIST, 31);
    // The injected code 31 comes back unchanged. The fault is armed after the other calls so that
    // it affects this one only.
    EXPECT_EQ(SetExchangeDBProperties(kExchangeDb, appId.get(), &server, nullptr, true, nullptr), 31);
}

TEST_F(ExchangePropertiesTest, DatabaseAgentGettersAndThePasswordPerRequester)
{
    configure(10, kExchangeDb);
    // The user name contains a second slash on purpose. The split is at the first one, giving
    // domain "CORP" and user "svc/backup".
    exec("UPDATE APP_InstanceName SET serverName = 'mail01', userName = 'CORP/svc/backup', password = '" + m_password +
         "' WHERE clientId = 10");
    exec("UPDATE APP_Subclient SET backupLevel = 4");
    // The cases differ in where the request comes from and whether it carries a token. Internal
    // and local requests get the password without one, a remote request only with the token of a
    // user who holds the right.
    struct Case {
        const char* what;
        CNMessageOrigin origin;
        bool token;
        bool withPassword;
    } cases[] = {
        {"internal", CNMessageOrigin::Internal, false, true},
        {"local peer", CNMessageOrigin::LocalPeer, false, true},
        {"remote without identity", CNMessageOrigin::RemotePeer, false, false},
        {"remote user with the right on the client", CNMessageOrigin::RemotePeer, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request =
            nxrequester::request(c.origin, nxcachetest::Entry{.name = "exch10"}, "inst1", c.token ? m_token : "");
        // The cache is given a raw pointer to the request. Declaring the request first means it is
        // destroyed after the cache.
        NXCache cache;
        nxrequester::use(cache, request.get());
        KELServerInfo server;
        UserPassword account;
        bool full = false;
        ASSERT_EQ(GetExchangeDBProperties(10, kExchangeDb, &server, &account, &full, nullptr, &cache), 0);
        EXPECT_EQ(server.getstring(KELServerInfo::serverName), "mail01");
        EXPECT_EQ(account.getstring(UserPassword::domainName), "CORP");
        EXPECT_EQ(account.getstring(UserPassword::userName), "svc/backup");
        // Withholding the password is not an error: the call still returns 0 and fills in server,
        // domain and user.
        EXPECT_EQ(account.getpstringobject(UserPassword::password).str(), c.withPassword ? m_password : "");
        EXPECT_TRUE(full);
    }

    // The same client entry for another client: no right there.
    configure(11, kExchangeDb);
    // The row does hold a password, so the empty result below can only mean it was withheld, not
    // that there was none.
    exec("UPDATE APP_InstanceName SET password = '" + m_password + "' WHERE clientId = 11");
    auto request =
        nxrequester::request(CNMessageOrigin::RemotePeer, nxcachetest::Entry{.name = "exch11"}, "inst1", m_token);
    NXCache cache;
    nxrequester::use(cache, request.get());
    UserPassword account;
    ASSERT_EQ(GetExchangeDBProperties(11, kExchangeDb, nullptr, &account, nullptr, nullptr, &cache), 0);
    EXPECT_TRUE(account.getpstringobject(UserPassword::password).empty());

    // Null nodes only check the default instance; a client without one fails.
    EXPECT_EQ(GetExchangeDBProperties(10, kExchangeDb, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    // Only the database agent was configured on client 10, so asking for the mailbox agent finds
    // no default instance.
    EXPECT_EQ(GetExchangeDBProperties(10, kMailbox, nullptr, nullptr, nullptr, nullptr, nullptr), 100);
    // Preset values show that a failing call leaves all three outputs alone.
    std::string name = "kept", user = "kept", password = "kept";
    EXPECT_EQ(GetExchangeDBServerInfo(10, kMailbox, name, user, password, nullptr), 100);
    EXPECT_EQ(name + user + password, "keptkeptkept");

    // Backup level other than 4, or no default subclient: not full.
    bool full = true;
    // The flag starts as true, so reading false proves the getter wrote it. The same is done again
    // for the deleted subclients.
    exec("UPDATE APP_Subclient SET backupLevel = 2");
    ASSERT_EQ(GetExchangeDBProperties(10, kExchangeDb, nullptr, nullptr, &full, nullptr, nullptr), 0);
    EXPECT_FALSE(full);
    full = true;
    exec("UPDATE APP_Subclient SET deleted = 1");
    ASSERT_EQ(GetExchangeDBProperties(10, kExchangeDb, nullptr, nullptr, &full, nullptr, nullptr), 0);
    EXPECT_FALSE(full);
}

TEST_F(ExchangePropertiesTest, MailboxAgentNodes)
{
    configure(10, kMailbox);
    exec("UPDATE APP_InstanceName SET serverName = 'mail01', userName = 'svc', password = '" + m_password +
         "', profileName = 'Backup Profile', mailboxName = 'svc-mailbox' WHERE clientId = 10");
    // The version is kept as text in a property row tied to the agent's APP_STXName id, and the
    // getter turns '15' into the number 15.
    exec("INSERT INTO APP_AgentProp (componentNameId, attrName, attrVal) SELECT id, 'Version', '15' FROM APP_STXName "
         "WHERE clientId = 10");
    KELServerInfo server;
    NXInstallManager::ExchangeProfile profile;
    UserPassword account;
    // No cache is passed here, and the password is still expected. The remote request further down
    // supplies one and gets none.
    ASSERT_EQ(GetExchangeMBProperties(10, kMailbox, &server, &profile, &account, nullptr, nullptr), 0);
    EXPECT_EQ(server.getint64(KELServerInfo::version), 15);
    EXPECT_EQ(server.getstring(KELServerInfo::serverName), "mail01");
    EXPECT_EQ(profile.getstring(NXInstallManager::ExchangeProfile::profileName), "Backup Profile");
    EXPECT_EQ(profile.getstring(NXInstallManager::ExchangeProfile::mailboxName), "svc-mailbox");
    EXPECT_EQ(account.getstring(UserPassword::userName), "svc");
    EXPECT_EQ(account.getstring(UserPassword::domainName), "");
    EXPECT_EQ(account.getpstringobject(UserPassword::password).str(), m_password);

    // A remote requester without identity gets no password.
    auto request = nxrequester::request(CNMessageOrigin::RemotePeer, nxcachetest::Entry{.name = "exch10"});
    NXCache cache;
    nxrequester::use(cache, request.get());
    UserPassword remote;
    ASSERT_EQ(GetExchangeMBProperties(10, kMailbox, nullptr, nullptr, &remote, nullptr, &cache), 0);
    EXPECT_EQ(remote.getstring(UserPassword::userName), "svc");
    EXPECT_TRUE(remote.getpstringobject(UserPassword::password).empty());

    // A version that is no number, or none recorded: 0. No default instance:
    // -1 and nothing touched.
    for (const char* sql : {"UPDATE APP_AgentProp SET attrVal = '15x'", "DELETE FROM APP_AgentProp"}) {
        SCOPED_TRACE(sql);
        exec(sql);
        KELServerInfo noVersion;
        // Starting from 9 shows that 0 is really written. '15x' must not be read as 15.
        noVersion.setint64(KELServerInfo::version, 9);
        ASSERT_EQ(GetExchangeMBProperties(10, kMailbox, &noVersion, nullptr, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(noVersion.getint64(KELServerInfo::version), 0);
    }
    // Client 11 has no agent in this test. The mailbox getter reports that as -1, whereas the
    // database getter returns 100.
    KELServerInfo untouched;
    NXInstallManager::ExchangeProfile untouchedProfile;
    UserPassword untouchedAccount;
    EXPECT_EQ(GetExchangeMBProperties(11, kMailbox, &untouched, &untouchedProfile, &untouchedAccount, nullptr, nullptr),
              -1);
    EXPECT_FALSE(untouched.isSet(KELServerInfo::serverName));
    EXPECT_FALSE(untouchedProfile.isSet(NXInstallManager::ExchangeProfile::profileName));
    EXPECT_FALSE(untouchedAccount.isSet(UserPassword::userName));
}

TEST_F(ExchangePropertiesTest, PublicFolderDefaultContent)
{
    auto appId = configure(10, kExchangeDb);
    ASSERT_EQ(SetDefaultSubClientContentForExPublicFolder(appId.get(), nullptr), 0);
    // The C++ literal is the three characters \MB. A second content row would add a comma and fail
    // the comparison.
    EXPECT_EQ(text("SELECT group_concat(path, ',') FROM APP_SubclientContent"), "\\MB");
    EXPECT_EQ(SetDefaultSubClientContentForExPublicFolder(nullptr, nullptr), -1);
    ApplicationId missing(2, 999);
    EXPECT_EQ(SetDefaultSubClientContentForExPublicFolder(&missing, nullptr), -1);
    // Shows that the subclient loads normally, so the failure below comes from the injected fault.
    ASSERT_NE(appId->getSubclient(nullptr), nullptr);
    NxFaultInjection::ScopedArm arm(NXAM_OP_SUBCLIENT, 8);
    // Unlike the listing fault in SetterFailures, the injected code 8 is not passed on but
    // replaced by the general setting error.
    EXPECT_EQ(SetDefaultSubClientContentForExPublicFolder(appId.get(), nullptr), NX_ERR_EXCHANGE_SETTING);
}

} // namespace
