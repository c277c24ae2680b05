// The security area's store: hashed passwords and tokens, and the
// transactions of the security checkers.
#include "platform/security/EvSecurity.h"

#include "platform/db/NXDBQuery.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using SecurityStoreTest = NXSecurityTest;

// Checks the security store through its public calls and then reads the tables back with plain
// SQL, so that the stored form is tested as well as the return codes. A user made through the
// fixture gets a password hash and can be issued a session token, and later calls find that user
// by login or by token. The transaction test makes its user inside an open DBtran instead, and the
// checkers on the same thread have to work within it.
TEST_F(SecurityStoreTest, PasswordsAndTokensAreStoredHashed)
{
    const int ann = createUser("ann", "ann-secret-1");
    const std::string stored =
        text("SELECT passwordHash FROM SEC_UserCredential WHERE userId = " + std::to_string(ann));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // for the scheme and the count of 1000.
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("ann-secret-1"), std::string::npos);
    // A hash made with another count still verifies.
    NXSetPasswordHashIterations(2000);
    int id = 0;
    // The login differs from the stored "ann" in case only, so the lookup must ignore case. 12 is
    // the length of the password text.
    EXPECT_EQ(NXSecurityCheckLogin("", "ANN", "ann-secret-1", 12, id), NXSecurityLoginResult::Ok);
    EXPECT_EQ(id, ann);
    // The count is read from the stored text, so a zero and a value beyond 32 bits must both end
    // in false.
    EXPECT_FALSE(NXVerifyPasswordHash("ann-secret-1", 12, "pbkdf2-sha256$0$00$00"));
    EXPECT_FALSE(NXVerifyPasswordHash("ann-secret-1", 12, "pbkdf2-sha256$999999999999$00$00"));

    const std::string token = issueToken(ann);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(scalar("SELECT count(*) FROM SEC_SessionToken WHERE tokenHash = '" + token + "'"), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM SEC_SessionToken WHERE tokenHash = '" + NXSha256Hex(token) + "'"), 1);
    NXSecurityUser user;
    EXPECT_EQ(NXSecurityFindUserByToken(token, user, nullptr), NXDB_OK);
    EXPECT_EQ(user.id, ann);
    // The token's row stays in place; the lookup must also respect the user's enabled flag.
    exec("UPDATE SEC_User SET enabled = 0");
    EXPECT_EQ(NXSecurityFindUserByToken(token, user, nullptr), NXDB_NO_ROW);
}

TEST_F(SecurityStoreTest, CreateUserRefusesBadInput)
{
    createUser("ann", "pw-1");
    NXSecurityUser user;
    int id = 0;
    // Captures by reference: every call overwrites the login and domain of the same `user` and
    // shares `id`.
    const auto create = [&](const char* login, const char* domain, const char* password) {
        user.login = login;
        user.domainName = domain;
        return NXSecurityCreateUser(user, password, id, nullptr);
    };
    EXPECT_EQ(create("", "", "pw"), NXDB_E_FORMAT);
    EXPECT_EQ(create("a\\b", "", "pw"), NXDB_E_FORMAT);
    EXPECT_EQ(create("ab", "d/x", "pw"), NXDB_E_FORMAT);
    EXPECT_EQ(create("ab", "", ""), NXDB_E_FORMAT);
    EXPECT_EQ(create("ab", "", nullptr), NXDB_E_FORMAT);
    // Well formed, but it collides with "ann" because logins are unique regardless of case; hence
    // a constraint error and not a format error.
    EXPECT_EQ(create("ANN", "", "pw"), NXDB_E_CONSTRAINT);
    EXPECT_EQ(scalar("SELECT count(*) FROM SEC_User"), 1);
    EXPECT_EQ(NXSecurityIssueSessionToken(999, 60, user.login, nullptr), NXDB_E_CONSTRAINT);
    EXPECT_EQ(NXSecurityIssueSessionToken(1, 0, user.login, nullptr), NXDB_E_FORMAT);
}

// A checker on a thread with an open transaction joins it: it sees that
// transaction's work, and its own rollback leaves that work in place.
TEST_F(SecurityStoreTest, CheckersJoinTheThreadsTransaction)
{
    DBtran outer;
    outer.setHint(DB_HINT_WRITE);
    ASSERT_EQ(outer.startTran(), NXDB_OK);
    NXSecurityUser user;
    user.login = "ann";
    int ann = 0;
    // Still uncommitted, so a checker can see this user only from within `outer`.
    ASSERT_EQ(NXSecurityCreateUser(user, "pw-ann", ann, &outer), NXDB_OK);
    m_secrets.push_back("pw-ann");
    ASSERT_EQ(NXDBQuery(&outer, "INSERT INTO SEC_UserCapability VALUES (?, 7, 1, 2)", {DBValue(ann)}, nullptr),
              NXDB_OK);
    {
        EvSecurityCheck check(0);
        EXPECT_TRUE(check.getTran()->isJoined());
        EXPECT_TRUE(check.canManageInstallation(ann, 2, 0));
    }
    {
        EvSecurityNew security(nullptr, 0);
        bool capable = false;
        EXPECT_EQ(security.canManageInstallation(1, EV_INSTALL_NEW_CLIENT, capable, ann, 2, 0), 0);
        EXPECT_TRUE(capable);
    }
    // A successful commit and the one row after it show that the end of neither checker closed
    // `outer`.
    ASSERT_EQ(outer.commitTran(), NXDB_OK);
    EXPECT_EQ(scalar("SELECT count(*) FROM SEC_UserCapability"), 1);
}

TEST_F(SecurityStoreTest, ReturnLocaleIdIsTheTop16Bits)
{
    // The id sits in bits 48 to 63: 9 shifted up by 48 comes back as 9, while a value with just
    // the lower 48 bits set gives 0.
    EXPECT_EQ(EvReturnData::returnLocaleId(9LL << 48), 9u);
    EXPECT_EQ(EvReturnData::returnLocaleId((1LL << 48) - 1), 0u);
    EXPECT_EQ(EvSecurityMgr(7LL << 48).getLocaleId(), 7u);
}

} // namespace
