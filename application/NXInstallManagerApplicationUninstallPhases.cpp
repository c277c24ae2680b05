// Uninstall phases of the application object: the pre-uninstall checks
// (package status, application type, Kestrane associations, running jobs),
// de-configuration in the application manager, the scheduled events, and
// the removal of the installed-packages rows. Every phase works in the client
// entry's transaction and never ends it.
#include <algorithm>
#include <iterator>
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "foundation/NXPackageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NxAppTypeProp.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/sched/NXScheduledEvents.h"

namespace {

// Client operations of the uninstall family.
constexpr int kOpUninstallPackages = 6;
// ExecutePackagingUnInstallPhase removes package rows for operations 6 and 7 only.
constexpr int kOpUninstallClient = 7;
// De-configuration keeps the package rows, and it is the one operation for which
// CheckPackageDependencyForUninstall does its check.
constexpr int kOpDeconfigurePackages = 8;
// Result of the pre-uninstall phase when the de-configuration checks refuse.
constexpr int kDeconfigurationRefused = -17;
// Application type of every media agent package.
constexpr int kMediaAgentAppType = 1002;
// Application types whose agent row is removed with everything under it
// (mode 3); every other type keeps its instances (mode 2).
constexpr int kDeleteAllFullModeAppTypes[] = {1, 11, 17, 18, 19, 20, 21, 29, 33, 34, 36, 38, 42, 43, 63, 64, 74};
// Passed as the mode of NXApplicationType::deleteAll by UpdateAppStxNameTableForUnInstall.
constexpr int kDeleteAllFull = 3;
constexpr int kDeleteAllAgent = 2;

} // namespace

// Decides whether the package may be uninstalled and prepares the object for the later phases. The
// order matters: IsPackageInstalled sets the flags that the application manager phase acts on, and
// the application type must be resolved before the member objects are built and the associations
// checked. It returns 0 to go on, -1 when the status or the objects fail, -3 when the type cannot
// be resolved, and -17 when the checks refuse.
int NXInstallManagerApplication::ExecutePreUnInstallPhase()
{
    const char* function = "ExecutePreUnInstallPhase";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Pre-uninstall phase started");
    bool installed = false;
    if (!IsPackageInstalled(installed, true)) {
        RecordClientError(NX_MSG_PACKAGE_STATUS_UNREADABLE, m_pCache->GetClientName());
        return -1;
    }
    // A package that is not configured has nothing to check, and the phase succeeds. The
    // application type is not resolved and the member objects are not built on this path.
    if (!installed) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Skipping checks for uninstall requirements as package is not at configured status");
        return 0;
    }
    if (ResolveAppTypeForPackageUninstall() != 0) {
        RecordClientError(NX_MSG_UNINSTALL_APPTYPE_FAILED);
        return -3;
    }
    if (InitializeApplicationOjects(-1) != 0) {
        SetError(function, "Failed to initialize member objects");
        return -1;
    }
    // Both conditions are needed: on a virtual client, operations 7 and 8 still go through the
    // checks. The test stands after the type and the objects have been set up, so a virtual
    // uninstall that skips the checks still has them.
    if (m_pCache->GetVirtualFlagFromDB() && m_pCache->GetClientOperation() == kOpUninstallPackages) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping checks for uninstall requirements for virtual app uninstall");
        return 0;
    }
    // Every refusal is returned as -17; the reason itself stays in m_nErrorCode.
    m_nErrorCode = IsApplicationDeConfigurationAllowed();
    if (m_nErrorCode != 0)
        return kDeconfigurationRefused;
    m_log.LogMessage(function, NX_LOG_INFO, "Pre-uninstall phase succeeded");
    return 0;
}

// Finds the application type of the package in one of three ways. Media agent packages get a fixed
// type without a lookup. File-system packages skip ResolveAppTypeForPackage and go straight to the
// configured type. Every other package is resolved first and then, unless its type is a dummy one,
// looked up by client as well. A nonzero return means m_nAppType must not be relied on.
int NXInstallManagerApplication::ResolveAppTypeForPackageUninstall()
{
    const char* function = "ResolveAppTypeForPackageUninstall";
    ClearError();
    m_log.LogMessageV(function, NX_LOG_INFO, "Started with package ID [%d]", m_nComponentId);
    const auto packageId = static_cast<unsigned long>(m_nComponentId);
    if (IsMediaAgentPackage(packageId)) {
        m_nAppType = kMediaAgentAppType;
    } else {
        // Stays false for file-system packages, whose type is not tested, so that they still reach
        // the lookup below.
        bool dummy = false;
        if (!IsFSPackage(packageId)) {
            if (int rc = ResolveAppTypeForPackage())
                return rc;
            NxAppTypeProp props(static_cast<unsigned long>(m_nAppType), m_pDBTran);
            if (props.IsDummyAppType(dummy) != 0)
                return -1;
        }
        // An advanced file-system package's configured application type is not
        // looked up.
        if (!dummy && std::ranges::find(NX_ADVANCED_FS_PACKAGES, m_nComponentId) == std::end(NX_ADVANCED_FS_PACKAGES)) {
            // The lookup is by client and package because the type configured on this client is
            // what has to be removed. The status it fills in is not used here.
            NxInstallManagerDBReader reader(m_pDBTran);
            int status = 0;
            m_nErrorCode = reader.GetConfiguredApptypeForGivenPackageAndClient(
                static_cast<int>(m_pCache->GetClientId()), m_nComponentId, m_nAppType, status);
            if (m_nErrorCode != 0) {
                m_log.LogMessageV(function, NX_LOG_ERROR,
                                  "Unable to get the configured apptype details for client ID [%d] package ID [%d]. "
                                  "ErrorCode [%d]",
                                  static_cast<int>(m_pCache->GetClientId()), m_nComponentId, m_nErrorCode);
                return -1;
            }
        }
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Package ID [%d] has application type [%d]", m_nComponentId, m_nAppType);
    return 0;
}

// Reports through `installed` whether the package is configured on the client. The return value
// says only whether the question could be answered: true with `installed` false is a valid "no",
// while false means the database read failed. When the package is installed, the two flags that
// steer ExecuteAppManagerActivityUnInstallPhase are set from its status.
bool NXInstallManagerApplication::IsPackageInstalled(bool& installed, bool configStatusArg)
{
    const char* function = "IsPackageInstalled";
    installed = false;
    ClearError();
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Checking if package ID [%d] is installed", m_nComponentId);
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    NxInstallManagerDBReader reader(m_pDBTran);
    // Used in both directions: 1 or 0 goes in according to configStatusArg, and after the call the
    // variable is read as a set of status bits.
    int status = configStatusArg ? 1 : 0;
    if (reader.IsPackageConfiguredWithHN(clientId, m_nComponentId, installed, status, false) != 0) {
        SetError(function, "Unable to determine whether this package is installed on the given client");
        return false;
    }
    if (!installed)
        return true;
    m_log.LogMessageV(function, NX_LOG_INFO, "Package ID [%d] is installed on client ID [%d] with configstatus [%d]",
                      m_nComponentId, clientId, status);
    // Each flag follows its own bit, so a package may have its application type configured without
    // the client properties, or the reverse. Both flags keep their former values when the package
    // is not installed or the read fails.
    m_bAppTypeConfigured = (status & NXIM_CONFIG_STATUS_APPTYPE) != 0;
    m_bClientPropsSet = (status & NXIM_CONFIG_STATUS_CLIENT_PROPS) != 0;
    return true;
}

// Runs the association check first and the running jobs check second, and returns 0 only if
// neither refuses. A refusal by the first returns its code and records a client error; running
// jobs return -1.
int NXInstallManagerApplication::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    ClearError();
    m_log.LogMessageV(function, NX_LOG_INFO, "Checking if uninstall of package ID [%d] is allowed", m_nComponentId);
    m_nErrorCode = CheckKTAssociationForUninstall();
    if (m_nErrorCode != 0) {
        // Copied before RecordClientError is called, so that the returned code does not depend on
        // what that call does to m_nErrorCode.
        const int code = m_nErrorCode;
        RecordClientError(NX_MSG_DECONFIG_REFUSED);
        return code;
    }
    // Only a result of 1 refuses the uninstall.
    if (CheckForJobsRunning() == 1)
        return -1;
    m_log.LogMessageV(function, NX_LOG_INFO, "Uninstallation of package ID [%d] is allowed", m_nComponentId);
    return 0;
}

// Narrows the question step by step and returns 0 as soon as it no longer applies: the application
// type needs no association check, or Kestrane is not installed on the client. Only then are the
// associations themselves looked up. Existing associations give NX_MSG_KT_ASSOCIATION_EXISTS, and
// a step that cannot be answered gives a nonzero code, so an unreadable state blocks the uninstall
// too.
int NXInstallManagerApplication::CheckKTAssociationForUninstall()
{
    const char* function = "CheckKTAssociationForUninstall";
    ClearError();
    bool needed = false;
    NxAppTypeProp props(static_cast<unsigned long>(m_nAppType), m_pDBTran);
    m_nErrorCode = props.SCAssocCheckNeededFlag(needed);
    if (m_nErrorCode != 0)
        return m_nErrorCode;
    if (!needed)
        return 0;
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    m_log.LogMessageV(function, NX_LOG_INFO, "Checking Kestrane Association for component ID [%d] and client ID [%d].",
                      m_nComponentId, clientId);
    bool kestrane = false;
    NXInstalledPackages packages(m_pDBTran);
    if (packages.IsPackageInstalled(clientId, NX_KESTRANE_PACKAGE_ID, kestrane) != 0) {
        SetError(function, "Unable to determine whether Windows Kestrane is installed on the given client");
        return -1;
    }
    if (!kestrane)
        return 0;
    // Starts as a refusal, so the uninstall passes only when the check has said yes.
    bool allowed = false;
    NxInstallManagerDBReader reader(m_pDBTran);
    m_nErrorCode = reader.UnInstallKTAssociationCheck(clientId, m_nAppType, allowed);
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to check whether package ID [%d] has any KT association for client ID [%d]",
                          m_nComponentId, clientId);
        return m_nErrorCode;
    }
    if (!allowed) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Unable to deconfigure/uninstall package ID [%d] from client ID [%d] because there are "
                          "Kestrane associations.",
                          m_nComponentId, clientId);
        return static_cast<int>(NX_MSG_KT_ASSOCIATION_EXISTS);
    }
    return 0;
}

// Undoes in the application manager what the status bits say was configured: the application with
// its non-default instances, and the client properties. It depends on the flags set by
// IsPackageInstalled and on m_nAppType, so the pre-uninstall phase has to run first. With neither
// flag set it does nothing and succeeds. After a failure, steps already done remain in the open
// transaction for its owner to deal with.
bool NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "AppManager activity uninstall phase started");
    const unsigned long clientId = m_pCache->GetClientId();
    const auto appType = static_cast<unsigned long>(m_nAppType);
    if (m_bAppTypeConfigured) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Starting to deconfigure application [%d]", m_nAppType);
        // The result must be stored in m_nErrorCode before the test, because IsDBError() takes no
        // argument.
        m_nErrorCode = App_InstallHelper::DeconfigApp(clientId, appType, m_pDBTran);
        if (IsDBError()) {
            RecordClientError(NX_MSG_DECONFIG_APP_FAILED);
            m_log.LogMessageV(function, NX_LOG_ERROR, "App_InstallHelper::DeconfigApp() failed with ErrorCode [%d]",
                              m_nErrorCode);
            return false;
        }
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Deconfigure non-default instances for application [%d], if configured", m_nAppType);
        m_nErrorCode = App_InstallHelper::DeconfigNonDefaultInstancesIfconfigured(clientId, appType, m_pDBTran);
        if (IsDBError()) {
            RecordClientError(NX_MSG_DECONFIG_INSTANCES_FAILED);
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "App_InstallHelper::DeconfigNonDefaultInstancesIfconfigured() failed with ErrorCode [%d]",
                              m_nErrorCode);
            return false;
        }
    }
    // Independent of the block above: client properties are reset even when no application type
    // was configured.
    if (m_bClientPropsSet) {
        const int rc = SetInstalledStateInAppClientProp();
        if (rc != 0) {
            RecordClientError(NX_MSG_APP_CLIENT_PROPS_FAILED);
            m_log.LogMessageV(function, NX_LOG_ERROR, "SetInstalledStateInAppClientProp() failed with ErrorCode [%d]",
                              rc);
            return false;
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "AppManager activity uninstall phase succeeded");
    return true;
}

// Cannot fail at present, since DeleteScheduledEvents returns true on every path.
bool NXInstallManagerApplication::ExecuteMiscDBActivityUnInstallPhase()
{
    return DeleteScheduledEvents();
}

// Deletes the scheduled events of this application type on the client. Without an m_pAppType
// object there is nothing to delete for. A failed deletion is logged but still returns true, so
// leftover events do not stop the uninstall.
bool NXInstallManagerApplication::DeleteScheduledEvents()
{
    const char* function = "DeleteScheduledEvents";
    if (!m_pAppType) {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Skipping for %s", m_componentName.c_str());
        return true;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Schedule events deletion started");
    if (deleteScheduledEvent(m_pDBTran, NX_SCHED_DELETE_SOFT, static_cast<unsigned long>(NXCache::GetOrbisId()),
                             m_pCache->GetClientId(), static_cast<unsigned long>(m_nAppType), 0, 0, 0))
        m_log.LogMessage(function, NX_LOG_DEBUG, "Schedule events deletion succeeded");
    else
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to delete scheduled events for apptype [%d]. It is a soft error, lets continue.",
                          m_nAppType);
    return true;
}

// Removes the package's records if the request calls for it. Being called outside uninstall mode
// is an error. A request that keeps the package in the table, or an operation other than 6 and 7,
// is a success with nothing removed; operation 8, for example, stops at the third test with true.
// The installed-packages rows go first, then the remaining records through the writer, and either
// failure returns false.
bool NXInstallManagerApplication::ExecutePackagingUnInstallPhase()
{
    const char* function = "ExecutePackagingUnInstallPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "Packaging uninstall phase started");
    const int operation = m_pCache->GetClientOperation();
    if (!m_pCache->GetUnInstallMode()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "This operation [%d] is not a client uninstall operation", operation);
        return false;
    }
    if (!m_pCache->GetRemovePackage()) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Package [%s] is not being removed from the package table",
                          m_componentName.c_str());
        return true;
    }
    if (operation != kOpUninstallPackages && operation != kOpUninstallClient) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipping removal of package information");
        return true;
    }
    if (!UpdatePackageInfoForUnInstall())
        return false;
    NxInstallManagerDBWriter writer(m_pDBTran);
    m_nErrorCode = writer.DeconfigForPackageUninstall(static_cast<int>(m_pCache->GetClientId()), m_nComponentId);
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to remove the package's records. ErrorCode [%d]",
                          m_nErrorCode);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Packaging uninstall phase succeeded");
    return true;
}

// Deletes the installed-packages row of the package, and also that of the client linked to the
// active Hubnode, if there is one. The row may belong to another client than the one being
// uninstalled, which is why GetClientIdForPackageTbl is asked for the owner.
bool NXInstallManagerApplication::UpdatePackageInfoForUnInstall()
{
    const char* function = "UpdatePackageInfoForUnInstall";
    ClearError();
    m_log.LogMessageV(function, NX_LOG_INFO, "Updating package information for package ID [%d].", m_nComponentId);
    const unsigned long clientId = m_pCache->GetClientId();
    const unsigned long physicalClientId = m_pCache->GetPhysicalClientId();
    const unsigned long rowClientId = m_pCache->GetClientIdForPackageTbl(m_nComponentId);
    // All three parts are needed to recognise a cluster client whose package row belongs to the
    // physical node. With cluster client 12, physical client 5 and row owner 5, the row stays. If
    // the row owner is 12, the cluster client has a row of its own and it is deleted. Skipping
    // counts as success, so the caller goes on to the writer for the cluster client.
    if (m_pCache->GetVirtualFlagFromDB() && clientId != physicalClientId && rowClientId == physicalClientId) {
        // The physical node keeps the package.
        m_log.LogMessageV(
            function, NX_LOG_INFO,
            "Skipping uninstall of package ID [%d] from physical client ID [%d] for cluster client ID [%d].",
            m_nComponentId, static_cast<int>(physicalClientId), static_cast<int>(clientId));
        return true;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Deleting package information for package ID [%d] for client ID [%d].",
                      m_nComponentId, static_cast<int>(rowClientId));
    NXInstalledPackages packages(m_pDBTran);
    // The number of deleted rows is not looked at: only a nonzero return is a failure, so a row
    // that is already gone does not stop the uninstall.
    int deleted = 0;
    if (packages.DeletePackageInfo(static_cast<int>(rowClientId), m_nComponentId, deleted) != 0) {
        SetError(function, "Failed to delete package installed state info");
        return false;
    }
    const int linkedClient = m_pCache->GetLinkedClientForActiveHN();
    // A linked client id below 1 means there is none. Database packages are left out, so the
    // linked client keeps its row for them.
    if (linkedClient >= 1 && !IsDBPackage(static_cast<unsigned long>(m_nComponentId))) {
        if (packages.DeletePackageInfo(linkedClient, m_nComponentId, deleted) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to delete package [%d] for client [%d].", m_nComponentId,
                              linkedClient);
            SetError(function, "Failed to delete package installed state info");
            return false;
        }
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Package information for package ID [%d] updated successfully.",
                      m_nComponentId);
    return true;
}

// Marks the agent's row as deleted, with as much beneath it as the mode says. It returns 0 when
// there is no m_pAppType object or the agent is already marked deleted, so a repeated call does no
// harm to the row. A failure of any of the three application manager steps is returned as
// NX_MSG_APP_MANAGER_ERROR, while m_nErrorCode keeps the detail for the log.
int NXInstallManagerApplication::UpdateAppStxNameTableForUnInstall()
{
    const char* function = "UpdateAppStxNameTableForUnInstall";
    if (!m_pAppType) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping UpdateAppStxNameTable, as it is not required");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Updating app_STXName table");
    if (CheckIfReinstallOfApplication() != 0)
        return m_nErrorCode;
    if (m_bAppTypeDeleted) {
        m_log.LogMessage(function, NX_LOG_INFO, "Successfully updated app_STXName table");
        return 0;
    }
    // Type 33 is in the list and gets mode 3; media agent type 1002 is not and gets mode 2.
    const int mode = std::ranges::find(kDeleteAllFullModeAppTypes, m_nAppType) != std::end(kDeleteAllFullModeAppTypes)
                         ? kDeleteAllFull
                         : kDeleteAllAgent;
    m_log.LogMessageV(function, NX_LOG_INFO, "Marking application type [%d] deleted with mode [%d]", m_nAppType, mode);
    // Names the first step that failed. Once it is set, the tests below skip the remaining steps,
    // so m_nErrorCode is not overwritten by a later one.
    const char* failure = nullptr;
    m_nErrorCode = m_pAppType->deleteAll(m_pDBTran, mode);
    // 100 from deleteAll: nothing under the agent was left to mark.
    if (IsDBError())
        failure = "NXApplicationType::deleteAll";
    // The assignment inside the condition also replaces a 100 left by deleteAll, so that value
    // does not remain as the result of a successful run. The update comes last because it has to
    // follow the change made by setDeleted.
    if (!failure && (m_nErrorCode = m_pAppType->setDeleted(m_pDBTran)) != 0)
        failure = "NXApplicationType::setDeleted";
    if (!failure && (m_nErrorCode = m_pAppType->update(m_pDBTran)) != 0)
        failure = "NXApplicationType::update";
    if (failure) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "%s failed with ErrorCode [%d]", failure, m_nErrorCode);
        RecordClientError(NX_MSG_APP_CLIENT_PROPS_FAILED);
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "AppMgr error occurred while deleting application type in APP_STXName table. ErrorCode [%d]",
                          m_nErrorCode);
        return static_cast<int>(NX_MSG_APP_MANAGER_ERROR);
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully updated app_STXName table");
    return 0;
}

// Refuses to de-configure a package that other installed packages depend on. It applies to
// operation 8 only; other operations return 0 unchecked. The result is 0 when allowed, -8 when
// dependents exist, and the reader's own code when the check could not be made.
int NXInstallManagerApplication::CheckPackageDependencyForUninstall()
{
    const char* function = "CheckPackageDependencyForUninstall";
    if (m_pCache->GetClientOperation() != kOpDeconfigurePackages)
        return 0;
    ClearError();
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    m_log.LogMessageV(function, NX_LOG_INFO, "Checking package dependency for component ID [%d] client ID [%d].",
                      m_nComponentId, clientId);
    bool allowed = false;
    std::string dependents;
    NxInstallManagerDBReader reader(m_pDBTran);
    m_nErrorCode = reader.UnInstallPkgDependencyCheck(clientId, m_nComponentId, allowed, dependents);
    if (m_nErrorCode != 0) {
        // Kept in a local for the return, as RecordClientError runs in between.
        const int code = m_nErrorCode;
        RecordClientError(NX_MSG_UNINSTALL_DEPENDENCY_CHECK_FAILED, m_pCache->GetClientName());
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to check whether package ID [%d] can be uninstalled from client ID [%d]",
                          m_nComponentId, clientId);
        return code;
    }
    if (!allowed) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Unable to deconfigure package ID [%d] from client ID [%d] because dependent packages [%s] "
                          "is/are installed on this client.",
                          m_nComponentId, clientId, dependents.c_str());
        // The names of the dependent packages go into the client error as well as the log, so the
        // refusal says what stands in the way.
        RecordClientError(NX_MSG_UNINSTALL_DEPENDENTS_INSTALLED, m_pCache->GetClientName(), dependents);
        return -8;
    }
    return 0;
}
