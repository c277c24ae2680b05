// The client worker's guards and changes of a client's standing: a reinstall
// that turns a physical client into a virtual (cluster) one or back, and the
// activity of an existing client.
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/jobs/JMActivityCtrl.h"
#include "platform/mm/NXMMDBMediaAgent.h"

namespace {

const char* kindText(bool virtualClient)
{
    return virtualClient ? "Virtual" : "Physical";
}

} // namespace

// Compares the requested virtual flag with the one in the database and decides whether a reinstall
// may change it. It alters no stored data; ModifyClusterInfo does that. Without the override flag,
// a stored virtual client asked for as physical gets a discrepancy message with the texts Virtual
// and Physical and the result false; with the flag set, the same request returns true.
bool NXInstallManagerClient::CheckIfClusterInfoChangeAllowed()
{
    ClearError();
    const int operation = m_pCache->GetClientOperation();
    const bool requirementsCheck = operation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS;
    // A requirements check reports the discrepancy as a warning and a real install as an error,
    // yet both return false.
    const int level =
        requirementsCheck ? NXInstallManager::KEL_ERROR_LEVEL_WARNING : NXInstallManager::KEL_ERROR_LEVEL_ERROR;
    // A requirements check goes on even when install mode is off. ModifyClusterInfo has no such
    // exception, so with install mode off it changes nothing.
    if (!m_pCache->GetInstallMode() && !requirementsCheck)
        return true;
    const bool requested = m_pCache->GetVirtualFlag();
    const bool stored = m_pCache->GetVirtualFlagFromDB();
    if (m_pCache->GetClientId() == 0 || requested == stored)
        return true;
    const std::string name = m_pCache->GetClientName();
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "client [%s] :: old cluster info [%s] :: Requested cluster info [%s] ",
                        name.c_str(), kindText(stored), kindText(requested));
    if (!m_pCache->GetOverrideClusterInfoFlag()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                            "client [%s] reinstall is not allowed because there is discrepancy in cluster info.",
                            name.c_str());
        recordClientError(NX_MSG_CLUSTER_INFO_DISCREPANCY, level, 1024, name, kindText(stored), kindText(requested));
        return false;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "client [%s] reinstall is allowed with changes in cluster info.",
                        name.c_str());
    return true;
}

// Removes what was recorded for the client in its old kind, under the same conditions on client id
// and flags as the check. The override flag is not read here, so the decision to permit the change
// has to be taken beforehand by CheckIfClusterInfoChangeAllowed. Both deletes run in the
// transaction of m_pDBTran and nothing is committed here.
bool NXInstallManagerClient::ModifyClusterInfo()
{
    ClearError();
    if (!m_pCache->GetInstallMode())
        return true;
    const unsigned long clientId = m_pCache->GetClientId();
    const bool requested = m_pCache->GetVirtualFlag();
    const bool stored = m_pCache->GetVirtualFlagFromDB();
    if (clientId == 0 || requested == stored)
        return true;
    const std::string name = m_pCache->GetClientName();
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "client [%s] :: old cluster info [%s] :: Requested cluster info [%s] ",
                        name.c_str(), kindText(stored), kindText(requested));
    // The second argument is the stored kind, not the requested one, because the existing mappings
    // belong to the client as it was: a virtual client turning physical passes true.
    m_nDBRetCode = NxAPP_VMToPMMap(m_pDBTran).RemoveAllMappingsForGivenClientID(clientId, stored);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Unable to delete cluster mappings from given client [%s]",
                            name.c_str());
        return false;
    }
    m_nDBRetCode = NXInstalledPackages(m_pDBTran).DeletePackageInfoForClient(static_cast<int>(clientId), false);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Unable to delete Package info from given client [%s]",
                            name.c_str());
        return false;
    }
    return true;
}

bool NXInstallManagerClient::ChangeClientActiveState(bool activate)
{
    const unsigned long clientId = m_pCache->GetClientId();
    // The Hubnode's own client is never deactivated.
    if (clientId == 0 || (clientId == NX_HUBNODE_CLIENT_ID && !activate)) {
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Skipping for client id %d", static_cast<int>(clientId));
        return true;
    }
    if (m_pCache->GetClientOperation() == NXInstallManager::INSTALL_CLIENT && m_pCache->GetClientUpgradeFlag() == 0) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Skipping for fresh installs");
        return true;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Starting to activate/deactivate client. Activate Flag [%d]",
                        activate ? 1 : 0);
    // Each step is tried whatever the one before gave.
    if (m_pCache->IsMediaAgent() && NXMMDBMediaAgent(clientId).setMediaAgentStatus(activate, m_pDBTran) != 0)
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "could not activate/deactivate MA");
    // Either activity failing clears this flag, which counts on deactivation alone: with activate
    // false and a failed restore step the result is false, with activate true it is still true. A
    // media agent failure is just logged.
    bool activityChanged = true;
    if (JMActivityCtrl::enableDisableClient(clientId, NX_ACTIVITY_BACKUP, activate, m_pDBTran) != 0) {
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "could not enable/disable backup activity");
        activityChanged = false;
    }
    if (JMActivityCtrl::enableDisableClient(clientId, NX_ACTIVITY_RESTORE, activate, m_pDBTran) != 0) {
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "could not enable/disable restore activity");
        activityChanged = false;
    }
    // A client whose activity is still enabled was not deactivated: that is
    // no success.
    return activate || activityChanged;
}

// True also comes back when the change was skipped, as for client id 0 or the Hubnode's own
// client, so it is no proof that the activities were disabled.
bool NXInstallManagerClient::DeActivateClient()
{
    return ChangeClientActiveState(false);
}
