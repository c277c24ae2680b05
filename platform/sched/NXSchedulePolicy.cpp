// Schedules of a client's agents decoupled from their schedule policy.
#include "platform/sched/NXSchedulePolicy.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

int decoupleSchedulesFromPolicy(DBtran* tran, int option, unsigned long clientId, unsigned long oldAppTypeId,
                                unsigned long newAppTypeId)
{
    // Tested before the hook and the database, so a refused option changes nothing.
    if (option != NXSCH_DECOUPLE_APPTYPE_SWAP)
        return NXDB_E_MISUSE;
    if (int rc = NxFaultInjection::check(NXSCH_OP_DECOUPLE_POLICY))
        return rc;
    // One statement covers both types: rows already stored under the new type go as well, which is
    // what makes the new agent start without a policy.
    int rc = NXDBQuery(tran, "DELETE FROM SCH_PolicyAssociation WHERE clientId = ? AND appTypeId IN (?, ?)",
                       {DBValue(static_cast<long long>(clientId)), DBValue(static_cast<long long>(oldAppTypeId)),
                        DBValue(static_cast<long long>(newAppTypeId))},
                       nullptr);
    // No association to delete is the normal case of an agent without a policy.
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
