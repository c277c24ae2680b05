// Mappings dropped when a client is uninstalled or removed.
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"

// Deletes mapping rows, either one exact pair or all rows that name a client. Each method runs a
// single DELETE on the caller's transaction, and one that matches nothing counts as success, so a
// repeated removal returns 0 again.
int NxAPP_VMToPMMap::RemoveEntryFromVMPMMap(unsigned long virtualClientId, unsigned long physicalClientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_VM_TO_PM_REMOVE_ENTRY))
        return rc;
    int rc = NXDBQuery(
        m_tran, "DELETE FROM APP_VMToPMMap WHERE virtualClientId = ? AND physicalClientId = ?",
        {DBValue(static_cast<long long>(virtualClientId)), DBValue(static_cast<long long>(physicalClientId))}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

int NxAPP_VMToPMMap::RemoveAllReferencesForClientBeingDeleted(unsigned long clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_VM_TO_PM_REMOVE_REFERENCES))
        return rc;
    const DBValue id(static_cast<long long>(clientId));
    // One statement covers both sides: for client 5 the pairs (5, 9) and (2, 5) both go.
    int rc = NXDBQuery(m_tran, "DELETE FROM APP_VMToPMMap WHERE virtualClientId = ? OR physicalClientId = ?", {id, id},
                       nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
