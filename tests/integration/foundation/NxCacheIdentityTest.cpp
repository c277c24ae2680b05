// The requesting user of the request cache on a real domain database, the
// real SDK login and real job tables: identity as a table over the request's
// origin, its credentials, a push-install job and a stated user id, and the
// rules around it. No password or token may reach a log file.
#include "foundation/NxInstallMgrCache.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using Common::UserPassword;
using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientSetup;
using nxcachetest::Entry;

constexpr int kStatedUser = 77;
constexpr long long kJobListingA = 50; // lists the entry "clientA" only
constexpr long long kJobListingZ = 51; // lists "clientZ" only

// Account and Token share one password field in the request. When a token is present it takes the
// place of the password, so Account then decides nothing but the user name that is sent.
enum class Account { Right, Wrong, Absent };
enum class Token { Valid, Expired, Absent };
enum class Job { ListsEntry, ListsOther, Absent };

const char* name(CNMessageOrigin o)
{
    return o == CNMessageOrigin::Internal ? "internal" : o == CNMessageOrigin::LocalPeer ? "local" : "remote";
}

// Four users keep the sources of an identity apart: alice logs in by password, carol by token,
// owner is known through the push-install jobs alone, and dave is the one who need not log in.
// Whichever id comes back tells which source won.
class NxCacheIdentityTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_expectLogs = true;
        m_alice = createUser("alice", "alice-pw-1");
        m_carol = createUser("carol", "carol-pw-2");
        m_owner = createUser("owner", "owner-pw-3");
        m_dave = createUser("dave", "dave-pw-4", "", true, "dave@example.com");
        // Every user but dave must log in. Without this, an account name alone could establish
        // alice, and the wrong-password rows would prove nothing.
        exec("UPDATE SEC_User SET loginRequired = 1 WHERE id <> " + std::to_string(m_dave));
        m_token = issueToken(m_carol);
        m_expired = issueToken(m_carol);
        // The token issued last has the highest rowid, so this expires m_expired and leaves
        // m_token valid. Issuing another token between these two steps would expire the wrong one.
        exec("UPDATE SEC_SessionToken SET expires = 1 WHERE rowid = (SELECT max(rowid) FROM SEC_SessionToken)");
        for (long long job : {kJobListingA, kJobListingZ})
            exec("INSERT INTO JM_Job (jobId, orbisId, jobType, state, userId) VALUES (" + std::to_string(job) +
                 ", 2, 1, 1, " + std::to_string(m_owner) + ")");
        // The ids written out here must stay equal to kJobListingA and kJobListingZ.
        exec("INSERT INTO JM_JobClient (jobId, clientName) VALUES (50, 'clientA'), (51, 'clientZ')");
        // Passwords travel in their stored form. The wrong one is stored correctly too, so it
        // fails as a password and not as unreadable text.
        m_wrong = stored("not-alice-pw");
        m_right = stored("alice-pw-1");
    }

    // A request of two entries, clientA and clientB.
    std::unique_ptr<ClientSetup> makeRequest(CNMessageOrigin origin, Account account, Token token, Job job, bool stated)
    {
        // Both entries share the request's credentials, job and stated user, so any difference
        // between their answers comes from the entry itself.
        auto request = nxcachetest::request("", {Entry{.name = "clientA"}, Entry{.name = "clientB"}}, origin);
        if (job != Job::Absent)
            request->setint64(ClientSetup::jobId, job == Job::ListsEntry ? kJobListingA : kJobListingZ);
        if (stated)
            request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
                ->setint64(NxEntities::UserEntity::userId, kStatedUser);
        // With neither account nor token the authentication block is left out, not sent empty.
        if (account == Account::Absent && token == Token::Absent)
            return request;
        auto* block = request->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true);
        auto* acc = block->getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, true);
        // With a token the name may disagree with it: Account::Right and Account::Wrong send
        // "alice" together with carol's token. The identity table expects carol there, so the
        // token counts and the name does not.
        acc->setstring(UserPassword::userName, account == Account::Absent ? "carol" : "alice");
        std::string password;
        // The "YSDK " prefix marks the password field as holding a token. An expired token hides a
        // right password, since the field has room for one of them.
        if (token != Token::Absent)
            password = "YSDK " + (token == Token::Valid ? m_token : m_expired);
        else
            password = account == Account::Right ? m_right : m_wrong;
        bstring secret;
        secret = password;
        acc->setpstringobject(UserPassword::password, secret);
        return request;
    }

    // There is no ClearClientSettings here, so a test that moves an existing cache to its next
    // entry has to call it first.
    void use(NXCache& cache, ClientSetup* request, unsigned long index)
    {
        cache.SetClientSetup(request);
        cache.SetClientIndex(index);
    }

    int m_alice = 0, m_carol = 0, m_owner = 0, m_dave = 0;
    std::string m_token, m_expired, m_right, m_wrong;
};

TEST_F(NxCacheIdentityTest, IdentityOverOriginCredentialsPushJobAndStatedUser)
{
    // The loops give 3 x 3 x 3 x 3 x 2 = 162 requests. One of them: remote peer, right account, no
    // token, job listing the entry, user stated. The stated id does not count, so the first entry
    // belongs to the job's owner and the second to alice.
    for (CNMessageOrigin origin : {CNMessageOrigin::Internal, CNMessageOrigin::LocalPeer, CNMessageOrigin::RemotePeer})
        for (Account account : {Account::Right, Account::Wrong, Account::Absent})
            for (Token token : {Token::Valid, Token::Expired, Token::Absent})
                for (Job job : {Job::ListsEntry, Job::ListsOther, Job::Absent})
                    for (bool stated : {true, false}) {
                        SCOPED_TRACE(std::string(name(origin)) + " account " + std::to_string(int(account)) +
                                     " token " + std::to_string(int(token)) + " job " + std::to_string(int(job)) +
                                     (stated ? " stated" : ""));
                        const bool trusted = origin != CNMessageOrigin::RemotePeer;
                        // What the credentials alone establish.
                        int byLogin = 0;
                        // An expired token leaves 0 even with Account::Right, because the password
                        // was never sent.
                        if (token == Token::Valid)
                            byLogin = m_carol;
                        else if (token == Token::Absent && account == Account::Right)
                            byLogin = m_alice;
                        const bool statedCounts = stated && trusted;
                        // The order of precedence is stated user, then the job that lists the
                        // entry, then the login. The job's owner needs no trusted origin here; the
                        // stated user does.
                        const int first = statedCounts ? kStatedUser : job == Job::ListsEntry ? m_owner : byLogin;
                        const int second = statedCounts ? kStatedUser : byLogin;

                        auto request = makeRequest(origin, account, token, job, stated);
                        NXCache cache;
                        use(cache, request.get(), 0);
                        EXPECT_EQ(cache.GetUserID(false), first);
                        // A stated user that counts also settles the push-job question: the entry
                        // is then not treated as a push job, even if the job lists it.
                        EXPECT_EQ(cache.IsPushJob(), !statedCounts && job == Job::ListsEntry);
                        // The job's owner as a fallback: only for trusted origins.
                        const int fallback = first == 0 && job != Job::Absent && trusted ? m_owner : first;
                        // Example: internal origin, wrong password, job listing clientZ, nobody
                        // stated. GetUserID(false) gives 0 and GetUserID(true) gives the owner;
                        // from a remote peer both give 0. The 0 answered first must not block the
                        // fallback.
                        EXPECT_EQ(cache.GetUserID(true), fallback);

                        // The job lists the first entry only: the second one
                        // does not inherit its owner.
                        cache.ClearClientSettings();
                        cache.SetClientIndex(1);
                        // The fallback must not stick either: where GetUserID(true) has just
                        // answered the owner, this entry still expects what the login alone gives.
                        EXPECT_EQ(cache.GetUserID(false), second) << "second entry";
                        EXPECT_FALSE(cache.IsPushJob()) << "second entry";
                    }
}

TEST_F(NxCacheIdentityTest, AccountNameWithoutLoginCountsOnlyForTrustedOrigins)
{
    // dave need not log in: the login-required procedure names him from the
    // account name alone, which is no identity from a remote peer.
    for (CNMessageOrigin origin :
         {CNMessageOrigin::Internal, CNMessageOrigin::LocalPeer, CNMessageOrigin::RemotePeer}) {
        SCOPED_TRACE(name(origin));
        auto request = nxcachetest::request("", {Entry{.name = "clientA"}}, origin);
        request->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true)
            ->getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, true)
            ->setstring(UserPassword::userName, "dave");
        NXCache cache;
        use(cache, request.get(), 0);
        const bool remote = origin == CNMessageOrigin::RemotePeer;
        // No password is sent in any of the three requests, so the origin alone decides between
        // dave and 0.
        EXPECT_EQ(cache.GetUserID(false), remote ? 0 : m_dave);
    }
}

TEST_F(NxCacheIdentityTest, FailedAnswersStayFailed)
{
    // Login not required and no such user: no user, and the second call does
    // not turn that into success.
    auto request = nxcachetest::request("", {Entry{.name = "clientA"}});
    request->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true)
        ->getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, true)
        ->setstring(UserPassword::userName, "nobody");
    NXCache cache;
    use(cache, request.get(), 0);
    EXPECT_FALSE(cache.SetUserID());
    // The first call may have left state behind; a repeated call has to report the same failure
    // and not mistake that state for a resolved user.
    EXPECT_FALSE(cache.SetUserID());
    EXPECT_EQ(cache.GetUserID(false), 0);

    // Login required and the password wrong: no user, although the account
    // names a known user.
    auto wrong = makeRequest(CNMessageOrigin::Internal, Account::Wrong, Token::Absent, Job::Absent, false);
    NXCache second;
    use(second, wrong.get(), 0);
    EXPECT_FALSE(second.SetUserID());
    EXPECT_EQ(second.GetUserID(false), 0);
    // The failed login also leaves an error text for the caller to pass on.
    EXPECT_NE(second.GetUserLoginError(), nullptr);
}

TEST_F(NxCacheIdentityTest, VirtualShortcutOfThePushJobOnlyForTrustedOrigins)
{
    for (CNMessageOrigin origin : {CNMessageOrigin::Internal, CNMessageOrigin::RemotePeer}) {
        auto request = makeRequest(origin, Account::Absent, Token::Absent, Job::ListsOther, false);
        NXCache cache;
        use(cache, request.get(), 0);
        // The job lists clientZ and not clientA, so the listing rule cannot supply the owner. The
        // virtual flag is what makes the job count, and from a remote peer it must not.
        cache.SetVirtualFlag(true);
        EXPECT_EQ(cache.GetXMLPushJobUser(), origin == CNMessageOrigin::Internal ? m_owner : 0) << name(origin);
    }
}

TEST_F(NxCacheIdentityTest, AccountTextAndEmailResolution)
{
    auto request = nxcachetest::request("", {Entry{.name = "clientA"}});
    auto* acc = request->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true)
                    ->getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, true);
    struct Case {
        const char* user;
        const char* domain;
        bool resolve;
        const char* account; // the account text afterwards
    } cases[] = {
        {"dave@example.com", "", true, "dave"},
        {"dave@example.com", "", false, "dave@example.com"},
        {"nobody@example.com", "", true, "nobody@example.com"}, // unknown address: name kept
        {"bob", "CORP", false, "CORP/bob"},
        {"bob", "", false, "bob"},
    };
    for (const Case& c : cases) {
        // One block serves all rows and the cache writes the resolved name back into it. Both
        // fields are therefore set again each time, or a row would start from the name the row
        // before it left.
        acc->setstring(UserPassword::userName, c.user);
        acc->setstring(UserPassword::domainName, c.domain);
        NXCache cache;
        use(cache, request.get(), 0);
        cache.SetClientAuthenticationInfo(nullptr, c.resolve);
        EXPECT_EQ(cache.GetClientAuthUserAccount(false), c.account) << c.user;
        // The block keeps name and domain apart, so the domain part is cut off. In "CORP/bob" the
        // slash is at 4 and substr(5) gives "bob"; without a slash find gives npos, npos + 1 wraps
        // to 0 and the whole text stays.
        const std::string account = c.account;
        EXPECT_EQ(acc->getstring(UserPassword::userName), account.substr(account.find('/') + 1))
            << "the block carries the account it resolved to";
    }

    // The push job's owner as account text.
    auto pushed = makeRequest(CNMessageOrigin::Internal, Account::Absent, Token::Absent, Job::ListsEntry, false);
    NXCache cache;
    use(cache, pushed.get(), 0);
    EXPECT_EQ(cache.GetClientAuthUserAccount(true), "owner");
    // The owner appears only when the caller asks for push jobs: the request has no account of its
    // own, so the same cache answers an empty text here.
    EXPECT_EQ(cache.GetClientAuthUserAccount(false), "");
}

TEST_F(NxCacheIdentityTest, AuthenticationAndActivationSettingsAreReadOncePerRequest)
{
    auto request = nxcachetest::request("", {Entry{.name = "clientA"}});
    {
        NXCache cache;
        use(cache, request.get(), 0);
        EXPECT_EQ(cache.GetClientAuthenticationEnabled(), 0);
        EXPECT_TRUE(cache.IsUserActivationEnabled()) << "missing parameter: enabled";
        // The parameters change in the database while this cache is in use. Both answers must stay
        // as first read, so that one request is not judged by two different settings.
        setParam("UseSecureAgentInstall", "1");
        setParam("UserActivationEnabled", "0");
        EXPECT_EQ(cache.GetClientAuthenticationEnabled(), 0) << "kept for the request";
        EXPECT_TRUE(cache.IsUserActivationEnabled()) << "kept for the request";
    }
    // The settings are kept in the cache object and not in the request: a new cache on the same
    // request sees the new values.
    NXCache cache;
    use(cache, request.get(), 0);
    EXPECT_EQ(cache.GetClientAuthenticationEnabled(), 1);
    EXPECT_FALSE(cache.IsUserActivationEnabled());
}

TEST_F(NxCacheIdentityTest, WhetherTheRequestNeedsAUser)
{
    m_expectLogs = false;
    // The recorded GUID is in capitals while the matching row below sends "guid-a", so this
    // comparison has to ignore case.
    exec("INSERT INTO APP_Client (id, name, GUID) VALUES (20, 'clientA', 'GUID-A')");
    struct Case {
        const char* what;
        std::string attributes;
        CNMessageOrigin origin;
        std::string guid;
        // Installing and uninstalling need a user from any origin, unless the client proves itself
        // by its own GUID. A database upgrade is exempt for trusted origins and not for a remote
        // peer.
        bool required;
    } cases[] = {
        {"install", "requestType=\"1\" operationType=\"0\"", CNMessageOrigin::Internal, "", true},
        {"uninstall", "requestType=\"1\" operationType=\"7\"", CNMessageOrigin::RemotePeer, "", true},
        {"read-only operation", "requestType=\"1\" operationType=\"2\"", CNMessageOrigin::RemotePeer, "", false},
        {"no operation", "requestType=\"1\"", CNMessageOrigin::Internal, "", false},
        {"database upgrade", "requestType=\"2\" operationType=\"0\"", CNMessageOrigin::LocalPeer, "", false},
        {"database upgrade from a remote peer", "requestType=\"2\" operationType=\"0\"", CNMessageOrigin::RemotePeer,
         "", true},
        {"the client's own GUID", "requestType=\"1\" operationType=\"0\"", CNMessageOrigin::RemotePeer, "guid-a",
         false},
        {"another GUID", "requestType=\"1\" operationType=\"0\"", CNMessageOrigin::RemotePeer, "GUID-B", true},
    };
    for (const Case& c : cases) {
        auto request = nxcachetest::request(c.attributes, {Entry{.name = "clientA", .guid = c.guid}}, c.origin);
        NXCache cache;
        use(cache, request.get(), 0);
        // The client id is not set on the cache, so the recorded GUID has to be found through the
        // entry's name.
        EXPECT_EQ(cache.IsUserIdRequiredRequest(), c.required) << c.what;
    }
}

} // namespace
