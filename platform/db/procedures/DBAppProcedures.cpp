// Stored procedures of the application area.
#include <utility>
#include <vector>

#include "platform/db/DBProcedureRegistry.h"
#include "platform/db/DBResult.h"
#include "platform/db/procedures/DBDomainProcedures.h"

namespace {

// AppGetCloudListWithStatus(cloudId, activeOnly, indexType): one row per
// content-indexing cloud, in id order: id, name, status, index type,
// multi-node mark, engine type. cloudId 0 takes every cloud, another value
// that cloud alone; activeOnly non-zero leaves out deleted clouds;
// indexType 0 takes every index type, another value that type alone.
int appGetCloudListWithStatus(NXDBProcCall& call)
{
    if (int rc = call.checkInputs("iii"))
        return rc;
    std::vector<std::vector<DBValue>> rows;
    int rc = call.query("SELECT id, name, status, indexType, isMultiNode, engineType FROM APP_IndexCloud"
                        " WHERE (?1 = 0 OR id = ?1) AND (?2 = 0 OR deleted = 0) AND (?3 = 0 OR indexType = ?3)"
                        " ORDER BY id",
                        call.inputs(), rows);
    if (rc != NXDB_OK)
        return rc;
    for (auto& row : rows)
        call.addRow(std::move(row));
    return NXDB_OK;
}

} // namespace

void NXDBRegisterAppProcedures()
{
    DBProcedureRegistry::add("AppGetCloudListWithStatus", appGetCloudListWithStatus);
}
