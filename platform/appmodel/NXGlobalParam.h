#pragma once
// The domain's global parameters (table APP_GlobalParam), by name without
// regard to case. Every call takes the caller's transaction last and never
// ends it. get: 0 and the value, NX_APPMODEL_NOT_SET (0x80001) when the
// parameter was never set (the value is left as it was), or an error code
// whose text getErrorString gives. set writes at once: 0, or an error code.
#include <string>

#include "platform/appmodel/NXAppModelResult.h"

class DBtran;

// Named operations for the fault-injection hook.
#define NXAM_OP_GLOBAL_PARAM_GET "NXGlobalParam::get"
#define NXAM_OP_GLOBAL_PARAM_SET "NXGlobalParam::set"

class NXGlobalParam {
public:
    NXGlobalParam() = default;

    int get(const std::string& name, std::string& value, DBtran* tran);
    int set(const std::string& name, const std::string& value, DBtran* tran);

    const char* getErrorString(int code) { return m_error.text(code); }

private:
    NXAppModelError m_error;
};
