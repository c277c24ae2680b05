// The installed packages of a client with their catalogue names, for the
// client entries that an upgrade adds for cluster clients.
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

int NxInstallManagerDBReader::GetClientPackages(unsigned long clientId, std::vector<NXIMClientPackage>& packages)
{
    packages.clear();
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_PACKAGES))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran,
                             "SELECT p.kelPackageID, coalesce(k.name, '') FROM kelInstalledPackages p "
                             "LEFT JOIN kelPackage k ON k.id = p.kelPackageID WHERE p.ClientId = ? "
                             "ORDER BY p.kelPackageID",
                             {DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc != NXDB_OK)
        return rc;
    for (const auto& row : rows)
        packages.push_back({static_cast<int>(row.at(0).i), row.at(1).s});
    return NXDB_OK;
}
