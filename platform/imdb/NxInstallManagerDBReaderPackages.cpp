// The packages installed on a client as package records of a component list.
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/NXInstallManagerMessages.h"

int NxInstallManagerDBReader::GetClientPackages(unsigned long clientId, CNMessageList& packages)
{
    using NXInstallManager::PackageInformation;
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_PACKAGES))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran,
                       "SELECT i.kelPackageID, COALESCE(p.name, '') FROM kelInstalledPackages i "
                       "LEFT JOIN kelPackage p ON p.id = i.kelPackageID WHERE i.ClientId = ? ORDER BY i.kelPackageID",
                       {DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    for (const auto& row : rows) {
        PackageInformation record;
        record.setXmlWriteFlag(true);
        record.setint64(PackageInformation::packageId, row[0].i);
        record.setstring(PackageInformation::packageName, row[1].s);
        packages.push_back(record);
    }
    return NXDB_OK;
}
