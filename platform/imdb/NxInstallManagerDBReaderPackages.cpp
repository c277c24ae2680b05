// The packages installed on a client with their catalogue names: as a list,
// and as package records of a component list.
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/NXInstallManagerMessages.h"

// Reads the installed packages in id order. A client without packages gives NXDB_NO_ROW and not
// success, which callers have to expect; the record form below turns it into success.
int NxInstallManagerDBReader::GetClientPackages(unsigned long clientId, std::vector<NXIMClientPackage>& packages)
{
    // Emptied before the first possible return, so the caller never sees packages of an earlier
    // call after a failure.
    packages.clear();
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_PACKAGES))
        return rc;
    NXDBRows rows;
    // The loose join keeps an installed package that the catalogue does not know; its name is then
    // empty.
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

// Wraps the list form and turns its entries into records. Records are added to the caller's list
// without clearing it, and a client without packages adds none and still succeeds.
int NxInstallManagerDBReader::GetClientPackages(unsigned long clientId, CNMessageList& packages)
{
    using NXInstallManager::PackageInformation;
    std::vector<NXIMClientPackage> installed;
    int rc = GetClientPackages(clientId, installed);
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    for (const auto& package : installed) {
        PackageInformation record;
        record.setXmlWriteFlag(true);
        record.setint64(PackageInformation::packageId, package.packageId);
        record.setstring(PackageInformation::packageName, package.packageName);
        packages.push_back(record);
    }
    return NXDB_OK;
}
