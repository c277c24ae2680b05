// What the snapshot enablers and the NDMP remote server ask before they are
// removed: how many enablers still need a snap engine, and whether storage
// policies of NAS clients still depend on an NDMP remote server.
#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

int NxInstallManagerDBReader::GetNumOfEnablers(const int& appTypeId, const int&, unsigned long& count)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_NUM_OF_ENABLERS))
        return rc;
    NXDBRows rows;
    // Status bit 0x1 marks an agent deleted.
    const int rc = NXDBQuery(m_tran, "SELECT count(*) FROM APP_STXName WHERE appTypeId = ? AND (status & 1) = 0",
                             {DBValue(appTypeId)}, &rows);
    if (rc != NXDB_OK)
        return rc;
    count = static_cast<unsigned long>(rows[0][0].i);
    return NXDB_OK;
}

int NxInstallManagerDBReader::CheckSPAssocWithNASClients(const int& clientId, bool& removable)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SP_ASSOC_NAS_CLIENTS))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran,
                             "SELECT EXISTS (SELECT 1 FROM MM_NASDataMover m "
                             "JOIN APP_InstanceName i ON i.clientId = m.nasClientId AND i.deleted = 0 "
                             "JOIN APP_BackupSetName b ON b.instanceId = i.id AND b.deleted = 0 "
                             "JOIN APP_Subclient s ON s.backupSetId = b.id AND s.deleted = 0 "
                             "JOIN APP_ArchGroup g ON g.id IN (s.dataArchGroupId, s.indexArchGroupId) "
                             "AND g.id <> 1 AND g.deleted = 0 "
                             "WHERE m.dataMoverClientId = ?)",
                             {DBValue(clientId)}, &rows);
    if (rc != NXDB_OK)
        return rc;
    removable = rows[0][0].i == 0;
    return NXDB_OK;
}
