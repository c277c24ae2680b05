#include "platform/appmodel/NXGlobalParam.h"

#include <ctime>

#include "platform/appmodel/NXAppModelTables.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

int NXGlobalParam::get(const std::string& name, std::string& value, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_GLOBAL_PARAM_GET))
        return m_error.remember(rc, "injected failure");
    NXAM_GlobalParam_t row;
    std::string error;
    int rc = nxdbSelectOne<NXAM_GlobalParam>(tran, row, &error, "name = %s", name.c_str());
    if (rc == NXDB_NO_ROW)
        return NX_APPMODEL_NOT_SET;
    if (rc != NXDB_OK)
        return m_error.remember(rc, error);
    value = row.value ? row.value : "";
    return 0;
}

int NXGlobalParam::set(const std::string& name, const std::string& value, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_GLOBAL_PARAM_SET))
        return m_error.remember(rc, "injected failure");
    NXAM_GlobalParam table(tran);
    NXAM_GlobalParam_t& row = *table.getDataPtr();
    const long long now = static_cast<long long>(std::time(nullptr));
    row.modified = now;
    if (!row.setText(row.name, name) || !row.setText(row.value, value))
        return m_error.remember(NXDB_E_TEXT_TOO_LONG, "Parameter name too long: " + name);
    std::string error;
    int rc = table.setWhere("name = %s", name.c_str());
    if (rc == NXDB_OK)
        rc = table.rowUpdate("value = %s, modified = %lld", value.c_str(), now);
    rc = nxdbInsertWhenNoRow(table, rc, &error);
    return rc == NXDB_OK ? rc : m_error.remember(rc, error);
}
