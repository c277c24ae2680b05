#pragma once
// User login through the command-line SDK, and the questions about users
// that install requests ask: whether authentication is required, the
// identity provider of a request's account, and whether a user may install
// or modify clients.
//
// A caller builds one NX_YSDKLogin on its own stack for one request. The SDK
// library (libYsdkApi.so in the base home directory) is loaded once per
// process, on the first entry-point lookup, and stays loaded.
#include <cstddef>
#include <memory>
#include <string>

#include "foundation/NXInstallLog.h"
#include "platform/sdk/YsdkApi.h"

class CZuLibrary;
class DBtran;
enum class NXLoginPacing;
namespace NXInstallManager {
class ClientAuthentication;
}

// One request served on the calling thread, for as long as the scope lasts:
// the login it presents is checked once. A later login of the same account
// (the same login name, which holds the domain, and the same password) in
// the request gets the first one's answer without a second check, turn or
// count; another account (one that a pre-processing workflow put into the
// request) gets its own check. A scope opened inside another of the same
// thread joins it (the request is the outer one).
class NXLoginRequestScope {
public:
    NXLoginRequestScope();
    ~NXLoginRequestScope();
    NXLoginRequestScope(const NXLoginRequestScope&) = delete;
    NXLoginRequestScope& operator=(const NXLoginRequestScope&) = delete;

    // What a login of the request answered.
    struct Answer {
        bool result = false;
        int userId = 0;
        std::string errorText;
        // False when no password was checked for it (the login would have
        // waited where it may not, or its address was in back-off and
        // another of its logins waited): it counted for nobody.
        bool checked = true;
        // True when the answer says that the password was not checked (the
        // login would have waited where it may not, or its address was in
        // back-off); false for a login that fails unchecked because its
        // peer's logins are not checked at all.
        bool saysNotChecked = false;
    };
    // Whether a login of the request of the calling thread was answered
    // without its password being checked; `errorText` then gets its answer.
    static bool NotChecked(std::string& errorText);
    // The answer given to `loginName` with `password` in the request of the
    // calling thread; false when none was (or no request scope is open).
    static bool Find(const std::string& loginName, const std::string& password, Answer& answer);
    // Keeps the answer to `loginName` with `password` for the rest of the
    // request; nothing outside a request scope.
    static void Keep(const std::string& loginName, const std::string& password, const Answer& answer);

    // The request of the calling thread names its user by what identifies
    // one: a login that held, a session token, or a push-install job that
    // lists its entry (a client's own credential does not count here).
    // Nothing outside a request scope.
    static void PeerIdentified();
    // Whether that happened in the request of the calling thread so far.
    static bool Identified();
    // A login of the request was not tried because the service stops: the
    // request is not to be answered on that login's account.
    static void StoppedLogin();
    static bool LoginStopped();

    // The logins of a request and their answers (NXYLogin.cpp).
    struct Logins;

private:
    std::unique_ptr<Logins> m_logins; // null when the scope joined an outer one
};

// The pacing that a login of the calling thread may use: NXLoginPacingOf
// on what the thread's login scope says of its peer, and on whether the
// thread holds a transaction, a database connection (an open cursor or a
// lease of its own) or the request semaphore (then it waits for no login).
NXLoginPacing NXLoginThreadPacing();

class NX_YSDKLogin {
public:
    // `tran` is the caller's transaction (may be null), used for the global
    // parameter and the e-mail lookup. Loads nothing.
    NX_YSDKLogin(DBtran* tran, unsigned long localeId);
    // Neither logs out nor de-initialises the SDK; the process keeps the
    // library loaded.
    ~NX_YSDKLogin();
    NX_YSDKLogin(const NX_YSDKLogin&) = delete;
    NX_YSDKLogin& operator=(const NX_YSDKLogin&) = delete;

    bool LoadYsdkDll();
    bool GetYSDKEntryPoint(const char* name, void*& address);
    // The text of the last SDK status, copied into `text` (`size` bytes, cut
    // to fit); message 0x4000288 when the SDK gives none.
    bool GetYSKError(char* text, std::size_t size);
    bool InitializeYSDK();
    bool LoginToHN();
    bool LogOutOfHN();
    bool DeInitializeYSDK();

    // Logs the account of the block in (or checks its session token).
    // True with an empty error text: logged in (`userId` set; `userName` set
    // for a token). True with an error text: no login was needed or possible
    // (no account, no user information): user 0. False: the login failed.
    bool WrapLoginToHN(NXInstallManager::ClientAuthentication* authentication, int& userId, std::string& userName,
                       std::string& errorText);

    // The login that a request presents, whatever the request asks: true
    // with the user's id in `userId` (0 when the block names no account);
    // false with the login's answer in `failure` ("login failed for user
    // NAME", the same for an unknown user and a wrong password) when it
    // names one and the login fails, so that a failed login is never taken
    // in silence.
    bool CheckPresentedLogin(NXInstallManager::ClientAuthentication* authentication, int& userId, std::string& failure);

    bool CanUserManageInstall(unsigned long clientId, int userId, int orbisId, bool installNew,
                              bool authenticationEnabled, bool unused, unsigned long* unused2, int localeId,
                              std::string* errorText);

    // 0 and the setting, or the error of the read; an unreadable setting
    // counts as "authentication required" (`enabled` true).
    int IsAuthenticationEnabledOnHN(bool& enabled);

    bool GetClientAuthenticationInfo(NXInstallManager::ClientAuthentication* source,
                                     NXInstallManager::ClientAuthentication* target, bool skipEnabledCheck);

    // The login name of the user with the e-mail address `name` ("domain\user"
    // or "user"); empty when `name` is no e-mail address.
    void getEmailUserName(std::string name, std::string& loginName);

    const std::string& getLastError() const { return m_lastError; }
    // Whether the last WrapLoginToHN answered without checking the password
    // (its address in back-off, a login that may not wait, a saved request
    // whose take-in identified nobody), now or earlier in the request.
    bool LoginNotChecked() const { return m_loginNotChecked; }
    const _YLoginParameters& getLoginParameters() const { return m_loginParameters; }

private:
    // Resolves the entry point `name` as an Fn and calls it with `args`,
    // keeping its status. False when it cannot be resolved or its status is
    // not 0; then `failure` (a format with one %s) is logged with the SDK's
    // text of the status, which also goes to `errorText` when given.
    template <class Fn, class... Args>
    bool callSdk(const char* function, const char* name, const char* failure, std::string* errorText, Args... args);

    CZuLibrary* m_library = nullptr; // the process's loader of the SDK, once loaded
    YSDKStatusValue m_sdkStatus = 0;
    _YLoginParameters m_loginParameters;
    _YLoginResp m_loginResponse;
    NXKelLog m_log;
    DBtran* m_tran;
    std::string m_lastError;
    unsigned long m_localeId;
    bool m_loginNotChecked = false;
};
