// The package families by id (base, media agent, file system, database agents)
// and the list of each family.
#include "foundation/NXPackageIds.h"

#include "platform/imdb/NXKelPackageIds.h"
#include <algorithm>
#include <span>

namespace {

constexpr int kFSPackages[] = {1, 702, 1002, 1101, 2001};
// 801 and 851 are also rows of DBPackages with isNonHNDBPackage unset, so IsDBPackage accepts them
// and IsNonHN_DBPackage does not.
constexpr int kHNPackages[] = {20, 21, 801, 851};

bool contains(std::span<const int> ids, unsigned long packageId)
{
    // The listed id is widened rather than packageId narrowed, so a value beyond the range of int
    // cannot wrap onto a listed id.
    return std::any_of(ids.begin(), ids.end(),
                       [packageId](int id) { return static_cast<unsigned long>(id) == packageId; });
}

void fill(std::vector<int>& packages, std::span<const int> ids)
{
    packages.assign(ids.begin(), ids.end());
}

// Returns a pointer into the constant DBPackages table, which the caller must not free; null when
// no row has the id.
const DbPackageInfo* findDBPackage(unsigned long packageId)
{
    // Row ids are widened with their sign before they are compared.
    auto row = std::find_if(DBPackages.begin(), DBPackages.end(), [packageId](const DbPackageInfo& info) {
        return static_cast<unsigned long>(static_cast<long>(info.packageId)) == packageId;
    });
    return row == DBPackages.end() ? nullptr : &*row;
}

} // namespace

bool IsBasePackage(const unsigned long& packageId)
{
    return contains(NX_BASE_LAYER_PACKAGES, packageId);
}

void GetAllBasePackages(std::vector<int>& packages)
{
    fill(packages, NX_BASE_LAYER_PACKAGES);
}

bool IsMediaAgentPackage(const unsigned long& packageId)
{
    return contains(NX_MEDIA_AGENT_PACKAGES, packageId);
}

void GetAllMediaAgentPackages(std::vector<int>& packages)
{
    fill(packages, NX_MEDIA_AGENT_PACKAGES);
}

bool IsFSPackage(const unsigned long& packageId)
{
    return contains(kFSPackages, packageId);
}

bool IsSRMAgentPackage(const unsigned long& packageId)
{
    // Both ends count: 402 and 408 match, 409 does not.
    return (packageId >= 402 && packageId <= 408) || packageId == 1123;
}

bool isThirdPartyPackage(int packageId)
{
    return packageId >= 6000 && packageId <= 7000;
}

void GetAllHNPackages(std::vector<int>& packages)
{
    fill(packages, kHNPackages);
}

bool IsDBPackage(const unsigned long& packageId)
{
    return findDBPackage(packageId) != nullptr;
}

bool IsNonHN_DBPackage(const unsigned long& packageId)
{
    const DbPackageInfo* row = findDBPackage(packageId);
    // An id without a row, such as 850, gives false, as does 802, whose row has the flag unset;
    // 803 gives true.
    return row != nullptr && row->isNonHNDBPackage;
}

void GetAllDBPackages(std::vector<int>& packages)
{
    // push_back only appends, so old contents must go first; the ids then follow table order, with
    // 804 ahead of 803.
    packages.clear();
    for (const DbPackageInfo& row : DBPackages)
        packages.push_back(row.packageId);
}
