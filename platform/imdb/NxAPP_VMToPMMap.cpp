// The physical machines that virtual (cluster) clients run on (APP_VMToPMMap):
// added, read and removed.
#include "platform/imdb/NxAPP_VMToPMMap.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Stores and queries pairs of virtual and physical client ids, one SQL statement per call on the
// transaction given at construction. Writes and list reads turn NXDB_NO_ROW into success, so
// finding nothing to change or to list is no error. The object holds nothing but the transaction
// pointer, so calls may come in any order. Adding a pair that conflicts with a recorded one is
// ignored, and the old row keeps its modified time.
int NxAPP_VMToPMMap::AddMapping(unsigned long virtualClientId, unsigned long physicalClientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_VM_TO_PM_ADD))
        return rc;
    int rc =
        NXDBQuery(m_tran,
                  "INSERT OR IGNORE INTO APP_VMToPMMap (virtualClientId, physicalClientId, modified) "
                  "VALUES (?, ?, ?)",
                  {DBValue(static_cast<long long>(virtualClientId)), DBValue(static_cast<long long>(physicalClientId)),
                   DBValue(static_cast<long long>(std::time(nullptr)))},
                  nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

int NxAPP_VMToPMMap::GetMappings(unsigned long clientId, bool virtualClient, std::vector<unsigned long>& clientIds)
{
    // Emptied before the query, so a failed read leaves an empty list and not the ids of an
    // earlier call.
    clientIds.clear();
    NXDBRows rows;
    // The flag swaps key and result column. With the pairs (10, 3) and (10, 4), client 10 as
    // virtual gives 3 and 4, and client 3 as physical gives 10.
    int rc = NXDBQuery(m_tran,
                       virtualClient ? "SELECT physicalClientId FROM APP_VMToPMMap WHERE virtualClientId = ? "
                                       "ORDER BY physicalClientId"
                                     : "SELECT virtualClientId FROM APP_VMToPMMap WHERE physicalClientId = ? "
                                       "ORDER BY virtualClientId",
                       {DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows)
        clientIds.push_back(static_cast<unsigned long>(row.at(0).i));
    return NXDB_OK;
}

int NxAPP_VMToPMMap::RemoveAllMappingsForGivenClientID(unsigned long clientId, bool virtualClient)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_VM_TO_PM_REMOVE_ALL))
        return rc;
    // Rows naming the client on the other side stay; clearing both sides takes two calls or
    // RemoveAllReferencesForClientBeingDeleted.
    int rc = NXDBQuery(m_tran,
                       virtualClient ? "DELETE FROM APP_VMToPMMap WHERE virtualClientId = ?"
                                     : "DELETE FROM APP_VMToPMMap WHERE physicalClientId = ?",
                       {DBValue(static_cast<long long>(clientId))}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

int NxAPP_VMToPMMap::GetAllPMsMappedToAVM(unsigned long virtualClientId, std::vector<unsigned long>& physicalClientIds)
{
    // When the hook fails, the list keeps its old content, as GetMappings has not cleared it yet.
    if (int rc = NxFaultInjection::check(NXIM_OP_VM_TO_PM_PHYSICAL_CLIENTS))
        return rc;
    return GetMappings(virtualClientId, true, physicalClientIds);
}

int NxAPP_VMToPMMap::IsPartOfCluster(unsigned long clientId, bool& physicalNode, bool& virtualNode)
{
    // Set ahead of the hook, so both answers are false on every error return.
    physicalNode = virtualNode = false;
    if (int rc = NxFaultInjection::check(NXIM_OP_VM_TO_PM_PART_OF_CLUSTER))
        return rc;
    NXDBRows rows;
    // A SELECT of two EXISTS yields one row even for an unmapped client, so NXDB_NO_ROW is no
    // normal answer here and is returned like an error.
    int rc = NXDBQuery(m_tran,
                       "SELECT EXISTS (SELECT 1 FROM APP_VMToPMMap WHERE physicalClientId = ?), "
                       "EXISTS (SELECT 1 FROM APP_VMToPMMap WHERE virtualClientId = ?)",
                       {DBValue(static_cast<long long>(clientId)), DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc != NXDB_OK)
        return rc;
    if (!rows.empty() && rows[0].size() == 2) {
        physicalNode = rows[0][0].i != 0;
        virtualNode = rows[0][1].i != 0;
    }
    return NXDB_OK;
}
