// What the application processor reads about a client's packages as a whole:
// whether any component is still configured, the global filter and storage
// policy its subclients use, the servers a console may pick for a new agent,
// and the names and ids of the entities a request names.
#include <string>

#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

// The global filter choice of a subclient that follows the Hubnode.
constexpr int kGlobalFilterFollowHubnode = 2;

// The live client's default subclients, lowest id first.
constexpr const char* kDefaultSubclientsOfClient =
    "FROM APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId "
    "JOIN APP_InstanceName i ON i.id = b.instanceId "
    "WHERE i.clientId = ? AND s.isDefault = 1 AND s.deleted = 0 AND b.deleted = 0 AND i.deleted = 0 "
    "ORDER BY s.id LIMIT 1";

// Appends a record per live client with a package of that catalogue name
// installed.
int serversWithPackage(DBtran* tran, const char* packageName, CNFieldKey clientField, CNMessageList& servers)
{
    // DISTINCT lists a client once even if several of its installed packages share the catalogue
    // name.
    NXDBRows rows;
    const int rc = NXDBQuery(tran,
                             "SELECT DISTINCT c.id, c.name, c.net_hostname FROM APP_Client c "
                             "JOIN kelInstalledPackages ip ON ip.ClientId = c.id "
                             "JOIN kelPackage p ON p.id = ip.kelPackageID "
                             "WHERE p.name = ? AND c.deleted = 0 ORDER BY c.id",
                             {DBValue(packageName)}, &rows);
    // Having no such server is passed on as NXDB_NO_ROW, so callers must tell that apart from a
    // real failure.
    if (rc != NXDB_OK)
        return rc;
    for (const auto& row : rows) {
        // The record is appended first and then filled in place through the reference. If its
        // client part cannot be had, the records appended so far remain in the list.
        CNMessageBase& server = servers.append();
        auto* client = server.getObjectAccessor<NxEntities::ClientEntity>(clientField, true);
        if (!client)
            return NXDB_E_FORMAT;
        client->setint64(NxEntities::ClientEntity::clientId, row[0].i);
        client->setstring(NxEntities::ClientEntity::clientName, row[1].s);
        client->setstring(NxEntities::ClientEntity::hostName, row[2].s);
    }
    return NXDB_OK;
}

// One text column of the row `id` selects (`name` untouched when none).
int textById(DBtran* tran, const char* sql, long long id, std::string& name)
{
    NXDBRows rows;
    const int rc = NXDBQuery(tran, sql, {DBValue(id)}, &rows);
    if (rc == NXDB_OK)
        name = rows[0][0].s;
    return rc;
}

// The reverse of textById: takes the id from the first row and leaves it untouched when there is
// none. The query's code is returned as it is, so NXDB_NO_ROW tells the caller that the name is
// unknown.
int idByText(DBtran* tran, const char* sql, const std::string& name, long long& id)
{
    NXDBRows rows;
    const int rc = NXDBQuery(tran, sql, {DBValue(name)}, &rows);
    if (rc == NXDB_OK)
        id = rows[0][0].i;
    return rc;
}

constexpr const char* kPackageNameById = "SELECT name FROM kelPackage WHERE id = ?";
// Matching ignores case, so several packages may fit; the lowest id is taken to keep the result
// stable.
constexpr const char* kPackageIdByName = "SELECT id FROM kelPackage WHERE name = ? COLLATE NOCASE ORDER BY id LIMIT 1";
constexpr const char* kPolicyNameById = "SELECT name FROM APP_ArchGroup WHERE id = ? AND deleted = 0";
// Policies with id 1 or below cannot be found by name, although kPolicyNameById still gives a name
// for such an id if the row is live.
constexpr const char* kPolicyIdByName =
    "SELECT id FROM APP_ArchGroup WHERE name = ? COLLATE NOCASE AND deleted = 0 AND id > 1 ORDER BY id LIMIT 1";
constexpr const char* kSubclientPolicyNameById =
    "SELECT b.name FROM APP_BackupSetName b JOIN APP_InstanceName i ON i.id = b.instanceId "
    "WHERE b.id = ? AND i.clientId = 2 AND b.deleted = 0"; // the Hubnode's own client holds the policies

} // namespace

// Looks for anything that still counts as configured and answers true only if nothing is found.
// Agents are checked first, then installed packages if the caller wants them counted. A client id
// without rows in either table therefore also gives true.
int NxInstallManagerDBReader::AreAllComponentsDeconfiguredForClient(bool& allDeconfigured, unsigned long clientId,
                                                                    bool countInstalledPackages,
                                                                    bool countDeletedAgents)
{
    // Set before the first possible return, so an error never leaves the caller with a true
    // answer.
    allDeconfigured = false;
    if (int rc = NxFaultInjection::check(NXIM_OP_COMPONENTS_DECONFIGURED))
        return rc;
    const DBValue client(static_cast<long long>(clientId));
    NXDBRows rows;
    // With countDeletedAgents the second condition holds for every row, so any agent counts.
    // Without it, rows with the deleted bit in their status are passed over. A client whose only
    // agent is deleted and which has no packages gives false in the first case and true in the
    // second.
    int rc = NXDBQuery(m_tran, "SELECT 1 FROM APP_STXName WHERE clientId = ? AND (? <> 0 OR (status & ?) = 0) LIMIT 1",
                       {client, DBValue(countDeletedAgents ? 1 : 0), DBValue(NX_AGENT_STATUS_DELETED)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // One remaining agent settles the answer, which is already false, so the package query is
    // skipped.
    if (rc == NXDB_OK)
        return NXDB_OK;
    if (countInstalledPackages) {
        rc = NXDBQuery(m_tran, "SELECT 1 FROM kelInstalledPackages WHERE ClientId = ? LIMIT 1", {client}, &rows);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return rc;
        if (rc == NXDB_OK)
            return NXDB_OK;
    }
    allDeconfigured = true;
    return NXDB_OK;
}

// Reduces two columns of the client's default subclient to one value: 2 to follow the Hubnode, 1
// for filters on, 0 for filters off. If a client has several default subclients, the one with the
// lowest id decides.
int NxInstallManagerDBReader::GetGlobalFilterValueforGivenClient(unsigned long clientId, int& value)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_GLOBAL_FILTER))
        return rc;
    NXDBRows rows;
    const int rc =
        NXDBQuery(m_tran, std::string("SELECT s.useHNGlobalFilters, s.useGlobalFilters ") + kDefaultSubclientsOfClient,
                  {DBValue(static_cast<long long>(clientId))}, &rows);
    // A client without a live default subclient is reported as following the Hubnode, not as an
    // error.
    if (rc == NXDB_NO_ROW) {
        value = kGlobalFilterFollowHubnode;
        return NXDB_OK;
    }
    if (rc != NXDB_OK)
        return rc;
    // The Hubnode flag outranks the subclient's own setting: (1, 0) and (1, 1) give 2, (0, 1)
    // gives 1 and (0, 0) gives 0.
    value = rows[0][0].i != 0 ? kGlobalFilterFollowHubnode : (rows[0][1].i != 0 ? 1 : 0);
    return NXDB_OK;
}

// Takes the policy from the same default subclient as the global filter. Here a missing subclient
// is returned as NXDB_NO_ROW with policyId untouched, so the caller must set a starting value or
// check the code.
int NxInstallManagerDBReader::GetSPforGivenClient(unsigned long clientId, std::uint64_t& policyId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_SP))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran, std::string("SELECT s.dataArchGroupId ") + kDefaultSubclientsOfClient,
                             {DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc == NXDB_OK)
        policyId = static_cast<std::uint64_t>(rows[0][0].i);
    return rc;
}

int NxInstallManagerDBReader::GetAvailableWebSearchServers(CNMessageList& servers)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_WEB_SEARCH_SERVERS))
        return rc;
    return serversWithPackage(m_tran, "Web Search Server", NXInstallManager::AvailableWebServers::client, servers);
}

// Picks the live client with the lowest id that has the same package GetAvailableWebSearchServers
// lists. Finding none is a success with clientId 0, so callers test the id and not only the code.
int NxInstallManagerDBReader::GetClientWithDesktopSearchServer(int& clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DESKTOP_SEARCH_SERVER))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran,
                             "SELECT c.id FROM APP_Client c JOIN kelInstalledPackages ip ON ip.ClientId = c.id "
                             "JOIN kelPackage p ON p.id = ip.kelPackageID "
                             "WHERE p.name = ? AND c.deleted = 0 ORDER BY c.id LIMIT 1",
                             {DBValue("Web Search Server")}, &rows);
    if (rc == NXDB_NO_ROW) {
        clientId = 0;
        return NXDB_OK;
    }
    if (rc == NXDB_OK)
        clientId = static_cast<int>(rows[0][0].i);
    return rc;
}

int NxInstallManagerDBReader::GetAvailableFileCacheServers(CNMessageList& servers)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_FILE_CACHE_SERVERS))
        return rc;
    // Differs from the web search list only in the package name and in the field key under which
    // the record keeps its client.
    return serversWithPackage(m_tran, "File Cache Server", NXInstallManager::AvailableFileCacheServers::client,
                              servers);
}

// Uses the message's tag to choose which id to read and which table to ask, then writes the name
// into the same message. Client entities go to their own method. A name is set only after its
// lookup found a row, so an unknown id leaves that field as it was.
int NxInstallManagerDBReader::ConvertEntityIdToName(CNMessageBase& entity)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_ENTITY_ID_TO_NAME))
        return rc;
    if (entity.getTagID() == NxEntities::ClientEntity::classId)
        return clientEntityIdToName(entity);
    std::string name;
    // Stays in force for a message kind that none of the branches below handles.
    int rc = NXDB_E_FORMAT;
    if (entity.getTagID() == NXInstallManager::PackageInformation::classId) {
        using NXInstallManager::PackageInformation;
        rc = textById(m_tran, kPackageNameById, entity.getint64(PackageInformation::packageId), name);
        if (rc == NXDB_OK)
            entity.setstring(PackageInformation::packageName, name);
    } else if (entity.getTagID() == NxEntities::StoragePolicyEntity::classId) {
        using NxEntities::StoragePolicyEntity;
        rc = textById(m_tran, kPolicyNameById, entity.getint64(StoragePolicyEntity::id), name);
        if (rc == NXDB_OK)
            entity.setstring(StoragePolicyEntity::name, name);
    } else if (entity.getTagID() == NxEntities::GenericEntity::classId) {
        using NxEntities::GenericEntity;
        rc = textById(m_tran, kPolicyNameById, entity.getint64(GenericEntity::storagePolicyId), name);
        if (rc == NXDB_OK)
            entity.setstring(GenericEntity::storagePolicyName, name);
        // The subclient policy is looked up only if it is set and the storage policy was found. If
        // this second lookup fails, its code becomes the result, while the storage policy name is
        // already in the message.
        if (rc == NXDB_OK && entity.isSet(GenericEntity::subclientPolicyId)) {
            rc = textById(m_tran, kSubclientPolicyNameById, entity.getint64(GenericEntity::subclientPolicyId), name);
            if (rc == NXDB_OK)
                entity.setstring(GenericEntity::subclientPolicyName, name);
        }
    }
    return rc;
}

// Mirrors ConvertEntityIdToName with the same choice by tag and the same format error for other
// kinds. Package and policy names match without regard to case. For a generic entity it resolves
// the storage policy alone.
int NxInstallManagerDBReader::ConvertEntityNameToId(CNMessageBase& entity)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_ENTITY_NAME_TO_ID))
        return rc;
    if (entity.getTagID() == NxEntities::ClientEntity::classId)
        return clientEntityNameToId(entity);
    long long id = 0;
    int rc = NXDB_E_FORMAT;
    if (entity.getTagID() == NXInstallManager::PackageInformation::classId) {
        using NXInstallManager::PackageInformation;
        rc = idByText(m_tran, kPackageIdByName, entity.getstring(PackageInformation::packageName), id);
        if (rc == NXDB_OK)
            entity.setint64(PackageInformation::packageId, id);
    } else if (entity.getTagID() == NxEntities::StoragePolicyEntity::classId) {
        using NxEntities::StoragePolicyEntity;
        rc = idByText(m_tran, kPolicyIdByName, entity.getstring(StoragePolicyEntity::name), id);
        if (rc == NXDB_OK)
            entity.setint64(StoragePolicyEntity::id, id);
    } else if (entity.getTagID() == NxEntities::GenericEntity::classId) {
        using NxEntities::GenericEntity;
        // The name lookup skips deleted policies, so a name that only a deleted policy bears ends
        // in NXDB_NO_ROW and the id in the message is not changed.
        rc = idByText(m_tran, kPolicyIdByName, entity.getstring(GenericEntity::storagePolicyName), id);
        if (rc == NXDB_OK)
            entity.setint64(GenericEntity::storagePolicyId, id);
    }
    return rc;
}
