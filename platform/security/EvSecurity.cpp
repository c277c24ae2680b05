// The security service: sessions from SDK tokens, login providers, the security
// model in force and users' capabilities over installs, clients and groups.
#include "platform/security/EvSecurity.h"

#include <algorithm>
#include <cstring>

#include "platform/appmodel/NXGlobalParam.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXSecurityStore.h"

// Answers who a user is and what that user may do, by passing reads to the NXSecurity store
// functions and turning their codes into the answer each method promises. EvSecurityMgr starts
// m_tran when built, and its own lookups and the EvSecurityCheck methods read through it until the
// destructor ends it. EvSecurityNew goes through a wrapper around the caller's transaction
// instead, and EvExternal uses the transaction it is given or none. The bool checks turn a failed
// read into a refusal, while the int ones keep a failure apart from a plain no.
EvSecurityMgr::EvSecurityMgr(long long value) : EvReturnData(0, 0, nullptr, 0, nullptr), m_tran(false)
{
    m_localeId = returnLocaleId(value);
    m_tran.startTran();
}

EvSecurityMgr::~EvSecurityMgr()
{
    // The start may have failed, or a caller may have ended the transaction through getTran(), so
    // the state is asked before rolling back.
    if (m_tran.getState() & DB_STATE_OPEN)
        m_tran.rollbackTran();
}

int EvSecurityMgr::GetSessionInfoFromYSDKToken(const std::string& token, bool, int& userId, std::string& userName,
                                               std::string& domainName, std::string& email)
{
    NXSecurityUser user;
    int rc = NXSecurityFindUserByToken(token, user, &m_tran);
    // An unknown token and a failed lookup both return before the outputs are written, so they
    // keep the caller's values.
    if (rc == NXDB_NO_ROW)
        return 0;
    if (rc != NXDB_OK)
        return -1;
    userId = user.id;
    userName = user.domainName.empty() ? user.login : user.domainName + "\\" + user.login;
    domainName = user.domainName;
    email = user.email;
    return 1;
}

int EvSecurityMgr::getProviderInfoFromLoginName(const std::string& loginName, int& providerId, std::string& domainName,
                                                std::string& userPart, std::string& providerInfo, std::int64_t& flag1,
                                                std::int64_t& flag2)
{
    std::string domain;
    NXSecuritySplitLoginName(loginName, domain, userPart);
    // Without a domain the name can only be a local user, and the lookup's code goes back
    // unchanged, so NXDB_NO_ROW reaches the caller here.
    if (domain.empty()) {
        NXSecurityUser user;
        int rc = NXSecurityFindUser("", userPart, user, &m_tran);
        if (rc == NXDB_OK)
            providerId = 0;
        return rc;
    }
    NXSecurityProvider provider;
    int rc = NXSecurityFindProvider(domain, provider, &m_tran);
    // Here a missing row is a success. The caller can notice it only by the outputs keeping their
    // values, so it must set them before the call.
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    providerId = provider.id;
    domainName = provider.domainName;
    providerInfo = provider.providerInfo;
    flag1 = provider.flag1;
    flag2 = provider.flag2;
    return NXDB_OK;
}

bool EvSecurityMgr::isNewSecurity()
{
    int value = 0;
    // The value counts only after a successful get, which answers 0.
    return NXGlobalParam().get(NX_GP_USE_NEW_SECURITY_MODEL, value, &m_tran) == 0 && value != 0;
}

bool EvSecurityMgr::userHasCapability(int userId, int capability)
{
    bool has = false;
    return NXSecurityHasCapability(userId, capability, NXSecurityScope::Any, 0, 0, has, &m_tran) == NXDB_OK && has;
}

bool EvSecurityCheck::canManageInstallation(int userId, int orbisId, unsigned long clientId)
{
    bool has = false;
    const NXSecurityScope scope = clientId == 0 ? NXSecurityScope::Hubnode : NXSecurityScope::Client;
    return NXSecurityHasCapability(userId, NX_CAP_INSTALL_CLIENT, scope, orbisId, static_cast<int>(clientId), has,
                                   &m_tran) == NXDB_OK &&
           has;
}

bool EvSecurityCheck::canManageHubnode(int userId, int orbisId)
{
    bool has = false;
    return NXSecurityHasCapability(userId, NX_CAP_ADMINISTRATION, NXSecurityScope::Hubnode, orbisId, 0, has, &m_tran) ==
               NXDB_OK &&
           has;
}

int EvSecurityCheck::canManageClient(int userId, int orbisId, unsigned long clientId)
{
    bool has = false;
    // The answer has three values: compare it with 1, because -1 would also pass as true in a
    // condition.
    if (NXSecurityHasCapability(userId, NX_CAP_ADMINISTRATION, NXSecurityScope::Client, orbisId,
                                static_cast<int>(clientId), has, &m_tran) != NXDB_OK)
        return -1;
    return has ? 1 : 0;
}

bool EvSecurityCheck::canManageClientGroup(int userId, int orbisId, unsigned long clientGroupId)
{
    bool has = false;
    return NXSecurityHasCapability(userId, NX_CAP_ADMINISTRATION, NXSecurityScope::ClientGroup, orbisId,
                                   static_cast<int>(clientGroupId), has, &m_tran) == NXDB_OK &&
           has;
}

EvSecurityNew::EvSecurityNew(DBtran* tran, int value) : m_value(value), m_tran(tran, "EvSecurityNew")
{
    // A constructor cannot return the code, so it is kept for canManageInstallation to hand back
    // before any read.
    m_tranResult = m_tran.ensureTran();
}

EvSecurityNew::~EvSecurityNew()
{
    m_tran.commitIfOwnTran();
}

int EvSecurityNew::canManageInstallation(int, int kind, bool& capable, int userId, int orbisId, unsigned long clientId)
{
    capable = false;
    if (m_tranResult != 0)
        return m_tranResult;
    if (kind != EV_INSTALL_NEW_CLIENT && kind != EV_INSTALL_EXISTING_CLIENT)
        return 0;
    // The kind alone picks the scope, not a client id of 0 as in EvSecurityCheck: kind 1 with
    // client 57 still asks about the Hubnode.
    const NXSecurityScope scope = kind == EV_INSTALL_NEW_CLIENT ? NXSecurityScope::Hubnode : NXSecurityScope::Client;
    return NXSecurityHasCapability(userId, NX_CAP_INSTALL_CLIENT, scope, orbisId, static_cast<int>(clientId), capable,
                                   m_tran.get());
}

int EvExternal::getUserLogin(int userId, char* buffer, int* length, DBtran* tran)
{
    if (!buffer || !length)
        return NXDB_E_FORMAT;
    // With a length of 0 or less the buffer must really hold 1024 bytes, since all of them are
    // cleared next.
    const std::size_t size = *length > 0 ? static_cast<std::size_t>(*length) : 1024;
    std::memset(buffer, 0, size);
    NXSecurityUser user;
    int rc = NXSecurityFindUserById(userId, user, tran);
    if (rc != NXDB_OK)
        return rc;
    const std::string login = user.domainName.empty() ? user.login : user.domainName + "\\" + user.login;
    // One byte stays for the terminator left by the clearing: with size 10, a login of 9 bytes
    // fits and one of 10 is refused.
    if (login.size() >= size)
        return NXDB_E_FORMAT;
    std::memcpy(buffer, login.data(), login.size());
    *length = static_cast<int>(login.size());
    return NXDB_OK;
}

int EvExternal::getArchiveGroupName(int archiveGroupId, char* buffer, void*, void*)
{
    constexpr std::size_t size = 512;
    if (!buffer)
        return NXDB_E_FORMAT;
    std::memset(buffer, 0, size);
    NXDBRows rows;
    const int rc = NXDBQuery(nullptr, "SELECT name FROM APP_ArchGroup WHERE id = ?",
                             {DBValue(static_cast<long long>(archiveGroupId))}, &rows);
    if (rc != NXDB_OK)
        return rc;
    const std::string& name = rows[0][0].s;
    // At most 511 bytes are copied, so the last cleared byte ends the text; a name of 600 bytes
    // loses its last 89.
    std::memcpy(buffer, name.data(), std::min(name.size(), size - 1));
    return NXDB_OK;
}
