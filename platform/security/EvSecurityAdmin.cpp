// The domain's administrator, as whom work runs that no requesting user owns.
#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/EvSecurity.h"
#include "platform/security/NXSecurityStore.h"

// Picks the domain's administrator with one query; the ordering by id makes the choice repeatable
// while users and capabilities stay the same.
int EvSecurityMgr::getAdminUserId(DBtran* tran)
{
    NXDBRows rows;
    const int rc = NXDBQuery(
        tran,
        "SELECT u.id FROM SEC_User u JOIN SEC_UserCapability c ON c.userId = u.id "
        "WHERE c.capability = ? AND c.entityType = ? AND u.enabled <> 0 "
        "ORDER BY u.id LIMIT 1",
        {DBValue(static_cast<int>(NX_CAP_ADMINISTRATION)), DBValue(static_cast<int>(NX_SEC_ENTITY_HUBNODE))}, &rows);
    // A failed read looks the same to the caller as having no administrator.
    if (rc != NXDB_OK || rows.empty())
        return 0;
    return static_cast<int>(rows.front().at(0).i);
}
