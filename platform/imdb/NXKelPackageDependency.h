#pragma once
// The package dependencies of the install-manager catalogue (table
// kelPackageDependency: a package needs another one installed first). On the
// caller's transaction, which it never ends. Results: 0 success (outputs
// valid only then), anything else an error code of the database layer
// (outputs untouched).
#include <map>
#include <vector>

class DBtran;

// Named operations for the fault-injection hook.
#define NXIM_OP_DEPENDENTS "NXKelPackageDependency::GetPackagesDependentOnGivenPackage"
#define NXIM_OP_DEPENDENCIES "NXKelPackageDependency::RecursivelyGetDependentPackagesForGivenPackage"
#define NXIM_OP_SORT_BY_DEPENDENCY "NXKelPackageDependency::SortPackagesBasedOnPackageDependency"

class NXKelPackageDependency {
public:
    explicit NXKelPackageDependency(DBtran* tran = nullptr) : m_tran(tran) {}

    // The packages that need the package directly, ascending; the list is
    // replaced (empty when none does).
    int GetPackagesDependentOnGivenPackage(const int& packageId, std::vector<int>& dependents);
    // The packages that the package needs, directly and indirectly,
    // ascending; the list is replaced.
    int RecursivelyGetDependentPackagesForGivenPackage(const int& packageId, std::vector<int>& dependencies);

    // Orders the ids so that, for an install, every package comes after the
    // packages of the list it needs (directly or through others), and for an
    // uninstall before them; ids the dependencies do not order keep their
    // order from the input. `out` may be `in`.
    int SortPackagesBasedOnPackageDependency(const std::vector<int>& in, bool uninstall, std::vector<int>& out);
    int SortPackagesBasedOnPackageDependency(std::vector<int>& ids, bool uninstall)
    {
        return SortPackagesBasedOnPackageDependency(ids, uninstall, ids);
    }

private:
    // Every package with the packages it needs directly.
    int needs(std::map<int, std::vector<int>>& graph);

    DBtran* m_tran;
};
