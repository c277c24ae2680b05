// Handlers of five storage packages that change one or two steps of the
// application object each.
#include "packages/NXSmallStoragePackages.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "application/NXInstallMgrCommon.h"
#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/appmodel/ServerInterfaceDB.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/mm/NXMMDBScmInfo.h"

using NXInstallManager::Components;
using NXInstallManager::WorkStationBackupInfo;

namespace {

// Size of the buffer of a replication set's name.
constexpr std::size_t kRepSetNameSize = 1024;
// Cloud ids below this one name no content-indexing cloud of a subclient.
constexpr std::uint64_t kFirstCloudId = 2;

} // namespace

// ==== Network storage server ==========================================================

NX3dfs::NX3dfs(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

// A result of 0 lets the deconfiguration go on and any other value refuses it. The base's own
// check comes first and its code is passed on unchanged, so the object stores are looked up only
// for a package the base already admits.
int NX3dfs::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    m_log.LogMessage(function, NX_LOG_INFO, "Checking if Network Storage Server can be deconfigured.");
    if (int rc = NXInstallManagerApplication::IsApplicationDeConfigurationAllowed()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Application deconfiguration is not allowed. [%d]", rc);
        return rc;
    }
    bool configured = false;
    const int rc = NxInstallManagerDBReader(m_pDBTran).CheckIsObjectStoreConfigured(
        configured, static_cast<int>(m_pCache->GetClientId()));
    // A refusal needs both a successful query and a configured store. With rc 0 and configured
    // false the code falls through to the allowed end, as it does with rc 100; an rc of 5 skips
    // this block, fails the next check and is returned as 5.
    if (rc == 0 && configured) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_3DFS_OBJECT_STORES_CONFIGURED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        m_log.LogMessage(function, NX_LOG_ERROR, m_errorBuffer);
        return -1;
    }
    // 100: no object store is configured.
    if (rc != 0 && rc != 100) {
        // A query that gave no answer refuses as well: stores may still exist on the client, and
        // allowing the deconfiguration here would treat an unknown state as an empty one.
        m_log.LogMessage(function, NX_LOG_ERROR, "Error getting object stores for this Network Storage Server.");
        return rc;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Network Storage Server deconfiguration is allowed.");
    return 0;
}

// ==== SAN volume ======================================================================

NXSANVolume::NXSANVolume(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                         DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

bool NXSANVolume::ExecutePreInstallPhase()
{
    return NXInstallManagerApplication::ExecutePreInstallPhase();
}

int NXSANVolume::ExecutePreUnInstallPhase()
{
    return NXInstallManagerApplication::ExecutePreUnInstallPhase();
}

// The base removes the application's entries first, and the storage settings follow only when that
// succeeded. A failure of either part returns false, so true means that both are gone.
bool NXSANVolume::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    m_log.LogMessageV(function, NX_LOG_INFO, "Removing App manager DB related entries for %s", m_componentName.c_str());
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Removal of  App manager DB related entries failed for %s",
                          m_componentName.c_str());
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Removing SCM information for %s", m_componentName.c_str());
    NXMMDBScmInfo settings;
    if (settings.deleteScmInfo(static_cast<int>(m_pCache->GetClientId()), m_pDBTran) != 0) {
        // Two texts are kept apart here: the local buffer takes the media-management layer's own
        // error, which goes to the log only, while m_errorBuffer belongs to the message recorded
        // for the package.
        char error[NX_APP_ERROR_BUFFER_SIZE] = {};
        MMS2BaseError::getLastError(error, sizeof error);
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_SAN_SCM_INFO_NOT_DELETED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        m_log.LogMessageV(function, NX_LOG_ERROR, "deleteScmInfo() failed with error [%s].", error);
        // The message id doubles as the error code of the phase. The enum is based on long long,
        // hence the cast; the value 0x40002CC fits an int without loss.
        m_nErrorCode = static_cast<int>(NX_MSG_SAN_SCM_INFO_NOT_DELETED);
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Removal of App manager and MM related DB entries for %s succeeded",
                      m_componentName.c_str());
    return true;
}

// ==== System recovery =================================================================

NXSystemRecovery::NXSystemRecovery(NXInstallManager::PackageInformation& package, Components* components,
                                   NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

// Returning true on the Hubnode makes the left-out phase count as done. Either condition is
// enough: the client carries the Hubnode's own id, or the Hubnode is selected in this request. For
// other clients the base's phase decides the result.
bool NXSystemRecovery::ExecuteMiscPhase()
{
    // The Hubnode's own system recovery is set up with the Hubnode.
    if (m_pCache->GetClientId() == NX_HUBNODE_CLIENT_ID || m_pCache->IsHubnodeSelected())
        return true;
    return NXInstallManagerApplication::ExecuteMiscPhase();
}

// ==== Workstation backup ==============================================================

NXWorkStationBackup::NXWorkStationBackup(NXInstallManager::PackageInformation& package, Components* components,
                                         NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
    m_pWorkStationBackup = nullptr;
}

bool NXWorkStationBackup::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML for Workstation backup");
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    // The node is optional.
    m_pWorkStationBackup = NXPackageNode<WorkStationBackupInfo>(m_pComponents, Components::workStationBackup, false);
    // The status is set even when no node was found, because a request without one is valid. The
    // pointer is then null, and SetReplicationPolicy has to test it before use. A failed base
    // check returns earlier and leaves both the pointer and the status as they were.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_INFO, "XML validation for Workstation backup agent succeeded");
    return true;
}

bool NXWorkStationBackup::FillXmlApplicationInfo()
{
    const char* function = "FillXmlApplicationInfo";
    // An installer's request is left exactly as it came. If it has no node, none is added, and the
    // later policy step ends successfully without a replication set.
    if (m_pCache->GetRequestFromInstaller())
        return true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for Workstation Backup agent information started");
    // A policy the console chose is kept; only a node without one gets the
    // empty name.
    WorkStationBackupInfo* node =
        NXPackageNode<WorkStationBackupInfo>(m_pComponents, Components::workStationBackup, true);
    // Writing the empty name still marks the field as set. SetReplicationPolicy therefore does not
    // take its "not given" exit for such a node: it looks the name up, gets policy id 0 and fails
    // with the message for an unnamed policy. A null node is left alone.
    if (node && !node->isSet(WorkStationBackupInfo::replicationPolicyName))
        node->setstring(WorkStationBackupInfo::replicationPolicyName, "");
    m_log.LogMessage(function, NX_LOG_DEBUG,
                     "XML client validation for Workstation Backup agent information succeeded");
    return true;
}

bool NXWorkStationBackup::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "Started for Workstation backup");
    // The base's activity must succeed before the replication set is considered. A package that is
    // then skipped as unvalidated still returns true, so its missing replication set does not fail
    // the phase.
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return true;
    if (!SetReplicationPolicy())
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Succeeded for Workstation backup");
    return true;
}

bool NXWorkStationBackup::SetReplicationPolicy()
{
    const char* function = "SetReplicationPolicy";
    // An absent node and a node without the field mean the same: no replication was asked for.
    // That is a success, unlike a field that is set but names no known policy, which fails further
    // down.
    if (!m_pWorkStationBackup || !m_pWorkStationBackup->isSet(WorkStationBackupInfo::replicationPolicyName)) {
        m_log.LogMessage(function, NX_LOG_INFO, "Replication policy is not given for WBA install.");
        return true;
    }
    const std::string policy = m_pWorkStationBackup->getstring(WorkStationBackupInfo::replicationPolicyName);
    m_log.LogMessageV(function, NX_LOG_INFO, "Setting replication policy %s for WBA", policy.c_str());
    // The id starts at 0, which stands for "not found". The names list is required by the call but
    // not read afterwards; only the id that comes back for the given name decides how the method
    // goes on.
    unsigned long policyId = 0;
    std::vector<std::string> names;
    GetAvailableReplicationPolicies(&names, policy, policyId, m_pDBTran);
    if (policyId == 0) {
        // The empty name a console's request gets names no policy: the text
        // says that the request names none.
        if (policy.empty())
            NXReportPackageText(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_WBA_POLICY_UNKNOWN,
                                NX_MSG_WBA_POLICY_UNNAMED_TEXT, NX_PACKAGE_MSG_ERROR, m_componentName);
        else
            NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_WBA_POLICY_UNKNOWN,
                                   NX_PACKAGE_MSG_ERROR, policy);
        m_log.LogMessageV(function, NX_LOG_ERROR, "Unable to get WBA replication policy ID for the policy %s",
                          policy.c_str());
        return false;
    }
    // The set is named after the policy and the client, so one policy can serve several clients
    // with a set for each. Policy "Gold" on client "ws01" gives "Gold_ws01".
    char setName[kRepSetNameSize] = {};
    std::snprintf(setName, sizeof setName, "%s_%s", policy.c_str(), m_pCache->GetClientName().c_str());
    m_log.LogMessageV(function, NX_LOG_INFO, "Replication policy set = %s", setName);
    unsigned long setId = 0;
    unsigned long destClientId = 0;
    std::string error;
    // Only rc decides the outcome. The ids of the new set and of the destination client come back
    // in setId and destClientId but are not used here, and the error text goes to the log alone.
    // The call gets the handler's transaction, so the set belongs to the same unit of work as the
    // other writes.
    const int rc = ServerInterfaceDB::createRepsetFromPolicy(policyId, m_pCache->GetClientId(),
                                                             static_cast<unsigned long>(m_nAppType), setName, setId,
                                                             destClientId, error, m_pDBTran, 0);
    // An existing set counts as success, which lets an install be repeated on the same client.
    // Without this case a second run with the same policy would end in the error branch below,
    // since its code is not treated as 0.
    if (rc == NX_REPSET_EXISTS) {
        m_log.LogMessage(function, NX_LOG_INFO, "replication set already exists");
        return true;
    }
    if (rc == 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "Created replication set for WBA");
        return true;
    }
    NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_WBA_REPSET_NOT_CREATED,
                           NX_PACKAGE_MSG_ERROR, std::string(setName));
    m_log.LogMessageV(function, NX_LOG_ERROR,
                      "Unable to create replication set from replication policy. error [%d], error [%s]", rc,
                      error.c_str());
    return false;
}

bool NXWorkStationBackup::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    m_log.LogMessage(function, NX_LOG_INFO, "Getting configuration information for WBA");
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    if (WorkStationBackupInfo* node =
            NXPackageNode<WorkStationBackupInfo>(response, Components::workStationBackup, true)) {
        // The same lookup serves two purposes: SetReplicationPolicy passes a name and wants its
        // id, while this call passes an empty name, wants the list and discards the id. The list
        // belongs to the response node, so it is filled in place.
        unsigned long unused = 0;
        // A list that cannot be read leaves the policies out.
        GetAvailableReplicationPolicies(node->getliststring(WorkStationBackupInfo::replicationPolicies, true), "",
                                        unused, m_pDBTran);
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Returning configuration information for WBA");
    return true;
}

// ==== Online content indexing =========================================================

NXOnlineContentIndexing::NXOnlineContentIndexing(NXInstallManager::PackageInformation& package, Components* components,
                                                 NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

bool NXOnlineContentIndexing::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating of XML for NXOnlineContentIndexing.");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    // m_cloudName is handed over here and read again by SetCloudId, which skips its lookup when
    // the name is empty. Validation therefore has to come before the subclients are handled.
    if (!ValidateXmlCloudName(m_pComponents, m_cloudName, m_pCache->GetRequestFromInstaller()))
        SetError(function, "Content Indexing Engine cloud name is missing in the XML");
    m_log.LogMessage(function, NX_LOG_INFO, "Validating of XML for NXOnlineContentIndexing succeeded.");
    return true;
}

bool NXOnlineContentIndexing::RetrieveApplicationConfiguration(Components* response)
{
    ClearError();
    return NXInstallManagerApplication::RetrieveApplicationConfiguration(response);
}

// Returns 0 both when the id was saved and when there was nothing to save; other values are
// failures. The lookup runs anew for each call, so no cloud id is kept in the handler between
// subclients.
int NXOnlineContentIndexing::SetCloudId(ApplicationId* appId)
{
    const char* function = "SetCloudId";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "Save cloud id for subclient");
    std::uint64_t cloudId = 0;
    // Without a cloud name there is no cloud to look up: as a cloud id of 0.
    if (!m_cloudName.empty() && !IsCloudExists(cloudId))
        return -1;
    // Ids 0 and 1 end here as a success with the subclient unchanged; 2 is the first id that is
    // written. An empty cloud name arrives here with the initial 0 and takes the same way out.
    if (cloudId < kFirstCloudId) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping setting cloud ID");
        return 0;
    }
    // The id has 64 bits but the format expects an int, so the cast is needed for the variable
    // arguments to match. It affects the log line only; the value stored below is converted
    // separately.
    m_log.LogMessageV(function, NX_LOG_INFO,
                      "This is a content indexing client archGrpID =  FAST Content Indexing Id = [%d].",
                      static_cast<int>(cloudId));
    // A missing application id and a missing subclient are handled alike: there is nothing to
    // write to, and the step still succeeds.
    Subclient* subclient = appId ? appId->getSubclient(m_pDBTran) : nullptr;
    if (!subclient)
        return 0;
    // Setting the id and updating the subclient are two steps, and the update runs only if the
    // first returned 0. The first failing code is the one that is logged, kept in m_nErrorCode and
    // returned.
    int rc = subclient->setFastContentIndexId(static_cast<unsigned long>(cloudId), m_pDBTran);
    if (rc == 0)
        rc = subclient->update(m_pDBTran);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save the cloud id of the subclient. Error [%d]", rc);
        m_nErrorCode = rc;
    }
    return rc;
}
