// Client states recorded after an install or uninstall.
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"

int NxInstallManagerDBWriter::SetSpecialClientStates(unsigned long clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SPECIAL_CLIENT_STATES))
        return rc;
    const DBValue id(static_cast<long long>(clientId));
    // The row count tells an unknown client (100) from a known one.
    return NXDBQuery(m_tran,
                     "UPDATE APP_Client SET specialClientFlags = CASE WHEN EXISTS (SELECT 1 FROM "
                     "kelInstalledPackages WHERE ClientId = ?) THEN specialClientFlags & ~? ELSE "
                     "specialClientFlags | ? END WHERE id = ?",
                     {id, DBValue(NXIM_SPECIAL_CLIENT_NO_PACKAGES), DBValue(NXIM_SPECIAL_CLIENT_NO_PACKAGES), id},
                     nullptr);
}
