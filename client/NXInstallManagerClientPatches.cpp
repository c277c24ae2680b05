// The client worker's records of a client's patch levels: the service pack,
// update level and updates of each package (operation 33 and the install
// and synchronisation steps), the shared install location, and the
// third-party updates (operation 38).

#include "application/NXInstallMgrServerInfo.h"
#include "client/NXInstallManagerClient.h"
#include "client/NXInstallManagerClientPatchSteps.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXPackageIds.h"
#include "platform/appmodel/NXClient.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/imdb/SPVersion.h"

namespace {

using NXInstallManager::ClientsComposition;
using NXInstallManager::PackagePatchInfo;
using NXInstallManager::PatchInformation;

// Database packages carry their own formatted version.
constexpr long long kFirstDBPackage = 801;
// Both ends belong to the range: fillUpdateInfo tests with >= and <=, so 801 and 899 count as
// database packages and 800 and 900 do not.
constexpr long long kLastDBPackage = 899;

// "None" for an absent or empty list, else its texts joined by ",".
std::string updatesText(const CNMessageBase& record, CNFieldKey key)
{
    // The list can be absent or present but empty, and both give the same text, so a stored value
    // always says something. Items "12" and "15" give "12,15".
    const std::vector<std::string>* list = record.getliststring(key);
    if (!list || list->empty())
        return "None";
    std::string text;
    for (const std::string& item : *list)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

} // namespace

namespace clientpatches {

bool isPatchOperation(int operation)
{
    return operation == NXInstallManager::INSTALL_CLIENT || operation == NXInstallManager::UPDATE_SP_VERSION ||
           operation == NXInstallManager::SYNC_PACKAGE_INFO;
}

bool reportApplies(NXKelLog& log, NXCache& cache, const PatchInformation* patch, unsigned long clientId)
{
    if (!patch) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG,
                        "Patch information is not provided for client. Skipping update of patch information for "
                        "clientID [%d]",
                        static_cast<int>(clientId));
        return false;
    }
    // Patch data alone is not enough. The skip is no failure: the caller returns true and the
    // levels on record stay as they are.
    if (!cache.GetRequestFromInstaller()) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG,
                        "Skipping sp version update for clientID [%d] as the request is not from installer",
                        static_cast<int>(clientId));
        return false;
    }
    return true;
}

bool adjustServicePack(NXKelLog& log, DBtran* tran, unsigned long clientId, const _SPVersion& servicePack)
{
    // The writer's code is not passed on; the caller learns of the failure from the false result
    // and the log.
    if (NxInstallManagerDBWriter(tran).ServicePackUpgradeAdjustments(static_cast<int>(clientId), servicePack) != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to perform Service Pack transitions for clientID [%d]",
                        static_cast<int>(clientId));
        return false;
    }
    return true;
}

std::string clusterPhysicalNode(ClientsComposition* entry)
{
    auto* info = entry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    auto* props = info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr;
    // Only an entry marked as a virtual client is treated as a cluster. Missing client info or
    // properties mean the same as an unclustered client, not an error.
    if (!props || props->getint64(App::ClientProps::isVirtualClient) == 0)
        return "";
    const CNMessageList* nodes = info->getlistobject(App::ClientInfo::physicalClients);
    if (!nodes)
        return "";
    for (std::size_t i = 0; i < nodes->size(); ++i) {
        // Nodes without a name are passed over, so the result is the first named node rather than
        // strictly the first in the list.
        const std::string& name = (*nodes)[i].getstring(NxEntities::ClientEntity::clientName);
        if (!name.empty())
            return name;
    }
    return "";
}

bool resolvePhysicalNode(NXKelLog& log, DBtran* tran, int& dbRetCode, ClientsComposition* entry,
                         unsigned long& physicalClientId)
{
    // Set before any return, so an unclustered client leaves with 0, the value the row writers
    // take for "no physical node".
    physicalClientId = 0;
    const std::string physicalName = clusterPhysicalNode(entry);
    if (physicalName.empty())
        return true;
    log.LogMessage(kFunction, NX_LOG_INFO,
                   "The patch update request is from a cluster client. Identifying the physical client.");
    NXClient physical(physicalName, false, 0);
    dbRetCode = physical.lookup(tran);
    // Both calls share one code, so the test below covers a node that is not found as well as one
    // whose id cannot be read.
    if (dbRetCode == 0)
        dbRetCode = physical.getClientId(physicalClientId, tran);
    if (dbRetCode != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR,
                        "Failed to lookup physical client '%s' (part of cluster) with error [%s]. ",
                        physicalName.c_str(), physical.getErrorString(dbRetCode));
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO, "The associated physical client is [%s] with id [%d]", physicalName.c_str(),
                    static_cast<int>(physicalClientId));
    return true;
}

CNMessageList packageWorkList(DBtran* tran, unsigned long clientId, PatchInformation* patch)
{
    CNMessageList packages(PackagePatchInfo::classDef());
    // A report without a package list is valid. The work list then starts empty and holds only
    // what the database says is installed.
    if (const CNMessageList* reported = patch->getlistobject(PatchInformation::packagePatches))
        packages = *reported;
    std::vector<int> installed;
    // A failed read is not an error here: the reported packages are still recorded, and only the
    // additions are left out.
    if (NXInstalledPackages(tran).GetClientPackages(static_cast<int>(clientId), NXIM_PACKAGE_STATE_INSTALLED,
                                                    installed) == 0) {
        for (int id : installed) {
            bool named = false;
            // The search covers records appended in earlier rounds too, so an id the database
            // returns twice is added once. With 1 and 51 reported and 1, 51 and 702 installed,
            // only 702 is appended. Reported records without an id match nothing and are dropped
            // later by writePackageRows.
            for (std::size_t i = 0; i < packages.size() && !named; ++i)
                named = packages[i].isSet(PackagePatchInfo::packageId) &&
                        packages[i].getint64(PackagePatchInfo::packageId) == id;
            // The new record carries nothing but its id. fillUpdateInfo therefore gives it the
            // client's level, even in the database range, and "None" for both update texts.
            if (id > 0 && !named)
                packages.append().setint64(PackagePatchInfo::packageId, id);
        }
    }
    return packages;
}

void fillUpdateInfo(NXKelLog& log, NXCache& cache, ClientsComposition* entry, const _SPVersion& servicePack,
                    const CNMessageBase& record, long long packageId, NXKelInstallUpdateInfo& update)
{
    // Being in the range is not enough: a database package without a version of its own, such as
    // one added by packageWorkList, takes the client's level like any other.
    if (packageId >= kFirstDBPackage && packageId <= kLastDBPackage && record.isSet(PackagePatchInfo::spVersion)) {
        update.m_version.set_formatted_str(record.getstring(PackagePatchInfo::spVersion), FullVersion::FV_FORMAT_TEXT);
        // Has to follow the parsing of the text, so that the reported service pack number is the
        // one that remains in the version.
        update.m_version.Set(FullVersion::FV_SERVICE_PACK,
                             static_cast<int>(record.getint64(PackagePatchInfo::spNumber)));
    } else {
        std::string spText, updateText;
        int spNumber = 0, updateMajor = 0, updateMinor = 0, extraLevel = 0;
        if (XmlUtils::GetClientSPFullVersion(entry, spText, spNumber, updateText, updateMajor, updateMinor,
                                             extraLevel) != 0) {
            // m_version is not touched here. `update` is shared by the whole list, so it keeps
            // what the previous package got, or its initial value for the first one.
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "SP version is not provided for client [%s].",
                            cache.GetClientName().c_str());
        } else {
            // An update level exists only from major 1 on. Major 0 gives the bare service pack and
            // drops minor and text; major 3 with minor 2 gives the service pack plus update 3.2.
            update.m_version = updateMajor < 1
                                   ? FullVersion(servicePack)
                                   : FullVersion(servicePack, _UPVersion(updateMajor, updateMinor, updateText));
            // Must come after the assignment above, which replaces the whole version and would
            // wipe the extra level.
            if (extraLevel > 0)
                update.m_version.Set(FullVersion::FV_EXTRA_LEVEL, extraLevel);
        }
    }
    // Unlike the version, both texts are set anew for each record, so one package's updates do not
    // carry over to the next.
    update.m_sAdditionalUpdates = updatesText(record, PackagePatchInfo::additionalUpdates);
    update.m_sMissingUpdates = updatesText(record, PackagePatchInfo::missingUpdates);
}

bool writeClientRow(NXKelLog& log, NXInstalledPackages& rows, unsigned long clientId, unsigned long physicalClientId,
                    long long packageId, const NXKelInstallUpdateInfo& update)
{
    const std::string spShown = update.m_version.formatted_str(FullVersion::FV_FORMAT_SERVICE_PACK);
    const std::string friendly = update.m_version.GetStr(FullVersion::FV_FRIENDLY_NAME);
    // The last argument lets the row be added when it is missing; writeLinkedRow passes false
    // there and so only changes rows that exist.
    if (rows.SetUpdateInfo(static_cast<int>(clientId), static_cast<int>(physicalClientId), static_cast<int>(packageId),
                           &update, true) != 0) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to set patch information");
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO,
                    "Successfully updated patch information for client [%d/%d] package [%d] ServicePack:[%s] "
                    "FriendlyName:[%s] AdditionalUpdates:[%s] MissingUpdates:[%s].",
                    static_cast<int>(clientId), static_cast<int>(physicalClientId), static_cast<int>(packageId),
                    spShown.c_str(), friendly.c_str(), update.m_sAdditionalUpdates.c_str(),
                    update.m_sMissingUpdates.c_str());
    return true;
}

bool writeLinkedRow(NXKelLog& log, NXInstalledPackages& rows, int linkedClientId, long long packageId,
                    const NXKelInstallUpdateInfo& update)
{
    const std::string spShown = update.m_version.formatted_str(FullVersion::FV_FORMAT_SERVICE_PACK);
    const std::string friendly = update.m_version.GetStr(FullVersion::FV_FRIENDLY_NAME);
    // The physical client is 0 because the cluster node belongs to the reporting client, not to
    // the linked one.
    if (rows.SetUpdateInfo(linkedClientId, 0, static_cast<int>(packageId), &update, false) != 0) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to set patch information");
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO,
                    "Successfully updated patch information for client [%d] package [%d] "
                    "ServicePack:[%s] FriendlyName:[%s] AdditionalUpdates:[%s] MissingUpdates:[%s].",
                    linkedClientId, static_cast<int>(packageId), spShown.c_str(), friendly.c_str(),
                    update.m_sAdditionalUpdates.c_str(), update.m_sMissingUpdates.c_str());
    return true;
}

bool writePackageRows(NXKelLog& log, NXCache& cache, DBtran* tran, ClientsComposition* entry,
                      const _SPVersion& servicePack, const CNMessageList& packages, unsigned long clientId,
                      unsigned long physicalClientId, bool& written)
{
    // Cleared first, so an empty list, or one in which each record is skipped, leaves it false and
    // the caller does not rebuild the version string.
    written = false;
    // One install-update record for the whole list: a package whose version
    // the entry does not give keeps the previous package's.
    NXKelInstallUpdateInfo update;
    const int linkedClientId = cache.GetLinkedClientForActiveHN();
    NXInstalledPackages rows(tran);
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const CNMessageBase& record = packages[i];
        if (!record.isSet(PackagePatchInfo::packageId))
            continue;
        const long long packageId = record.getint64(PackagePatchInfo::packageId);
        // The skip comes before fillUpdateInfo, so the version of a skipped package is not carried
        // over to the next one.
        if (cache.SkipDBPkgForFailoverHN(static_cast<unsigned long>(packageId))) {
            log.LogMessageV(kFunction, NX_LOG_INFO, "Skipping DB package [%d] for failover HN",
                            static_cast<int>(packageId));
            continue;
        }
        fillUpdateInfo(log, cache, entry, servicePack, record, packageId, update);
        if (!writeClientRow(log, rows, clientId, physicalClientId, packageId, update))
            return false;
        // A linked id below 1 means there is no linked client. Database packages stay off the
        // linked client, which gets the same version and texts as the reporting client for the
        // others.
        if (linkedClientId >= 1 && !IsDBPackage(static_cast<unsigned long>(packageId)) &&
            !writeLinkedRow(log, rows, linkedClientId, packageId, update))
            return false;
        // Reached only when each row due for this package was written. On a failure the method has
        // already returned, and rows of earlier packages remain in the caller's transaction.
        written = true;
    }
    return true;
}

bool updateVersionString(NXKelLog& log, DBtran* tran, unsigned long clientId, unsigned long physicalClientId)
{
    // Works from the package rows, so it has to run after writePackageRows; run earlier, it would
    // build the string from the old levels.
    if (NxInstallManagerDBWriter(tran).UpdateVersionString(static_cast<int>(clientId),
                                                           static_cast<int>(physicalClientId)) != 0) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to set patch information");
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO, "Sucessfully updted client version string for client [%d/%d].",
                    static_cast<int>(clientId), static_cast<int>(physicalClientId));
    return true;
}

void markAsyncOperation(NXKelLog& log, NXCache& cache, unsigned long clientId, int operation,
                        ClientsComposition* response)
{
    // All four conditions must hold: an asynchronous request, a client id above 2, a patch report
    // rather than an install or synchronisation, and a response entry to mark. Otherwise the
    // response is left as it is.
    if (XmlUtils::IsAsyncRequest(cache.GetClientSetup()) && clientId > 2 &&
        operation == NXInstallManager::UPDATE_SP_VERSION && response) {
        response->setint64(ClientsComposition::clientOperationType, NXInstallManager::UPDATE_SP_VERSION);
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Updated client level operationType for async requests");
    }
}

} // namespace clientpatches

// `client` must already have been looked up by name and `clientId` be its id. The two tests are
// alternatives, and the credential in the entry is checked only if the requester has no right on
// the client.
bool NXInstallManagerClient::isAdmittedForPatchTarget(unsigned long clientId, NXClient& client)
{
    // A user with the right on the client.
    if (IsRequesterAdmittedForClient(m_pCache, clientId))
        return true;
    // Or the client's own credential.
    return EntryCarriesClientPassword(client);
}

// False means there is no client to record for, which UpdateClientPatchInformation reports as
// success. `lookupName` is filled only when the entry's name is used, and the cache gets the id
// only on the paths that return true.
bool NXInstallManagerClient::resolvePatchTarget(unsigned long& clientId, std::string& lookupName)
{
    using clientpatches::kFunction;
    std::string entryName;
    unsigned long entryId = 0;
    m_pCache->GetClientIDNameInXML(entryName, entryId);
    // A remote peer's stated client id is not taken: such a report names
    // its client, which must then admit the requester.
    const bool remote =
        m_pCache->GetClientSetup() && m_pCache->GetClientSetup()->getOrigin() == CNMessageOrigin::RemotePeer;
    if (entryId != 0 && !remote) {
        m_nxLog.LogMessageV(kFunction, NX_LOG_DEBUG, "Client ID [%d] is set for patch information update.",
                            static_cast<int>(entryId));
        // A stated id is used as it stands, without a lookup, and wins over a name given in the
        // same entry.
        clientId = entryId;
        m_pCache->SetClientId(static_cast<int>(clientId));
        return true;
    }
    if (entryName.empty()) {
        m_nxLog.LogMessage(kFunction, NX_LOG_DEBUG,
                           "Client information is not provided. Skipping update of patch information.");
        return false;
    }
    lookupName = entryName;
    NXClient client(entryName, false, 0);
    m_nDBRetCode = client.lookup(m_pDBTran);
    if (m_nDBRetCode == 0)
        m_nDBRetCode = client.getClientId(clientId, m_pDBTran);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to lookup client '%s'  error [%s]. Skipping update of patch information.",
                            entryName.c_str(), client.getErrorString(m_nDBRetCode));
        // The caller goes on to return true, so the lookup's code must not remain behind as if the
        // operation had failed.
        m_nDBRetCode = 0;
        return false;
    }
    m_nxLog.LogMessageV(kFunction, NX_LOG_DEBUG, "Got client ID [%d] for patch information update.",
                        static_cast<int>(clientId));
    if (clientId == 0) {
        m_nxLog.LogMessage(kFunction, NX_LOG_ERROR, "client ID is missing to update of patch information.");
        return false;
    }
    if (remote && !isAdmittedForPatchTarget(clientId, client)) {
        // The same answer as for an unknown client.
        m_nxLog.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to lookup client '%s'  error [%s]. Skipping update of patch information.",
                            entryName.c_str(), "No such client");
        return false;
    }
    // Later steps such as UpdateSILProperties read the id from the cache rather than from the
    // argument, so it has to be stored before they run.
    m_pCache->SetClientId(static_cast<int>(clientId));
    return true;
}

void UpdateSILProperties(NXKelLog& log, NXCache* cache, DBtran* transaction, ClientsComposition* entry)
{
    NXInstallManager::SILType type = NXInstallManager::SILType_NOT_SHARED;
    std::string path;
    // An entry that says nothing about a shared location leaves the stored one unchanged.
    if (XmlUtils::GetSharedInstallLocation(entry, type, path) != 0)
        return;
    const int clientId = static_cast<int>(cache->GetClientId());
    NxInstallManagerDBWriter writer(transaction);
    // A failed write is logged and goes no further: the method returns nothing, so the patch
    // record continues regardless.
    if (writer.UpdateSharedInstallLocation(clientId, type == NXInstallManager::SILType_SHARED, path.c_str()) != 0)
        log.LogMessageV("UpdateSILProperties", NX_LOG_ERROR,
                        "Failed to Update Shared Install Location for clientId [%d]", clientId);
}

bool NXInstallManagerClient::UpdateClientPatchInformation()
{
    using namespace clientpatches;
    ClearError();
    const int operation = m_pCache->GetClientOperation();
    if (!isPatchOperation(operation))
        return true;

    PatchInformation* patch = nullptr;
    // Clearing the pointer makes a failed read look the same as an absent report, which
    // reportApplies turns into a skip.
    if (XmlUtils::GetPatchInformation(m_pRequestEntry, patch) != 0)
        patch = nullptr;
    // Which client the report is for is settled first; the shared install
    // location and the service-pack step then apply to that client.
    unsigned long clientId = m_pCache->GetClientId();
    std::string lookupName;
    // The target is worked out only when the cache has no client id yet. An unresolved target ends
    // the operation as a success with nothing written.
    if (clientId == 0 && !resolvePatchTarget(clientId, lookupName))
        return true;
    // Placed ahead of reportApplies on purpose of order: the shared location is stored even when
    // the entry has no patch information or does not come from an installer.
    UpdateSILProperties(m_nxLog, m_pCache, m_pDBTran, m_pRequestEntry);
    if (!reportApplies(m_nxLog, *m_pCache, patch, clientId))
        return true;

    // `patch` cannot be null at this point, because reportApplies has returned false for a null
    // one.
    const _SPVersion servicePack(patch);
    unsigned long physicalClientId = 0;
    bool written = false;
    // The || chain fixes the order and stops at the first failure. The service-pack transitions
    // come before the work list is read, the physical id is needed by the row writes, and
    // `written` is known only after them. The version string is rebuilt only if at least one
    // package was written.
    if (!adjustServicePack(m_nxLog, m_pDBTran, clientId, servicePack) ||
        !resolvePhysicalNode(m_nxLog, m_pDBTran, m_nDBRetCode, m_pRequestEntry, physicalClientId) ||
        !writePackageRows(m_nxLog, *m_pCache, m_pDBTran, m_pRequestEntry, servicePack,
                          packageWorkList(m_pDBTran, clientId, patch), clientId, physicalClientId, written) ||
        (written && !updateVersionString(m_nxLog, m_pDBTran, clientId, physicalClientId)))
        return false;
    markAsyncOperation(m_nxLog, *m_pCache, clientId, operation, m_pResponseEntry);
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                        "Successfully updated the patch version information of the given client [%s].",
                        lookupName.c_str());
    return true;
}

bool NXInstallManagerClient::UpdateThirdPartyPatches()
{
    ClearError();
    unsigned long clientId = 0;
    // GetClientByNames returns 0 for an unknown client too, hence the second test: here a client
    // that does not exist is a failure. The call also has its usual effects on m_pClient and on
    // the name and reinstall value in the cache.
    if (GetClientByNames(clientId) != 0 || clientId == 0) {
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "Failed to get client by input names");
        return false;
    }
    CNMessageList* updates = m_pRequestEntry->getlistobject(ClientsComposition::thirdPartyUpdates, false);
    if (!updates)
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "Third party update info is missing");
    NxInstallManagerDBWriter writer(m_pDBTran);
    // The test on `updates` is part of the loop condition, so a missing list gives no rounds
    // instead of a null access.
    for (std::size_t i = 0; updates && i < updates->size(); ++i) {
        // The first failing update ends the operation; those before it stay in the caller's
        // transaction.
        if (writer.UpdateThirdPartyPatches(static_cast<int>(clientId),
                                           &updates->item<NXInstallManager::ThirdPartyCU>(i)) != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to Update third party patches for client [%d]",
                                static_cast<int>(clientId));
            return false;
        }
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Updated third party patches for client [%d]",
                        static_cast<int>(clientId));
    return true;
}
