// The media-agent package handler: keeps the media-management side of the
// domain database in step with the package's install and removal.
#include "packages/NXMediaAgent.h"

#include <string.h>

#include <cstring>
#include <memory>
#include <new>

#include "application/NXInstallMgrSurvey.h"
#include "application/NXPackageMapRefusal.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/db/DBResult.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/mm/ArchiveManagerHN.h"
#include "platform/mm/ErrorTrans.h"
#include "platform/mm/MMSRecords.h"
#include "platform/mm/NXMMDBHost.h"
#include "platform/mm/NXMMDBLibInfo.h"
#include "platform/mm/NXMMDBMediaAgent.h"
#include "platform/mm/NXMMDBScmInfo.h"

using NXInstallManager::Components;
using NXInstallManager::MediaAgent;

namespace {

// Client releases up to this one keep no installed state of the media agent
// in the client's application properties.
constexpr int kLastReleaseWithoutClientProps = 15;
// Localized texts of the upgrade refusals are cut to this size.
constexpr std::size_t kUpgradeTextSize = 1024;

} // namespace

// The cache may be null here, so only this step is guarded. The install and uninstall phases use
// the cache directly and need a handler built with one.
NXMediaAgent::NXMediaAgent(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                           DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
    if (m_pCache)
        m_pCache->SetMediaAgent(true);
}

NXMediaAgent::~NXMediaAgent()
{
    // The password is wiped before the string releases its memory. A plain memset on an object
    // about to die may be dropped by the optimizer; explicit_bzero may not.
    explicit_bzero(m_indexCachePassword.data(), m_indexCachePassword.size());
}

// ---- Install phases -----------------------------------------------------------------

bool NXMediaAgent::ExecutePreInstallPhase()
{
    // Checks run from general to specific, and the first failure ends the phase: the application
    // type, the member objects, the base install check, then the storage checks that apply only to
    // a newer release or build. Nothing is written to the media-management tables here; that
    // happens in ExecuteMiscDBActivityPhase.
    const char* function = "ExecutePreInstallPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "Pre-install phase for MediaAgent Started");
    // Sets m_nAppType, which ExecuteAppManagerActivityPhase later hands to the agent release
    // upgrade.
    if (ResolveAppTypeForPackage() != 0)
        return false;
    if (InitializeApplicationOjects(-1) != 0) {
        SetError(function, "Failed to initialize member objects");
        return false;
    }
    // The qualified call runs the base class's check directly, without virtual dispatch. Zero
    // means the install is allowed.
    if (NXInstallManagerApplication::IsApplicationInstallAllowed() != 0)
        return false;
    // The upgrade flag is a bit mask, so the one bit is tested rather than the whole value.
    // Without it the phase succeeds here and the storage checks below are not made.
    if (!(m_pCache->GetClientUpgradeFlag() & CLIENT_UPGRADE_NEWER)) {
        m_log.LogMessage(function, NX_LOG_INFO, "Pre-install phase for MediaAgent succeeded");
        return true;
    }

    // A newer release or build: the media agent's storage must survive it.
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    bool optical = false;
    NXMMDBLibInfo libraries;
    // The return value tells only whether the lookup worked; the answer comes back in `optical`. A
    // failed lookup stops the phase, because an unread answer would otherwise look like "no
    // optical library".
    if (int rc = libraries.isOpticalLibraryConfiguredForHost(clientId, optical, m_pDBTran)) {
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get optical lib info for MA [%d]", clientId);
        return false;
    }
    if (optical)
        return RefuseUpgrade(NX_MSG_MA_OPTICAL_LIBRARY);
    int where = NXMM_NOTHING_IN_BASE;
    NXMMDBMediaAgent mediaAgent;
    // A failed lookup refuses the upgrade with its own message. Going on would leave `where` at
    // its starting value and let the upgrade pass as if nothing were stored in the base directory.
    if (mediaAgent.isDDBOrMPConfiguredInBase(clientId, where) != 0)
        return RefuseUpgrade(NX_MSG_MA_BASE_CHECK_FAILED);
    switch (where) {
    case NXMM_DDB_IN_BASE:
        return RefuseUpgrade(NX_MSG_MA_DDB_IN_BASE);
    case NXMM_MOUNT_PATH_IN_BASE:
        return RefuseUpgrade(NX_MSG_MA_MOUNT_PATH_IN_BASE);
    case NXMM_DDB_AND_MOUNT_PATH_IN_BASE:
        return RefuseUpgrade(NX_MSG_MA_DDB_AND_MOUNT_PATH_IN_BASE);
    // NXMM_NOTHING_IN_BASE lands here, as does a value not listed above, and the upgrade goes on.
    // A new storage kind that must block the upgrade needs its own case.
    default:
        break;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Pre-install phase for MediaAgent succeeded");
    return true;
}

// Reports one refusal to the client and the log. The result is false in every case, so that a
// check in ExecutePreInstallPhase can refuse and leave in a single return statement.
bool NXMediaAgent::RefuseUpgrade(long long messageId)
{
    const std::string clientName = m_pCache->GetClientName();
    // Must come before the log line below, which prints the text from m_errorBuffer. The size
    // passed is kUpgradeTextSize, which caps the text; it must not exceed the size of
    // m_errorBuffer.
    NXReportPackageMessage(m_pCache, m_errorBuffer, kUpgradeTextSize, messageId, NX_PACKAGE_MSG_ERROR, clientName);
    m_log.LogMessageV("ExecutePreInstallPhase", NX_LOG_ERROR, "MA (%s/%d) cannot be upgraded: %s", clientName.c_str(),
                      static_cast<int>(m_pCache->GetClientId()), m_errorBuffer);
    return false;
}

// Looks up the package type and application type from the component id and the client's operating
// system. On success m_nAppType is set and 0 returned; on failure m_nAppType keeps its old value
// and the database code goes to m_nErrorCode. The package type is fetched but not kept.
int NXMediaAgent::ResolveAppTypeForPackage()
{
    const char* function = "ResolveAppTypeForPackage";
    const int osId = m_pCache->GetClientKELOSId();
    int packageType = 0;
    int appType = 0;
    const int rc = NXKelPackageMap(m_pDBTran).GetPackageTypeAndAppType(m_nComponentId, osId, packageType, appType);
    if (rc != 0) {
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_ERROR, "No application type of package [%d] for OS [%d]. Error [%d]",
                          m_nComponentId, osId, rc);
        SetError(function, "Unable to find the application type of the MediaAgent package");
        // Without a row for the client, the refusal names the row that is
        // missing.
        if (rc == NXDB_NO_ROW && m_pCache)
            NXRefusePackageWithoutMapRow(m_pDBTran, *m_pCache, m_nComponentId, m_componentName,
                                         NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED, NXPackageMapGap::ClientOperatingSystem,
                                         m_errorBuffer, sizeof m_errorBuffer);
        // The result is -3 whatever the database answered; the actual code is in m_nErrorCode.
        return -3;
    }
    m_nAppType = appType;
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Package [%d] maps to apptype [%d] for OS [%d]", m_nComponentId, appType,
                      osId);
    return 0;
}

// Records the new agent release after a client upgrade. It relies on m_nAppType, so
// ResolveAppTypeForPackage has to have run before it.
bool NXMediaAgent::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    ClearError();
    // Both conditions are needed: the client moved to a newer release or build, and this agent's
    // own upgrade flag is set. If either is missing, the phase succeeds without touching the
    // database.
    if (!(m_pCache->GetClientUpgradeFlag() & CLIENT_UPGRADE_NEWER) || m_nAgentReleaseUpgradeFlag == 0)
        return true;
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    const int previousRelease = m_pCache->GetClientPreviousReleaseId();
    const int release = m_pCache->GetClientReleaseId();
    const int previousBuild = m_pCache->GetClientPreviousBuildId();
    const int build = m_pCache->GetClientBuildId();
    const bool virtualClient = m_pCache->GetVirtualFlag();
    NxInstallManagerDBWriter writer(m_pDBTran);
    const int rc =
        writer.AgentReleaseUpgrade(clientId, m_nAppType, previousRelease, release, previousBuild, build, virtualClient);
    // This test has to stay ahead of the general one below, which would turn the harmless case
    // into a failed phase.
    if (rc == 100) {
        // The media agent has no agent row of its application type: there
        // is no agent release to record.
        m_log.LogMessageV(function, NX_LOG_INFO, "No agent of apptype [%d] to upgrade for MA [%d]", m_nAppType,
                          clientId);
        return true;
    }
    if (rc != 0) {
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed in upgrade MA at the time of client upgrade. Error [%d]", rc);
        return false;
    }
    return true;
}

// The media agent has no job manager work on install, so the phase just reports success.
bool NXMediaAgent::ExecuteJobManagerActivityPhase()
{
    return true;
}

// The base class's work comes first and its failure ends the phase, so the media-management
// records are changed only after it succeeded.
bool NXMediaAgent::ExecuteMiscDBActivityPhase()
{
    const char* function = "ExecuteMiscDBActivityPhase";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Setting Misc DB properties for MediaAgent");
    if (!NXInstallManagerApplication::ExecuteMiscDBActivityPhase())
        return false;
    return UpdateMediaManagementRecords();
}

// Shared by the install and uninstall phases. Each step reads the operation from the cache and
// decides for itself whether it applies. Installing a client not yet recorded adds the host row,
// then sets the index cache location, and leaves the SCM information alone. Uninstalling a
// recorded one deletes the host row, skips the index cache and deletes the SCM information. The
// first failing step ends the sequence; earlier steps are not undone here.
bool NXMediaAgent::UpdateMediaManagementRecords()
{
    const char* function = "ExecuteMiscDBActivityPhase";
    const bool install = m_pCache->GetClientOperation() == NXInstallManager::INSTALL_CLIENT;
    if (!PopulateMMHostTbl()) {
        // m_nErrorCode holds the media-management code set by PopulateMMHostTbl, which ErrorTrans
        // turns into the id of a text. ClearError must not be called between the two.
        RecordWithText(NX_MSG_MA_HOST_ROW_FAILED, ErrorTrans::getEvEventErrorCodeID(m_nErrorCode));
        m_log.LogMessageV(function, NX_LOG_ERROR, "PopulateMMHostTbl failed. Error [%d]", m_nErrorCode);
        return false;
    }
    // The text shown for the two later steps depends on the operation, while the message id passed
    // with it names the step that failed.
    const long long textId = install ? NX_MSG_MA_HOST_ROW_FAILED : NX_MSG_MA_INDEX_CACHE_NOT_UPDATED;
    if (!UpdateMediaAgentIndexCache()) {
        RecordWithText(NX_MSG_MA_INDEX_CACHE_FAILED, textId);
        m_log.LogMessageV(function, NX_LOG_ERROR, "UpdateMediaAgentIndexCache failed. Error [%d]", m_nErrorCode);
        return false;
    }
    if (!UpdateMMScmInfoTable()) {
        RecordWithText(NX_MSG_MA_HOST_ROW_FAILED, textId);
        m_log.LogMessageV(function, NX_LOG_ERROR, "UpdateMMScmInfoTable failed. Error [%d]", m_nErrorCode);
        return false;
    }
    // Attaching user groups is tried only for a client install request. Its failure is logged and
    // the method still returns true, so the records written above stand.
    if (m_pCache->IsClientInstallRequest() && !AttachUserGroups())
        m_log.LogMessageV(function, NX_LOG_ERROR, "AttachUserGroups failed. Error [%d]. Treat this is soft error.",
                          m_nErrorCode);
    m_log.LogMessage(function, NX_LOG_INFO, "For MediaAgent, successfully passed ExecuteMiscDBActivityPhase");
    return true;
}

// Records a client error whose message id and text come from different places: messageId
// identifies the error, textId selects the localized text in the client's locale.
void NXMediaAgent::RecordWithText(long long messageId, long long textId)
{
    // Clearing first keeps the text of an earlier error from being recorded if the lookup writes
    // nothing.
    std::memset(m_errorBuffer, 0, sizeof m_errorBuffer);
    EvGetLocText(static_cast<unsigned long>(textId), m_errorBuffer, sizeof m_errorBuffer,
                 static_cast<unsigned long>(m_pCache->GetLocaleID()));
    m_pCache->SetClientError(messageId, m_errorBuffer, NX_PACKAGE_MSG_ERROR);
}

// Brings the host row in line with the operation. Install adds the row if the client is not yet
// recorded as a media agent; uninstall deletes it if it is. The other combinations need no change
// and count as success, so repeating an install or uninstall does no harm.
bool NXMediaAgent::PopulateMMHostTbl()
{
    const char* function = "PopulateMMHostTbl";
    ClearError();
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    const bool install = m_pCache->GetClientOperation() == NXInstallManager::INSTALL_CLIENT;
    const bool uninstall = m_pCache->GetUnInstallMode();
    const bool recorded = NxInstallManagerDBReader(m_pDBTran).isMediaAgent(static_cast<unsigned long>(clientId));
    // Nothing to delete: for example, an uninstall repeated after the row has already gone ends
    // here with success.
    if (!recorded && !install && uninstall) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Client [%d] is not MA. Skip DeleteHost", clientId);
        return true;
    }
    if (recorded && install) {
        m_log.LogMessageV(function, NX_LOG_INFO, "MA [%d] is already in DB. Skip AddHost", clientId);
        return true;
    }
    // Neither an install nor an uninstall, so the host table is left alone. Past this line one of
    // the two flags is set, which is what lets the choice below test `install` alone.
    if (!install && !uninstall)
        return true;
    m_log.LogMessage(function, NX_LOG_INFO, "Adding/Deleting a row in MMHOST table for Media Agent");
    // A local copy, because the calls below are given a writable pointer to the name.
    std::string clientName = m_pCache->GetClientName();
    NXMMDBMediaAgent mediaAgent;
    const int rc = install ? mediaAgent.AddHost(clientName.data(), 0, m_pDBTran)
                           : mediaAgent.DeleteHost(clientName.data(), m_pDBTran);
    // NXMM_E_HOST_UNCHANGED counts as success even though the call returned nonzero: the table
    // already was as requested.
    if (rc != 0 && mediaAgent.getErrorCode() != NXMM_E_HOST_UNCHANGED) {
        char error[NX_APP_ERROR_BUFFER_SIZE] = {};
        MMS2BaseError::getLastError(error, sizeof error);
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "NXMMDBMediaAgent::AddHost/DeleteHost failed. MM Error [%s] Error Code [%d]", error,
                          mediaAgent.getErrorCode());
        // The object's own error code is kept rather than rc, since the caller translates it into
        // a text with ErrorTrans.
        m_nErrorCode = mediaAgent.getErrorCode();
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Added/Deleted MMHOST entry successfully");
    return true;
}

// Writes the path and account that ValidateXMLIndexCacheDir stored in this object, so validation
// must have run on the same object first. Only an install that is not an upgrade and whose node
// passed validation gets as far as the write.
bool NXMediaAgent::UpdateMediaAgentIndexCache()
{
    const char* function = "UpdateMediaAgentIndexCache";
    m_log.LogMessage(function, NX_LOG_INFO, "Updating Media Agent Index Cache");
    // An upgrade keeps the location already recorded for the client. This bit differs from
    // CLIENT_UPGRADE_NEWER, which guards the storage checks of the pre-install phase.
    if (m_pCache->GetClientUpgradeFlag() & CLIENT_UPGRADE_REQUESTED) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipped Media Agent Index Cache update for upgrade");
        return true;
    }
    if (m_pCache->GetClientOperation() != NXInstallManager::INSTALL_CLIENT)
        return true;
    // A node that failed validation leaves the recorded location as it is.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return true;
    NXMMDBHost host;
    // User and password are empty strings if the node carried no complete account.
    const int rc =
        host.setMediaAgentIndexCacheLocation(static_cast<int>(m_pCache->GetClientId()), m_indexCachePath.data(),
                                             m_indexCacheUser.data(), m_indexCachePassword.data(), m_pDBTran);
    if (rc != 0) {
        char error[NX_APP_ERROR_BUFFER_SIZE] = {};
        MMS2BaseError::getLastError(error, sizeof error);
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "NXMMDBHost::setMediaAgentIndexCacheLocation failed. MM Error [%s] Error Code [%d]", error,
                          rc);
        // Callers see this fixed code; the code returned by the host object appears only in the
        // log line above.
        m_nErrorCode = NX_MA_INDEX_CACHE_NOT_SET;
        return false;
    }
    // Only the path is logged. The account and password must stay out of the log.
    m_log.LogMessageV(function, NX_LOG_INFO, "Successfully updated Media Agent Index Cache [%s]",
                      m_indexCachePath.c_str());
    return true;
}

bool NXMediaAgent::UpdateMMScmInfoTable()
{
    const char* function = "UpdateMMScmInfoTable";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Updating MMScmInfo table for Media Agent");
    // Only an uninstall changes anything: it deletes the client's SCM information. For other
    // operations the method falls through to success.
    if (m_pCache->GetUnInstallMode()) {
        NXMMDBScmInfo settings;
        if (int rc = settings.deleteScmInfo(static_cast<int>(m_pCache->GetClientId()), m_pDBTran)) {
            char error[NX_APP_ERROR_BUFFER_SIZE] = {};
            MMS2BaseError::getLastError(error, sizeof error);
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "NXMMDBScmInfo::deleteScmInfo failed. MM Error [%s] Error Code [%d]", error, rc);
            m_nErrorCode = NX_MA_SCM_INFO_NOT_DELETED;
            return false;
        }
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Updated platform table successfully");
    return true;
}

// The caller treats a false result as a soft error, so this method only logs and keeps the code.
bool NXMediaAgent::AttachUserGroups()
{
    const char* function = "AttachUserGroups";
    NxInstallManagerDBWriter writer(m_pDBTran);
    // The authcode is handed on and never logged.
    const int rc = writer.AttachUserGrpstoMABeingInstalled(static_cast<int>(m_pCache->GetClientId()),
                                                           m_pCache->GetUserID(false), m_pCache->GetAuthCode());
    if (rc != 0) {
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "NxInstallManagerDBWriter :: AttachUserGrpstoMABeingInstalled failed with Error [%d].", rc);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "attach user group to MA succeeded");
    return true;
}

// ---- Uninstall phases and the de-configuration check ---------------------------------

bool NXMediaAgent::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    const unsigned long clientId = m_pCache->GetClientId();
    // The index server is de-configured before the installed state is recorded, and only for a
    // remote client being uninstalled. A failure ends the phase with that state unchanged.
    if (m_pCache->GetUnInstallMode() && m_pCache->GetRemoteClient() &&
        !DeconfigureIndexServerIfRequired(clientId, m_pDBTran))
        return false;
    // Release 15 and older stop here with success. Release 16 goes on, but only if
    // m_bClientPropsSet says there are client properties to update.
    if (m_pCache->GetClientReleaseId() <= kLastReleaseWithoutClientProps || !m_bClientPropsSet)
        return true;
    const int rc = SetInstalledStateInAppClientProp();
    if (rc != 0) {
        m_nErrorCode = rc;
        RecordClientError(NX_MSG_APP_CLIENT_PROPS_FAILED);
        m_log.LogMessageV(function, NX_LOG_ERROR, "SetInstalledStateInAppClientProp() failed with ErrorCode [%d]", rc);
        return false;
    }
    return true;
}

// The base class's uninstall work comes first. The error is cleared after it, so that the record
// updates start without anything the base step left behind.
bool NXMediaAgent::ExecuteMiscDBActivityUnInstallPhase()
{
    if (!NXInstallManagerApplication::ExecuteMiscDBActivityUnInstallPhase())
        return false;
    ClearError();
    m_log.LogMessage("ExecuteMiscDBActivityUnInstallPhase", NX_LOG_INFO, "Setting Misc DB properties for MediaAgent");
    return UpdateMediaManagementRecords();
}

// Zero means the media agent may be removed; anything else refuses. The checks run in order (base
// class, storage policies, libraries, index server) and the first refusal decides the result, so
// later obstacles are not reported until the earlier ones are resolved.
int NXMediaAgent::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of Media Agent can be uninstalled.");
    if (int rc = NXInstallManagerApplication::IsApplicationDeConfigurationAllowed()) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Media Agent uninstall is not allowed. nRet [%d]", rc);
        return rc;
    }
    if (!CheckForStoragePolicies()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "CheckForStoragePolicies failed. Error [%d]", m_nErrorCode);
        return m_nErrorCode;
    }
    if (!CheckForConfiguredLibraries()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "CheckForConfiguredLibraries failed. Error [%d]", m_nErrorCode);
        // CheckForConfiguredLibraries can fail without setting an error code, when the name buffer
        // cannot be allocated. Without the fallback to -1 the caller would receive 0 and take the
        // removal as allowed.
        return m_nErrorCode != 0 ? m_nErrorCode : -1;
    }
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    auto reader = std::make_shared<NxInstallManagerDBReader>(m_pDBTran);
    bool indexServer = false;
    // A failed lookup refuses the removal too; `indexServer` would still be false and look like a
    // clear answer.
    if (int rc = reader->IsEntityOfTypeEnabled(indexServer, NXIM_ENTITY_INDEX_SERVER, clientId)) {
        m_nErrorCode = rc;
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to lookup Index Server information");
        return rc;
    }
    if (indexServer) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_MA_INDEX_SERVER_ENABLED,
                               NX_PACKAGE_MSG_ERROR);
        m_log.LogMessage(function, NX_LOG_ERROR, m_errorBuffer);
        // The reason for this refusal lies in the reported message; the return value is just
        // nonzero.
        return -1;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Media Agent requirements are satisfied.");
    return 0;
}

// Three outcomes are told apart: the answer is unknown, policies still use the media agent, or it
// is free. The first two set m_nErrorCode to a message id, share the report at the end and return
// false.
bool NXMediaAgent::CheckForStoragePolicies()
{
    const char* function = "CheckForStoragePolicies";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Checking for Configured storage policies for Media Agent");
    ArchiveManagerHN archive(nullptr);
    const int answer = archive.isMediaAgentFree(m_pCache->GetClientId());
    if (answer == NXMM_MEDIA_AGENT_UNKNOWN) {
        m_nErrorCode = static_cast<int>(NX_MSG_MA_STORAGE_POLICY_CHECK_FAILED);
        m_log.LogMessageV(function, NX_LOG_ERROR, "ArchiveManagerHN::isMediaAgentFree failed. Error Code [%d]",
                          archive.getErrorCode());
    } else if (answer == NXMM_MEDIA_AGENT_IN_USE) {
        m_nErrorCode = static_cast<int>(NX_MSG_MA_STORAGE_POLICIES_IN_USE);
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "As per ArchiveManagerHN::isMediaAgentFree API There are configured storage policies for this "
                         "Media Agent");
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "Uninstall/De-configuration operation for this Media Agent is not allowed");
    } else {
        m_log.LogMessage(function, NX_LOG_INFO, "There are no configured storage policies for this Media Agent");
        return true;
    }
    // m_nErrorCode serves here as the message id, so each refusing branch above must have set it.
    NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, m_nErrorCode, NX_PACKAGE_MSG_ERROR,
                           m_pCache->GetClientName());
    return false;
}

// Asks the media-management database how many libraries the media agent has. One or more refuses
// the removal, and so does a failed query.
bool NXMediaAgent::CheckForConfiguredLibraries()
{
    const char* function = "CheckForConfiguredLibraries";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Checking for Configured libraries for Media Agent");
    MMGetMedAgentInfoReq request;
    MMGetMedAgentInfoResp response;
    // The request and response are plain structures; zeroing them leaves no field undefined in
    // what the query receives or in the count read afterwards.
    std::memset(&request, 0, sizeof request);
    std::memset(&response, 0, sizeof response);
    const std::string clientName = m_pCache->GetClientName();
    // The request only points at this buffer, so it must live until getMediaAgentInfo returns. The
    // nothrow form yields null instead of throwing, which is what makes the next test meaningful.
    std::unique_ptr<char[]> name(new (std::nothrow) char[clientName.size() + 1]);
    if (!name) {
        m_log.LogMessage(function, NX_LOG_ERROR, "mmReq.mediaAgentName is NULL");
        return false;
    }
    // The extra byte copies the terminating zero: a name of 4 characters takes 5 bytes.
    std::memcpy(name.get(), clientName.c_str(), clientName.size() + 1);
    request.mediaAgentName = name.get();
    NXMMDBMediaAgent mediaAgent;
    if (int rc = mediaAgent.getMediaAgentInfo(request, response, m_pDBTran)) {
        char error[NX_APP_ERROR_BUFFER_SIZE] = {};
        MMS2BaseError::getLastError(error, sizeof error);
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "NXMMDBMediaAgent::getMediaAgentInfo failed for Media Agent [%s]. MM Error [%s] Error Code "
                          "[%d]",
                          clientName.c_str(), error, rc);
        m_nErrorCode = static_cast<int>(NX_MSG_MA_LIBRARY_CHECK_FAILED);
    } else if (response.libraryCount >= 1) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "There are [%d] libraries configured for Media Agent",
                          response.libraryCount);
        m_nErrorCode = static_cast<int>(NX_MSG_MA_LIBRARIES_CONFIGURED);
    } else {
        m_log.LogMessage(function, NX_LOG_INFO, "There are no Libraries configured for this Media Agent");
        return true;
    }
    NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, m_nErrorCode, NX_PACKAGE_MSG_ERROR);
    return false;
}

// ---- Validation, defaults and read back ---------------------------------------------

bool NXMediaAgent::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating xml Media Agent information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    // ValidateXMLIndexCacheDir reads m_pMediaAgent, so the node must be fetched before it is
    // called.
    m_pMediaAgent = NXPackageNode<MediaAgent>(m_pComponents, Components::mediaAgent, false);
    if (!m_pMediaAgent) {
        SetError(function, "MediaAgent node is missing in the xml");
        return false;
    }
    if (!ValidateXMLIndexCacheDir())
        return false;
    // Set only after every check has passed. UpdateMediaAgentIndexCache does not write the
    // location of a package that failed validation.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "xml validation for Media Agent succeeded");
    return true;
}

bool NXMediaAgent::ValidateXMLIndexCacheDir()
{
    const char* function = "ValidateXMLIndexCacheDir";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of Index Cache dir started.");
    // Starts from empty values, so a second validation cannot mix a new path with the account of
    // an earlier one. The password is overwritten before clear(), which only sets the length and
    // may leave the characters in memory.
    m_indexCachePath.clear();
    m_indexCacheUser.clear();
    explicit_bzero(m_indexCachePassword.data(), m_indexCachePassword.size());
    m_indexCachePassword.clear();
    auto* location = m_pMediaAgent && m_pMediaAgent->isSet(MediaAgent::indexCacheLocation)
                         ? m_pMediaAgent->getObjectAccessor<App::FilePath>(MediaAgent::indexCacheLocation, false)
                         : nullptr;
    if (!location) {
        SetError(function, "Index cache dir is not set");
        return false;
    }
    const std::string path = location->getstring(App::FilePath::path);
    if (path.empty()) {
        SetError(function, "Invalid values for Index cache dir");
        return true;
    }
    m_indexCachePath = path;
    auto* account = location->isSet(App::FilePath::userAccount)
                        ? location->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, false)
                        : nullptr;
    // User name and password are taken together or not at all. If one is missing, both members
    // stay empty and the location is used without an account.
    if (account && account->isSet(Common::UserPassword::userName) && account->isSet(Common::UserPassword::password)) {
        m_indexCacheUser = account->getstring(Common::UserPassword::userName);
        m_indexCachePassword = account->getpstringobject(Common::UserPassword::password).str();
        const std::string domain = account->getstring(Common::UserPassword::domainName);
        // The domain goes in front with a slash: domain "corp" and user "backup" give
        // "corp/backup". Without a domain the user name stays as given.
        if (!domain.empty())
            m_indexCacheUser = domain + "/" + m_indexCacheUser;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation of Index cache dir succeeded.");
    return true;
}

bool NXMediaAgent::FillXmlApplicationInfo()
{
    m_log.LogMessage("FillXmlApplicationInfo", NX_LOG_DEBUG,
                     "XML client validation for Mediaagent information started");
    ClearError();
    // A request that comes from the installer is left exactly as it arrived.
    if (m_pCache->GetRequestFromInstaller())
        return true;
    MediaAgent* node = NXPackageNode<MediaAgent>(m_pComponents, Components::mediaAgent, true);
    // Only an absent location is filled, with an empty path, so a location given in the request is
    // never overwritten.
    if (node && !node->isSet(MediaAgent::indexCacheLocation))
        node->getObjectAccessor<App::FilePath>(MediaAgent::indexCacheLocation, true)
            ->setstring(App::FilePath::path, "");
    return true;
}

bool NXMediaAgent::RetrieveApplicationConfiguration(Components* response)
{
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    const unsigned long clientId = m_pCache->GetClientId();
    // The node is taken from `response`, not from the handler's own components: this is the read
    // back, and the request's node stays untouched.
    MediaAgent* node = NXPackageNode<MediaAgent>(response, Components::mediaAgent, true);
    if (GetMAConfiguration(clientId, node, m_pDBTran, m_pCache) != 0)
        return false;
    m_log.LogMessageV("RetrieveApplicationConfiguration", NX_LOG_DEBUG,
                      "Successfully retrieved Mediaagent information for client [%d]", static_cast<int>(clientId));
    return true;
}
