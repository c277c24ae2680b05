#include "platform/appmodel/NXGlobalParam.h"

#include <charconv>

#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"

int NXGlobalParam::get(const std::string& name, std::string& value, DBtran* tran)
{
    NXDBRows rows;
    int rc = NXDBQuery(tran, "SELECT value FROM APP_GlobalParam WHERE name = ?", {DBValue(name)}, &rows);
    if (rc == NXDB_OK)
        value = rows.front().front().s;
    return rc;
}

int NXGlobalParam::get(const std::string& name, int& value, DBtran* tran)
{
    std::string text;
    if (int rc = get(name, text, tran))
        return rc;
    int number = 0;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, number);
    if (text.empty() || ec != std::errc() || at != end)
        return NX_GLOBAL_PARAM_BAD_VALUE;
    value = number;
    return NXDB_OK;
}

int NXGlobalParam::getUseSecureAgentInstall(bool& enabled, DBtran* tran)
{
    int value = 0;
    int rc = get(NX_GP_USE_SECURE_AGENT_INSTALL, value, tran);
    if (rc == NXDB_NO_ROW) {
        enabled = false;
        return NXDB_OK;
    }
    // Fail closed: a value that cannot be read counts as "login required".
    enabled = rc != NXDB_OK || value != 0;
    return rc;
}
