// The packages installed on clients (kelInstalledPackages): listed, looked up,
// added and removed in the caller's transaction.
#include "platform/imdb/NXInstalledPackages.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBDataTypeBase.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXIMDBTables.h"

// Shared body of the listing calls, which differ only in the operation name they hand to the
// fault-injection hook. The ascending order comes from the table description's orderBy: with one
// client selected, kelPackageID alone decides.
int NXInstalledPackages::packageIds(const char* operation, int clientId, std::vector<int>& packages)
{
    if (int rc = NxFaultInjection::check(operation))
        return rc;
    // Rows are gathered in a local list and swapped in only on success, so a read that fails
    // halfway leaves the caller's list as it was.
    std::vector<int> found;
    int rc = nxdbSelectEach<NXIM_InstalledPackage>(
        m_tran, nullptr, [&](const NXIM_InstalledPackage_t& row) { found.push_back(row.kelPackageID); },
        "ClientId = %d", clientId);
    if (rc == NXDB_OK)
        packages.swap(found);
    return rc;
}

int NXInstalledPackages::GetAllPackagesForClient(int clientId, std::vector<int>& packages)
{
    return packageIds(NXIM_OP_ALL_PACKAGES, clientId, packages);
}

int NXInstalledPackages::GetListOfInstalledPackages(int clientId, std::vector<int>& packages)
{
    return packageIds(NXIM_OP_LIST_PACKAGES, clientId, packages);
}

// Turns a lookup into a yes or no: a missing row is a successful answer of false, while any other
// code is passed on with the output untouched. The values fill the placeholders of the condition
// in the order they are given.
template <class... A>
int NXInstalledPackages::exists(const char* operation, bool& found, const char* where, const A&... values)
{
    if (int rc = NxFaultInjection::check(operation))
        return rc;
    NXIM_InstalledPackage_t row;
    int rc = nxdbSelectOne<NXIM_InstalledPackage>(m_tran, row, nullptr, where, values...);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    found = rc == NXDB_OK;
    return NXDB_OK;
}

int NXInstalledPackages::IsPackageInstalled(const int& clientId, const int& packageId, bool& installed)
{
    return exists(NXIM_OP_IS_INSTALLED, installed, "ClientId = %d AND kelPackageID = %d", clientId, packageId);
}

// The values follow the placeholders, so the package comes before the physical client, unlike in
// the parameter list. If no client has the physical id, the subquery yields NULL, the comparison
// is not true and the answer is false.
int NXInstalledPackages::IsPackageInstalledOnCluster(const int& clientId, const int& physicalClientId,
                                                     const int& packageId, bool& installed)
{
    return exists(NXIM_OP_IS_INSTALLED_ON_CLUSTER, installed,
                  "ClientId = %d AND kelPackageID = %d AND Node = (SELECT name FROM APP_Client WHERE id = %d)",
                  clientId, packageId, physicalClientId);
}

int NXInstalledPackages::GetServicePackLevel(int clientId, int& level, int& minor)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SP_LEVEL))
        return rc;
    // Tells a client without packages from one whose packages are all at level 0, which the two
    // numbers alone could not.
    bool any = false;
    int highest = 0, highestMinor = 0;
    int rc = nxdbSelectEach<NXIM_InstalledPackage>(
        m_tran, nullptr,
        [&](const NXIM_InstalledPackage_t& row) {
            // Service pack and minor version are compared as a pair, so the minor always belongs
            // to the highest service pack. Rows (11, 20), (10, 80) and (11, 36) give 11 and 36,
            // not 11 and 80. The first row is taken whatever its values are.
            if (!any || row.HighestSP > highest || (row.HighestSP == highest && row.SpMinorVersion > highestMinor)) {
                highest = row.HighestSP;
                highestMinor = row.SpMinorVersion;
            }
            any = true;
        },
        "ClientId = %d", clientId);
    if (rc != NXDB_OK)
        return rc;
    if (!any)
        return NXDB_NO_ROW;
    level = highest;
    minor = highestMinor;
    return NXDB_OK;
}

// A single upsert, which relies on ClientId and kelPackageID being unique together. For an
// existing row only the time, operation and user change; its version, patch and node columns keep
// their values.
int NXInstalledPackages::SetPackageInstallState(const int& clientId, const int& packageId, const int&,
                                                const std::string& opType, const int& userId, int& result)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SET_INSTALL_STATE))
        return rc;
    const std::string now = nxdbFormatTimestamp(nxdbTimestampFromEpoch(static_cast<long long>(std::time(nullptr))));
    NXDBRows rows;
    int rc = NXDBQuery(m_tran,
                       "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpTime, OpType, UserID) "
                       "VALUES (?, ?, ?, ?, ?) ON CONFLICT (ClientId, kelPackageID) DO UPDATE SET "
                       "OpTime = excluded.OpTime, OpType = excluded.OpType, UserID = excluded.UserID RETURNING id",
                       {DBValue(clientId), DBValue(packageId), DBValue(now), DBValue(opType), DBValue(userId)}, &rows);
    // RETURNING yields the row's id for an insert as well as for an update, so a successful call
    // has a first row to read.
    if (rc == NXDB_OK)
        result = static_cast<int>(rows[0][0].i);
    return rc;
}

int NXInstalledPackages::DeletePackageInfo(const int& clientId, const int& packageId, int& deleted)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DELETE_PACKAGE))
        return rc;
    // The deleted rows come back through RETURNING only to be counted; no match leaves the list
    // empty and the count 0.
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "DELETE FROM kelInstalledPackages WHERE ClientId = ? AND kelPackageID = ? RETURNING id",
                       {DBValue(clientId), DBValue(packageId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    deleted = static_cast<int>(rows.size());
    return NXDB_OK;
}

int NXInstalledPackages::DeletePackageInfoForClient(const int& clientId, bool)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DELETE_CLIENT_PACKAGES))
        return rc;
    int rc = NXDBQuery(m_tran, "DELETE FROM kelInstalledPackages WHERE ClientId = ?", {DBValue(clientId)}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

int NXInstalledPackages::GetClientPackages(int clientId, int state, std::vector<int>& packages)
{
    // This branch runs the fault-injection check itself because it never reaches packageIds, which
    // does so for the installed state. Either way the operation is checked once.
    if (state != NXIM_PACKAGE_STATE_INSTALLED) {
        if (int rc = NxFaultInjection::check(NXIM_OP_INSTALLED_CLIENT_PACKAGES))
            return rc;
        packages.clear();
        return NXDB_OK;
    }
    return packageIds(NXIM_OP_INSTALLED_CLIENT_PACKAGES, clientId, packages);
}

// Tries the update first and inserts only when no row matched, so an existing row keeps its OpType
// and OpTime.
int NXInstalledPackages::SetUpdateInfo(int clientId, int physicalClientId, int packageId,
                                       const NXKelInstallUpdateInfo* info, bool addWhenMissing)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SET_UPDATE_INFO))
        return rc;
    if (!info)
        return NXDB_E_FORMAT;
    const FullVersion& version = info->m_version;
    // The position in this list is the parameter number in both statements below: the service pack
    // is ?1, the package id ?11. A value added in the middle means renumbering the update and the
    // insert alike.
    std::vector<DBValue> values = {
        static_cast<long long>(version.Get(FullVersion::FV_SERVICE_PACK)),
        static_cast<long long>(version.Get(FullVersion::FV_SP_MINOR)),
        static_cast<long long>(version.Get(FullVersion::FV_UPDATE_MAJOR)),
        static_cast<long long>(version.Get(FullVersion::FV_UPDATE_MINOR)),
        static_cast<long long>(version.Get(FullVersion::FV_EXTRA_LEVEL)),
        version.GetStr(FullVersion::FV_FRIENDLY_NAME),
        info->m_sAdditionalUpdates,
        info->m_sMissingUpdates,
        static_cast<long long>(physicalClientId),
        static_cast<long long>(clientId),
        static_cast<long long>(packageId),
    };
    // The node column names the physical client; it stays as it was for a
    // client that is not clustered.
    const char* update = "UPDATE kelInstalledPackages SET HighestSP = ?1, SpMinorVersion = ?2, UPNumber = ?3, "
                         "UpdateMinor = ?4, ExtraLevel = ?5, VersionText = ?6, AdditionalPatches = ?7, "
                         "MissingPatches = ?8, Node = CASE WHEN ?9 > 0 THEN "
                         "coalesce((SELECT name FROM APP_Client WHERE id = ?9), Node) ELSE Node END "
                         "WHERE ClientId = ?10 AND kelPackageID = ?11";
    // Node changes only when ?9 is above 0 and names a known client; for an unknown id, coalesce
    // falls back to the present value.
    int rc = NXDBQuery(m_tran, update, values, nullptr);
    if (rc != NXDB_NO_ROW || !addWhenMissing)
        return rc;
    // The time becomes ?12, which only the insert uses; it is added this late because the update
    // takes just eleven values.
    values.push_back(nxdbFormatTimestamp(nxdbTimestampFromEpoch(static_cast<long long>(std::time(nullptr)))));
    // A new row has no earlier node to keep, so Node becomes an empty string when the physical id
    // is 0 or unknown.
    return NXDBQuery(m_tran,
                     "INSERT INTO kelInstalledPackages (HighestSP, SpMinorVersion, UPNumber, UpdateMinor, ExtraLevel, "
                     "VersionText, AdditionalPatches, MissingPatches, Node, ClientId, kelPackageID, OpType, OpTime) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                     "coalesce((SELECT name FROM APP_Client WHERE id = ?9 AND ?9 > 0), ''), ?10, ?11, "
                     "'Patch Update', ?12)",
                     values, nullptr);
}

// ---- Common information of a client's packages

int NXInstalledPackages::GetHighestSPLevel(int clientId, int packageId, int& level)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_HIGHEST_SP))
        return rc;
    // An aggregate without GROUP BY gives one row holding NULL even when nothing matches. The
    // HAVING clause drops that row, so an unrecorded package is reported as no row instead of as
    // level 0.
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran,
                             "SELECT max(HighestSP) FROM kelInstalledPackages WHERE ClientId = ? AND kelPackageID = ? "
                             "HAVING count(*) > 0",
                             {DBValue(clientId), DBValue(packageId)}, &rows);
    if (rc == NXDB_OK)
        level = static_cast<int>(rows[0][0].i);
    return rc;
}

namespace {

// The baseline mark a package row of the client in `alias` should carry.
constexpr const char* kBaselineTarget =
    "(CASE WHEN (SELECT releaseId FROM APP_Client WHERE id = kelInstalledPackages.ClientId) = "
    "(SELECT releaseId FROM APP_Client WHERE id = 2) THEN 1 ELSE 0 END)";

} // namespace

// Works in two steps: settle the target clients, then update them one by one. Only rows whose mark
// differs from the wanted value are touched. An error midway leaves the earlier updates in the
// caller's transaction, to be committed or rolled back there.
int NXInstalledPackages::UpdateBaselineWithClientVersionStrUpdated(std::vector<int>& clientIds)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_UPDATE_BASELINE))
        return rc;
    // An empty list is both the request for every client and the place for the result, so the mode
    // is noted before anything is filled in.
    const bool all = clientIds.empty();
    // The client's own row, by its id: a list of every live client would be
    // read again for each client updated.
    const std::string live =
        "EXISTS (SELECT 1 FROM APP_Client WHERE id = kelInstalledPackages.ClientId AND deleted = 0)";
    // Works on a copy, so the caller's list stays unchanged if a statement fails.
    std::vector<int> targets = clientIds;
    if (all) {
        NXDBRows rows;
        // DISTINCT names a client once however many of its package rows are out of line. If
        // clients 5 and 9 have packages and only 9 has a wrong mark, the targets are just 9.
        const std::string sql = "SELECT DISTINCT ClientId FROM kelInstalledPackages WHERE " + live +
                                " AND Baseline <> " + kBaselineTarget + " ORDER BY ClientId";
        int rc = NXDBQuery(m_tran, sql, {}, &rows);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return rc;
        for (const auto& row : rows)
            targets.push_back(static_cast<int>(row.at(0).i));
    }
    // The conditions are repeated here because a list given by the caller was not filtered:
    // deleted clients and rows already correct must drop out at this point.
    const std::string sql = "UPDATE kelInstalledPackages SET Baseline = " + std::string(kBaselineTarget) +
                            " WHERE ClientId = ? AND " + live + " AND Baseline <> " + kBaselineTarget;
    for (int clientId : targets) {
        int rc = NXDBQuery(m_tran, sql, {DBValue(clientId)}, nullptr);
        // No row is normal here: a listed client may be deleted, have no packages or already carry
        // the right marks.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return rc;
    }
    // A list given by the caller is not narrowed to the clients that changed; only the list found
    // here is handed back.
    if (all)
        clientIds = std::move(targets);
    return NXDB_OK;
}
