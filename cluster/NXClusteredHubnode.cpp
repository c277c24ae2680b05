// The clustered Hubnode: a stand-alone Hubnode made clustered, a cluster moved
// to new nodes or upgraded, and its physical node clients retired.
#include "cluster/NXClusteredHubnode.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXPackageIds.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/mm/NXMMDBHost.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

constexpr const char* kNodeSuffix = "_Node";
constexpr const char* kDecommissionedSuffix = "_Decommissioned";
// The value that marks a node client's properties deleted when the cluster
// is dissolved: the node loses its installed platform 1 (the client as a
// whole); the client manager's own removal clears platform 4.
constexpr int kNodeDeleteMark = 1;
// Buffer size of the index-cache reads.
constexpr int kIndexCacheBuffer = 1024;

// Whether a name is empty or only blanks.
bool isBlank(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || c == '\t'; });
}

// The request-level code of a pipeline answer; the pipeline's own result
// when the answer carries none (and -1 when neither says what failed).
long answerCode(int result, CNMessageBase* answer)
{
    long code = answer && answer->getTagID() == ClientSetup::classId
                    ? GetKELErrorCodeFromXML(static_cast<ClientSetup*>(answer))
                    : 0;
    if (code == 0)
        code = result != 0 ? result : -1;
    return code;
}

// Whether the pipeline answer reports a failure.
bool failed(int result, CNMessageBase* answer)
{
    if (result != 0 || !answer || answer->getTagID() != ClientSetup::classId)
        return true;
    const CNMessageBase* error = answer->getObjectAccessor(ClientSetup::error);
    return error && error->isSet(KELError::errorCode) && error->getint64(KELError::errorCode) != 0;
}

// Runs `request` through the Hubnode's pipeline; 0, or the failure's code.
// `answer` receives the answer.
int runRequest(ClientSetup& request, std::unique_ptr<CNMessageBase>& answer)
{
    CNMessageBase* out = nullptr;
    const int result = ProcessClientSetupRequestOnHN(&request, &out);
    answer.reset(out);
    return failed(result, answer.get()) ? static_cast<int>(answerCode(result, answer.get())) : 0;
}

// A client-setup request of this process (requesting user 0).
std::unique_ptr<ClientSetup> makeRequest(int requestType, int operationType, const char* instanceName,
                                         const char* serverName)
{
    auto request = std::make_unique<ClientSetup>();
    request->setXmlWriteFlag(true);
    request->setint64(ClientSetup::requestType, requestType);
    request->setint64(ClientSetup::remoteClient, 0);
    request->setint64(ClientSetup::localeId, 0);
    request->setint64(ClientSetup::operationType, operationType);
    if (instanceName)
        request->setstring(ClientSetup::instanceName, instanceName);
    if (serverName)
        request->setstring(ClientSetup::hubnodeName, serverName);
    request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, 0);
    return request;
}

// Adds a client entry for `name` / `host`; `os` is copied into it when given.
void addClientEntry(ClientSetup& request, const std::string& name, const std::string& host,
                    const App::OperatingSystem* os, long long clientId = 0)
{
    ClientsComposition entry;
    CNMessageBase* client =
        entry.getObjectAccessor(ClientsComposition::clientInfo, true)->getObjectAccessor(App::ClientInfo::client, true);
    ClientEntity entity;
    entity.setstring(ClientEntity::clientName, name);
    entity.setstring(ClientEntity::hostName, host);
    if (clientId > 0)
        entity.setint64(ClientEntity::clientId, clientId);
    client->setObjectAccessor(App::Client::clientEntity, entity);
    if (os)
        client->setObjectAccessor(App::Client::osInfo, *os);
    request.getlistobject(ClientSetup::clients, true)->push_back(entry);
}

// The operating system of the Hubnode's client, which every node gets; the
// defaults of a Windows server when it cannot be read.
App::OperatingSystem hubnodeOperatingSystem(NXKelLog& log)
{
    std::string osType, osSubType, platformType, osVersion;
    int osId = 0;
    if (NXKelOperatingSystem(nullptr).GetKELOperatingSystemInfoByClientId(NX_HUBNODE_CLIENT_ID, osType, osSubType,
                                                                          platformType, osVersion, &osId) != 0) {
        log.LogMessage(__func__, NX_LOG_INFO, "GetKELOperatingSystemInfoByClientId failed, set default values...");
        osType = "Windows";
        osSubType = "Server";
        platformType = "X86";
        osVersion = "5.2";
        osId = 313;
    }
    App::OperatingSystem os;
    os.setstring(App::OperatingSystem::osType, osType);
    os.setstring(App::OperatingSystem::osSubType, osSubType);
    os.setstring(App::OperatingSystem::platformType, platformType);
    os.setstring(App::OperatingSystem::osVersion, osVersion);
    os.setint64(App::OperatingSystem::osId, osId);
    return os;
}

// Whether every piece of a comma-separated node text names a node.
bool everyPieceNamed(const std::string& text)
{
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        if (isBlank(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)))
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// Whether a formatted node name names a node: not blank, and not only the
// node suffix after blanks.
bool isNamedNode(const std::string& node)
{
    const std::size_t suffixLength = std::strlen(kNodeSuffix);
    if (node.size() >= suffixLength && node.compare(node.size() - suffixLength, suffixLength, kNodeSuffix) == 0)
        return !isBlank(node.substr(0, node.size() - suffixLength));
    return !isBlank(node);
}

// Registers the nodes through the pipeline; `registered` receives the
// client ids of the nodes that the answer reports registered. A node whose
// name is empty or blank is refused before anything is sent (-1).
int registerNodes(const char* instanceName, const char* serverName, const std::vector<std::string>& nodes,
                  std::vector<long long>& registered, NXKelLog& log)
{
    registered.clear();
    for (const std::string& node : nodes)
        if (!isNamedNode(node)) {
            log.LogMessage(__func__, NX_LOG_ERROR, "A node without a name cannot be registered");
            return -1;
        }
    std::unique_ptr<ClientSetup> request = makeRequest(NXInstallManager::RequestType_PRE_DECLARE_CLIENT,
                                                       NXInstallManager::INSTALL_CLIENT, instanceName, serverName);
    const App::OperatingSystem os = hubnodeOperatingSystem(log);
    for (const std::string& node : nodes)
        addClientEntry(*request, node, node, &os);
    std::unique_ptr<CNMessageBase> answer;
    int result = runRequest(*request, answer);
    if (result != 0)
        return result;
    const CNMessageList* clients = answer->getlistobject(ClientSetup::clients);
    if (!clients)
        return 0;
    for (std::size_t i = 0; i < clients->size(); ++i) {
        const CNMessageBase& entry = (*clients)[i];
        // Only a node that the install registered is mapped.
        const CNMessageBase* error = entry.getObjectAccessor(ClientsComposition::error);
        if (error && error->isSet(KELError::errorCode) && error->getint64(KELError::errorCode) != 0)
            continue;
        const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
        const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
        const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
        const long long nodeId = entity ? entity->getint64(ClientEntity::clientId) : 0;
        if (nodeId > 0)
            registered.push_back(nodeId);
    }
    return 0;
}

// Maps the registered nodes to client 2 on `tran`.
int mapNodes(const std::vector<long long>& nodeIds, DBtran* tran, NXKelLog& log)
{
    NxAPP_VMToPMMap map(tran);
    for (long long nodeId : nodeIds)
        if (int rc = map.AddMapping(NX_HUBNODE_CLIENT_ID, static_cast<unsigned long>(nodeId)); rc != 0) {
            log.LogMessageV(__func__, NX_LOG_ERROR,
                            "Failed to add VM PM MAP entry for nPhysicalClientID [%lld]. Error [%d]", nodeId, rc);
            return rc;
        }
    return 0;
}

// Runs `work` on `tran` when the caller gave one (the caller commits it);
// otherwise on a write transaction of its own, committed when `work`
// returns 0 and rolled back otherwise, so that nothing is half-written.
template <typename Work>
int inWriteTransaction(DBtran* tran, NXKelLog& log, Work&& work)
{
    if (tran)
        return work(tran);
    DBtran own;
    own.setHint(DB_HINT_WRITE);
    if (int rc = own.startTran(); rc != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Error starting transaction [%d]", rc);
        return rc;
    }
    if (int rc = work(&own); rc != 0) {
        own.rollbackTran();
        return rc;
    }
    if (int rc = own.commitTran(); rc != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Commit failed [%d]", rc);
        return rc;
    }
    return 0;
}

// The nodes the clustered Hubnode runs on now (the names of the clients
// mapped to client 2, by name) and the Hubnode's client name, for an
// upgrade that installs them again. 0, or an error code of the database
// layer; `nodes` is empty when the Hubnode is not clustered.
int clusterNodesForUpgrade(std::string& serverName, std::vector<std::string>& nodes)
{
    nodes.clear();
    NXDBRows rows;
    int rc = NXDBQuery(nullptr,
                       "SELECT c.name FROM APP_VMToPMMap m JOIN APP_Client c ON c.id = m.physicalClientId WHERE "
                       "m.virtualClientId = ? ORDER BY c.name",
                       {DBValue(static_cast<long long>(NX_HUBNODE_CLIENT_ID))}, &rows);
    if (rc == NXDB_NO_ROW)
        return 0;
    if (rc != NXDB_OK)
        return rc;
    for (const auto& row : rows)
        nodes.push_back(row[0].s);
    NXDBRows server;
    rc = NXDBQuery(nullptr, "SELECT name FROM APP_Client WHERE id = ?",
                   {DBValue(static_cast<long long>(NX_HUBNODE_CLIENT_ID))}, &server);
    if (rc != NXDB_OK)
        return rc;
    serverName = server[0][0].s;
    return 0;
}

} // namespace

extern "C" std::string GetPhysicalNodeNameFormatted(const std::string& name)
{
    const std::size_t suffixLength = std::strlen(kNodeSuffix);
    const std::size_t at = name.find(kNodeSuffix);
    if (at != std::string::npos && at + suffixLength == name.size())
        return name;
    return name + kNodeSuffix;
}

std::vector<std::string> SplitAndFormatNodeNames(const std::string& text)
{
    std::vector<std::string> nodes;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        nodes.push_back(GetPhysicalNodeNameFormatted(text.substr(start, comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return nodes;
}

extern "C" int CleanUpVMToPMMapForHN(DBtran* tran)
{
    NXKelLog log;
    log.LogMessage(__func__, NX_LOG_DEBUG, "Removing virtual to physical machine mappings for HN");
    const int rc = NxAPP_VMToPMMap(tran).RemoveAllMappingsForGivenClientID(NX_HUBNODE_CLIENT_ID, true);
    if (rc != 0)
        log.LogMessage(__func__, NX_LOG_ERROR, "Failed to remove virtual to physical machine mappings for HN");
    return rc;
}

extern "C" int DecommissionNodes(const std::vector<int>& nodeIds, const std::vector<std::string>& newNodes,
                                 DBtran* tran)
{
    NXKelLog log;
    std::string idList;
    GetCommaSeperatedList(nodeIds, idList);
    log.LogMessageV(__func__, NX_LOG_DEBUG, "Decommissioning nodes %s", idList.c_str());
    std::string sql = "UPDATE APP_Client SET name = name || ?, net_hostname = net_hostname || ? WHERE id = ?";
    if (!newNodes.empty()) {
        sql += " AND name NOT IN (";
        for (std::size_t i = 0; i < newNodes.size(); ++i)
            sql += i == 0 ? "?" : ", ?";
        sql += ")";
    }
    for (int nodeId : nodeIds) {
        std::vector<DBValue> values{DBValue(kDecommissionedSuffix), DBValue(kDecommissionedSuffix),
                                    DBValue(static_cast<long long>(nodeId))};
        for (const std::string& name : newNodes)
            values.emplace_back(name);
        std::string error;
        const int rc = NXDBQuery(tran, sql, values, nullptr, &error);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
            log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to decommission node [%d]: %s", nodeId, error.c_str());
            return rc;
        }
    }
    return 0;
}

extern "C" {

int UpgradeClusterHN(const char* instanceName)
{
    NXKelLog log;
    if (!instanceName)
        return -1;
    std::string serverName;
    std::vector<std::string> nodes;
    int result = clusterNodesForUpgrade(serverName, nodes);
    if (result != 0 || nodes.empty())
        return result;
    std::vector<long long> registered;
    result = registerNodes(instanceName, serverName.c_str(), nodes, registered, log);
    if (result == 0)
        result = inWriteTransaction(nullptr, log, [&](DBtran* t) { return mapNodes(registered, t, log); });
    log.LogMessage(__func__, NX_LOG_INFO,
                   result != 0 ? "Failed to upgrade cluster HN" : "succeeded to upgrade cluster HN");
    return result;
}

int MigrateStandAloneToClusterHN(const char* instanceName, const char* serverName, std::vector<std::string>& nodes,
                                 DBtran* tran)
{
    NXKelLog log;
    int result = -1;
    std::vector<long long> registered;
    if (instanceName && serverName && !nodes.empty())
        result = registerNodes(instanceName, serverName, nodes, registered, log);
    if (result == 0)
        // The map entries, the package-row deletion and the virtual mark are
        // written together or not at all.
        result = inWriteTransaction(tran, log, [&](DBtran* t) {
            if (int rc = mapNodes(registered, t, log); rc != 0)
                return rc;
            // The Hubnode's client keeps only its database packages' rows.
            std::vector<int> dbPackages;
            GetAllDBPackages(dbPackages);
            std::string sql = "DELETE FROM kelInstalledPackages WHERE ClientId = ?";
            std::vector<DBValue> values{DBValue(static_cast<long long>(NX_HUBNODE_CLIENT_ID))};
            if (!dbPackages.empty()) {
                sql += " AND kelPackageID NOT IN (";
                for (std::size_t i = 0; i < dbPackages.size(); ++i) {
                    sql += i == 0 ? "?" : ", ?";
                    values.emplace_back(dbPackages[i]);
                }
                sql += ")";
            }
            std::string error;
            if (int rc = NXDBQuery(t, sql, values, nullptr, &error); rc != NXDB_OK && rc != NXDB_NO_ROW) {
                log.LogMessageV(__func__, NX_LOG_ERROR, "DeletePackageInfo For cluster HN failed [%d]", rc);
                return rc;
            }
            if (int rc = ClientProperties(NX_HUBNODE_CLIENT_ID).setVirtualClient(true, t); rc != 0) {
                log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to mark the HN client virtual [%d]", rc);
                return rc;
            }
            return 0;
        });
    log.LogMessage(__func__, NX_LOG_INFO,
                   result != 0 ? "Failed to migrate standalone to cluster HN"
                               : "succeeded to migrate standalone to cluster HN");
    return result;
}

int MigrateStandAloneToClusterHN_2(const char* instanceName, const char* serverName, const char* nodes)
{
    if (!instanceName || !nodes || !everyPieceNamed(nodes))
        return -1;
    NXKelLog log;
    log.LogMessage(__func__, NX_LOG_DEBUG, "Received a request to convert Hubnode to cluster");
    log.LogMessageV(__func__, NX_LOG_DEBUG, "Nodes received as argument [%s]", nodes);
    std::vector<std::string> list = SplitAndFormatNodeNames(nodes);
    for (std::size_t i = 0; i < list.size(); ++i)
        log.LogMessageV(__func__, NX_LOG_DEBUG, "Node #%d is [%s]", static_cast<int>(i + 1), list[i].c_str());
    return MigrateStandAloneToClusterHN(instanceName, serverName, list, nullptr);
}

int MigrateClusterToNewCluster(const char* instanceName, const char* serverName, std::vector<std::string>& nodes)
{
    NXKelLog log;
    if (!instanceName || !serverName || nodes.empty())
        return -1;
    for (const std::string& node : nodes)
        if (!isNamedNode(node)) {
            log.LogMessage(__func__, NX_LOG_ERROR, "A node without a name cannot be registered");
            return -1;
        }
    log.LogMessage(__func__, NX_LOG_DEBUG, "Migrating to new cluster");
    auto tran = std::make_unique<DBtran>();
    // The walk writes: the transaction takes the write lock at its start.
    tran->setHint(DB_HINT_WRITE);
    if (int rc = tran->startTran(); rc != 0) {
        log.LogMessage(__func__, NX_LOG_ERROR, "Error starting transaction");
        return rc;
    }
    std::vector<unsigned long> mapped;
    int result = NxAPP_VMToPMMap(tran.get()).GetAllPMsMappedToAVM(NX_HUBNODE_CLIENT_ID, mapped);
    if (result == NXDB_NO_ROW)
        result = 0;
    if (result == 0) {
        std::vector<int> nodeIds(mapped.begin(), mapped.end());
        result = DecommissionNodes(nodeIds, nodes, tran.get());
        if (result == 0)
            result = CleanUpVMToPMMapForHN(tran.get());
    }
    if (result != 0) {
        log.LogMessage(__func__, NX_LOG_ERROR, "Rolling back transaction");
        tran->rollbackTran();
        return result;
    }
    log.LogMessage(__func__, NX_LOG_INFO, "Committing transaction");
    if (int rc = tran->commitTran(); rc != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "Commit failed [%d]", rc);
        return rc;
    }
    tran.reset();
    // The old nodes are decommissioned for good now: a failing install of
    // the new ones is 1, never the migration's own code, so that the host
    // can tell it from a call that changed nothing.
    return MigrateStandAloneToClusterHN(instanceName, serverName, nodes, nullptr) != 0 ? 1 : 0;
}

int MigrateClusterToNewCluster_2(const char* instanceName, const char* serverName, const char* nodes)
{
    if (!instanceName || !nodes || !everyPieceNamed(nodes))
        return -1;
    NXKelLog log;
    log.LogMessage(__func__, NX_LOG_DEBUG, "Received a request to convert cluster Hubnode to new cluster");
    log.LogMessageV(__func__, NX_LOG_DEBUG, "Nodes received as argument [%s]", nodes);
    std::vector<std::string> list = SplitAndFormatNodeNames(nodes);
    for (std::size_t i = 0; i < list.size(); ++i)
        log.LogMessageV(__func__, NX_LOG_DEBUG, "Node #%d is [%s]", static_cast<int>(i + 1), list[i].c_str());
    return MigrateClusterToNewCluster(instanceName, serverName, list);
}

int MarkDeleteAllHNPhysicalClients(const char* instanceName, const char* serverName)
{
    NXKelLog log;
    if (!instanceName || !serverName)
        return -1;
    std::vector<unsigned long> nodeIds;
    int rc = NxAPP_VMToPMMap(nullptr).GetAllPMsMappedToAVM(NX_HUBNODE_CLIENT_ID, nodeIds);
    if ((rc != 0 && rc != NXDB_NO_ROW) || nodeIds.empty()) {
        log.LogMessage(__func__, NX_LOG_ERROR, "The HN has no physical nodes");
        return -1;
    }
    // One entry per node still to uninstall, ordered by client name. Nodes
    // that share a name each get their own entry (they carry their client
    // ids), so that every node is uninstalled before it is marked deleted.
    // A node whose record is gone or already marked deleted was uninstalled
    // by an earlier call that failed after the uninstall (or never became a
    // live client): it counts as done and the walk below finishes it, so
    // that calling again always completes a removal.
    struct Node {
        unsigned long id;
        std::string name;
        std::string host;
    };
    std::vector<Node> nodes;
    for (unsigned long nodeId : nodeIds) {
        NXClient client(nodeId);
        const int found = client.lookup(nullptr);
        bool deleted = false;
        if (found == NXDB_NO_ROW || (found == 0 && client.isDeleted(deleted, nullptr) == 0 && deleted)) {
            log.LogMessageV(__func__, NX_LOG_DEBUG, "Node client [%lu] is already uninstalled", nodeId);
            continue;
        }
        Node node{nodeId, {}, {}};
        if (found != 0 || client.getName(node.name, nullptr) != 0 || client.getHostName(node.host, nullptr) != 0 ||
            isBlank(node.name) || isBlank(node.host)) {
            log.LogMessageV(__func__, NX_LOG_ERROR, "Node client [%lu] has no usable name or host name", nodeId);
            return -1;
        }
        nodes.push_back(std::move(node));
    }
    int result = 0;
    if (!nodes.empty()) {
        std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.name < b.name; });
        std::unique_ptr<ClientSetup> request =
            makeRequest(NXInstallManager::RequestType_PRE_DECLARE_CLIENT, NXInstallManager::UNINSTALL_CLIENT,
                        instanceName, serverName);
        for (const Node& node : nodes)
            addClientEntry(*request, node.name, node.host, nullptr, static_cast<long long>(node.id));
        std::unique_ptr<CNMessageBase> answer;
        result = runRequest(*request, answer);
    }
    if (result == 0)
        // The nodes' delete marks and package rows, the Hubnode's virtual
        // mark and package rows and its map entries change together or not
        // at all: a failure anywhere (one node's package rows included)
        // leaves them as they were, and the next call does them again.
        result = inWriteTransaction(nullptr, log, [&](DBtran* t) {
            for (unsigned long nodeId : nodeIds) {
                NXClient client(nodeId);
                if (client.lookup(t) != 0)
                    continue;
                ClientProperties(nodeId).setPlatformUninstalled(kNodeDeleteMark, t);
                if (int updateRc = client.markDeleted(t); updateRc != 0) {
                    log.LogMessageV(__func__, NX_LOG_ERROR, "Client update failed with error [%s].",
                                    client.getErrorString(updateRc));
                    return -1;
                }
                if (int deleteRc = NXInstalledPackages(t).DeletePackageInfoForClient(static_cast<int>(nodeId), false);
                    deleteRc != 0) {
                    log.LogMessageV(__func__, NX_LOG_ERROR, "DeletePackageInfo failed for client [%lu]: Error [%d]",
                                    nodeId, deleteRc);
                    return deleteRc;
                }
            }
            if (int cleared = ClientProperties(NX_HUBNODE_CLIENT_ID).clearVirtualClient(t); cleared != 0)
                return cleared;
            if (int deleted = NXInstalledPackages(t).DeletePackageInfoForClient(NX_HUBNODE_CLIENT_ID, false);
                deleted != 0) {
                log.LogMessage(__func__, NX_LOG_ERROR, "DeletePackageInfo failed for Hubnode");
                return deleted;
            }
            return CleanUpVMToPMMapForHN(t);
        });
    log.LogMessage(__func__, NX_LOG_INFO,
                   result != 0 ? "Failed to mark delete all HN physical clients"
                               : "succeeded to mark delete all HN physical clients");
    return result;
}

int DeconfigAgentsOnPhysicalClient()
{
    NXKelLog log;
    log.LogMessage(__func__, NX_LOG_DEBUG, "DeconfigAgentsOnPhysicalClient entry");
    std::string xml;
    if (NxInstallManagerDBReader(nullptr).GetDecommissionedNodesToDeconfigure(xml) != 0) {
        log.LogMessage(__func__, NX_LOG_ERROR, "Failed to get physical clients");
        return -1;
    }
    if (xml.empty()) {
        log.LogMessage(__func__, NX_LOG_DEBUG, "physical clients list is empty.. return");
        return 0;
    }
    ClientSetup parsed;
    if (int rc = parsed.unserialize(xml); rc != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "The physical clients list does not parse [%d]", rc);
        return -1;
    }
    std::unique_ptr<ClientSetup> request = makeRequest(NXInstallManager::RequestType_CLIENT_WITH_PACKAGES,
                                                       NXInstallManager::DECONFIGURE_PACKAGES, nullptr, "DUMMY");
    if (const CNMessageList* clients = std::as_const(parsed).getlistobject(ClientSetup::clients))
        request->setlistobject(ClientSetup::clients, *clients);
    std::unique_ptr<CNMessageBase> answer;
    if (int result = runRequest(*request, answer); result != 0) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "ProcessClientSetupRequestOnHN failed with error %d", result);
        return result;
    }
    log.LogMessage(__func__, NX_LOG_DEBUG, "DeconfigAgentsOnPhysicalClient exit");
    return 0;
}

int GetHNIndexCache(std::string& location, std::string& userName, std::string& password)
{
    NXKelLog log;
    std::vector<char> path(kIndexCacheBuffer, '\0'), account(kIndexCacheBuffer, '\0'), secret(kIndexCacheBuffer, '\0');
    if (!NXMMDBHost::getMediaAgentIdxCacheLocationUserNameAndPasswd(
            NX_HUBNODE_CLIENT_ID, path.data(), kIndexCacheBuffer, account.data(), kIndexCacheBuffer, secret.data(),
            kIndexCacheBuffer, nullptr)) {
        log.LogMessage(__func__, NX_LOG_DEBUG, "Failed to get index cache from HN DB");
        return -1;
    }
    path.back() = account.back() = secret.back() = '\0';
    log.LogMessageV(__func__, NX_LOG_DEBUG, "Index cache [%s], user [%s]", path.data(), account.data());
    location = path.data();
    userName = account.data();
    password = secret.data();
    return 0;
}

} // extern "C"
