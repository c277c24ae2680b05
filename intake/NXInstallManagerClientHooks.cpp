// What the per-client driver does around its loop for installs: cluster
// clients join the upgrade of their physical client, a freshly installed
// client gets its registration workflow, and storage pools follow the client
// groups of newly installed media agents.
#include <algorithm>
#include <map>

#include "foundation/NXInstallXmlUtils.h"
#include "include/Db/Tbl/APP_ClientGroupAssoc.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "intake/NXInstallManagerPreProcess.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXClientGroup.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/mm/ArchiveManagerHN.h"

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;

namespace {

// An operation type that was never set counts as no install. The pointer is dereferenced without a
// test, so every caller checks the request for null first, in the same condition.
bool isInstallOperation(ClientSetup* request)
{
    return request->isSet(ClientSetup::operationType) &&
           request->getint64(ClientSetup::operationType) == NXInstallManager::INSTALL_CLIENT;
}

// The facts of one client that its entry carries.
struct ClientFacts {
    // Zero until a lookup fills it. For the physical client, getClientId writes it; for a cluster
    // client it is the mapped id the loop is working on.
    unsigned long id = 0;
    std::string name;
    std::string hostName;
    std::string guid;
};

// The entry of cluster client `cluster` that runs on the physical client of
// `physicalEntry`: a copy of the physical entry's client information, renamed
// and marked virtual, listing the physical client among its physical clients.
ClientsComposition clusterEntry(const ClientsComposition& physicalEntry, const ClientFacts& physical,
                                const ClientFacts& cluster, const std::string& jobResultsDir)
{
    ClientsComposition entry;
    entry.setXmlWriteFlag(true);
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    // The copy has to come before the setters below, which then overwrite only what differs for
    // the cluster client. Whatever they don't touch, such as the version information naming the
    // requested release, carries over from the physical entry. Without a source the entry starts
    // from empty client information.
    if (const CNMessageBase* source = physicalEntry.getObjectAccessor(ClientsComposition::clientInfo))
        *info = static_cast<const App::ClientInfo&>(*source);
    // After the copy this reaches the copied client, and creates one only where the physical entry
    // had none, so the nested values already copied are kept.
    auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, true);
    auto* entity = client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true);
    entity->setstring(NxEntities::ClientEntity::clientName, cluster.name);
    entity->setstring(NxEntities::ClientEntity::hostName, cluster.hostName);
    entity->setstring(NxEntities::ClientEntity::GUID, cluster.guid);
    // Replaces the directory copied from the physical client, so that the cluster client keeps the
    // one recorded for itself.
    client->getObjectAccessor(App::Client::jobResultsDir, true)->setstring(App::FilePath::path, jobResultsDir);
    auto* props = info->getObjectAccessor(App::ClientInfo::clientProps, true);
    // The host name is held in two places, the client entity and the client properties. Both must
    // be changed, or the entry would name the cluster host in one and still carry the physical
    // host in the other.
    props->setstring(App::ClientProps::hostName, cluster.hostName);
    props->setint64(App::ClientProps::isVirtualClient, 1);
    // Appended behind whatever physical clients came along with the copied information; that list
    // is not cleared first.
    CNMessageBase& node = info->getlistobject(App::ClientInfo::physicalClients, true)->append();
    node.setint64(NxEntities::ClientEntity::clientId, static_cast<std::int64_t>(physical.id));
    node.setstring(NxEntities::ClientEntity::clientName, physical.name);
    node.setstring(NxEntities::ClientEntity::hostName, physical.hostName);
    node.setstring(NxEntities::ClientEntity::GUID, physical.guid);
    return entry;
}

} // namespace

// Returns true on every path: a request that doesn't qualify, or a lookup that fails, means only
// that no cluster client is added, and never stops the install of the physical client. The tests
// run from those that need just the request to those that read the database, and the request is
// changed only in the loop at the end, once all of them have passed.
bool NXInstallManagerClientProcessor::CheckAndIncludeClusterClientsForUpgrade()
{
    const char* const function = "CheckAndIncludeClusterClientsForUpgrade";
    if (m_pRequest == nullptr || !isInstallOperation(m_pRequest)) {
        m_log.LogMessage(function, NX_LOG_DEBUG,
                         "Skipping CheckAndIncludeClusterClientsForUpgrade as this is not a client installation "
                         "operation.");
        return true;
    }
    // Asked for without creating it, so a request that has no client list is left without one.
    CNMessageList* clients = m_pRequest->getlistobject(ClientSetup::clients, false);
    // Exactly one client is accepted, since that one is taken as the physical client. It also
    // means that once a cluster client has been appended, another call on the same request stops
    // here.
    if (clients == nullptr || clients->size() != 1) {
        m_log.LogMessage(function, NX_LOG_DEBUG,
                         "The input request does not have any client or have more than one client. Skipping "
                         "CheckAndIncludeClusterClientsForUpgrade.");
        return true;
    }
    // Read in place: the entries appended below leave the first one as it is.
    const ClientsComposition& physicalEntry = clients->item<ClientsComposition>(0);
    const auto* info =
        static_cast<const App::ClientInfo*>(physicalEntry.getObjectAccessor(ClientsComposition::clientInfo));
    const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
    if (client == nullptr) {
        m_log.LogMessage(function, NX_LOG_DEBUG,
                         "The input request does not have client information set. Skipping "
                         "CheckAndIncludeClusterClientsForUpgrade.");
        return true;
    }
    const CNMessageBase* entity = client->getObjectAccessor(App::Client::clientEntity);
    ClientFacts physical;
    if (entity)
        physical.name = entity->getstring(NxEntities::ClientEntity::clientName);
    // Covers both a missing entity and an entity without a name, as the name stays empty in either
    // case. The lookup below goes by name, so nothing can be done without it.
    if (physical.name.empty()) {
        m_log.LogMessage(function, NX_LOG_DEBUG,
                         "The input request does not have client name set. Skipping "
                         "CheckAndIncludeClusterClientsForUpgrade.");
        return true;
    }

    NXClient physicalClient(physical.name, false, 0);
    // The lookup must succeed before the id is asked for, and the short circuit keeps that order.
    // The id is needed from here on: for the Hubnode test, the client properties and the mapping
    // to cluster clients.
    if (physicalClient.lookup(m_pDBTran) != 0 || physicalClient.getClientId(physical.id, m_pDBTran) != 0) {
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "Lookup failed for client [%s]. Skipping CheckAndIncludeClusterClientsForUpgrade.",
                          physical.name.c_str());
        return true;
    }
    if (physical.id == NX_HUBNODE_CLIENT_ID) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipping CheckAndIncludeClusterClientsForUpgrade for Hubnode.");
        return true;
    }
    // Host name and GUID come from the database, not from the request, and end up in the physical
    // client node of each cluster entry.
    physicalClient.getNetworkHostname(physical.hostName, m_pDBTran);
    physicalClient.getGUIDStr(physical.guid, m_pDBTran);

    bool isVirtual = false;
    const int virtualRc = ClientProperties(physical.id).isVirtualClient(isVirtual, m_pDBTran);
    // A property that isn't set is an ordinary answer and means the client is not virtual. Any
    // other failure leaves the question open, and then nothing is added.
    if (virtualRc != 0 && virtualRc != NX_APPMODEL_NOT_SET) {
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "Failed to determine whether given client [%s] is a cluster client. Skipping "
                          "CheckAndIncludeClusterClientsForUpgrade.",
                          physical.name.c_str());
        return true;
    }
    // Cluster clients are collected from their physical client only; a request for a cluster
    // client itself is not widened to its neighbours.
    if (virtualRc == 0 && isVirtual) {
        m_log.LogMessageV(
            function, NX_LOG_DEBUG,
            "The given client [%s] is a cluster client. Skipping CheckAndIncludeClusterClientsForUpgrade.",
            physical.name.c_str());
        return true;
    }
    unsigned long recordedRelease = 0;
    physicalClient.getReleaseId(recordedRelease, m_pDBTran);
    // A client already recorded at the current release can't be upgraded, so this ends the work
    // before the release text of the request is read and translated.
    if (recordedRelease == static_cast<unsigned long>(NX_CURRENT_RELEASE_ID)) {
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "This is not an upgrade of the given client [%s] from the input request. Skipping "
                          "CheckAndIncludeClusterClientsForUpgrade.",
                          physical.name.c_str());
        return true;
    }
    std::string releaseString;
    // Each level of the version information may be absent. The text then stays empty and the test
    // below handles all these cases as one.
    if (const CNMessageBase* version = client->getObjectAccessor(App::Client::versionInfo))
        if (const CNMessageBase* release = version->getObjectAccessor(App::VersionInfo::release))
            releaseString = release->getstring(NxEntities::ReleaseEntity::releaseString);
    if (releaseString.empty()) {
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "Cannot get the release of the given client [%s] from the input request. Skipping "
                          "CheckAndIncludeClusterClientsForUpgrade.",
                          physical.name.c_str());
        return true;
    }
    NxInstallManagerDBReader reader(m_pDBTran);
    int requestedRelease = 0;
    // The request gives its release as text while the database records ids. The translation makes
    // the two comparable, here and for each cluster client in the loop.
    if (!reader.GetReleaseIdFromReleaseString(releaseString, requestedRelease)) {
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "Failed to get pelorus release Id for release [%s] for the given client [%s] from the input "
                          "request",
                          releaseString.c_str(), physical.name.c_str());
        return true;
    }
    // Only a strictly lower recorded release is an upgrade. With a requested id of 16, a client
    // recorded at 15 goes on, while one at 16 or 17 stops here.
    if (recordedRelease >= static_cast<unsigned long>(requestedRelease)) {
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "This is not an upgrade of the given client [%s] from the input request. Skipping "
                          "CheckAndIncludeClusterClientsForUpgrade.",
                          physical.name.c_str());
        return true;
    }
    std::vector<unsigned long> clusterIds;
    if (NxAPP_VMToPMMap(m_pDBTran).GetAllVMsMappedToAPM(physical.id, clusterIds) != 0) {
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "There was a problem getting all the cluster clients for the given client [%s] from the "
                          "input request. Skipping CheckAndIncludeClusterClientsForUpgrade.",
                          physical.name.c_str());
        return true;
    }

    // Each cluster client is judged on its own: one that can't be looked up or needs no upgrade is
    // passed over, and the rest are still added. An empty mapping leaves the request unchanged.
    for (unsigned long clusterId : clusterIds) {
        NXClient clusterClient(clusterId);
        if (clusterClient.lookup(m_pDBTran) != 0) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Lookup failed for client [%d]. Not including this client.",
                              static_cast<int>(clusterId));
            continue;
        }
        unsigned long clusterRelease = 0;
        clusterClient.getReleaseId(clusterRelease, m_pDBTran);
        // Cluster clients can be at other releases than their physical client. With a requested id
        // of 16 and cluster clients at 14 and 16, only the first is added.
        if (clusterRelease >= static_cast<unsigned long>(requestedRelease)) {
            m_log.LogMessageV(function, NX_LOG_INFO,
                              "Cluster client [%d] is already upgraded. Not including this client.",
                              static_cast<int>(clusterId));
            continue;
        }
        ClientFacts cluster;
        cluster.id = clusterId;
        clusterClient.getName(cluster.name, m_pDBTran);
        clusterClient.getNetworkHostname(cluster.hostName, m_pDBTran);
        clusterClient.getGUIDStr(cluster.guid, m_pDBTran);
        std::string jobResultsDir;
        clusterClient.getjobResultDirectory(jobResultsDir, m_pDBTran);
        ClientsComposition entry = clusterEntry(physicalEntry, physical, cluster, jobResultsDir);

        std::vector<NXIMClientPackage> packages;
        // A failed package read doesn't drop the client: its entry is still added, just without
        // components. The package list comes from the cluster client's own records and not from
        // the packages requested for the physical client.
        if (reader.GetClientPackages(clusterId, packages) != 0) {
            m_log.LogMessageV(function, NX_LOG_INFO, "No agents are found for cluster group client [%s] (ID=%d)",
                              cluster.name.c_str(), static_cast<int>(clusterId));
        } else {
            m_log.LogMessageV(function, NX_LOG_INFO, "[%d] agents are found for cluster group client [%s] (ID=%d)",
                              static_cast<int>(packages.size()), cluster.name.c_str(), static_cast<int>(clusterId));
            CNMessageBase* components = entry.getObjectAccessor(ClientsComposition::components, true);
            CNMessageList* list = components->getlistobject(NXInstallManager::Components::packages, true);
            for (const NXIMClientPackage& package : packages) {
                CNMessageBase& node = list->append();
                node.setint64(NXInstallManager::PackageInformation::packageId, package.packageId);
                // The id is always written, the name only when there is one, so that a nameless
                // package has the field unset instead of empty.
                if (!package.packageName.empty())
                    node.setstring(NXInstallManager::PackageInformation::packageName, package.packageName);
            }
        }
        clients->push_back(entry);
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Included cluster client [%s] in the input request received for upgrade.",
                          cluster.name.c_str());
    }
    return true;
}

// Two workflows can serve a new client. The business logic workflow is tried first with the cached
// request as its input, and the registration workflow runs only if the first wasn't started or
// answered -1. Skips return true; an invalid client id or a failed business logic workflow returns
// false.
bool NXInstallManagerClientProcessor::StartWorkFlowJobForMSPOrbis()
{
    const char* const function = "StartWorkFlowJobForMSPOrbis";
    // Read before the first test because the skip message already names the client.
    const std::string clientName = m_cache.GetClientName();
    if (m_pRequest == nullptr || !isInstallOperation(m_pRequest) || !m_cache.IsBuiltinCertUsed()) {
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "Not a fresh client installation operation. Workflow job will not be started for client "
                          "[%s].",
                          clientName.c_str());
        return true;
    }
    if (m_cache.IsHubnodeSelected()) {
        m_log.LogMessage(function, NX_LOG_DEBUG,
                         "This is Hubnode installation. Skipping the Workflow job initiation for Laptop Registration.");
        return true;
    }
    const unsigned long clientId = m_cache.GetClientId();
    // The signed cast catches negative ids held in an unsigned variable: a stored -1 would
    // otherwise look like a huge valid id. Zero is refused too. Unlike the skips around it this
    // counts as a failure, as an install that got this far should have its client id.
    if (static_cast<long>(clientId) <= 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Skip workflow because of invalid clientID [%d]",
                          static_cast<int>(clientId));
        return false;
    }
    if (!m_cache.GetBasePackageIncluded()) {
        m_log.LogMessage(function, NX_LOG_DEBUG,
                         "The input request does not have laptop package. Treating this as addition of package and "
                         "skipping the Workflow job initiation.");
        return true;
    }
    const int locale = m_cache.GetLocaleID();
    const int userId = m_cache.GetUserID(false);
    std::string text;
    ClientSetup* cached = m_cache.GetClientSetup();
    // With no cached request, or one that can't be serialized, there is no input for the business
    // logic workflow, and control goes straight to the registration workflow below.
    if (cached != nullptr && cached->serialize(text) == CN_CODEC_OK) {
        std::string errorText;
        const int status =
            RunBusinessLogicWorkflow(NX_BL_MESSAGE_CLIENT_SETUP, NX_BL_TYPE_POST_PROCESS, text, errorText, false,
                                     userId, static_cast<std::uint64_t>(locale), nullptr);
        if (status == 0) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Successfully completed business logic workflow [%s]",
                              NX_BL_MESSAGE_CLIENT_SETUP);
            return true;
        }
        // Of the statuses other than zero, -1 alone falls through to the registration workflow.
        // Any other one is a real failure and ends here, so registration isn't started after it.
        if (status != -1) {
            m_log.LogXMLString(function,
                               std::string("Business logic workflow [") + NX_BL_MESSAGE_CLIENT_SETUP +
                                   "] failed: " + std::to_string(status) + "-" + errorText,
                               NX_LOG_INFO, NX_XML_PLAIN);
            return false;
        }
    }
    std::string userLogin = m_cache.GetClientAuthenticationUser();
    const std::string domain = m_cache.GetClientAuthenticationDomain();
    // The login takes the form domain/user: domain "corp" and user "user1" give "corp/user1".
    // Without a domain the bare user name is passed, with no leading slash.
    if (!domain.empty())
        userLogin = domain + "/" + userLogin;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Start to run client registration Workflow");
    const std::string hubnodeClientName = NXCache::GetHubnodeClientName();
    const int xmlRequestId = m_cache.GetXMLMessageId();
    return RunClientRegWorkflow(clientId, clientName.c_str(), userLogin.c_str(), hubnodeClientName.c_str(),
                                static_cast<std::uint64_t>(locale), m_pDBTran, xmlRequestId);
}

// Works in two passes: first the client groups of all the media agents are gathered, then each
// group is synced once. Nothing is returned, so a failed group read shows only in the log.
void NXInstallManagerClientProcessor::SyncUpStoragePoolWithClientGroupChanges(std::vector<unsigned long>& mediaAgentIds)
{
    const char* const function = "SyncUpStoragePoolWithClientGroupChanges";
    // An upgrade also arrives as an install operation, so the upgrade flag is what tells the two
    // apart; only new installs go on.
    if (m_pRequest == nullptr || !isInstallOperation(m_pRequest) || m_cache.GetClientUpgradeFlag() != 0) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Not a client installation operation. Skipping StoragePool SyncUp.");
        return;
    }
    if (mediaAgentIds.empty()) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "No MediaAgent selected during install. Skipping StoragePool SyncUp.");
        return;
    }
    // The groups of all media agents, each once, in the order first seen. The
    // reads run outside the processor's transaction.
    std::vector<unsigned long> groups;
    for (unsigned long mediaAgentId : mediaAgentIds) {
        std::string error;
        // The callback runs for each association row of this media agent. If one agent has groups
        // 2 and 3 and the next has 3 and 4, the result is 2, 3, 4, and group 3 is synced once
        // instead of twice.
        const int rc = nxdbSelectEach<APP_ClientGroupAssoc>(
            nullptr, &error,
            [&](const APP_ClientGroupAssoc_t& row) {
                const auto group = static_cast<unsigned long>(row.clientGroupId);
                if (std::find(groups.begin(), groups.end(), group) == groups.end())
                    groups.push_back(group);
            },
            "clientId = %d", static_cast<int>(mediaAgentId));
        // A failed read is logged and the loop goes on, so the groups of the other media agents
        // are still synced.
        if (rc != NXDB_OK)
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Failed to get the client group id for MediaAgent [%d]. Error [%d]: %s",
                              static_cast<int>(mediaAgentId), rc, error.c_str());
    }
    const int locale = m_cache.GetLocaleID();
    const int userId = m_cache.GetUserID(false);
    for (unsigned long group : groups) {
        std::string name;
        // Read without the processor's transaction, like the group rows above. The name serves
        // both the log line and the sync call.
        NXClientGroup(group).getName(name, nullptr);
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Syncing up storagepool after the client group [%s] is updated with the new client "
                          "installed(if required)",
                          name.c_str());
        std::string errorText;
        std::map<unsigned long, int> added;
        ArchiveManagerHN().SyncUpClientGroupInStoragePools(group, name, static_cast<unsigned long long>(locale), userId,
                                                           errorText, added);
    }
}
