// Package record and agent state of the application object: the installed-
// package row, the application id and its new-agent settings, the installed
// state in the client properties, activity control and scheduled events, the
// agent's release upgrade, and the small checks and lookups of the install
// phases.
#include <cstdint>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplication.h"

#include "application/NXInstallMgrCommon.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXPackageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAnalyticsPolicy.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NxAppTypeProp.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/jobs/PopulateActivity.h"
#include "platform/log/EvEvent.h"
#include "platform/log/EvLocText.h"
#include "platform/sched/NXScheduledEvents.h"

namespace {

// Operation types of the installed-package row.
constexpr const char* kOpInstall = "Install";
constexpr const char* kOpReInstall = "ReInstall";
constexpr const char* kOpReleaseUpgrade = "Release Upgrade";

// The application type whose installed state is kept in the client properties although it has an agent.
constexpr int kAppTypeInstalledInClientProps = 121;
// Application types that collect data for storage-resource reports.
constexpr int kSRMAppTypes[] = {17, 18, 19, 20, 21, 29, 53, 54, 58};

// Package ids that fit each operating-system type, compared as written.
bool packageFitsOS(const std::string& osType, int packageId)
{
    // The ranges overlap: 1001 passes for Windows and Unix, 2000 for Unix and NetWare, and 851 to
    // 899 for Windows and Unix. An id alone therefore does not tell the operating system.
    if (osType == "Windows")
        return packageId >= 0 && packageId <= 1001;
    if (osType == "Unix")
        return (packageId >= 1001 && packageId <= 2000) || (packageId >= 851 && packageId <= 899);
    if (osType == "NetWare")
        return packageId >= 2000;
    // Any other type, an empty one included, accepts each id. The comparison is case-sensitive, so
    // "windows" ends up here too.
    return true;
}

// N is deduced from the array argument, so the loop covers the whole array without a separate
// count; a plain pointer would not compile here.
template <std::size_t N>
bool contains(const int (&values)[N], int value)
{
    for (int v : values)
        if (v == value)
            return true;
    return false;
}

} // namespace

// The operation type of the installed-package row, from the previous and
// current release and build of the client.
static const char* packageOperationType(int previousRelease, int release, int previousBuild, int build)
{
    // Must come before the less-than test below, which would otherwise report previous release 0
    // against release 16 as an upgrade.
    if (previousRelease == 0)
        return kOpInstall;
    // A previous build of 0 is accepted as equal, so release 16 over release 16 gives ReInstall
    // both from build 0 and from the same build.
    if (previousRelease == release && (previousBuild == 0 || previousBuild == build))
        return kOpReInstall;
    // A lower release or a lower build is enough: release 16 build 80 to release 16 build 90 gives
    // Release Upgrade although the release is the same. From build 90 to build 80 of one release
    // no test matches, and the result is Install.
    if (previousRelease < release || previousBuild < build)
        return kOpReleaseUpgrade;
    return kOpInstall;
}

// Writes the installed state of the package for the client and, where there is one, for the linked
// client. False comes back both for an operation other than a client install and for a failed
// write, but only the failed write sets an error text through SetError.
bool NXInstallManagerApplication::UpdatePackageInfo()
{
    const char* function = "UpdatePackageInfo";
    ClearError();
    m_log.LogMessageV(function, NX_LOG_INFO, "Updating package information for %s.", m_componentName.c_str());
    const int operation = m_pCache->GetClientOperation();
    if (operation != NXInstallManager::INSTALL_CLIENT) {
        m_log.LogMessageV(function, NX_LOG_INFO, "This operation [%d] is not a client install operation", operation);
        return false;
    }
    const int release = m_pCache->GetClientReleaseId();
    const std::string opType = packageOperationType(m_pCache->GetClientPreviousReleaseId(), release,
                                                    m_pCache->GetClientPreviousBuildId(), m_pCache->GetClientBuildId());
    // The id is asked for per package, so it need not be the one GetClientId returns. With 0 there
    // is no client to record the package for; that counts as success, and the linked client gets
    // no row either.
    const int clientId = static_cast<int>(m_pCache->GetClientIdForPackageTbl(m_nComponentId));
    if (clientId == 0) {
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "client ID got as [%d]. Not adding any row in kelinstalledpackages table.", clientId);
        return true;
    }
    const int userId = m_pCache->GetUserID(false);
    NXInstalledPackages packages(m_pDBTran);
    int result = 0;
    if (packages.SetPackageInstallState(clientId, m_nComponentId, release, opType, userId, result) != 0) {
        SetError(function, "Failed to update package installed state");
        return false;
    }
    // A Hubnode linked with an active Hubnode client records its packages for
    // that client too; database packages stay with their physical client.
    const int linkedClientId = m_pCache->GetLinkedClientForActiveHN();
    const unsigned long packageId = static_cast<unsigned long>(m_nComponentId);
    if (linkedClientId >= 1 && !IsDBPackage(packageId)) {
        // The row of the first client is already written when this call fails. Returning false
        // makes the packaging phase fail, and what happens to that row is left to the owner of the
        // transaction.
        if (packages.SetPackageInstallState(linkedClientId, m_nComponentId, release, opType, userId, result) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to update package [%d] for client [%d].", m_nComponentId,
                              linkedClientId);
            SetError(function, "Failed to update package installed state");
            return false;
        }
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Package information for [%s] updated successfully.",
                      m_componentName.c_str());
    return true;
}

// A step of the table in ExecuteAppManagerActivityPhase: 0 lets the next step run, another value
// stops the phase. Without m_pAppId there is nothing to create and the step succeeds.
int NXInstallManagerApplication::CreateApplication()
{
    const char* function = "CreateApplication";
    if (!m_pAppId) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping creation of backupset and sub clients, as it not required");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Checking if we need to create subclient");
    if (CheckIfSubClientsAlreadyConfigured() != 0) {
        RecordClientError(NX_MSG_EXISTING_SUBCLIENT_CHECK_FAILED);
        return -1;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Creating backupset and sub clients object");
    const int created = m_pAppId->createApplicationId(m_pDBTran);
    const unsigned long clientId = m_pCache->GetClientId();
    // NX_APPID_EXISTS is an accepted result, so installing over an existing application is not an
    // error.
    if (created != 0 && created != NX_APPID_EXISTS) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to create regular appID for appType [%d] on clientId [%d]. Error : [%s]", m_nAppType,
                          static_cast<int>(clientId), m_pAppId->getErrorString());
        return NX_MSG_APPLICATION_CREATE_FAILED;
    }
    unsigned long appId = 0;
    m_pAppId->getAppId(appId, m_pDBTran);
    // Stands before the early return below, so that existing application ids are handed over as
    // well as new ones.
    m_pCache->AddAppIdsToBeAssociatedToPlan(appId, static_cast<int>(m_nAgentReleaseUpgradeFlag));
    // Either sign of an earlier configuration ends the step, so SetAppMgrPropsOnAppID runs only
    // for a newly created application and does not touch the settings of an existing one.
    if (created == NX_APPID_EXISTS || m_bSubClientsExist) {
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Did not create appID for appType [%d] on clientId [%d] as it already exists.", m_nAppType,
                          static_cast<int>(clientId));
        return 0;
    }
    if (int rc = SetAppMgrPropsOnAppID()) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Unable to set AppID properties for  apptype [%d] on clientId [%d]. Error : [%d]", m_nAppType,
                          static_cast<int>(clientId), rc);
        return -11;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully created backupset and subclients object.");
    return 0;
}

// Writes the state only for a dummy application type, a package listed in NX_ADVANCED_FS_PACKAGES
// or application type 121; other packages return 0 with nothing written. On failure the return
// value is the code of the property call, while m_nErrorCode gets the message id instead.
int NXInstallManagerApplication::SetInstalledStateInAppClientProp()
{
    const char* function = "SetInstalledStateInAppClientProp";
    const unsigned long clientId = m_pCache->GetClientId();
    ClientProperties clientProps(clientId);
    const bool advancedFS = contains(NX_ADVANCED_FS_PACKAGES, m_nComponentId);
    if (!m_bDummyAppType && !advancedFS && m_nAppType != kAppTypeInstalledInClientProps) {
        m_log.LogMessage(function, NX_LOG_DEBUG,
                         "Skip application properties in client prop table for non-dummy apptype");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Setting application properties in client prop table");
    // An operation other than INSTALL_CLIENT is recorded as not installed.
    const bool installed = m_pCache->GetClientOperation() == NXInstallManager::INSTALL_CLIENT;
    int rc = 0;
    // The key is the application type when there is a positive one, else the package id. Type 121
    // outside the advanced list is recorded under 121; a package in the list is recorded under its
    // own id even if its type is 121, and so is a dummy package of type 0.
    if (m_nAppType > 0 && !advancedFS) {
        const unsigned long appType = static_cast<unsigned long>(m_nAppType);
        rc = installed ? clientProps.setInstalled(appType, m_pDBTran) : clientProps.setUninstalled(appType, m_pDBTran);
    } else {
        m_log.LogMessageV(function, NX_LOG_INFO, "Setting the package id %d as installed in client properties",
                          m_nComponentId);
        rc = clientProps.SetPackageInstallState(static_cast<unsigned long>(m_nComponentId), installed, m_pDBTran);
    }
    if (rc != 0) {
        m_nErrorCode = static_cast<int>(NX_MSG_CLIENT_PROPS_INSTALLED_FAILED);
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "ClientProperties::setInstalled() for client ID [%d] apptype [%d] failed. Error : [%d] [%s]",
                          static_cast<int>(clientId), m_nAppType, rc, clientProps.getErrorString(rc));
        return rc;
    }
    // Set only after the installed state was written; recording an uninstall leaves the flag as it
    // was.
    if (installed)
        m_bClientPropsSet = true;
    m_log.LogMessageV(function, NX_LOG_INFO,
                      "Successfully set application properties in client prop table with ret code %d", rc);
    return 0;
}

// The answer is true for a skip, a success and a failed population alike, so the log is where a
// failure shows.
bool NXInstallManagerApplication::PopulateActivityControl()
{
    const char* function = "PopulateActivityControl";
    ClearError();
    if (m_bDummyAppType) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping PopulateActivityControl for %s", m_componentName.c_str());
        return true;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Populating activity control");
    EvEvent event;
    PopulateActivity activity(m_pDBTran);
    // Activity control is a soft step: a failure is logged and the install
    // goes on.
    if (activity.populateClientApptype(event, m_pCache->GetClientId(), static_cast<unsigned long>(m_nAppType)))
        m_log.LogMessage(function, NX_LOG_INFO, "Populated activity control successfully");
    else
        m_log.LogMessageV(function, NX_LOG_ERROR, "could not populate activity control apptype %d", m_nAppType);
    return true;
}

// The int holds a bool: true, thus 1, is what ExecuteMiscDBActivityPhase tests with != 0. A failed
// undelete is only logged and the method still returns true. Switching to 0 for success, as other
// int methods here use, would make that phase fail.
int NXInstallManagerApplication::UnDeleteScheduledEvents()
{
    const char* function = "UnDeleteScheduledEvents";
    if (!m_pAppType) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping for %s", m_componentName.c_str());
        return true;
    }
    if (IsCorvinaLessInstall(NXPI_Focus::getFocus().c_str())) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping UnDeleteScheduledEvents() for %s", m_componentName.c_str());
        return true;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Started to undelete scheduled events");
    if (undeleteScheduledEvent(m_pDBTran, static_cast<unsigned long>(NXCache::GetOrbisId()), m_pCache->GetClientId(),
                               static_cast<unsigned long>(m_nAppType), 0, 0, 0))
        m_log.LogMessage(function, NX_LOG_INFO, "Undelete scheduled events succeeded");
    else
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "Failed to undelete scheduled events. It is a soft error, lets continue.");
    return true;
}

// Returns 0 both when the property was set and when it was not needed; a non-zero value means that
// the write failed.
int NXInstallManagerApplication::ConvertToFull()
{
    const char* function = "ConvertToFull";
    if (m_bSubClientsExist) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping ConvertToFull for reinstall mode");
        return 0;
    }
    bool required = false;
    // The order of the tests counts: m_pAppTypeProp is checked before it is used, and required is
    // read only after its query returned 0. A failed query is taken as not required and does not
    // fail the step.
    if (!m_pAppTypeProp || m_pAppTypeProp->CreateNewIndexIfFailure(required) != 0 || !required) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping for %s as it is not required to enable ConvertToFull",
                          m_componentName.c_str());
        return 0;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Setting [Convert to Full backup on Indexing Failures] for %s",
                      m_componentName.c_str());
    ApplicationTypeFS agent(m_pCache->GetClientId(), static_cast<unsigned long>(m_nAppType));
    if (int rc = agent.setNewIndexIfFail(true, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "setNewIndexIfFail() failed, Error [%d] [%s]", rc,
                          agent.getErrorString(rc));
        return static_cast<int>(NX_MSG_CONVERT_TO_FULL_FAILED);
    }
    m_log.LogMessage(function, NX_LOG_INFO,
                     "Successfully set the application level property [Convert to Full backup on Indexing "
                     "Failures]on application.");
    return 0;
}

int NXInstallManagerApplication::DisableArchiveBitForBackupSet()
{
    const char* function = "DisableArchiveBitForBackupSet";
    if (m_bSubClientsExist) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping DisableArchiveBitForBackupSet for reinstall mode");
        return 0;
    }
    bool required = false;
    // As in ConvertToFull, a missing property object, a failed query and a false answer all lead
    // to a skip with 0.
    if (!m_pAppTypeProp || m_pAppTypeProp->DisableArchiveBitPropertySet(required) != 0 || !required) {
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Skipping for %s as it is not required to disable ArchiveBit for backupset",
                          m_componentName.c_str());
        return 0;
    }
    // A missing application id object and a missing backup set both end as nullptr, which the test
    // below turns into the same -1 as a failed save. That test must keep the null check on its
    // left, so that update is not called through a null pointer.
    BackupSet* backupSet = m_pAppId ? m_pAppId->getBackupSet(m_pDBTran) : nullptr;
    // The setting is kept by the backup set until it is saved; a save that
    // fails leaves the archive bit in use, which is the step's failure.
    if (backupSet)
        backupSet->setUseArchiveBit(false, m_pDBTran);
    if (!backupSet || backupSet->update(m_pDBTran) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Could not set UseArchiveBit property for %s.",
                          m_componentName.c_str());
        return -1;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Successfully set UseArchiveBit property for %s.",
                      m_componentName.c_str());
    return 0;
}

// Used at two points of ExecuteAppManagerActivityPhase: to end the release-upgrade path for flag
// 1, and after the application properties otherwise. The guards let it be called for a plain
// install, where it returns 0 without creating a writer. A non-zero return is the code of
// AgentReleaseUpgrade.
int NXInstallManagerApplication::UpgradeAgentIfRequired()
{
    const char* function = "UpgradeAgentIfRequired";
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    const int previousRelease = m_pCache->GetClientPreviousReleaseId();
    const int release = m_pCache->GetClientReleaseId();
    const int previousBuild = m_pCache->GetClientPreviousBuildId();
    const int build = m_pCache->GetClientBuildId();
    m_log.LogMessageV(function, NX_LOG_INFO,
                      " ClientID [%d], Apptype [%d], Previous ReleaseID [%d], ReleaseID [%d], Previous BuildID [%d], "
                      "BuildID [%d] ",
                      clientId, m_nAppType, previousRelease, release, previousBuild, build);
    if (!m_pAppType) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping UpgradeAgentIfRequired, as it is not required");
        return 0;
    }
    // Any non-zero agent flag is enough here, unlike the path choice in
    // ExecuteAppManagerActivityPhase, where a value other than 1 also needs the requested bit.
    // With flag 2 and only the newer bit set, the normal path is taken and the agent is still
    // upgraded.
    if ((m_pCache->GetClientUpgradeFlag() & CLIENT_UPGRADE_NEWER) == 0 || m_nAgentReleaseUpgradeFlag == 0)
        return 0;
    m_log.LogMessageV(function, NX_LOG_INFO, "It is upgrade of client [%s] ", m_pCache->GetClientName().c_str());
    NxInstallManagerDBWriter writer(m_pDBTran);
    const bool virtualClient = m_pCache->GetVirtualFlag();
    if (int rc = writer.AgentReleaseUpgrade(clientId, m_nAppType, previousRelease, release, previousBuild, build,
                                            virtualClient)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Release upgrade of apptype [%d]  failed for clientID [%d]. Error Code [%d]", m_nAppType,
                          clientId, rc);
        return rc;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Successfully upgraded apptype [%d] for clientID [%d]", m_nAppType,
                      clientId);
    return 0;
}

// Returns a bool as an int: non-zero is success, also for other packages, which are skipped.
// m_nErrorCode takes the result of the create or delete call, 0 included, and is left alone by the
// skip.
int NXInstallManagerApplication::UpdateAnalyticsPolicy()
{
    const char* function = "UpdateAnalyticsPolicy";
    if (m_nComponentId != NX_PACKAGE_SRM_SERVER)
        return true;
    m_log.LogMessage(function, NX_LOG_INFO, "Creating/deleting AnalyticsPolicy");
    m_nErrorCode =
        m_pCache->GetUnInstallMode() ? nxaDeleteAnalyticsPolicy(m_pDBTran) : nxaCreateAnalyticsPolicy(m_pDBTran);
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "AnalyticsPolicy creation/deletion failed. Call to nxaCreateAnalyticsPolicy/"
                          "nxaDeleteAnalyticsPolicy failed with Error [%d]",
                          m_nErrorCode);
        return false;
    }
    return true;
}

// Reports success as non-zero, like UpdateAnalyticsPolicy. A skip and an already enabled property
// are successes; false is left for a failed read or write of the property.
int NXInstallManagerApplication::EnableSRMDataCollection()
{
    const char* function = "EnableSRMDataCollection";
    if (!m_pCache->GetSRMServerInstalledOrSelected()) {
        m_log.LogMessage(function, NX_LOG_INFO, "skipping SRM Data Collection");
        return true;
    }
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    // Types are matched by exact value: 21 goes on, 22 is skipped. The test comes before the
    // property object is made, so other types cost no database read.
    if (!contains(kSRMAppTypes, m_nAppType)) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipped for clientId[%d], appTypeId[%d]", clientId, m_nAppType);
        return true;
    }
    NXApplicationType agent(static_cast<unsigned long>(clientId), static_cast<unsigned long>(m_nAppType));
    bool enabled = false;
    // The property is read first so that it is written only when it is off. After a failed read
    // the value of enabled says nothing, so the method stops instead of deciding on it.
    if (agent.isSRMdataCollectionEnabled(enabled, m_pDBTran) != 0) {
        m_log.LogMessageV(
            function, NX_LOG_ERROR,
            "Could not fetch SRM Data Collection Enabled property from DB for clientId[%d], appTypeId[%d]", clientId,
            m_nAppType);
        return false;
    }
    if (enabled) {
        m_log.LogMessageV(function, NX_LOG_INFO, "SRMDataCollection is already enabled for clientId[%d], appTypeId[%d]",
                          clientId, m_nAppType);
        return true;
    }
    const int rc = agent.setSRMdataCollectionEnabled(true, m_pDBTran);
    if (rc == 0) {
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Successfully enabled SRM Agentless Data Collection property for clientId[%d], appTypeId[%d] "
                          "with error code [%d]",
                          clientId, m_nAppType, rc);
        return true;
    }
    m_log.LogMessageV(function, NX_LOG_ERROR,
                      "Faield to enable SRM Agentless Data Collection property for clientId[%d], appTypeId[%d] with "
                      "error code [%d]",
                      clientId, m_nAppType, rc);
    return false;
}

// On a mismatch it records the localized client error itself, so false means that the reason is
// already set on the cache.
bool NXInstallManagerApplication::ValidatePackageIDWithOSInfo()
{
    const char* function = "ValidatePackageIDWithOSInfo";
    ClearError();
    // This id is let through before the range test, whatever operating system the client has.
    if (m_nComponentId == NX_ADDON_APPTYPE_PACKAGE_ID) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping for component ID [%d]", m_nComponentId);
        return true;
    }
    const std::string osType = m_pCache->GetClientOperatingSystem()->getstring(App::OperatingSystem::osType);
    if (packageFitsOS(osType, m_nComponentId))
        return true;
    const std::string clientName = m_pCache->GetClientName();
    m_log.LogMessageV(function, NX_LOG_ERROR,
                      "Package ID [%d]/Name [%s] is not compatible with OS [%s] for client [%s]", m_nComponentId,
                      m_componentName.c_str(), osType.c_str(), clientName.c_str());
    EvGetLocText(static_cast<unsigned long>(NX_MSG_PACKAGE_OS_MISMATCH), m_errorBuffer, sizeof m_errorBuffer,
                 static_cast<unsigned long>(m_pCache->GetLocaleID()), m_nComponentId, m_componentName, clientName,
                 osType);
    m_pCache->SetClientError(NX_MSG_PACKAGE_OS_MISMATCH, m_errorBuffer, 2);
    return false;
}

// cloudId is written only when true is returned; on false the caller's variable keeps the value it
// had. A name without a match also leaves m_nErrorCode as it was on entry.
bool NXInstallManagerApplication::IsCloudExists(std::uint64_t& cloudId)
{
    const char* function = "IsCloudExists";
    m_log.LogMessageV(function, NX_LOG_INFO, "Checking if cloud %s exists", m_cloudName.c_str());
    // Starts at 0 so that a lookup that succeeds without finding the name reads as no match below.
    unsigned long matched = 0;
    if (const int rc = GetAllClouds(nullptr, m_cloudName, matched, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get cloud id for cloud %s", m_cloudName.c_str());
        // The object's error code tells a failed lookup (IsDBError) from a
        // name that no cloud has.
        m_nErrorCode = rc;
        return false;
    }
    // No cloud of that name is no cloud: the caller must not go on with an id
    // it never got.
    if (matched == 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get cloud id for cloud %s", m_cloudName.c_str());
        return false;
    }
    cloudId = matched;
    // The cast narrows the 64-bit id for the log format only; the id handed back keeps its full
    // value.
    m_log.LogMessageV(function, NX_LOG_INFO, "Returning cloud id %d", static_cast<int>(cloudId));
    return true;
}

// There is no failing path: a null response only leaves out the list entry, and the status is set
// to retrieved all the same.
bool NXInstallManagerApplication::RetrieveApplicationConfiguration(NXInstallManager::Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Application configuration retrieve started");
    // The raw pointer is kept after the call returns, so the response must live as long as it is
    // used through this member. A null argument replaces an earlier pointer too.
    m_pResponseComponents = response;
    if (response)
        response->getlistobject(NXInstallManager::Components::packages, true)->push_back(m_packageInfo);
    m_nRetrieveConfigStatus = NX_APP_CONFIG_RETRIEVED;
    m_log.LogMessage(function, NX_LOG_INFO, "Application configuration retrieve succeeded");
    return true;
}
