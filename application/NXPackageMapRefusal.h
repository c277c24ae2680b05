#pragma once
// The refusal of a package that the catalogue's package map gives no
// application type for the client: its text says which row is missing, the
// package's row anywhere or its row for the client's operating system.
#include <cstddef>
#include <string>

class DBtran;
class NXCache;

// Which package-map row a refusal is about.
enum class NXPackageMapGap {
    // The catalogue has no row for the package on any operating system.
    AnyOperatingSystem,
    // The catalogue has none for the client's operating system (or none at
    // all, which the text then says).
    ClientOperatingSystem,
};

// Records the refusal of `packageId` as the client's error under `code` in
// `cache`, its text written into `buffer` (of `size` bytes), when the
// catalogue lacks the row `gap` names: true when it was recorded. False,
// with nothing recorded, when the package has that row or the package map
// cannot be read. The package is named `name`, or by the catalogue when that
// is empty; a package without a name gets the text that says so.
bool NXRefusePackageWithoutMapRow(DBtran* tran, NXCache& cache, int packageId, std::string name, long long code,
                                  NXPackageMapGap gap, char* buffer, std::size_t size);
