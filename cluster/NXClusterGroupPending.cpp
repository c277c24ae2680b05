// The nodes of a cluster group recorded but not yet confirmed, kept in
// APP_ClusterGroupPendingNode: marked, read and cleared.
#include "cluster/NXClusterGroupPending.h"

#include <utility>

#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NxEntities::ClientEntity;

// Follows clientInfo, client and clientEntity to the group name, and takes element 0 of
// physicalClients as the node. A missing link returns false with `node` untouched, but an empty
// name or unusable id returns false after `node` was written, so callers must check the result
// before reading it.
bool ClusterGroupNodeOf(const CNMessageBase& entry, NXClusterGroupNode& node)
{
    const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
    if (!info)
        return false;
    const CNMessageBase* client = info->getObjectAccessor(App::ClientInfo::client);
    const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
    const CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients);
    if (!entity || !nodes || nodes->empty() || !(*nodes)[0].isSet(ClientEntity::clientId))
        return false;
    node.first = entity->getstring(ClientEntity::clientName);
    const long long id = (*nodes)[0].getint64(ClientEntity::clientId);
    // An id of zero or below becomes 0, which the return below treats as no node. Cast directly,
    // -3 would turn into a huge unsigned value and pass for an id.
    node.second = id > 0 ? static_cast<unsigned long>(id) : 0;
    return !node.first.empty() && node.second != 0;
}

int MarkClusterGroupNodesPending(const ClientSetup& request, std::vector<NXClusterGroupNode>& marked, bool deconfigure)
{
    marked.clear();
    const CNMessageList* entries = request.getlistobject(ClientSetup::clients);
    if (!entries || entries->empty())
        return NXDB_OK;
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    if (const int rc = tran.startTran())
        return rc;
    // Kept apart from `marked` and handed over only after the commit succeeded, so a failed run
    // returns with `marked` empty and the caller has no marks to undo.
    std::vector<NXClusterGroupNode> inserted;
    for (const CNMessageBase& entry : *entries) {
        NXClusterGroupNode node;
        if (!ClusterGroupNodeOf(entry, node))
            continue;
        const int rc = NXDBQuery(
            &tran,
            "INSERT INTO APP_ClusterGroupPendingNode (groupName, physicalClientId, deconfigure) "
            "VALUES (?, ?, ?) ON CONFLICT (groupName, physicalClientId) DO UPDATE SET "
            "deconfigure = excluded.deconfigure WHERE deconfigure <> excluded.deconfigure",
            {DBValue(node.first), DBValue(static_cast<long long>(node.second)), DBValue(deconfigure ? 1 : 0)}, nullptr);
        // The WHERE of the upsert leaves a row of the same kind unchanged, which comes back as
        // NXDB_NO_ROW. A node already marked for configuration and marked so again is therefore
        // skipped, while one marked for de-configuration is switched and counts as newly marked.
        if (rc == NXDB_OK)
            inserted.push_back(node);
        else if (rc != NXDB_NO_ROW)
            return rc;
    }
    if (const int rc = tran.commitTran())
        return rc;
    marked = std::move(inserted);
    return NXDB_OK;
}

bool IsClusterGroupNodePending(const std::string& group, unsigned long nodeId)
{
    NXDBRows rows;
    const int rc = NXDBQuery(nullptr,
                             "SELECT 1 FROM APP_ClusterGroupPendingNode WHERE groupName = ? AND physicalClientId = ? "
                             "AND deconfigure = 0",
                             {DBValue(group), DBValue(static_cast<long long>(nodeId))}, &rows);
    return rc != NXDB_NO_ROW;
}

int ClusterGroupNodesPendingDeconfigure(const std::string& group, std::vector<unsigned long>& nodeIds)
{
    nodeIds.clear();
    NXDBRows rows;
    const int rc = NXDBQuery(nullptr,
                             "SELECT physicalClientId FROM APP_ClusterGroupPendingNode WHERE groupName = ? AND "
                             "deconfigure = 1 ORDER BY physicalClientId",
                             {DBValue(group)}, &rows);
    // NXDB_NO_ROW is the ordinary answer for a group with nothing to de-configure; it falls
    // through and returns 0 with an empty list.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows)
        if (!row.empty() && row[0].i > 0)
            nodeIds.push_back(static_cast<unsigned long>(row[0].i));
    return NXDB_OK;
}

int ClearClusterGroupNodePending(const std::string& group, unsigned long nodeId)
{
    const int rc =
        NXDBQuery(nullptr, "DELETE FROM APP_ClusterGroupPendingNode WHERE groupName = ? AND physicalClientId = ?",
                  {DBValue(group), DBValue(static_cast<long long>(nodeId))}, nullptr);
    // Deleting a mark that is not there counts as success, so a clear can be repeated.
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
