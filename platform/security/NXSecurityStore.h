#pragma once
// The security area's data in the domain database: users and their login
// passwords, login providers, capabilities of users, session tokens
// (tables of platform/db/schema/0009_sec_users.sql and 0021_sec_security.sql).
//
// Every call takes the caller's transaction last (may be null: the call then
// works in a transaction of its own, which joins the thread's open
// transaction as every DBtran does). Results: 0 done or found, 100 no row,
// else an error code of the database layer. No call logs or keeps a
// password or a token.
#include <cstddef>
#include <cstdint>
#include <string>

class DBtran;

// Capabilities asked for by the platform. The administration capability
// includes every other one.
enum NXSecurityCapability : int {
    NX_CAP_ADMINISTRATION = 1,
    NX_CAP_INSTALL_CLIENT = 7, // install software on clients, and install new clients
};

// Entities that a capability is granted on (SEC_UserCapability.entityType).
enum NXSecurityEntity : int {
    NX_SEC_ENTITY_HUBNODE = 1,      // the Hubnode of the Orbis entityId
    NX_SEC_ENTITY_CLIENT = 2,       // the client entityId
    NX_SEC_ENTITY_CLIENT_GROUP = 3, // every client of the group entityId
};

// Where a capability is looked for.
enum class NXSecurityScope {
    Hubnode, // granted on the Hubnode of the Orbis
    Client,  // on the Hubnode, on the client, or on a group the client belongs to
    Any,     // on any entity
    // Client groups
    ClientGroup, // on the Hubnode, or on the client group (clientId is the group's id)
};

struct NXSecurityUser {
    int id = 0;
    std::string login;      // the user name, without domain
    std::string domainName; // empty for a user of the Hubnode itself
    std::string email;
    bool enabled = true;
};

struct NXSecurityProvider {
    int id = 0;
    std::string domainName;
    std::string providerInfo;
    std::int64_t flag1 = 0;
    std::int64_t flag2 = 0;
};

enum class NXSecurityLoginResult {
    Ok,
    BadCredentials, // unknown user, wrong password, or a user without a login password
    Disabled,       // right password, but the user is disabled
    NoPassword,     // no password was given
    Error,          // the database could not be read
};

// Splits a login name "domain\user" into its parts; a name without a
// backslash is a user of the Hubnode itself (empty domain).
void NXSecuritySplitLoginName(const std::string& loginName, std::string& domain, std::string& user);

// Creates a user with a login password (hashed, see NXPasswordHash.h) and
// gives its id. The login name must be non-empty, and names must not hold
// '\' or '/' (they separate domain and user); the password must be non-empty.
// NXDB_E_FORMAT for such input, NXDB_E_CONSTRAINT for a user that exists.
int NXSecurityCreateUser(const NXSecurityUser& user, const char* password, int& userId, DBtran* tran);

// Replaces the login password of an existing user (hashed as above); the
// password must be non-empty. NXDB_E_FORMAT for such input.
int NXSecuritySetPassword(int userId, const char* password, DBtran* tran);

// Issues a session token for an existing user, valid for `lifetimeSeconds`
// (above 0). `token` receives the token text (64 hex digits); only its hash
// is stored.
int NXSecurityIssueSessionToken(int userId, long long lifetimeSeconds, std::string& token, DBtran* tran);

// The enabled user of a session token that has not expired; 100 for an
// unknown, expired or malformed token, or a disabled user.
int NXSecurityFindUserByToken(const std::string& token, NXSecurityUser& user, DBtran* tran);

// The user with that e-mail address (case ignored).
int NXSecurityFindUserByEmail(const std::string& email, NXSecurityUser& user, DBtran* tran);

// The user with that id.
int NXSecurityFindUserById(int userId, NXSecurityUser& user, DBtran* tran);

// The user with that domain and login name (case ignored).
int NXSecurityFindUser(const std::string& domain, const std::string& login, NXSecurityUser& user, DBtran* tran);

// The login provider of a domain.
int NXSecurityFindProvider(const std::string& domain, NXSecurityProvider& provider, DBtran* tran);

// Checks a login password. `userId` is set only for Ok.
NXSecurityLoginResult NXSecurityCheckLogin(const std::string& domain, const std::string& login, const char* password,
                                           std::size_t length, int& userId);

// Grants `capability` to the user on one entity (NXSecurityEntity); granting
// a capability the user already holds there changes nothing.
int NXSecurityGrantCapability(int userId, int capability, NXSecurityEntity entityType, int entityId, DBtran* tran);

// Whether the enabled user `userId` holds `capability` (or the
// administration capability) within `scope`.
int NXSecurityHasCapability(int userId, int capability, NXSecurityScope scope, int orbisId, int clientId, bool& has,
                            DBtran* tran);
