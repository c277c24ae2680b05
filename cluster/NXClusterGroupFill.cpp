// Completion of cluster-group requests before they run: each entry given its
// node's identity, directories and properties, and the group's locations.
#include "cluster/NXClusterGroupFill.h"

#include <algorithm>
#include <string>
#include <vector>

#include "application/NXInstallMgrCommon.h"
#include "application/NXInstallMgrExchange.h"
#include "application/NXInstallMgrJobs.h"
#include "application/NXInstallMgrSurvey.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallUtils.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

using App::ClientInfo;
using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;
using NXInstallManager::Components;
using NXInstallManager::PackageInformation;
using NxEntities::ClientEntity;

// The installation-directory selector under which a node's directory is read.
constexpr int kInstallDirectorySelector = 4;
// The release of a node whose release string cannot be read.
constexpr const char* kDefaultRelease = "11.0";

// Package ids of the media agent and of file replication, whose locations
// the completion adds for the group. Only the UNIX and Windows media agents
// get the group's media-agent configuration and the index-cache fallback;
// the NetWare one (NX_PACKAGE_NETWARE_MEDIA_AGENT) is left out on purpose and
// completed as any other package.
constexpr int kMediaAgentPackages[] = {NX_PACKAGE_UNIX_MEDIA_AGENT, NX_PACKAGE_WINDOWS_MEDIA_AGENT};
// A package with one of these ids gets a log location in the replication driver's settings, even
// when the group is not recorded yet.
constexpr int kFileReplicationPackages[] = {1114, 451};

// Package ids of the mail-server agents (the database-server agent is
// NX_PACKAGE_EXCHANGE_DATABASE_AGENT).
constexpr int kExchangeMailboxAgents[] = {152, 153, 155, 157, 158, 403};
constexpr int kExchangeWebFolderAgent = 154;
constexpr int kSQLServerAgent = 353;
// The version of a database agent whose version cannot be read, and the
// first version whose database account is read.
constexpr unsigned long kDefaultExchangeVersion = 10;
constexpr unsigned long kExchangeVersionWithAccount = 12;

// Taking the array by reference lets the compiler deduce its length, so an id can be added to a
// table without changing a count elsewhere.
template <std::size_t N>
bool oneOf(const int (&ids)[N], int id)
{
    return std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
}

int packageIdOf(const CNMessageBase& package)
{
    return static_cast<int>(package.getint64(PackageInformation::packageId));
}

// Whole-record equality: the same fields with the same values, as the XML
// text of both records shows them.
bool sameRecord(const CNMessageBase& a, const CNMessageBase& b)
{
    std::string left;
    std::string right;
    // A record that fails to serialize counts as different from the other one, so a failure here
    // removes a package from the common list rather than keeping it. The comparison is on exact
    // text: two records with the same package id but one differing field are not equal.
    return a.serialize(left) == 0 && b.serialize(right) == 0 && left == right;
}

const CNMessageList* packagesOf(const ClientsComposition& entry)
{
    // Null means that the entry has no components or no package list. Callers use this to tell an
    // entry that still needs packages from one that brought its own, so a list that is present
    // counts even if it has no elements.
    const CNMessageBase* components = entry.getObjectAccessor(ClientsComposition::components);
    return components ? components->getlistobject(Components::packages) : nullptr;
}

// The path of the entry's job-results directory (empty when absent).
std::string jobResultsPathOf(const App::Client& client)
{
    const CNMessageBase* directory = client.getObjectAccessor(App::Client::jobResultsDir);
    return directory ? directory->getstring(App::FilePath::path) : std::string();
}

// A job-results directory whose account names no user loses the account.
void dropUnnamedJobResultsAccount(App::Client& client)
{
    const CNMessageBase* directory = std::as_const(client).getObjectAccessor(App::Client::jobResultsDir);
    const CNMessageBase* account = directory ? directory->getObjectAccessor(App::FilePath::userAccount) : nullptr;
    // An absent account needs no change, and neither does one with a user name. Only an account
    // that is present with an empty user name goes on to the replacement below.
    if (!account || !account->getstring(Common::UserPassword::userName).empty())
        return;
    // The directory is rebuilt with its path alone, which is how the account disappears. A field
    // other than the path that should survive has to be copied here as well.
    App::FilePath kept;
    kept.setXmlWriteFlag(true);
    if (directory->isSet(App::FilePath::path))
        kept.setstring(App::FilePath::path, directory->getstring(App::FilePath::path));
    client.setObjectAccessor(App::Client::jobResultsDir, kept);
}

// The values of the node and the group that complete one entry.
struct NodeValues {
    std::string name;
    std::string hostName;
    std::string installDirectory;
    std::string guid;
    int nxdPort = 0;
    int evmgrcPort = 0;
    // Needed only to look up the release string, and then only when the entry does not already
    // carry one.
    unsigned long releaseId = 0;
};

// The caller looks the node up first and stops on failure, so this runs only on a record that was
// found.
void readNode(NXClient& node, NodeValues& values)
{
    node.getName(values.name, nullptr);
    node.getNXDPort(values.nxdPort, nullptr);
    node.getevmgrcPort(values.evmgrcPort, nullptr);
    node.getNetworkHostname(values.hostName, nullptr);
    node.getInstallDirectory(values.installDirectory, kInstallDirectorySelector, nullptr);
    node.getReleaseId(values.releaseId, nullptr);
    node.getGUIDStr(values.guid, nullptr);
}

// Writes the node's client properties, operating system, build and release
// into the entry's client.
void writeNodeProperties(unsigned long nodeId, const NodeValues& values, App::Client& client, App::ClientProps& props)
{
    // Two sources are combined here: the node's client properties give the processor count, byte
    // order, binary set, build and operating-system text, while the database query further down
    // gives the operating-system type, subtype, platform, version and id.
    ClientProperties properties(nodeId);
    int cpuCount = 0;
    int byteOrder = 0;
    int binarySetId = 0;
    std::string osInfo;
    std::string build;
    properties.getCPUCount(cpuCount, nullptr);
    properties.getMachineByteOrder(byteOrder, nullptr);
    properties.getBinarySetID(binarySetId, nullptr);
    properties.getKelOSInfo(osInfo, nullptr);
    properties.getPelorusBuild(build, nullptr);
    props.setXmlWriteFlag(true);
    props.setint64(App::ClientProps::cpuCount, cpuCount);
    // The byte order is a number in the client properties but a text field in the message, so a
    // value of 1 is written as "1".
    props.setstring(App::ClientProps::byteOrder, std::to_string(byteOrder));
    props.setint64(App::ClientProps::binarySetId, binarySetId);

    // The OS information text: name, version, display version, processor.
    std::string version;
    std::string displayVersion;
    std::string name;
    std::string processor;
    // All the output arguments are strings and their order differs from the order in the text:
    // version comes first here and name third. A swapped pair would still compile. The version
    // part is not written to the message; the version stored below comes from the database query.
    UtilSplitOsInformation(osInfo, version, displayVersion, name, processor);
    std::string osType;
    std::string osSubType;
    std::string platformType;
    std::string osVersion;
    int osId = 0;
    NXKelOperatingSystem(nullptr).GetKELOperatingSystemInfoByClientId(static_cast<int>(nodeId), osType, osSubType,
                                                                      platformType, osVersion, &osId);
    auto* os = client.getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, true);
    os->setXmlWriteFlag(true);
    os->setstring(App::OperatingSystem::osType, osType);
    os->setstring(App::OperatingSystem::osVersion, osVersion);
    os->setstring(App::OperatingSystem::platformType, platformType);
    os->setstring(App::OperatingSystem::osSubType, osSubType);
    os->setint64(App::OperatingSystem::osId, osId);
    // The display part holds the names split from the node's text, next to the database values in
    // its parent, so the two kinds of description stay apart.
    auto* display = os->getObjectAccessor<App::OSDisplayInfo>(App::OperatingSystem::displayInfo, true);
    display->setXmlWriteFlag(true);
    display->setstring(App::OSDisplayInfo::osName, name);
    display->setstring(App::OSDisplayInfo::osDisplayVersion, displayVersion);
    display->setstring(App::OSDisplayInfo::processorType, processor);

    auto* versionInfo = client.getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, true);
    versionInfo->setXmlWriteFlag(true);
    versionInfo->setstring(App::VersionInfo::buildString, build);
    auto* release = versionInfo->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, true);
    // A release already present in the entry is kept. Otherwise it is looked up from the node's
    // release id, and both a failed lookup and an empty answer fall back to the default, so the
    // field is not left empty.
    if (release->getstring(NxEntities::ReleaseEntity::releaseString).empty()) {
        std::string releaseString;
        if (!NxInstallManagerDBReader(nullptr).GetReleaseStringFromReleaseId(releaseString,
                                                                             static_cast<int>(values.releaseId)) ||
            releaseString.empty())
            releaseString = kDefaultRelease;
        release->setXmlWriteFlag(true);
        release->setstring(NxEntities::ReleaseEntity::releaseString, releaseString);
    }
}

// The media-agent and replication locations of the group, for one package
// of a configure request.
void fillGroupLocations(CNMessageBase& package, Components& components, unsigned long groupId,
                        const std::string& jobResultsPath, const std::string& groupName, NXKelLog& log,
                        const char* function)
{
    const int id = packageIdOf(package);
    // A group that is not recorded has id 0 and no stored configuration to read, so its
    // media-agent part is not created here, and the index-cache fallback does not apply to it
    // either.
    if (oneOf(kMediaAgentPackages, id) && groupId != 0) {
        auto* mediaAgent = components.getObjectAccessor<NXInstallManager::MediaAgent>(Components::mediaAgent, true);
        mediaAgent->setXmlWriteFlag(true);
        // A nonzero code means that the stored configuration was not obtained. Only then does the
        // job-results path stand in as the index-cache location, and only if there is such a path.
        if (GetMAConfiguration(groupId, mediaAgent, nullptr, nullptr) != 0 && !jobResultsPath.empty()) {
            mediaAgent->getObjectAccessor(NXInstallManager::MediaAgent::indexCacheLocation, true)
                ->setstring(App::FilePath::path, jobResultsPath);
            log.LogMessageV(function, NX_LOG_INFO,
                            "Using job results location for index cache also for the cluster client [%s]",
                            groupName.c_str());
        }
    }
    if (oneOf(kFileReplicationPackages, id)) {
        std::string location;
        // With group id 0 the database is not asked, and the location stays empty so that the
        // fallback below decides. For a new group with job-results path "/jr", the log location
        // becomes "/jr"; for a recorded group with its own location, that location wins.
        if (groupId != 0)
            ClientProperties(groupId).getFLRlogFileLocation(location, nullptr);
        if (location.empty() && !jobResultsPath.empty()) {
            location = jobResultsPath;
            log.LogMessageV(function, NX_LOG_INFO,
                            "VLR log location is not available in the database. Using job results location for VLR "
                            "log location also for the cluster client [%s]",
                            groupName.c_str());
        }
        // The driver part is created only when there is a location to put in it, so a group with
        // neither a stored location nor a job-results path gets no empty driver settings.
        if (!location.empty()) {
            auto* driver = components.getObjectAccessor(Components::vlrDriver, true);
            driver->setXmlWriteFlag(true);
            driver->setstring(NXInstallManager::VLRDriver::logFileLocation, location);
        }
    }
}

} // namespace

// Completes the request in place in three walks over its entries. The first reads each node and
// its group, and gathers the packages the nodes share; the second gives those packages to entries
// without a list; the third stamps the operating-system type and, except for a de-configure, adds
// the group's locations. Fields of the request as a whole follow. It returns 0 on success, -10
// when an entry names no node, and -1 for a null request or a failed read. After an error, entries
// already visited stay changed.
int FillMissingInfoForClusterConfigDeConfigRequest(ClientSetup*& request,
                                                   NXInstallManager::KELOperationType operationType)
{
    const char* function = "FillMissingInfoForClusterConfigDeConfigRequest";
    NXKelLog log;
    if (!request)
        return -1;
    request->setXmlWriteFlag(true);
    const bool deconfigure = operationType == NXInstallManager::DECONFIGURE_CLUSTER_GROUP;

    std::vector<PackageInformation> common; // the packages every node read so far has
    std::string requestOsType;
    unsigned long groupId = 0;
    unsigned long nodeId = 0;
    std::string generatedPassword;
    bool passwordGenerated = false;
    // The last entry's group and job-results path, used after the walk.
    std::string groupName;

    CNMessageList* entries = request->getlistobject(ClientSetup::clients, false);
    if (entries)
        for (CNMessageBase& item : *entries) {
            auto& entry = static_cast<ClientsComposition&>(item);
            auto* info = entry.getObjectAccessor<ClientInfo>(ClientsComposition::clientInfo, false);
            CNMessageList* nodes = info ? info->getlistobject(ClientInfo::physicalClients, false) : nullptr;
            // Only the first node of an entry is used, and it is read by id, so an entry without a
            // set id cannot be completed and ends the whole call.
            if (!nodes || nodes->size() == 0 || !nodes->begin()->isSet(ClientEntity::clientId)) {
                log.LogMessage(function, NX_LOG_ERROR, "Physical Client information is missing in request message");
                return -10;
            }
            CNMessageBase& node = *nodes->begin();
            nodeId = static_cast<unsigned long>(node.getint64(ClientEntity::clientId));
            // The client and its entity are created if absent, so the writes below always have a
            // target. The name in that entity is the group's, whereas the node's own name is in
            // the physical client list.
            auto* client = info->getObjectAccessor<App::Client>(ClientInfo::client, true);
            auto* groupEntity = client->getObjectAccessor<ClientEntity>(App::Client::clientEntity, true);
            groupName = groupEntity->getstring(ClientEntity::clientName);

            NXClient nodeRecord(nodeId);
            // Unlike a missing group, a missing node is an error: its ports, directory and
            // properties have no other source.
            if (const int rc = nodeRecord.lookup(nullptr); rc != 0) {
                log.LogMessageV(function, NX_LOG_ERROR, "Client Lookup failed for client name [%d]. Error String [%s]",
                                static_cast<int>(nodeId), nodeRecord.getErrorString(rc));
                return -1;
            }
            NodeValues values;
            readNode(nodeRecord, values);
            entry.setXmlWriteFlag(true);

            // Reset for each entry, so that a group that is not found does not keep the id of the
            // group before it. After the walk it belongs to the last entry and is what the group's
            // locations are read with.
            groupId = 0;
            std::string groupGuid;
            std::string groupPassword;
            NXClient group(groupName, false, 0);
            // Not finding the group is an expected case, as for a group being configured for the
            // first time. It leads to a new password and to no GUID from the database, not to an
            // error.
            const bool groupExists = group.lookup(nullptr) == 0;
            if (!groupExists) {
                log.LogMessageV(function, NX_LOG_INFO,
                                "Cannot get the cluster group client GUID because the client [%s] doesn't exist in the "
                                "orbis.",
                                groupName.c_str());
            } else {
                std::string groupHost;
                group.getClientId(groupId, nullptr);
                group.getGUIDStr(groupGuid, nullptr);
                group.getNetworkHostname(groupHost, nullptr);
                group.getPassword(groupPassword, nullptr);
                // For a recorded group the stored host name replaces the one in the request; for a
                // new group the request's own host name stays. The client properties take theirs
                // from this field later, so this has to come first.
                groupEntity->setstring(ClientEntity::hostName, groupHost);
            }

            client->setXmlWriteFlag(true);
            // The ports and the install directory come from the physical node, because the group's
            // client runs on that node's installation.
            client->setint64(App::Client::nxdPort, values.nxdPort);
            client->setint64(App::Client::evmgrcPort, values.evmgrcPort);
            client->setstring(App::Client::installDirectory, values.installDirectory);
            // An empty GUID is not written, so a value that came with the request is not blanked.
            if (!groupGuid.empty())
                groupEntity->setstring(ClientEntity::GUID, groupGuid);
            node.setXmlWriteFlag(true);
            node.setstring(ClientEntity::hostName, values.hostName);
            node.setstring(ClientEntity::clientName, values.name);
            node.setstring(ClientEntity::GUID, values.guid);

            // The group's own password goes to its nodes in its stored form; a
            // group not recorded yet gets one new password for the request.
            if (groupExists) {
                client->setstring(App::Client::password, groupPassword);
            } else {
                // The flag keeps the password the same over all entries. With three nodes and a
                // new group, the first entry generates it and the other two reuse it; generating
                // one for each entry would give one group three different passwords.
                if (!passwordGenerated) {
                    GenerateClientPassword(generatedPassword);
                    passwordGenerated = true;
                }
                client->setstring(App::Client::password, generatedPassword);
            }

            auto* props = info->getObjectAccessor<App::ClientProps>(ClientInfo::clientProps, true);
            writeNodeProperties(nodeId, values, *client, *props);
            // Written after the node's properties, because these two describe the group: it is
            // marked as a virtual client and carries the group's host name, while the processor
            // count and similar values remain the node's.
            props->setint64(App::ClientProps::isVirtualClient, 1);
            props->setstring(App::ClientProps::hostName, groupEntity->getstring(ClientEntity::hostName));
            // Read back from what was just written to the entry. Each entry overwrites it, so the
            // third walk stamps the last entry's type on the packages.
            requestOsType =
                std::as_const(*client).getObjectAccessor(App::Client::osInfo)->getstring(App::OperatingSystem::osType);
            dropUnnamedJobResultsAccount(*client);

            // A de-configure request works on the packages it names, so nothing is read from the
            // node's installed list and nothing is gathered in the common list.
            if (deconfigure)
                continue;
            // An entry that brought its own packages keeps them. Its node is not read for packages
            // and so has no influence on the common list either.
            if (packagesOf(entry)) {
                log.LogMessageV(function, NX_LOG_INFO,
                                "Package info already set for the phy-client<->clustergroup [%s<->%s]",
                                values.name.c_str(), groupName.c_str());
                continue;
            }
            ClientsComposition nodeConfig;
            NxInstallManagerDBReader reader(nullptr);
            if (reader.GetInstalledClientConfigAndPackages(nodeId, &nodeConfig, false) != 0) {
                log.LogMessageV(function, NX_LOG_ERROR, "Failed to get client details by client id [%d]",
                                static_cast<int>(nodeId));
                return -1;
            }
            const CNMessageList* nodePackages = packagesOf(nodeConfig);
            // A node with nothing installed ends the request, because there would be no package
            // for the group to take over from it.
            if (!nodePackages || nodePackages->size() == 0) {
                log.LogMessageV(function, NX_LOG_ERROR, "No packages found for physical client [%s]",
                                values.name.c_str());
                return -1;
            }
            if (common.empty()) {
                for (const CNMessageBase& package : *nodePackages)
                    common.push_back(static_cast<const PackageInformation&>(package));
            } else {
                // Keeps only what this node also has, compared as whole records. If the list holds
                // packages A, B and C and this node has B, C and D, then B and C remain; D is not
                // added, since an earlier node lacked it.
                std::erase_if(common, [nodePackages](const PackageInformation& package) {
                    return std::none_of(nodePackages->begin(), nodePackages->end(),
                                        [&package](const CNMessageBase& other) { return sameRecord(package, other); });
                });
            }
        }

    if (entries) {
        // This needs its own walk, because the common list is final only after the last node has
        // been read. With nothing in common, the entries without a package list stay without one.
        if (!common.empty())
            for (CNMessageBase& item : *entries) {
                auto& entry = static_cast<ClientsComposition&>(item);
                if (packagesOf(entry))
                    continue;
                auto* components = entry.getObjectAccessor<Components>(ClientsComposition::components, true);
                components->setXmlWriteFlag(true);
                CNMessageList* list = components->getlistobject(Components::packages, true);
                for (const PackageInformation& package : common)
                    list->push_back(package);
            }
        // Runs for de-configure requests too, so their packages also get the operating-system
        // type. It comes after the second walk so that packages just added are completed like
        // those that came with the request.
        for (CNMessageBase& item : *entries) {
            auto& entry = static_cast<ClientsComposition&>(item);
            auto* components = entry.getObjectAccessor<Components>(ClientsComposition::components, false);
            CNMessageList* list = components ? components->getlistobject(Components::packages, false) : nullptr;
            if (!list)
                continue;
            const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
            const auto* client =
                info ? static_cast<const App::Client*>(info->getObjectAccessor(ClientInfo::client)) : nullptr;
            // Taken from this entry's own client, so the fallback location can differ from entry
            // to entry even though the group id is shared.
            const std::string jobResultsPath = client ? jobResultsPathOf(*client) : std::string();
            for (CNMessageBase& package : *list) {
                package.setXmlWriteFlag(true);
                package.setstring(PackageInformation::osType, requestOsType);
                if (!deconfigure)
                    fillGroupLocations(package, *components, groupId, jobResultsPath, groupName, log, function);
            }
        }
    }

    auto* hubnode = request->getObjectAccessor<NXInstallManager::HubnodeInfo>(ClientSetup::hubnodeInfo, true)
                        ->getObjectAccessor(NXInstallManager::HubnodeInfo::hubnodeClient, true);
    hubnode->setXmlWriteFlag(true);
    hubnode->setstring(ClientEntity::clientName, NXPI_PlatformBase::getHubnodeHostClientName());
    hubnode->setstring(ClientEntity::hostName, NXPI_PlatformBase::getHubnodeHostHostName());

    std::string instance;
    // The node id is still that of the last entry visited, or 0 if the request has no entries.
    ClientProperties(nodeId).getPelorusInstanceName(instance, nullptr);
    request->setstring(ClientSetup::instanceName, instance);

    int oemId = 0;
    // A failed read resets the value, so whatever the call may have left in it is not sent.
    if (!NXPI_OEM().getOEMID(0, oemId, nullptr))
        oemId = 0;
    request->setint64(ClientSetup::oemId, oemId);

    request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
    // The request type above is always overwritten, but this flag and the locale are only
    // defaults: a value set by the caller is kept.
    if (!request->isSet(ClientSetup::remoteClient))
        request->setint64(ClientSetup::remoteClient, 1);
    if (!request->isSet(ClientSetup::localeId))
        request->setint64(ClientSetup::localeId, 0);
    return 0;
}

// Returns true for code 100 as well as for 0. In the case of 100 the caller's starting value
// matters, so appType must be initialised before the call, as the mail-server completion does with
// 0.
bool GetAppTypeForPackage(int packageId, int& appType)
{
    const char* function = "GetAppTypeForPackage";
    NXKelLog log;
    const int rc = NXKelPackageMap(nullptr).GetAppTypeByPackageId(packageId, appType);
    if (rc == 0 || rc == 100) {
        log.LogMessageV(function, NX_LOG_INFO, "Package id [%d] has application type [%d].", packageId, appType);
        return true;
    }
    log.LogMessageV(function, NX_LOG_INFO, "Failed to get the application type of package id [%d].", packageId);
    return false;
}

// Looks for the first entry that has packages and a named node that can be looked up, then reads
// the mail-server settings of that node for each agent package in the entry. Failures are logged
// and not returned, so the request goes on with what could be read.
void FillMissingInfoForExchangePackagesForClusterGroupClient(ClientSetup*& request)
{
    const char* function = "FillMissingInfoForExchangePackagesForClusterGroupClient";
    NXKelLog log;
    if (!request)
        return;
    request->setXmlWriteFlag(true);
    bool databaseDone = false;
    bool mailboxDone = false;
    bool anyDone = false;
    CNMessageList* entries = request->getlistobject(ClientSetup::clients, false);
    if (!entries)
        return;
    for (CNMessageBase& item : *entries) {
        auto& entry = static_cast<ClientsComposition&>(item);
        auto* components = entry.getObjectAccessor<Components>(ClientsComposition::components, false);
        CNMessageList* packages = components ? components->getlistobject(Components::packages, false) : nullptr;
        if (!packages)
            continue;
        const CNMessageBase* info = entry.getObjectAccessor(ClientsComposition::clientInfo);
        const CNMessageList* nodes = info ? info->getlistobject(ClientInfo::physicalClients) : nullptr;
        // Here the node is found by name, not by id. The cluster completion writes that name into
        // the entry, so a request that lacks it should go through that function first.
        if (!nodes || nodes->size() == 0 || nodes->begin()->getstring(ClientEntity::clientName).empty())
            continue;
        const std::string nodeName = nodes->begin()->getstring(ClientEntity::clientName);
        NXClient node(nodeName, false, 0);
        if (const int rc = node.lookup(nullptr); rc != 0) {
            log.LogMessageV(function, NX_LOG_ERROR, "Client Lookup failed for client name [%s]. Error String [%s]",
                            nodeName.c_str(), node.getErrorString(rc));
            // A failed lookup moves on to the next entry, whereas an entry whose node is found
            // ends the outer loop once its packages are done.
            continue;
        }
        unsigned long clientId = 0;
        node.getClientId(clientId, nullptr);

        for (CNMessageBase& package : *packages) {
            components->setXmlWriteFlag(true);
            if (!package.isSet(PackageInformation::packageId))
                continue;
            const int id = packageIdOf(package);
            // A package without a row keeps the type given here: none.
            int appType = 0;
            // Type 0 means that the package has no application on the node, so there are no
            // properties to read under it.
            if (!GetAppTypeForPackage(id, appType) || appType == 0)
                continue;
            // Creates the server part on demand, so packages that are not mail-server agents do
            // not add one. The agent branches all write to the same part of this entry.
            const auto serverInfo = [components] {
                auto* server =
                    components->getObjectAccessor<NXInstallManager::KELServerInfo>(Components::serverInfo, true);
                server->setXmlWriteFlag(true);
                return server;
            };
            if (id == NX_PACKAGE_EXCHANGE_DATABASE_AGENT) {
                auto* server = serverInfo();
                // A nonzero code from the version read selects the default of 10. As 10 is below
                // 12, the account is then not requested either.
                unsigned long version = 0;
                if (GetSTXVersion(static_cast<int>(clientId), appType, version, nullptr) != 0)
                    version = kDefaultExchangeVersion;
                server->setint64(NXInstallManager::KELServerInfo::version, static_cast<std::int64_t>(version));
                auto* database =
                    components->getObjectAccessor<NXInstallManager::ExchangeDBInfo>(Components::exchangeDB, true);
                database->setXmlWriteFlag(true);
                // A null account tells the read below that none is wanted. Version 11 gives null;
                // version 12 creates the account part in the message and has it filled.
                auto* account = version >= kExchangeVersionWithAccount
                                    ? database->getObjectAccessor<Common::UserPassword>(
                                          NXInstallManager::ExchangeDBInfo::userAccount, true)
                                    : nullptr;
                bool differential = false;
                if (GetExchangeDBProperties(clientId, static_cast<unsigned long>(appType), server, account,
                                            &differential, nullptr, nullptr) != 0) {
                    log.LogMessageV(function, NX_LOG_INFO,
                                    "Failed to get Exchange DB server information for Package id [%d]", id);
                } else {
                    // Written only after a successful read, so a failure leaves the field unset
                    // and not as a false "no".
                    database->setint64(NXInstallManager::ExchangeDBInfo::bDifferentialBackup, differential ? 1 : 0);
                    databaseDone = true;
                    anyDone = true;
                }
            } else if (oneOf(kExchangeMailboxAgents, id)) {
                auto* server = serverInfo();
                auto* profile =
                    components->getObjectAccessor<NXInstallManager::ExchangeProfile>(Components::exchangeProfile, true);
                profile->setXmlWriteFlag(true);
                auto* account =
                    profile->getObjectAccessor<Common::UserPassword>(NXInstallManager::ExchangeProfile::account, true);
                if (GetExchangeMBProperties(clientId, static_cast<unsigned long>(appType), server, profile, account,
                                            nullptr, nullptr) != 0) {
                    log.LogMessageV(function, NX_LOG_INFO, "Failed to get Exchange MB information for Package id [%d]",
                                    id);
                } else {
                    mailboxDone = true;
                    anyDone = true;
                }
            } else if (id == kExchangeWebFolderAgent) {
                // This agent needs only the server information, so the profile and the account are
                // passed as null and no profile part is created for it.
                if (GetExchangeMBProperties(clientId, static_cast<unsigned long>(appType), serverInfo(), nullptr,
                                            nullptr, nullptr, nullptr) != 0)
                    log.LogMessageV(function, NX_LOG_INFO, "Failed to get Exchange MB information for Package id [%d]",
                                    id);
                else
                    anyDone = true;
            }
            // Once a database agent and a mailbox agent have both been read, the remaining
            // packages are not examined.
            if (databaseDone && mailboxDone && anyDone)
                break;
        }
        // One node's data serves the whole request.
        break;
    }
}

// Turns on automatic instance discovery in each entry that carries the SQL Server agent package.
// No node is looked up and no database is read, so it can run on entries whose node details are
// still incomplete. A null request or one without entries is left without this setting.
void FillMissingInfoForSQLAgentForClusterGroupClient(ClientSetup*& request)
{
    if (!request)
        return;
    request->setXmlWriteFlag(true);
    CNMessageList* entries = request->getlistobject(ClientSetup::clients, false);
    if (!entries)
        return;
    for (CNMessageBase& item : *entries) {
        auto* components =
            static_cast<ClientsComposition&>(item).getObjectAccessor<Components>(ClientsComposition::components, false);
        CNMessageList* packages = components ? components->getlistobject(Components::packages, false) : nullptr;
        if (!packages)
            continue;
        for (const CNMessageBase& package : *packages) {
            components->setXmlWriteFlag(true);
            if (packageIdOf(package) == kSQLServerAgent) {
                auto* agent = components->getObjectAccessor(Components::sqlAgent, true);
                agent->setXmlWriteFlag(true);
                agent->setint64(NXInstallManager::SQLAgentInfo::instanceAutoDiscovery, 1);
                // The setting belongs to the entry's components, not to the package, so one match
                // is enough. The outer loop goes on, and each further entry is checked for itself.
                break;
            }
        }
    }
}
