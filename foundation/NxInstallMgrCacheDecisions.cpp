// The request cache: upgrade, patch-update and configure-state decisions
// over the request and the client's installed packages.
#include "foundation/NxInstallMgrCache.h"

#include <algorithm>

#include "foundation/NXInstallRequestUtils.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

namespace {

// Returned by GetClientConfigureStateChange when the client's packages cannot be read; failures of
// the later package lookups return their own codes.
constexpr int kPackageCheckFailed = -6;
// The highest package type that still counts as configuring a client; types above it do not change
// the client's state.
constexpr int kHighestAgentPackageType = 999;
// Either bit in the source client's status is enough to make a clone of it deconfigured.
constexpr int kSourceStatusDeconfigured = 0x2 | 0x4;

bool contains(const std::vector<int>& values, int value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

} // namespace

// ==== Upgrade, patch-update and configure-state decisions ============================

bool NXCache::GetBasePackageIncluded()
{
    CNMessageList* packages = nullptr;
    if (!entryHasPackages(__func__, packages))
        return false;
    // Either of the two base package ids is enough. An entry without packages has already answered
    // false above.
    if (FindPackageInVector(packages, 1) || FindPackageInVector(packages, 1002)) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "This is a request with base package included");
        return true;
    }
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "The input request does not have base package.");
    return false;
}

// The tests on members come first, and the request's packages are searched only when all of them
// hold. The Hubnode's own client is never a reinstall. The operation, request type, pre-existence
// mark and upgrade flag must have been worked out before this call.
bool NXCache::IsClientReinstall()
{
    return m_nClientId != NX_HUBNODE_CLIENT_ID &&
           (m_nClientOperation == NXInstallManager::INSTALL_CLIENT ||
            m_nClientOperation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS) &&
           m_nRequestType == NXInstallManager::RequestType_CLIENT_WITH_PACKAGES && m_bClientPreExist &&
           m_nClientUpgradeFlag == 0 && GetBasePackageIncluded();
}

bool NXCache::IsClientUpgrade()
{
    if (!GetUpgradeMode()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Upgrade flag is not set");
        return false;
    }
    std::string requestGUID;
    if (!GetInputXMLClientGUID(requestGUID)) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client GUID is not set");
        return false;
    }
    // Fills the shared m_sClientName when neither id nor name is known, so the name stays
    // available to later methods even if this one answers false.
    if (m_nClientId == 0 && m_sClientName.empty())
        XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, m_sClientName);
    if (m_nClientId == 0 && m_sClientName.empty()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client name is not set");
        return false;
    }
    // The id is preferred when there is one; the name is only a substitute for a client not
    // resolved yet.
    NXClient client = m_nClientId != 0 ? NXClient(m_nClientId) : NXClient(m_sClientName, false, 0);
    std::string guid;
    unsigned long id = 0;
    // A name or id alone does not make an upgrade: the recorded GUID must equal the request's,
    // ignoring case, and the client must have an id.
    if (client.getGUIDStr(guid, m_pDBTran) == 0 && FXString::MatchesNoCase(guid, requestGUID) &&
        client.getClientId(id, m_pDBTran) == 0) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "This is an upgrade/SP update request for client [%d]",
                          static_cast<int>(id));
        return true;
    }
    // The request's GUID is a client credential: it is not written to the log.
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "No client with GUID [%s] is found", "********");
    return false;
}

// True means the request only refreshes patch information: same client, same release, and all
// listed packages already installed. On the way it overwrites the cached client name, release,
// client id and, for a virtual client, the physical client id. These changes remain when the
// answer is false, so callers must not count on the old values.
bool NXCache::IsInstallRequestToUpdateSPVersion()
{
    if (IsBuiltinCertUsed()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Built-in certificate is used");
        return false;
    }
    int operation = 0;
    if (!requestOperation(operation, __func__))
        return false;
    if (operation != NXInstallManager::INSTALL_CLIENT) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "This is not an install request: [%d]", operation);
        return false;
    }
    if (!GetUpgradeMode()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "UpgradeMode flag is not set");
        return false;
    }
    CNMessageList* packages = nullptr;
    if (!entryHasPackages(__func__, packages))
        return false;
    // Cleared first, so that a failed read shows as an empty name instead of leaving the name of
    // an earlier entry in place.
    m_sClientName.clear();
    XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, m_sClientName);
    if (m_sClientName.empty()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client name is missing from the input");
        return false;
    }
    if (XmlUtils::GetClientReleaseString(m_pClientSetup, m_nClientIndex, m_sRelease) != 0) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Unable to get release string from XML for client [%s]",
                          m_sClientName.c_str());
        return false;
    }
    NXClient client(m_sClientName, false, 0);
    unsigned long clientId = 0, releaseId = 0;
    client.getClientId(clientId, m_pDBTran);
    client.getReleaseId(releaseId, m_pDBTran);
    // Stored before the test below, so the cached id is replaced even when the client or its
    // release is not found.
    m_nClientId = clientId;
    if (clientId == 0 || releaseId == 0) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Unable to find client [%s] in DB", m_sClientName.c_str());
        return false;
    }
    // The Hubnode's own client is exempt: its request need not come from a remote client.
    if (clientId != NX_HUBNODE_CLIENT_ID && !GetRemoteClient()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "The request is not sent by remote clients");
        return false;
    }
    // The recorded release id is known to be nonzero at this point, so a request release that
    // stays 0 cannot match it.
    int requestRelease = 0;
    NxInstallManagerDBReader(m_pDBTran).GetReleaseIdFromReleaseString(m_sRelease, requestRelease);
    if (static_cast<unsigned long>(requestRelease) != releaseId) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Different release [%d/%d] is found in XML client [%s]",
                          static_cast<int>(releaseId), requestRelease, m_sClientName.c_str());
        return false;
    }
    ClientProperties properties(clientId);
    bool isVirtual = false;
    properties.isVirtualClient(isVirtual, m_pDBTran);
    m_bVirtualInDB = isVirtual;
    if (m_bVirtualInDB) {
        std::vector<std::string> nodes;
        unsigned long node = 0;
        // A node named in the request takes precedence over the one recorded in the database, and
        // only the first name in the list is used.
        if (XmlUtils::GetPMAssociated(m_pClientSetup, m_nClientIndex, nodes) == 0 && !nodes.empty())
            node = clientIdByName(nodes.front());
        else
            properties.getCurrentPhysicalNode(node, m_pDBTran);
        m_nPhysicalClientId = node;
    }
    const int client32 = static_cast<int>(m_nClientId);
    const int physical32 = static_cast<int>(m_nPhysicalClientId);
    NXInstalledPackages installedPackages(m_pDBTran);
    // Starts as true and falls at the first package that is not installed. Entries without a
    // package id are passed over and do not count against the client.
    bool installed = true;
    for (CNMessageBase& package : *packages) {
        if (!package.isSet(NXInstallManager::PackageInformation::packageId))
            continue;
        const int packageId = static_cast<int>(package.getint64(NXInstallManager::PackageInformation::packageId));
        bool found = false;
        // A virtual client on a separate physical node is checked with both ids; otherwise the
        // client's own id is enough.
        int rc = m_bVirtualInDB && m_nPhysicalClientId != m_nClientId
                     ? installedPackages.IsPackageInstalledOnCluster(client32, physical32, packageId, found)
                     : installedPackages.IsPackageInstalled(client32, packageId, found);
        // A package whose state cannot be read counts as not installed.
        if (rc != 0 || !found) {
            installed = false;
            break;
        }
    }
    if (installed) {
        m_log.LogMessageV(__func__, NX_LOG_INFO, "The request is to update client patch information for client [%s].",
                          m_sClientName.c_str());
        return true;
    }
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Not all packages are installed on client [%s].", m_sClientName.c_str());
    return false;
}

// The return value tells whether the answer is usable, not whether packages were found. A request
// without a package list gives true with an empty result; only a failed database read gives false.
bool NXCache::GetAdditionalPackagesForInstallation(std::vector<int>& packages)
{
    packages.clear();
    std::vector<int> requested;
    if (XmlUtils::GetPackageList(m_pClientSetup, m_nClientIndex, requested) != 0) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "No additional packages found in this install request");
        return true;
    }
    std::vector<int> installed;
    if (NXInstalledPackages(m_pDBTran).GetListOfInstalledPackages(static_cast<int>(m_nClientId), installed) != 0) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Failed to read packages installed on this client");
        return false;
    }
    // std::set_difference needs both ranges sorted the same way. Requested 51, 1, 20 with 1 and 20
    // installed leaves 51. A package requested twice and installed once would remain once.
    std::sort(requested.begin(), requested.end());
    std::sort(installed.begin(), installed.end());
    std::set_difference(requested.begin(), requested.end(), installed.begin(), installed.end(),
                        std::back_inserter(packages));
    return true;
}

int NXCache::GetClientConfigureStateChange(int& state)
{
    // The value -1 means not decided yet. The caller's state is written only when 0 is returned,
    // so it must not be used after an error code.
    if (m_nConfigureStateChange != -1) {
        state = m_nConfigureStateChange;
        return 0;
    }
    // An error below leaves the answer "no change" for later calls.
    m_nConfigureStateChange = CLIENT_STATE_UNCHANGED;

    // A client that did not exist before counts as unconfigured without a database read; an
    // existing one does so only when it has no packages at all.
    bool unconfigured = !m_bClientPreExist;
    if (!unconfigured) {
        std::vector<int> installed;
        if (NXInstalledPackages(m_pDBTran).GetAllPackagesForClient(static_cast<int>(m_nClientId), installed) != 0) {
            m_log.LogMessage(__func__, NX_LOG_ERROR, "Skipping client configuration check as package check failed");
            return kPackageCheckFailed;
        }
        unconfigured = installed.empty();
    }

    // Matters only for a client that already has packages. It becomes true at the first newly
    // requested package that is of an agent type and not an add-on, and the search stops there.
    bool configuring = false;
    if (!unconfigured) {
        std::vector<int> additional;
        if (!GetAdditionalPackagesForInstallation(additional)) {
            m_log.LogMessage(__func__, NX_LOG_ERROR,
                             "Skipping client configuration check as additional package check failed");
            return kPackageCheckFailed;
        }
        NXKelPackageMap packageMap(m_pDBTran);
        NxInstallManagerDBReader reader(m_pDBTran);
        const int clientId = static_cast<int>(m_nClientId);
        for (int packageId : additional) {
            int packageType = 0, appType = 0;
            int rc = packageMap.GetPackageTypeAndAppType(packageId, m_nClientKELOSId, packageType, appType);
            // The package has no map entry for the client's OS, so it cannot configure anything
            // and is passed over instead of ending the check.
            if (rc == 100)
                continue;
            if (rc != 0) {
                m_log.LogMessageV(__func__, NX_LOG_ERROR,
                                  "Failed to get package map of package [%d] for OS id [%d]: error [%d]", packageId,
                                  m_nClientKELOSId, rc);
                return rc;
            }
            int addOn = 0;
            rc = reader.GetAddOnPackageByPackageId(clientId, packageId, addOn);
            // Here 100 is an ordinary answer too and means that the package is not an add-on;
            // other nonzero codes end the check.
            if (rc != 0 && rc != 100) {
                m_log.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get check whether package [%d] is AddOn package",
                                  packageId);
                return rc;
            }
            const bool isAddOn = rc == 0 && addOn == packageId;
            // A package of type 999 that is not an add-on configures the client; one of type 1000,
            // or an add-on of any type, does not.
            if (packageType <= kHighestAgentPackageType && !isAddOn) {
                configuring = true;
                break;
            }
        }
    }

    // A failed read does not stop the decision: it is logged together with the value that is then
    // assumed.
    bool restoreOnly = false;
    if (XmlUtils::IsRestoreOnlyClient(m_pClientSetup, m_nClientIndex, restoreOnly) != 0)
        m_log.LogMessageV(__func__, NX_LOG_DEBUG,
                          "Failed to check whether client is a Restore Only client. Assuming client [%s] %s a "
                          "restore only client.",
                          m_sClientName.c_str(), restoreOnly ? "is" : "is not");
    CNMessageList* packages = nullptr;
    // A list that cannot be read, is null or is empty all count as no packages, which is the mark
    // of a pseudo client below.
    const bool noPackages = entryPackages(packages) != 0 || !packages || packages->empty();
    const bool virtualDiscovered = XmlUtils::IsVirtualDiscoveredClient(m_pClientSetup, m_nClientIndex);

    // Becomes true only when the source client was found and its status read. Otherwise the
    // decision goes on as if no source had been named.
    bool cloned = false;
    unsigned long sourceStatus = 0;
    const int sourceId = GetSourceClientId();
    if (sourceId > 0) {
        NXClient source(static_cast<unsigned long>(sourceId));
        if (source.lookup(m_pDBTran) != 0)
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Failed to lookup client with id [%d]", sourceId);
        else if (source.getStatus(sourceStatus, m_pDBTran) != 0)
            m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Failed to get status for client id [%d]", sourceId);
        else
            cloned = true;
    }
    // A source status of 0x4 gives CLIENT_DECONFIGURE, while 0x1 has neither bit and gives
    // CLIENT_CONFIGURE. The value is used only when cloned is true.
    const int clonedState = (sourceStatus & kSourceStatusDeconfigured) == 0 ? CLIENT_CONFIGURE : CLIENT_DECONFIGURE;
    auto logCloned = [&] {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Client is cloned from client id [%d] with status [%lu].", sourceId,
                          sourceStatus);
    };

    int decided;
    // The order of the branches decides when several marks apply. An unconfigured restore-only
    // client is deconfigured even if its source is configured. A client that already has packages
    // ignores the restore-only, virtual and no-packages marks, so it can be deconfigured only
    // through its source.
    if (unconfigured) {
        if (restoreOnly) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client is restore only. Will be deconfigured.");
            decided = CLIENT_DECONFIGURE;
        } else if (cloned) {
            logCloned();
            decided = clonedState;
        } else if (virtualDiscovered) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client is virtual discovered client. Will be deconfigured.");
            decided = CLIENT_DECONFIGURE;
        } else if (noPackages) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "Client is pseudo client without packages. Will be deconfigured.");
            decided = CLIENT_DECONFIGURE;
        } else {
            decided = CLIENT_CONFIGURE;
        }
    } else if (cloned) {
        logCloned();
        decided = clonedState;
    } else {
        decided = configuring ? CLIENT_CONFIGURE : CLIENT_STATE_UNCHANGED;
    }
    // Replaces the provisional "no change" set at the start, so later calls return this decision
    // without repeating the reads.
    m_nConfigureStateChange = decided;
    state = decided;
    return 0;
}

int NXCache::GetPackagesStillInstalledAfterUninstall()
{
    // Without a client id there is nothing to count, and the value held so far is returned. A
    // negative result means unknown and must not be taken for zero packages.
    if (m_nPackagesStillInstalled >= 0 || m_nClientId == 0)
        return m_nPackagesStillInstalled;
    std::vector<int> installed;
    // A failed read answers -1, never a count that would let the client be
    // deleted.
    if (NXInstalledPackages(m_pDBTran).GetAllPackagesForClient(static_cast<int>(m_nClientId), installed) != 0) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Failed to read the packages installed on the client");
        return -1;
    }
    // If the request has no readable package list, everything installed is counted as remaining.
    int remaining = static_cast<int>(installed.size());
    std::vector<int> requested;
    // Counts the installed packages that the request does not name. With 1, 20 and 51 installed
    // and 20, 51 and 60 requested, one remains; 60 is not installed and changes nothing.
    if (!installed.empty() && XmlUtils::GetPackageList(m_pClientSetup, m_nClientIndex, requested) == 0)
        remaining = static_cast<int>(
            std::count_if(installed.begin(), installed.end(), [&](int id) { return !contains(requested, id); }));
    // Only a successful count is kept, so after a failed read the next call tries again.
    m_nPackagesStillInstalled = remaining;
    return remaining;
}
