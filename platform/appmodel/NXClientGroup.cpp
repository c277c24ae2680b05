#include "platform/appmodel/NXClientGroup.h"

#include "platform/appmodel/NXAppModelTables.h"
#include "platform/db/NXDBQuery.h"

int NXClientGroup::getName(std::string& name, DBtran* tran)
{
    NXAM_ClientGroup_t record;
    std::string error;
    const int rc = nxdbSelectOne<NXAM_ClientGroup>(tran, record, &error, "id = %lld",
                                                   static_cast<long long>(m_groupId));
    if (rc == NXDB_OK) {
        name = record.name;
        return rc;
    }
    return m_error.remember(rc, rc == NXDB_NO_ROW ? "No such client group" : error);
}
