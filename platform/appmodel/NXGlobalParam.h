#pragma once
// The domain's global parameters (table APP_GlobalParam), by name without
// regard to case. Every call takes the caller's transaction last and never
// ends it. get: 0 and the value, NX_APPMODEL_NOT_SET (0x80001) when the
// parameter was never set (the value is left as it was), or an error code
// whose text getErrorString gives. set writes at once: 0, or an error code.
#include <string>

#include "platform/appmodel/NXAppModelResult.h"

class DBtran;

// A parameter whose stored value is not what the reader asks for (a number
// that is not a decimal integer).
inline constexpr int NX_GLOBAL_PARAM_BAD_VALUE = 0x80002;

// Names of the parameters the platform reads.
inline constexpr const char* NX_GP_USE_SECURE_AGENT_INSTALL = "UseSecureAgentInstall";
inline constexpr const char* NX_GP_USE_NEW_SECURITY_MODEL = "UseNewSecurityModel";
inline constexpr const char* NX_GP_HN_ALLOW_BUILTIN_CERTIFICATES = "HNAllowBuiltinCertificates";
inline constexpr const char* NX_GP_CUSTOMER_DB_MODE = "CustomerDBMode";
// The ER path of the Hubnode's database and the account that reaches it
// (the password in its stored form), and the Hubnode's patch directory with
// its account, one parameter each.
inline constexpr const char* NX_GP_ER_PATH = "ERPath";
inline constexpr const char* NX_GP_ER_PATH_USER_NAME = "ERPathUserName";
inline constexpr const char* NX_GP_ER_PATH_PASSWORD = "ERPathPassword";
inline constexpr const char* NX_GP_PATCH_DIRECTORY = "Patch Directory";
inline constexpr const char* NX_GP_PATCH_DIRECTORY_USER_NAME = "Patch Directory User Name";
inline constexpr const char* NX_GP_PATCH_DIRECTORY_PASSWORD = "Patch Directory Password";

// A password parameter given in another form than the stored one.
inline constexpr int NX_GLOBAL_PARAM_NOT_STORED_FORM = 0x80003;

// The ER path record: the path and the account that reaches it; the
// password in its stored, encrypted form (or empty).
struct ERPath {
    std::string path;
    std::string userName;
    std::string password;
};

// Named operations for the fault-injection hook.
#define NXAM_OP_GLOBAL_PARAM_GET "NXGlobalParam::get"
#define NXAM_OP_GLOBAL_PARAM_SET "NXGlobalParam::set"

class NXGlobalParam {
public:
    NXGlobalParam() = default;

    int get(const std::string& name, std::string& value, DBtran* tran);
    // The value as a decimal integer; NX_GLOBAL_PARAM_BAD_VALUE when it is not one.
    int get(const std::string& name, int& value, DBtran* tran);
    int set(const std::string& name, const std::string& value, DBtran* tran);
    // Whether installing agents requires a user login: `enabled` is the
    // parameter's value (non-zero: true), false when the parameter was never
    // set (result 0). An unreadable parameter is an error result and sets
    // `enabled` to true, so that a caller who goes on anyway asks for a login.
    static int getUseSecureAgentInstall(bool& enabled, DBtran* tran);
    // Whether clients installed with the Hubnode's built-in certificate have
    // their older certificates revoked: true unless the parameter says 0
    // (also when it was never set or cannot be read).
    static int getHNAllowBuiltinCertificates(bool& allow, DBtran* tran);

    // The default backup content of an application type's new subclients
    // (its fixed property "Default Content"); empty when it has none.
    int getDirDelimiter(unsigned long appTypeId, std::string& content, DBtran* tran);

    // ---- The Hubnode's ER path and patch directory
    // The typed reads answer 0 with an empty text for a parameter never set
    // (a domain without them has nothing to report), and an error code when
    // a parameter cannot be read. Passwords are read and written only in
    // their stored form: a setter refuses any other text than a stored form
    // or the empty one (NX_GLOBAL_PARAM_NOT_STORED_FORM, nothing written).
    int getERPath(ERPath& erPath, DBtran* tran);
    int getHubnodePatchDirectory(std::string& path, DBtran* tran);
    int getHubnodePatchDirectoryUserName(std::string& userName, DBtran* tran);
    int getHubnodePatchDirectoryPassword(std::string& password, DBtran* tran);
    int setHubnodePatchDirectory(const std::string& path, DBtran* tran);
    int setHubnodePatchDirectoryUserName(const std::string& userName, DBtran* tran);
    int setHubnodePatchDirectoryPassword(const std::string& password, DBtran* tran);

    // ---- Server queries
    // Whether the domain runs in customer-database mode (parameter
    // "CustomerDBMode", non-zero: true); false when it was never set (0).
    int getCustomerDBMode(bool& mode, DBtran* tran = nullptr);

    const char* getErrorString(int code) { return m_error.text(code); }

private:
    // The parameter's text, empty when it was never set.
    int getText(const char* name, std::string& value, DBtran* tran);

    NXAppModelError m_error;
};
