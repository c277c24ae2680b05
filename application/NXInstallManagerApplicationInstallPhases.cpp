// Install phases of the application object: pre-install (application type,
// application objects, install checks), application manager, job manager,
// scheduled events, the installed-packages row, and the miscellaneous phase.
// Every phase works in the client entry's transaction and never ends it.
#include <cstring>
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "application/NXPackageMapRefusal.h"
#include "foundation/NXPackageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"

namespace {

// Base packages whose client came from a release up to this one take the
// normal path on an agent release upgrade.
constexpr int kLastOldBaseRelease = 14;
// The request type of a client upgrade without packages.
constexpr int kRequestTypeUpgradeWithoutPackages = 10;

} // namespace

// Runs its steps in a fixed order: for an agent package the application type is resolved first, so
// m_nAppType and m_componentName are set before the member objects are initialized, and the
// install check comes last. The first step that fails ends the phase with false.
bool NXInstallManagerApplication::ExecutePreInstallPhase()
{
    const char* function = "ExecutePreInstallPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "Pre-install phase started");
    const int upgradeFlags = m_pCache->GetClientUpgradeFlag();
    // Needs the newer bit set, the requested bit clear and a non-zero presentOnClient. The flag
    // set here matters beyond this phase: ExecuteAppManagerActivityPhase then takes the normal
    // configuration path even when the agent release upgrade flag is set.
    if ((upgradeFlags & CLIENT_UPGRADE_NEWER) && !(upgradeFlags & CLIENT_UPGRADE_REQUESTED) &&
        m_packageInfo.getint64(NXInstallManager::PackageInformation::presentOnClient) != 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "The package will get reinstalled.");
        m_bWillBeReinstalled = true;
    }
    if (m_bAgentPackage) {
        if (ResolveAppTypeForPackage() != 0)
            return false;
    } else {
        m_log.LogMessage(function, NX_LOG_INFO, "Checking if AddOnComponents can be installed.");
    }
    if (InitializeApplicationOjects(-1) != 0) {
        SetError(function, "Failed to initialize member objects");
        return false;
    }
    if (IsApplicationInstallAllowed() != 0)
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Pre-install phase succeeded");
    return true;
}

// Returns 0 on success, -1 when the name lookup fails and -3 when the map read fails. Without a
// map row it returns 0 while m_nErrorCode still holds the code of that read, so callers must judge
// by the return value and not by the member.
int NXInstallManagerApplication::ResolveAppTypeForPackage()
{
    const char* function = "ResolveAppTypeForPackage";
    ClearError();
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Checking package [%d] is valid", m_nComponentId);
    NXKelPackages catalogue(m_pDBTran);
    std::string name;
    const int nameRc = catalogue.GetPackageNameFromId(m_nComponentId, name, true);
    if (nameRc != 0) {
        m_nErrorCode = nameRc;
        SetError(function, "Given package is not a valid package");
        return -1;
    }
    m_componentName = name;
    NXKelPackageMap packageMap(m_pDBTran);
    int appType = 0;
    m_nErrorCode = packageMap.GetAppTypeByPackageId(m_nComponentId, appType);
    // Any failed read fails the step, whatever the sign of its code: only
    // "no row" means that the package has no application type.
    if (IsDBError()) {
        SetError(function, "Unable to read the application type of the package");
        return -3;
    }
    // A code still left at this point means no row, which gives type 0. For an agent package that
    // 0 matters again in ExecuteAppManagerActivityPhase, where it leads to the package-map refusal
    // check.
    m_nAppType = m_nErrorCode == 0 ? appType : 0;
    m_log.LogMessageV(function, NX_LOG_INFO, "Package [%d] has application type [%d]", m_nComponentId, m_nAppType);
    return 0;
}

bool NXInstallManagerApplication::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "app manager configuration phase started");
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    const int upgradeFlags = m_pCache->GetClientUpgradeFlag();

    // A package marked for reinstall is not upgraded. Otherwise flag 1 is enough by itself, while
    // another non-zero value needs the requested bit too: with flag 2 and that bit clear the
    // result is false and the normal path runs.
    bool releaseUpgrade =
        !m_bWillBeReinstalled && (m_nAgentReleaseUpgradeFlag == 1 ||
                                  (m_nAgentReleaseUpgradeFlag != 0 && (upgradeFlags & CLIENT_UPGRADE_REQUESTED)));
    // The limit is inclusive: a base package coming from release 14 is sent down the normal path,
    // one from release 15 stays an upgrade.
    if (releaseUpgrade && IsBasePackage(static_cast<unsigned long>(m_nComponentId)) &&
        m_pCache->GetClientPreviousReleaseId() <= kLastOldBaseRelease)
        releaseUpgrade = false;

    if (!releaseUpgrade) {
        struct Step {
            int (NXInstallManagerApplication::*operation)();
            long long message;
        };
        // Table order is execution order, and each operation must report success as 0. If
        // CreateApplication returns -11, its own message is recorded and neither the indexing
        // subclient, the subclients nor the instances are configured.
        static const Step steps[] = {
            {&NXInstallManagerApplication::UpdateAppStxNameTable, NX_MSG_APPTYPE_ROW_FAILED},
            {&NXInstallManagerApplication::CreateApplication, NX_MSG_CREATE_APPLICATION_FAILED},
            {&NXInstallManagerApplication::CreateIndexingSubClient, NX_MSG_APPTYPE_ROW_FAILED},
            {&NXInstallManagerApplication::ConfigureSubClients, NX_MSG_CONFIGURE_SUBCLIENTS_FAILED},
            {&NXInstallManagerApplication::ConfigureInstances, NX_MSG_CONFIGURE_INSTANCES_FAILED},
        };
        // An agent without an application type is a package the catalogue
        // does not map: refused as such, before any row is written.
        if (m_pAppType && m_nAppType == 0 &&
            NXRefusePackageWithoutMapRow(m_pDBTran, *m_pCache, m_nComponentId, m_componentName,
                                         NX_MSG_APPTYPE_ROW_FAILED, NXPackageMapGap::AnyOperatingSystem, m_errorBuffer,
                                         sizeof m_errorBuffer)) {
            // An agent with type 0 for which the refusal call returns false does not get here and
            // still goes through the steps.
            m_log.LogMessageV(function, NX_LOG_ERROR, "Package [%d] has no package-map row: no agent is recorded",
                              m_nComponentId);
            return false;
        }
        for (const Step& step : steps) {
            if ((this->*step.operation)() != 0) {
                RecordClientError(step.message);
                return false;
            }
        }
    } else {
        CheckIfReinstallOfApplication();
        NxInstallManagerDBReader reader(m_pDBTran);
        int configuredAppType = 0, status = 0;
        const int rc =
            reader.GetConfiguredApptypeForGivenPackageAndClient(clientId, m_nComponentId, configuredAppType, status);
        // Only a successful read that finds type 0 counts as not configured, and then the phase
        // goes on to the application properties. With flag 1, a configured package or a failed
        // read ends the phase with the result of the agent upgrade, so the properties, add-on and
        // indexing steps below do not run.
        if (rc == 0 && configuredAppType == 0) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Package [%d] is not configured", m_nComponentId);
        } else if (m_nAgentReleaseUpgradeFlag == 1) {
            return UpgradeAgentIfRequired() == 0;
        }
    }

    if (SetApplicationProperties() != 0) {
        EvGetLocText(static_cast<unsigned long>(NX_MSG_SET_APPLICATION_PROPERTIES_FAILED), m_errorBuffer,
                     sizeof m_errorBuffer, static_cast<unsigned long>(m_pCache->GetLocaleID()), m_componentName);
        const std::size_t used = std::strlen(m_errorBuffer);
        // strncat adds a terminator after the characters it copies, hence the extra 1: a buffer of
        // 100 bytes that already holds 60 characters can take 39 more. A longer error string is
        // cut.
        std::strncat(m_errorBuffer, m_errorString.c_str(), sizeof m_errorBuffer - used - 1);
        m_pCache->SetClientError(NX_MSG_SET_APPLICATION_PROPERTIES_FAILED, m_errorBuffer, 2);
        return false;
    }
    // Needs no condition of its own, since UpgradeAgentIfRequired returns 0 without writing when
    // there is no application type object, the newer bit is clear or the release upgrade flag is
    // 0.
    if (UpgradeAgentIfRequired() != 0) {
        RecordClientError(NX_MSG_AGENT_UPGRADE_FAILED);
        return false;
    }

    NxInstallManagerDBReader reader(m_pDBTran);
    int addOnId = 0;
    if (reader.GetAddOnPackageByPackageId(clientId, m_nComponentId, addOnId) == 0 && addOnId == m_nComponentId) {
        int agentStatus = 0;
        bool configured = false;
        // A status that can be read marks the object as a reinstall whatever its value; the value
        // 1 only decides the word in the log line. A failed read is no error here and leaves
        // m_bReinstall as it was.
        if (reader.GetAgentStatusByPackageId(clientId, m_nComponentId, agentStatus) == 0) {
            m_bReinstall = true;
            configured = agentStatus == 1;
        }
        m_log.LogMessageV(function, NX_LOG_INFO, "We have an add-on package with agent [%s]",
                          configured ? "configured" : "deconfigured");
    }

    if (SetIndexingV2IfRequired() != 0) {
        EvGetLocText(static_cast<unsigned long>(NX_MSG_INDEXING_V2_FAILED), m_errorBuffer, sizeof m_errorBuffer,
                     static_cast<unsigned long>(m_pCache->GetLocaleID()));
        m_pCache->SetClientError(NX_MSG_INDEXING_V2_FAILED, m_errorBuffer, 2);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "App manager configuration phase succeeded");
    return true;
}

bool NXInstallManagerApplication::ExecuteJobManagerActivityPhase()
{
    const char* function = "ExecuteJobManagerActivityPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "Job manager activity phase started");
    if (!PopulateActivityControl()) {
        RecordClientError(NX_MSG_ACTIVITY_CONTROL_FAILED);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Job manager activity phase succeeded");
    return true;
}

// UnDeleteScheduledEvents returns an int that carries a bool, so non-zero is success here, the
// reverse of the steps that return 0.
bool NXInstallManagerApplication::ExecuteMiscDBActivityPhase()
{
    return UnDeleteScheduledEvents() != 0;
}

// Each skip returns true and so counts as a passed phase; only a false from UpdatePackageInfo
// makes it fail.
bool NXInstallManagerApplication::ExecutePackagingPhase()
{
    const char* function = "ExecutePackagingPhase";
    using NXInstallManager::PackageInformation;
    m_log.LogMessage(function, NX_LOG_INFO, "Packaging phase started");
    if (m_pCache->SkipDBPkgForFailoverHN(static_cast<unsigned long>(m_nComponentId))) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping DB package [%d] for failover HN", m_nComponentId);
        return true;
    }
    if (m_pCache->IsAutoClusterConfig()) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping package [%d] for auto detected cluster", m_nComponentId);
        return true;
    }
    if (m_pCache->IsGUIRequest()) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping this phase for GUI request");
        return true;
    }
    if (m_pCache->GetRequestType() == kRequestTypeUpgradeWithoutPackages) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping this phase for Upgrade client without packages");
        return true;
    }
    if (!m_bAgentPackage) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping this phase for AddOnComponents");
        return true;
    }
    // isSet keeps a missing field apart from an explicit 0: only a presentOnClient that was set to
    // 0 skips the phase, an unset one goes on.
    if (m_packageInfo.isSet(PackageInformation::presentOnClient) &&
        m_packageInfo.getint64(PackageInformation::presentOnClient) == 0) {
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Skipping this phase for packageID [%d] because it doesn't exist on client side",
                          m_nComponentId);
        return true;
    }
    if (!m_pCache->GetRequestFromInstaller()) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping this phase as the request is not from installer.");
        return true;
    }
    if (!UpdatePackageInfo())
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Packaging phase succeeded");
    return true;
}
