// Handlers of the add-on packages that work on the file-system agent the
// file-system package configured.
#include "packages/NXFileSystemAdvanced.h"

#include <string>

#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppModelResult.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

using NXInstallManager::Components;

namespace {

// The advanced file-system package that also sets the system state of the
// default subclient.
constexpr int kSystemStatePackage = 702;
// Code of a step that found no default subclient or could not set its
// system state.
constexpr int kSubclientUnavailable = 0x40001B4;
// The branded edition whose subclients do not back up the system state.
constexpr int kImageArchivingOEMId = 107;
// The request type of a request made by a reconfiguration.
constexpr int kReconfigRequestType = NXInstallManager::RequestType_PRE_CONFIGURE;

} // namespace

// ==== Advanced file system ============================================================

NXFileSystemAdvanced::NXFileSystemAdvanced(NXInstallManager::PackageInformation& package, Components* components,
                                           NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
}

// Without a cache the answer is false, so the package counts as wanted. The operations that make
// this test return their success value when it is true, so a skipped package does not fail the
// request.
bool NXFileSystemAdvanced::skipFSAgent() const
{
    return m_pCache && m_pCache->GetSkipCreatingFSAgent();
}

bool NXFileSystemAdvanced::ExecutePreInstallPhase()
{
    if (skipFSAgent())
        return true;
    return NXInstallManagerApplication::ExecutePreInstallPhase();
}

// The add-on works on the agent the client already has, so its application type comes from the
// database and not from the package alone. The result is 0 on every path. A failed read is only
// logged and leaves m_nAppType as the base class left it. For example, if the base class leaves 10
// and the read gives 20, the type becomes 20; if the read fails, it stays 10.
int NXFileSystemAdvanced::ResolveAppTypeForPackage()
{
    const char* function = "ResolveAppTypeForPackage";
    if (skipFSAgent())
        return 0;
    // This has to run before the read below. In the other order the base class could overwrite the
    // type found for the client.
    NXInstallManagerApplication::ResolveAppTypeForPackage();
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    m_log.LogMessageV(function, NX_LOG_INFO, "Update Apptype for client [%d]", clientId);
    int appType = 0;
    const int rc = NxInstallManagerDBReader(m_pDBTran).GetClientFSAppType(clientId, appType);
    if (rc == 0)
        m_nAppType = appType;
    else
        m_log.LogMessageV(function, NX_LOG_ERROR, "No file-system agent found for client [%d]. Result [%d]", clientId,
                          rc);
    m_log.LogMessageV(function, NX_LOG_INFO, "Apptype is updated to [%d] for advanced FS package", m_nAppType);
    return 0;
}

// Writes defaults for a first installation only, then hands over to the base class. An early
// return with an error code means the base class step has not run.
int NXFileSystemAdvanced::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    if (skipFSAgent())
        return 0;
    m_log.LogMessage(function, NX_LOG_DEBUG, "For FS, setting application properties");
    if (!m_pAppId) {
        SetError(function, "ApplicationId object is not initialized yet");
        return -1;
    }
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    bool installed = false;
    // A failed status read ends the step. Going on with the initial false would treat the package
    // as new and could write defaults over settings already in use.
    if (NXInstalledPackages(m_pDBTran).IsPackageInstalled(clientId, m_nComponentId, installed) != 0) {
        SetError(function, "Failed to get FS advanced package status");
        return -1;
    }
    // Both conditions must hold. A package not yet installed with upgrade flag 0 gets the
    // defaults, while an installed package or a nonzero flag goes straight to the base class and
    // existing settings stay as they are.
    if (!installed && m_pCache->GetClientUpgradeFlag() == 0) {
        // The laptop role leaves out the retention defaults only. The system state step below
        // still runs for such a client.
        if (!m_pCache->IsLaptopBackupRole(false)) {
            Subclient* subclient = m_pAppId->getSubclient(m_pDBTran);
            if (!subclient) {
                SetError(function, "Failed to get subClient object");
                return kSubclientUnavailable;
            }
            if (int rc = subclient->lookup(m_pDBTran)) {
                m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to look up the default subclient. Error [%d]", rc);
                return rc;
            }
            SubclientConf configuration(subclient->getSubclientId());
            if (int rc = configuration.setAdvancedFSDefaultsFromKEL(m_pDBTran)) {
                m_log.LogMessage(function, NX_LOG_ERROR, "Failed to set FS retention defaults");
                return rc;
            }
            m_log.LogMessage(function, NX_LOG_DEBUG, "Retention defaults are set for Advanced File System.");
        }
        if (m_nComponentId == kSystemStatePackage) {
            m_log.LogMessage(function, NX_LOG_INFO, "Start system state update");
            // The Hubnode returns here whether or not it is being upgraded; the release comparison
            // decides only if the skip is logged. With previous release 10 and client release 11
            // the message appears, with previous release 0 it does not, and both return 0 without
            // reaching the base class step at the end.
            if (static_cast<unsigned long>(clientId) == NX_HUBNODE_CLIENT_ID) {
                int previousRelease = 0;
                ClientProperties properties(NX_HUBNODE_CLIENT_ID);
                if (properties.getPreviousReleaseId(previousRelease, m_pDBTran) == 0 && previousRelease != 0 &&
                    previousRelease < m_pCache->GetClientReleaseId())
                    m_log.LogMessage(function, NX_LOG_INFO,
                                     "Skip system state update of FS advanced package for Hubnode Upgrade");
                // The Hubnode's own file system keeps its settings.
                return 0;
            }
            // Fetched again because the earlier pointer exists only inside the retention block,
            // which laptop clients never enter.
            Subclient* subclient = m_pAppId->getSubclient(m_pDBTran);
            if (!subclient) {
                SetError(function, "Failed to get subClient object");
                return kSubclientUnavailable;
            }
            // Any failure code of the helper becomes -1 for the caller; the specific reason is
            // found only in the log.
            if (SetApplicationPropertiesForWindows(subclient) != 0) {
                m_log.LogMessage(function, NX_LOG_ERROR, "Failed to set application properties");
                return -1;
            }
        }
    }
    return NXInstallManagerApplication::SetApplicationProperties();
}

// Turns on the system state backup of the given subclient unless a policy, the edition, the client
// or the kind of subclient rules it out. The subclient must not be null. Only a failing
// setSystemState makes the result nonzero; an unreadable policy is logged, leaves the setting
// alone and still gives 0.
int NXFileSystemAdvanced::SetApplicationPropertiesForWindows(Subclient* subclient)
{
    const char* function = "SetApplicationPropertiesForWindows";
    m_log.LogMessage(function, NX_LOG_DEBUG, "For windows FS advanced agent, setting application properties");
    BackupSet* backupSet = m_pAppId ? m_pAppId->getBackupSet(m_pDBTran) : nullptr;
    unsigned long policyId = 0;
    // The -1 lets a missing backup set share the failure branch with a failed read. That is why
    // the log call tests backupSet again before asking it for an error text.
    const int policyRc = backupSet ? backupSet->getSubclientPolicyId(policyId, m_pDBTran) : -1;
    if (policyRc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get subclient policy info. Error [%s]",
                          backupSet ? backupSet->getErrorString(policyRc) : "no backup set");
    } else if (policyId >= 1) {
        // An id of 0 means no policy: 0 goes on to the checks below, while 5 would end here.
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Skip setting the system state for subclients associated with subclient policy.");
    } else {
        int oemId = 0;
        // The id is compared only when getOEMID returns true. Otherwise the client counts as
        // unbranded and can still get the system state.
        const bool brandedEdition = NXPI_OEM().getOEMID(0, oemId, m_pDBTran) && oemId == kImageArchivingOEMId;
        if (m_pCache->GetClientUpgradeFlag() == 0 && !m_pCache->GetVirtualFlag() && !brandedEdition) {
            Win2KFsSubclientConfiguration configuration(subclient->getSubclientId());
            bool turbo = false;
            if (int rc = configuration.isTurboSubclient(turbo, m_pDBTran)) {
                m_log.LogMessageV(function, NX_LOG_ERROR,
                                  "Failed to get is turbo subclient info. Error [%s]. Falling back to old logic to set "
                                  "system state",
                                  configuration.getErrorString(rc));
                // Discards whatever the failed call may have stored, so the subclient is handled
                // as a non-archiving one and its system state is set.
                turbo = false;
            }
            if (turbo) {
                m_log.LogMessage(function, NX_LOG_INFO, "Skip setting the system state for archiving subclients");
            } else if (int rc = configuration.setSystemState(true, m_pDBTran)) {
                m_log.LogMessageV(function, NX_LOG_ERROR,
                                  "Win2KFsSubclientConfiguration::setSystemState failed. Error [%s]",
                                  configuration.getErrorString(rc));
                return kSubclientUnavailable;
            }
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "For windows FS, successfully set application properties");
    return 0;
}

// For a remote client the driver state is cleared before the base class removes its entries, and a
// failure there stops the removal. Other clients go straight to the base class. The skip test is
// not made here.
bool NXFileSystemAdvanced::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    m_log.LogMessageV(function, NX_LOG_INFO, "Removing %s entries from the server", m_componentName.c_str());
    if (m_pCache->GetRemoteClient() && SetYSnapDriverInstalledState(0) != 0)
        return false;
    if (NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase())
        return true;
    m_log.LogMessageV(function, NX_LOG_ERROR, "Removal of  App manager DB related entries failed for %s",
                      m_componentName.c_str());
    return false;
}

// Writes only when the stored state differs. With 1 stored and 0 requested it writes; with nothing
// recorded and 0 requested it returns 0 without a write.
int NXFileSystemAdvanced::SetYSnapDriverInstalledState(unsigned long state)
{
    const char* function = "SetYSnapDriverInstalledState";
    ClientProperties properties(m_pCache->GetClientId());
    unsigned long stored = 0;
    int rc = properties.getYsnapDriverInstalled(stored, m_pDBTran);
    // A state never recorded is not installed.
    if (rc == NX_APPMODEL_NOT_SET) {
        // Both values are reset, since a remaining nonzero rc would be taken for a read failure
        // just below.
        stored = 0;
        rc = 0;
    }
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get [YSnap installed] state, error [%d]", rc);
        return rc;
    }
    if (stored == state)
        return 0;
    m_log.LogMessageV(function, NX_LOG_INFO, "Setting YSnap driver state to [%ld]", static_cast<long>(state));
    rc = properties.setYsnapDriverInstalled(state, 0, m_pDBTran);
    if (rc != 0)
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set [YSnap installed] state, error [%d]", rc);
    return rc;
}

// ==== File-system data management =====================================================

NXFileSystemDM::NXFileSystemDM(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                               DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

// Instances are configured only for a reconfiguration request; for any other request type this
// succeeds without doing anything.
int NXFileSystemDM::ConfigureInstances()
{
    if (m_pCache->GetRequestType() != kReconfigRequestType)
        return 0;
    m_log.LogMessage("ConfigureInstances", NX_LOG_INFO, "Called from reconfig, we need to configure instnaces");
    return NXInstallManagerApplication::ConfigureInstances();
}

// A reconfiguration and a first installation take the base class path. A reinstallation either
// leaves the agent as it is or restores one marked as deleted.
int NXFileSystemDM::UpdateAppStxNameTable()
{
    const char* function = "UpdateAppStxNameTable";
    if (m_pCache->GetRequestType() == kReconfigRequestType)
        return NXInstallManagerApplication::UpdateAppStxNameTable();
    if (int rc = CheckIfReinstallOfApplication()) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to check if FSDM is being reinstalled");
        return rc;
    }
    if (!m_bReinstall)
        return NXInstallManagerApplication::UpdateAppStxNameTable();
    // The pointer test also protects the calls below, which use m_pAppType directly.
    if (!m_bAppTypeDeleted || !m_pAppType) {
        m_log.LogMessage(function, NX_LOG_INFO, "This is reinstall of FSDM, lets skip undeleting it.");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "undelete agent for FSDM");
    m_bAppTypeConfigured = true;
    // The update runs only if setUnDeleted gives 0, and the first nonzero code is what the caller
    // receives.
    int rc = m_pAppType->setUnDeleted(m_pDBTran);
    if (rc == 0)
        rc = m_pAppType->update(m_pDBTran);
    return rc;
}
