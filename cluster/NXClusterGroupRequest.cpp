// A console change of a cluster-group client turned into configure,
// de-configure and pre-configure requests by comparing nodes and packages.
#include "cluster/NXClusterGroupRequest.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "cluster/NXClusterGroupPending.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/NXClient.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/imdb/NXKelPackageDependency.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using App::ClientInfo;
using App::ClusterGroupInfo;
using App::SetClientPropertiesRequest;
using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::PackageInformation;
using NxEntities::ClientEntity;
using NxEntities::ComponentEntity;
using Packages = std::vector<PackageInformation>;

// Packages that a cluster group may not carry: never brought in as the
// dependency of a chosen package.
constexpr int kNotOnClusterGroup[] = {452, 453, 503, 551, 552, 554, 701, 257, 261, 1113, 1118, 1401, 1105};

// Marks a request that the Hubnode built itself.
constexpr int kHubnodeBuiltRequest = 0x200000;

// Null when the request has no client information. The helpers below test for that, so they can be
// called on an incomplete request.
const ClientInfo* clientInfoOf(const SetClientPropertiesRequest& request)
{
    return static_cast<const ClientInfo*>(request.getObjectAccessor(SetClientPropertiesRequest::clientInfo));
}

const CNMessageBase* clusterInfoOf(const SetClientPropertiesRequest& request)
{
    const ClientInfo* info = clientInfoOf(request);
    return info ? info->getObjectAccessor(ClientInfo::clusterGroupInfo) : nullptr;
}

// The cluster-group client name; empty when any level is missing.
std::string groupNameOf(const SetClientPropertiesRequest& request)
{
    const ClientInfo* info = clientInfoOf(request);
    const CNMessageBase* client = info ? info->getObjectAccessor(ClientInfo::client) : nullptr;
    const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
    return entity ? entity->getstring(ClientEntity::clientName) : std::string();
}

// Null when the cluster information or the list is missing. Callers treat that like an empty list,
// and FormConfigureDeConfigureRequest then takes each mapped node as removed.
const CNMessageList* listedNodes(const SetClientPropertiesRequest& request)
{
    const CNMessageBase* cluster = clusterInfoOf(request);
    return cluster ? cluster->getlistobject(ClusterGroupInfo::nodes) : nullptr;
}

bool includeExisting(const SetClientPropertiesRequest& request)
{
    // Missing cluster information counts as "do not include".
    const CNMessageBase* cluster = clusterInfoOf(request);
    return cluster && cluster->getint64(ClusterGroupInfo::includeExistingPackages) != 0;
}

int packageIdOf(const CNMessageBase& package)
{
    return static_cast<int>(package.getint64(PackageInformation::packageId));
}

// Packages are compared by id alone. Two entries with the same id and different names count as the
// same package.
bool hasPackage(const Packages& list, int id)
{
    return std::any_of(list.begin(), list.end(), [id](const PackageInformation& p) { return packageIdOf(p) == id; });
}

// Reads the packages of a client into `out` (replaced), through an entry of
// its own, so that no read sees what another left. 0, or the reader's error.
int readClientPackages(NxInstallManagerDBReader& reader, unsigned long clientId, bool includeDeconfigured,
                       Packages& out)
{
    // Emptied before the read, so that after an error the caller holds no packages from an earlier
    // client.
    out.clear();
    ClientsComposition entry;
    if (const int rc = reader.GetInstalledClientConfigAndPackages(clientId, &entry, includeDeconfigured); rc != 0)
        return rc;
    const CNMessageBase* components = std::as_const(entry).getObjectAccessor(ClientsComposition::components);
    const CNMessageList* list = components ? components->getlistobject(Components::packages) : nullptr;
    // A client without components or without a package list is no error. The result is 0 with an
    // empty list, which callers log as "No packages found".
    if (list)
        for (const CNMessageBase& package : *list)
            out.push_back(static_cast<const PackageInformation&>(package));
    return 0;
}

// Expands the ids by their dependencies, each id once at its first place,
// in dependency order. `excluded` leaves out dependencies a cluster group may
// not carry.
std::vector<int> expandIds(const std::vector<int>& ids, bool forInstall, bool excluded)
{
    const char* function = "GetDependencyPackages";
    NXKelLog log;
    NXKelPackageDependency dependency(nullptr);
    std::vector<int> result;
    std::vector<int> dependencies;
    // The list is completed one id at a time. With ids 10 and 20 that both depend on 5, the first
    // round holds 10 and 5, and the second adds 20 and 5 again. The second 5 is dropped before the
    // list is sorted.
    for (int id : ids) {
        dependency.RecursivelyGetDependentPackagesForGivenPackage(id, dependencies);
        // The chosen id goes in without the exclusion test below, so a barred package that was
        // asked for by id stays in the list.
        result.push_back(id);
        for (int dep : dependencies) {
            if (excluded && std::find(std::begin(kNotOnClusterGroup), std::end(kNotOnClusterGroup), dep) !=
                                std::end(kNotOnClusterGroup)) {
                log.LogMessageV(function, NX_LOG_INFO,
                                "Skipping this Package [%d] as it is not allowed on the cluster group.", dep);
                continue;
            }
            result.push_back(dep);
        }
        // Duplicates go before the sort, the first occurrence staying, so the sort sees each id
        // once.
        std::vector<int> unique;
        for (int r : result)
            if (std::find(unique.begin(), unique.end(), r) == unique.end())
                unique.push_back(r);
        result.swap(unique);
        // The sort is given the opposite of forInstall, so a list for installing and one for
        // removing are ordered under different settings. It runs in each round, after the new
        // dependencies are in.
        dependency.SortPackagesBasedOnPackageDependency(result, !forInstall);
    }
    return result;
}

// One node entry for the cluster-group client: the group as the console sent
// it, the node by its id.
ClientsComposition nodeEntry(const SetClientPropertiesRequest& request, int nodeId, bool withLogLocation,
                             const Packages* packages)
{
    ClientsComposition entry;
    entry.setXmlWriteFlag(true);
    auto* info = entry.getObjectAccessor<ClientInfo>(ClientsComposition::clientInfo, true);
    const ClientInfo* consoleInfo = clientInfoOf(request);
    // The group's client object is copied as the console sent it, while the node below carries
    // nothing but its id. The push completes the request from the database before it runs.
    if (const CNMessageBase* group = consoleInfo ? consoleInfo->getObjectAccessor(ClientInfo::client) : nullptr)
        info->setObjectAccessor(ClientInfo::client, *group);
    ClientEntity node;
    node.setXmlWriteFlag(true);
    node.setint64(ClientEntity::clientId, nodeId);
    info->getlistobject(ClientInfo::physicalClients, true)->push_back(node);
    if (withLogLocation) {
        const CNMessageBase* props = consoleInfo ? consoleInfo->getObjectAccessor(ClientInfo::clientProps) : nullptr;
        const std::string location = props ? props->getstring(App::ClientProps::vlrLogLocation) : std::string();
        // An empty location creates no component objects at all, so the entry does not look as if
        // it had driver settings.
        if (!location.empty())
            entry.getObjectAccessor<Components>(ClientsComposition::components, true)
                ->getObjectAccessor(Components::vlrDriver, true)
                ->setstring(NXInstallManager::VLRDriver::logFileLocation, location);
    }
    // A null list and an empty one differ. Null adds no package list, and for a de-configure the
    // Hubnode step then fills in every package of the group client. A non-null pointer puts
    // exactly its packages in the entry.
    if (packages) {
        auto* components = entry.getObjectAccessor<Components>(ClientsComposition::components, true);
        CNMessageList* list = components->getlistobject(Components::packages, true);
        // The components object may already exist from the log location above. Only its package
        // list is emptied and filled, so the location is kept.
        list->clear();
        for (const PackageInformation& package : *packages)
            list->push_back(package);
    }
    return entry;
}

ClientSetup* newRequest(int operationType, int requestType)
{
    CNMessageBase::Initialize();
    // The request is handed out as a raw pointer. It ends up in an output parameter of
    // GenerateConfigureDeConfigureRequest, and the caller owns it from there.
    auto* request = new ClientSetup();
    request->setXmlWriteFlag(true);
    request->setint64(ClientSetup::operationType, operationType);
    request->setint64(ClientSetup::remoteClient, 1);
    request->setint64(ClientSetup::requestType, requestType);
    request->setint64(ClientSetup::stopOnFailure, 0);
    XmlUtils::UpdateRequestFlags(request, kHubnodeBuiltRequest);
    return request;
}

void appendEntry(ClientSetup* request, const ClientsComposition& entry)
{
    request->getlistobject(ClientSetup::clients, true)->push_back(entry);
}

// Whether a listed node may belong to the group: a recorded client, neither
// the Hubnode's own client nor the group, and not a cluster-group client
// itself. Logs the refusal.
bool nodeAllowed(int nodeId, unsigned long groupId, NXKelLog& log, const char* function)
{
    // The lookup comes first because the tests after it compare a recorded client.
    NXClient node(static_cast<unsigned long>(nodeId));
    if (node.lookup(nullptr) != 0) {
        log.LogMessageV(function, NX_LOG_ERROR, "The node [id=%d] is not a client of this orbis.", nodeId);
        return false;
    }
    // A groupId of 0 means that the group is not recorded yet, so no listed node can be the group
    // itself and the test is skipped.
    if (groupId != 0 && static_cast<unsigned long>(nodeId) == groupId) {
        log.LogMessageV(function, NX_LOG_ERROR, "The node [id=%d] is the cluster group client itself.", nodeId);
        return false;
    }
    NXClient hubnode(NXPI_PlatformBase::getHubnodeHostClientName(), false, 0);
    unsigned long hubnodeId = 0;
    // The ids are compared only when the Hubnode's client was found and its id was read. hubnodeId
    // is not used otherwise.
    if (hubnode.lookup(nullptr) == 0 && hubnode.getClientId(hubnodeId, nullptr) == 0 &&
        hubnodeId == static_cast<unsigned long>(nodeId)) {
        log.LogMessageV(function, NX_LOG_ERROR, "The node [id=%d] is the Hubnode's own client.", nodeId);
        return false;
    }
    bool physicalNode = false;
    bool virtualNode = false;
    // A failed query refuses the node as well, since it cannot be told whether the node is a
    // cluster-group client. physicalNode is not tested, so a node that already serves in a cluster
    // is accepted.
    if (NxAPP_VMToPMMap(nullptr).IsPartOfCluster(static_cast<unsigned long>(nodeId), physicalNode, virtualNode) != 0 ||
        virtualNode) {
        log.LogMessageV(function, NX_LOG_ERROR, "The node [id=%d] is not a physical client.", nodeId);
        return false;
    }
    return true;
}

} // namespace

void GetDependencyPackages(Packages& packages, bool forInstall)
{
    std::vector<int> ids;
    for (const PackageInformation& package : Packages(packages))
        ids.push_back(packageIdOf(package));
    // Barred dependencies are left out here, because this list goes into a configure request. The
    // other overload keeps them.
    const std::vector<int> result = expandIds(ids, forInstall, true);
    // The expansion keeps each id given, so it is empty only when the input was. The input then
    // stays as it is.
    if (result.empty())
        return;
    // The list is rebuilt from ids. Names and other fields of the earlier entries are gone
    // afterwards, and callers can rely on the id alone.
    packages.clear();
    for (int id : result) {
        PackageInformation entry;
        entry.setXmlWriteFlag(true);
        entry.setint64(PackageInformation::packageId, id);
        packages.push_back(entry);
    }
}

void GetDependencyPackages(std::vector<ComponentEntity>& components, bool forInstall)
{
    std::vector<int> ids;
    for (const ComponentEntity& component : components)
        ids.push_back(static_cast<int>(component.getint64(ComponentEntity::packageId)));
    // Nothing is excluded here. The result is used to decide what the group may keep, so a
    // dependency that is already on the group must count as chosen even when it could not be
    // brought in anew.
    const std::vector<int> result = expandIds(ids, forInstall, false);
    if (result.empty())
        return;
    components.clear();
    for (int id : result) {
        ComponentEntity entry;
        entry.setXmlWriteFlag(true);
        entry.setint64(ComponentEntity::packageId, id);
        components.push_back(entry);
    }
}

void GetBasePackages(Packages& packages, std::string& osText)
{
    const auto add = [&packages](int id) {
        PackageInformation entry;
        entry.setXmlWriteFlag(true);
        entry.setint64(PackageInformation::packageId, id);
        packages.push_back(entry);
    };
    // The match is case-sensitive, and a text without "Windows", an empty one included, takes the
    // other branch. The ids are appended to what the list already holds, 1003 before 1002.
    if (osText.find("Windows") != std::string::npos) {
        add(1);
    } else {
        add(1003);
        add(1002);
    }
}

int GetPackageToBeConfiguredDeConfigured(SetClientPropertiesRequest* request, Packages& configure,
                                         Packages& deconfigure, Packages& preconfigure, Packages& newAndExisting,
                                         int& groupPackageCount, bool& packagesFromConsole)
{
    const char* function = "GetPackageToBeConfiguredDeConfigured";
    NXKelLog log;
    // The count is set before the first return, so the caller can read it after an error. The
    // configure, deconfigure and preconfigure lists are appended to and not emptied, so they must
    // come in empty.
    groupPackageCount = 0;
    if (!request || !clientInfoOf(*request))
        return -1;

    // G: the console's components.
    std::vector<ComponentEntity> chosen;
    // The components are copied because they are expanded by their dependencies further down. The
    // request itself keeps what the console sent.
    if (const CNMessageBase* cluster = clusterInfoOf(*request))
        if (const CNMessageList* list = cluster->getlistobject(ClusterGroupInfo::components))
            for (const CNMessageBase& component : *list)
                chosen.push_back(static_cast<const ComponentEntity&>(component));
    packagesFromConsole = !chosen.empty();
    log.LogMessage(function, NX_LOG_DEBUG,
                   packagesFromConsole ? "Packages received in the GUI request."
                                       : "No packages received in the GUI request.");
    const bool withExisting = includeExisting(*request);

    const std::string groupName = groupNameOf(*request);
    if (groupName.empty()) {
        log.LogMessage(function, NX_LOG_ERROR,
                       "Cluster Group client name is missng in the request received from the GUI.");
        return -10;
    }
    // Stays 0 when the group is not recorded. Its packages are then not read, and D is empty.
    unsigned long groupId = 0;
    NXClient group(groupName, false, 0);
    if (group.lookup(nullptr) != 0) {
        log.LogMessageV(function, NX_LOG_DEBUG, "The client [%s] doesn't exist. So this is a Configure request.",
                        groupName.c_str());
    } else {
        group.getClientId(groupId, nullptr);
    }

    NxInstallManagerDBReader reader(nullptr);
    Packages onNode;  // N
    Packages onGroup; // D
    const CNMessageList* nodes = listedNodes(*request);
    if (nodes && nodes->size() > 0) {
        // N is read from the first listed node alone and stands for all nodes of the request.
        // Packages recorded as de-configured there are included, whereas D below leaves them out.
        const CNMessageBase& first = *nodes->begin();
        const auto nodeId = static_cast<unsigned long>(first.getint64(ClientEntity::clientId));
        if (readClientPackages(reader, nodeId, true, onNode) != 0) {
            log.LogMessageV(function, NX_LOG_ERROR,
                            "There was an error when getting the packages installed on the physical client [%s]",
                            first.getstring(ClientEntity::clientName).c_str());
            return -1;
        }
        if (onNode.empty())
            log.LogMessageV(function, NX_LOG_DEBUG, "No packages found in DB for the physical client [%s]",
                            first.getstring(ClientEntity::clientName).c_str());
    }
    // D holds the packages now configured on the group. It is what the console's choice is
    // compared with, both for additions and for removals.
    if (groupId != 0) {
        if (readClientPackages(reader, groupId, false, onGroup) != 0) {
            log.LogMessageV(function, NX_LOG_ERROR,
                            "There was an error when getting the details for cluster group client [%s]",
                            groupName.c_str());
            return -1;
        }
        if (onGroup.empty())
            log.LogMessageV(function, NX_LOG_DEBUG, "No packages found in DB for cluster group client [%s]",
                            groupName.c_str());
        groupPackageCount = static_cast<int>(onGroup.size());
    }
    // With neither a choice nor packages on the group there is nothing to compare. A group that
    // has packages goes on even without a choice, and all its packages then land in deconfigure.
    if (chosen.empty() && onGroup.empty()) {
        log.LogMessageV(function, NX_LOG_DEBUG,
                        "Skipping this step as no packages received from the GUI AND no packages are configured in "
                        "the DB for client [%s]",
                        groupName.c_str());
        return 0;
    }

    const auto fromComponent = [](const ComponentEntity& component) {
        PackageInformation package;
        package.setXmlWriteFlag(true);
        package.setint64(PackageInformation::packageId, component.getint64(ComponentEntity::packageId));
        package.setstring(PackageInformation::packageName, component.getstring(ComponentEntity::packageName));
        return package;
    };
    // A chosen package that is neither on the node nor on the group is pre-configured. Take G =
    // 10, 20, 30, N = 20, 30 and D = 30, 40, without dependencies. Then 10 goes to preconfigure,
    // 20 to configure and 40 to deconfigure, while 30 is left as it is.
    for (const ComponentEntity& component : chosen) {
        const int id = static_cast<int>(component.getint64(ComponentEntity::packageId));
        if (!hasPackage(onNode, id) && !hasPackage(onGroup, id)) {
            preconfigure.push_back(fromComponent(component));
            log.LogMessageV(function, NX_LOG_INFO,
                            "Included Package [id=%d] to the Pre-Configure cluster group request.", id);
        }
    }
    // This loop must follow the one above, because it leaves out what went to preconfigure. What
    // remains is on the node but not yet on the group.
    for (const ComponentEntity& component : chosen) {
        const int id = static_cast<int>(component.getint64(ComponentEntity::packageId));
        if (!hasPackage(onGroup, id) && !hasPackage(preconfigure, id)) {
            configure.push_back(fromComponent(component));
            log.LogMessageV(function, NX_LOG_INFO, "Included Package [id=%d] to the Configure cluster group request.",
                            id);
        }
    }
    // The dependencies join the list here and may include packages that the node does not have.
    // They are filtered against N only in the combined list below.
    if (!configure.empty())
        GetDependencyPackages(configure, true);

    // The combined list is what a newly added node gets: the group's packages present in N, then
    // the new ones present in N. In the example above it is 30, 20.
    newAndExisting.clear();
    for (const PackageInformation& package : onGroup)
        if (hasPackage(onNode, packageIdOf(package))) {
            newAndExisting.push_back(package);
            log.LogMessageV(function, NX_LOG_INFO,
                            "Included existing package [id=%d] in the new and existing package list.",
                            packageIdOf(package));
        }
    for (const PackageInformation& package : configure)
        if (hasPackage(onNode, packageIdOf(package))) {
            newAndExisting.push_back(package);
            log.LogMessageV(function, NX_LOG_INFO, "Included new package [id=%d] in the new and existing package list.",
                            packageIdOf(package));
        }
    // With existing packages included, the combined list replaces configure, so kept nodes are
    // sent the existing packages again too. In the example configure changes from 20 to 30, 20.
    // Packages missing from N drop out.
    if (withExisting)
        configure = newAndExisting;

    // The choice is expanded only now. Done earlier, dependencies would have been sorted into the
    // lists above as if chosen. Left out, a package the group needs would be removed: with 10
    // chosen, 10 depending on 5, and D = 5, 10, 40, only 40 is to go.
    if (!chosen.empty())
        GetDependencyPackages(chosen, true);
    for (const PackageInformation& package : onGroup) {
        const int id = packageIdOf(package);
        const bool stillChosen = std::any_of(chosen.begin(), chosen.end(), [id](const ComponentEntity& c) {
            return c.getint64(ComponentEntity::packageId) == id;
        });
        if (!stillChosen) {
            deconfigure.push_back(package);
            log.LogMessageV(function, NX_LOG_INFO, "Included Package [id=%d] to the DeConfigure cluster group request.",
                            id);
        }
    }
    if (preconfigure.empty() && configure.empty() && deconfigure.empty())
        log.LogMessage(function, NX_LOG_INFO, "No Packages identified to be preconfigured, configured or deconfigured");
    return 0;
}

// Sorts nodes into new, kept and removed, gets the package lists, and leaves the building to
// GenerateConfigureDeConfigureRequest. The three outputs are assigned nowhere else, so after an
// error or when nothing is to be done they hold what the caller passed in. Callers should start
// them at null.
int FormConfigureDeConfigureRequest(SetClientPropertiesRequest* request, ClientSetup*& configure,
                                    ClientSetup*& deconfigure, ClientSetup*& preconfigure)
{
    const char* function = "FormConfigureDeConfigureRequest";
    NXKelLog log;
    if (!request)
        return -1;
    const std::string groupName = groupNameOf(*request);
    if (groupName.empty()) {
        log.LogMessage(function, NX_LOG_ERROR,
                       "Cluster Group client name is missng in the request received from the GUI.");
        return -10;
    }

    unsigned long groupId = 0;
    // Stays empty for a group that is not recorded, so each listed node then counts as new and
    // none as removed.
    std::vector<unsigned long> mapped;
    NxAPP_VMToPMMap map(nullptr);
    NXClient group(groupName, false, 0);
    if (group.lookup(nullptr) != 0) {
        log.LogMessageV(function, NX_LOG_INFO,
                        "The client [%s] doesn't exist in the orbis. So this is a Configure request.",
                        groupName.c_str());
    } else {
        group.getClientId(groupId, nullptr);
        unsigned long status = 0;
        group.getStatus(status, nullptr);
        const bool statusBit = (status & 2) != 0;
        map.GetAllPMsMappedToAVM(groupId, mapped);
        const bool anyMapped = !mapped.empty();
        // The first read only shows whether any node is mapped. Unless the status bit is set and
        // no node was found, the map is read again into an emptied list, and this time a failure
        // ends the call with -1.
        if (!statusBit || anyMapped) {
            mapped.clear();
            if (map.GetAllPMsMappedToAVM(groupId, mapped) != 0) {
                log.LogMessageV(function, NX_LOG_ERROR,
                                "Failed to get the physical clients mapped to this cluster group client (%lu=%s).",
                                groupId, groupName.c_str());
                return -1;
            }
        } else {
            mapped.clear();
        }
    }

    std::vector<int> newNodes;
    std::vector<int> keptNodes;
    std::vector<int> removedNodes;
    std::vector<int> listedIds;
    if (const CNMessageList* nodes = listedNodes(*request))
        for (const CNMessageBase& node : *nodes) {
            const int id = static_cast<int>(node.getint64(ClientEntity::clientId));
            // An id of 0 names no client, so the node is passed over without refusing the request.
            if (id == 0)
                continue;
            // One refused node ends the whole request with -10. This happens before any output is
            // assigned, so no partial request is left behind.
            if (!nodeAllowed(id, groupId, log, function))
                return -10;
            // Recorded for new and kept nodes alike. The two loops below take a node missing from
            // this list as one the console dropped.
            listedIds.push_back(id);
            const bool isMapped =
                std::find(mapped.begin(), mapped.end(), static_cast<unsigned long>(id)) != mapped.end();
            // Take mapped nodes 11, 12 and 14, with 12 pending, and listed nodes 11, 12 and 13.
            // Then 11 is kept, 12 and 13 are new, and 14 is removed by the next loop.
            if (isMapped && !IsClusterGroupNodePending(groupName, static_cast<unsigned long>(id))) {
                keptNodes.push_back(id);
            } else if (isMapped) {
                // Mapped, but the node never confirmed its configuration.
                newNodes.push_back(id);
                log.LogMessageV(function, NX_LOG_INFO,
                                "Included client [id=%d] to the Configure cluster group request again: its "
                                "configuration was not confirmed.",
                                id);
            } else {
                newNodes.push_back(id);
                log.LogMessageV(function, NX_LOG_INFO,
                                "Included client [id=%d] to the Configure cluster group request.", id);
            }
        }
    // A mapped node that the console no longer lists leaves the group. An empty list therefore
    // removes all mapped nodes.
    for (unsigned long id : mapped)
        if (std::find(listedIds.begin(), listedIds.end(), static_cast<int>(id)) == listedIds.end()) {
            removedNodes.push_back(static_cast<int>(id));
            log.LogMessageV(function, NX_LOG_INFO, "Included client [id=%d] to the DeConfigure cluster group request.",
                            static_cast<int>(id));
        }
    // Nodes whose map entry a de-configure removed but which never confirmed
    // it are de-configured again, unless the console lists them again.
    std::vector<unsigned long> unconfirmed;
    // A failed read ends the call. Going on would silently leave those nodes configured, since the
    // map no longer names them.
    if (const int rc = ClusterGroupNodesPendingDeconfigure(groupName, unconfirmed); rc != 0) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to read the nodes left to de-configure for [%s]. Error [%d]",
                        groupName.c_str(), rc);
        return -1;
    }
    for (unsigned long id : unconfirmed) {
        const int node = static_cast<int>(id);
        // A node listed again is already sorted as new or kept, and a mapped or removed one was
        // handled above. Without these tests it could get a second entry or be configured and
        // de-configured in one pass.
        if (std::find(listedIds.begin(), listedIds.end(), node) != listedIds.end() ||
            std::find(removedNodes.begin(), removedNodes.end(), node) != removedNodes.end() ||
            std::find(mapped.begin(), mapped.end(), id) != mapped.end())
            continue;
        removedNodes.push_back(node);
        log.LogMessageV(function, NX_LOG_INFO,
                        "Included client [id=%d] to the DeConfigure cluster group request again: its "
                        "de-configuration was not confirmed.",
                        node);
    }

    Packages configurePackages;
    Packages deconfigurePackages;
    Packages preconfigurePackages;
    Packages newAndExisting;
    int groupPackageCount = 0;
    bool packagesFromConsole = false;
    GetPackageToBeConfiguredDeConfigured(request, configurePackages, deconfigurePackages, preconfigurePackages,
                                         newAndExisting, groupPackageCount, packagesFromConsole);

    // Kept nodes do not count here: with no package change there is nothing to send them. The
    // outputs stay untouched and the result is 0, so callers must look at the pointers to see
    // whether there is work.
    if (newNodes.empty() && removedNodes.empty() && configurePackages.empty() && deconfigurePackages.empty() &&
        preconfigurePackages.empty()) {
        log.LogMessage(function, NX_LOG_INFO, "Nothing to be preconfigured, configured or deconfigured");
        return 0;
    }
    return GenerateConfigureDeConfigureRequest(request, configure, deconfigure, preconfigure, newNodes, removedNodes,
                                               keptNodes, configurePackages, deconfigurePackages, preconfigurePackages,
                                               newAndExisting, groupPackageCount, packagesFromConsole);
}

int GenerateConfigureDeConfigureRequest(SetClientPropertiesRequest* request, ClientSetup*& configure,
                                        ClientSetup*& deconfigure, ClientSetup*& preconfigure,
                                        std::vector<int>& newNodes, std::vector<int>& removedNodes,
                                        std::vector<int>& keptNodes, Packages& configurePackages,
                                        Packages& deconfigurePackages, Packages& preconfigurePackages,
                                        Packages& newAndExistingPackages, int /*groupPackageCount*/,
                                        bool packagesFromConsole)
{
    using namespace NXInstallManager;
    // These conditions cover the loops below: wherever an entry is appended, its request has been
    // created. Change them together, or appendEntry gets a pointer that was not set here. A
    // request that is not needed leaves its output as it was.
    if (!newNodes.empty() || !configurePackages.empty())
        configure = newRequest(CONFIGURE_CLUSTER_GROUP, RequestType_CLIENT_WITH_PACKAGES);
    if (!removedNodes.empty() || !deconfigurePackages.empty())
        deconfigure = newRequest(DECONFIGURE_CLUSTER_GROUP, RequestType_CLIENT_WITH_PACKAGES);
    // A pre-configure has the operation type of a configure and differs in its request type.
    if (!preconfigurePackages.empty())
        preconfigure = newRequest(CONFIGURE_CLUSTER_GROUP, RequestType_PRE_CONFIGURE);

    // A new node gets the combined list, existing packages included, because it has nothing of the
    // group yet. When that list is empty the entry goes without a package list. The log location
    // is sent to new nodes only.
    for (int node : newNodes)
        appendEntry(configure, nodeEntry(*request, node, true,
                                         newAndExistingPackages.empty() ? nullptr : &newAndExistingPackages));
    // A node that leaves the group gets no package list. The Hubnode step then fills in every
    // package of the group client, so nothing of the group stays on it.
    for (int node : removedNodes)
        appendEntry(deconfigure, nodeEntry(*request, node, false, nullptr));
    // Kept nodes lose just the packages no longer chosen, if the console sent a choice. If it sent
    // none, the list is left out and they are de-configured completely. With D = 30, 40 and 30
    // chosen the entry names 40, and with no choice it names nothing.
    if (!deconfigurePackages.empty())
        for (int node : keptNodes)
            appendEntry(deconfigure,
                        nodeEntry(*request, node, false, packagesFromConsole ? &deconfigurePackages : nullptr));
    // Kept nodes already have the group's packages, so they get the configure list rather than the
    // combined one. The two are equal when existing packages are included.
    if (!configurePackages.empty())
        for (int node : keptNodes)
            appendEntry(configure, nodeEntry(*request, node, false, &configurePackages));
    // New and kept nodes both get the packages to be pre-configured, so one node may appear in the
    // configure and in the pre-configure request. Removed nodes are left out.
    if (!preconfigurePackages.empty()) {
        for (int node : newNodes)
            appendEntry(preconfigure, nodeEntry(*request, node, true, &preconfigurePackages));
        for (int node : keptNodes)
            appendEntry(preconfigure, nodeEntry(*request, node, false, &preconfigurePackages));
    }
    return 0;
}
