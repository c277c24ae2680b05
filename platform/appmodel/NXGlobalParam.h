#pragma once
// Global parameters of the domain: named values in the domain database
// (table APP_GlobalParam). Every call takes the caller's transaction last
// (may be null: the call then reads in a transaction of its own).
// Results: 0 read, 100 no such parameter, else an error code of the
// database layer or NX_GLOBAL_PARAM_BAD_VALUE.
#include <string>

class DBtran;

// A parameter whose stored value is not what the reader asks for (a
// number that is not a decimal integer).
inline constexpr int NX_GLOBAL_PARAM_BAD_VALUE = 0x80002;

// Names of the parameters the platform reads.
inline constexpr const char* NX_GP_USE_SECURE_AGENT_INSTALL = "UseSecureAgentInstall";
inline constexpr const char* NX_GP_USE_NEW_SECURITY_MODEL = "UseNewSecurityModel";

class NXGlobalParam {
public:
    static int get(const std::string& name, std::string& value, DBtran* tran);
    // The value as a decimal integer.
    static int get(const std::string& name, int& value, DBtran* tran);

    // Whether installing agents requires a user login: `enabled` is the
    // parameter's value (non-zero: true), false when the parameter is not
    // set (result 0). An unreadable parameter is an error result and sets
    // `enabled` to true, so that a caller who goes on anyway asks for a login.
    static int getUseSecureAgentInstall(bool& enabled, DBtran* tran);
};
