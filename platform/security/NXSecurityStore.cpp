// The security area's data in the domain database: users and their passwords,
// login providers, capabilities and session tokens.
#include "platform/security/NXSecurityStore.h"

#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>

#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/log/EvDebug.h"
#include "platform/security/NXPasswordHash.h"

namespace {

// Turns security questions and changes into parameterised SQL on the SEC_ tables and hands back
// the database layer's result code, except for the login check, which has results of its own. User
// lookups share one column list and one row reader, so findUser fills the same fields whatever
// condition it is given. Creating a user, setting a password and granting a capability go through
// inTransaction, while issuing a token and the lookups pass the caller's transaction straight to
// the query. Passwords and tokens are hashed before a statement sees them. Results that a caller
// must expect, such as no row, come back without a log line.
constexpr const char* kLogName = "EvSecurity";
constexpr std::size_t kTokenHexSize = 64;

// findUser reads these columns by position, so a change of their order or number must be made
// there too. The conditions appended to this text rely on the alias u.
constexpr const char* kUserColumns = "SELECT u.id, u.login, u.domainName, u.email, u.enabled FROM SEC_User u";

void logError(const char* what, int rc, const std::string& detail)
{
    EvDebug::WriteToLog(kLogName, -1, -1, "%s failed: %d %s", what, rc, detail.c_str());
}

// Runs `work` on the caller's open transaction, or on one of its own that
// is committed when the work succeeded and rolled back otherwise.
int inTransaction(DBtran* tran, const std::function<int(DBtran*)>& work)
{
    // A transaction that is given but not open counts as none. On an open one nothing is committed
    // or rolled back here: the caller who opened it decides, also after a failure of the work.
    if (tran && tran->isOpen())
        return work(tran);
    DBtran own;
    own.setHint(DB_HINT_WRITE);
    if (int rc = own.startTran())
        return rc;
    int rc = work(&own);
    // Every result but NXDB_OK undoes the work, NXDB_NO_ROW included, so work that may rightly
    // find nothing has to turn that into NXDB_OK itself.
    if (rc != NXDB_OK) {
        own.rollbackTran();
        return rc;
    }
    return own.commitTran();
}

// One user row of a query that selects kUserColumns.
int findUser(const std::string& tail, const std::vector<DBValue>& params, NXSecurityUser& user, DBtran* tran,
             const char* what)
{
    NXDBRows rows;
    std::string error;
    // The tail is fixed text from the callers here and the values travel only in params, in the
    // order of the question marks. The tail "WHERE u.id = ?" with one value gives a complete
    // statement.
    int rc = NXDBQuery(tran, std::string(kUserColumns) + " " + tail, params, &rows, &error);
    if (rc == NXDB_OK) {
        const auto& row = rows.front();
        user.id = static_cast<int>(row[0].i);
        user.login = row[1].s;
        user.domainName = row[2].s;
        user.email = row[3].s;
        user.enabled = row[4].i != 0;
    } else if (rc != NXDB_NO_ROW) {
        logError(what, rc, error);
    }
    // For any result but NXDB_OK the caller's user has not been touched and still holds what it
    // held before.
    return rc;
}

bool isHex(const std::string& text)
{
    // Only lower-case digits pass, and so does an empty text, which is why the token lookup checks
    // the length first.
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A hash that no password matches unless by chance, checked for an unknown
// user so that the answer takes as long as for a known one.
const std::string& dummyHash()
{
    static std::mutex mutex;
    static std::string hash;
    static unsigned iterations = 0;
    std::lock_guard<std::mutex> lock(mutex);
    // The cost of checking a hash depends on the iteration count, so the hash is made again when
    // the configured count has changed. The lock keeps two threads from replacing it at once.
    if (iterations != NXGetPasswordHashIterations()) {
        iterations = NXGetPasswordHashIterations();
        hash = NXHashPassword("", 0);
    }
    return hash;
}

} // namespace

void NXSecuritySplitLoginName(const std::string& loginName, std::string& domain, std::string& user)
{
    // Only the first backslash separates: "a\b\c" gives domain "a" and user "b\c", and "\bob"
    // gives the same parts as "bob".
    std::size_t slash = loginName.find('\\');
    if (slash == std::string::npos) {
        domain.clear();
        user = loginName;
    } else {
        domain = loginName.substr(0, slash);
        user = loginName.substr(slash + 1);
    }
}

int NXSecurityCreateUser(const NXSecurityUser& user, const char* password, int& userId, DBtran* tran)
{
    const auto separated = [](const std::string& name) { return name.find_first_of("\\/") != std::string::npos; };
    // The domain may be empty but the login may not. A separator in either would make a name that
    // NXSecuritySplitLoginName takes apart differently.
    if (user.login.empty() || separated(user.login) || separated(user.domainName) || !password || !*password)
        return NXDB_E_FORMAT;
    // Hashing is slow on purpose, so it is done before inTransaction may open a write transaction
    // that others would have to wait for.
    const std::string hash = NXHashPassword(password, std::strlen(password));
    if (hash.empty())
        return NXDB_E_ERROR;
    std::string error;
    // The user and the credential are written in one transaction, so that a failure of the second
    // statement does not leave a user without a password when the transaction is rolled back.
    int rc = inTransaction(tran, [&](DBtran* t) {
        NXDBRows rows;
        int written = NXDBQuery(
            t, "INSERT INTO SEC_User (login, domainName, email, enabled) VALUES (?, ?, ?, ?) RETURNING id",
            {DBValue(user.login), DBValue(user.domainName), DBValue(user.email), DBValue(user.enabled ? 1 : 0)}, &rows,
            &error);
        // The insert must return the new id. No row here is a failure, and passing on NXDB_NO_ROW
        // would read as "not found" to the caller.
        if (written != NXDB_OK)
            return written == NXDB_NO_ROW ? NXDB_E_ERROR : written;
        const long long id = rows.front().front().i;
        written = NXDBQuery(t,
                            "INSERT INTO SEC_UserCredential (userId, passwordHash, modified) VALUES (?, ?, ?)"
                            " ON CONFLICT (userId) DO UPDATE SET passwordHash = excluded.passwordHash,"
                            " modified = excluded.modified",
                            {DBValue(id), DBValue(hash), DBValue(static_cast<long long>(std::time(nullptr)))}, nullptr,
                            &error);
        // The id is handed out before inTransaction commits, so callers must go by the result code
        // and not by a changed userId.
        if (written == NXDB_OK)
            userId = static_cast<int>(id);
        return written;
    });
    // A constraint error is the normal answer for a user that exists, so it is returned but not
    // logged.
    if (rc != NXDB_OK && rc != NXDB_E_CONSTRAINT)
        logError("Creating a user", rc, error);
    return rc;
}

int NXSecuritySetPassword(int userId, const char* password, DBtran* tran)
{
    if (userId <= 0 || !password || !*password)
        return NXDB_E_FORMAT;
    const std::string hash = NXHashPassword(password, std::strlen(password));
    if (hash.empty())
        return NXDB_E_ERROR;
    std::string error;
    // The upsert serves both a user who has a credential row and one who never had a password; the
    // old hash is overwritten, not kept.
    int rc = inTransaction(tran, [&](DBtran* t) {
        return NXDBQuery(t,
                         "INSERT INTO SEC_UserCredential (userId, passwordHash, modified) VALUES (?, ?, ?)"
                         " ON CONFLICT (userId) DO UPDATE SET passwordHash = excluded.passwordHash,"
                         " modified = excluded.modified",
                         {DBValue(static_cast<long long>(userId)), DBValue(hash),
                          DBValue(static_cast<long long>(std::time(nullptr)))},
                         nullptr, &error);
    });
    if (rc != NXDB_OK)
        logError("Setting a password", rc, error);
    return rc;
}

int NXSecurityIssueSessionToken(int userId, long long lifetimeSeconds, std::string& token, DBtran* tran)
{
    if (userId <= 0 || lifetimeSeconds <= 0)
        return NXDB_E_FORMAT;
    // 32 random bytes make 64 hex digits, the exact length that NXSecurityFindUserByToken demands.
    std::string raw = NXRandomHex(kTokenHexSize / 2);
    if (raw.empty())
        return NXDB_E_ERROR;
    const long long now = static_cast<long long>(std::time(nullptr));
    std::string error;
    int rc = NXDBQuery(tran, "INSERT INTO SEC_SessionToken (userId, tokenHash, issued, expires) VALUES (?, ?, ?, ?)",
                       {DBValue(userId), DBValue(NXSha256Hex(raw)), DBValue(now), DBValue(now + lifetimeSeconds)},
                       nullptr, &error);
    // The token text is given out only once its hash is recorded. It cannot be had again later,
    // since the table keeps the hash alone.
    if (rc == NXDB_OK)
        token = std::move(raw);
    else if (rc != NXDB_E_CONSTRAINT)
        logError("Issuing a session token", rc, error);
    return rc;
}

int NXSecurityFindUserByToken(const std::string& token, NXSecurityUser& user, DBtran* tran)
{
    // A text of the wrong shape cannot have been issued here, so it is answered without hashing it
    // or asking the database.
    if (token.size() != kTokenHexSize || !isHex(token))
        return NXDB_NO_ROW;
    // The expiry is compared strictly: a token issued at 1000 for 3600 seconds expires at 4600, is
    // found at 4599 and no longer at 4600. The enabled flag is read at each lookup, so disabling a
    // user ends the use of tokens already issued.
    return findUser("JOIN SEC_SessionToken t ON t.userId = u.id WHERE t.tokenHash = ? AND t.expires > ?"
                    " AND u.enabled <> 0",
                    {DBValue(NXSha256Hex(token)), DBValue(static_cast<long long>(std::time(nullptr)))}, user, tran,
                    "Looking up a session token");
}

int NXSecurityFindUserByEmail(const std::string& email, NXSecurityUser& user, DBtran* tran)
{
    // Users can be stored with an empty address, and an empty search would otherwise find one of
    // them.
    if (email.empty())
        return NXDB_NO_ROW;
    // When several users share an address, the one with the lowest id is taken, so the answer
    // stays the same from call to call.
    return findUser("WHERE u.email = ? ORDER BY u.id LIMIT 1", {DBValue(email)}, user, tran,
                    "Looking up a user by e-mail");
}

int NXSecurityFindUserById(int userId, NXSecurityUser& user, DBtran* tran)
{
    return findUser("WHERE u.id = ?", {DBValue(userId)}, user, tran, "Looking up a user by id");
}

int NXSecurityFindUser(const std::string& domain, const std::string& login, NXSecurityUser& user, DBtran* tran)
{
    return findUser("WHERE u.domainName = ? AND u.login = ?", {DBValue(domain), DBValue(login)}, user, tran,
                    "Looking up a user");
}

int NXSecurityFindProvider(const std::string& domain, NXSecurityProvider& provider, DBtran* tran)
{
    NXDBRows rows;
    std::string error;
    int rc =
        NXDBQuery(tran, "SELECT id, domainName, providerInfo, flag1, flag2 FROM SEC_LoginProvider WHERE domainName = ?",
                  {DBValue(domain)}, &rows, &error);
    if (rc == NXDB_OK) {
        const auto& row = rows.front();
        provider.id = static_cast<int>(row[0].i);
        provider.domainName = row[1].s;
        provider.providerInfo = row[2].s;
        provider.flag1 = row[3].i;
        provider.flag2 = row[4].i;
    } else if (rc != NXDB_NO_ROW) {
        logError("Looking up a login provider", rc, error);
    }
    return rc;
}

NXSecurityLoginResult NXSecurityCheckLogin(const std::string& domain, const std::string& login, const char* password,
                                           std::size_t length, int& userId)
{
    if (!password || length == 0)
        return NXSecurityLoginResult::NoPassword;
    NXDBRows rows;
    std::string error;
    // The left join and coalesce give a user without a credential row a result row with an empty
    // hash, which is then handled like an unknown user.
    int rc = NXDBQuery(nullptr,
                       "SELECT u.id, u.enabled, coalesce(c.passwordHash, '') FROM SEC_User u"
                       " LEFT JOIN SEC_UserCredential c ON c.userId = u.id WHERE u.domainName = ? AND u.login = ?",
                       {DBValue(domain), DBValue(login)}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        logError("Checking a login", rc, error);
        return NXSecurityLoginResult::Error;
    }
    // The row test must come first, since front() may not be called on an empty result. The
    // outcome of the dummy check is dropped on purpose; only the time it takes matters.
    if (rc == NXDB_NO_ROW || rows.front()[2].s.empty()) {
        NXVerifyPasswordHash(password, length, dummyHash());
        return NXSecurityLoginResult::BadCredentials;
    }
    const auto& row = rows.front();
    if (!NXVerifyPasswordHash(password, length, row[2].s))
        return NXSecurityLoginResult::BadCredentials;
    // The disabled state is told only after the password has matched, so a wrong password does not
    // reveal that the account exists.
    if (row[1].i == 0)
        return NXSecurityLoginResult::Disabled;
    userId = static_cast<int>(row[0].i);
    return NXSecurityLoginResult::Ok;
}

int NXSecurityGrantCapability(int userId, int capability, NXSecurityEntity entityType, int entityId, DBtran* tran)
{
    if (userId <= 0)
        return NXDB_E_FORMAT;
    std::string error;
    int rc = inTransaction(tran, [&](DBtran* t) {
        return NXDBQuery(t,
                         "INSERT INTO SEC_UserCapability (userId, capability, entityType, entityId) VALUES (?, ?, ?, ?)"
                         " ON CONFLICT DO NOTHING",
                         {DBValue(static_cast<long long>(userId)), DBValue(static_cast<long long>(capability)),
                          DBValue(static_cast<long long>(entityType)), DBValue(static_cast<long long>(entityId))},
                         nullptr, &error);
    });
    if (rc != NXDB_OK)
        logError("Granting a capability", rc, error);
    return rc;
}

int NXSecurityHasCapability(int userId, int capability, NXSecurityScope scope, int orbisId, int clientId, bool& has,
                            DBtran* tran)
{
    // Cleared first, so that a caller who overlooks an error code sees the capability as not held.
    has = false;
    if (userId <= 0)
        return NXDB_OK;
    // The administration capability takes the place of the one asked for but is still bound by the
    // scope added below: held on one client group, it does not count for the Hubnode.
    std::string sql = "SELECT 1 FROM SEC_UserCapability c JOIN SEC_User u ON u.id = c.userId"
                      " WHERE c.userId = ? AND u.enabled <> 0 AND c.capability IN (?, ?)";
    // Values are bound by position, so each case below must add its values in the order in which
    // its text adds question marks.
    std::vector<DBValue> params{DBValue(userId), DBValue(capability), DBValue(int(NX_CAP_ADMINISTRATION))};
    const auto add = [&](std::initializer_list<DBValue> values) { params.insert(params.end(), values); };
    switch (scope) {
    case NXSecurityScope::Any:
        break;
    case NXSecurityScope::Hubnode:
        sql += " AND c.entityType = ? AND c.entityId = ?";
        add({DBValue(int(NX_SEC_ENTITY_HUBNODE)), DBValue(orbisId)});
        break;
    case NXSecurityScope::Client:
        // For orbisId 2 and clientId 15 this accepts a grant on (1, 2), on (2, 15) or on (3, g)
        // for a group g that client 15 belongs to. The outer parentheses keep the OR from
        // bypassing the conditions on user and capability.
        sql += " AND ((c.entityType = ? AND c.entityId = ?) OR (c.entityType = ? AND c.entityId = ?)"
               " OR (c.entityType = ? AND c.entityId IN"
               " (SELECT clientGroupId FROM APP_ClientGroupAssoc WHERE clientId = ?)))";
        add({DBValue(int(NX_SEC_ENTITY_HUBNODE)), DBValue(orbisId), DBValue(int(NX_SEC_ENTITY_CLIENT)),
             DBValue(clientId), DBValue(int(NX_SEC_ENTITY_CLIENT_GROUP)), DBValue(clientId)});
        break;
    case NXSecurityScope::ClientGroup:
        // Here clientId already is the group's id, so it is compared directly and no membership is
        // looked up.
        sql += " AND ((c.entityType = ? AND c.entityId = ?) OR (c.entityType = ? AND c.entityId = ?))";
        add({DBValue(int(NX_SEC_ENTITY_HUBNODE)), DBValue(orbisId), DBValue(int(NX_SEC_ENTITY_CLIENT_GROUP)),
             DBValue(clientId)});
        break;
    }
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, sql + " LIMIT 1", params, &rows, &error);
    // No matching grant is a valid answer: the call succeeds and has stays false.
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK) {
        logError("Checking a capability", rc, error);
        return rc;
    }
    has = true;
    return NXDB_OK;
}
