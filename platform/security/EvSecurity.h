#pragma once
// The security service: the session lookup from an SDK token, the login
// provider of a login name, the security model in force and the users'
// capabilities.
//
// Every checker reads in a transaction of its own: EvSecurityMgr (and its
// subclasses) starts one when built and rolls it back when destroyed, it is
// never committed; EvSecurityNew works in the caller's transaction, or in one
// of its own that it commits when destroyed. On a thread that already has a
// transaction open, a checker's own transaction joins it as a savepoint.
#include <cstdint>
#include <string>

#include "platform/db/DBtran.h"
#include "platform/db/TranWrapper.h"

// Base of the security and event objects: the locale carried in the top 16
// bits of the value they are built with.
class EvReturnData {
public:
    // The arguments are kept for the caller and not used.
    EvReturnData(int, int, void*, int, void*) {}
    virtual ~EvReturnData() = default;
    EvReturnData(const EvReturnData&) = delete;
    EvReturnData& operator=(const EvReturnData&) = delete;

    // The value's top 16 bits.
    static unsigned long returnLocaleId(long long value)
    {
        return static_cast<unsigned long>(static_cast<unsigned long long>(value) >> 48);
    }

    unsigned long getLocaleId() const { return m_localeId; }

protected:
    unsigned long m_localeId = 0;
};

class EvSecurityMgr : public EvReturnData {
public:
    explicit EvSecurityMgr(long long value);
    ~EvSecurityMgr() override;

    // The user of a session token (the text after the SDK prefix): 1 when
    // the token is known, has not expired and its user is enabled, with the
    // user's id, login name ("domain\user" for a user of a domain), domain
    // name and e-mail; 0 for any other token; -1 when the lookup failed. The
    // flag is accepted for the callers and not used. The token is not logged.
    int GetSessionInfoFromYSDKToken(const std::string& token, bool flag, int& userId, std::string& userName,
                                    std::string& domainName, std::string& email);

    // The login provider of a login name ("domain\user" or a user name):
    // - a name with a domain: a provider of that domain fills the id, the
    //   domain name as the provider spells it, the provider information and
    //   the two flags; a domain that no provider serves leaves them as they
    //   are. Both answer 0.
    // - a name without a domain: 0 for a user of the Hubnode (provider id 0),
    //   100 for an unknown one.
    // `userPart` receives the name without its domain. Other answers are
    // errors of the database layer.
    int getProviderInfoFromLoginName(const std::string& loginName, int& providerId, std::string& domainName,
                                     std::string& userPart, std::string& providerInfo, std::int64_t& flag1,
                                     std::int64_t& flag2);

    // Whether the domain uses the new security model (global parameter
    // "UseNewSecurityModel"; false when it is not set or cannot be read).
    bool isNewSecurity();

    // Whether the user holds the capability (or administration) on any entity.
    bool userHasCapability(int userId, int capability);

    // The domain's administrator: the enabled user of lowest id who holds the
    // administration capability on a Hubnode; 0 when there is none or the
    // read fails. Read on the caller's transaction (may be null).
    static int getAdminUserId(DBtran* tran);

    // The checker's own transaction (open unless its start failed).
    DBtran* getTran() { return &m_tran; }

protected:
    DBtran m_tran;
};

// The rights checks of the old security model.
class EvSecurityCheck : public EvSecurityMgr {
public:
    explicit EvSecurityCheck(long long value) : EvSecurityMgr(value) {}
    ~EvSecurityCheck() override = default;

    // Whether the user may manage the installation of software: on a new
    // client (client id 0) with the install capability on the Hubnode of the
    // Orbis; on an existing client with it on the Hubnode, on the client or
    // on a group the client belongs to. False when the check fails.
    bool canManageInstallation(int userId, int orbisId, unsigned long clientId);
    // Whether the user administers the Hubnode of the Orbis. False when the
    // check fails.
    bool canManageHubnode(int userId, int orbisId);
    // Whether the user administers the client (on it, a group it belongs to
    // or the Hubnode of the Orbis): 1 yes, 0 no, -1 when the check failed.
    int canManageClient(int userId, int orbisId, unsigned long clientId);
    // Client groups: whether the user administers the client group, on the
    // group itself or on the Hubnode of the Orbis. False when the check fails.
    bool canManageClientGroup(int userId, int orbisId, unsigned long clientGroupId);
};

class EvVisibilityCheck : public EvSecurityMgr {
public:
    explicit EvVisibilityCheck(long long value) : EvSecurityMgr(value) {}
    ~EvVisibilityCheck() override = default;

private:
    bool m_flag = false;
};

// Kinds of installation check of the new security model.
enum EvInstallationKind : int {
    EV_INSTALL_NEW_CLIENT = 1,
    EV_INSTALL_EXISTING_CLIENT = 3,
};

// The rights checks of the new security model.
class EvSecurityNew {
public:
    // `tran` is the caller's (may be null: a transaction of its own is opened).
    EvSecurityNew(DBtran* tran, int value);
    // Commits its own transaction.
    ~EvSecurityNew();
    EvSecurityNew(const EvSecurityNew&) = delete;
    EvSecurityNew& operator=(const EvSecurityNew&) = delete;

    // `capable` tells whether the user may install: kind 1, a new client in
    // the Orbis (the install capability on its Hubnode); kind 3, the existing
    // client (the capability on the Hubnode, the client or a group of it).
    // `operation` is accepted for the callers and not used. 0 when checked;
    // an unknown kind answers not capable with 0; else the database layer's
    // error (not capable).
    int canManageInstallation(int operation, int kind, bool& capable, int userId, int orbisId, unsigned long clientId);

private:
    int m_value;
    TranWrapper m_tran;
    int m_tranResult;
};

// Calls of external security services; the argument is not used.
class EvExternal : public EvReturnData {
public:
    explicit EvExternal(int) : EvReturnData(0, 0, nullptr, 0, nullptr) {}

    // The login name of a user ("domain\user" for a user of a domain, else
    // the user name) into `buffer` of `*length` bytes (a terminated text;
    // 1024 when `*length` is 0 or less), which is cleared first; `*length`
    // becomes the name's length. 0 when found, 100 for an unknown user, an
    // error of the database layer, or NXDB_E_FORMAT when the name does not
    // fit (nothing written).
    int getUserLogin(int userId, char* buffer, int* length, DBtran* tran);
    // The name of a storage policy (archive group) into `buffer` of 512
    // bytes, which is cleared first (a name that does not fit is cut). 0 when
    // found, 100 for an unknown policy, or an error of the database layer
    // (the buffer stays empty). The pointers are accepted for the callers
    // and not used; the read runs on the thread's open transaction, if any.
    int getArchiveGroupName(int archiveGroupId, char* buffer, void*, void*);
};
