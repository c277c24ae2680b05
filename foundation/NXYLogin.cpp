// User login through the command-line SDK, and the questions about users that
// install requests ask: authentication, identity provider, install rights.
#include "foundation/NXYLogin.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXRequestSemaphore.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/base/CZuLibrary.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvEvent.h"
#include "platform/log/EvLocText.h"
#include "platform/log/EvRequestLog.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/security/EvSecurity.h"
#include "platform/security/NXLoginThrottle.h"
#include "platform/security/NXSecurityStore.h"

using NXInstallManager::ClientAuthentication;
using Common::UserPassword;

namespace {

// A login that waited this long for its turn or after failures says so in
// the log.
constexpr std::chrono::milliseconds kLoggedLoginWait{100};
// The end of the answer of a login that was not checked.
constexpr const char* kNotCheckedText = "; this one was not checked";

// The SDK library is loaded once per process and stays loaded: concurrent
// logins share it, and none unloads it under another.
struct SdkLibrary {
    std::mutex mutex;
    std::unique_ptr<CZuLibrary> loader; // guarded by mutex
};

SdkLibrary& sdkLibrary()
{
    static SdkLibrary library;
    return library;
}

// Copies a text into a fixed field; false (field untouched) when it does not
// fit with its terminator.
template <std::size_t N>
bool copyField(char (&field)[N], const std::string& text)
{
    if (text.size() >= N)
        return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

// The answer of a login, kept for the rest of the request
// (NXLoginRequestScope) when the login ends, if it is to be kept.
struct KeepAnswer {
    const std::string& loginName;
    const std::string& password;
    const bool& result;
    const int& userId;
    const std::string& errorText;
    bool keep = false;
    bool checked = true;
    bool saysNotChecked = false;
    ~KeepAnswer()
    {
        if (keep)
            NXLoginRequestScope::Keep(loginName, password,
                                      {result, result ? userId : 0, errorText, checked, saysNotChecked});
    }
};

// Logs a long wait of the login `attempt` of `loginName` (as `user`) from
// `peer`, and tells whether its pacing let it through. When it did not,
// false: its answer is in `errorText`, logged under `function`, and
// `keepAnswer` and `answeredBefore` say how it is kept and whether its
// refusal has a line of its own.
bool admittedByPacing(NXKelLog& log, const char* function, const NXLoginAttempt& attempt, const std::string& peer,
                      const std::string& loginName, const std::string& user, std::string& errorText,
                      KeepAnswer& keepAnswer, bool& answeredBefore)
{
    if (attempt.Waited().count() >= kLoggedLoginWait.count())
        log.LogMessageV(function, NX_LOG_INFO,
                        "The login of user [%s] from [%s] waited %lld ms, %lld ms of it after earlier failures",
                        loginName.c_str(), peer.c_str(), static_cast<long long>(attempt.Waited().count()),
                        static_cast<long long>(attempt.Delayed().count()));
    switch (attempt.Result()) {
    case NXLoginThrottle::Wait::Done:
        return true;
    case NXLoginThrottle::Wait::NotChecked: {
        const auto left = attempt.BackOffLeft().count();
        if (left > 0) {
            const long long seconds = std::max<long long>(1, (left + 999) / 1000);
            errorText =
                "logins from " + peer + " wait " + std::to_string(seconds) + " s after failed logins" + kNotCheckedText;
        } else {
            // It would have waited for the address's turn or after the
            // failures for its user.
            errorText = "another login from " + peer + " is being checked" + kNotCheckedText;
        }
        log.LogMessageV(function, NX_LOG_ERROR, "Login of user [%s] refused: %s", loginName.c_str(), errorText.c_str());
        answeredBefore = true;
        keepAnswer.keep = true;
        keepAnswer.checked = false;
        keepAnswer.saysNotChecked = true;
        return false;
    }
    case NXLoginThrottle::Wait::Unchecked:
        // A saved request whose take-in identified nobody: its login counts
        // as failed, and no password is checked for it.
        log.LogMessageV(function, NX_LOG_ERROR,
                        "Login of user [%s] not checked: the saved request's take-in identified no user",
                        loginName.c_str());
        errorText = "login failed for user " + user;
        answeredBefore = true;
        keepAnswer.keep = true;
        keepAnswer.checked = false;
        return false;
    case NXLoginThrottle::Wait::PeerLeft:
        log.LogMessageV(function, NX_LOG_INFO, "Login of user [%s] not tried: the peer %s left while it waited",
                        loginName.c_str(), peer.c_str());
        errorText = "login failed for user " + user;
        return false;
    case NXLoginThrottle::Wait::Stopped:
        log.LogMessageV(function, NX_LOG_ERROR, "Login of user [%s] not tried: the service stops", loginName.c_str());
        NXLoginRequestScope::StoppedLogin();
        errorText = "login failed for user " + user;
        return false;
    }
    return false;
}

// Decrypts the stored form `presented` into `field`; false with the reason
// in `errorText` when it cannot be decrypted or does not fit. The plain
// password is wiped everywhere but in `field`.
template <std::size_t N>
bool decryptInto(char (&field)[N], const std::string& presented, std::string& errorText)
{
    char* plain = nullptr;
    char decryptError[1024] = "";
    int rc = NXDecryptPassword(presented.c_str(), &plain, decryptError);
    bool fits = rc == 0 && plain && copyField(field, plain);
    if (plain) {
        explicit_bzero(plain, std::strlen(plain));
        delete[] plain;
    }
    if (rc != 0) {
        errorText = std::string("Failed to decrypt password : ") + decryptError;
        return false;
    }
    if (!fits) {
        errorText = "The password is longer than " + std::to_string(N - 1) + " characters";
        return false;
    }
    return true;
}

} // namespace

NXLoginPacing NXLoginThreadPacing()
{
    NXLoginPacingFacts facts = NXLoginPeerScope::CurrentFacts();
    facts.threadHolds =
        DBtran::openOnThisThread() != nullptr || NXDBThreadHoldsConnection() || NXRequestSemaphoreHeldByThisThread();
    return NXLoginPacingOf(facts);
}

// The logins a request has presented, with their answers. The password is
// kept in the form the request holds it (a stored form) only to tell
// whether a later login presents the same one, and wiped with the scope.
struct NXLoginRequestScope::Logins {
    struct Entry {
        std::string loginName;
        std::string password;
        Answer answer;
    };
    std::vector<Entry> entries;
    bool identified = false;
    bool stopped = false;

    ~Logins()
    {
        for (Entry& entry : entries)
            if (!entry.password.empty())
                explicit_bzero(entry.password.data(), entry.password.size());
    }
};

namespace {
thread_local NXLoginRequestScope::Logins* t_requestLogins = nullptr;
} // namespace

NXLoginRequestScope::NXLoginRequestScope()
{
    if (t_requestLogins == nullptr) {
        m_logins = std::make_unique<Logins>();
        t_requestLogins = m_logins.get();
    }
}

NXLoginRequestScope::~NXLoginRequestScope()
{
    if (m_logins)
        t_requestLogins = nullptr;
}

bool NXLoginRequestScope::NotChecked(std::string& errorText)
{
    if (t_requestLogins == nullptr)
        return false;
    for (const Logins::Entry& entry : t_requestLogins->entries)
        if (!entry.answer.checked) {
            errorText = entry.answer.errorText;
            return true;
        }
    return false;
}

bool NXLoginRequestScope::Find(const std::string& loginName, const std::string& password, Answer& answer)
{
    if (t_requestLogins == nullptr)
        return false;
    for (const Logins::Entry& entry : t_requestLogins->entries)
        if (entry.loginName == loginName && entry.password == password) {
            answer = entry.answer;
            return true;
        }
    return false;
}

void NXLoginRequestScope::PeerIdentified()
{
    if (t_requestLogins != nullptr)
        t_requestLogins->identified = true;
}

bool NXLoginRequestScope::Identified()
{
    return t_requestLogins != nullptr && t_requestLogins->identified;
}

void NXLoginRequestScope::StoppedLogin()
{
    if (t_requestLogins != nullptr)
        t_requestLogins->stopped = true;
}

bool NXLoginRequestScope::LoginStopped()
{
    return t_requestLogins != nullptr && t_requestLogins->stopped;
}

void NXLoginRequestScope::Keep(const std::string& loginName, const std::string& password, const Answer& answer)
{
    if (t_requestLogins != nullptr)
        t_requestLogins->entries.push_back({loginName, password, answer});
}

NX_YSDKLogin::NX_YSDKLogin(DBtran* tran, unsigned long localeId) : m_log(""), m_tran(tran), m_localeId(localeId) {}

NX_YSDKLogin::~NX_YSDKLogin()
{
    explicit_bzero(m_loginParameters.password, sizeof m_loginParameters.password);
}

bool NX_YSDKLogin::LoadYsdkDll()
{
    const std::string path = NXPI_PlatformBase::getBaseHomeDirectory() + "/" + YSDK_LIBRARY_NAME;
    SdkLibrary& sdk = sdkLibrary();
    std::lock_guard<std::mutex> lock(sdk.mutex);
    if (sdk.loader && sdk.loader->IsLoaded()) {
        m_library = sdk.loader.get();
        return true;
    }
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Loading library %s", path.c_str());
    if (!sdk.loader)
        sdk.loader = std::make_unique<CZuLibrary>(false);
    CZuError error = sdk.loader->Load(path, true);
    if (error.IsError()) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "LoadLibrary() Failed to load %s ErrorCode = %d", path.c_str(),
                          error.GetErrorCode());
        return false;
    }
    m_library = sdk.loader.get();
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Successfully loaded library %s", path.c_str());
    return true;
}

bool NX_YSDKLogin::GetYSDKEntryPoint(const char* name, void*& address)
{
    address = nullptr;
    if (!LoadYsdkDll() || !m_library) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "%s is not loaded", YSDK_LIBRARY_NAME);
        return false;
    }
    CZuError error = m_library->GetAddress(name, address);
    if (error.IsError() || !address) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "ERROR: GetProcAddress() Failed to import [%s]. Error %s", name,
                          error.AsString().c_str());
        return false;
    }
    return true;
}

bool NX_YSDKLogin::GetYSKError(char* text, std::size_t size)
{
    void* address = nullptr;
    if (!text || size == 0)
        return false;
    if (!GetYSDKEntryPoint("YSDKGetLocaleErrorString", address)) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get entry point for [%s]", "YSDKGetLocaleErrorString");
        return false;
    }
    unsigned long locale = m_localeId;
    const char* sdkText = reinterpret_cast<YSDKGetLocaleErrorStringFn>(address)(&m_sdkStatus, &locale);
    StringCbPrintfA(text, size, "%s", sdkText ? sdkText : "");
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "YSDK Error returned : [%s]", text);
    if (!*text) {
        char message[1024];
        EvEvent::evPrintf(static_cast<int>(NX_MSG_NO_USER), message, 1023, m_localeId);
        StringCbPrintfA(text, size, "%s", message);
    }
    return true;
}

template <class Fn, class... Args>
bool NX_YSDKLogin::callSdk(const char* function, const char* name, const char* failure, std::string* errorText,
                           Args... args)
{
    void* address = nullptr;
    if (!GetYSDKEntryPoint(name, address)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get entry point %s", name);
        return false;
    }
    m_sdkStatus = reinterpret_cast<Fn>(address)(args...);
    if (m_sdkStatus == 0)
        return true;
    char text[1040] = "";
    GetYSKError(text, sizeof text);
    m_log.LogMessageV(function, NX_LOG_ERROR, failure, text);
    if (errorText)
        *errorText = text;
    return false;
}

bool NX_YSDKLogin::InitializeYSDK()
{
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Going to initialize YSDK");
    _YInitializeParameters parameters;
    // Names that do not fit their fields are left empty rather than cut.
    copyField(parameters.hubnodeHostName, NXPI_PlatformBase::getHubnodeHostHostName());
    copyField(parameters.instanceName, NXPI_Focus::getFocus());
    parameters.reserved546 = 0;
    parameters.reserved584 = 1;
    if (!callSdk<YSDKInitializeFn>(__func__, "YSDKInitialize", "Failed to initialize YSDK. Error %s", nullptr,
                                   &parameters))
        return false;
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Successfully initialized YSDK");
    return true;
}

bool NX_YSDKLogin::LoginToHN()
{
    m_log.LogMessage(__func__, NX_LOG_INFO, "Attempting a log on to HN");
    m_lastError.clear();
    if (!InitializeYSDK() || !callSdk<YSDKLoginApiFn>(__func__, "YSDKLoginApi", "Failed to login. Error %s",
                                                      &m_lastError, &m_loginParameters, &m_loginResponse))
        return false;
    m_log.LogMessage(__func__, NX_LOG_INFO, "Successfully logged in to HN");
    return true;
}

bool NX_YSDKLogin::LogOutOfHN()
{
    _YLogoutParameters parameters;
    parameters.reserved0 = 1;
    return callSdk<YSDKLogoutFn>(__func__, "YSDKLogout", "Failed to logout. Error %s", nullptr, &parameters);
}

bool NX_YSDKLogin::DeInitializeYSDK()
{
    return callSdk<YSDKDeInitializeFn>(__func__, "YSDKDeInitialize", "Failed to De initialize YSDK. Error %s", nullptr);
}

bool NX_YSDKLogin::WrapLoginToHN(ClientAuthentication* authentication, int& userId, std::string& userName,
                                 std::string& errorText)
{
    std::string loginName;
    int loginMethod = YSDK_LOGIN_ORDINARY;
    bool result = false;
    bool sdkUsed = false;
    // The answer was given earlier in the request, or its refusal has a line
    // of its own already: the closing line is for debugging only.
    bool answeredBefore = false;
    std::string domain;
    errorText.clear();
    m_loginNotChecked = false;

    // Every way out goes through the end: log out and de-initialise as
    // needed, wipe the plain password, log the outcome.
    [&] {
        UserPassword* account =
            authentication ? authentication->getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, false)
                           : nullptr;
        if (!account) {
            errorText = "User account is not set";
            result = true;
            return;
        }
        const std::string user = account->getstring(UserPassword::userName);
        const bstring& password = account->getpstringobject(UserPassword::password);
        if (user.empty()) {
            if (!password.empty()) {
                errorText = "Invalid user name provided";
            } else {
                errorText = "User info is missing";
                result = true;
            }
            return;
        }
        m_log.LogMessage(__func__, NX_LOG_INFO, "Preparing to logon to HN");
        std::string emailLoginName;
        getEmailUserName(user, emailLoginName);
        if (emailLoginName.empty()) {
            const std::string& accountDomain = account->getstring(UserPassword::domainName);
            if (!accountDomain.empty()) {
                loginMethod = YSDK_LOGIN_EXTERNAL;
                domain = accountDomain;
                loginName = domain + "\\" + user;
            } else {
                loginName = user;
            }
        } else {
            loginName = emailLoginName;
            if (loginName.find('\\') != std::string::npos)
                loginMethod = YSDK_LOGIN_EXTERNAL;
        }
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Using login method as %d for user [%s]", loginMethod,
                          loginName.c_str());

        if (!password.empty()) {
            const std::string& secret = password.str();
            if (secret.size() >= NX_YSDK_TOKEN_PREFIX_LENGTH &&
                strncasecmp(secret.c_str(), NX_YSDK_TOKEN_PREFIX, NX_YSDK_TOKEN_PREFIX_LENGTH) == 0) {
                m_log.LogMessage(__func__, NX_LOG_DEBUG, "Logging in with YSDK token. Proceeding with validation..");
                EvSecurityMgr security(0);
                std::string sessionUser, sessionDomain, sessionEmail;
                int sessionUserId = 0;
                if (security.GetSessionInfoFromYSDKToken(secret.substr(NX_YSDK_TOKEN_PREFIX_LENGTH), true,
                                                         sessionUserId, sessionUser, sessionDomain,
                                                         sessionEmail) == 1) {
                    userId = sessionUserId;
                    userName = sessionUser;
                    account->setstring(UserPassword::userName, sessionUser);
                    account->setstring(UserPassword::domainName, "");
                    m_log.LogMessageV(__func__, NX_LOG_INFO, "YSDK token is validated. Proceeding with user:[%d/%s]",
                                      userId, userName.c_str());
                    result = true;
                } else {
                    errorText = "Error: Invalid YSDK token supplied.";
                    m_log.LogMessage(__func__, NX_LOG_DEBUG, errorText);
                }
                return;
            }
        } else if (loginMethod == YSDK_LOGIN_EXTERNAL) {
            errorText = "Password is missing for external user [" + loginName + "]";
            return;
        }

        if (!copyField(m_loginParameters.loginName, loginName)) {
            errorText = "The login name is longer than " + std::to_string(YSDK_LOGIN_NAME_SIZE - 1) + " characters";
            return;
        }
        m_loginParameters.reserved384 = 0;
        m_loginParameters.providerId =
            static_cast<std::int32_t>(authentication->getint64(ClientAuthentication::providerId));
        m_loginParameters.loginMethod = loginMethod;
        m_loginParameters.providerInfo = authentication->getstring(ClientAuthentication::providerInfo);
        m_loginParameters.domainName = domain;

        // A login of this request's account checked earlier in the request
        // answers again, without a second check, turn or count.
        const std::string presented = password.str();
        NXLoginRequestScope::Answer earlier;
        if (NXLoginRequestScope::Find(loginName, presented, earlier)) {
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "The login of user [%s] was checked earlier in this request",
                              loginName.c_str());
            result = earlier.result;
            userId = earlier.userId;
            errorText = earlier.errorText;
            m_loginNotChecked = earlier.saysNotChecked;
            answeredBefore = true;
            return;
        }
        KeepAnswer keepAnswer{loginName, presented, result, userId, errorText};

        // A remote peer's login takes its address's turn and waits what the
        // failures before it ask, watching its peer meanwhile, as far as the
        // thread may wait (NXLoginThreadPacing); the password is decrypted
        // and checked only then, so that no plain password waits.
        const std::string& peer = NXLoginPeerScope::Current();
        NXLoginAttempt attempt(NXLoginThrottle::Process(), peer, loginName, NXLoginPeerScope::CurrentWaiter(),
                               NXLoginThreadPacing());
        if (!admittedByPacing(m_log, __func__, attempt, peer, loginName, user, errorText, keepAnswer, answeredBefore)) {
            m_loginNotChecked = keepAnswer.saysNotChecked;
            return;
        }

        if (!password.empty() && !decryptInto(m_loginParameters.password, presented, errorText))
            return;
        sdkUsed = true;
        keepAnswer.keep = true;

        if (LoginToHN()) {
            attempt.Succeeded();
            userId = m_loginResponse.userId;
            m_log.LogMessageV(__func__, NX_LOG_INFO, "User Id is %d", userId);
            result = true;
        } else if (!m_library) {
            // The SDK library could not be loaded (its path is in the log):
            // no login can succeed on this Hubnode.
            errorText = "logins are not available on this Hubnode";
        } else {
            attempt.Failed();
            // An unknown user and a wrong password are answered alike; the
            // SDK's own reason is only in the log.
            m_log.LogMessageV(__func__, NX_LOG_ERROR, "Login of user [%s] failed: %s", loginName.c_str(),
                              m_lastError.empty() ? "Failed to login HN" : m_lastError.c_str());
            errorText = "login failed for user " + user;
            answeredBefore = true;
        }
    }();

    // The plain password lives no longer than the login call.
    explicit_bzero(m_loginParameters.password, sizeof m_loginParameters.password);
    if (result && sdkUsed)
        LogOutOfHN();
    if (sdkUsed)
        DeInitializeYSDK();
    if (errorText.empty())
        m_log.LogMessageV(__func__, NX_LOG_INFO, "Exiting with code %d", result ? 1 : 0);
    else
        m_log.LogMessage(__func__, result || answeredBefore ? NX_LOG_DEBUG : NX_LOG_ERROR, errorText);
    // A login that held, or a valid session token, names the user: the
    // request's peer is identified, and its log lines are no longer capped.
    if (result && userId > 0 && errorText.empty()) {
        EvRequestLogHold::PeerIdentified();
        // And the request waits in the operators' line for the request
        // semaphore and the writers' turn.
        NXLoginRequestScope::PeerIdentified();
    }
    return result;
}

bool NX_YSDKLogin::CheckPresentedLogin(ClientAuthentication* authentication, int& userId, std::string& failure)
{
    userId = 0;
    failure.clear();
    if (authentication == nullptr)
        return true;
    std::string userName, errorText;
    if (!WrapLoginToHN(authentication, userId, userName, errorText)) {
        userId = 0;
        failure = errorText;
        return false;
    }
    if (!errorText.empty())
        userId = 0; // the block names no account
    return true;
}

bool NX_YSDKLogin::CanUserManageInstall(unsigned long clientId, int userId, int orbisId, bool installNew,
                                        bool authenticationEnabled, bool, unsigned long*, int localeId,
                                        std::string* errorText)
{
    EvSecurityCheck check(0);
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "CanUserManageInstall started");
    m_log.LogMessageV(__func__, NX_LOG_INFO, "Input: Client [%d] User [%d] orbis [%d] to %s",
                      static_cast<int>(clientId), userId, orbisId,
                      installNew ? "install new clients" : "modify clients");
    if (userId == 0) {
        if (authenticationEnabled) {
            m_log.LogMessageV(__func__, NX_LOG_ERROR,
                              "Client authentication is enabled on HN. User capability check for client [%d] failed "
                              "as user info is missing",
                              static_cast<int>(clientId));
            return false;
        }
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Skipping check for client %d", static_cast<int>(clientId));
        return true;
    }

    bool capable = false;
    char text[1025] = "";
    const unsigned long locale = static_cast<unsigned long>(localeId);
    if (check.isNewSecurity()) {
        EvSecurityNew security(nullptr, 0);
        const int kind = clientId != 0 ? EV_INSTALL_EXISTING_CLIENT : EV_INSTALL_NEW_CLIENT;
        security.canManageInstallation(1, kind, capable, userId, orbisId, clientId);
        if (!capable)
            EvGetLocText(clientId != 0 ? NX_MSG_CANNOT_INSTALL_EXISTING : NX_MSG_CANNOT_INSTALL_NEW, text, sizeof text,
                         locale);
    } else {
        capable = check.canManageInstallation(userId, orbisId, clientId);
        if (!capable && installNew)
            capable = check.userHasCapability(userId, NX_CAP_INSTALL_CLIENT);
        if (!capable)
            EvGetLocText(NX_MSG_CANNOT_INSTALL_EXISTING, text, sizeof text, locale);
    }
    if (!capable && errorText)
        *errorText = text;
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "CanUserManageInstall check completed with bCapable [%d]",
                      capable ? 1 : 0);
    return capable;
}

int NX_YSDKLogin::IsAuthenticationEnabledOnHN(bool& enabled)
{
    enabled = false;
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Checking if user authentication is enabled");
    int rc = NXGlobalParam::getUseSecureAgentInstall(enabled, m_tran);
    if (rc != 0) {
        // A setting that cannot be read asks for a login.
        enabled = true;
        m_log.LogMessageV(__func__, NX_LOG_ERROR,
                          "Unable to determine whether the Authentication is enabled for this HN. ErrorCode:[]%d", rc);
        return rc;
    }
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "IsAuthenticationEnabled succeeded with getUseSecureAgentInstall [%d]",
                      enabled ? 1 : 0);
    return 0;
}

bool NX_YSDKLogin::GetClientAuthenticationInfo(ClientAuthentication* source, ClientAuthentication* target,
                                               bool skipEnabledCheck)
{
    // A request without an authentication block states no account: only the
    // target, which receives the setting, must be there.
    if (!target)
        return false;
    EvSecurityMgr security(0);
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "Checking if client authentication feature is enabled");
    if (!skipEnabledCheck) {
        bool enabled = false;
        int rc = IsAuthenticationEnabledOnHN(enabled);
        target->setint64(ClientAuthentication::authenticationEnabled, enabled ? 1 : 0);
        if (rc != 0)
            return false;
    }

    std::string user, domain, fullName;
    const UserPassword* sourceAccount =
        source ? source->getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, false) : nullptr;
    if (sourceAccount && !sourceAccount->getstring(UserPassword::userName).empty()) {
        user = sourceAccount->getstring(UserPassword::userName);
        if (sourceAccount->isSet(UserPassword::domainName))
            domain = sourceAccount->getstring(UserPassword::domainName);
    }
    if (!user.empty()) {
        getEmailUserName(user, fullName);
        if (fullName.empty())
            fullName = domain.empty() ? user : domain + "\\" + user;
    }
    if (!skipEnabledCheck && target->getint64(ClientAuthentication::authenticationEnabled) == 0) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client authentication feature is not enabled, returning");
        return true;
    }
    if (fullName.empty()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "skipping getProviderInfoFromLoginName, user name is not given");
        return true;
    }
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Full user name is %s", fullName.c_str());
    m_log.LogMessage(__func__, NX_LOG_INFO, "Getting information for client authentication feature.");

    int providerId = 0;
    UserPassword* targetAccount = target->getObjectAccessor<UserPassword>(ClientAuthentication::userAccount, true);
    // The lookup fills copies; what it changed is stored back, so that the
    // fields it wrote are marked present.
    std::string scratch;
    std::string targetDomain = targetAccount->getstring(UserPassword::domainName);
    std::string providerInfo = target->getstring(ClientAuthentication::providerInfo);
    std::int64_t flag1 = target->getint64(ClientAuthentication::providerFlag1);
    std::int64_t flag2 = target->getint64(ClientAuthentication::providerFlag2);
    int rc =
        security.getProviderInfoFromLoginName(fullName, providerId, targetDomain, scratch, providerInfo, flag1, flag2);
    const auto storeText = [](CNMessageBase* record, CNFieldKey key, const std::string& value) {
        if (value != record->getstring(key))
            record->setstring(key, value);
    };
    const auto storeNumber = [](CNMessageBase* record, CNFieldKey key, std::int64_t value) {
        if (value != record->getint64(key))
            record->setint64(key, value);
    };
    storeText(targetAccount, UserPassword::domainName, targetDomain);
    storeText(target, ClientAuthentication::providerInfo, providerInfo);
    storeNumber(target, ClientAuthentication::providerFlag1, flag1);
    storeNumber(target, ClientAuthentication::providerFlag2, flag2);
    if (rc == 0 && !domain.empty() && targetAccount->getstring(UserPassword::domainName).empty()) {
        targetAccount->setstring(UserPassword::domainName, domain);
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Domain [%s] not found in providers list.", domain.c_str());
    } else if (rc != 0 && rc != 100) {
        m_log.LogMessageV(__func__, NX_LOG_ERROR, "Unable to retrieve provider information from given login user %s.",
                          fullName.c_str());
        return false;
    }
    target->setint64(ClientAuthentication::providerId, static_cast<std::int32_t>(providerId));
    if (source != target && sourceAccount)
        target->setObjectAccessor(ClientAuthentication::userAccount, *sourceAccount);
    m_log.LogXML(__func__, target, NX_LOG_INFO, NX_XML_PLAIN);
    return true;
}

void NX_YSDKLogin::getEmailUserName(std::string name, std::string& loginName)
{
    if (name.find('@') == std::string::npos || name.find('.') == std::string::npos) {
        loginName.clear();
        return;
    }
    NxInstallManagerDBReader reader(m_tran);
    reader.GetUserByEmail(name.c_str(), loginName);
    // The reader gives an account as "domain/user"; a login names it
    // "domain\user".
    if (std::size_t slash = loginName.find('/'); slash != std::string::npos)
        loginName[slash] = '\\';
}
