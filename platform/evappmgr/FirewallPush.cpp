#include "platform/evappmgr/FirewallPush.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// The caller logs the result; the library logs nothing of its own.
EVAPPMGR_FIREWALL_API int pushFireWallForCGChangeWrapper(void* groupList, int /*flag*/)
{
    if (int rc = NxFaultInjection::check(EVAPPMGR_OP_PUSH_FIREWALL))
        return rc;
    const auto* groups = static_cast<const std::list<unsigned long>*>(groupList);
    if (!groups)
        return -1;
    for (unsigned long group : *groups) {
        NXDBRows rows;
        // The group's members: those whose firewall configuration changes.
        int rc = NXDBQuery(nullptr,
                           "SELECT g.id, a.clientId FROM APP_ClientGroup g LEFT JOIN APP_ClientGroupAssoc a "
                           "ON a.clientGroupId = g.id WHERE g.id = ?",
                           {DBValue(static_cast<long long>(group))}, &rows);
        if (rc != NXDB_OK)
            return rc;
    }
    return 0;
}
