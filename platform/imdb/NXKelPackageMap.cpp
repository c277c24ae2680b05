// The package map of the install-manager catalogue (kelPackageMap): a package's
// type code and application type per operating system.
#include "platform/imdb/NXKelPackageMap.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXIMDBTables.h"

// Reads a package's type code and application type from kelPackageMap, where operating-system id 0
// marks the row for all systems. The three lookups differ in how they treat that row: this one
// falls back to it, GetAppTypeByPackageId prefers it, and GetPackageTypeAndAppTypeForOS leaves it
// out. Each copies to its outputs only after a successful read.
int NXKelPackageMap::GetPackageTypeAndAppType(const int& packageId, const int& osId, int& packageType, int& appTypeId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_PACKAGE_MAP))
        return rc;
    // The table orders a specific operating system before the row for all.
    NXIM_PackageMap_t row;
    int rc = nxdbSelectOne<NXIM_PackageMap>(
        m_tran, row, nullptr, "kelPackageID = %d AND (kelOperatingSystemId = %d OR kelOperatingSystemId = 0)",
        packageId, osId);
    if (rc == NXDB_OK) {
        packageType = row.packageType;
        appTypeId = row.appTypeId;
    }
    return rc;
}

int NXKelPackageMap::GetAppTypeByPackageId(const int& packageId, int& appTypeId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_APP_TYPE_OF_PACKAGE))
        return rc;
    NXDBRows rows;
    // Ascending order with LIMIT 1 makes id 0 win when present: rows for 0, 3 and 7 give the one
    // for 0, rows for 3 and 7 the one for 3.
    int rc = NXDBQuery(
        m_tran, "SELECT appTypeId FROM kelPackageMap WHERE kelPackageID = ? ORDER BY kelOperatingSystemId LIMIT 1",
        {DBValue(packageId)}, &rows);
    if (rc == NXDB_OK)
        appTypeId = static_cast<int>(rows[0][0].i);
    return rc;
}

int NXKelPackageMap::GetPackageTypeAndAppTypeForOS(const int& packageId, const int& osId, int& packageType,
                                                   int& appTypeId)
{
    // Shares its operation name with GetPackageTypeAndAppType, so a failure injected under that
    // name reaches both.
    if (int rc = NxFaultInjection::check(NXIM_OP_PACKAGE_MAP))
        return rc;
    NXIM_PackageMap_t row;
    int rc = nxdbSelectOne<NXIM_PackageMap>(m_tran, row, nullptr, "kelPackageID = %d AND kelOperatingSystemId = %d",
                                            packageId, osId);
    if (rc == NXDB_OK) {
        packageType = row.packageType;
        appTypeId = row.appTypeId;
    }
    return rc;
}
