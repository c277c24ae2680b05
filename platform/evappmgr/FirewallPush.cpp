// The push of the firewall configuration of client groups after a client's
// groups changed, through the application manager's run-time library.
#include "platform/evappmgr/FirewallPush.h"

#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/jobs/CWorkQueueRequest.h"

// The caller logs the result; the library logs nothing of its own.
EVAPPMGR_FIREWALL_API int pushFireWallForCGChangeWrapper(void* groupList, int /*flag*/)
{
    if (int rc = NxFaultInjection::check(EVAPPMGR_OP_PUSH_FIREWALL))
        return rc;
    const auto* groups = static_cast<const std::list<unsigned long>*>(groupList);
    if (!groups)
        return -1;
    std::vector<long long> members;
    for (unsigned long group : *groups) {
        NXDBRows rows;
        // The group's members: those whose firewall configuration changes.
        int rc = NXDBQuery(nullptr,
                           "SELECT g.id, a.clientId FROM APP_ClientGroup g LEFT JOIN APP_ClientGroupAssoc a "
                           "ON a.clientGroupId = g.id WHERE g.id = ?",
                           {DBValue(static_cast<long long>(group))}, &rows);
        if (rc == NXDB_NO_ROW || (rc == NXDB_OK && rows.empty()))
            return NXDB_NO_ROW;
        if (rc != NXDB_OK)
            return rc;
        for (const auto& row : rows)
            if (!row.at(1).isNull() && row.at(1).i > 0)
                members.push_back(row.at(1).i);
    }
    // Each member's new configuration is delivered by the host's work queue
    // (the client-network items): a client that is away keeps its item
    // until it can be reached.
    for (long long client : members)
        if (!CWorkQueueRequest::SubmitWorkQueueRequest(WORK_TOKEN_NETWORK, static_cast<int>(client), 0, "", nullptr,
                                                       false, false, false))
            return -1;
    return 0;
}
