// The handler base of a package that installs no agent: the phases do nothing
// but record whether the package is installed.
#include "packages/NXNonAgent.h"

#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ClientProperties.h"

NXNonAgent::NXNonAgent(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                       NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
}

// Adds only a log line; the work and the result are the base's, as in the two packaging phases and
// the pre-uninstall phase.
bool NXNonAgent::ExecutePreInstallPhase()
{
    m_log.LogMessage("ExecutePreInstallPhase", NX_LOG_INFO, "KEL PreInstall Phase");
    return NXInstallManagerApplication::ExecutePreInstallPhase();
}

// Turns the client operation into one flag and writes it through SetPackageStateForId in the
// handler's own transaction. INSTALL_CLIENT gives true, and any other operation gives false, which
// is written as well, not skipped.
bool NXNonAgent::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "App manager configuration phase started");
    const bool installed = m_pCache->GetClientOperation() == NXInstallManager::INSTALL_CLIENT;
    if (!SetPackageStateForId(m_nComponentId, installed, m_pDBTran))
        return false;
    // Set only after the write has succeeded, because the uninstall phase uses this flag to decide
    // whether there is a state to take back.
    if (installed)
        m_bClientPropsSet = true;
    m_log.LogMessage(function, NX_LOG_INFO, "App manager configuration phase completed successfully");
    return true;
}

// Does not call the base, so none of the base's work for this phase runs; the same holds for both
// misc-DB phases and the misc phase. Returning true reports the empty phase as a success.
bool NXNonAgent::ExecuteJobManagerActivityPhase()
{
    m_log.LogMessage("ExecuteJobManagerActivityPhase", NX_LOG_INFO, "Job manager activity phase completed");
    return true;
}

bool NXNonAgent::ExecuteMiscDBActivityPhase()
{
    m_log.LogMessage("ExecuteMiscDBActivityPhase", NX_LOG_INFO, "Misc DB activity phase completed");
    return true;
}

bool NXNonAgent::ExecutePackagingPhase()
{
    m_log.LogMessage("ExecutePackagingPhase", NX_LOG_INFO, "KEL Packaging Phase");
    return NXInstallManagerApplication::ExecutePackagingPhase();
}

bool NXNonAgent::ExecuteMiscPhase()
{
    m_log.LogMessage("ExecuteMiscPhase", NX_LOG_INFO, "Misc phase completed");
    return true;
}

int NXNonAgent::ExecutePreUnInstallPhase()
{
    m_log.LogMessage("ExecutePreUnInstallPhase", NX_LOG_INFO, "KEL PreUninstall Phase");
    return NXInstallManagerApplication::ExecutePreUnInstallPhase();
}

// Takes back what the install phase recorded. With m_bClientPropsSet false nothing is written and
// the phase still succeeds, so the flag must be set on this same object beforehand.
bool NXNonAgent::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "AppManager activity uninstall phase started");
    // The flag is tested first, so the short circuit avoids the database write; false is returned
    // only when a write was tried and failed.
    if (m_bClientPropsSet && !SetPackageStateForId(m_nComponentId, false, m_pDBTran))
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "AppManager activity uninstall phase completed successfully");
    return true;
}

bool NXNonAgent::ExecuteMiscDBActivityUnInstallPhase()
{
    m_log.LogMessage("ExecuteMiscDBActivityUnInstallPhase", NX_LOG_INFO, "Misc DB uninstall phase completed");
    return true;
}

bool NXNonAgent::ExecutePackagingUnInstallPhase()
{
    m_log.LogMessage("ExecutePackagingUnInstallPhase", NX_LOG_INFO, "KEL Packaging Uninstall Phase");
    return NXInstallManagerApplication::ExecutePackagingUnInstallPhase();
}

// The answer is constant and does not look at m_bClientPropsSet: the installed state in the
// client's properties does not count as app manager configuration.
bool NXNonAgent::IsPackageConfiguredInAppMgr()
{
    m_log.LogMessage("IsPackageConfiguredInAppMgr", NX_LOG_DEBUG, "No app manager configuration changes done here");
    return false;
}

// Works on the transaction passed in and neither commits nor rolls it back, so the caller decides
// whether the new state lasts. On success m_nErrorCode is left as it was.
bool NXNonAgent::SetPackageStateForId(int packageId, bool installed, DBtran* tran)
{
    const char* function = "SetPackageStateForId";
    const unsigned long clientId = m_pCache->GetClientId();
    ClientProperties properties(clientId);
    m_log.LogMessageV(function, NX_LOG_INFO, "Setting the package id [%d] as [%s] in client properties", packageId,
                      installed ? "installed" : "uninstalled");
    const int rc = properties.SetPackageInstallState(static_cast<unsigned long>(packageId), installed, tran);
    if (rc == 0)
        return true;
    // The object keeps one fixed message id for every kind of failure; the specific code in rc and
    // its text survive only in the log line below.
    m_nErrorCode = static_cast<int>(NX_MSG_CLIENT_PROPS_INSTALLED_FAILED);
    m_log.LogMessageV(function, NX_LOG_ERROR,
                      "ClientProperties::setInstalled() for client ID [%d] apptype [%d] failed. Error : [%d] [%s]",
                      static_cast<int>(clientId), m_nAppType, rc, properties.getErrorString(rc));
    return false;
}
