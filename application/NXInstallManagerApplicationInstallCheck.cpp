// Install checks of the application object: whether a package may be
// installed on the client at the client's release, how its agent is upgraded,
// and whether subclients of its application type exist already.
#include <algorithm>
#include <iterator>
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"

namespace {

// The Lotus Notes packages that releases from 16 on no longer support on
// Solaris and on older AIX systems.
constexpr int kNotesPackages[] = {1051, 1052, 1053};
// Compared with >=, so release 16 itself falls under the rule and release 15 does not.
constexpr int kNotesRuleFromRelease = 16;
// The highest AIX operating-system id that the rule refuses.
constexpr int kNotesLastRefusedAIXOSId = 82;
// Application types whose refused agent upgrade has a message without the
// component name.
constexpr int kUnnamedUpgradeRefusalAppTypes[] = {58, 66, 56, 57, 45};
// Packages whose agent upgrade the cache may ask for without a package row:
// this one and NX_PACKAGE_SHAREPOINT_AGENT.
constexpr int kFSDMPackage = 705;
// Packages with a refusal message of their own.
constexpr int kUpgradeMessagePackage = 554;
constexpr int kDeprecatedMessagePackage = 728;
// Values of m_nAgentReleaseUpgradeFlag.
constexpr int kAgentUpgradeAppLevel = 1;
// Chosen when the package's agent is configured; the application level above is used for a
// registered package without a configured agent.
constexpr int kAgentUpgradeRelease = 2;

} // namespace

// Picks the refusal for a package that is installed but cannot be upgraded. Packages other than
// 554 share the general message with the deprecated case below.
long long NXInstallManagerApplication::GetKelErrorMessageUpgradeNotSupported(const int& packageId)
{
    return packageId == kUpgradeMessagePackage ? NX_MSG_PACKAGE_UPGRADE_NOT_SUPPORTED_554
                                               : NX_MSG_PACKAGE_NOT_SUPPORTED;
}

// Picks the refusal for a package that is neither installed nor supported at the client's release.
long long NXInstallManagerApplication::GetKelErrorMessageDeprecatedPackage(const int& packageId)
{
    return packageId == kDeprecatedMessagePackage ? NX_MSG_PACKAGE_DEPRECATED_728 : NX_MSG_PACKAGE_NOT_SUPPORTED;
}

// Returns 0 only when the install may go ahead. A refusal is not always -1: codes from the
// catalogue and the dependency check are passed on as they are, and an OS mismatch returns its
// message id, so callers should compare with 0. The checks run in a fixed order and the first
// refusal ends them; on an upgrade the method also sets m_nAgentReleaseUpgradeFlag.
int NXInstallManagerApplication::IsApplicationInstallAllowed()
{
    const char* function = "IsApplicationInstallAllowed";
    ClearError();
    m_log.LogMessageV(function, NX_LOG_INFO, "Checking if install of packageID [%d]  is allowed", m_nComponentId);
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    const int releaseId = m_pCache->GetClientReleaseId();

    // Lotus Notes packages on Solaris and older AIX systems.
    if (releaseId >= kNotesRuleFromRelease &&
        std::ranges::find(kNotesPackages, m_nComponentId) != std::end(kNotesPackages)) {
        const int osId = m_pCache->GetClientKELOSId();
        NXKelOperatingSystem os(m_pDBTran);
        bool solaris = false, aix = false;
        // A system counts as Solaris or AIX only if its lookup succeeds, so a failed lookup does
        // not refuse the package by itself. On AIX, id 82 is refused and id 83 passes.
        bool refused = os.IsSolaris(osId, solaris) == 0 && solaris;
        if (!refused)
            refused = os.IsAIX(osId, aix) == 0 && aix && osId <= kNotesLastRefusedAIXOSId;
        if (refused) {
            RecordClientError(NX_MSG_PACKAGE_NOT_SUPPORTED);
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Starting from release 11, Package %s install/upgrade is no longer supported for OS [%d]",
                              m_componentName.c_str(), osId);
            return -1;
        }
    }

    // Support of the package at the client's release.
    bool supported = false, upgradeSupported = false;
    NXKelPackages catalogue(m_pDBTran);
    // Yields two separate answers, support at this release and support for upgrading to it; the
    // tests below weigh them against whether the package is installed.
    m_nErrorCode = catalogue.IsPackageSupported(m_nComponentId, releaseId, supported, upgradeSupported);
    if (m_nErrorCode != 0)
        return m_nErrorCode;

    const int upgradeFlags = m_pCache->GetClientUpgradeFlag();
    NxInstallManagerDBReader reader(m_pDBTran);
    bool installed = false, agentConfigured = false;
    int status = 0;
    // A supported package outside an upgrade needs no status query. installed then stays false,
    // which does no harm because it is read again only in the upgrade block.
    if (upgradeFlags != 0 || !supported) {
        if (reader.GetPackageStatus(clientId, m_nComponentId, installed, agentConfigured, status, true) != 0) {
            SetError(function, "Unable to determine whether this Package is installed on the given client");
            return -1;
        }
        // An installed package is judged by upgradeSupported alone. One that is no longer
        // supported but can still be upgraded therefore passes both this test and the next.
        if (installed && !upgradeSupported) {
            const long long id = GetKelErrorMessageUpgradeNotSupported(m_nComponentId);
            RecordClientError(id);
            char text[NX_APP_ERROR_BUFFER_SIZE];
            // This text is built for the log line only; the client error has already been recorded
            // above.
            EvGetLocText(static_cast<unsigned long>(id), text, sizeof text, 0, m_componentName);
            m_log.LogMessage(function, NX_LOG_INFO, text);
            return -1;
        }
        if (!installed && !supported) {
            RecordClientError(GetKelErrorMessageDeprecatedPackage(m_nComponentId));
            m_log.LogMessageV(function, NX_LOG_INFO, "Package %s is not supported", m_componentName.c_str());
            return -1;
        }
    }

    // Comes after the support tests, so a package that is refused anyway is not checked for its
    // dependencies.
    m_nErrorCode = CheckPackageDependencyForInstall();
    if (m_nErrorCode != 0)
        return m_nErrorCode;

    // How the agent moves to the client's new release.
    if (upgradeFlags != 0) {
        // Only an upgrade with the CLIENT_UPGRADE_NEWER bit asks whether the agent can be
        // upgraded; other upgrade flags go straight on to choosing the upgrade level.
        if ((upgradeFlags & CLIENT_UPGRADE_NEWER) &&
            !reader.canAgentBeUpgraded(clientId, m_nAppType, releaseId, m_errorString)) {
            if (std::ranges::find(kUnnamedUpgradeRefusalAppTypes, m_nAppType) !=
                std::end(kUnnamedUpgradeRefusalAppTypes)) {
                // The text is formatted without a name argument and set in the cache directly, in
                // the client's locale.
                EvGetLocText(static_cast<unsigned long>(NX_MSG_AGENT_UPGRADE_REFUSED_NO_NAME), m_errorBuffer,
                             sizeof m_errorBuffer, static_cast<unsigned long>(m_pCache->GetLocaleID()));
                m_pCache->SetClientError(NX_MSG_AGENT_UPGRADE_REFUSED_NO_NAME, m_errorBuffer, 2);
            } else {
                RecordClientError(NX_MSG_AGENT_UPGRADE_REFUSED);
            }
            m_log.LogMessageV(function, NX_LOG_ERROR, "Agent of package [%d] cannot be upgraded: %s", m_nComponentId,
                              m_errorString.c_str());
            return -1;
        }
        // Package 705 without a package row still counts as registered when the cache has its
        // upgrade flag set; without that flag it ends in the branch that only logs.
        const bool registered =
            installed || (m_nComponentId == kFSDMPackage && m_pCache->GetFSDMSTXUpgradeFlag()) ||
            (m_nComponentId == NX_PACKAGE_SHAREPOINT_AGENT && m_pCache->GetSharePointSTXUpgradeFlag());
        // Tested ahead of registered, so a package that will be reinstalled keeps its
        // m_nAgentReleaseUpgradeFlag unchanged even if it is installed.
        if (m_bWillBeReinstalled) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Package [%s] (ID = %d) is reinstalled.", m_componentName.c_str(),
                              m_nComponentId);
        } else if (registered) {
            // A configured agent gives 2 and any other registered package gives 1; only the value
            // 2 is confirmed again for a virtual client.
            m_nAgentReleaseUpgradeFlag = agentConfigured ? kAgentUpgradeRelease : kAgentUpgradeAppLevel;
            if (m_nAgentReleaseUpgradeFlag == kAgentUpgradeRelease && m_pCache->GetVirtualFlagFromDB()) {
                // A cluster client confirms the release upgrade on its own
                // agent rows.
                bool again = false, agentAgain = false;
                int statusAgain = 0;
                // Differs from the first query in its last argument, false instead of true. A
                // failed read or an agent that is not configured lowers the flag from 2 to 1 and
                // does not refuse the install.
                if (reader.GetPackageStatus(clientId, m_nComponentId, again, agentAgain, statusAgain, false) != 0 ||
                    !agentAgain)
                    m_nAgentReleaseUpgradeFlag = kAgentUpgradeAppLevel;
            }
        } else {
            // Not a refusal: the flag stays as it was and the remaining checks still decide.
            m_log.LogMessageV(function, NX_LOG_INFO,
                              "Even though this is a client upgrade request, We won't call upgrade procedure for "
                              "Package ID [%d] as this package is not registered with DB.",
                              m_nComponentId);
        }
    }

    // Only the result 1 refuses. This and the OS check below apply to new installs and upgrades
    // alike.
    if (CheckForJobsRunning() == 1)
        return -1;
    if (!ValidatePackageIDWithOSInfo())
        return static_cast<int>(NX_MSG_PACKAGE_OS_MISMATCH);
    m_log.LogMessageV(function, NX_LOG_INFO, "Installation of packageid [%d] is allowed", m_nComponentId);
    return 0;
}

// Returns 0 whether or not there are subclients; the answer is left in m_bSubClientsExist. On a
// non-zero return that member has not been updated, so it must not be read as the result of this
// call.
int NXInstallManagerApplication::CheckIfSubClientsAlreadyConfigured()
{
    const char* function = "CheckIfSubClientsAlreadyConfigured";
    // Without an application type object there is nothing to list, and -1 reports the skip without
    // setting an error.
    if (!m_pAppType) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipping CheckIfSubClientsAlreadyConfigured.");
        return -1;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Subclient configuration check started");
    m_nErrorCode = GetConfiguredSubClientsList();
    if (m_nErrorCode != 0) {
        // The cache pointer is tested here because the client name is wanted just for this
        // message; a missing cache gives an empty name.
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to list the subclients of client [%s] app type [%d]. Error [%d]",
                          m_pCache ? m_pCache->GetClientName().c_str() : "", m_nAppType, m_nErrorCode);
        // The caller gets the message id, while the code of the failed listing remains in
        // m_nErrorCode.
        return static_cast<int>(NX_MSG_SUBCLIENT_LIST_FAILED);
    }
    // Has to follow the successful listing, because it is taken from whatever m_subClientList
    // holds at this point.
    m_bSubClientsExist = !m_subClientList.empty();
    if (m_bSubClientsExist)
        m_log.LogMessageV(function, NX_LOG_INFO, "There are already subclients associated with app type %d",
                          m_nAppType);
    else
        m_log.LogMessageV(function, NX_LOG_INFO, "There are no subclients associated with app type %d", m_nAppType);
    return 0;
}
