#include "cluster/NXClusterGroupPending.h"

#include <utility>

#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NxEntities::ClientEntity;

// The group an entry names and the id of its first physical node; false
// when either is missing.
bool groupAndNodeOf(const CNMessageBase& entry, std::string& group, long long& nodeId)
{
    const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
    if (!info)
        return false;
    const CNMessageBase* client = info->getObjectAccessor(App::ClientInfo::client);
    const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
    const CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients);
    if (!entity || !nodes || nodes->empty() || !(*nodes)[0].isSet(ClientEntity::clientId))
        return false;
    group = entity->getstring(ClientEntity::clientName);
    nodeId = (*nodes)[0].getint64(ClientEntity::clientId);
    return !group.empty() && nodeId > 0;
}

} // namespace

int MarkClusterGroupNodesPending(const ClientSetup& request)
{
    const CNMessageList* entries = request.getlistobject(ClientSetup::clients);
    if (!entries || entries->empty())
        return NXDB_OK;
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    if (const int rc = tran.startTran())
        return rc;
    for (const CNMessageBase& entry : *entries) {
        std::string group;
        long long nodeId = 0;
        if (!groupAndNodeOf(entry, group, nodeId))
            continue;
        const int rc = NXDBQuery(&tran,
                                 "INSERT OR IGNORE INTO APP_ClusterGroupPendingNode (groupName, physicalClientId) "
                                 "VALUES (?, ?)",
                                 {DBValue(std::move(group)), DBValue(nodeId)}, nullptr);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return rc;
    }
    return tran.commitTran();
}

bool IsClusterGroupNodePending(const std::string& group, unsigned long nodeId)
{
    NXDBRows rows;
    const int rc = NXDBQuery(nullptr,
                             "SELECT 1 FROM APP_ClusterGroupPendingNode WHERE groupName = ? AND physicalClientId = ?",
                             {DBValue(group), DBValue(static_cast<long long>(nodeId))}, &rows);
    return rc != NXDB_NO_ROW;
}

int ClearClusterGroupNodePending(const std::string& group, unsigned long nodeId)
{
    const int rc = NXDBQuery(nullptr,
                             "DELETE FROM APP_ClusterGroupPendingNode WHERE groupName = ? AND physicalClientId = ?",
                             {DBValue(group), DBValue(static_cast<long long>(nodeId))}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
