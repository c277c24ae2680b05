// The refusal of a package without the package-map row it needs: the texts
// of a package the catalogue does not map at all, and of one it does not map
// on the client's operating system.
#include "application/NXPackageMapRefusal.h"

#include "foundation/NxInstallMgrCache.h"
#include "platform/db/DBResult.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/log/EvLocText.h"

namespace {

// Texts of the refusals (arguments: package id, package name; the unnamed
// ones: package id), and of the refusal on the client's operating system
// (then: client name, operating system).
constexpr unsigned long kNoPackageMapRowText = 0x40005C0;
constexpr unsigned long kNoPackageMapRowUnnamedText = 0x40005C1;
constexpr unsigned long kNoPackageMapRowForOSText = 0x40005C4;
constexpr unsigned long kNoPackageMapRowForOSUnnamedText = 0x40005C5;

} // namespace

bool NXRefusePackageWithoutMapRow(DBtran* tran, NXCache& cache, int packageId, std::string name, long long code,
                                  NXPackageMapGap gap, char* buffer, std::size_t size)
{
    int appType = 0;
    const int rc = NXKelPackageMap(tran).GetAppTypeByPackageId(packageId, appType);
    const bool noRow = rc == NXDB_NO_ROW;
    if (rc != NXDB_OK && !noRow)
        return false;
    if (!noRow && gap == NXPackageMapGap::AnyOperatingSystem)
        return false;
    if (name.empty())
        NXKelPackages(tran).GetPackageNameFromId(packageId, name, true);
    const auto locale = static_cast<unsigned long>(cache.GetLocaleID());
    if (noRow && name.empty()) {
        EvGetLocText(kNoPackageMapRowUnnamedText, buffer, size, locale, packageId);
    } else if (noRow) {
        EvGetLocText(kNoPackageMapRowText, buffer, size, locale, packageId, name);
    } else {
        std::string os = cache.GetClientOperatingSystem()->getstring(App::OperatingSystem::osType);
        if (os.empty())
            os = "id " + std::to_string(cache.GetClientKELOSId());
        const std::string client = cache.GetClientName();
        if (name.empty())
            EvGetLocText(kNoPackageMapRowForOSUnnamedText, buffer, size, locale, packageId, client, os);
        else
            EvGetLocText(kNoPackageMapRowForOSText, buffer, size, locale, packageId, name, client, os);
    }
    cache.SetClientError(code, buffer, 2);
    return true;
}
