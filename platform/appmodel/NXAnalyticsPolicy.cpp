// The domain's hidden analytics storage policy, made and removed.
#include "platform/appmodel/NXAnalyticsPolicy.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Looks for the policy row first and inserts only when none exists, so repeated calls reuse one
// row and its id.
int nxaCreateAnalyticsPolicy(DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_ANALYTICS_POLICY))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(tran, "SELECT id FROM APP_ArchGroup WHERE name = ? AND type = ? ORDER BY id LIMIT 1",
                       {DBValue(NX_ANALYTICS_POLICY_NAME), DBValue(NX_ANALYTICS_POLICY_TYPE)}, &rows);
    // The lookup does not filter on the deleted mark, so a removed policy is found here as well
    // and gets its mark cleared; for a live one the update changes nothing.
    if (rc == NXDB_OK) {
        rc = NXDBQuery(tran, "UPDATE APP_ArchGroup SET deleted = 0 WHERE id = ?", {DBValue(rows[0][0].i)}, nullptr);
        return rc == NXDB_NO_ROW ? NXDB_OK : rc;
    }
    if (rc != NXDB_NO_ROW)
        return rc;
    // Reached only when the lookup reported no row; any other failure has already been returned.
    return NXDBQuery(
        tran, "INSERT INTO APP_ArchGroup (name, type, flags) VALUES (?, ?, ?)",
        {DBValue(NX_ANALYTICS_POLICY_NAME), DBValue(NX_ANALYTICS_POLICY_TYPE), DBValue(NX_ANALYTICS_POLICY_FLAGS)},
        nullptr);
}

int nxaDeleteAnalyticsPolicy(DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_ANALYTICS_POLICY))
        return rc;
    // Matches by name and type, not by id, so each row with that pair is marked, while creation
    // revives only the lowest id.
    const int rc = NXDBQuery(tran, "UPDATE APP_ArchGroup SET deleted = 1 WHERE name = ? AND type = ?",
                             {DBValue(NX_ANALYTICS_POLICY_NAME), DBValue(NX_ANALYTICS_POLICY_TYPE)}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
