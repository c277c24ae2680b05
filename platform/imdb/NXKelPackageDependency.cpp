// The package dependencies of the install-manager catalogue
// (kelPackageDependency), direct and followed through.
#include "platform/imdb/NXKelPackageDependency.h"

#include <algorithm>
#include <set>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

// The packages reachable from `from` along `graph` (not `from` itself, unless
// a cycle leads back to it).
std::set<int> reachable(const std::map<int, std::vector<int>>& graph, int from)
{
    std::set<int> seen;
    std::vector<int> todo{from};
    while (!todo.empty()) {
        int id = todo.back();
        todo.pop_back();
        auto it = graph.find(id);
        if (it == graph.end())
            continue;
        for (int next : it->second)
            if (seen.insert(next).second)
                todo.push_back(next);
    }
    return seen;
}

} // namespace

int NXKelPackageDependency::needs(std::map<int, std::vector<int>>& graph)
{
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT kelPackageID, dependsOnPackageID FROM kelPackageDependency", {}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows)
        graph[static_cast<int>(row[0].i)].push_back(static_cast<int>(row[1].i));
    return NXDB_OK;
}

int NXKelPackageDependency::GetPackagesDependentOnGivenPackage(const int& packageId, std::vector<int>& dependents)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DEPENDENTS))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(
        m_tran, "SELECT kelPackageID FROM kelPackageDependency WHERE dependsOnPackageID = ? ORDER BY kelPackageID",
        {DBValue(packageId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    std::vector<int> found;
    for (const auto& row : rows)
        found.push_back(static_cast<int>(row[0].i));
    dependents.swap(found);
    return NXDB_OK;
}

int NXKelPackageDependency::RecursivelyGetDependentPackagesForGivenPackage(const int& packageId,
                                                                           std::vector<int>& dependencies)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DEPENDENCIES))
        return rc;
    std::map<int, std::vector<int>> graph;
    if (int rc = needs(graph))
        return rc;
    std::set<int> all = reachable(graph, packageId);
    all.erase(packageId);
    dependencies.assign(all.begin(), all.end());
    return NXDB_OK;
}

int NXKelPackageDependency::SortPackagesBasedOnPackageDependency(const std::vector<int>& in, bool uninstall,
                                                                 std::vector<int>& out)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SORT_BY_DEPENDENCY))
        return rc;
    std::map<int, std::vector<int>> graph;
    if (int rc = needs(graph))
        return rc;

    // For each id of the list, the ids of the list that must come before it.
    std::map<int, std::set<int>> before;
    for (int id : in) {
        for (int need : reachable(graph, id)) {
            if (need == id || std::find(in.begin(), in.end(), need) == in.end())
                continue;
            if (uninstall)
                before[need].insert(id);
            else
                before[id].insert(need);
        }
    }

    // Repeatedly take the first id whose predecessors are all placed; ids on
    // a dependency cycle are placed in input order once nothing else can go.
    std::vector<int> rest = in, sorted;
    std::set<int> placed;
    while (!rest.empty()) {
        auto ready = std::find_if(rest.begin(), rest.end(), [&](int id) {
            for (int need : before[id])
                if (!placed.count(need))
                    return false;
            return true;
        });
        if (ready == rest.end())
            ready = rest.begin();
        placed.insert(*ready);
        sorted.push_back(*ready);
        rest.erase(ready);
    }
    out.swap(sorted);
    return NXDB_OK;
}
