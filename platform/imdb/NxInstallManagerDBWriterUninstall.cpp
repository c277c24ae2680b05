// What the install-manager writer removes when a package is uninstalled from
// a client.
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"

int NxInstallManagerDBWriter::DeconfigForPackageUninstall(int clientId, int packageId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DECONFIG_PACKAGE_UNINSTALL))
        return rc;
    const int rc = NXDBQuery(m_tran, "DELETE FROM JM_ClientPackageFlag WHERE clientId = ? AND packageId = ?",
                             {DBValue(clientId), DBValue(packageId)}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
