// What follows an install around the client: the job manager's activity
// control, the client's scheduled events, the update schedule, its pseudo
// clients, and the de-configuration of a client the install leaves without
// configured packages.
#include <string>
#include <vector>

#include "application/NXInstallMgrJobs.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/ServerInterfaceDB.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/jobs/PopulateActivity.h"
#include "platform/log/EvEvent.h"
#include "platform/message/AppMessages.h"
#include "platform/sched/NXScheduledEvents.h"

namespace {

// Pseudo clients of this application type get their next backups forced
// full from this release on.
constexpr int kForceFullAppType = 53;
// Both conditions must hold: type 53 on release 16 is forced full, type 53 on release 15 is not.
constexpr int kForceFullRelease = 16;

} // namespace

// Failures here are logged but never stop the caller, as each path answers true. An install
// populates the client and an uninstall cleans it; any other operation changes nothing.
bool NXInstallManagerClient::PopulateActivityControl()
{
    ClearError();
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Populating activity control");
    const unsigned long clientId = m_pCache->GetClientId();
    if (m_pCache->GetClientOperation() == NXInstallManager::INSTALL_CLIENT) {
        if (m_pCache->GetRequestType() == NXInstallManager::RequestType_NXD_SYNC) {
            m_nxLog.LogMessage(__func__, NX_LOG_DEBUG_FINE, "Skpping change of activity control for nxd synch");
            return true;
        }
        EvEvent event;
        // If this fails, the media agent's part and the change to the active state are skipped as
        // well, since both build on a populated client.
        if (!PopulateActivity(m_pDBTran).populateClient(event, clientId)) {
            m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "could not populate activity control for the client");
            return true;
        }
        if (m_pCache->IsMediaAgent())
            PopulateActivityControlForMA();
        ChangeClientActiveState(true);
    } else if (m_pCache->GetUnInstallMode()) {
        EvEvent event;
        if (!PopulateActivity(m_pDBTran).cleanClient(event, clientId)) {
            m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "could not un-populate activity control for the client");
            return true;
        }
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Populated activity control successfully");
    return true;
}

// Called by PopulateActivityControl once the client itself is populated. Its answer is always
// true, so the log alone shows a failure.
bool NXInstallManagerClient::PopulateActivityControlForMA()
{
    ClearError();
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Populating activity control for Media Agent");
    EvEvent event;
    if (PopulateActivity(m_pDBTran).populateMediaAgent(event, m_pCache->GetClientId()))
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Populated activity control for MA successfully");
    else
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "could not populate activity control for the MA");
    return true;
}

// The counterpart of the soft delete in DeConfigClientDuringInstallIfRequired, with the same
// CommCell id, client and zero arguments. Unlike that delete, a failure here is reported to the
// caller.
bool NXInstallManagerClient::UnDeleteScheduledEvents()
{
    ClearError();
    if (m_pCache->GetRequestType() == NXInstallManager::RequestType_NXD_SYNC) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG_FINE, "Skipping change of schedules for nxd synch");
        return true;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Undeleting scheduled events.");
    if (!undeleteScheduledEvent(m_pDBTran, static_cast<unsigned long>(NXCache::GetOrbisId()), m_pCache->GetClientId(),
                                0, 0, 0, 0)) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Failed to undelete scheduled events.");
        return false;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Undelete of scheduled completed successfully.");
    return true;
}

bool NXInstallManagerClient::CreateScheduleForUpdates()
{
    return true;
}

// The return value says whether the check worked, not whether a schedule exists. Existence is
// reported through the response entry, which gets an updateSchedule part only when a schedule was
// found.
bool NXInstallManagerClient::IsUpdateScheduleExists()
{
    // A client that was not recorded before is not looked up; the response stays without a
    // schedule part.
    if (!m_pCache->IsClientPreExist())
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Checking if schedule exists");
    bool exists = false;
    if (NxInstallManagerDBReader(m_pDBTran).IsScheduleExists(m_pCache->GetClientId(), NXIM_SCHEDULE_UPDATES, exists) !=
        0) {
        SetError("IsUpdateScheduleExists", "failed to determine if schedule is created");
        return false;
    }
    if (exists) {
        auto* info = m_pResponseEntry->getObjectAccessor<App::ClientInfo>(
            NXInstallManager::ClientsComposition::clientInfo, true);
        // Called for its effect on the response alone: the part's presence is the message, so the
        // result is not used and no field is set.
        if (info)
            info->getObjectAccessor<App::UpdateSchedule>(App::ClientInfo::updateSchedule, true);
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "schedule exists value = %d", exists ? 1 : 0);
    return true;
}

// Brings each pseudo client of this client to the client's own release. The first failed database
// step ends the loop with false, leaving earlier pseudo clients already changed through m_pDBTran
// and later ones untouched.
bool NXInstallManagerClient::UpgradePseudoClientsIfRequired()
{
    const int releaseId = m_pCache->GetClientReleaseId();
    std::vector<NXIMPseudoClient> pseudoClients;
    NxInstallManagerDBReader(m_pDBTran).GetPseudoClients(m_pCache->GetClientId(), releaseId, pseudoClients);
    // Lives outside the loop because the closing log line uses it: it then holds the name of the
    // last pseudo client, or nothing if the list was empty.
    std::string name;
    for (const auto& pseudo : pseudoClients) {
        const int pseudoId = static_cast<int>(pseudo.clientId);
        name = pseudo.clientName;
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Upgrading pseudo client %d.", pseudoId);
        NXClient row(pseudo.clientId);
        unsigned long oldRelease = 0;
        // The old release has to be read before SetClientRelease overwrites it, because
        // AgentReleaseUpgrade needs both the old and the new one.
        if (row.lookup(m_pDBTran) != 0 || row.getReleaseId(oldRelease, m_pDBTran) != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to lookup client %d.", pseudoId);
            return false;
        }
        if (NxInstallManagerDBWriter(m_pDBTran).AgentReleaseUpgrade(
                pseudoId, pseudo.appTypeId, static_cast<int>(oldRelease), releaseId,
                m_pCache->GetClientPreviousBuildId(), m_pCache->GetClientBuildId(), false) != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to upgrade client [%d]", pseudoId);
            return false;
        }
        m_nDBRetCode = ServerInterfaceDB::SetClientRelease(pseudo.clientId, releaseId, m_pDBTran);
        if (m_nDBRetCode != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "SetClientRelease failed for client [%d]: [%d]", pseudoId,
                                m_nDBRetCode);
            return false;
        }
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Successfully set releaseID [%d] for client [%d]", releaseId,
                            pseudoId);
        std::string releaseText;
        // This reader answers true for success, unlike the neighbouring calls, where 0 is success.
        // A missing release string is only logged and the upgrade goes on without version info,
        // whereas failing to store a string that was found ends the method.
        if (NxInstallManagerDBReader(m_pDBTran).GetReleaseStringFromReleaseId(releaseText, releaseId)) {
            ClientProperties props(pseudo.clientId);
            if (int rc = props.setVersionInfo(releaseText, m_pDBTran); rc != 0) {
                m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                                    "Failed to set SP Version Info for client [%d] in App_ClientProp table: %s",
                                    pseudoId, props.getErrorString(rc));
                return false;
            }
            m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG,
                                "Successfully set SP Version Info for client [%d] in App_ClientProp table", pseudoId);
        } else {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get client release string from releaseID [%d]",
                                releaseId);
        }
        if (NxInstallManagerDBWriter(m_pDBTran).SetSpecialClientStates(pseudo.clientId) != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to update client status for %s clients", name.c_str());
            return false;
        }
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Successfully set special client status for %s client [%d]",
                            name.c_str(), pseudoId);
        // Tests the new release, not the one the pseudo client had before. A pseudo client of type
        // 53 already on release 16 is therefore forced full again whenever this method handles it.
        if (releaseId >= kForceFullRelease && pseudo.appTypeId == kForceFullAppType) {
            m_nDBRetCode =
                SetForceFullBackupForAgent(static_cast<unsigned long>(NXCache::GetOrbisId()), pseudo.clientId,
                                           static_cast<unsigned long>(pseudo.appTypeId), m_pDBTran);
            if (m_nDBRetCode != 0) {
                m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                                    "Failed to force next job full on subclients for %s clients", name.c_str());
                return false;
            }
        }
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Upgrade %s clients succeeded", name.c_str());
    return true;
}

// Acts only when the cache reports that this install leaves the client to be deconfigured. It
// answers true both when nothing had to be done and when the client was marked as deleted.
bool NXInstallManagerClient::DeConfigClientDuringInstallIfRequired()
{
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Checking if we need to mark the client as deconfigured");
    // Starts as unchanged, so deconfiguring depends on the cache explicitly setting the other
    // state.
    int state = CLIENT_STATE_UNCHANGED;
    if (m_pCache->GetClientConfigureStateChange(state) != 0) {
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR, "Failed to determine client configuration state");
        return false;
    }
    if (state != CLIENT_DECONFIGURE) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "No need to mark the client as deconfigured");
        return true;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Uninstalling the client");
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Soft deleting scheduled events");
    // The events are only soft deleted, which is what lets UnDeleteScheduledEvents bring them
    // back. A failure does not hold up the marking of the client below.
    if (!deleteScheduledEvent(m_pDBTran, NX_SCHED_DELETE_SOFT, static_cast<unsigned long>(NXCache::GetOrbisId()),
                              m_pCache->GetClientId(), 0, 0, 0, 0))
        m_nxLog.LogMessage(__func__, NX_LOG_ERROR,
                           "Failed to delete scheduled events for given client. It is a soft error, continuing.");
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Marking the client [%s] as deconfigured",
                        m_pCache->GetClientHostName().c_str());
    if (MarkClientAsDeleted()) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Successfully deconfigured VM and its associated client(s)");
        return true;
    }
    // The failure is kept twice: as an error of the client's entry, with the client's name in the
    // message, and as the worker's own error text.
    RecordClientError(NX_MSG_CLIENT_MARK_DELETED_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                      m_pCache->GetClientName().c_str());
    SetError(__func__, "Client De-configuration failed. Unable to mark client as deleted");
    return false;
}
