// Package and operating-system synchronisation of an installed client: the
// Hubnode's records of the client are brought in line with what it reports.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXPackageIds.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/imdb/NxKelBinarySet.h"

namespace {

// State text that recordSyncedPackage stores with each package row it writes.
constexpr const char* kPackageSyncState = "Package Sync";
// Name of a global parameter. A non-zero value makes the next sync of the Hubnode re-read its
// recorded packages before deciding removals; it is set to "0" once that read has succeeded.
constexpr const char* kHNSyncAfterDBUpgrade = "HNSyncAfterDBUpgrade";

// Third-party packages one client may have recorded when the configuration
// does not say (or says 0), and the most it can say that means anything: the
// whole third-party range (6000 to 7000).
constexpr unsigned long kDefaultThirdPartyPerClient = 10;
// Both ends of the range count: 7000 - 6000 + 1 = 1001.
constexpr unsigned long kThirdPartyRangeSize = 1001;
// Ids past that bound named in the sync's one line about them.
constexpr std::size_t kPastBoundIdsNamed = 5;

// "UpdateFlags"/"nMaxThirdPartyPackagesPerClient": a client reports its
// third-party packages itself, and each one it reports that the catalogue
// lacks becomes a catalogue row; recorded ones are never removed by a sync.
// The bound keeps one client (a peer may register one with no credential)
// from filling the catalogue, the log and the client list with the range.
int maxThirdPartyPackagesPerClient()
{
    // Starts at 0 so that a setting which getNumber does not fill in takes the same path as a
    // configured 0, namely the default.
    unsigned long most = 0;
    NXPlatformInfo::getNumber("UpdateFlags", "nMaxThirdPartyPackagesPerClient", &most);
    if (most == 0)
        most = kDefaultThirdPartyPerClient;
    // A configured 0 gives 10, 25 gives 25 and 5000 gives 1001. Capping before the cast also means
    // that the value always fits an int.
    return static_cast<int>(std::min(most, kThirdPartyRangeSize));
}

// The sizes are compared first because std::equal takes its length from the first range alone and
// would run past the end of a shorter second string.
bool equalsNoCase(const std::string& a, const char* b)
{
    const std::string other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(),
                                                  [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// The package ids (0 left out) of the entry's package nodes, in order.
std::vector<int> reportedPackageIds(const CNMessageList& packages)
{
    // Duplicates in the report are kept, so callers have to skip an id they have already handled.
    std::vector<int> ids;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const int id = static_cast<int>(packages[i].getint64(NXInstallManager::PackageInformation::packageId));
        if (id != 0)
            ids.push_back(id);
    }
    return ids;
}

bool contains(const std::vector<int>& ids, int id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The catalogue name given to a third-party package that a client reports
// and the shipped catalogue does not list.
std::string thirdPartyPackageName(int packageId)
{
    return "Third-party package " + std::to_string(packageId);
}

// "1, 2, 3": the ids as a message argument.
std::string joinIds(const std::vector<int>& ids)
{
    // The separator goes in front of each id except the first, so 3 and 7 give "3, 7" and an empty
    // list gives an empty string.
    std::string text;
    for (int id : ids)
        text += (text.empty() ? "" : ", ") + std::to_string(id);
    return text;
}

} // namespace

// Writes one install row and leaves the database code in m_nDBRetCode; false means that the
// failure is already logged under the caller's name, passed as function. The release id comes from
// the cached client, even when clientId names another client, as it does when a physical node's DB
// packages are recorded for the Hubnode.
bool NXInstallManagerClient::recordSyncedPackage(NXInstalledPackages& installedPackages, int clientId, int packageId,
                                                 const char* function)
{
    int row = 0;
    m_nDBRetCode = installedPackages.SetPackageInstallState(clientId, packageId, m_pCache->GetClientReleaseId(),
                                                            kPackageSyncState, 0, row);
    if (m_nDBRetCode == 0)
        return true;
    m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                        "Failed to set package install state for package id [%d], client id [%d]", packageId, clientId);
    return false;
}

// Compares the reported package ids with the recorded ones in two walks, one filling toAdd and one
// filling toRemove, and writes this client's additions and removals only after both are complete.
// A lookup failure during the walks therefore returns before any of its package rows has changed.
// True is also returned when there was nothing to compare: a virtual client, or an entry without a
// components node.
bool NXInstallManagerClient::SynchronizePackagesWithClient()
{
    using NXInstallManager::PackageInformation;
    const char* function = "SynchronizePackagesWithClient";
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    const std::string clientName = m_pCache->GetClientName();
    NXInstalledPackages installedPackages(m_pDBTran);
    NxAPP_VMToPMMap vmMap(m_pDBTran);
    ClientProperties properties(static_cast<unsigned long>(clientId));
    NxInstallManagerDBWriter writer(m_pDBTran);
    NxInstallManagerDBReader reader(m_pDBTran);
    bool synchronised = false;
    // Cleared only when the two sides already agree, so that the client states are rewritten only
    // after something was added or removed.
    bool updateStates = true;

    // Starts false, so the client is handled as an ordinary one unless the call sets the flag.
    bool virtualClient = false;
    properties.isVirtualClient(virtualClient, m_pDBTran);
    if (virtualClient) {
        m_nxLog.LogMessage(function, NX_LOG_DEBUG, "Skipping for virtual client");
        return true;
    }

    // Without a components node the client reported no package list: taking
    // it as empty would remove every package of the client.
    auto* components = m_pRequestEntry->getObjectAccessor<NXInstallManager::Components>(
        NXInstallManager::ClientsComposition::components, false);
    // A missing components node and a missing package list mean different things. Without the node
    // nothing is synchronised; with the node but no list, reportedIds is empty and every recorded
    // package that the removal walk does not exempt is uninstalled.
    CNMessageList* reported =
        components ? components->getlistobject(NXInstallManager::Components::packages, false) : nullptr;
    if (!components) {
        m_nxLog.LogMessageV(function, NX_LOG_INFO, "No package list reported by client %s; nothing to synchronize",
                            clientName.c_str());
        return true;
    }
    // The ids are copied out here because the entry's own package list is later cleared and
    // refilled with the packages to remove.
    const std::vector<int> reportedIds = reported ? reportedPackageIds(*reported) : std::vector<int>{};

    m_nxLog.LogMessageV(function, NX_LOG_DEBUG, "Started client synchronization for %s", clientName.c_str());

    bool physicalNode = false;
    bool virtualNode = false;
    // The codes 100 and 1004 are accepted like 0, and the flags then keep their initial false
    // unless the call set them. Any other code ends the sync, since the walks below depend on
    // physicalNode to leave DB packages alone.
    m_nDBRetCode = vmMap.IsPartOfCluster(static_cast<unsigned long>(clientId), physicalNode, virtualNode);
    if (m_nDBRetCode != 0 && m_nDBRetCode != 100 && m_nDBRetCode != 1004) {
        // A comparison that could not be made is no synchronisation.
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to determine if client %s is part of cluster",
                            clientName.c_str());
        RecordClientError(NX_MSG_SYNC_CLUSTER_CHECK_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                          clientName.c_str());
        return false;
    }

    // This has to run while the entry still holds the client's report, because the removal step
    // below overwrites that list.
    if (physicalNode)
        SynchronizePackagesDBPackagesForVirtualHN();

    // The additions are decided against this list. It may be replaced further down for the
    // Hubnode, but only after toAdd is complete.
    std::vector<int> installed;
    if (int rc = installedPackages.GetListOfInstalledPackages(clientId, installed); rc != 0) {
        m_nDBRetCode = rc;
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to get list of installed packages. Error %d", rc);
        return false;
    }

    // A package row refers to the package catalogue, so a reported package
    // is recorded only when the catalogue lists it. Third-party packages
    // (6000 to 7000) come from outside vendors and the shipped catalogue
    // lists none: such a package gets its catalogue row with its addition.
    // Any other id the catalogue lacks is left out and named, and the
    // client's other packages are recorded all the same.
    //
    // A client's recorded third-party packages stay within
    // maxThirdPartyPackagesPerClient(): in the report's order, a third-party
    // id not yet recorded is taken while the client's recorded ones and those
    // taken so far are fewer. The ids past the bound are neither looked up
    // nor logged one by one: one line after the walk counts them.
    const int thirdPartyBound = maxThirdPartyPackagesPerClient();
    // Counts every recorded third-party package, including those that the client no longer
    // reports, because a sync never removes them. The count may already exceed the bound, for
    // instance when the setting was lowered, which is why the test in the walk is >= and not ==.
    int thirdPartyRecorded = static_cast<int>(std::count_if(installed.begin(), installed.end(), isThirdPartyPackage));
    // A set, so that an id reported several times counts once in the log line and a long list past
    // the bound stays cheap to check.
    std::set<int> pastBound;
    std::vector<int> firstPastBound; // the first of pastBound in the report's order
    NXKelPackages catalogue(m_pDBTran);
    std::vector<int> toAdd;
    std::vector<int> unlistedThirdParty; // ids of toAdd without a catalogue row
    std::vector<int> notRecorded;
    for (int id : reportedIds) {
        // On a physical cluster node, DB packages are not recorded for the node itself.
        // SynchronizePackagesDBPackagesForVirtualHN records them for the Hubnode when that is the
        // node's first virtual client.
        if (physicalNode && IsDBPackage(static_cast<unsigned long>(id))) {
            m_nxLog.LogMessage(function, NX_LOG_DEBUG,
                               "Skipping DB package for addition into package table for cluster physical node.");
            continue;
        }
        // This check comes before the bound, so a third-party package that is already recorded or
        // taken neither uses up room nor counts as past the bound. Looking in notRecorded as well
        // stops a repeated unknown id from being looked up and logged again.
        if (contains(installed, id) || contains(toAdd, id) || contains(notRecorded, id))
            continue;
        if (isThirdPartyPackage(id)) {
            // With a bound of 10 and 8 recorded, a report of the new ids 6001 to 6005 takes 6001
            // and 6002, which brings the count to 10. The ids 6003 to 6005 go to pastBound, and
            // the log line reports 3.
            if (thirdPartyRecorded >= thirdPartyBound) {
                // insert().second is true only the first time an id is seen, so firstPastBound
                // holds no duplicates and stops growing at five ids, while pastBound keeps the
                // full count.
                if (pastBound.insert(id).second && firstPastBound.size() < kPastBoundIdsNamed)
                    firstPastBound.push_back(id);
                continue;
            }
            // Counting before the lookup is accurate: from here a third-party id either ends up in
            // toAdd, with or without a catalogue row, or the lookup fails and the whole sync
            // returns.
            ++thirdPartyRecorded;
        }
        std::string name;
        const int rc = catalogue.GetPackageNameFromId(id, name, true);
        // NXDB_NO_ROW is a valid answer, meaning that the catalogue lacks the id. Any other
        // failure leaves that question open, so the sync stops instead of treating the package as
        // unlisted.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
            m_nDBRetCode = rc;
            m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                                "Failed to look up package [%d] in the package catalogue. Error %d", id, rc);
            return false;
        }
        if (rc == NXDB_NO_ROW) {
            if (!isThirdPartyPackage(id)) {
                m_nxLog.LogMessageV(function, NX_LOG_INFO,
                                    "Package [%d] reported by client [%s] is not in the package catalogue: it is not "
                                    "recorded",
                                    id, clientName.c_str());
                notRecorded.push_back(id);
                continue;
            }
            // Only marks the id. Its catalogue row is written later, directly before its package
            // row, so a walk that fails leaves no new catalogue rows behind.
            unlistedThirdParty.push_back(id);
        }
        m_nxLog.LogMessageV(function, NX_LOG_INFO, "Adding package %d to update package table", id);
        toAdd.push_back(id);
    }
    if (!pastBound.empty())
        m_nxLog.LogMessageV(function, NX_LOG_INFO,
                            "Client [%s] reported %d third-party packages past its bound of %d recorded "
                            "(nMaxThirdPartyPackagesPerClient of [UpdateFlags]): they are not recorded; the first: %s",
                            clientName.c_str(), static_cast<int>(pastBound.size()), thirdPartyBound,
                            joinIds(firstPastBound).c_str());

    // After a database upgrade the Hubnode's recorded packages are read again by another query.
    // The new list feeds only the removal walk below, as toAdd has already been worked out against
    // the earlier one.
    if (clientId == NX_HUBNODE_CLIENT_ID && !physicalNode) {
        NXGlobalParam params;
        int resync = 0;
        // A parameter that cannot be read counts as 0, so the ordinary list is kept.
        if (params.get(kHNSyncAfterDBUpgrade, resync, m_pDBTran) != 0)
            resync = 0;
        if (resync != 0) {
            installed.clear();
            m_nDBRetCode = reader.GetClientInstalledPackages(NX_HUBNODE_CLIENT_ID, installed, false, false, false);
            // The parameter is reset only after a successful read; otherwise it stays set and a
            // later sync tries again.
            if (m_nDBRetCode == 0)
                params.set(kHNSyncAfterDBUpgrade, "0", m_pDBTran);
        }
    }

    std::vector<int> toRemove;
    // Collects recorded packages that the report does not name. If 20, 30 and 6001 are recorded,
    // only 20 is reported and the client is no physical node, toRemove becomes just 30, since 6001
    // is exempt as a third-party package.
    for (int id : installed) {
        if (physicalNode && IsDBPackage(static_cast<unsigned long>(id))) {
            m_nxLog.LogMessageV(function, NX_LOG_DEBUG,
                                "Skipping DB package [%d] for removing from package table for cluster physical node.",
                                id);
            continue;
        }
        if (isThirdPartyPackage(id)) {
            m_nxLog.LogMessageV(function, NX_LOG_DEBUG,
                                "Skipping third party package [%d] for removing from package table.", id);
            continue;
        }
        // The test uses the full report, including ids that were not taken for addition, so a
        // recorded package is not removed merely because the first walk skipped it.
        if (!contains(reportedIds, id)) {
            m_nxLog.LogMessageV(function, NX_LOG_INFO, "Adding package %d to uninstall", id);
            toRemove.push_back(id);
        }
    }

    // Agreement still leads to the patch information update below; only the client state update is
    // skipped.
    if (toAdd.empty() && toRemove.empty()) {
        m_nxLog.LogMessageV(function, NX_LOG_DEBUG, "Packages installed on and client [%s] and Hubnode are in synch",
                            clientName.c_str());
        synchronised = true;
        updateStates = false;
    } else {
        m_nxLog.LogMessage(function, NX_LOG_INFO, "There is a package mismatch between client and HN");
        if (!toAdd.empty()) {
            m_nxLog.LogMessage(function, NX_LOG_INFO, "Adding missing packages to HN DB");
            // Additions are written before removals begin. The first one that fails ends the sync,
            // and the removals are then not attempted.
            for (int id : toAdd) {
                // The catalogue row has to exist first, because the package row written by
                // recordSyncedPackage refers to it.
                if (contains(unlistedThirdParty, id)) {
                    const std::string name = thirdPartyPackageName(id);
                    m_nDBRetCode = catalogue.AddUnlistedPackage(id, name);
                    if (m_nDBRetCode != 0) {
                        m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                                            "Failed to add third-party package [%d] to the package catalogue. Error %d",
                                            id, m_nDBRetCode);
                        return false;
                    }
                    m_nxLog.LogMessageV(function, NX_LOG_INFO,
                                        "Third-party package [%d] reported by client [%s] is added to the package "
                                        "catalogue as \"%s\"",
                                        id, clientName.c_str(), name.c_str());
                }
                if (!recordSyncedPackage(installedPackages, clientId, id, function))
                    return false;
            }
        }
        if (!toRemove.empty()) {
            m_nxLog.LogMessage(function, NX_LOG_INFO, "Uninstalling packages from HN");
            // From here the request entry is turned into an uninstall request: its package list is
            // replaced by the toRemove ids. The walks are finished and work on copied ids, so
            // losing the client's report does no harm to them.
            CNMessageList* packages = components->getlistobject(NXInstallManager::Components::packages, true);
            if (packages) {
                packages->clear();
                for (int id : toRemove) {
                    PackageInformation node;
                    node.setXmlWriteFlag(true);
                    node.setint64(PackageInformation::packageId, id);
                    packages->push_back(node);
                }
            }
            // The cache must describe an uninstall before InitializeAndValidateXML and
            // DeConfigureClient run on the rewritten entry. The operation and the uninstall mode
            // are set back at the end of a successful sync.
            m_pCache->SetClientOperation(NXInstallManager::UNINSTALL_PACKAGES);
            m_pCache->SetRequestType(NXInstallManager::RequestType_NXD_SYNC);
            m_pCache->SetUnInstallMode(true);
            // A removal that fails leaves the records out of line with the
            // client: the synchronisation fails with it. The entry's error
            // names the packages, unless the removal recorded its own cause.
            if (!packages || !InitializeAndValidateXML()) {
                m_nxLog.LogMessage(function, NX_LOG_ERROR, "Failed to validate input XML");
                RecordClientError(NX_MSG_SYNC_PACKAGE_REMOVAL_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                                  joinIds(toRemove), clientName.c_str());
                return false;
            }
            if (!DeConfigureClient()) {
                m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to deconfigure packages installed on client %s",
                                    clientName.c_str());
                RecordClientError(NX_MSG_SYNC_PACKAGE_REMOVAL_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                                  joinIds(toRemove), clientName.c_str());
                return false;
            }
            synchronised = true;
        } else {
            synchronised = true;
        }
    }

    // A failed patch update is only logged and does not change the result, unlike the client state
    // update that follows.
    if (synchronised && !UpdateClientPatchInformation())
        m_nxLog.LogMessage(function, NX_LOG_ERROR, "Failed to update SP version");

    // Runs after the package rows are settled. A failure here makes the whole sync return false
    // even though the additions and removals have been carried out.
    if (updateStates) {
        m_nDBRetCode = writer.SetSpecialClientStates(static_cast<unsigned long>(clientId));
        if (m_nDBRetCode != 0) {
            RecordClientError(NX_MSG_CLIENT_STATE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR, clientName.c_str());
            m_nxLog.LogMessage(function, NX_LOG_ERROR, "Failed to update client status");
            return false;
        }
    }

    // Reached both after a removal and when nothing differed, so the cache leaves a completed sync
    // marked as a package sync in either case.
    m_pCache->SetClientOperation(NXInstallManager::SYNC_PACKAGE_INFO);
    m_pCache->SetUnInstallMode(false);
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Finished client synchronization for %s with exit code %d",
                        clientName.c_str(), synchronised ? 1 : 0);
    return true;
}

// For a physical cluster node that hosts the Hubnode, records the DB packages reported by the node
// under the Hubnode's client id. It only adds rows and never removes any; true also covers the
// case where the node does not host the Hubnode.
bool NXInstallManagerClient::SynchronizePackagesDBPackagesForVirtualHN()
{
    const char* function = "SynchronizePackagesDBPackagesForVirtualHN";
    m_nxLog.LogMessage(function, NX_LOG_DEBUG, "Getting list of virtual machines associated with physical client");
    NxAPP_VMToPMMap vmMap(m_pDBTran);
    std::vector<unsigned long> virtualClients;
    vmMap.GetAllVMsMappedToAPM(static_cast<unsigned long>(m_pCache->GetClientId()), virtualClients);
    // Only the first virtual client of the node decides.
    if (virtualClients.empty() || virtualClients.front() != NX_HUBNODE_CLIENT_ID) {
        m_nxLog.LogMessage(function, NX_LOG_DEBUG, "Skipping for non virtual HN");
        return true;
    }

    m_nxLog.LogMessage(function, NX_LOG_DEBUG, "Getting list of packages on virtual machine from DB");
    NXInstalledPackages installedPackages(m_pDBTran);
    std::vector<int> installed;
    // This is the Hubnode's list, not that of the physical node being synchronised, because the
    // rows below are written for the Hubnode.
    if (int rc = installedPackages.GetListOfInstalledPackages(NX_HUBNODE_CLIENT_ID, installed); rc != 0) {
        m_nDBRetCode = rc;
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to get list of installed DB packages. Error %d", rc);
        return false;
    }
    auto* components = m_pRequestEntry->getObjectAccessor<NXInstallManager::Components>(
        NXInstallManager::ClientsComposition::components, false);
    CNMessageList* reported =
        components ? components->getlistobject(NXInstallManager::Components::packages, false) : nullptr;
    // Both branches produce a vector by value, which lives until the loop ends. Without a reported
    // list the loop body is not entered and the method succeeds.
    for (int id : reported ? reportedPackageIds(*reported) : std::vector<int>{}) {
        if (!IsDBPackage(static_cast<unsigned long>(id))) {
            m_nxLog.LogMessageV(function, NX_LOG_DEBUG, "Skipping for non DB package %d for virtual machine.", id);
            continue;
        }
        if (contains(installed, id))
            continue;
        m_nxLog.LogMessageV(function, NX_LOG_INFO, "Adding DB package %d to update package table", id);
        if (!recordSyncedPackage(installedPackages, NX_HUBNODE_CLIENT_ID, id, function))
            return false;
        // Keeps the local list in step with the database, so an id that appears twice in the
        // report is written once.
        installed.push_back(id);
    }
    m_nxLog.LogMessage(function, NX_LOG_DEBUG, "Succeeded.");
    return true;
}

// Writes the reported operating system and binary set to the identified client's properties, then
// the matching operating system id to its client row, and finally refreshes the static properties.
// The steps run in sequence on m_pDBTran and the first failing one returns false, by which time
// the earlier writes have already been issued.
bool NXInstallManagerClient::SynchronizeOSInfoWithClient()
{
    const char* function = "SynchronizeOSInfoWithClient";
    ClearError();
    // Each level of the entry may be absent, so each accessor is called only when its parent was
    // found. The name obtained this way serves the log messages alone and may be empty.
    auto* info =
        m_pRequestEntry->getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, false);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    auto* entity =
        client ? client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false) : nullptr;
    const std::string name = entity ? entity->getstring(NxEntities::ClientEntity::clientName) : std::string();

    // The report is about the client that the entry's identity check found
    // and its requester was admitted for; the entry's name is not looked up
    // again, so that a report never lands on another recorded client.
    const unsigned long identifiedId = m_pCache->IsClientPreExist() ? m_pCache->GetClientId() : 0;
    NXClient row(identifiedId);
    // An id of 0 means that no existing client was identified; the lookup is then skipped and
    // NXDB_NO_ROW sends it down the same failure path as an unsuccessful lookup.
    m_nDBRetCode = identifiedId != 0 ? row.lookup(m_pDBTran) : NXDB_NO_ROW;
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to lookup client '%s'  error [%s].", name.c_str(),
                            identifiedId != 0 ? row.getErrorString(m_nDBRetCode) : "No such client");
        return false;
    }
    const unsigned long clientId = identifiedId;
    ClientProperties properties(clientId);
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Setting client properties for %s.", name.c_str());

    // The fields are read without creating any block of the entry.
    App::OperatingSystem noOS;
    // These empty objects replace absent blocks, so the reads below need no null checks. They are
    // declared at method level because os, display and props may point to them until the end.
    App::OSDisplayInfo noDisplay;
    App::ClientProps noProps;
    App::OperatingSystem* os =
        client ? client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false) : nullptr;
    if (!os)
        os = &noOS;
    App::OSDisplayInfo* display = os->getObjectAccessor<App::OSDisplayInfo>(App::OperatingSystem::displayInfo, false);
    if (!display)
        display = &noDisplay;
    App::ClientProps* props =
        info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr;
    if (!props)
        props = &noProps;

    const std::string& osType = os->getstring(App::OperatingSystem::osType);
    const std::string& osSubType = os->getstring(App::OperatingSystem::osSubType);
    const std::string& platformType = os->getstring(App::OperatingSystem::platformType);
    const std::string& osVersion = os->getstring(App::OperatingSystem::osVersion);
    const std::string& displayVersion = display->getstring(App::OSDisplayInfo::osDisplayVersion);

    // Captures by reference, so it logs the value that m_nDBRetCode has when it is called, not
    // when it is defined. It returns false, which lets each failed step log and leave in one
    // statement.
    const auto propertyFailure = [&]() {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to set client properties error [%s].",
                            properties.getErrorString(m_nDBRetCode));
        return false;
    };

    std::string second;
    if (equalsNoCase(osType, "Unix")) {
        second = displayVersion;
        // The type names are compared without regard to case, but "glibc" must appear in exactly
        // this spelling for the version text to be stored as OS details.
        if (equalsNoCase(osSubType, "Linux") && osVersion.find("glibc") != std::string::npos) {
            if ((m_nDBRetCode = properties.setKelOSDetails(osVersion, m_pDBTran)) != 0)
                return propertyFailure();
        }
    } else {
        second = osVersion;
    }
    // Four fields joined by ":-". On Unix the display version fills both the second and the third:
    // name A, display version B and processor C give "A:-B:-B:-C". Elsewhere the second field is
    // the OS version. Empty fields keep their separators, so an entry with no such data gives
    // ":-:-:-".
    const std::string osInfo = display->getstring(App::OSDisplayInfo::osName) + ":-" + second + ":-" + displayVersion +
                               ":-" + display->getstring(App::OSDisplayInfo::processorType);

    // Written even when the entry has no client properties block; the value is then whatever an
    // empty ClientProps returns.
    if ((m_nDBRetCode = properties.setBinarySetID(static_cast<int>(props->getint64(App::ClientProps::binarySetId)),
                                                  m_pDBTran)) != 0)
        return propertyFailure();

    const std::string& binarySetName = props->getstring(App::ClientProps::binarySetName);
    if (!binarySetName.empty()) {
        // Stays 0 when the name is not resolved. That is logged and the new binary set property is
        // left unset, without failing the synchronisation.
        int newId = 0;
        NxKelBinarySet binarySets(m_pDBTran);
        binarySets.getBinSetIdFrmBinSetName(binarySetName, newId);
        m_nxLog.LogMessageV(function, NX_LOG_INFO, "NewBinarySetID = [%d], NewBinarySetName [%s]", newId,
                            binarySetName.c_str());
        if (newId != 0) {
            if ((m_nDBRetCode = properties.setNewBinarySetID(static_cast<unsigned long>(newId), m_pDBTran)) != 0)
                return propertyFailure();
        } else {
            m_nxLog.LogMessageV(function, NX_LOG_INFO,
                                "New BinarySetID client properties is not set for NewBinarySetId = %d.", newId);
        }
    }

    if ((m_nDBRetCode = properties.setKelOSInfo(osInfo, m_pDBTran)) != 0)
        return propertyFailure();

    int osId = 0;
    NXKelOperatingSystem catalogue(m_pDBTran);
    // The type, subtype, platform and version together select the operating system id. If none can
    // be obtained, the error is set through SetError and the client row is not updated, although
    // the properties above have already been written.
    if (catalogue.GetKELOperatingSystemID(osType, osSubType, platformType, osVersion, true, osId) != 0) {
        SetError(function, "Failed to get KEL operating system. Please check if the OS information is valid");
        return false;
    }
    // Changes only the row object read by the earlier lookup; the database gets the id with the
    // update call that follows.
    row.setOperatingSystemId(osId);
    if ((m_nDBRetCode = row.update(m_pDBTran)) != 0) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to set client properties error [%s].",
                            row.getErrorString(m_nDBRetCode));
        return false;
    }
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Client OS id is %d.", osId);

    NxInstallManagerDBWriter writer(m_pDBTran);
    if ((m_nDBRetCode = writer.UpdateStaticClientProperties(static_cast<int>(clientId))) != 0) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to update the client os and hardware info  for client:[%d]",
                            static_cast<int>(clientId));
        return false;
    }
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Successfully set client properties for %s.", name.c_str());
    return true;
}
