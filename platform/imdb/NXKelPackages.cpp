// The package catalogue of the install manager (kelPackage and
// kelPackageSupport): names, support per release, the full list, and the
// rows of packages that the shipped catalogue does not list.
#include "platform/imdb/NXKelPackages.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Answers questions about packages from kelPackage and kelPackageSupport, and can add a bare
// kelPackage row. Single-package lookups pass "no row" on to the caller, whereas the listing and
// the insert turn it into success. The unnamed flag of this method has no effect on the result.
int NXKelPackages::GetPackageNameFromId(const int& packageId, std::string& name, bool)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_PACKAGE_NAME))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT name FROM kelPackage WHERE id = ?", {DBValue(packageId)}, &rows);
    if (rc == NXDB_OK)
        name = rows[0][0].s;
    return rc;
}

int NXKelPackages::IsPackageSupported(const int& packageId, const int& releaseId, bool& supported,
                                      bool& upgradeSupported)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_PACKAGE_SUPPORTED))
        return rc;
    NXDBRows rows;
    // The left join keeps a package that has no support row, and coalesce turns its missing bounds
    // into 0. No row at all therefore means that the package itself is unknown.
    int rc = NXDBQuery(m_tran,
                       "SELECT coalesce(s.firstReleaseId, 0), coalesce(s.lastReleaseId, 0), "
                       "coalesce(s.lastUpgradeReleaseId, 0) FROM kelPackage p "
                       "LEFT JOIN kelPackageSupport s ON s.kelPackageID = p.id WHERE p.id = ?",
                       {DBValue(packageId)}, &rows);
    if (rc != NXDB_OK)
        return rc;
    const long long first = rows[0][0].i, last = rows[0][1].i, lastUpgrade = rows[0][2].i;
    // Both bounds are inclusive and a last release of 0 means no upper limit: with bounds 10 and
    // 12, release 12 is supported, 9 and 13 are not.
    supported = releaseId >= first && (last == 0 || releaseId <= last);
    // Judged apart from the install bounds: with a last release of 12 and a last upgrade release
    // of 14, release 13 can upgrade but not install.
    upgradeSupported = lastUpgrade == 0 || releaseId <= lastUpgrade;
    return NXDB_OK;
}

int NXKelPackages::GetListofAllAvailablePackages(std::vector<NXInstallManager::PackageInformation>& packages,
                                                 int packageType)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_ALL_PACKAGES_OF_TYPE))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT id, name FROM kelPackage WHERE packageType = ? ORDER BY id",
                       {DBValue(packageType)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // Appending starts only after the query has succeeded, so an error leaves the caller's list as
    // it was.
    for (const auto& row : rows) {
        NXInstallManager::PackageInformation package;
        package.setint64(NXInstallManager::PackageInformation::packageId, row[0].i);
        package.setstring(NXInstallManager::PackageInformation::packageName, row[1].s);
        packages.push_back(std::move(package));
    }
    return NXDB_OK;
}

int NXKelPackages::AddUnlistedPackage(const int& packageId, const std::string& name)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_ADD_UNLISTED_PACKAGE))
        return rc;
    const int rc =
        NXDBQuery(m_tran, "INSERT INTO kelPackage (id, name, packageType) VALUES (?, ?, 0) ON CONFLICT (id) DO NOTHING",
                  {DBValue(packageId), DBValue(name)}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
