#include "platform/imdb/NXKelPackageMap.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXIMDBTables.h"

int NXKelPackageMap::GetPackageTypeAndAppType(const int& packageId, const int& osId, int& packageType,
                                              int& appTypeId)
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
