// The package list of a client entry: kept from the request, read from the
// database, completed for a client upgrade, filled with the default list or
// checked for add-on packages, per operation; and the de-configuration lists
// of a whole client and of a MediaAgent.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXPackageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageDependency.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

using NXInstallManager::Components;
using NXInstallManager::PackageInformation;

namespace {

// Status of the records of a de-configuration list.
constexpr int kDeconfigureListStatus = 1;

// Shared by the places that read the installed packages of a client, so that these failures report
// the same text.
constexpr const char* kInstalledPackagesUnreadable = "Failed to get list of installed packages from DB.";

// Erases the first occurrence of `id`; false when `ids` has none.
bool eraseFirst(std::vector<int>& ids, int id)
{
    // Removes one occurrence per call and keeps the order of the others: erasing 5 from 5, 7, 5
    // leaves 7, 5.
    auto found = std::find(ids.begin(), ids.end(), id);
    if (found == ids.end())
        return false;
    ids.erase(found);
    return true;
}

// Erases from `ids` the first occurrence of each package of a family (the
// Hubnode's "HN" or the MediaAgent's "MA" packages) and of every package
// that depends on one of them, also on one that is not in the list.
// `dropped` tells whether a package of the family itself was listed. False
// when the dependants of a package cannot be read.
bool dropFamily(NXKelLog& log, const char* function, DBtran* tran, const char* family, const std::vector<int>& packages,
                std::vector<int>& ids, bool& dropped)
{
    NXKelPackageDependency dependencies(tran);
    // Edits the list in place while it goes. When a dependency read fails halfway, the packages
    // erased so far stay erased, so a caller must give up the list on false.
    for (int packageId : packages) {
        if (eraseFirst(ids, packageId)) {
            log.LogMessageV(function, NX_LOG_DEBUG, "Removing %s package [%d] from the list ", family, packageId);
            // Only ever set to true here, never reset, so the caller has to start it at false.
            // Erasing a mere dependant below does not set it, and the callers rely on that when
            // they decide about the base packages.
            dropped = true;
        }
        std::vector<int> dependents;
        // Asked whether or not the package itself was in the list. If package 10 is not listed but
        // package 11 depends on it and is, 11 is still erased.
        if (dependencies.GetPackagesDependentOnGivenPackage(packageId, dependents) != 0) {
            log.LogMessageV(function, NX_LOG_ERROR, "Error in getting the %s  package's [%d] dependent packages.",
                            family, packageId);
            return false;
        }
        for (int dependent : dependents)
            if (eraseFirst(ids, dependent))
                log.LogMessageV(function, NX_LOG_DEBUG, "Removing %s related package [%d] from the list ", family,
                                dependent);
    }
    return true;
}

} // namespace

// ---- Package list of the entry ----------------------------------------------------

bool NXInstallManagerApplicationProcessor::FillXmlComponents()
{
    const char* function = "FillXmlComponents";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of components started");
    const int operation = m_pCache->GetClientOperation();
    // These two operations act on the packages that the request names. Their list is only
    // completed with add-on packages and is not filled from the client's installed ones, which is
    // why they leave before the switch.
    if (operation == NXInstallManager::UNINSTALL_PACKAGES || operation == NXInstallManager::DECONFIGURE_PACKAGES) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Perform XML validation of AddOn packages");
        // Without a list there is nothing to check.
        CNMessageList* packages = m_pComponents->getlistobject(Components::packages, false);
        return !packages || FillXmlAddOnPackages(packages);
    }
    // Works as a gate: the operations named here go on to have their list filled, while any other
    // returns true with its list untouched.
    switch (operation) {
    case NXInstallManager::INSTALL_CLIENT:
    case NXInstallManager::CHECK_INSTALL_REQUIREMENTS:
    case NXInstallManager::GET_CLIENT_CONFIG:
    case NXInstallManager::GET_DEFAULT_XML:
    case NXInstallManager::UNINSTALL_CLIENT:
    case NXInstallManager::DECONFIGURE_MEDIA_AGENT:
    case NXInstallManager::DECONFIGURE_CLIENT:
    case NXInstallManager::GET_CLIENT_LIST:
        break;
    default:
        m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of components skipping.");
        return true;
    }
    // For these two operations the packages of the request are kept and may be added to, where the
    // other operations either use the request's list as it is or replace it.
    const bool install =
        operation == NXInstallManager::INSTALL_CLIENT || operation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS;
    // A list in the request has three possible fates. Uninstall mode or GET_CLIENT_CONFIG empties
    // it and reads it anew, and this is tested first, so it holds for an install operation too.
    // Otherwise an install goes on with it, and any other operation keeps it and returns.
    // GET_CLIENT_LIST with two packages outside uninstall mode, for example, returns with those
    // two and reads nothing.
    if (m_pComponents->isSet(Components::packages)) {
        if (m_pCache->GetUnInstallMode() || operation == NXInstallManager::GET_CLIENT_CONFIG) {
            m_log.LogMessage(function, NX_LOG_INFO,
                             "This is a client specific uninstall request/Read call and we got components in the "
                             "request. Ignoring components.");
            // Emptied because the fill steps below append. Without this the request's packages
            // would be mixed with those read from the database.
            m_pComponents->getlistobject(Components::packages, true)->clear();
        } else if (!install) {
            return true;
        }
    }
    CNMessageList* list = m_pComponents->getlistobject(Components::packages, true);
    // The default list does not depend on the client, so it bypasses the per-operation reading of
    // installed packages.
    const bool filled = operation == NXInstallManager::GET_DEFAULT_XML ? FillXmlDefaultComponents(list)
                                                                       : FillXmlInstalledComponents(*list);
    if (!filled)
        return false;
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of components succeeded");
    return true;
}

// Chooses the source by operation: a computed removal list for uninstall and de-configuration, a
// plain read for the list and configuration queries, and a completion of the request's own list
// for an install. Other operations leave the list alone and succeed.
bool NXInstallManagerApplicationProcessor::FillXmlInstalledComponents(CNMessageList& list)
{
    const char* function = "FillXmlInstalledComponents";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of installed components Started");
    NxInstallManagerDBReader reader(m_pDBTran);
    const int operation = m_pCache->GetClientOperation();
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    switch (operation) {
    case NXInstallManager::UNINSTALL_CLIENT:
    case NXInstallManager::DECONFIGURE_MEDIA_AGENT:
    case NXInstallManager::DECONFIGURE_CLIENT:
        if (!FillXmlInstalledComponentsForUninstallOperation(list))
            return false;
        break;
    case NXInstallManager::GET_CLIENT_LIST:
    case NXInstallManager::GET_CLIENT_CONFIG:
        // The reader writes into the caller's list directly; no sorting or filtering is done here,
        // unlike for the removal lists.
        if (reader.GetClientPackages(m_pCache->GetClientId(), list) != 0) {
            SetError(function, kInstalledPackagesUnreadable);
            return false;
        }
        break;
    case NXInstallManager::INSTALL_CLIENT:
    case NXInstallManager::CHECK_INSTALL_REQUIREMENTS: {
        // With client id 0 neither the upgrade nor the synchronisation step runs, and the
        // request's packages stay as they are.
        if (clientId == 0)
            break;
        const std::string release = m_pCache->GetPelorusRelease();
        int releaseId = 0;
        // The upgrade test compares release ids, not release strings, so the release has to be
        // translated first. When that fails the method fails, since it could not tell an upgrade
        // from a plain install.
        if (!reader.GetReleaseIdFromReleaseString(release, releaseId)) {
            const std::string text = "Failed to get pelorus release Id. for [" + release + "]";
            SetError(function, text.c_str());
            return false;
        }
        // An existing client moving to a newer release keeps the packages
        // installed on it that its request does not name.
        if (m_pCache->GetClientPreviousReleaseId() < releaseId &&
            !FillXmlMissingInstalledComponentsForClientUpgradeOperation(list))
            return false;
        // The Hubnode's own client with packages: the request comes from the
        // Hubnode's synchronisation.
        std::vector<int> installed;
        // The conditions are tested in this order so that the database is read only for the
        // Hubnode's client. A failed read or an empty result just leaves the flag unset and does
        // not fail the request.
        if (clientId == NX_HUBNODE_CLIENT_ID &&
            NXInstalledPackages(m_pDBTran).GetListOfInstalledPackages(NX_HUBNODE_CLIENT_ID, installed) == 0 &&
            !installed.empty()) {
            m_log.LogMessageV(function, NX_LOG_DEBUG, "This request with [%d] packages is triggered by NXD syncup",
                              static_cast<int>(installed.size()));
            // Read later by sendEventsToConsole, which then sends no package events for this
            // entry.
            m_pCache->SetHNSyncupFlag(true);
        }
        break;
    }
    default:
        break;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of client components succeeded");
    return true;
}

// Works on plain ids first: it collects them, takes out or adds packages by operation, orders
// them, and only then turns them into records with names. The caller's list is therefore untouched
// until the set of packages is settled.
bool NXInstallManagerApplicationProcessor::FillXmlInstalledComponentsForUninstallOperation(CNMessageList& list)
{
    const char* function = "FillXmlInstalledComponentsForUninstallOperation";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of client composition for uninstall started");
    const int operation = m_pCache->GetClientOperation();
    std::vector<int> ids;
    // A MediaAgent de-configuration does not start from the installed packages; its ids stay empty
    // here and are built further down.
    if (operation == NXInstallManager::UNINSTALL_CLIENT || operation == NXInstallManager::DECONFIGURE_CLIENT) {
        NxInstallManagerDBReader reader(m_pDBTran);
        if (reader.GetClientInstalledPackages(m_pCache->GetClientId(), ids, false, false,
                                              operation == NXInstallManager::UNINSTALL_CLIENT) != 0) {
            SetError(function, kInstalledPackagesUnreadable);
            return false;
        }
    } else if (operation != NXInstallManager::DECONFIGURE_MEDIA_AGENT) {
        // FillXmlInstalledComponents calls this only for the three removal operations; for any
        // other one the list is left as it is and this counts as success.
        return true;
    }

    if (operation == NXInstallManager::DECONFIGURE_CLIENT) {
        // Both steps shrink the same ids in place, Hubnode packages first. If the first one fails
        // the second is not run, and no record is written.
        if (!RemoveHNComponentsForClientDeConfigOperation(ids) || !RemoveMAComponentsForClientDeConfigOperation(ids))
            return false;
    } else if (operation == NXInstallManager::DECONFIGURE_MEDIA_AGENT) {
        if (!AddMAAndBaseComponentsForMADeConfigOperation(ids))
            return false;
    }

    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // An order that cannot be read leaves the list as it is.
    if (int rc = NXKelPackageDependency(m_pDBTran).SortPackagesBasedOnPackageDependency(
            ids, m_pCache->GetUnInstallMode(), ids))
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to order the packages by dependency, error [%d]", rc);

    NXKelPackages catalogue(m_pDBTran);
    for (int id : ids) {
        std::string name;
        // One id without a readable name fails the whole list. Records appended for earlier ids
        // stay in it, so the list must not be used after false.
        if (catalogue.GetPackageNameFromId(id, name, true) != 0) {
            RecordClientError(NX_MSG_INVALID_PACKAGE_ID, id);
            const std::string text = "Failed to package name from package ID " + std::to_string(id) + ".";
            SetError(function, text.c_str());
            return false;
        }
        PackageInformation record;
        record.setXmlWriteFlag(true);
        record.setint64(PackageInformation::packageId, id);
        record.setstring(PackageInformation::packageName, name);
        // Written for all three removal operations, a full client uninstall included, although the
        // constant is named after de-configuration.
        record.setint64(PackageInformation::autoDiscovered, kDeconfigureListStatus);
        list.push_back(record);
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of client composition for uninstall succeeded");
    return true;
}

// Only appends to the request's list: a package that the request already names keeps its record
// with whatever the request set in it.
bool NXInstallManagerApplicationProcessor::FillXmlMissingInstalledComponentsForClientUpgradeOperation(
    CNMessageList& list)
{
    const char* function = "FillXmlMissingInstalledComponentsForClientUpgradeOperation";
    m_log.LogMessage(function, NX_LOG_INFO, "XML client validation of client components for upgrade started");
    std::vector<int> ids;
    NxInstallManagerDBReader reader(m_pDBTran);
    if (reader.GetClientInstalledPackages(m_pCache->GetClientId(), ids, true, true, false) != 0) {
        SetError(function, kInstalledPackagesUnreadable);
        return false;
    }
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // As for the removal list, a failed ordering is logged and the upgrade goes on. The order
    // matters because records are appended in the order of these ids.
    if (int rc = NXKelPackageDependency(m_pDBTran).SortPackagesBasedOnPackageDependency(ids, false, ids))
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to order the packages by dependency, error [%d]", rc);

    NXKelPackages catalogue(m_pDBTran);
    for (int installed : ids) {
        // Expired packages come back as the package that replaced them.
        int id = installed;
        // The flag is set before the lookup below, so it is also set when the request already
        // names the replacement. With 908 installed and 705 in the request, nothing is added but
        // the upgrade flag is still on.
        if (installed == 908) {
            id = 705;
            m_pCache->SetFSDMSTXUpgradeFlag(true);
            m_log.LogMessageV(function, NX_LOG_INFO,
                              "Adding FSDM package for expired package ID [%d] for client upgrade operation.",
                              installed);
        } else if (installed == 902 || installed == 906 || installed == 907) {
            // Three expired ids lead to the same package. With 902 and 906 installed, 902 adds the
            // Sharepoint package and 906 then finds it in the list, so it is added once.
            id = NX_PACKAGE_SHAREPOINT_AGENT;
            m_pCache->SetSharePointSTXUpgradeFlag(true);
            m_log.LogMessageV(function, NX_LOG_INFO,
                              "Adding Sharepoint package for expired package ID [%d] for client upgrade operation.",
                              installed);
        }
        // Searches the list as it grows, by the replaced id and not the installed one. This covers
        // both the request's packages and those added in earlier rounds.
        if (FindPackageInVector(&list, id))
            continue;
        std::string name;
        // The name belongs to the replaced id as well, so that id and name in the new record
        // match.
        if (catalogue.GetPackageNameFromId(id, name, true) != 0) {
            const std::string text = "Failed to package name from package ID " + std::to_string(id) + ".";
            SetError(function, text.c_str());
            return false;
        }
        PackageInformation record;
        record.setXmlWriteFlag(true);
        record.setint64(PackageInformation::packageId, id);
        record.setstring(PackageInformation::packageName, name);
        record.setint64(PackageInformation::presentOnClient, 0);
        list.push_back(record);
        m_log.LogMessageV(function, NX_LOG_INFO, "Adding missing package ID [%d] for client upgrade operation.", id);
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of client components for upgrade succeeded");
    return true;
}

// Works in two passes: the first finds out which add-on packages the list lacks, the second
// appends them. A null list is accepted and counts as checked.
bool NXInstallManagerApplicationProcessor::FillXmlAddOnPackages(CNMessageList* packages)
{
    const char* function = "FillXmlAddOnPackages";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Starting AddOn package validation");
    if (!packages)
        return true;
    NxInstallManagerDBReader reader(m_pDBTran);
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    // Collected aside because appending within the loop would change the list while it is being
    // walked. It also means that a failure in the first pass leaves the request's list unchanged.
    std::vector<int> missing;
    for (const CNMessageBase& record : *packages) {
        // Without an id no add-on can be looked up, so one such record rejects the whole request
        // and not just itself.
        if (!record.isSet(PackageInformation::packageId)) {
            SetError(function, "A package of the request has no package ID");
            return false;
        }
        const int packageId = static_cast<int>(record.getint64(PackageInformation::packageId));
        int addOnId = 0;
        // A nonzero result is not treated as an error: the package is passed over as one without
        // an add-on to add. The search runs only after a successful lookup, when addOnId has been
        // filled.
        if (reader.GetAddOnPackageByPackageId(clientId, packageId, addOnId) == 0 &&
            !FindPackageInVector(packages, addOnId)) {
            m_log.LogMessageV(function, NX_LOG_DEBUG,
                              "Did not find applicable AddOn package [%d] in components list. Adding to list", addOnId);
            missing.push_back(addOnId);
        }
    }
    // The new records go behind the request's packages and carry only an id; no name is looked up
    // for them here.
    for (int addOnId : missing) {
        PackageInformation record;
        record.setXmlWriteFlag(true);
        record.setint64(PackageInformation::packageId, addOnId);
        packages->push_back(record);
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Successfully validated AddOn packages");
    return true;
}

bool NXInstallManagerApplicationProcessor::FillXmlDefaultComponents(CNMessageList* packages)
{
    const char* function = "FillXmlDefaultComponents";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for default components started");
    // Package type 1: the packages that a client's default component list
    // offers.
    std::vector<PackageInformation> all;
    NXKelPackages(m_pDBTran).GetListofAllAvailablePackages(all, 1);
    // A null list is tolerated and nothing is added. FillXmlComponents comes here with a list only
    // after it found no packages in the request or cleared them, so the defaults are not mixed
    // with requested packages.
    if (packages)
        for (const PackageInformation& record : all)
            packages->push_back(record);
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for default components succeeded");
    return true;
}

// Keeps the first record of each positive id, with its fields and its place, and erases the later
// ones. Records with id 0 or below are all kept, so the ids 5, 0, 5, 0 become 5, 0, 0.
void NXInstallManagerApplicationProcessor::removeDuplicatePackages(CNMessageList& list)
{
    const char* function = "removeDuplicatePackages";
    std::set<std::int64_t> seen;
    for (auto it = list.begin(); it != list.end();) {
        const std::int64_t id = it->getint64(PackageInformation::packageId);
        // The sign test comes first, so ids of 0 or below do not enter the set. The insert both
        // looks up and remembers the id: its second value is false when the id was there already.
        if (id > 0 && !seen.insert(id).second) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Package ID [%lld] is listed more than once, keeping it once",
                              static_cast<long long>(id));
            // Erasing invalidates the iterator, so the loop goes on from the one that erase
            // returns and must not advance it again.
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- De-configuration lists -------------------------------------------------------

bool NXInstallManagerApplicationProcessor::RemoveHNComponentsForClientDeConfigOperation(std::vector<int>& ids)
{
    const char* function = "RemoveHNComponentsForClientDeConfigOperation";
    std::vector<int> hubnodePackages;
    GetAllHNPackages(hubnodePackages);
    bool dropped = false;
    if (!dropFamily(m_log, function, m_pDBTran, "HN", hubnodePackages, ids, dropped))
        return false;
    // Base packages go only when a Hubnode package itself was in the list. When just packages that
    // depend on one were dropped, the base packages stay listed for removal.
    if (dropped)
        RemoveBaseComponentForClientDeConfigOperation(ids);
    m_log.LogMessage(function, NX_LOG_DEBUG, "Removing HN package for client deconfiguration succeeded");
    return true;
}

bool NXInstallManagerApplicationProcessor::RemoveMAComponentsForClientDeConfigOperation(std::vector<int>& ids)
{
    const char* function = "RemoveMAComponentsForClientDeConfigOperation";
    // Ends early with success for a client that is no MediaAgent; neither the list nor the
    // MediaAgent flag in the cache is touched then.
    if (!NxInstallManagerDBReader(m_pDBTran).isMediaAgent(m_pCache->GetClientId())) {
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "Client [%s] is not MediaAgent, no need to drop MA dependent packages",
                          m_pCache->GetClientName().c_str());
        return true;
    }
    std::vector<int> mediaAgentPackages;
    GetAllMediaAgentPackages(mediaAgentPackages);
    bool dropped = false;
    // The result is kept and not acted on at once, so that the cache flag below is set even when a
    // later dependency read fails.
    const bool read = dropFamily(m_log, function, m_pDBTran, "MA", mediaAgentPackages, ids, dropped);
    if (dropped)
        m_pCache->SetMAInfoForClientDeconfigOperation();
    if (!read)
        return false;
    // Tests the flag in the cache and not the local result, so a flag set before this call also
    // takes the base packages out.
    if (m_pCache->isMAInfoForClientDeconfigOperationSet())
        RemoveBaseComponentForClientDeConfigOperation(ids);
    m_log.LogMessage(function, NX_LOG_DEBUG, " Removing MA package for client deconfiguration succeeded");
    return true;
}

// Can follow both the Hubnode and the MediaAgent step in one run. The second time it finds nothing
// to erase for ids that were listed once, and a base package that is not listed is passed over, so
// it has no failure path.
bool NXInstallManagerApplicationProcessor::RemoveBaseComponentForClientDeConfigOperation(std::vector<int>& ids)
{
    const char* function = "RemoveBaseComponentForClientDeConfigOperation";
    std::vector<int> basePackages;
    GetAllBasePackages(basePackages);
    for (int packageId : basePackages)
        if (eraseFirst(ids, packageId))
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Removing Base package [%d] from the list ", packageId);
    m_log.LogMessage(function, NX_LOG_DEBUG, "Removeing base package for client deconfiguration succeeded");
    return true;
}

// Builds the list in two rounds: first the configured MediaAgent packages with their configured
// dependants, then the base packages that nothing else on the client needs. Any read that fails
// ends the method with false and a partly built list, which the caller must drop.
bool NXInstallManagerApplicationProcessor::AddMAAndBaseComponentsForMADeConfigOperation(std::vector<int>& ids)
{
    const char* function = "AddMAAndBaseComponentsForMADeConfigOperation";
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    NxInstallManagerDBReader reader(m_pDBTran);
    NXKelPackageDependency dependencies(m_pDBTran);
    // Whether the package is configured on the client; false when that
    // cannot be read.
    auto configuredOnClient = [&](int packageId, bool& configured) {
        int status = 0;
        // Reset before the call, so a failed read does not leave a value from earlier in the
        // caller's variable.
        configured = false;
        if (reader.IsPackageConfiguredWithHN(clientId, packageId, configured, status, false) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Unable to figure out whether package ID [%d] is installed on client ID [%d] ", packageId,
                              clientId);
            return false;
        }
        return true;
    };

    // Starts from nothing: whatever the caller passed in is discarded and does not influence the
    // result.
    ids.clear();
    std::vector<int> mediaAgentPackages;
    GetAllMediaAgentPackages(mediaAgentPackages);
    for (int packageId : mediaAgentPackages) {
        bool configured = false;
        if (!configuredOnClient(packageId, configured))
            return false;
        // The dependants of a MediaAgent package are looked at only when that package is itself
        // configured on the client, unlike in dropFamily, which asks for them in any case.
        if (!configured)
            continue;
        ids.push_back(packageId);
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Adding MA package [%d] in the list ", packageId);
        std::vector<int> dependents;
        if (dependencies.GetPackagesDependentOnGivenPackage(packageId, dependents) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Error in getting the MA  package's [%d] dependent packages.",
                              packageId);
            return false;
        }
        for (int dependent : dependents) {
            bool dependentConfigured = false;
            if (!configuredOnClient(dependent, dependentConfigured))
                return false;
            // The dependency data name packages in general; only those configured on this client
            // belong in its list.
            if (!dependentConfigured)
                continue;
            ids.push_back(dependent);
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Adding MA dependent package [%d] in the list ", dependent);
        }
    }

    std::vector<int> basePackages;
    GetAllBasePackages(basePackages);
    // Decided from what is configured on the client and from the package families, not from the
    // ids collected above.
    for (int packageId : basePackages) {
        bool configured = false;
        if (!configuredOnClient(packageId, configured))
            return false;
        if (!configured)
            continue;
        std::vector<int> dependents;
        if (dependencies.GetPackagesDependentOnGivenPackage(packageId, dependents) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Error in getting the Base  package's [%d] dependent packages.",
                              packageId);
            return false;
        }
        // A base package that something else configured on the client needs
        // stays configured.
        bool onlyBaseAndMediaAgent = true;
        // Example: a base package has two configured dependants, one of them a MediaAgent package.
        // If the other is a base package, the base package is added to the list; if it belongs to
        // neither family, the base package is left out. A dependant that is not configured does
        // not count either way.
        for (int dependent : dependents) {
            bool dependentConfigured = false;
            if (!configuredOnClient(dependent, dependentConfigured))
                return false;
            const unsigned long id = static_cast<unsigned long>(dependent);
            if (dependentConfigured && !IsBasePackage(id) && !IsMediaAgentPackage(id)) {
                onlyBaseAndMediaAgent = false;
                // One outside dependant settles the matter, which also spares the remaining
                // database reads.
                break;
            }
        }
        // Also true for a base package without dependants, since the loop above then had nothing
        // to object to.
        if (onlyBaseAndMediaAgent) {
            ids.push_back(packageId);
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Adding Base package [%d] in the list ", packageId);
        }
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Adding MA and base packages for MA deconfiguration succeeded");
    return true;
}
