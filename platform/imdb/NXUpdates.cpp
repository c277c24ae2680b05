// Update alerts for the clients whose installed packages are behind the
// Hubnode's release.
#include "platform/imdb/NXUpdates.h"

#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/log/EvEvent.h"

int NXUpdates::AlertIfUpdatesNeeded(bool raiseAlerts)
{
    if (int rc = NxFaultInjection::check(NXUA_OP_ALERT_UPDATES))
        return rc;
    NXDBRows rows;
    // The clients behind are those of the package rows without baseline
    // mark, which an index of their own holds.
    int rc = NXDBQuery(m_tran,
                       "SELECT c.id, c.name FROM APP_Client c WHERE c.id <> 2 AND c.deleted = 0 AND c.id IN "
                       "(SELECT ClientId FROM kelInstalledPackages WHERE Baseline = 0) ORDER BY c.id",
                       {}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows) {
        if (!raiseAlerts)
            continue;
        EvEvent event;
        const std::string name = row.at(1).s;
        event.AddArgument(name.c_str(), EV_ARG_STRING);
        if (int raised = event.CriticalEvent(NXUA_MSG_CLIENT_NEEDS_UPDATES, -1, 0); raised != EV_EVENT_OK)
            return raised;
    }
    return NXDB_OK;
}
