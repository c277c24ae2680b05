// The request cache: the requesting user. Who asks is worked out once per
// request (for a user taken from a push-install job: once per client entry)
// from the request's authentication, the push-install job, the
// login-required procedure or the Hubnode login.
#include "foundation/NxInstallMgrCache.h"

#include <algorithm>

#include "foundation/NXInstallPushJob.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXYLogin.h"
#include "include/Db/Proc/APPCheckLoginRequiredForUser.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/log/EvRequestLog.h"
#include "platform/message/CommonMessages.h"
#include "platform/security/EvSecurity.h"

using Common::UserPassword;
using NXInstallManager::ClientAuthentication;

// ==== The requesting user ===========================================================

bool NXCache::fromRemotePeer() const
{
    // A request without a client setup counts as not remote, so SetUserID then reads a stated user
    // ID and may run the login-required procedure.
    return m_pClientSetup && m_pClientSetup->getOrigin() == CNMessageOrigin::RemotePeer;
}

// A negative m_nAuthenticationEnabled means the answer is not worked out yet. The Hubnode's
// setting is asked first, and the request itself is read only when that says no: it can turn 0
// into 1, but not 1 into 0. If reading the request fails, the Hubnode's answer stands.
int NXCache::GetClientAuthenticationEnabled()
{
    if (m_nAuthenticationEnabled >= 0)
        return m_nAuthenticationEnabled;
    NX_YSDKLogin login(m_pDBTran, static_cast<unsigned long>(GetLocaleID()));
    bool enabled = false;
    login.IsAuthenticationEnabledOnHN(enabled);
    SetClientAuthenticationEnabled(enabled);
    bool requested = false;
    if (!enabled && XmlUtils::IsUserAuthenticationRequested(m_pClientSetup, requested) == 0 && requested)
        m_nAuthenticationEnabled = 1;
    return m_nAuthenticationEnabled;
}

// Splits the account of the request into m_sAuthUser and m_sAuthDomain, which
// GetClientAuthUserAccount later joins. A null `auth` means the authentication is taken from the
// client setup. Both fields are cleared before the account is looked at, so a request without one
// does not keep the names of an earlier call.
void NXCache::SetClientAuthenticationInfo(ClientAuthentication* auth, bool resolveEmail)
{
    m_pClientAuthentication = auth ? auth : XmlUtils::GetClientAuthentication(m_pClientSetup);
    UserPassword* account =
        m_pClientAuthentication
            ? m_pClientAuthentication->getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, false)
            : nullptr;
    m_sAuthUser.clear();
    m_sAuthDomain.clear();
    if (!account)
        return;
    if (account->isSet(UserPassword::domainName))
        m_sAuthDomain = account->getstring(UserPassword::domainName);
    if (!account->isSet(UserPassword::userName))
        return;
    m_sAuthUser = account->getstring(UserPassword::userName);
    // Only a name with both '@' and '.' is looked up as an email. A name like j.smith has the dot
    // but no '@', so it stays as it is.
    if (!resolveEmail || m_sAuthUser.find('@') == std::string::npos || m_sAuthUser.find('.') == std::string::npos)
        return;
    const std::string email = m_sAuthUser;
    std::string found;
    // An address that no user has leaves the account as the request gave it.
    if (NxInstallManagerDBReader(m_pDBTran).GetUserByEmail(email.c_str(), found) != 0 || found.empty())
        return;
    // The first slash splits the name found: "CORP/ann" gives domain CORP and user ann. A name
    // without a slash leaves the domain empty, so a domain the request stated does not end up in
    // front of the looked-up user.
    const std::size_t slash = found.find('/');
    m_sAuthDomain = slash == std::string::npos ? "" : found.substr(0, slash);
    m_sAuthUser = slash == std::string::npos ? found : found.substr(slash + 1);
    m_log.LogMessageV(__func__, NX_LOG_INFO, "User name is updated to user [%s] domain [%s] by email [%s]",
                      m_sAuthUser.c_str(), m_sAuthDomain.c_str(), email.c_str());
    // The request's account gets the same names, so that it agrees with the two cached fields.
    account->setstring(UserPassword::domainName, m_sAuthDomain);
    account->setstring(UserPassword::userName, m_sAuthUser);
}

// Gives the account just as the request states it: no email lookup and no fallback to the job. It
// also replaces m_pClientAuthentication and the two cached name fields.
std::string NXCache::GetXMLUserAuthAccount(ClientAuthentication* auth)
{
    SetClientAuthenticationInfo(auth, false);
    return GetClientAuthUserAccount(false);
}

// Works from the cached names, so SetClientAuthenticationInfo or a login has to fill them first.
// The push job's user is looked for only when both names are empty. SetUserID comes here through
// GetXMLUserAuthAccount with the fallback off; with it on, GetUserID below would lead back into
// SetUserID.
std::string NXCache::GetClientAuthUserAccount(bool pushJobFallback)
{
    if (!m_sAuthDomain.empty())
        return m_sAuthDomain + "/" + m_sAuthUser;
    if (!m_sAuthUser.empty())
        return m_sAuthUser;
    const std::int64_t jobId = GetJobID();
    if (!pushJobFallback || jobId <= 0)
        return "";
    const int userId = GetUserID(true);
    char login[1024];
    int length = 0;
    // The buffer is not initialised, so its first character may be read only after getUserLogin
    // has returned 0. The order of these conditions matters.
    if (userId > 0 && EvExternal(0).getUserLogin(userId, login, &length, m_pDBTran) == 0 && login[0] != '\0') {
        m_log.LogMessageV(__func__, NX_LOG_INFO, "Got user [%s] for push job [%d].", login, static_cast<int>(jobId));
        return login;
    }
    m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get user name for push job [%d].", static_cast<int>(jobId));
    return "";
}

// Asks the push-install job for the current client entry's user, and only while kLoginPushJobAsked
// is not set. The entry must be listed in the job before the job's owner counts as its user.
int NXCache::GetXMLPushJobUser()
{
    const std::int64_t jobId = GetJobID();
    if ((m_nLoginState & kLoginPushJobAsked) == 0 && jobId > 0) {
        // Names that are already cached are used as they are; only an empty one is read from the
        // setup for m_nClientIndex.
        if (m_sClientName.empty())
            XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, m_sClientName);
        if (m_sClientHostName.empty())
            XmlUtils::GetClientHostName(m_pClientSetup, m_nClientIndex, m_sClientHostName);
        // Set before the job is asked, so an entry that the job does not list is not looked up
        // again on the next call.
        m_nLoginState |= kLoginPushJobAsked;
        // A remote peer's virtual flag does not stand for a client of the job.
        const bool virtualClient = m_bVirtual && !fromRemotePeer();
        if (IsPushInstallJob(jobId, m_nClientId, m_sClientName.c_str(), m_sClientHostName.c_str(), virtualClient,
                             m_pDBTran)) {
            const int userId = EvAdmTask(jobId, 0, m_pDBTran).getUserId();
            if (userId > 0) {
                m_nUserId = userId;
                m_bPushJob = true;
                // A job that lists the entry names its user: the request's
                // peer is identified, and its log lines no longer capped.
                EvRequestLogHold::PeerIdentified();
                NXLoginRequestScope::PeerIdentified();
                m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Got user [%d] for push job [%d].", userId,
                                  static_cast<int>(jobId));
            }
        }
    }
    // m_nUserId can also come from the request or a login. It is returned here only when
    // m_bPushJob says that a job named the user.
    return m_bPushJob ? m_nUserId : 0;
}

// Passes the result through and remembers a failure, so that later SetUserID calls can repeat the
// answer without another login.
bool NXCache::userIdResult(bool result)
{
    if (!result)
        m_bUserIdFailed = true;
    return result;
}

// Tries the sources in a fixed order and stops at the first that settles the matter: the ID stated
// by a request that is not remote, the push-install job, the login-required procedure, the Hubnode
// login. True does not promise a user: m_nUserId may still be 0, so callers that need one must
// look at the ID.
bool NXCache::SetUserID()
{
    if (m_nLoginState != 0 || m_nUserId != 0) {
        // Worked out before. A push-install job answers per entry: an entry
        // without a user asks the job once for itself.
        if (m_nUserId == 0 && GetXMLPushJobUser() != 0)
            return true;
        return !m_bUserIdFailed;
    }
    // For a remote peer the stated ID is read for the log line alone and m_nUserId stays 0, so the
    // search goes on with the job and the login.
    if (fromRemotePeer()) {
        if (GetXMLUserID() != 0)
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "The user ID stated by a remote request is not taken");
    } else {
        m_nUserId = GetXMLUserID();
        if (m_nUserId > 0) {
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Got userID [%d] from input XML.", m_nUserId);
            return true;
        }
        // A negative ID ends the search as well, but as success without a user: -1 is stored as 0
        // and true is returned. Only a stated 0 goes on to the job and the login.
        if (m_nUserId < 0) {
            m_nUserId = 0;
            m_log.LogMessage(__func__, NX_LOG_DEBUG,
                             "User ID is cached as 0 because user ID cannot be retrieved by the input XML info.");
            return true;
        }
    }
    // The job comes before the authentication check, so an entry that the job lists needs no
    // account in the request.
    if (GetXMLPushJobUser() != 0)
        return true;
    if (!m_pClientAuthentication)
        m_pClientAuthentication = XmlUtils::GetClientAuthentication(m_pClientSetup);
    if (!m_pClientAuthentication)
        return userIdResult(false);
    // The procedure answers from the account name alone: for a remote peer a
    // name is no identity, so only the login below counts there.
    if (!fromRemotePeer() && (m_nLoginState & kLoginProcedureRun) == 0 && GetClientAuthenticationEnabled() == 0) {
        // Set before the call, so the procedure is not run a second time whatever it returns.
        m_nLoginState |= kLoginProcedureRun;
        const std::string account = GetXMLUserAuthAccount(nullptr);
        APPCheckLoginRequiredForUser check(m_pDBTran);
        check.setValues(account.c_str());
        bool needLogin = false;
        const int rc = getOneRow(&check, false, -1, 0);
        // 0 means a row was read and 100 that there is none. In both the 100 and the error case
        // m_nUserId is still 0 and needLogin false, so the check below returns a failure without
        // trying a login.
        if (rc == 0) {
            m_nUserId = check.getDataPtr()->userId;
            needLogin = check.getDataPtr()->isLoginRequired != 0;
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Got user ID [%d] bNeedUserLogin [%d] for user [%s]", m_nUserId,
                              needLogin ? 1 : 0, account.c_str());
        } else if (rc == 100) {
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "No user ID is returned for user [%s]", account.c_str());
        } else {
            m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get User ID for user [%s]: %s", account.c_str(),
                              check.getErrorStr(rc));
        }
        // A row with user 7 and isLoginRequired 0 ends here with true. With isLoginRequired 1 the
        // 7 is only provisional: loginToHubnode overwrites it with its own result.
        if (!needLogin)
            return userIdResult(m_nUserId > 0);
    }
    return userIdResult(loginToHubnode());
}

// Needs m_pClientAuthentication, which SetUserID checks beforehand. The return value is that of
// WrapLoginToHN alone, while m_nUserId also requires that no error text came back.
bool NXCache::loginToHubnode()
{
    NX_YSDKLogin login(m_pDBTran, static_cast<unsigned long>(GetLocaleID()));
    login.GetClientAuthenticationInfo(m_pClientAuthentication, m_pClientAuthentication,
                                      IsAdminCapabilityRequired(nullptr));
    int userId = 0;
    std::string loginName;
    const bool loggedIn = login.WrapLoginToHN(m_pClientAuthentication, userId, loginName, m_sUserLoginError);
    // Recorded for a failed login too. The state is then no longer 0, so the next SetUserID
    // returns the remembered result instead of logging in again.
    m_nLoginState |= kLoginHubnodeAttempted;
    if (login.LoginNotChecked())
        m_nLoginState |= kLoginNotChecked;
    // Only a login that succeeded names a user; a failed one leaves none, and
    // the account name alone is not looked up instead.
    m_nUserId = loggedIn && m_sUserLoginError.empty() ? userId : 0;
    // The login name replaces the requested account as a whole. The domain is cleared because
    // GetClientAuthUserAccount would otherwise put the old one in front of the new name.
    if (loggedIn && !loginName.empty()) {
        m_sAuthDomain.clear();
        m_sAuthUser = loginName;
    }
    return loggedIn;
}

// The result of SetUserID is not needed here, as a failure shows in m_nUserId being 0.
int NXCache::GetUserID(bool pushJobFallback)
{
    SetUserID();
    const std::int64_t jobId = GetJobID();
    // The job's owner without the job listing the entry is no identity for a
    // remote peer.
    if (!pushJobFallback || m_nUserId >= 1 || jobId <= 0 || fromRemotePeer())
        return m_nUserId;
    // The owner found here is returned but not stored, so a later call without the fallback still
    // gives the ID that SetUserID worked out.
    const int userId = EvAdmTask(jobId, 0, m_pDBTran).getUserId();
    if (userId < 1)
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get user ID for push job [%d].", static_cast<int>(jobId));
    return userId;
}

// m_bPushJob is set as a side effect of SetUserID, which therefore has to run first. When a local
// request states a positive ID, SetUserID returns before it asks the job.
bool NXCache::IsPushJob()
{
    SetUserID();
    return m_bPushJob;
}

bool NXCache::IsUserIdRequiredRequest()
{
    m_nRequestType = XmlUtils::GetRequestType(m_pClientSetup);
    if (MaySkipUserCheck()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "User ID is optional");
        return false;
    }
    int operation = 0;
    if (!requestOperation(operation)) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Unable to get operation type");
        return false;
    }
    // Only these operations can need a user ID; with any other one the function ends before the
    // GUID lookup.
    static constexpr int kNeedUser[] = {NXInstallManager::INSTALL_CLIENT, NXInstallManager::CHECK_INSTALL_REQUIREMENTS,
                                        NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS,
                                        NXInstallManager::UNINSTALL_PACKAGES, NXInstallManager::UNINSTALL_CLIENT};
    if (std::find(std::begin(kNeedUser), std::end(kNeedUser), operation) == std::end(kNeedUser)) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Not a request requiring user ID");
        return false;
    }
    std::string guid;
    if (GetInputXMLClientGUID(guid) && !guid.empty()) {
        // The name is read afresh for the current entry. If none can be read it stays empty, and
        // the GUID lookup by name is skipped.
        m_sClientName.clear();
        XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, m_sClientName);
        if (!m_sClientName.empty())
            NXClient(m_sClientName, false, 0).getGUIDStr(m_sClientGUID, m_pDBTran);
        // Upper and lower case do not matter: "ab12" matches "AB12". An empty looked-up GUID
        // matches nothing, so the user ID stays required.
        if (!m_sClientGUID.empty() && FXString::MatchesNoCase(m_sClientGUID, guid)) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "Matching client GUID is found. User ID is optional");
            return false;
        }
    }
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "User ID is required");
    return true;
}

// A negative m_nUserActivationEnabled means the parameter has not been read yet. Any return code
// other than 0 counts as enabled, not just a missing parameter, and that answer is cached too.
bool NXCache::IsUserActivationEnabled()
{
    if (m_nUserActivationEnabled < 0) {
        int value = 0;
        if (NXGlobalParam().get("UserActivationEnabled", value, m_pDBTran) != 0) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "User Activation is enabled by default.");
            value = 1;
        } else if (value == 0) {
            m_log.LogMessage(__func__, NX_LOG_INFO, "User Activation is disabled.");
        }
        m_nUserActivationEnabled = value;
    }
    return m_nUserActivationEnabled > 0;
}
