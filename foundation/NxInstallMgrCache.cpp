#include "foundation/NxInstallMgrCache.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "application/NXInstallMgrCommon.h"
#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXPackageIds.h"
#include "foundation/NXYLogin.h"
#include "platform/message/CommonMessages.h"
#include "include/Db/Proc/APPCheckLoginRequiredForUser.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/message/ApiMessages.h"
#include "platform/workflow/XMLHandler.h"
#include "platform/security/EvSecurity.h"

using Common::UserPassword;
using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NXInstallManager::KELOperationType;

namespace {

constexpr unsigned long kHubnodeClientId = 2;
constexpr long long kErrorLoggedOnly1 = 0x40002ef;
constexpr long long kErrorLoggedOnly2 = 0x4000298;
constexpr int kPackageCheckFailed = -6;
constexpr int kHighestAgentPackageType = 999;
constexpr int kSourceStatusDeconfigured = 0x2 | 0x4;
constexpr std::int64_t kRequestFlagStrictFailover = NXInstallManager::REQUEST_FLAG_NEW_FAILOVER_CLIENT;
constexpr std::int64_t kAutoDiscoveredAgent = 3;

bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool contains(const std::vector<int>& values, int value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Matches a service-pack text of the form "^(\d+).(\d+)$" (ECMAScript: the
// dot is any character but a line end, the first group as long as the rest
// still matches) and gives the first group as a number.
bool matchSPPattern(const std::string& text, int& number)
{
    std::size_t digits = 0;
    while (digits < text.size() && isDigit(text[digits]))
        ++digits;
    for (std::size_t k = digits; k >= 1; --k) {
        if (k + 1 >= text.size() || text[k] == '\n' || text[k] == '\r')
            continue;
        if (std::all_of(text.begin() + static_cast<long>(k) + 1, text.end(), isDigit)) {
            number = std::atoi(text.substr(0, k).c_str());
            return true;
        }
    }
    return false;
}

} // namespace

NXCache::SharedText NXCache::s_hubnodeName;
NXCache::SharedText NXCache::s_hubnodeClientName;
std::atomic<int> NXCache::m_nOrbisId{0};

// ==== Construction and reset =========================================================

NXCache::NXCache()
{
    ClearClientSettings();
    m_clientError.setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
}

void NXCache::ClearClientSettings()
{
    ClearClientError();
    // A user taken from a push-install job answers for its entry only.
    if (m_bPushJob)
        m_nUserId = 0;
#define NXCACHE_RESET_MEMBER(type, member, initial, reset) nxcacheReset(member, reset);
    NXCACHE_MEMBERS(NXCACHE_RESET_MEMBER)
#undef NXCACHE_RESET_MEMBER
    // Whether a push-install job answers for the user is decided per entry,
    // and so is the authcode's answer for a client.
    m_nLoginState &= ~kLoginPushJobAsked;
    if (m_nAuthcodeState == kAuthcodeInvalidForClient || m_nAuthcodeState == kAuthcodeValidForClient)
        m_nAuthcodeState = kAuthcodeValid;
}

// ==== Accessors with rules ===========================================================

void NXCache::SetClientGUID(const std::string& guid)
{
    m_sClientGUID = guid;
    m_nClientGUIDOwner = 0;
}

void NXCache::setBuild(const std::string& text, std::string& buildText, int& buildId)
{
    buildText = text;
    std::size_t at = text.find("BUILD");
    if (at != std::string::npos)
        buildId = std::atoi(text.c_str() + at + 5);
    if (buildId <= 9)
        buildId *= 1000;
    else if (buildId <= 199)
        buildId *= 100;
    else if (buildId <= 999)
        buildId *= 10;
}

void NXCache::SetPelorusBuild(const std::string& build)
{
    setBuild(build, m_sBuild, m_nClientBuildId);
    if (m_nClientPreviousBuildId == 0)
        m_nClientPreviousBuildId = m_nClientBuildId;
}

void NXCache::SetPelrusPreviousBuild(const std::string& build)
{
    setBuild(build, m_sPreviousBuild, m_nClientPreviousBuildId);
}

void NXCache::SetAllowDuplicateHostName(bool allow)
{
    if (allow)
        m_nClientFlags |= kAllowDuplicateHostName;
    else
        m_nClientFlags &= ~kAllowDuplicateHostName;
}

const char* NXCache::GetUserLoginError() const
{
    if ((m_nLoginState & kLoginHubnodeAttempted) == 0 || m_sUserLoginError.empty())
        return nullptr;
    return m_sUserLoginError.c_str();
}

// ==== The requesting user ===========================================================

bool NXCache::fromRemotePeer() const
{
    return m_pClientSetup && m_pClientSetup->getOrigin() == CNMessageOrigin::RemotePeer;
}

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
    if (!resolveEmail || m_sAuthUser.find('@') == std::string::npos || m_sAuthUser.find('.') == std::string::npos)
        return;
    const std::string email = m_sAuthUser;
    std::string found;
    // An address that no user has leaves the account as the request gave it.
    if (NxInstallManagerDBReader(m_pDBTran).GetUserByEmail(email.c_str(), found) != 0 || found.empty())
        return;
    const std::size_t slash = found.find('/');
    m_sAuthDomain = slash == std::string::npos ? "" : found.substr(0, slash);
    m_sAuthUser = slash == std::string::npos ? found : found.substr(slash + 1);
    m_log.LogMessageV(__func__, NX_LOG_INFO, "User name is updated to user [%s] domain [%s] by email [%s]",
                      m_sAuthUser.c_str(), m_sAuthDomain.c_str(), email.c_str());
    account->setstring(UserPassword::domainName, m_sAuthDomain);
    account->setstring(UserPassword::userName, m_sAuthUser);
}

std::string NXCache::GetXMLUserAuthAccount(ClientAuthentication* auth)
{
    SetClientAuthenticationInfo(auth, false);
    return GetClientAuthUserAccount(false);
}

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
    if (userId > 0 && EvExternal(0).getUserLogin(userId, login, &length, m_pDBTran) == 0 && login[0] != '\0') {
        m_log.LogMessageV(__func__, NX_LOG_INFO, "Got user [%s] for push job [%d].", login, static_cast<int>(jobId));
        return login;
    }
    m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get user name for push job [%d].", static_cast<int>(jobId));
    return "";
}

int NXCache::GetXMLPushJobUser()
{
    const std::int64_t jobId = GetJobID();
    if ((m_nLoginState & kLoginPushJobAsked) == 0 && jobId > 0) {
        if (m_sClientName.empty())
            XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, m_sClientName);
        if (m_sClientHostName.empty())
            XmlUtils::GetClientHostName(m_pClientSetup, m_nClientIndex, m_sClientHostName);
        m_nLoginState |= kLoginPushJobAsked;
        // A remote peer's virtual flag does not stand for a client of the job.
        const bool virtualClient = m_bVirtual && !fromRemotePeer();
        if (IsPushInstallJob(jobId, m_nClientId, m_sClientName.c_str(), m_sClientHostName.c_str(), virtualClient,
                             m_pDBTran)) {
            const int userId = EvAdmTask(jobId, 0, m_pDBTran).getUserId();
            if (userId > 0) {
                m_nUserId = userId;
                m_bPushJob = true;
                m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Got user [%d] for push job [%d].", userId,
                                  static_cast<int>(jobId));
            }
        }
    }
    return m_bPushJob ? m_nUserId : 0;
}

bool NXCache::userIdResult(bool result)
{
    if (!result)
        m_bUserIdFailed = true;
    return result;
}

bool NXCache::SetUserID()
{
    if (m_nLoginState != 0 || m_nUserId != 0) {
        // Worked out before. A push-install job answers per entry: an entry
        // without a user asks the job once for itself.
        if (m_nUserId == 0 && GetXMLPushJobUser() != 0)
            return true;
        return !m_bUserIdFailed;
    }
    if (fromRemotePeer()) {
        if (GetXMLUserID() != 0)
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "The user ID stated by a remote request is not taken");
    } else {
        m_nUserId = GetXMLUserID();
        if (m_nUserId > 0) {
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Got userID [%d] from input XML.", m_nUserId);
            return true;
        }
        if (m_nUserId < 0) {
            m_nUserId = 0;
            m_log.LogMessage(__func__, NX_LOG_DEBUG,
                             "User ID is cached as 0 because user ID cannot be retrieved by the input XML info.");
            return true;
        }
    }
    if (GetXMLPushJobUser() != 0)
        return true;
    if (!m_pClientAuthentication)
        m_pClientAuthentication = XmlUtils::GetClientAuthentication(m_pClientSetup);
    if (!m_pClientAuthentication)
        return userIdResult(false);
    // The procedure answers from the account name alone: for a remote peer a
    // name is no identity, so only the login below counts there.
    if (!fromRemotePeer() && (m_nLoginState & kLoginProcedureRun) == 0 && GetClientAuthenticationEnabled() == 0) {
        m_nLoginState |= kLoginProcedureRun;
        const std::string account = GetXMLUserAuthAccount(nullptr);
        APPCheckLoginRequiredForUser check(m_pDBTran);
        check.setValues(account.c_str());
        bool needLogin = false;
        const int rc = getOneRow(&check, false, -1, 0);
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
        if (!needLogin)
            return userIdResult(m_nUserId > 0);
    }
    return userIdResult(loginToHubnode());
}

bool NXCache::loginToHubnode()
{
    NX_YSDKLogin login(m_pDBTran, static_cast<unsigned long>(GetLocaleID()));
    login.GetClientAuthenticationInfo(m_pClientAuthentication, m_pClientAuthentication,
                                      IsAdminCapabilityRequired(nullptr));
    int userId = 0;
    std::string loginName;
    const bool loggedIn = login.WrapLoginToHN(m_pClientAuthentication, userId, loginName, m_sUserLoginError);
    m_nLoginState |= kLoginHubnodeAttempted;
    // Only a login that succeeded names a user; a failed one leaves none, and
    // the account name alone is not looked up instead.
    m_nUserId = loggedIn && m_sUserLoginError.empty() ? userId : 0;
    if (loggedIn && !loginName.empty()) {
        m_sAuthDomain.clear();
        m_sAuthUser = loginName;
    }
    return loggedIn;
}

int NXCache::GetUserID(bool pushJobFallback)
{
    SetUserID();
    const std::int64_t jobId = GetJobID();
    // The job's owner without the job listing the entry is no identity for a
    // remote peer.
    if (!pushJobFallback || m_nUserId >= 1 || jobId <= 0 || fromRemotePeer())
        return m_nUserId;
    const int userId = EvAdmTask(jobId, 0, m_pDBTran).getUserId();
    if (userId < 1)
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get user ID for push job [%d].", static_cast<int>(jobId));
    return userId;
}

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
    static constexpr int kNeedUser[] = {
        NXInstallManager::INSTALL_CLIENT, NXInstallManager::CHECK_INSTALL_REQUIREMENTS,
        NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, NXInstallManager::UNINSTALL_PACKAGES,
        NXInstallManager::UNINSTALL_CLIENT};
    if (std::find(std::begin(kNeedUser), std::end(kNeedUser), operation) == std::end(kNeedUser)) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Not a request requiring user ID");
        return false;
    }
    std::string guid;
    if (GetInputXMLClientGUID(guid) && !guid.empty()) {
        m_sClientName.clear();
        XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, m_sClientName);
        if (!m_sClientName.empty())
            NXClient(m_sClientName, false, 0).getGUIDStr(m_sClientGUID, m_pDBTran);
        if (!m_sClientGUID.empty() && equalsNoCase(m_sClientGUID, guid)) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "Matching client GUID is found. User ID is optional");
            return false;
        }
    }
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "User ID is required");
    return true;
}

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

// ==== Organization authcode ==========================================================

void NXCache::ValidateOrganizationAuthcode(bool clientLevel)
{
    if (m_nAuthcodeState >= 0 && !(clientLevel && m_nAuthcodeState == kAuthcodeValid))
        return;
    static constexpr const char* kFunction = "ValidateOrganizationAuthcode";
    NXKelLog log("");
    m_sAuthcode.clear();
    if (XmlUtils::GetOrganizationAuthcode(m_pClientSetup, m_sAuthcode) != 0 || m_sAuthcode.empty()) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "No authcode is set.");
        m_nAuthcodeState = kAuthcodeNone;
        return;
    }
    m_nAuthcodeState = kAuthcodeInvalid;
    log.LogMessage(kFunction, NX_LOG_INFO,
                   clientLevel ? "Validating the organization authcode for the client"
                               : "Validating the organization authcode");
    const bool valid = [&] {
        Api::ValidateCompanyAuthCodeReq request;
        request.setstring(Api::ValidateCompanyAuthCodeReq::authcode, m_sAuthcode);
        if (clientLevel) {
            request.getObjectAccessor<NxEntities::ClientEntity>(Api::ValidateCompanyAuthCodeReq::client, true)
                ->setint64(NxEntities::ClientEntity::clientId, static_cast<long long>(m_nClientId));
            log.LogMessageV(kFunction, NX_LOG_INFO, "Set client id [%d] for ValidateCompanyAuthCodeReq.",
                            static_cast<int>(m_nClientId));
        }
        request.setXmlWriteFlag(true);
        std::string xml;
        if (int rc = request.serialize(xml); rc != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to serialize ValidateCompanyAuthCodeReq, error code: [%d]",
                            rc);
            return false;
        }
        std::string errorText, extra;
        if (XMLHandler().handleXMLReq(GetUserID(false), request.getTagID(), xml, errorText, extra, 0) != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to validate the authcode with the request handler: %s",
                            errorText.c_str());
            return false;
        }
        Api::ValidateCompanyAuthCodeResp response;
        if (response.unserialize(xml) != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to unserialize ValidateCompanyAuthCodeResp response XML. Response string [%s]",
                            xml.c_str());
            return false;
        }
        log.LogMessageV(kFunction, NX_LOG_INFO, "Received ValidateCompanyAuthCodeResp response XML: [%s]",
                        xml.c_str());
        const auto* error = response.getObjectAccessor(Api::ValidateCompanyAuthCodeResp::error);
        const long long code = error ? error->getint64(Api::Error::errorCode) : 0;
        if (!error || code != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to validate authcode response XML contains error code: [%d]",
                            static_cast<int>(code));
            return false;
        }
        if (!response.isSet(Api::ValidateCompanyAuthCodeResp::isValid) ||
            response.getint64(Api::ValidateCompanyAuthCodeResp::isValid) == 0) {
            log.LogMessage(kFunction, NX_LOG_INFO, "AuthCode in request XML is not valid");
            return false;
        }
        return true;
    }();
    if (clientLevel)
        m_nAuthcodeState = valid ? kAuthcodeValidForClient : kAuthcodeInvalidForClient;
    else
        m_nAuthcodeState = valid ? kAuthcodeValid : kAuthcodeInvalid;
    log.LogMessageV(kFunction, NX_LOG_INFO, "Successfully validated authcode [%d]", m_nAuthcodeState);
}

std::string NXCache::GetAuthCode()
{
    ValidateOrganizationAuthcode(false);
    return m_sAuthcode;
}

bool NXCache::IsValidAuthcodeSet()
{
    ValidateOrganizationAuthcode(false);
    return m_nAuthcodeState >= kAuthcodeValid;
}

bool NXCache::IsInvalidAuthcodeSet()
{
    ValidateOrganizationAuthcode(false);
    return m_nAuthcodeState == kAuthcodeInvalid;
}

bool NXCache::IsValidClientAuthcodeSet()
{
    ValidateOrganizationAuthcode(false);
    ValidateOrganizationAuthcode(true);
    return m_nAuthcodeState == kAuthcodeValidForClient;
}

bool NXCache::TestClientAuthCodeStatus(unsigned long clientId)
{
    const int state = m_nAuthcodeState;
    const unsigned long previousClient = m_nClientId;
    m_nClientId = clientId;
    // An answer for another client does not answer for this one.
    if (m_nAuthcodeState == kAuthcodeInvalidForClient || m_nAuthcodeState == kAuthcodeValidForClient)
        m_nAuthcodeState = kAuthcodeValid;
    ValidateOrganizationAuthcode(true);
    if (m_nAuthcodeState == kAuthcodeValidForClient)
        return true;
    m_nClientId = previousClient;
    m_nAuthcodeState = state;
    return false;
}

// ==== Process-wide facts =============================================================

int NXCache::GetOrbisId()
{
    int id = m_nOrbisId.load(std::memory_order_acquire);
    if (id > 0)
        return id;
    id = NXPI_HubnodeHost::getOrbisId();
    if (id > 0)
        m_nOrbisId.store(id, std::memory_order_release);
    return id;
}

void NXCache::SetHubnodeName(const std::string& name)
{
    s_hubnodeName.set(name);
}

std::string NXCache::GetHubnodeName()
{
    return s_hubnodeName.get();
}

void NXCache::SetHubnodeClientName(const std::string& name)
{
    s_hubnodeClientName.set(name);
}

std::string NXCache::GetHubnodeClientName()
{
    return s_hubnodeClientName.get();
}

// ==== Helpers ========================================================================

ClientsComposition* NXCache::currentEntry()
{
    return XmlUtils::GetClientComposition(m_pClientSetup, m_nClientIndex);
}

int NXCache::entryPackages(CNMessageList*& packages)
{
    ClientsComposition* entry = currentEntry();
    if (!entry)
        return -1;
    packages = nullptr;
    XmlUtils::GetPackageList(entry, packages);
    return 0;
}

bool NXCache::requestOperation(int& operation, const char* function)
{
    KELOperationType type{};
    if (XmlUtils::GetOperationType(m_pClientSetup, type) != 0) {
        if (function)
            m_log.LogMessage(function, NX_LOG_ERROR, "Unable to get request type");
        return false;
    }
    operation = type;
    return true;
}

bool NXCache::entryHasPackages(const char* function, CNMessageList*& packages)
{
    if (entryPackages(packages) != 0) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Unable to get package list");
        return false;
    }
    if (!packages || packages->empty()) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "The input package list is empty");
        return false;
    }
    return true;
}

bool NXCache::requestFlag(std::int64_t bit)
{
    return (XmlUtils::GetRequestFlags(m_pClientSetup) & bit) != 0;
}

bool NXCache::entryHasFailoverHN()
{
    std::string instance, linkedClient;
    bool active = false;
    return XmlUtils::GetFailoverHN(m_pClientSetup, m_nClientIndex, instance, linkedClient, active) == 0;
}

unsigned long NXCache::clientIdByName(const std::string& name)
{
    unsigned long id = 0;
    NXClient client(name, false, 0);
    if (client.getClientId(id, m_pDBTran) != 0)
        return 0;
    return id;
}

// ==== The client entry's error =======================================================

void NXCache::SetClientError(long long code, const char* text, int level)
{
    if (code == kErrorLoggedOnly1 || code == kErrorLoggedOnly2)
        return;
    const bool errorAfterWarning =
        m_clientError.getint64(KELError::errorLevel) == NXInstallManager::KEL_ERROR_LEVEL_WARNING &&
        level == NXInstallManager::KEL_ERROR_LEVEL_ERROR;
    if (m_bClientErrorSet && !errorAfterWarning)
        return;
    m_clientError.setint64(KELError::errorCode, code);
    m_clientError.setstring(KELError::errorString, text ? text : "");
    m_clientError.setint64(KELError::errorLevel, level);
    m_bClientErrorSet = true;
    m_log.LogMessage(__func__, NX_LOG_ERROR, text ? text : "");
}

void NXCache::ClearClientError()
{
    m_clientError.setint64(KELError::errorCode, 0);
    m_clientError.setstring(KELError::errorString, "");
    m_clientError.setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_NONE);
    m_bClientErrorSet = false;
}

// ==== Plain reads of the request =====================================================

bool NXCache::GetRemoteClient()
{
    bool remote = false;
    return XmlUtils::GetRemoteClient(m_pClientSetup, remote) == 0 && remote;
}

int NXCache::GetLocaleID()
{
    unsigned long locale = 0;
    return XmlUtils::GetlocaleID(m_pClientSetup, locale) == 0 ? static_cast<int>(locale) : 0;
}

std::int64_t NXCache::GetJobID()
{
    return XmlUtils::GetJobId(m_pClientSetup);
}

int NXCache::GetXMLUserID()
{
    unsigned long user = 0;
    return XmlUtils::GetUserID(m_pClientSetup, user) == 0 ? static_cast<int>(user) : 0;
}

bool NXCache::GetUpgradeMode()
{
    bool upgrade = false;
    return XmlUtils::GetUpgradeMode(m_pClientSetup, upgrade) == 0 && upgrade;
}

bool NXCache::GetRestoreOnlyAgentsMode()
{
    bool restoreOnly = false;
    return XmlUtils::GetRestoreOnlyAgentsMode(m_pClientSetup, restoreOnly) == 0 && restoreOnly;
}

bool NXCache::IsBuiltinCertUsed()
{
    return XmlUtils::IsBuiltinCertUsed(m_pClientSetup);
}

bool NXCache::IsClientInstallRequest()
{
    return XmlUtils::IsClientInstallRequest(m_pClientSetup);
}

bool NXCache::IsAutoRegisteredClient()
{
    return XmlUtils::IsAutoRegisteredClient(m_pClientSetup);
}

bool NXCache::IsAutoClusterConfig()
{
    return requestFlag(NXInstallManager::REQUEST_FLAG_AUTO_CLUSTER_CONFIG);
}

bool NXCache::IsUnipressClient()
{
    return requestFlag(NXInstallManager::REQUEST_FLAG_UNIPRESS_CLIENT);
}

bool NXCache::IsGUIRequest()
{
    return requestFlag(NXInstallManager::REQUEST_FLAG_GUI_REQUEST);
}

bool NXCache::GetInputXMLClientGUID(std::string& guid)
{
    return XmlUtils::GetClientGUID(m_pClientSetup, m_nClientIndex, guid) == 0;
}

void NXCache::GetClientIDNameInXML(std::string& name, unsigned long& id)
{
    name.clear();
    id = 0;
    if (XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, name) != 0)
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "No client name is found from the input XML");
    if (XmlUtils::GetClientID(m_pClientSetup, m_nClientIndex, id) != 0)
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "No client ID is found from the input XML");
}

bool NXCache::GetXMLClientSPVersion(_SPVersion& version)
{
    std::string sp;
    if (XmlUtils::GetClientSPVersion(m_pClientSetup, m_nClientIndex, sp) != 0 || sp.empty())
        return false;
    version.SetSPName(sp);
    return true;
}

bool NXCache::IsWindowsClientInXML()
{
    std::string osType, osSubType;
    if (XmlUtils::GetClientOS(m_pClientSetup, m_nClientIndex, osType, osSubType) != 0) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Unable to get client OS Info from input XML");
        return false;
    }
    return equalsNoCase(osType, "Windows");
}

int NXCache::GetUserActivationType(unsigned long& userCentric)
{
    unsigned long id = 0;
    if (XmlUtils::GetUserCentricClient(m_pClientSetup, m_nClientIndex, id) != 0)
        return 2;
    userCentric = id;
    return id != 0 ? 1 : 2;
}

// ==== Request classification =========================================================

bool NXCache::GetRequestFromInstaller()
{
    return m_nRequestType >= NXInstallManager::RequestType_CLIENT_WITH_PACKAGES &&
           m_nRequestType <= NXInstallManager::RequestType_PRE_CONFIGURE;
}

bool NXCache::IsClientUninstallMode()
{
    return m_nClientOperation == NXInstallManager::UNINSTALL_CLIENT ||
           m_nClientOperation == NXInstallManager::DECONFIGURE_MEDIA_AGENT ||
           m_nClientOperation == NXInstallManager::DECONFIGURE_CLIENT;
}

bool NXCache::IsUninstallOperation()
{
    int operation = 0;
    if (!requestOperation(operation, __func__))
        return false;
    return operation >= NXInstallManager::UNINSTALL_PACKAGES && operation <= NXInstallManager::DECONFIGURE_CLIENT;
}

bool NXCache::IsDBReadRequest()
{
    static constexpr int kReadOnly[] = {
        NXInstallManager::CHECK_INSTALL_REQUIREMENTS, NXInstallManager::GET_CLIENT_CONFIG,
        NXInstallManager::GET_DEFAULT_XML,            NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS,
        NXInstallManager::GET_CLIENT_LIST,            NXInstallManager::GET_AUTO_REGISTER_CLIENT_INFO,
    };
    int operation = 0;
    if (!requestOperation(operation, __func__))
        return false;
    return std::find(std::begin(kReadOnly), std::end(kReadOnly), operation) != std::end(kReadOnly);
}

bool NXCache::IsRequestByInstaller()
{
    if (!GetRemoteClient()) {
        // A request that does not come from a remote client counts only when
        // its first entry is the Hubnode's own client.
        std::string name;
        unsigned long id = 0;
        if (XmlUtils::GetClientName(m_pClientSetup, 0, name) == 0)
            id = clientIdByName(name);
        if (id != kHubnodeClientId) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "The request is not sent by remote clients");
            return false;
        }
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "The request is sent by HN");
    }
    int operation = 0;
    if (!requestOperation(operation, __func__))
        return false;
    if (operation != NXInstallManager::INSTALL_CLIENT && operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "This is not an install request: [%d]", operation);
        return false;
    }
    CNMessageList* packages = nullptr;
    if (!entryHasPackages(__func__, packages))
        return false;
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "This is a request sent by installer");
    return true;
}

bool NXCache::IsInstallRequestByInstaller()
{
    int operation = 0;
    return IsRequestByInstaller() && requestOperation(operation) &&
           operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS;
}

bool NXCache::IsUninstallRequestByInstaller()
{
    int operation = 0;
    if (!requestOperation(operation))
        return false;
    if (operation != NXInstallManager::UNINSTALL_PACKAGES && operation != NXInstallManager::UNINSTALL_CLIENT)
        return false;
    return IsClientGUIDMatch();
}

bool NXCache::IsUserCapabilityCheckSkipped()
{
    return m_nRequestType == NXInstallManager::RequestType_DB_UPGRADE ||
           m_nRequestType == NXInstallManager::RequestType_NXD_SYNC || IsHNSyncupRequest() ||
           !GetRequestFromInstaller() || IsAutoClusterConfig();
}

bool NXCache::MaySkipUserCheck()
{
    if (!m_pClientSetup || m_pClientSetup->getOrigin() == CNMessageOrigin::RemotePeer)
        return false;
    return IsUserCapabilityCheckSkipped();
}

bool NXCache::IsClientGUIDMatch()
{
    if (IsBuiltinCertUsed()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Skipped client GUID check for client install/reinstall requests");
        return false;
    }
    std::string requestGUID;
    if (!GetInputXMLClientGUID(requestGUID)) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Skipped client GUID check as no GUID set in XML");
        return false;
    }
    if (m_nClientId == 0) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Skipped client GUID check for fresh client configuration");
        return false;
    }
    if (IsNewDBPackageSelected()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Skipped client GUID check for new DB package config");
        return false;
    }
    // A GUID read from the database answers only for the client it was read for.
    if (m_sClientGUID.empty() || (m_nClientGUIDOwner != 0 && m_nClientGUIDOwner != m_nClientId)) {
        std::string guid;
        NXClient client(m_nClientId);
        m_sClientGUID = client.getGUIDStr(guid, m_pDBTran) == 0 ? guid : std::string();
        m_nClientGUIDOwner = m_nClientId;
    }
    if (m_sClientGUID == requestGUID) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Found matching GUID for client [%d].",
                          static_cast<int>(m_nClientId));
        return true;
    }
    // The GUIDs are a client's credential: the log names neither.
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "GUID does not match. It is %s in XML and %s in DB.", "********",
                      m_sClientGUID.empty() ? "empty" : "********");
    return false;
}

// ==== Client-entry questions =========================================================

bool NXCache::IsLaptopBackupRole(bool fromDatabase)
{
    bool laptop = false;
    if (fromDatabase && m_nClientId != 0) {
        NXClient client(m_nClientId);
        return client.isPersonalWorkstationEnabled(laptop, m_pDBTran) == 0 && laptop;
    }
    return XmlUtils::GetLaptopBackupRole(m_pClientSetup, m_nClientIndex, laptop) == 0 && laptop;
}

bool NXCache::IsClientConfiguringAutoDiscoveredAgent()
{
    using NXInstallManager::PackageInformation;
    return std::any_of(m_vInputComponentInfo.begin(), m_vInputComponentInfo.end(), [](const PackageInformation& p) {
        return p.isSet(PackageInformation::autoDiscovered) &&
               p.getint64(PackageInformation::autoDiscovered) == kAutoDiscoveredAgent;
    });
}

bool NXCache::IsNewFailoverHNClient(bool strict)
{
    if (!requestFlag(NXInstallManager::REQUEST_FLAG_BUILTIN_CERT))
        return false;
    if (strict && !requestFlag(kRequestFlagStrictFailover))
        return false;
    return entryHasFailoverHN();
}

bool NXCache::SkipDBPkgForFailoverHN(unsigned long packageId)
{
    return IsDBPackage(packageId) && entryHasFailoverHN();
}

// ==== Upgrade, patch-update and configure-state decisions ============================

bool NXCache::GetBasePackageIncluded()
{
    CNMessageList* packages = nullptr;
    if (!entryHasPackages(__func__, packages))
        return false;
    if (FindPackageInVector(packages, 1) || FindPackageInVector(packages, 1002)) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "This is a request with base package included");
        return true;
    }
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "The input request does not have base package.");
    return false;
}

bool NXCache::IsClientReinstall()
{
    return m_nClientId != kHubnodeClientId &&
           (m_nClientOperation == NXInstallManager::INSTALL_CLIENT ||
            m_nClientOperation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS) &&
           m_nRequestType == NXInstallManager::RequestType_CLIENT_WITH_PACKAGES && m_bClientPreExist &&
           m_nClientUpgradeFlag == 0 && GetBasePackageIncluded();
}

bool NXCache::IsClientUpgrade()
{
    if (!GetUpgradeMode()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Upgrade flag is not set");
        return false;
    }
    std::string requestGUID;
    if (!GetInputXMLClientGUID(requestGUID)) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client GUID is not set");
        return false;
    }
    if (m_nClientId == 0 && m_sClientName.empty())
        XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, m_sClientName);
    if (m_nClientId == 0 && m_sClientName.empty()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client name is not set");
        return false;
    }
    NXClient client = m_nClientId != 0 ? NXClient(m_nClientId) : NXClient(m_sClientName, false, 0);
    std::string guid;
    unsigned long id = 0;
    if (client.getGUIDStr(guid, m_pDBTran) == 0 && equalsNoCase(guid, requestGUID) &&
        client.getClientId(id, m_pDBTran) == 0) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "This is an upgrade/SP update request for client [%d]",
                          static_cast<int>(id));
        return true;
    }
    // The request's GUID is a client credential: it is not written to the log.
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "No client with GUID [%s] is found", "********");
    return false;
}

bool NXCache::IsInstallRequestToUpdateSPVersion()
{
    if (IsBuiltinCertUsed()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Built-in certificate is used");
        return false;
    }
    int operation = 0;
    if (!requestOperation(operation, __func__))
        return false;
    if (operation != NXInstallManager::INSTALL_CLIENT) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "This is not an install request: [%d]", operation);
        return false;
    }
    if (!GetUpgradeMode()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "UpgradeMode flag is not set");
        return false;
    }
    CNMessageList* packages = nullptr;
    if (!entryHasPackages(__func__, packages))
        return false;
    m_sClientName.clear();
    XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, m_sClientName);
    if (m_sClientName.empty()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client name is missing from the input");
        return false;
    }
    if (XmlUtils::GetClientReleaseString(m_pClientSetup, m_nClientIndex, m_sRelease) != 0) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Unable to get release string from XML for client [%s]",
                          m_sClientName.c_str());
        return false;
    }
    NXClient client(m_sClientName, false, 0);
    unsigned long clientId = 0, releaseId = 0;
    client.getClientId(clientId, m_pDBTran);
    client.getReleaseId(releaseId, m_pDBTran);
    m_nClientId = clientId;
    if (clientId == 0 || releaseId == 0) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Unable to find client [%s] in DB", m_sClientName.c_str());
        return false;
    }
    if (clientId != kHubnodeClientId && !GetRemoteClient()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "The request is not sent by remote clients");
        return false;
    }
    int requestRelease = 0;
    NxInstallManagerDBReader(m_pDBTran).GetReleaseIdFromReleaseString(m_sRelease, requestRelease);
    if (static_cast<unsigned long>(requestRelease) != releaseId) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Different release [%d/%d] is found in XML client [%s]",
                          static_cast<int>(releaseId), requestRelease, m_sClientName.c_str());
        return false;
    }
    ClientProperties properties(clientId);
    bool isVirtual = false;
    properties.isVirtualClient(isVirtual, m_pDBTran);
    m_bVirtualInDB = isVirtual;
    if (m_bVirtualInDB) {
        std::vector<std::string> nodes;
        unsigned long node = 0;
        if (XmlUtils::GetPMAssociated(m_pClientSetup, m_nClientIndex, nodes) == 0 && !nodes.empty())
            node = clientIdByName(nodes.front());
        else
            properties.getCurrentPhysicalNode(node, m_pDBTran);
        m_nPhysicalClientId = node;
    }
    const int client32 = static_cast<int>(m_nClientId);
    const int physical32 = static_cast<int>(m_nPhysicalClientId);
    NXInstalledPackages installedPackages(m_pDBTran);
    bool installed = true;
    for (CNMessageBase& package : *packages) {
        if (!package.isSet(NXInstallManager::PackageInformation::packageId))
            continue;
        const int packageId = static_cast<int>(package.getint64(NXInstallManager::PackageInformation::packageId));
        bool found = false;
        int rc = m_bVirtualInDB && m_nPhysicalClientId != m_nClientId
                     ? installedPackages.IsPackageInstalledOnCluster(client32, physical32, packageId, found)
                     : installedPackages.IsPackageInstalled(client32, packageId, found);
        // A package whose state cannot be read counts as not installed.
        if (rc != 0 || !found) {
            installed = false;
            break;
        }
    }
    if (installed) {
        m_log.LogMessageV(__func__, NX_LOG_INFO, "The request is to update client patch information for client [%s].",
                          m_sClientName.c_str());
        return true;
    }
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Not all packages are installed on client [%s].", m_sClientName.c_str());
    return false;
}

bool NXCache::GetAdditionalPackagesForInstallation(std::vector<int>& packages)
{
    packages.clear();
    std::vector<int> requested;
    if (XmlUtils::GetPackageList(m_pClientSetup, m_nClientIndex, requested) != 0) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "No additional packages found in this install request");
        return true;
    }
    std::vector<int> installed;
    if (NXInstalledPackages(m_pDBTran).GetListOfInstalledPackages(static_cast<int>(m_nClientId), installed) != 0) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Failed to read packages installed on this client");
        return false;
    }
    std::sort(requested.begin(), requested.end());
    std::sort(installed.begin(), installed.end());
    std::set_difference(requested.begin(), requested.end(), installed.begin(), installed.end(),
                        std::back_inserter(packages));
    return true;
}

int NXCache::GetClientConfigureStateChange(int& state)
{
    if (m_nConfigureStateChange != -1) {
        state = m_nConfigureStateChange;
        return 0;
    }
    // An error below leaves the answer "no change" for later calls.
    m_nConfigureStateChange = CLIENT_STATE_UNCHANGED;

    bool unconfigured = !m_bClientPreExist;
    if (!unconfigured) {
        std::vector<int> installed;
        if (NXInstalledPackages(m_pDBTran).GetAllPackagesForClient(static_cast<int>(m_nClientId), installed) != 0) {
            m_log.LogMessage(__func__, NX_LOG_ERROR, "Skipping client configuration check as package check failed");
            return kPackageCheckFailed;
        }
        unconfigured = installed.empty();
    }

    bool configuring = false;
    if (!unconfigured) {
        std::vector<int> additional;
        if (!GetAdditionalPackagesForInstallation(additional)) {
            m_log.LogMessage(__func__, NX_LOG_ERROR,
                             "Skipping client configuration check as additional package check failed");
            return kPackageCheckFailed;
        }
        NXKelPackageMap packageMap(m_pDBTran);
        NxInstallManagerDBReader reader(m_pDBTran);
        const int clientId = static_cast<int>(m_nClientId);
        for (int packageId : additional) {
            int packageType = 0, appType = 0;
            int rc = packageMap.GetPackageTypeAndAppType(packageId, m_nClientKELOSId, packageType, appType);
            if (rc == 100)
                continue;
            if (rc != 0) {
                m_log.LogMessageV(__func__, NX_LOG_ERROR,
                                  "Failed to get package map of package [%d] for OS id [%d]: error [%d]", packageId,
                                  m_nClientKELOSId, rc);
                return rc;
            }
            int addOn = 0;
            rc = reader.GetAddOnPackageByPackageId(clientId, packageId, addOn);
            if (rc != 0 && rc != 100) {
                m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get check whether package [%d] is AddOn package",
                                  packageId);
                return rc;
            }
            const bool isAddOn = rc == 0 && addOn == packageId;
            if (packageType <= kHighestAgentPackageType && !isAddOn) {
                configuring = true;
                break;
            }
        }
    }

    bool restoreOnly = false;
    if (XmlUtils::IsRestoreOnlyClient(m_pClientSetup, m_nClientIndex, restoreOnly) != 0)
        m_log.LogMessageV(__func__, NX_LOG_DEBUG,
                          "Failed to check whether client is a Restore Only client. Assuming client [%s] %s a "
                          "restore only client.",
                          m_sClientName.c_str(), restoreOnly ? "is" : "is not");
    CNMessageList* packages = nullptr;
    const bool noPackages = entryPackages(packages) != 0 || !packages || packages->empty();
    const bool virtualDiscovered = XmlUtils::IsVirtualDiscoveredClient(m_pClientSetup, m_nClientIndex);

    bool cloned = false;
    unsigned long sourceStatus = 0;
    const int sourceId = GetSourceClientId();
    if (sourceId > 0) {
        NXClient source(static_cast<unsigned long>(sourceId));
        if (source.lookup(m_pDBTran) != 0)
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Failed to lookup client with id [%d]", sourceId);
        else if (source.getStatus(sourceStatus, m_pDBTran) != 0)
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Failed to get status for client id [%d]", sourceId);
        else
            cloned = true;
    }
    const int clonedState = (sourceStatus & kSourceStatusDeconfigured) == 0 ? CLIENT_CONFIGURE : CLIENT_DECONFIGURE;
    auto logCloned = [&] {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client is cloned from client id [%d] with status [%lu].", sourceId,
                          sourceStatus);
    };

    int decided;
    if (unconfigured) {
        if (restoreOnly) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client is restore only. Will be deconfigured.");
            decided = CLIENT_DECONFIGURE;
        } else if (cloned) {
            logCloned();
            decided = clonedState;
        } else if (virtualDiscovered) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client is virtual discovered client. Will be deconfigured.");
            decided = CLIENT_DECONFIGURE;
        } else if (noPackages) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client is pseudo client without packages. Will be deconfigured.");
            decided = CLIENT_DECONFIGURE;
        } else {
            decided = CLIENT_CONFIGURE;
        }
    } else if (cloned) {
        logCloned();
        decided = clonedState;
    } else {
        decided = configuring ? CLIENT_CONFIGURE : CLIENT_STATE_UNCHANGED;
    }
    m_nConfigureStateChange = decided;
    state = decided;
    return 0;
}

int NXCache::GetPackagesStillInstalledAfterUninstall()
{
    if (m_nPackagesStillInstalled >= 0 || m_nClientId == 0)
        return m_nPackagesStillInstalled;
    std::vector<int> installed;
    // A failed read answers -1, never a count that would let the client be
    // deleted.
    if (NXInstalledPackages(m_pDBTran).GetAllPackagesForClient(static_cast<int>(m_nClientId), installed) != 0) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Failed to read the packages installed on the client");
        return -1;
    }
    int remaining = static_cast<int>(installed.size());
    std::vector<int> requested;
    if (!installed.empty() && XmlUtils::GetPackageList(m_pClientSetup, m_nClientIndex, requested) == 0)
        remaining = static_cast<int>(
            std::count_if(installed.begin(), installed.end(), [&](int id) { return !contains(requested, id); }));
    m_nPackagesStillInstalled = remaining;
    return remaining;
}

// ==== Per-client facts from the database =============================================

bool NXCache::UpdateClientNoPkgNoBkpStatus()
{
    if (m_nNoPkgNoBkpStatus >= 0)
        return true;
    if (m_nClientId == 0) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client ID is missing to get client config info");
        return false;
    }
    const int clientId = static_cast<int>(m_nClientId);
    bool backedUp = false;
    // Without an answer about backup data the status stays unknown: a client
    // is never taken for one without data because a query failed.
    if (NxInstallManagerDBReader(m_pDBTran).isClientBackedup(clientId, backedUp) != 0) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to check whether client [%d] has backup data", clientId);
        return false;
    }
    int status = 0;
    unsigned long flags = 0;
    NXClient(m_nClientId).getSpecialClientFlags(flags, m_pDBTran);
    if (flags & 0x2) {
        status |= 0x1;
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client [%d] doesn't have packages installed", clientId);
    } else {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client [%d] has packages installed", clientId);
    }
    if (!backedUp) {
        status |= 0x2;
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client[%d] has no backup data", clientId);
    } else {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client[%d] has backup data", clientId);
    }
    m_nNoPkgNoBkpStatus = status;
    return true;
}

bool NXCache::IsClientNoPkgNoBkp()
{
    return UpdateClientNoPkgNoBkpStatus() && (m_nNoPkgNoBkpStatus & 0x3) == 0x3;
}

bool NXCache::IsClientPkgAbsent()
{
    return UpdateClientNoPkgNoBkpStatus() && (m_nNoPkgNoBkpStatus & 0x1) != 0;
}

NxEntities::ClientEntity* NXCache::GetReassociateLaptopInfo(unsigned long& clientId, bool& userCentric)
{
    using NxEntities::ClientEntity;
    ClientEntity* laptop = nullptr;
    if (XmlUtils::GetReassociateLaptop(m_pClientSetup, m_nClientIndex, laptop) != 0) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Unable to get reassociated laptop");
        return nullptr;
    }
    if (!laptop) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Reassociated laptop is not set");
        return nullptr;
    }
    if (m_nReassociatedLaptopId < 0) {
        long long id = 0;
        if (laptop->isSet(ClientEntity::clientId) && laptop->getint64(ClientEntity::clientId) > 0) {
            id = laptop->getint64(ClientEntity::clientId);
        } else if (laptop->isSet(ClientEntity::clientName)) {
            const std::string& name = laptop->getstring(ClientEntity::clientName);
            NXClient client(name, false, 0);
            int rc = client.lookup(m_pDBTran);
            unsigned long found = 0;
            if (rc == 0 && client.getClientId(found, m_pDBTran) == 0)
                id = static_cast<long long>(found);
            else if (rc == 0)
                m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get client ID for reassociated laptop [%s]: %s",
                                  name.c_str(), client.getErrorString(rc));
            else if (rc == 100)
                m_log.LogMessageV(__func__, NX_LOG_DEBUG, "No client is found for reassociated laptop [%s]",
                                  name.c_str());
            else
                m_log.LogMessageV(__func__, NX_LOG_ERROR, "Client lookup failed for reassociated laptop [%s]: %s",
                                  name.c_str(), client.getErrorString(rc));
        }
        m_nReassociatedLaptopId = static_cast<int>(id);
        if (id > 0) {
            bool isUserCentric = false;
            ClientProperties(static_cast<unsigned long>(id)).isUserCentricClient(isUserCentric, m_pDBTran);
            m_bReassociatedLaptopUserCentric = isUserCentric;
        }
    }
    clientId = static_cast<unsigned long>(m_nReassociatedLaptopId);
    userCentric = m_bReassociatedLaptopUserCentric;
    return laptop;
}

int NXCache::GetSourceClientId()
{
    if (m_nSourceClientId != -1)
        return m_nSourceClientId;
    int id = 0;
    std::string source;
    if (XmlUtils::GetSourceClientForClient(m_pClientSetup, m_nClientIndex, source) != 0) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "No source client provided in XML");
    } else {
        unsigned long found = 0;
        if (NXClient(source, false, 0).getClientId(found, m_pDBTran) != 0) {
            m_log.LogMessageV(__func__, NX_LOG_ERROR, "Source client provided [%s] not found", source.c_str());
        } else {
            id = static_cast<int>(found);
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Source client provided [%s] found with id [%d]", source.c_str(),
                              id);
        }
    }
    m_nSourceClientId = id;
    return id;
}

int NXCache::GetClientSPId()
{
    if (m_nClientSPId >= 0)
        return m_nClientSPId;
    int sp = -1;
    std::string text;
    if (XmlUtils::GetClientSPVersion(m_pClientSetup, m_nClientIndex, text) == 0) {
        if (!matchSPPattern(text, sp)) {
            m_log.LogMessageV(__func__, NX_LOG_INFO, "Invalid SP string [%s] found in XML", text.c_str());
            int level = 0, minor = 0;
            if (NXInstalledPackages(m_pDBTran).GetServicePackLevel(static_cast<int>(m_nClientId), level, minor) == 0)
                sp = level;
        }
    }
    if (sp < 0)
        sp = 0;
    m_log.LogMessageV(__func__, NX_LOG_INFO, "Returning SP [%d] for client [%d] ", sp, static_cast<int>(m_nClientId));
    m_nClientSPId = sp;
    return sp;
}

bool NXCache::GetSkipFSAgentCreationFlagFromDB()
{
    if (m_nSkipFSAgentCreationFromDB == -1) {
        std::string value;
        const bool create = NXGlobalParam().get("createFSAgentWhenNotSelected", value, m_pDBTran) == 0 &&
                            equalsNoCase(value, "true");
        m_nSkipFSAgentCreationFromDB = create ? 0 : 1;
    }
    return m_nSkipFSAgentCreationFromDB == 1;
}

bool NXCache::IsDummyHNClient()
{
    if (m_nDummyHNClient >= 0)
        return m_nDummyHNClient > 0;
    int dummy = 0;
    if (entryHasFailoverHN()) {
        dummy = 1;
    } else {
        unsigned long id = m_nClientId;
        std::string name;
        if (id == 0 && XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, name) == 0)
            id = clientIdByName(name);
        int associated = 0;
        if (id != 0 &&
            NxInstallManagerDBReader(m_pDBTran).GetDummyHNAssociatedClient(static_cast<int>(id), associated) == 0 &&
            associated > 0)
            dummy = static_cast<int>(id);
    }
    m_nDummyHNClient = dummy;
    return dummy > 0;
}

int NXCache::GetLinkedClientForActiveHN()
{
    if (m_nLinkedActiveHNClient != -1)
        return m_nLinkedActiveHNClient;
    if (m_nClientId != kHubnodeClientId) {
        m_nLinkedActiveHNClient = 0;
        return 0;
    }
    ClientProperties properties(kHubnodeClientId);
    int rc = properties.getActiveHNClient(m_nLinkedActiveHNClient, m_pDBTran);
    if (rc == NX_APPMODEL_NOT_SET) {
        // Never set: no client is linked.
        m_nLinkedActiveHNClient = 0;
        rc = 0;
    }
    if (rc != 0)
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get active HN client: %s", properties.getErrorString(rc));
    else
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "active HN client is [%d].", m_nLinkedActiveHNClient);
    return m_nLinkedActiveHNClient;
}

void NXCache::SetDBPackageSelected(std::string clientName, int packageId)
{
    if (packageId == 0)
        m_vDBPackagesSelected.clear();
    else
        m_vDBPackagesSelected.push_back(ClientDBPackages{std::move(clientName), packageId});
}

bool NXCache::IsDBPackageSelected(const char* clientName)
{
    if (!clientName)
        return !m_vDBPackagesSelected.empty();
    return std::any_of(m_vDBPackagesSelected.begin(), m_vDBPackagesSelected.end(),
                       [&](const ClientDBPackages& p) { return p.clientName == clientName; });
}

bool NXCache::IsNewDBPackageSelected()
{
    NXInstalledPackages installedPackages(m_pDBTran);
    const int clientId = static_cast<int>(m_nClientId);
    for (const ClientDBPackages& selected : m_vDBPackagesSelected) {
        if (selected.clientName != m_sClientName)
            continue;
        bool installed = false;
        if (installedPackages.IsPackageInstalled(clientId, selected.packageId, installed) != 0) {
            m_log.LogMessageV(__func__, NX_LOG_INFO, "Unable to get DB package status for [%d]. Take it as new package",
                              selected.packageId);
            return true;
        }
        if (!installed) {
            m_log.LogMessageV(__func__, NX_LOG_INFO, "Package [%d] is a new DB package to be configured ",
                              selected.packageId);
            return true;
        }
    }
    return false;
}

bool NXCache::IsAdminCapabilityRequired(const char* clientName)
{
    if (clientName && IsDBPackageSelected(clientName))
        return true;
    return XmlUtils::IsDBPackageSelected(m_pClientSetup, m_nClientIndex, true);
}

unsigned long NXCache::GetClientIdForPackageTbl(int packageId)
{
    return IsDBPackage(static_cast<unsigned long>(packageId)) ? m_nClientId : m_nPhysicalClientId;
}

void NXCache::AddAppIdsToBeAssociatedToPlan(unsigned long appId, int upgradeOnly)
{
    if (appId == 0 || !GetRemoteClient())
        return;
    if (upgradeOnly != 0 && m_nClientUpgradeFlag != CLIENT_UPGRADE_NEWER)
        return;
    m_vAppIdsToAssociateToPlan.push_back(appId);
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Add appId [%d] to the list to associate to user plan",
                      static_cast<int>(appId));
}
