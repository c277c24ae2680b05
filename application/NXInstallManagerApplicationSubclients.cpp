// Subclient configuration of the application object: listing the subclients
// of the package's application type on the client, and giving each its
// storage policy, default backup content, global filters and cloud.
#include <cstdlib>
#include <list>
#include <memory>
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/appmodel/NxAppTypeProp.h"

namespace {

// Global filter choice that makes a subclient follow the Hubnode's setting.
constexpr int kGlobalFilterFollowHubnode = 2;

} // namespace

// Rebuilds m_subClientList with the subclient ids, as text, of the package's application type on
// this client. It asks first for the instances and then for the subclients of each instance that
// passes the m_nInstanceId filter. A nonzero return means the list may be incomplete, so
// ConfigureSubClients walks it only after a 0. A component without subclients returns 0 and leaves
// the list as it was.
int NXInstallManagerApplication::GetConfiguredSubClientsList()
{
    const char* function = "GetConfiguredSubClientsList";
    if (!m_bHasSubClients) {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Started for %s", m_componentName.c_str());
        return 0;
    }
    // Cleared once, before the loop, so that a second call does not start with the ids of the
    // first. It must not move into the loop: the same list is handed to getApplications for every
    // instance, and clearing it there would drop the subclients of the instances before.
    m_subClientList.clear();
    m_log.LogMessage(function, NX_LOG_INFO, "Fetching instance list");
    const unsigned long orbisId = static_cast<unsigned long>(NXCache::GetOrbisId());
    const unsigned long clientId = m_pCache->GetClientId();
    ClientApplicationList clientApps;
    std::list<unsigned long> instanceIds;
    std::list<std::string> instanceNames;
    int rc = clientApps.getInstanceList(instanceIds, instanceNames, orbisId, clientId,
                                        static_cast<unsigned long>(m_nAppType), m_pDBTran, 1);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get instance list for %s", m_componentName.c_str());
        return rc;
    }
    for (unsigned long instanceId : instanceIds) {
        // An m_nInstanceId of 0 means no filter, so every instance is listed. With m_nInstanceId 5
        // and instances 3 and 5 in the database, 3 is skipped and only the subclients of 5 are
        // fetched. If no instance matches, the list stays empty and the result is still 0.
        if (m_nInstanceId != 0 && m_nInstanceId != instanceId) {
            m_log.LogMessageV(function, NX_LOG_DEBUG,
                              "Given instance id is  [%d]. Instance in DB is %d. Skipping this instance",
                              static_cast<int>(m_nInstanceId), static_cast<int>(instanceId));
            continue;
        }
        m_log.LogMessageV(function, NX_LOG_INFO, "Fetching the list of subclients for instance [%d]",
                          static_cast<int>(instanceId));
        rc = clientApps.getApplications(m_subClientList, orbisId, clientId, static_cast<unsigned long>(m_nAppType),
                                        instanceId, 0, m_pDBTran, false);
        // One instance that cannot be read ends the whole listing, even when others were read
        // before it, because a partial list would look complete to the caller.
        if (rc != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "clientApps.getApplications failed with error [%d][%s].", rc,
                              clientApps.getErrorString());
            return rc;
        }
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Subclient count is [%d]", static_cast<int>(m_subClientList.size()));
    return 0;
}

// Lists the subclients afresh and gives each one that is not deleted its storage policy, default
// content, global filters and cloud, in that order. The first failure ends the loop with its code:
// later subclients are not touched, and what was done for earlier ones is not undone here. An
// empty list is a success.
int NXInstallManagerApplication::ConfigureSubClients()
{
    const char* function = "ConfigureSubClients";
    if (!m_bHasSubClients) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping ConfigureSubClients for %s", m_componentName.c_str());
        return 0;
    }
    // A listing that fails would leave subclients unconfigured while the
    // install went on as if they were done: it is the step's failure.
    if (int rc = GetConfiguredSubClientsList()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to list the subclients of %s. Error [%d]",
                          m_componentName.c_str(), rc);
        m_nErrorCode = rc;
        return rc;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Subclient configuration started for %s.", m_componentName.c_str());
    const unsigned long orbisId = static_cast<unsigned long>(NXCache::GetOrbisId());
    for (const std::string& text : m_subClientList) {
        // The ids arrive as text and are read as decimal, so "0012" gives 12. Text without a
        // leading number gives 0, and the lookup below is then made with id 0.
        const unsigned long subclientId = std::strtoul(text.c_str(), nullptr, 10);
        ApplicationId appId(orbisId, subclientId);
        Subclient* subclient = appId.getSubclient(m_pDBTran);
        if (!subclient) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Could not get the subclient for appid [%d] from app manager",
                              static_cast<int>(subclientId));
            m_nErrorCode = NX_MSG_SUBCLIENT_NOT_FOUND;
            return m_nErrorCode;
        }
        // The deleted mark has to be read before any setting is written, or a deleted subclient
        // would be given a policy and filters. Failing to read it stops the step instead of
        // counting as "not deleted".
        bool deleted = false;
        if (int rc = subclient->isDeleted(deleted, m_pDBTran)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to read the deleted mark of subclient [%d]. Error [%d]",
                              static_cast<int>(subclientId), rc);
            m_nErrorCode = rc;
            return rc;
        }
        if (deleted) {
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Subclient [%d] is deleted. Skipping it.",
                              static_cast<int>(subclientId));
            continue;
        }
        // appId lives on the stack for this pass only, so the setters may use the pointer during
        // the call but must not keep it. In this loop only a storage policy failure is also
        // recorded as a client error; the other setters just hand back their code.
        if (int rc = SetStoragePolicyForSubClient(&appId)) {
            RecordClientError(NX_MSG_SUBCLIENT_STORAGE_POLICY_FAILED);
            return rc;
        }
        if (int rc = SetDefaultContentForSubClient(&appId))
            return rc;
        if (int rc = SetGlobalFilters(&appId))
            return rc;
        if (int rc = SetCloudId(&appId))
            return rc;
    }
    return 0;
}

// Chooses between restoring the subclient's former policies and assigning the requested one. The
// restore path is taken when the request says to use the existing policy or when subclients were
// there before. Otherwise the requested policy is assigned, unless its id is 0, which means none
// was requested. The outcome of either path is left in m_nErrorCode.
int NXInstallManagerApplication::SetStoragePolicyForSubClient(ApplicationId* appId)
{
    const char* function = "SetStoragePolicyForSubClient";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Setting Storage Policy");
    const int storagePolicyId = m_pCache->GetStoragePolicyId();
    if (m_pCache->GetUseExistingSP() || m_bSubClientsExist) {
        m_log.LogMessage(function, NX_LOG_INFO, "Use existing Storage Policy");
        // -1 means "not determined". SetExistingStoragePolicyForOldSubClients leaves these values
        // alone when it skips its work or fails early, and the test below then does not hold, so
        // no new policy is assigned over a subclient whose state is unknown and an error code is
        // not overwritten.
        int dataPolicyId = -1;
        int indexPolicyId = -1;
        m_nErrorCode = SetExistingStoragePolicyForOldSubClients(appId, dataPolicyId, indexPolicyId);
        // Policy ids 0 and 1 both count as "no policy"; real policies start at 2. The -1 set above
        // is deliberately not among them.
        const bool dataUnset = dataPolicyId == 0 || dataPolicyId == 1;
        const bool indexUnset = indexPolicyId == 0 || indexPolicyId == 1;
        // The requested policy is a fallback for a subclient that ended the restore with neither
        // policy. With request 7, data 1 and index 1, policy 7 is assigned. With data 4 and index
        // 1 nothing more is done, since one real policy is enough to keep the subclient as it is.
        if (storagePolicyId >= 2 && dataUnset && indexUnset) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Set Storage Policy to [%d]", storagePolicyId);
            m_nErrorCode = SetNewStoragePolicyForSubClient(appId);
        }
        return m_nErrorCode;
    }
    if (storagePolicyId == 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping set Storage Policy");
        return 0;
    }
    m_nErrorCode = SetNewStoragePolicyForSubClient(appId);
    return m_nErrorCode;
}

// Assigns the requested policy to the subclient as both data and index policy, data first.
// Subclients of the special kinds tested below get none and count as success. If the index
// assignment fails, the data policy set just before is not taken back here.
int NXInstallManagerApplication::SetNewStoragePolicyForSubClient(ApplicationId* appId)
{
    const char* function = "SetNewStoragePolicyForSubClient";
    const int storagePolicyId = m_pCache->GetStoragePolicyId();
    unsigned long id = 0;
    appId->getAppId(id, m_pDBTran);
    const int appIdNumber = static_cast<int>(id);
    m_log.LogMessageV(function, NX_LOG_INFO, "Setting new storage policy %d subclient for application Id %d.",
                      storagePolicyId, appIdNumber);
    Subclient* subclient = appId->getSubclient(m_pDBTran);
    if (!subclient) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Could not get the subclient for appid [%d] from app manager",
                          appIdNumber);
        return NX_MSG_SUBCLIENT_NOT_FOUND;
    }
    // The flags start false, so a subclient is treated as an ordinary one unless one of the calls
    // says otherwise.
    bool eraseBackup = false;
    bool dummy = false;
    bool hidden = false;
    subclient->isEraseBackupSubclient(eraseBackup, m_pDBTran);
    subclient->isDummy(dummy, m_pDBTran);
    subclient->isHidden(hidden, m_pDBTran);
    if (eraseBackup || dummy || hidden) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "This subclient is a Dummy/Hidden/Indexing subclient. No SP associations needed for these "
                         "subclients");
        return 0;
    }

    // A policy the subclient has already is kept when the request names
    // none of its own.
    auto assign = [&](int kind, const char* keptText, const char* failureText) {
        unsigned long current = 0;
        const int read = kind == NX_ARCHGROUP_DATA ? appId->getDataArchiveGroup(current, m_pDBTran)
                                                   : appId->getIndexArchiveGroup(current, m_pDBTran);
        // All three conditions are needed to keep a policy: it was read, it is a real one (above
        // 1), and the request names no real one. With current 5 and request 1, policy 5 stays.
        // With current 5 and request 7, policy 7 replaces it. If the read fails, the requested id
        // is set.
        if (read == 0 && current > 1 && storagePolicyId <= 1) {
            m_log.LogMessageV(function, NX_LOG_INFO, keptText, static_cast<int>(current), appIdNumber, storagePolicyId);
            return 0;
        }
        if (setArchGroup(appId, kind, storagePolicyId) != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, failureText, storagePolicyId, appIdNumber);
            return static_cast<int>(NX_MSG_ARCHGROUP_SET_FAILED);
        }
        return 0;
    };
    if (int rc =
            assign(NX_ARCHGROUP_DATA, "The existing data storage policy ID is [%d] for appid [%d]. Do not set SP [%d]",
                   "Could not set the data archive group id [%d] for appid [%d] from appmanager"))
        return rc;
    if (int rc = assign(NX_ARCHGROUP_INDEX,
                        "The existing index storage policy ID is [%d] for appid [%d]. Do not set SP [%d]",
                        "Could not set the index archive group id [%d] for appid [%d] from appmanager"))
        return rc;
    m_log.LogMessageV(function, NX_LOG_INFO, "Successfully set storage policy subclient for application Id %d.",
                      appIdNumber);
    return 0;
}

// Gives the subclients of a deleted agent their former policies back when the agent is installed
// again. It works only when subclients exist and the agent is marked deleted; in other cases it
// returns 0 without writing dataPolicyId or indexPolicyId. Callers must therefore preset both to a
// value they can tell from a policy id, as SetStoragePolicyForSubClient does with -1.
int NXInstallManagerApplication::SetExistingStoragePolicyForOldSubClients(ApplicationId* appId, int& dataPolicyId,
                                                                          int& indexPolicyId)
{
    const char* function = "SetExistingStoragePolicyForOldSubClients";
    if (!m_bSubClientsExist) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Skipping SetExistingStoragePolicyForOldSubClients() as we did not find any existing "
                         "subclients");
        return 0;
    }
    if (!m_bAppTypeDeleted) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Skipping SetExistingStoragePolicyForOldSubClients() as the exsting agent is still active");
        return 0;
    }
    unsigned long id = 0;
    appId->getAppId(id, m_pDBTran);
    const int appIdNumber = static_cast<int>(id);
    m_log.LogMessageV(function, NX_LOG_INFO, "Setting existing storage policy subclient for application Id %d.",
                      appIdNumber);
    Subclient* subclient = appId->getSubclient(m_pDBTran);
    if (!subclient) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Could not get the subclient for appid [%d] from app manager",
                          appIdNumber);
        return NX_MSG_SUBCLIENT_NOT_FOUND;
    }

    // A subclient left without a policy (1) gets back the one it had before
    // its agent was deleted; `policyId` receives the policy it ends with.
    auto restore = [&](int kind, int (Subclient::*getOld)(unsigned long&, DBtran*), const char* failureText,
                       int& policyId) {
        // Starts at 1, the "no policy" value, so the former policy is looked up unless the read
        // puts another id here.
        unsigned long current = 1;
        if (kind == NX_ARCHGROUP_DATA)
            appId->getDataArchiveGroup(current, m_pDBTran);
        else
            appId->getIndexArchiveGroup(current, m_pDBTran);
        if (current == 1) {
            unsigned long old = 0;
            (subclient->*getOld)(old, m_pDBTran);
            // A former id of 0 or 1 is no policy and is not written back. With current 1 and old
            // 4, policy 4 is set and reported. With current 1 and old 0, nothing is set and 1 is
            // reported, which lets the caller fall back to the requested policy.
            if (old > 1) {
                if (setArchGroup(appId, kind, static_cast<int>(old)) != 0) {
                    m_log.LogMessageV(function, NX_LOG_ERROR, failureText, static_cast<int>(old), appIdNumber);
                    return static_cast<int>(NX_MSG_ARCHGROUP_SET_FAILED);
                }
                current = old;
            }
        }
        // Reached only when no assignment failed. After a failure the output keeps the caller's
        // preset, so the caller does not take the subclient for one that merely lacks a policy.
        policyId = static_cast<int>(current);
        return 0;
    };
    if (int rc = restore(NX_ARCHGROUP_DATA, &Subclient::getOldDataArchiveGroup,
                         "Could not set the data archive group id [%d] for appid [%d] from appmanager", dataPolicyId))
        return rc;
    // The index policy is restored from the subclient's old log archive group; the data policy has
    // a getter of its own. Both getters have the same signature, which is what lets one lambda
    // serve both.
    if (int rc = restore(NX_ARCHGROUP_INDEX, &Subclient::getOldLogArchiveGroup,
                         "Could not set the Index archive group id [%d] for appid [%d] from appmanager", indexPolicyId))
        return rc;
    m_log.LogMessageV(function, NX_LOG_INFO,
                      "Successfully set existing storage policy subclient for application Id %d.", appIdNumber);
    return 0;
}

// Adds the default backup content to a newly created subclient. Subclients that existed before are
// left alone, so content already chosen for them is not extended. An application type that does
// not take its content from the AppMgr tables, or one whose default content is empty, needs
// nothing and returns 0.
int NXInstallManagerApplication::SetDefaultContentForSubClient(ApplicationId* appId)
{
    const char* function = "SetDefaultContentForSubClient";
    ClearError();
    if (m_bSubClientsExist) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Skipping SetDefaultContentForSubClient() as application was already configured");
        return 0;
    }
    Subclient* subclient = appId->getSubclient(m_pDBTran);
    if (!subclient) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Could not get the subclient from app manager");
        return NX_MSG_SUBCLIENT_NOT_FOUND;
    }
    bool useAppMgrContents = false;
    // A missing m_pAppTypeProp is turned into -1 so that it takes the same error path as a failed
    // read. Without the property it cannot be known whether content has to be added.
    const int propRc = m_pAppTypeProp ? m_pAppTypeProp->UseAPPMGRFileContents(useAppMgrContents) : -1;
    if (propRc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to check whether to use AppMgr tables to get backup contents. Error [%d]", propRc);
        return -1;
    }
    if (!useAppMgrContents)
        return 0;
    // The text that getDirDelimiter returns for the application type is used as the content entry
    // itself.
    std::string content;
    if (int rc = NXGlobalParam().getDirDelimiter(static_cast<unsigned long>(m_nAppType), content, nullptr)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to get default backup contents from AppMgr tables. Error [%d]", rc);
        return -1;
    }
    if (!content.empty()) {
        BackupContent files;
        files.addToContent(content);
        if (int rc = subclient->addToFiles(files, m_pDBTran, nullptr)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "subClient->addToFiles failed with error [%d].", rc);
            return NX_MSG_DEFAULT_CONTENT_FAILED;
        }
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Successfully set contents for default subclient");
    return 0;
}

// Stores the request's global filter choice on the subclient. Nothing is written unless
// m_bApplyGlobalFilters is set and this is neither a client upgrade nor a reinstall. Dummy and
// hidden subclients are passed over too, with 0 as the result.
int NXInstallManagerApplication::SetGlobalFilters(ApplicationId* appId)
{
    const char* function = "SetGlobalFilters";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Global filter configuration started");
    // Upgrades and reinstalls keep the settings the administrator has made.
    if (!m_bApplyGlobalFilters || m_pCache->GetClientUpgradeFlag() != 0 || m_bReinstall)
        return 0;
    Subclient* subclient = appId->getSubclient(m_pDBTran);
    if (!subclient) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get the subclient object . Error [%s].",
                          appId->getErrorString());
        return NX_MSG_SUBCLIENT_NOT_FOUND;
    }
    bool dummy = false;
    bool hidden = false;
    std::string name;
    subclient->isDummy(dummy, m_pDBTran);
    subclient->isHidden(hidden, m_pDBTran);
    subclient->getSubclientName(name, m_pDBTran);
    if (dummy || hidden) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping %s as it is either dummy, or hidden", name.c_str());
        return 0;
    }
    const int value = m_pCache->GetGlobalFilterValue();
    m_log.LogMessageV(function, NX_LOG_INFO, "Will set global filter for subclient id [%d], Name [%s] to [%d]",
                      static_cast<int>(subclient->getSubclientId()), name.c_str(), value);
    // A negative value is handled like 2: the subclient follows the Hubnode. Of the rest, 0 turns
    // the filters off and any other value, such as 1, turns them on.
    if (value == kGlobalFilterFollowHubnode || value < 0) {
        subclient->setUseHNSettingForGlobalFilters(true, m_pDBTran);
    } else {
        // Following the Hubnode is switched off along with setting the subclient's own choice, so
        // that the two settings do not contradict each other.
        subclient->setUseHNSettingForGlobalFilters(false, m_pDBTran);
        subclient->setUseGlobalFilters(value != 0, m_pDBTran);
    }
    // The choice takes effect only when it is saved: a failed save is the
    // step's failure.
    if (int rc = subclient->update(m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to save the global filter settings of subclient [%s]. "
                          "Error [%d] [%s]",
                          name.c_str(), rc, subclient->getErrorString(rc));
        m_nErrorCode = rc;
        return rc;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully set global filters");
    return 0;
}
