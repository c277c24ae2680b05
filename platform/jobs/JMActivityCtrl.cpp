// The job manager's activity control: whether a client may run an activity,
// read and set.
#include "platform/jobs/JMActivityCtrl.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Keeps one row per client and activity type that says whether the activity is enabled:
// enableDisableClient inserts or overwrites it, and isClientEnabled reads it.
int JMActivityCtrl::enableDisableClient(unsigned long clientId, int activityType, bool enable, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXJM_OP_ENABLE_DISABLE_CLIENT))
        return rc;
    return NXDBQuery(tran,
                     "INSERT INTO JM_ActivityControl (clientId, activityType, enabled, modified) VALUES (?, ?, ?, ?) "
                     "ON CONFLICT (clientId, activityType) DO UPDATE SET enabled = excluded.enabled, "
                     "modified = excluded.modified",
                     {DBValue(static_cast<long long>(clientId)), DBValue(activityType), DBValue(enable ? 1 : 0),
                      DBValue(static_cast<long long>(std::time(nullptr)))},
                     nullptr);
}

int JMActivityCtrl::isClientEnabled(unsigned long clientId, int activityType, bool& enabled, DBtran* tran)
{
    NXDBRows rows;
    int rc = NXDBQuery(tran, "SELECT enabled FROM JM_ActivityControl WHERE clientId = ? AND activityType = ?",
                       {DBValue(static_cast<long long>(clientId)), DBValue(activityType)}, &rows);
    // A missing row is a valid answer here, not an error. On a real error `enabled` is left
    // unwritten, so callers must look at the result first.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // The test for no row must come first: it keeps at(0) from being reached on an empty result,
    // where it would throw.
    enabled = rc == NXDB_NO_ROW || rows.at(0).at(0).i != 0;
    return NXDB_OK;
}
