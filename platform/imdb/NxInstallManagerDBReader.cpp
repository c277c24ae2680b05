// Install-manager queries the library does not make through its own table
// records, on the caller's transaction.
#include "platform/imdb/NxInstallManagerDBReader.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/ContentIndexEngine.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXIMDBTables.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/SPVersion.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageWalk.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/NXSecurityStore.h"

// Answers questions about clients, packages, releases, jobs and clouds, mostly with one short
// query on the transaction the reader holds. Most methods ask the fault hook first, then query,
// then translate the result code. Many yes/no questions turn NXDB_NO_ROW into a false answer with
// code 0, while lookups of a single value tend to hand NXDB_NO_ROW back and leave the output as it
// was. Methods that return bool give false for a failure as well as for a no.
// ConvertEntityNameToId differs in that it rewrites a message with the ids it finds.
bool NxInstallManagerDBReader::GetReleaseIdFromReleaseString(std::string releaseString, int& releaseId)
{
    if (NxFaultInjection::check(NXIM_OP_RELEASE_ID))
        return false;
    NXIM_Release_t row;
    // Id 0 is the row "not known", never a release.
    if (nxdbSelectOne<NXIM_Release>(m_tran, row, nullptr, "name = %s AND id <> 0", releaseString.c_str()) != NXDB_OK)
        return false;
    releaseId = row.id;
    return true;
}

// The reverse lookup; on false the caller's string is unchanged.
bool NxInstallManagerDBReader::GetReleaseStringFromReleaseId(std::string& releaseString, int releaseId)
{
    if (NxFaultInjection::check(NXIM_OP_RELEASE_STRING))
        return false;
    NXIM_Release_t row;
    // Row 0 is shut out here too, so asking for release 0 gives false and not the name of the "not
    // known" row.
    if (nxdbSelectOne<NXIM_Release>(m_tran, row, nullptr, "id = %d AND id <> 0", releaseId) != NXDB_OK)
        return false;
    // The name can be a null pointer, from which a std::string must not be built; such a release
    // gives an empty string and still true.
    releaseString = row.name ? row.name : "";
    return true;
}

// Works in two steps: a package that is itself an add-on is its own answer, whether or not the
// client has it installed; for other packages the client's installed add-ons are searched.
int NxInstallManagerDBReader::GetAddOnPackageByPackageId(const int& clientId, const int& packageId, int& addOnPackageId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_ADD_ON_PACKAGE))
        return rc;
    NXIM_AddOnPackage_t row;
    int rc = nxdbSelectOne<NXIM_AddOnPackage>(m_tran, row, nullptr, "id = %d", packageId);
    if (rc == NXDB_OK)
        addOnPackageId = row.id;
    // Leaves on success and on real errors alike; only "no such add-on" goes on to the second
    // query.
    if (rc != NXDB_NO_ROW)
        return rc;
    // Not an add-on package itself: the add-on package of it that the client
    // has installed, if any.
    NXDBRows rows;
    // The lowest id wins: if add-ons 61 and 64 of the package are both installed, the answer is
    // 61. With none installed NXDB_NO_ROW is returned and the output is not written.
    rc = NXDBQuery(m_tran,
                   "SELECT a.id FROM kelAddOnPackage a JOIN kelInstalledPackages i ON i.kelPackageID = a.id "
                   "WHERE a.parentId = ? AND i.ClientId = ? ORDER BY a.id LIMIT 1",
                   {DBValue(packageId), DBValue(clientId)}, &rows);
    if (rc == NXDB_OK)
        addOnPackageId = static_cast<int>(rows[0][0].i);
    return rc;
}

// One backup job row of the client is enough for true; nothing about the job's outcome is looked
// at. On an error the output is not written.
int NxInstallManagerDBReader::isClientBackedup(const int& clientId, bool& backedUp)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_BACKED_UP))
        return rc;
    NXIM_BackupJob_t row;
    int rc = nxdbSelectOne<NXIM_BackupJob>(m_tran, row, nullptr, "clientId = %d", clientId);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    backedUp = rc == NXDB_OK;
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetDummyHNAssociatedClient(int clientId, int& associatedClientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DUMMY_HN))
        return rc;
    int associated = 0;
    int rc = ClientProperties(static_cast<unsigned long>(clientId)).getDummyHNAssociatedClient(associated, m_tran);
    // A property that was never set is a normal case and is reported below as associated client 0
    // with code 0; other codes are failures and leave the output alone.
    if (rc != 0 && rc != NX_APPMODEL_NOT_SET)
        return rc;
    associatedClientId = rc == 0 ? associated : 0;
    return 0;
}

int NxInstallManagerDBReader::GetUserByEmail(const char* email, std::string& account)
{
    // A null address gets the same code as a lookup without a match, and the security store is not
    // asked.
    if (!email)
        return NXDB_NO_ROW;
    NXSecurityUser user;
    int rc = NXSecurityFindUserByEmail(email, user, m_tran);
    // The domain is put in front only when there is one: domain "d" and login "u" give "d/u", an
    // empty domain gives "u".
    if (rc == NXDB_OK)
        account = user.domainName.empty() ? user.login : user.domainName + "/" + user.login;
    return rc;
}

// True needs all three: the job exists, it installs or upgrades software, and it is pending,
// waiting or suspended. A job in another state gives false with code 0, just like an unknown job
// id.
int NxInstallManagerDBReader::isValidInstallOrUpgradeJob(std::int64_t jobId, bool& valid)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_VALID_INSTALL_JOB))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT 1 FROM JM_Job WHERE jobId = ? AND jobType IN (?, ?) AND state IN (?, ?, ?)",
                       {DBValue(static_cast<long long>(jobId)), DBValue(NX_JOB_INSTALL_SOFTWARE),
                        DBValue(NX_JOB_UPGRADE_SOFTWARE), DBValue(NX_JOB_PENDING), DBValue(NX_JOB_WAITING),
                        DBValue(NX_JOB_SUSPENDED)},
                       &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    valid = rc == NXDB_OK;
    return NXDB_OK;
}

namespace {

// The packages whose presence on a client gives it a role.
constexpr int kIndexServerPackages[] = {263, 1156};
// An array although it has one element, because anyInstalled takes its packages as an array and
// reads the count from the type.
constexpr int kMetricsReportingPackages[] = {727};

// Whether one of the packages is recorded on the client: 0 (answer valid),
// or an error code.
template <std::size_t N>
int anyInstalled(DBtran* tran, long long clientId, const int (&packages)[N], bool& found)
{
    // The client id must come first, as its placeholder precedes those of the package list in the
    // statement.
    std::vector<DBValue> params{DBValue(clientId)};
    std::string marks;
    for (int package : packages) {
        // One placeholder per package, with a comma before all but the first: two packages give
        // "?, ?", and with the client id three values are bound.
        marks += marks.empty() ? "?" : ", ?";
        params.emplace_back(package);
    }
    NXDBRows rows;
    int rc = NXDBQuery(
        tran, "SELECT 1 FROM kelInstalledPackages WHERE ClientId = ? AND kelPackageID IN (" + marks + ") LIMIT 1",
        params, &rows);
    // On an error "found" is not written, so callers need a start value of their own or must check
    // the code first.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    found = rc == NXDB_OK;
    return NXDB_OK;
}

} // namespace

// Package 0 stands for the client as a whole, whose level NXInstalledPackages works out; another
// id reads the level from that package's own row. A package that is not installed gives
// NXDB_NO_ROW, and the version is not changed.
int NxInstallManagerDBReader::GetClientPackageSPVersion(int clientId, int packageId, _SPVersion& version)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_PACKAGE_SP))
        return rc;
    int level = 0, minor = 0;
    int rc;
    if (packageId == 0) {
        rc = NXInstalledPackages(m_tran).GetServicePackLevel(clientId, level, minor);
    } else {
        NXIM_InstalledPackage_t row;
        rc = nxdbSelectOne<NXIM_InstalledPackage>(m_tran, row, nullptr, "ClientId = %d AND kelPackageID = %d", clientId,
                                                  packageId);
        if (rc == NXDB_OK) {
            level = row.HighestSP;
            minor = row.SpMinorVersion;
        }
    }
    // The minor number appears only when above zero: level 11 with minor 5 is named "11.5", with
    // minor 0 just "11".
    if (rc == NXDB_OK)
        version.SetSPName(minor > 0 ? std::to_string(level) + "." + std::to_string(minor) : std::to_string(level));
    return rc;
}

int NxInstallManagerDBReader::GetConfiguredApptypeForGivenPackageAndClient(int clientId, int packageId, int& appTypeId,
                                                                           int& status)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CONFIGURED_APP_TYPE))
        return rc;
    NXDBRows rows;
    // Several application types can belong to one package; the client's row with the lowest id
    // decides. Type 0 is excluded in the map, so a returned type of 0 can only mean that nothing
    // matched.
    int rc = NXDBQuery(m_tran,
                       "SELECT s.appTypeId, s.status FROM APP_STXName s WHERE s.clientId = ? AND s.appTypeId IN "
                       "(SELECT appTypeId FROM kelPackageMap WHERE kelPackageID = ? AND appTypeId <> 0) "
                       "ORDER BY s.id LIMIT 1",
                       {DBValue(clientId), DBValue(packageId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // Both outputs are set to 0 when there is no match, so old values in the caller's variables do
    // not pass for an answer.
    appTypeId = rc == NXDB_OK ? static_cast<int>(rows[0][0].i) : 0;
    status = rc == NXDB_OK ? static_cast<int>(rows[0][1].i) : 0;
    return NXDB_OK;
}

bool NxInstallManagerDBReader::isMediaAgent(unsigned long clientId)
{
    if (NxFaultInjection::check(NXIM_OP_MEDIA_AGENT))
        return false;
    // Starts as false, and the code is tested before the answer is used, so a failed query reads
    // as "not a media agent".
    bool found = false;
    return anyInstalled(m_tran, static_cast<long long>(clientId), NX_MEDIA_AGENT_PACKAGES, found) == NXDB_OK && found;
}

int NxInstallManagerDBReader::IsEntityOfTypeEnabled(bool& enabled, int entityType, int clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_ENTITY_ENABLED))
        return rc;
    // Only the index server type is decided by installed packages; other types are reported as not
    // enabled without a query.
    if (entityType != NXIM_ENTITY_INDEX_SERVER) {
        enabled = false;
        return NXDB_OK;
    }
    return anyInstalled(m_tran, clientId, kIndexServerPackages, enabled);
}

int NxInstallManagerDBReader::isMetricsReportingServer(const std::string& clientName, int clientId, bool& server)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_METRICS_SERVER))
        return rc;
    NXDBRows rows;
    // A nonzero id decides alone and the name is then ignored. By name, case does not matter, and
    // the lowest id is taken if several clients share it.
    int rc = clientId != 0
                 ? NXDBQuery(m_tran, "SELECT id FROM APP_Client WHERE id = ?", {DBValue(clientId)}, &rows)
                 : NXDBQuery(m_tran, "SELECT id FROM APP_Client WHERE name = ? COLLATE NOCASE ORDER BY id LIMIT 1",
                             {DBValue(clientName)}, &rows);
    // An unknown client ends here with NXDB_NO_ROW and no answer written, whereas a known client
    // without the package gets false with code 0. The check also ensures that the first row read
    // below exists.
    if (rc != NXDB_OK)
        return rc;
    return anyInstalled(m_tran, rows[0][0].i, kMetricsReportingPackages, server);
}

// Presence is settled first, and the configuration status is asked only for an installed package.
// The unnamed last parameter has no effect.
int NxInstallManagerDBReader::IsPackageConfiguredWithHN(int clientId, int packageId, bool& configured, int& status,
                                                        bool)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_PACKAGE_CONFIGURED))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT 1 FROM kelInstalledPackages WHERE ClientId = ? AND kelPackageID = ? LIMIT 1",
                       {DBValue(clientId), DBValue(packageId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // For a package that is not installed the status keeps the caller's value, so it means
    // something only when "configured" is true.
    if (rc == NXDB_NO_ROW) {
        configured = false;
        return NXDB_OK;
    }
    // Read into a local first, so that "configured" and "status" are written together once the
    // status lookup has succeeded.
    int configStatus = 0;
    if (int agent = GetPackageConfigStatus(clientId, packageId, configStatus))
        return agent;
    configured = true;
    status = configStatus;
    return NXDB_OK;
}

// Gives each package the length of its longest chain of needs, so that sorting by the number puts
// needed packages first where there is no cycle. It is not a count of needs: if 3 needs 2 and 2
// needs 1, the levels are 1:0, 2:1 and 3:2, while a package needing two packages of level 0 gets
// 1.
int NxInstallManagerDBReader::GetSortPackageIds(std::map<int, int>& outDegree)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SORT_PACKAGE_IDS))
        return rc;
    NXDBRows packages, needs;
    int rc = NXDBQuery(m_tran, "SELECT id FROM kelPackage ORDER BY id", {}, &packages);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    rc = NXDBQuery(m_tran, "SELECT kelPackageID, dependsOnPackageID FROM kelPackageDependency", {}, &needs);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;

    // Maps a package to the packages it needs; those without needs have no entry and end at level
    // 0.
    std::map<int, std::vector<int>> graph;
    for (const auto& row : needs)
        graph[static_cast<int>(row[0].i)].push_back(static_cast<int>(row[1].i));
    // Doubles as the result and as the memory of the recursion, so a package needed by many is
    // measured once.
    std::map<int, int> levels;
    std::set<int> open; // packages whose chain is being measured: a need among them closes a cycle
    // Held in a std::function because the lambda has to call itself by name. It captures the maps
    // by reference and is used only inside this method.
    std::function<int(int)> level = [&](int id) -> int {
        if (auto known = levels.find(id); known != levels.end())
            return known->second;
        int result = 0;
        open.insert(id);
        // A need that is still open is skipped, which ends the recursion on cycles. If 1 and 2
        // need each other and 1 is asked first, 2 finds 1 open and gets 0, and 1 then gets 1; the
        // start order decides.
        if (auto it = graph.find(id); it != graph.end())
            for (int need : it->second)
                if (!open.count(need))
                    result = std::max(result, level(need) + 1);
        // Closed again once measured, since "open" must hold the current chain only; otherwise a
        // package shared by two branches would look like a cycle.
        open.erase(id);
        levels[id] = result;
        return result;
    };
    for (const auto& row : packages)
        level(static_cast<int>(row[0].i));
    // Catches packages that occur in the dependency table but have no kelPackage row; the ones
    // they need are reached through the recursion.
    for (const auto& edge : graph)
        level(edge.first);
    // The caller's map is replaced as a whole, and only after both queries succeeded; earlier
    // entries do not survive.
    outDegree.swap(levels);
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetDefaultInstanceId(int clientId, int appTypeId, unsigned long& instanceId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DEFAULT_INSTANCE))
        return rc;
    NXDBRows rows;
    // Deleted instances do not count, and the lowest id wins if several are marked default.
    // Without a match the caller gets NXDB_NO_ROW and its own value back.
    int rc = NXDBQuery(m_tran,
                       "SELECT id FROM APP_InstanceName WHERE clientId = ? AND appTypeId = ? AND isDefault = 1 "
                       "AND deleted = 0 ORDER BY id LIMIT 1",
                       {DBValue(clientId), DBValue(appTypeId)}, &rows);
    if (rc == NXDB_OK)
        instanceId = static_cast<unsigned long>(rows[0][0].i);
    return rc;
}

int NxInstallManagerDBReader::GetArchiveGroupIdForDefaultSubClient(int subclientPolicyId, int& storagePolicyId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_POLICY_ARCHIVE_GROUP))
        return rc;
    NXDBRows rows;
    // The policy id is matched against backupSetId: a subclient policy is kept as a backup set,
    // the same way ConvertEntityNameToId finds its id. The archive group comes from that set's
    // default subclient.
    int rc = NXDBQuery(m_tran,
                       "SELECT dataArchGroupId FROM APP_Subclient WHERE backupSetId = ? AND isDefault = 1 "
                       "AND deleted = 0 ORDER BY id LIMIT 1",
                       {DBValue(subclientPolicyId)}, &rows);
    if (rc == NXDB_OK)
        storagePolicyId = static_cast<int>(rows[0][0].i);
    return rc;
}

bool NxInstallManagerDBReader::isDDBSubclientEnabled(int clientId)
{
    if (NxFaultInjection::check(NXIM_OP_DDB_SUBCLIENT))
        return false;
    NXDBRows rows;
    // Climbs from subclient to backup set to instance to reach the client, and all three must be
    // undeleted: a live subclient under a deleted instance does not count. The property must hold
    // the text '1'.
    return NXDBQuery(m_tran,
                     "SELECT 1 FROM APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId "
                     "JOIN APP_InstanceName i ON i.id = b.instanceId "
                     "JOIN APP_SubclientProp p ON p.subclientId = s.id "
                     "WHERE i.clientId = ? AND s.deleted = 0 AND b.deleted = 0 AND i.deleted = 0 "
                     "AND p.attrName = ? AND p.attrVal = '1' LIMIT 1",
                     {DBValue(clientId), DBValue(NXIM_SUBCLIENT_PROP_DDB_BACKUP)}, &rows) == NXDB_OK;
}

int NxInstallManagerDBReader::CheckIsObjectStoreConfigured(bool& configured, int clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_OBJECT_STORE))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT 1 FROM APP_ObjectStore WHERE clientId = ? AND deleted = 0 LIMIT 1",
                       {DBValue(clientId)}, &rows);
    // Both codes settle the answer, but the code itself is still returned, so "not configured"
    // arrives as false together with NXDB_NO_ROW and not with 0.
    if (rc == NXDB_OK || rc == NXDB_NO_ROW)
        configured = rc == NXDB_OK;
    return rc;
}

namespace {

// The ids of the first column of a query's rows, in their order.
int readIds(DBtran* tran, const char* query, DBValueList params, std::list<int>& ids)
{
    // Cleared first, so after an error or an empty result the list holds nothing from before.
    ids.clear();
    NXDBRows rows;
    const int rc = NXDBQuery(tran, query, std::move(params), &rows);
    if (rc == NXDB_NO_ROW)
        return 0;
    if (rc != NXDB_OK)
        return rc;
    for (const auto& row : rows)
        ids.push_back(static_cast<int>(row[0].i));
    return 0;
}

} // namespace

// If the hook fails, the list is left as it was, since clearing is done in readIds.
int NxInstallManagerDBReader::GetFileRepSetsUsingClientAsDest(int clientId, std::list<int>& repSetIds)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_REPSETS_AS_DEST))
        return rc;
    return readIds(m_tran, "SELECT id FROM APP_ReplicationSet WHERE destClientId = ? AND deleted = 0 ORDER BY id",
                   {DBValue(clientId)}, repSetIds);
}

int NxInstallManagerDBReader::GetFRActivePairs(int clientId, std::list<int>& pairIds)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_FR_ACTIVE_PAIRS))
        return rc;
    // The client may be on either end, hence the id is bound twice. A pair with the client on both
    // ends is still one row and is listed once.
    return readIds(m_tran,
                   "SELECT id FROM APP_ReplicationPair WHERE (sourceClientId = ? OR destClientId = ?) AND active = 1 "
                   "ORDER BY id",
                   {DBValue(clientId), DBValue(clientId)}, pairIds);
}

int NxInstallManagerDBReader::GetClientFSAppType(int clientId, int& appType)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_FS_APPTYPE))
        return rc;
    NXDBRows rows;
    // A row counts only if the lowest bit of its status is clear: 0 or 4 pass, 5 does not. Of the
    // application types mapped to package 1 or 1002, the one on the client's lowest row id is
    // returned.
    const int rc = NXDBQuery(m_tran,
                             "SELECT appTypeId FROM APP_STXName WHERE clientId = ? AND (status & 1) = 0 AND appTypeId "
                             "IN (SELECT appTypeId FROM kelPackageMap WHERE kelPackageID IN (1, 1002)) ORDER BY id "
                             "LIMIT 1",
                             {DBValue(clientId)}, &rows);
    if (rc == NXDB_OK)
        appType = static_cast<int>(rows[0][0].i);
    return rc;
}

namespace {

// The live search-engine cloud that a client is a node of.
constexpr const char* kClientCloudQuery =
    "SELECT c.id, c.name FROM APP_IndexCloudClient n JOIN APP_IndexCloud c ON c.id = n.cloudId "
    "WHERE n.clientId = ? AND c.deleted = 0 AND c.engineType = ? ORDER BY c.id LIMIT 1";

} // namespace

// Not being a node of a live search cloud is an answer here, false with code 0; the cloud's id and
// name are then not written.
int NxInstallManagerDBReader::IsSearchEngineCloudPresent(int clientId, unsigned long& cloudId, std::string& cloudName,
                                                         bool& present)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SEARCH_ENGINE_CLOUD))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran, kClientCloudQuery, {DBValue(clientId), DBValue(NX_CLOUD_ENGINE_SEARCH)}, &rows);
    if (rc == NXDB_NO_ROW) {
        present = false;
        return NXDB_OK;
    }
    if (rc != NXDB_OK)
        return rc;
    cloudId = static_cast<unsigned long>(rows[0][0].i);
    cloudName = rows[0][1].s;
    present = true;
    return NXDB_OK;
}

// Shares the query with IsSearchEngineCloudPresent, so both name the same cloud for a client in
// several: the one with the lowest id. Here a client without a cloud gets NXDB_NO_ROW.
int NxInstallManagerDBReader::GetSelectedCIServerName(int clientId, std::string& cloudName)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SELECTED_CI_SERVER))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran, kClientCloudQuery, {DBValue(clientId), DBValue(NX_CLOUD_ENGINE_SEARCH)}, &rows);
    if (rc == NXDB_OK)
        cloudName = rows[0][1].s;
    return rc;
}

// Hands the search over to ClientApplicationList on the same transaction and returns its code
// unchanged; the unnamed third parameter is not used.
int NxInstallManagerDBReader::GetDefaultSubclientId(unsigned long clientId, unsigned long appTypeId, int,
                                                    unsigned long& subclientId)
{
    return ClientApplicationList().getDefaultSubclient(clientId, appTypeId, subclientId, m_tran);
}

// Collects candidates from several searches, best match first, so a caller wanting one client
// takes the front of the list. No match at all is success with an empty list.
int NxInstallManagerDBReader::GetClientIDsByNames(const std::string& clientName, const std::string& hostName,
                                                  const std::string& guid, int nxdPort, std::int64_t, bool,
                                                  bool allowDuplicateHostName, bool byInstaller,
                                                  std::vector<unsigned long>& ids)
{
    ids.clear();
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_IDS_BY_NAMES))
        return rc;
    // The conditions of the candidate groups, best first; a group whose keys
    // are not all given is left out.
    struct Group {
        // False when a key of the group is missing; without this an empty name or host would be
        // compared as a real value.
        bool given;
        const char* where;
        // Bound by position, so they must follow the order of the placeholders in "where".
        std::vector<DBValue> values;
    };
    // A port of zero or below counts as not given.
    const bool port = nxdPort > 0;
    // Exact matches go ahead of looser ones. Say clients 5 and 12 share name and host, but only 12
    // has the port asked for: the second group gives 12, the third 5 and 12, and the list becomes
    // 12, 5. A match on host and port without the name is tried only if duplicate host names are
    // not allowed.
    const Group groups[] = {
        {!guid.empty(), "GUID = ? COLLATE NOCASE", {DBValue(guid)}},
        {!clientName.empty() && !hostName.empty() && port,
         "name = ? COLLATE NOCASE AND net_hostname = ? COLLATE NOCASE AND nxdPort = ?",
         {DBValue(clientName), DBValue(hostName), DBValue(nxdPort)}},
        {!clientName.empty() && !hostName.empty(),
         "name = ? COLLATE NOCASE AND net_hostname = ? COLLATE NOCASE",
         {DBValue(clientName), DBValue(hostName)}},
        {!allowDuplicateHostName && !hostName.empty() && port,
         "net_hostname = ? COLLATE NOCASE AND nxdPort = ?",
         {DBValue(hostName), DBValue(nxdPort)}},
        // Last: the client of that name whatever host the entry states, or
        // none, so that an entry naming a recorded client is that client and
        // never a new one landing on its row.
        {!clientName.empty(), "name = ? COLLATE NOCASE", {DBValue(clientName)}},
    };
    // An installer also gets deleted clients as candidates; others see live ones only.
    const std::string live = byInstaller ? "" : " AND deleted = 0";
    for (const Group& group : groups) {
        if (!group.given)
            continue;
        NXDBRows rows;
        int rc =
            NXDBQuery(m_tran, std::string("SELECT id FROM APP_Client WHERE ") + group.where + live + " ORDER BY id",
                      group.values, &rows);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
            // Drops what earlier groups found, so that a failed call does not return a partial
            // list.
            ids.clear();
            return rc;
        }
        for (const auto& row : rows) {
            const auto id = static_cast<unsigned long>(row.at(0).i);
            // A client usually turns up in several groups; it keeps its place from the first,
            // which is what preserves the ranking.
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
    }
    return NXDB_OK;
}

// Returns 1 if the user is an owner, 0 if the client has only other owners and 2 if it has none.
// Error codes come back negated to keep them apart from these answers, so a caller must not treat
// every nonzero value as a failure.
int NxInstallManagerDBReader::GetClientOwnerStatus(unsigned long clientId, int userId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_OWNER_STATUS))
        return -rc;
    NXDBRows rows;
    // An aggregate without grouping gives one row even for a client without owners. The comparison
    // is 1 or 0 per owner, so its maximum is 1 as soon as one of them is the user.
    int rc = NXDBQuery(m_tran, "SELECT max(userId = ?), count(*) FROM APP_ClientOwner WHERE clientId = ?",
                       {DBValue(userId), DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc != NXDB_OK)
        return -rc;
    // Tested before the maximum, which is NULL over no rows and says nothing about the user.
    if (rows[0][1].i == 0)
        return 2;
    return rows[0][0].i == 1 ? 1 : 0;
}

// True when the client's flags share a bit with the mask. An unknown client and a failed query
// both give false, and no fault hook is asked.
bool NxInstallManagerDBReader::isPseudoClient(unsigned long clientId)
{
    NXDBRows rows;
    return NXDBQuery(m_tran, "SELECT 1 FROM APP_Client WHERE id = ? AND (specialClientFlags & ?) <> 0",
                     {DBValue(static_cast<long long>(clientId)),
                      DBValue(static_cast<long long>(NXIM_CLIENT_FLAG_NO_PACKAGES))},
                     &rows) == NXDB_OK;
}

// Delegates to NXInstalledPackages; the three unnamed switches do not influence the result.
int NxInstallManagerDBReader::GetClientInstalledPackages(unsigned long clientId, std::vector<int>& packages, bool, bool,
                                                         bool)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_INSTALLED_PACKAGES))
        return rc;
    return NXInstalledPackages(m_tran).GetListOfInstalledPackages(static_cast<int>(clientId), packages);
}

// ---- Entity names of a message ---------------------------------------------------

namespace {

// The element name of the text's top element, or "" when there is none.
std::string topElementName(const std::string& xml)
{
    std::size_t at = 0;
    while ((at = xml.find('<', at)) != std::string::npos) {
        // A question or exclamation mark after the bracket starts a declaration or a comment, not
        // an element, so the search moves on to the next bracket.
        if (at + 1 < xml.size() && (xml[at + 1] == '?' || xml[at + 1] == '!')) {
            ++at;
            continue;
        }
        // The name ends at white space, a slash or the closing bracket, which leaves attributes
        // out. Text that breaks off inside the name gives an empty string.
        std::size_t end = xml.find_first_of(" \t\r\n/>", at + 1);
        return end == std::string::npos ? std::string() : xml.substr(at + 1, end - at - 1);
    }
    return std::string();
}

} // namespace

// Parses the message, fills in the missing ids of subclient policies given by name, and writes it
// back. The caller's text is replaced only if every step succeeded.
int NxInstallManagerDBReader::ConvertEntityNameToId(std::string& xml)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_ENTITY_NAME_TO_ID))
        return rc;
    // The top element's name picks the message class; text without an element or with an
    // unregistered one is refused as a format error.
    const CNClassDef* cls = CNMessageRegistry::findClassByXmlName(topElementName(xml));
    if (!cls)
        return NXDB_E_FORMAT;
    std::unique_ptr<CNMessageBase> message(cls->create());
    if (!message || message->unserialize(xml) != CN_CODEC_OK)
        return NXDB_E_FORMAT;

    // The callback returns nothing, so the first database error is kept here; the records visited
    // after it are then skipped, and the error is returned once the walk is over.
    int failure = NXDB_OK;
    auto resolve = [&](CNMessageBase& record) {
        using NxEntities::SubclientPolicyEntity;
        if (failure != NXDB_OK || record.getTagID() != SubclientPolicyEntity::classId)
            return;
        // An id already present takes precedence over the name, and a record without a name offers
        // nothing to look up.
        if (record.getint64(SubclientPolicyEntity::id) > 0 || !record.isSet(SubclientPolicyEntity::name))
            return;
        NXDBRows rows;
        // A policy is a live backup set under a live instance of the Hubnode's own client, whose
        // application type is marked as the policy agent. The lowest id wins if names repeat.
        int rc = NXDBQuery(m_tran,
                           "SELECT b.id FROM APP_BackupSetName b JOIN APP_InstanceName i ON i.id = b.instanceId "
                           "JOIN APP_AppTypeProp p ON p.appTypeId = i.appTypeId "
                           "WHERE i.clientId = ? AND b.name = ? AND b.deleted = 0 AND i.deleted = 0 "
                           "AND p.attrName = 'Subclient Policy Agent' AND p.attrVal = '1' ORDER BY b.id LIMIT 1",
                           {DBValue(static_cast<long long>(NX_HUBNODE_CLIENT_ID)),
                            DBValue(record.getstring(SubclientPolicyEntity::name))},
                           &rows);
        // A name without a match is no failure: the record stays without an id and the conversion
        // goes on, so the caller has to look for ids still missing.
        if (rc == NXDB_OK)
            record.setint64(SubclientPolicyEntity::id, rows[0][0].i);
        else if (rc != NXDB_NO_ROW)
            failure = rc;
    };
    CNForEachRecord(*message, resolve);
    if (failure != NXDB_OK)
        return failure;
    // Serialised into a separate string, so a failure here leaves the caller's text as it was.
    std::string converted;
    if (message->serialize(converted) != CN_CODEC_OK)
        return NXDB_E_FORMAT;
    xml = std::move(converted);
    return NXDB_OK;
}
