// The file-system package handler, the base package of nearly every client: its
// application type, laptop role, proxy, subclient policies and defaults.
#include "packages/NXFileSystem.h"

#include <cstring>
#include <memory>
#include <string>

#include "application/NXInstallMgrCommon.h"
#include "application/NXPackageMapRefusal.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NXClient.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBResult.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/mm/NXMMDBMediaAgent.h"
#include "platform/sched/NXSchedulePolicy.h"
#include "platform/security/EvSecurity.h"

using NXInstallManager::Components;
using NXInstallManager::FileSystem;

namespace {

// Client releases above this one use volume shadow copy through the VSS
// settings; older ones through the shadow-copy setting.
constexpr int kVSSReleaseId = 14;
// Releases from which the first installing user is recorded.
constexpr int kInitialUserReleaseId = 16;
// The upgrade flag of a request that carries a newer release or build.
constexpr int kUpgradeNewerRelease = 2;
// Application types whose paths use the Windows separator.
bool isWindowsFSAppType(int appType)
{
    // The result selects the form of the image filter in SetApplicationProperties. A type not
    // listed here gets the forward-slash form, so a new Windows file-system type has to be added
    // to this list.
    switch (appType) {
    case 1:
    case 11:
    case 33:
    case 34:
    case 42:
    case 43:
        return true;
    default:
        return false;
    }
}

// Writes of the media agent's attribute word keep the bits outside this mask.
constexpr long long kMediaAgentAttributeMask = 0xFF0;
// The user-login buffer of the platform's user directory.
constexpr int kUserLoginSize = 256;

} // namespace

// ---- Initial installation user ----------------------------------------------------

void SetInitialInstallationUser(NXKelLog& log, NXCache* cache, DBtran* tran)
{
    // Records who installed the client, as a user id and a login name. It is best effort: each
    // failure is logged and none is returned, so the calling phase cannot fail because of it.
    const char* function = "SetInitialInstallationUser";
    if (!cache)
        return;
    const unsigned long clientId = cache->GetClientId();
    ClientProperties properties(clientId);
    std::string userName;
    const int userId = cache->GetUserID(false);
    // With a positive id, the id is stored first and the login name looked up afterwards. If that
    // lookup fails, the name stays empty and the function ends below with the id saved and the
    // name property untouched.
    if (userId > 0) {
        log.LogMessageV(function, NX_LOG_INFO, "Set Initial installation user ID [%d] for client ID [%d]", userId,
                        static_cast<int>(clientId));
        if (int rc = properties.setInitialInstallationUserId(userId, tran))
            log.LogMessageV(function, NX_LOG_ERROR, "Failed to set initial installation user id. Error [%d]", rc);
        char login[kUserLoginSize];
        // Zeroed so that a login shorter than the buffer is terminated whether or not the lookup
        // writes the ending null. The length passed in is the full 256 bytes.
        std::memset(login, 0, sizeof login);
        int length = sizeof login;
        if (EvExternal(0).getUserLogin(userId, login, &length, tran) == 0)
            userName = login;
    } else if (!cache->GetClientAuthenticationEnabled()) {
        // A name that a remote peer merely states is no identity: only the
        // library's own requests and local operators are taken at their word.
        const NXInstallManager::ClientSetup* request = cache->GetClientSetup();
        // Without a client setup request the origin cannot be determined, so the stated name is
        // dropped in that case too.
        if (request && request->getOrigin() != CNMessageOrigin::RemotePeer)
            userName = cache->GetClientAuthenticationUser();
    }
    // Returning here keeps a name recorded earlier from being overwritten with an empty one.
    if (userName.empty()) {
        log.LogMessage(function, NX_LOG_ERROR, "No user found for this installation");
        return;
    }
    log.LogMessageV(function, NX_LOG_INFO, "Initial installation user name [%s]", userName.c_str());
    if (int rc = properties.setInitialInstallationUserName(userName, tran))
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to set initial installation user name. Error [%d]", rc);
}

// ---- Construction -------------------------------------------------------------------

NXFileSystem::NXFileSystem(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                           DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
    m_bApplyGlobalFilters = true;
    // Stays null until ValidateXmlApplicationInfo finds the node, so code that needs it must run
    // after validation or test it, as GetSubClientPolicyId does.
    m_pFileSystem = nullptr;
}

// When this is true, the install phases and most configuration steps report success without doing
// anything. SwapAppTypeIfRequired, SetProxyFSAgent and DecoupleSchedulesIfRequired do not ask it
// themselves but rely on the calling phase to have done so. A missing cache counts as no skip.
bool NXFileSystem::skipFSAgent() const
{
    return m_pCache && m_pCache->GetSkipCreatingFSAgent();
}

// ---- Install check and application type ---------------------------------------------

int NXFileSystem::ResolveAppTypeForPackage()
{
    // Maps the package id and the client's operating system to m_nAppType, which the swap,
    // schedule and archive steps use later. Returns 0, -1 for a package id that is not positive,
    // or -3 when the map gives no answer. The member is assigned only on success, and without a
    // cache the lookup runs with operating system id 0.
    const char* function = "ResolveAppTypeForPackage";
    if (m_nComponentId <= 0) {
        SetError(function, "Given package is not a valid package");
        return -1;
    }
    const int osId = m_pCache ? m_pCache->GetClientKELOSId() : 0;
    int packageType = 0;
    int appType = 0;
    const int rc = NXKelPackageMap(m_pDBTran).GetPackageTypeAndAppTypeForOS(m_nComponentId, osId, packageType, appType);
    if (rc != 0) {
        // The database code goes to m_nErrorCode while the caller gets -3, so the cause has to be
        // read from the member.
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_ERROR, "Unable to find the apptype of package [%d] for OS [%d]. Error [%d]",
                          m_nComponentId, osId, rc);
        // Without a row for the client, the refusal names the row that is
        // missing.
        if (rc == NXDB_NO_ROW && m_pCache)
            NXRefusePackageWithoutMapRow(m_pDBTran, *m_pCache, m_nComponentId, m_componentName,
                                         NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED, NXPackageMapGap::ClientOperatingSystem,
                                         m_errorBuffer, sizeof m_errorBuffer);
        return -3;
    }
    m_nAppType = appType;
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Package [%d] maps to apptype [%d] for OS [%d]", m_nComponentId, appType,
                      osId);
    return 0;
}

// The base verdict comes first. After it, a failure to read the client's present application type
// also refuses the install, because the later swap steps depend on that value.
int NXFileSystem::IsApplicationInstallAllowed()
{
    const char* function = "IsApplicationInstallAllowed";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of file system can be installed.");
    if (int rc = NXInstallManagerApplication::IsApplicationInstallAllowed())
        return rc;
    return ReadExistingFSAppType();
}

// Fills m_nExistingFSAppType, the old type that the swap and the schedule decoupling pass on. A
// previous operating system id of 0 means there is no earlier state to compare with, so the method
// succeeds and leaves the member alone. Its log lines carry the name of the calling method.
int NXFileSystem::ReadExistingFSAppType()
{
    const char* function = "IsApplicationInstallAllowed";
    if (!m_pCache || m_pCache->GetClientPreviousKELOSId() == 0)
        return 0;
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    int status = 0;
    NxInstallManagerDBReader reader(m_pDBTran);
    const int rc =
        reader.GetConfiguredApptypeForGivenPackageAndClient(clientId, m_nComponentId, m_nExistingFSAppType, status);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Unable to get the configured apptype details for clientID [%d] packageID [%d]. Error code "
                          "[%d]",
                          clientId, m_nComponentId, rc);
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_FS_CONFIGURED_APPTYPE_UNREADABLE,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        // The reader's code is both kept and returned, while the client's message uses an id of
        // its own.
        m_nErrorCode = rc;
        return rc;
    }
    // Here the change is only logged. SwapAppTypeIfRequired and DecoupleSchedulesIfRequired ask
    // the same question later and do the writing.
    if (isAppTypeSwap())
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "It is a case of apptype upgrade/downgrade. m_nExistingFSAppType [%d] m_nAppType [%d]",
                          m_nExistingFSAppType, m_nAppType);
    else if (m_nExistingFSAppType == 0)
        m_log.LogMessageV(function, NX_LOG_INFO,
                          " It is a fresh install of File system on this client. m_nExistingFSAppType [%d]",
                          m_nExistingFSAppType);
    return 0;
}

// The verdict is entirely the base class's; this override adds the log lines and passes the code
// through unchanged.
int NXFileSystem::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of File System can be uninstalled.");
    const int rc = NXInstallManagerApplication::IsApplicationDeConfigurationAllowed();
    if (rc == 0)
        m_log.LogMessage(function, NX_LOG_INFO, "File System requirements are satisfied.");
    else
        m_log.LogMessageV(function, NX_LOG_ERROR, "File System uninstall is not allowed. nRet [%d]", rc);
    return rc;
}

// ---- Validation ---------------------------------------------------------------------

bool NXFileSystem::ValidateXmlApplicationInfo()
{
    // Finds the request's FileSystem node and resolves the subclient policy it names. The ids
    // found go into the cache, where ConfigureSubClientPolicy and other steps pick them up, so
    // validation must come before the install phases.
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating xml FileSystem information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;

    // Assigned before the policy is resolved, because GetSubClientPolicyId works on this member.
    // The lookup does not create a node, so null means that the request has none.
    m_pFileSystem = NXPackageNode<FileSystem>(m_pComponents, Components::fileSystem, false);
    if (!m_pFileSystem) {
        // The node is optional: a request without it is valid.
        SetError(function, "FileSystem node is missing in the xml");
        // This return comes before the policy ids are cached and before the validation status is
        // set, so both keep their earlier values.
        return true;
    }
    int policyId = 0;
    // A request without a policy goes on with id 0. One that names a policy fails validation if
    // the name does not lead to a positive id, rather than installing without the policy asked
    // for.
    if (m_pFileSystem->isSet(FileSystem::subclientPolicy) &&
        m_pFileSystem->getObjectAccessor(FileSystem::subclientPolicy) && !GetSubClientPolicyId(policyId))
        return false;

    // Written even when it is 0, which ConfigureSubClientPolicy takes as nothing to do.
    m_pCache->SetSubClientPolicyId(policyId);
    // The storage policy is derived from the subclient policy only when the cache holds no id
    // above 1. With a cached 1 and subclient policy 12, a lookup that yields 40 puts 40 in the
    // cache; a cached 7 would stay. A failed lookup is logged and does not fail validation.
    if (m_pCache->GetStoragePolicyId() <= 1 && policyId >= 1) {
        int storagePolicyId = 0;
        NxInstallManagerDBReader reader(m_pDBTran);
        if (reader.GetArchiveGroupIdForDefaultSubClient(policyId, storagePolicyId) == 0) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Got SP ID %d, for subclient policy ID %d", storagePolicyId,
                              policyId);
            m_pCache->SetStoragePolicyId(storagePolicyId);
        } else {
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Failed to get the assiocated storage policy id with backup set id %d", policyId);
        }
    }
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "xml validation for FileSystem succeeded");
    return true;
}

// Resolves the policy by a round trip: the node is written out as xml, the reader replaces entity
// names by ids in that text, and the id is taken from the parsed result. Returns true only for a
// positive id; on each failure policyId is left at 0 or below.
bool NXFileSystem::GetSubClientPolicyId(int& policyId)
{
    const char* function = "GetSubClientPolicyId";
    policyId = 0;
    std::string xml;
    if (!m_pFileSystem || m_pFileSystem->serialize(xml) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to serialize the FileSystem node");
        return false;
    }
    NxInstallManagerDBReader reader(m_pDBTran);
    // The text is converted in place, so the same string is parsed again below.
    if (int rc = reader.ConvertEntityNameToId(xml)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to convert the entity names of the FileSystem node. Error [%d]", rc);
        return false;
    }
    // A separate object receives the converted text, which leaves the request's own node as the
    // client sent it.
    FileSystem converted;
    if (converted.unserialize(xml) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to read back the FileSystem node");
        return false;
    }
    // A policy missing from the converted node leaves the id at 0, and the final test then reports
    // failure.
    if (const CNMessageBase* policy = converted.getObjectAccessor(FileSystem::subclientPolicy))
        policyId = static_cast<int>(policy->getint64(NxEntities::SubclientPolicyEntity::id));
    m_log.LogMessageV(function, NX_LOG_INFO, "Subclient policy id is %d", policyId);
    return policyId > 0;
}

// ---- Install phases -----------------------------------------------------------------

bool NXFileSystem::ExecutePreInstallPhase()
{
    if (skipFSAgent())
        return true;
    return NXInstallManagerApplication::ExecutePreInstallPhase();
}

bool NXFileSystem::ExecuteAppManagerActivityPhase()
{
    // Runs the configuration steps in a fixed order and stops at the first failure; what earlier
    // steps wrote is not undone here. The helpers report in two ways, bool for some and 0 for
    // success for others, so each test has to match its callee.
    const char* function = "ExecuteAppManagerActivityPhase";
    if (skipFSAgent())
        return true;
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Starting app manager configuration phase for File System");
    // The swap precedes the base phase, so that the base phase and all later steps run once the
    // client's stored type is already m_nAppType.
    if (!SwapAppTypeIfRequired())
        return false;
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    if (ConfigureForLapTop() != 0)
        return false;
    if (!SetProxyFSAgent())
        return false;
    // A reinstall is left out so that the user recorded by the first installation is not replaced.
    // Releases below 16 record nobody.
    if (m_pCache->GetClientReleaseId() >= kInitialUserReleaseId && !m_bReinstall)
        SetInitialInstallationUser(m_log, m_pCache, m_pDBTran);
    if (ConfigureSubClientPolicy() != 0)
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Succeeded app manager configuration phase for File System");
    return true;
}

// Moves the client's stored records from the old application type to the new one. It needs
// m_nExistingFSAppType from ReadExistingFSAppType and m_nAppType from ResolveAppTypeForPackage.
// Without a type change it succeeds at once.
bool NXFileSystem::SwapAppTypeIfRequired()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    if (!isAppTypeSwap())
        return true;
    m_log.LogMessageV(function, NX_LOG_INFO, "Apptype swap case with old apptype [%d] new apptype [%d]",
                      m_nExistingFSAppType, m_nAppType);
    NxInstallManagerDBWriter writer(m_pDBTran);
    const int rc = writer.SwapAppTypeInDB(static_cast<int>(m_pCache->GetClientId()), m_nExistingFSAppType, m_nAppType);
    if (rc != 0) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, 1024, NX_MSG_FS_APPTYPE_SWAP_FAILED, NX_PACKAGE_MSG_ERROR);
        // The writer's code is kept here for the caller, while the client was given the fixed
        // swap-failed message.
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Apptype swap from old apptype [%d] new apptype [%d] failed with Error [%d]",
                          m_nExistingFSAppType, m_nAppType, rc);
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Apptype swap from old apptype [%d] new apptype [%d] is successful",
                      m_nExistingFSAppType, m_nAppType);
    return true;
}

bool NXFileSystem::ExecuteMiscDBActivityPhase()
{
    if (skipFSAgent())
        return true;
    // Decoupling comes before the base phase, and its failure keeps the base phase from running.
    if (!DecoupleSchedulesIfRequired())
        return false;
    return NXInstallManagerApplication::ExecuteMiscDBActivityPhase();
}

// The schedule side of a type change. The swap step does not alter m_nExistingFSAppType, so both
// the old and the new type are still at hand here. A failure is reported to the client and fails
// the phase; with no type change nothing is called.
bool NXFileSystem::DecoupleSchedulesIfRequired()
{
    const char* function = "ExecuteMiscDBActivityPhase";
    if (!isAppTypeSwap())
        return true;
    const unsigned long clientId = m_pCache->GetClientId();
    const int rc = decoupleSchedulesFromPolicy(m_pDBTran, NXSCH_DECOUPLE_APPTYPE_SWAP, clientId,
                                               static_cast<unsigned long>(m_nExistingFSAppType),
                                               static_cast<unsigned long>(m_nAppType));
    if (rc != 0) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_FS_SCHEDULE_DECOUPLE_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "decoupleSchedulesFromPolicy() failed  for client ID  [%d] at the time of apptype swap. "
                          "oldApptype [%d] newAppType [%d]",
                          static_cast<int>(clientId), m_nExistingFSAppType, m_nAppType);
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_INFO,
                      "decoupleSchedulesFromPolicy() returned success for client ID [%d] Old apptype [%d] New Apptype "
                      "[%d]",
                      static_cast<int>(clientId), m_nExistingFSAppType, m_nAppType);
    return true;
}

// ---- Configuration steps ------------------------------------------------------------

int NXFileSystem::SetApplicationProperties()
{
    // Sets the defaults of the file-system subclient. Most setters only change the loaded object,
    // and the update at the end saves them; calls that take the transaction write through other
    // objects on their own. Returns 0 on success, otherwise -1, a code of the failing call or one
    // of the NX_FS results.
    const char* function = "SetApplicationProperties";
    if (skipFSAgent())
        return 0;
    m_log.LogMessage(function, NX_LOG_DEBUG, "For FS, setting application properties");
    if (!m_pAppId) {
        SetError(function, "ApplicationId object is not initialized yet");
        return -1;
    }
    Subclient* subclient = m_pAppId->getSubclient(m_pDBTran);
    if (!subclient) {
        SetError(function, "Failed to get subClient object");
        return NX_FS_SUBCLIENT_UNAVAILABLE;
    }
    // The stored subclient is loaded before anything is changed, so the setters work on its
    // present values and the id read below is that of the loaded record.
    if (int rc = subclient->lookup(m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to look up the FS subclient. Error [%d]", rc);
        return rc;
    }
    const unsigned long subclientId = subclient->getSubclientId();
    const bool clientUpgrade = m_pCache->GetClientUpgradeFlag() != 0;

    // Laptop defaults are for new installs: any non-zero client upgrade flag leaves the existing
    // choices alone. The system state is changed at once by subclient id, whereas the expiry days
    // wait for the subclient's update.
    if (!clientUpgrade && m_pCache->IsLaptopBackupRole(false)) {
        if (int rc = Win2KFsSubclientConfiguration(subclientId).setSystemState(false, m_pDBTran)) {
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to clear system state");
            return rc;
        }
        subclient->setItemPastExpiryDays(NX_FS_LAPTOP_ITEM_PAST_EXPIRY_DAYS);
    }
    // On a reinstall the stream settings stay as stored, so changes made since the first install
    // survive.
    if (!m_bReinstall) {
        subclient->setMaxNumberOfStreams(0);
        subclient->setMaxNumberOfStreamsForSnapBkup(0);
        subclient->setUseMultipleStreamsWithinDrive(true);
    }
    // Any failure of the Windows step is returned as -1; its own log lines tell the cause.
    if (m_nComponentId == NX_PACKAGE_WINDOWS_BASE && SetApplicationPropertiesForWindows(subclient) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to set application properties");
        return -1;
    }

    int oemId = 0;
    // getOEMID returns true on success, so an id that cannot be read skips the block just as a
    // different id does. An agent whose settings are to be kept gets neither the archive defaults
    // nor the filter.
    if (NXPI_OEM().getOEMID(0, oemId, m_pDBTran) && oemId == NX_FS_IMAGE_ARCHIVING_OEM_ID) {
        if (keepsExistingAgent()) {
            m_log.LogMessage(function, NX_LOG_INFO, "Skip Archive enabling on existing FS agent");
        } else {
            m_log.LogMessage(function, NX_LOG_ERROR, "Enable archive and Skip SystemState for Pictorum mini brand");
            // Archive defaults are set on two levels, first for the client's application type and
            // then for this subclient. The results differ: the first failure returns
            // NX_FS_SUBCLIENT_UNAVAILABLE, the second its own code.
            ApplicationTypeFS appType(m_pCache->GetClientId(), static_cast<unsigned long>(m_nAppType));
            if (int rc = appType.setImageArchivingOEMDefaultsFromKEL(m_pDBTran)) {
                m_log.LogMessageV(function, NX_LOG_ERROR, "setEnableArchiveProperties failed. Error [%s]",
                                  appType.getErrorString(rc));
                return NX_FS_SUBCLIENT_UNAVAILABLE;
            }
            SubclientConf configuration(subclientId);
            if (int rc = configuration.setImageArchivingOEMDefaultsFromKEL(m_pDBTran)) {
                m_log.LogMessageV(function, NX_LOG_ERROR,
                                  "Failed to set the edition defaults of the subclient. Error [%d]", rc);
                return rc;
            }
            BackupContent filter;
            // The doubled backslash is one character in the stored pattern. Type 33 gives
            // \%Image%, while a type outside the Windows list, such as 12, gives /%Image%.
            filter.addToContent(isWindowsFSAppType(m_nAppType) ? "\\%Image%" : "/%Image%");
            if (int rc = configuration.updateFilters(1, filter, BackupContent(), m_pDBTran)) {
                m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to add files to sub-client configuration error [%d]",
                                  rc);
                return NX_FS_FILTERS_NOT_ADDED;
            }
        }
    }

    // Saves what the setters above left in the object. A return before this point leaves those
    // values unsaved unless the Windows step has already updated the same subclient.
    if (int rc = subclient->update(m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to update FS subclient properties Error [%d]", rc);
        return rc;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "For FS, successfully set application properties");
    return 0;
}

int NXFileSystem::SetApplicationPropertiesForWindows(Subclient* subclient)
{
    // Chooses how open files are read on Windows and saves the subclient itself, apart from the
    // caller's later update. With the agent skipped or its settings kept it returns 0 unchanged;
    // every failure is -1.
    const char* function = "SetApplicationPropertiesForWindows";
    if (skipFSAgent())
        return 0;
    if (keepsExistingAgent()) {
        m_log.LogMessage(function, NX_LOG_INFO, "For windows FS, skipping application properties");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "For windows FS, setting application properties");
    if (!subclient || subclient->lookup(m_pDBTran) != 0)
        return -1;
    // Release 15 and above take the VSS branch; 14 and below get the older shadow-copy setting.
    if (m_pCache->GetClientReleaseId() > kVSSReleaseId) {
        unsigned long policyId = 0;
        // VSS is switched on only when the policy id was read and is 0. A subclient under a policy
        // keeps its own setting, and so does one whose policy cannot be determined.
        if (subclient->getSubclientPolicyId(policyId, m_pDBTran) == 0 && policyId == 0) {
            subclient->setUseVSSEnabled(true);
            subclient->setVSSOptions(NX_FS_VSS_OPTIONS);
        }
        // Access lists are collected only in install mode on a laptop without a client upgrade.
        // This does not depend on the policy test above.
        if (GetInstallMode() && m_pCache->GetClientUpgradeFlag() == 0 && m_pCache->IsLaptopBackupRole(false))
            subclient->setCollectACLs(true);
    } else {
        subclient->setUseShadowCopy(true);
    }
    if (int rc = subclient->update(m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to set the property which uses VSS always on the File System. iRet[%d]", rc);
        return -1;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "For windows FS, successfully set application properties");
    return 0;
}

int NXFileSystem::ConfigureForLapTop()
{
    const char* function = "ConfigureForLapTop";
    if (skipFSAgent())
        return 0;
    // True for an agent upgrade unless the client flag is exactly 2. An agent flag of 1 with
    // client flag 1 keeps the present settings; with client flag 2 they are written again. An
    // agent flag of 0 always writes them.
    const bool keepExisting =
        m_nAgentReleaseUpgradeFlag != 0 && m_pCache->GetClientUpgradeFlag() != kUpgradeNewerRelease;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Laptop configuration started");
    const unsigned long clientId = m_pCache->GetClientId();
    NXClient client(clientId);
    // The client record must be found even when the settings are kept and nothing will be written.
    if (client.lookup(m_pDBTran) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to lookup client %d", static_cast<int>(clientId));
        return -1;
    }
    ClientProperties properties(clientId);
    const bool laptop = m_pCache->IsLaptopBackupRole(false);
    // Deduplication, client-side cache and content indexing are turned on for laptops only. For
    // other clients they are not turned off, just left as they are.
    if (laptop && !keepExisting) {
        if (properties.setDeduplication(1, m_pDBTran) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set dedup option for clientId [%d].",
                              static_cast<int>(clientId));
            return -1;
        }
        if (properties.setClientSideCacheEnabled(true, m_pDBTran) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set client side cache option for clientId [%d].",
                              static_cast<int>(clientId));
            return -1;
        }
        if (properties.setContentIndexingEnabled(true, m_pDBTran) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set CI option for clientId [%d].",
                              static_cast<int>(clientId));
            return -1;
        }
    }
    // The personal-workstation mark is a property of the client's record.
    if (!keepExisting) {
        // Written in both directions: a client that is not a laptop has the mark cleared.
        // FillFileSystemNode later reports this mark as the laptop role.
        if (int rc = properties.setPersonalWorkstation(laptop, m_pDBTran)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to update the workstation property. Error %d", rc);
            return -1;
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Laptop configuration succeeded.");
    return 0;
}

// Makes this client the file-system proxy of the client named in the request. A request without
// the proxy field is normal and returns true; a name that cannot be resolved fails the phase.
bool NXFileSystem::SetProxyFSAgent()
{
    const char* function = "SetProxyFSAgent";
    m_log.LogMessage(function, NX_LOG_INFO, "Proxy FS Agent configuration started");
    FileSystem* node = NXPackageNode<FileSystem>(m_pComponents, Components::fileSystem, false);
    if (!node || !node->isSet(FileSystem::proxyClient)) {
        m_log.LogMessage(function, NX_LOG_INFO, "File system is not being installed as proxy agent");
        return true;
    }
    // The proxy client comes from the package node: a node that failed
    // validation writes nothing.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return true;
    const CNMessageBase* proxy = node->getObjectAccessor(FileSystem::proxyClient);
    const std::string proxyName = proxy ? proxy->getstring(NxEntities::ClientEntity::clientName) : std::string();
    unsigned long proxyClientId = 0;
    // The empty name is tested first so that no lookup is made for it. On success proxyClientId
    // holds the id of the named client.
    if (proxyName.empty() || !IsClientNameExists(proxyName, m_pDBTran, &proxyClientId, true)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get client id for %s", proxyName.c_str());
        return false;
    }
    // The direction matters: the record changed is that of the named client, and the value stored
    // in it is the id of the client being installed.
    ClientProperties properties(proxyClientId);
    if (int rc = properties.setProxyFSClientId(static_cast<int>(m_pCache->GetClientId()), m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save FS as proxy client. Error %d", rc);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully configured FS as proxy for web search server");
    return true;
}

// Attaches the policy that validation put in the cache to the agent's backup set. An id below 1
// means that none was requested, and the method succeeds without loading the backup set.
int NXFileSystem::ConfigureSubClientPolicy()
{
    const char* function = "ConfigureSubClientPolicy";
    if (skipFSAgent())
        return 0;
    const int policyId = m_pCache->GetSubClientPolicyId();
    if (policyId < 1)
        return 0;
    m_log.LogMessageV(function, NX_LOG_INFO, "Configuring subclient policy %d", policyId);
    // A missing application id and a backup set that cannot be loaded end the same way, with -1
    // and a failed phase.
    BackupSet* backupSet = m_pAppId ? m_pAppId->getBackupSet(m_pDBTran) : nullptr;
    if (!backupSet || backupSet->lookup(m_pDBTran) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get the backup set of the file system");
        return -1;
    }
    const unsigned long backupSetId = backupSet->getBackupSetId();
    // Where subclients already exist, a policy attached earlier wins over the requested one. With
    // 5 attached and 12 requested, the set stays on 5 and the result is still 0; with 0 attached,
    // 12 is set.
    if (m_bSubClientsExist) {
        unsigned long existing = 0;
        if (int rc = backupSet->getSubclientPolicyId(existing, m_pDBTran)) {
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Failed to get associated subclient policy for backupSet [%d]: %s",
                              static_cast<int>(backupSetId), backupSet->getErrorString(rc));
        } else if (existing > 0) {
            m_log.LogMessageV(function, NX_LOG_INFO,
                              "Existing backupSet [%d] has been associated with subclient policy [%d]. Skip subclient "
                              "policy configuration",
                              static_cast<int>(backupSetId), static_cast<int>(existing));
            return 0;
        }
    }
    backupSet->setSubclientPolicyId(static_cast<unsigned long>(policyId));
    // The setter above only changes the object; the association reaches the database with this
    // update.
    if (backupSet->update(m_pDBTran) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to associatio subclient policy %d", policyId);
        return -1;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Completed successfully");
    return 0;
}

// ---- Uninstall ----------------------------------------------------------------------

bool NXFileSystem::ExecuteMiscDBActivityUnInstallPhase()
{
    // The media agent's flag is cleared before the base clean-up, and a failure here keeps that
    // clean-up from running.
    if (!ClearDDBBackupFlag())
        return false;
    return NXInstallManagerApplication::ExecuteMiscDBActivityUnInstallPhase();
}

// Reads the media agent's attribute word, drops the DDB backup bit and writes the word back. A
// client without a DDB subclient, or one that is no media agent, has nothing to clear and counts
// as success.
bool NXFileSystem::ClearDDBBackupFlag()
{
    const char* function = "ExecuteMiscDBActivityUnInstallPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "For FS, check if DDB subclient and if so, unset the flag on MMHost table");
    const unsigned long clientId = m_pCache->GetClientId();
    NxInstallManagerDBReader reader(m_pDBTran);
    if (!reader.isDDBSubclientEnabled(static_cast<int>(clientId))) {
        m_log.LogMessageV(function, NX_LOG_INFO, "DDB subclient flag is off on client [%d].",
                          static_cast<int>(clientId));
        return true;
    }
    // Only a media agent has an attribute word to change.
    if (!reader.isMediaAgent(clientId))
        return true;
    NXMMDBMediaAgent mediaAgent(clientId);
    const long long attributes = mediaAgent.getMediaAgentAttribute(m_pDBTran);
    // The value -1 marks a failed read and has to be caught before the bit is removed; otherwise a
    // word with nearly all bits set would be written back.
    if (attributes == -1) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get the MediaAgent attributes for id [%d].",
                          static_cast<int>(clientId));
        return false;
    }
    // Only bits 4 to 11 can change, as the mask is 0xFF0. From a stored 0x1235, the part 0x230 is
    // taken from the new value while 0x1005 stays, whatever is passed. The new value is the word
    // just read, so the other bits inside the mask keep their state too.
    if (mediaAgent.setMediaAgentAttributeByMask(clientId, attributes & ~NXMM_MA_ATTR_DDB_BACKUP,
                                                kMediaAgentAttributeMask, m_pDBTran) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set MA attributes for clientId: [%d].",
                          static_cast<int>(clientId));
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Unset the DDB Backup flag on MA [%d].", static_cast<int>(clientId));
    return true;
}

// ---- Read back ----------------------------------------------------------------------

bool NXFileSystem::RetrieveApplicationConfiguration(Components* response)
{
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    // Runs only after the base class has filled its part of the response; its result becomes the
    // result of the whole read-back.
    return FillFileSystemNode(response);
}

// Reports the personal-workstation mark as the laptop role, 1 or 0. The mark is read before the
// node is requested, so a failed read adds no FileSystem node to the response.
bool NXFileSystem::FillFileSystemNode(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    const unsigned long clientId = m_pCache->GetClientId();
    NXClient client(clientId);
    bool laptop = false;
    // The mark is queried only if the lookup succeeded; either failure ends the read-back with the
    // same log line.
    if (client.lookup(m_pDBTran) != 0 || client.isPersonalWorkstationEnabled(laptop, m_pDBTran) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to lookup client %d", static_cast<int>(clientId));
        return false;
    }
    FileSystem* node = NXPackageNode<FileSystem>(response, Components::fileSystem, true);
    if (!node)
        return false;
    node->setint64(FileSystem::laptopBackup, laptop ? 1 : 0);
    return true;
}
