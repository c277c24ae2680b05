// The command-line SDK library: logins checked against the users of the
// process's domain database.
#include "platform/sdk/YsdkApi.h"

#include <cstring>
#include <mutex>

#include "platform/db/NXDBDatabase.h"
#include "platform/log/EvDebug.h"
#include "platform/security/NXSecurityStore.h"

namespace {

constexpr const char* kLogName = "YsdkApi";

std::mutex g_mutex;
unsigned g_initialized = 0; // guarded by g_mutex

// Takes the lock itself, so it must not be called with g_mutex held: the mutex is not recursive.
bool isInitialized()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_initialized > 0;
}

// Whether a fixed field holds a terminated text.
template <std::size_t N>
bool terminated(const char (&field)[N])
{
    // strnlen stops at N, so a field without a terminator is never read past its end. For the
    // 128-byte password, 127 characters pass and 128 without a terminator do not.
    return strnlen(field, N) < N;
}

// Has no default case, so that a compiler can warn when the enum gains a value. Error, and any
// value not listed, ends up as YSDK_E_DATABASE.
YSDKStatusValue fromLoginResult(NXSecurityLoginResult result)
{
    switch (result) {
    case NXSecurityLoginResult::Ok:
        return YSDK_OK;
    case NXSecurityLoginResult::BadCredentials:
        return YSDK_E_LOGIN_FAILED;
    case NXSecurityLoginResult::Disabled:
        return YSDK_E_ACCOUNT_DISABLED;
    case NXSecurityLoginResult::NoPassword:
        return YSDK_E_PASSWORD_MISSING;
    case NXSecurityLoginResult::Error:
        break;
    }
    return YSDK_E_DATABASE;
}

} // namespace

YSDK_API YSDKStatusValue YSDKInitialize(_YInitializeParameters* parameters)
{
    if (!parameters || !terminated(parameters->hubnodeHostName) || !terminated(parameters->instanceName))
        return YSDK_E_BAD_ARGUMENT;
    // Tested before counting: a failed initialise adds nothing to the count and must not be
    // matched by a YSDKDeInitialize.
    if (!NXDBDatabase::current())
        return YSDK_E_DATABASE;
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_initialized;
    return YSDK_OK;
}

YSDK_API YSDKStatusValue YSDKDeInitialize()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Keeps the unsigned count from wrapping below zero. After two initialises and one
    // de-initialise it is 1, and logins still work.
    if (g_initialized == 0)
        return YSDK_E_NOT_INITIALIZED;
    --g_initialized;
    return YSDK_OK;
}

// Validates the record, works out domain and user, and leaves the decision to the security store.
// The response is written only on success.
YSDK_API YSDKStatusValue YSDKLoginApi(_YLoginParameters* parameters, _YLoginResp* response)
{
    if (!parameters || !response)
        return YSDK_E_BAD_ARGUMENT;
    // The lock is released again when this returns, so the login check below runs without it and
    // logins do not wait for each other here.
    if (!isInitialized())
        return YSDK_E_NOT_INITIALIZED;
    // Must come before the name is split and logged, as both read it as a terminated string.
    if (!terminated(parameters->loginName))
        return YSDK_E_NAME_TOO_LONG;
    if (!terminated(parameters->password))
        return YSDK_E_PASSWORD_TOO_LONG;
    const std::int32_t method = parameters->loginMethod;
    if (method != YSDK_LOGIN_ORDINARY && method != YSDK_LOGIN_EXTERNAL)
        return YSDK_E_BAD_ARGUMENT;

    std::string domain, user;
    NXSecuritySplitLoginName(parameters->loginName, domain, user);
    // A domain written in the login name wins; the separate field is used only for an external
    // login whose name has none. An ordinary login ignores the field.
    if (domain.empty() && method == YSDK_LOGIN_EXTERNAL)
        domain = parameters->domainName;
    // Refused with the same status as a wrong password, without asking the store.
    if (user.empty())
        return YSDK_E_LOGIN_FAILED;

    int userId = 0;
    // The length is passed along with the password, counted up to its terminator within the field.
    const YSDKStatusValue status = fromLoginResult(NXSecurityCheckLogin(
        domain, user, parameters->password, strnlen(parameters->password, YSDK_PASSWORD_SIZE), userId));
    if (status == YSDK_OK) {
        response->userId = userId;
        EvDebug::WriteToLog(kLogName, 2, -1, "User [%s] logged in as user id %d", parameters->loginName, userId);
    } else {
        EvDebug::WriteToLog(kLogName, 0, -1, "Login of user [%s] refused (status %ld)", parameters->loginName,
                            static_cast<long>(status));
    }
    return status;
}

YSDK_API YSDKStatusValue YSDKLogout(_YLogoutParameters* parameters)
{
    if (!parameters)
        return YSDK_E_BAD_ARGUMENT;
    // A login opens no session of the SDK's own: nothing to close.
    return isInitialized() ? YSDK_OK : YSDK_E_NOT_INITIALIZED;
}

// Returns string literals, so the caller must not free them. A null status gives an empty text, as
// success and unknown codes do.
YSDK_API const char* YSDKGetLocaleErrorString(YSDKStatusValue* status, unsigned long*)
{
    if (!status)
        return "";
    switch (*status) {
    case YSDK_OK:
        return "";
    case YSDK_E_NOT_INITIALIZED:
        return "The SDK is not initialized.";
    case YSDK_E_BAD_ARGUMENT:
        return "Invalid login parameters.";
    case YSDK_E_NAME_TOO_LONG:
        return "The login name is longer than 255 characters.";
    case YSDK_E_PASSWORD_TOO_LONG:
        return "The password is longer than 127 characters.";
    case YSDK_E_LOGIN_FAILED:
        return "Invalid user name or password.";
    case YSDK_E_ACCOUNT_DISABLED:
        return "The user account is disabled.";
    case YSDK_E_PASSWORD_MISSING:
        return "A password is required.";
    case YSDK_E_DATABASE:
        return "The user database cannot be read.";
    default:
        return "";
    }
}
