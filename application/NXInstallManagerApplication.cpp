// The application object: one package of one client entry, with the install and
// uninstall phases that configure its instances, backup sets and subclients.
#include "application/NXInstallManagerApplication.h"

#include <cstring>
#include <memory>
#include <new>

#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NxAppTypeProp.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBOnCommitQueue.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/log/EvLocText.h"
#include "platform/security/EvSecurity.h"

// Both out-arguments are unnamed and stay untouched, so a caller reads back whatever it put in
// them. The 0 means that nothing failed, not that a cloud was found.
int GetCloudName(int, int&, std::string&)
{
    return 0;
}

// ---- Construction ---------------------------------------------------------------

NXInstallManagerApplication::NXInstallManagerApplication(NXInstallManager::PackageInformation& package,
                                                         NXInstallManager::Components*, NXCache* cache, DBtran* tran)
    : m_packageInfo(package), m_pDBTran(tran), m_pCache(cache)
{
    // Taken first because the component name below depends on it: package id 3000 gets the fixed
    // add-on display name, and a different id gets the name stored in the package data.
    m_nComponentId = static_cast<int>(m_packageInfo.getint64(NXInstallManager::PackageInformation::packageId));
    m_instanceName.clear();
    m_nInstanceId = 0;
    // Reads m_pCache to decide the validation status, so it must run after the initializer list
    // has stored the cache. It does not touch the component id set above.
    InitializeValues();
    m_componentName = m_nComponentId == NX_ADDON_APPTYPE_PACKAGE_ID
                          ? std::string(NX_ADDON_APPTYPE_COMPONENT_NAME)
                          : m_packageInfo.getstring(NXInstallManager::PackageInformation::packageName);
    // Without a cache m_log stays as its member initializer made it. With one, the object logs to
    // the file, and under the logging switch, that the cache carries for the request.
    if (m_pCache) {
        m_log.SetLoggingDisabled(m_pCache->GetDisableLoggingFlag());
        m_log.SetLogFileName(m_pCache->GetLogFileName());
    }
}

NXInstallManagerApplication::NXInstallManagerApplication()
{
    // m_pCache is still null from its member initializer here, so the package starts as not
    // validated. The component id stays 0 and the component name stays empty.
    InitializeValues();
}

// Deletes only the three objects this class allocates. Deleting null does nothing, so an object
// whose InitializeApplicationOjects never ran, or stopped halfway, is destroyed by the same path.
NXInstallManagerApplication::~NXInstallManagerApplication()
{
    delete m_pAppTypeProp;
    m_pAppTypeProp = nullptr;
    delete m_pAppId;
    m_pAppId = nullptr;
    delete m_pAppType;
    m_pAppType = nullptr;
}

// Runs from both constructors and can be called again later. The three owned pointers are only set
// to null, so anything they still hold has to be deleted beforehand, as the destructor can no
// longer reach it afterwards.
void NXInstallManagerApplication::InitializeValues()
{
    m_bSubClientsExist = false;
    m_bHasSubClients = false;
    m_bAppTypeDeleted = false;
    m_bReinstall = false;
    m_bApplyGlobalFilters = false;
    m_bSupportsMultipleInstances = false;
    m_bAgentPackage = true;
    // Not deleted: a package class may reset the values of an object that
    // holds none yet.
    m_pAppTypeProp = nullptr;
    m_pAppType = nullptr;
    m_pAppId = nullptr;
    // An uninstall run validates nothing: the package counts as validated.
    m_bXmlValidationStatus = m_pCache && m_pCache->GetUnInstallMode();
    m_bAppTypeConfigured = false;
    m_bClientPropsSet = false;
    m_bWillBeReinstalled = false;
    m_nAppType = 0;
    m_nRetrieveConfigStatus = NX_APP_CONFIG_NOT_RETRIEVED;
    m_nAgentReleaseUpgradeFlag = 0;
    ClearError();
}

// ---- Error state ----------------------------------------------------------------

void NXInstallManagerApplication::SetError(const char* function, const char* text)
{
    // A null text is stored as an empty string, because std::string must not be assigned from a
    // null pointer. Only the text is kept: m_nErrorCode is not changed, so a caller that wants a
    // code there sets it itself.
    m_errorString = text ? text : "";
    m_log.LogMessage(function, NX_LOG_ERROR, m_errorString);
}

// Clears text and code together. SetAppMgrPropsOnAppID, CreateIndexingSubClient and
// ConfigureInstances start with it, so that a skipped or successful run does not carry the code of
// an earlier step.
void NXInstallManagerApplication::ClearError()
{
    m_errorString.clear();
    m_nErrorCode = 0;
}

// Negative codes count as errors too: -2 from a failed allocation gives true, while 0 and 100 give
// false. Code that must treat a missing row as a failure has to test for 100 itself.
bool NXInstallManagerApplication::IsDBError() const
{
    return m_nErrorCode != 0 && m_nErrorCode != 100;
}

// ---- Small accessors ------------------------------------------------------------

std::string NXInstallManagerApplication::GetComponentName()
{
    return m_componentName;
}

int NXInstallManagerApplication::GetAppRetrirveConfigStatus()
{
    return m_nRetrieveConfigStatus;
}

void NXInstallManagerApplication::SetAppRetrirveConfigStatus(int status)
{
    m_nRetrieveConfigStatus = status;
}

bool NXInstallManagerApplication::IsXMlValidationSuccess()
{
    return m_bXmlValidationStatus;
}

void NXInstallManagerApplication::SetXMlValidationStatus(bool status)
{
    m_bXmlValidationStatus = status;
}

std::int64_t NXInstallManagerApplication::IsAgentReleaseUpgrade()
{
    // SendEventToConsole reads the same flag: a nonzero value turns the event of an install run
    // from a plain install into an upgrade.
    return m_nAgentReleaseUpgradeFlag;
}

bool NXInstallManagerApplication::GetListOfInstances(std::vector<NXInstallManager::KELApplicationInstance>&)
{
    return true;
}

void NXInstallManagerApplication::SetInstallMode(bool installMode)
{
    m_bInstallMode = installMode;
}

bool NXInstallManagerApplication::GetInstallMode()
{
    return m_bInstallMode;
}

bool NXInstallManagerApplication::FillXmlApplicationInfo()
{
    return true;
}

bool NXInstallManagerApplication::ValidateXmlApplicationInfo()
{
    m_bXmlValidationStatus = true;
    return true;
}

int NXInstallManagerApplication::SetCloudId(ApplicationId*)
{
    return 0;
}

int NXInstallManagerApplication::DeleteApplication()
{
    // The base removes nothing and reports success, so a package class with something to delete
    // has to override this.
    return 0;
}

bool NXInstallManagerApplication::ExecuteMiscPhase()
{
    return true;
}

int NXInstallManagerApplication::CheckPackageDependencyForInstall()
{
    // 0 is the success code, so the base puts no dependency in the way of an install.
    return 0;
}

int NXInstallManagerApplication::CheckForJobsRunning()
{
    return 0;
}

// One of the two marks is enough. The first is set by UpdateAppStxNameTable as soon as it has a
// row object to work on, so a true result does not prove that the row was written.
bool NXInstallManagerApplication::IsPackageConfiguredInAppMgr()
{
    return m_bAppTypeConfigured || m_bClientPropsSet;
}

// ---- Application-manager objects ------------------------------------------------

int NXInstallManagerApplication::InitializeApplicationProperties(std::string& defaultInstanceName)
{
    // Needs m_nAppType to be resolved by now, since InitializeValues leaves it at 0 and the
    // properties are read for that type. The nothrow form returns null when memory runs out, which
    // lets the failure leave as code -2 instead of an exception.
    m_pAppTypeProp = new (std::nothrow) NxAppTypeProp(static_cast<unsigned long>(m_nAppType), m_pDBTran);
    if (!m_pAppTypeProp) {
        SetError("InitializeApplicationProperties", "Memory allocation failed");
        // SetError keeps the text only. The code is stored as well because
        // InitializeApplicationOjects returns m_nErrorCode, not this method's result, when this
        // step fails.
        m_nErrorCode = -2;
        return -2;
    }
    // The reads leave their out-argument as it was when the property is not
    // set, which is the wanted default.
    m_pAppTypeProp->HasSubClientsFlag(m_bHasSubClients);
    // Decides in InitializeApplicationOjects whether an APP_STXName row object is created. For a
    // dummy type there is none, and the steps that need the row then skip themselves.
    m_pAppTypeProp->IsDummyAppType(m_bDummyAppType);
    m_pAppTypeProp->DefaultBackupSetName(m_backupSetName);
    m_pAppTypeProp->DefaultSubClientName(m_subClientName);
    m_pAppTypeProp->DefaultInstanceName(defaultInstanceName);
    m_pAppTypeProp->SupportsMultipleInstances(m_bSupportsMultipleInstances);
    // InitializeValues sets m_bAgentPackage to true, so the add-on package has to clear it again
    // here, after each reset.
    if (m_nComponentId == NX_ADDON_APPTYPE_PACKAGE_ID)
        m_bAgentPackage = false;
    return 0;
}

// Works in three steps: load the fixed properties, create and look up the row object, then build
// the application id. The id comes from the default subclient's number if the agent exists, else
// from the default instance id, else from the bound instance name. A dummy type ends without a row
// object and a type without subclients ends without an id. Later methods test these null pointers
// to skip or refuse their work.
int NXInstallManagerApplication::InitializeApplicationOjects(int instanceSelector)
{
    const char* function = "InitializeApplicationOjects";
    m_log.LogMessage(function, NX_LOG_INFO, "Initializing application object");

    std::string instanceName;
    if (InitializeApplicationProperties(instanceName) != 0)
        return m_nErrorCode;
    // A name bound by SetInstanceName takes precedence over the type's default instance name just
    // loaded.
    if (!m_instanceName.empty())
        instanceName = m_instanceName;

    const unsigned long clientId = m_pCache ? m_pCache->GetClientId() : 0;
    bool appExists = false;
    if (!m_bDummyAppType) {
        m_pAppType = new (std::nothrow) NXApplicationType(clientId, static_cast<unsigned long>(m_nAppType));
        if (!m_pAppType) {
            SetError(function, "Memory allocation failed");
            return -2;
        }
        m_log.LogMessage(function, NX_LOG_INFO, "Created object for App_stxName");
        // A failed lookup only means the application counts as new.
        m_nErrorCode = m_pAppType->lookup(m_pDBTran);
        // 100 needs its own test because IsDBError does not count it as an error. With a row
        // found, selector -1 or 1 gives true, while 0 gives false and the application is handled
        // as new. With lookup code 100 the result is false for every selector.
        appExists = !IsDBError() && m_nErrorCode != 100 && (instanceSelector == -1 || instanceSelector >= 1);
    }

    if (m_bHasSubClients) {
        m_log.LogMessage(function, NX_LOG_INFO, "Initializing NXApplicationType object");
        const unsigned long orbisId = static_cast<unsigned long>(NXCache::GetOrbisId());
        const unsigned long appType = static_cast<unsigned long>(m_nAppType);
        if (appExists) {
            unsigned long appId = 0;
            ClientApplicationList list;
            // Fills appId with the number of the existing default subclient. The application id
            // can then be built from that number alone, without instance, backup set or subclient
            // names.
            m_nErrorCode = list.getDefaultSubclient(clientId, appType, appId, m_pDBTran);
            if (m_nErrorCode == 0) {
                m_pAppId = new (std::nothrow) ApplicationId(orbisId, appId);
            } else if (m_nErrorCode == 100) {
                // The agent's row is there but its default subclient is not
                // (never created, or deleted with the agent): the id is
                // built from its names, and creating it brings it back.
                m_log.LogMessage(function, NX_LOG_DEBUG, list.getErrorString());
                // Both assignments are needed: the code is cleared because a missing subclient is
                // no failure here, and appExists turns false so that one of the two branches below
                // builds the id from names.
                m_nErrorCode = 0;
                appExists = false;
            } else {
                SetError(function, list.getErrorString());
                return m_nErrorCode;
            }
        }
        if (!appExists && m_instanceName.empty()) {
            // The default instance, which the object model creates under the
            // application type's default instance name.
            m_pAppId = new (std::nothrow)
                ApplicationId(orbisId, clientId, appType, NX_DEFAULT_INSTANCE_ID, m_backupSetName, m_subClientName);
        } else if (!appExists) {
            m_pAppId = new (std::nothrow)
                ApplicationId(orbisId, clientId, appType, instanceName, m_backupSetName, m_subClientName);
        }
        // One check covers the three allocations above, since each path that gets this far has
        // tried to store its new object in m_pAppId.
        if (!m_pAppId) {
            SetError(function, "Memory allocation failed");
            return -2;
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Initialized application object successfully");
    // The result is what counts, not m_nErrorCode: for a new application that member can still
    // hold the 100 left by the row lookup.
    return 0;
}

// Has to run before InitializeApplicationOjects, which builds the application id from
// m_instanceName when that is set. The application type must be known too, as the instance is
// looked up under client, type and name. An instance without a name changes nothing.
void NXInstallManagerApplication::SetInstanceName(NXInstallManager::KELApplicationInstance instance)
{
    if (!instance.isSet(NXInstallManager::KELApplicationInstance::instanceName))
        return;
    m_instanceName = instance.getstring(NXInstallManager::KELApplicationInstance::instanceName);
    const unsigned long clientId = m_pCache ? m_pCache->GetClientId() : 0;
    // An instance not found leaves the id at 0: the name is what counts.
    unsigned long instanceId = 0;
    if (InstanceByName::getInstanceId(clientId, static_cast<unsigned long>(m_nAppType), m_instanceName, &instanceId,
                                      m_pDBTran) == 0)
        m_nInstanceId = instanceId;
}

// ---- Console events and archive groups ------------------------------------------

void NXInstallManagerApplication::SendEventToConsole()
{
    const char* function = "SendEventToConsole";
    // An empty package name in the request data, or a missing cache, ends the method before the
    // catalogue is asked, so m_componentName is left alone in that case.
    if (!m_pCache || m_packageInfo.getstring(NXInstallManager::PackageInformation::packageName).empty())
        return;
    // The catalogue's name of the package; a package it does not know keeps
    // the name it has.
    NXKelPackages().GetPackageNameFromId(m_nComponentId, m_componentName, true);
    // These packages raise no event, but their component name has already been replaced by the
    // catalogue's name, which later log lines and client errors then use.
    if (!m_packageInfo.isSet(NXInstallManager::PackageInformation::presentOnClient) ||
        m_packageInfo.getint64(NXInstallManager::PackageInformation::presentOnClient) == 0 ||
        m_nComponentId == NX_ADDON_APPTYPE_PACKAGE_ID)
        return;

    const std::string clientName = m_pCache->GetClientName();
    long long eventId = 0;
    // Uninstall mode is tested first, so it decides the event if the cache reports both modes. If
    // it reports neither, the method leaves without queuing anything.
    if (m_pCache->GetUnInstallMode()) {
        // UNINSTALL_PACKAGES and UNINSTALL_CLIENT give the uninstalled event. Another operation in
        // uninstall mode, such as the de-configuration operation 8, gives the de-configured event.
        const int operation = m_pCache->GetClientOperation();
        eventId = operation == NXInstallManager::UNINSTALL_PACKAGES || operation == NXInstallManager::UNINSTALL_CLIENT
                      ? NX_EVENT_PACKAGE_UNINSTALLED
                      : NX_EVENT_PACKAGE_DECONFIGURED;
        m_log.LogMessageV(function, NX_LOG_DEBUG_FINE, "Uninstall mode event info client [%s]/componentname [%s]",
                          clientName.c_str(), m_componentName.c_str());
    } else if (m_pCache->GetInstallMode()) {
        // A flag of 0 gives the installed event and a nonzero flag gives the upgraded event. The
        // flag therefore has to be settled before this method is called, because the id is chosen
        // now and not at commit.
        eventId = m_nAgentReleaseUpgradeFlag != 0 ? NX_EVENT_PACKAGE_UPGRADED : NX_EVENT_PACKAGE_INSTALLED;
        m_log.LogMessageV(function, NX_LOG_DEBUG_FINE,
                          "Install mode event info client [%s]/componentname [%s]/ m_nAgentReleaseUpgradeFlag [%d]",
                          clientName.c_str(), m_componentName.c_str(), static_cast<int>(m_nAgentReleaseUpgradeFlag));
    } else {
        return;
    }

    // The event reports a change of the client entry: it is raised once the
    // entry's transaction commits, and dropped when it rolls back. The work
    // keeps its own copies: the object may be gone by then.
    const unsigned long long localeId = static_cast<unsigned long long>(m_pCache->GetLocaleID());
    const std::string componentName = m_componentName;
    const std::string logName = m_pCache->GetLogFileName();
    // The capture copies the local variables named in the body. No member is named there, so the
    // work holds no pointer to this object. Using m_log or m_pCache inside it would break that.
    DBOnCommitQueue::submit("package event", [=]() {
        // A log object of its own, pointed at the same file, stands in for m_log, which belongs to
        // an object that may no longer exist when the work runs.
        NXKelLog log("");
        log.SetLogFileName(logName);
        // Captured copies are const inside this lambda, so the call gets ordinary local variables
        // instead.
        unsigned long long locale = localeId;
        long long id = eventId;
        log.SendEventToConsole(locale, id, 1, "%s %s", componentName.c_str(), clientName.c_str());
    });
}

// A null application id counts as nothing to do, just like an unknown kind, so a result of 0 does
// not prove that a policy was assigned. The warning about pending copies leaves the result as it
// is.
int NXInstallManagerApplication::setArchGroup(ApplicationId* appId, int kind, int storagePolicyId)
{
    const char* function = "setArchGroup";
    if (!appId || (kind != NX_ARCHGROUP_DATA && kind != NX_ARCHGROUP_INDEX))
        return 0;
    int status = 0;
    const int rc = kind == NX_ARCHGROUP_DATA ? appId->setDataArchiveGroup(storagePolicyId, m_pDBTran, nullptr, status)
                                             : appId->setIndexArchiveGroup(storagePolicyId, m_pDBTran, nullptr, status);
    // The status is looked at only after a successful assignment. It starts at 0, so the warning
    // appears only if the call reported that the copies are behind.
    if (rc == 0 && status == NX_ARCHGROUP_AUX_COPY_BEHIND) {
        // The warning names the storage policy just assigned.
        char name[512];
        // Zeroed first so that the log and the event get a terminated, empty name if the lookup
        // writes nothing.
        std::memset(name, 0, sizeof name);
        EvExternal(0).getArchiveGroupName(storagePolicyId, name, nullptr, nullptr);
        m_log.LogMessageV(function, NX_LOG_DEBUG,
                          "Operation successful. However, the storage policy [%s] has significant amount of pending "
                          "data to copy. Please review documentation on \"Resolving the Auxiliary Copy Fallen Behind "
                          "Issues\" for more info.",
                          name);
        unsigned long long locale = m_pCache ? static_cast<unsigned long long>(m_pCache->GetLocaleID()) : 0;
        long long id = NX_EVENT_STORAGE_POLICY_BEHIND;
        m_log.SendEventToConsole(locale, id, 2, "%s", name);
    }
    return rc;
}

// ---- The agent's APP_STXName row ------------------------------------------------

int NXInstallManagerApplication::CheckIfReinstallOfApplication()
{
    const char* function = "CheckIfReinstallOfApplication";
    // A dummy application type has no row object, which gives -1 here. UpdateAppStxNameTable tests
    // the pointer before it calls, so it does not run into this refusal.
    if (!m_pAppType) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipping CheckIfReinstallOfApplication.");
        return -1;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Re-install of application check started");
    // Looks the row up again instead of relying on the lookup in InitializeApplicationOjects,
    // whose code later steps have overwritten.
    m_nErrorCode = m_pAppType->lookup(m_pDBTran);
    if (IsDBError()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "An app manager error occurred. lookup() failed. Error - [%d]",
                          m_nErrorCode);
        // The result is a message id while m_nErrorCode keeps the database code.
        // UpdateAppStxNameTable passes on the latter.
        return NX_MSG_APP_MANAGER_ERROR;
    }
    // Must follow the IsDBError test, which lets 100 through. The 100 stays in m_nErrorCode until
    // the next step stores its own code, so the result of 0 is what marks success.
    if (m_nErrorCode == 100) {
        m_bReinstall = false;
        m_log.LogMessage(function, NX_LOG_INFO, "Application does not exist in DB . This is a fresh install.");
        return 0;
    }
    m_bReinstall = true;
    m_log.LogMessage(function, NX_LOG_INFO, "Application already exists. This is a re-install.");
    // Asked only for a row that was found. The answer stays in m_bAppTypeDeleted, where
    // ConfigureInstances uses it to choose the storage policy argument, so this check has to come
    // before that step.
    m_nErrorCode = m_pAppType->isDeleted(m_bAppTypeDeleted, m_pDBTran);
    if (IsDBError()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "An app manager error occurred. isDeleted() failed. Error - [%d]",
                          m_nErrorCode);
        return NX_MSG_APP_MANAGER_ERROR;
    }
    if (m_bAppTypeDeleted)
        m_log.LogMessage(function, NX_LOG_DEBUG,
                         "The application type in APP_STXName table has been deleted. Should undelete it.");
    return 0;
}

// Runs in a fixed order: check for an existing row, create one if there is none, adjust the
// auto-discovered mark, then undelete and update. It also leaves m_bReinstall and
// m_bAppTypeDeleted behind for later steps, so ConfigureInstances and SetIndexingV2IfRequired
// depend on it having run.
int NXInstallManagerApplication::UpdateAppStxNameTable()
{
    const char* function = "UpdateAppStxNameTable";
    if (!m_pAppType) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping UpdateAppStxNameTable, as it is not required");
        return 0;
    }
    // Set before any database work, so IsPackageConfiguredInAppMgr returns true even when one of
    // the steps below fails.
    m_bAppTypeConfigured = true;
    m_log.LogMessage(function, NX_LOG_INFO, "updating app_STXName table");
    if (CheckIfReinstallOfApplication() != 0)
        return m_nErrorCode;

    if (!m_bReinstall) {
        m_log.LogMessage(function, NX_LOG_INFO, "Creating new application for fresh install");
        // The row has to exist before the undelete and update steps below, which run for fresh
        // installs and reinstalls alike. The result also replaces the 100 left by the lookup.
        m_nErrorCode = m_pAppType->create(m_pDBTran);
        if (m_nErrorCode != 0) {
            m_log.LogMessageV(function, NX_LOG_INFO,
                              "An app manager error occurred while creating  application type in APP_STXName table. "
                              "Error - [%d]",
                              m_nErrorCode);
            return NX_MSG_APPTYPE_CREATE_FAILED;
        }
    }
    // The mark is adjusted only when a remote client is being installed. The call's result is not
    // read, as UpdateAutoDiscoveredFlag returns 0 on each of its paths.
    if (m_pCache && m_pCache->GetRemoteClient() && m_pCache->GetClientOperation() == NXInstallManager::INSTALL_CLIENT)
        UpdateAutoDiscoveredFlag();

    // A row marked deleted comes back with what was deleted with it; a new
    // or live row is written as it stands.
    m_nErrorCode = m_pAppType->undelete(m_pDBTran);
    // Nothing deleted with the agent: nothing to bring back.
    if (m_nErrorCode == 100)
        m_nErrorCode = 0;
    // Each step runs only while the code is 0, so the first failure is the one that reaches the
    // log. For example, undelete giving 100 is turned into 0 and setUnDeleted runs; if that gives
    // 5, update is skipped, 5 is logged and the caller gets the message id.
    if (m_nErrorCode == 0)
        m_nErrorCode = m_pAppType->setUnDeleted(m_pDBTran);
    if (m_nErrorCode == 0)
        m_nErrorCode = m_pAppType->update(m_pDBTran);
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "An app manager error occurred while unDeleting application type in APP_STXName table. "
                          "Error - [%d]",
                          m_nErrorCode);
        return NX_MSG_APP_MANAGER_ERROR;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "successfully updated app_STXName table");
    return 0;
}

// There are three outcomes. Status 3 sets the mark, and it is tested first, so it wins even if the
// package is also present on the client. Otherwise a package present on the client loses the mark.
// If neither holds, the row keeps the mark it has.
int NXInstallManagerApplication::UpdateAutoDiscoveredFlag()
{
    const char* function = "UpdateAutoDiscoveredFlag";
    if (!m_pAppType)
        return 0;
    using NXInstallManager::PackageInformation;
    // Package status 3: an agent that was discovered on the client.
    if (m_packageInfo.isSet(PackageInformation::autoDiscovered) &&
        m_packageInfo.getint64(PackageInformation::autoDiscovered) == 3) {
        m_pAppType->setAutoDiscovered(m_pDBTran);
        m_log.LogMessage(function, NX_LOG_INFO, "Set Auto discovered flag for this package.");
    } else if (m_packageInfo.isSet(PackageInformation::presentOnClient) &&
               m_packageInfo.getint64(PackageInformation::presentOnClient) != 0) {
        m_pAppType->setUnAutoDiscovered(m_pDBTran);
        m_log.LogMessage(function, NX_LOG_INFO, "Unset Auto discovered flag for this package.");
    }
    return 0;
}

// ---- Marks and options of a new application id ----------------------------------

int NXInstallManagerApplication::SetAppMgrPropsOnAppID()
{
    const char* function = "SetAppMgrPropsOnAppID";
    ClearError();
    // A type without subclients gets no application id from InitializeApplicationOjects, so there
    // is nothing to mark and the step counts as done.
    if (!m_pAppId) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skipping for %s", m_componentName.c_str());
        return 0;
    }

    // Pairs the property that asks for a mark with the method that sets it, both as member
    // pointers, so that one loop can serve all the marks.
    struct MarkStep {
        int (NxAppTypeProp::*flag)(bool&);
        int (NXInstallManagerApplication::*setter)();
        const char* success;
    };
    // The rows run in this order and the first failing one stops the loop. A further mark needs
    // only a new row with its property reader, its setter and its log text.
    static const MarkStep steps[] = {
        {&NxAppTypeProp::DummyBackupSetFlag, &NXInstallManagerApplication::SetDummyBackupset,
         "Successfully set Backupset as dummy"},
        {&NxAppTypeProp::DummyInstanceFlag, &NXInstallManagerApplication::SetDummyInstance,
         "Successfully set Instance as dummy"},
        {&NxAppTypeProp::DummySubClientFlag, &NXInstallManagerApplication::SetDummySubClient,
         "Successfully set subclient as dummy"},
        {&NxAppTypeProp::HiddenBackupSetFlag, &NXInstallManagerApplication::SetHiddenBackupset,
         "Successfully set Backupset as Hidden"},
        {&NxAppTypeProp::HiddenSubClientFlag, &NXInstallManagerApplication::SetHiddenSubClient,
         "Successfully set Subclient as Hidden"},
    };

    bool failed = false;
    for (const MarkStep& step : steps) {
        // Declared inside the loop on purpose: the property reader leaves its argument alone when
        // the property is not set, so a true left over from one row would otherwise switch on the
        // next mark as well.
        bool wanted = false;
        if (m_pAppTypeProp)
            (m_pAppTypeProp->*step.flag)(wanted);
        if (!wanted)
            continue;
        const int rc = (this->*step.setter)();
        if (rc != 0) {
            // Stored here because setMark returns without touching m_nErrorCode when the
            // application id is missing or its object cannot be fetched. The error log and the
            // return below read that member.
            m_nErrorCode = rc;
            failed = true;
            break;
        }
        m_log.LogMessage(function, NX_LOG_DEBUG, step.success);
    }

    if (!failed) {
        // A failed conversion or archive-bit step fails the operation with
        // its own code, also when it left no code of its own behind.
        int rc = ConvertToFull();
        // The archive bit is changed only after a successful conversion, so rc holds the code of
        // the first of the two steps that failed.
        if (rc == 0)
            rc = DisableArchiveBitForBackupSet();
        if (rc != 0) {
            m_nErrorCode = rc;
            failed = true;
        }
    }

    if (failed) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Unable to update AppMgr properties on AppID. Error [%d]",
                          m_nErrorCode);
        return m_nErrorCode;
    }

    int oemId = 0;
    Subclient* subclient = nullptr;
    // The conditions run from left to right, so the subclient is fetched only for OEM id 105. With
    // another OEM id, or when no subclient comes back, the step is skipped and the method still
    // succeeds.
    if (NXPI_OEM().getOEMID(0, oemId, m_pDBTran) && oemId == NX_OEM_ID_SNAP_ENGINE &&
        (subclient = m_pAppId->getSubclient(m_pDBTran)) != nullptr) {
        // The snap engine type is a soft step: its failure is only logged.
        subclient->setSnapEngineType(NX_SNAP_ENGINE_TYPE_DEFAULT);
        m_nErrorCode = subclient->update(m_pDBTran);
        if (m_nErrorCode != 0)
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set Snap engine type: %s",
                              subclient->getErrorString(m_nErrorCode));
        else
            m_log.LogMessage(function, NX_LOG_DEBUG, "Successfully set Snap engine type.");
    } else {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipped setting Snap engine type.");
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully set AppMgr properties on AppID");
    // Returns 0 even when the snap engine update failed. That code then remains in m_nErrorCode,
    // so callers have to go by the result.
    return 0;
}

// Shared body of the five mark setters: fetch the object from the application id, look it up, set
// the mark and update it, stopping at the first nonzero code. The instance branch does not read
// the mark, because SetDummyInstance is its only user. A hidden mark for instances would need a
// change there.
int NXInstallManagerApplication::setMark(const char* function, MarkObject object, Mark mark)
{
    // Indexed by the numeric value of MarkObject, so the texts must stay in the order of that
    // enum: Instance is 0, BackupSet is 1 and Subclient is 2.
    static const char* const objectNames[] = {"instance", "backupset", "subclient"};
    const char* name = objectNames[static_cast<int>(object)];
    if (!m_pAppId)
        return -1;

    int rc = 0;
    // Keeps a missing object apart from a failed call. In both cases a plain rc would not tell,
    // since it is still 0 when the getter returned null.
    bool found = false;
    switch (object) {
    case MarkObject::Instance:
        if (Instance* instance = m_pAppId->getInstance(m_pDBTran)) {
            found = true;
            rc = instance->lookup(m_pDBTran);
            if (rc == 0) {
                instance->setDummy(true);
                rc = instance->update(m_pDBTran);
            }
        }
        break;
    case MarkObject::BackupSet:
        if (BackupSet* backupSet = m_pAppId->getBackupSet(m_pDBTran)) {
            found = true;
            rc = backupSet->lookup(m_pDBTran);
            if (rc == 0) {
                mark == Mark::Dummy ? backupSet->setDummy(true) : backupSet->setHidden(true);
                rc = backupSet->update(m_pDBTran);
            }
        }
        break;
    case MarkObject::Subclient:
        if (Subclient* subclient = m_pAppId->getSubclient(m_pDBTran)) {
            found = true;
            rc = subclient->lookup(m_pDBTran);
            if (rc == 0) {
                mark == Mark::Dummy ? subclient->setDummy(true) : subclient->setHidden(true);
                rc = subclient->update(m_pDBTran);
            }
        }
        break;
    }
    // The reason for a missing object is known to the application id, so the text and the code
    // come from there. m_nErrorCode is not set on this path; SetAppMgrPropsOnAppID stores the
    // returned code itself.
    if (!found) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get the %s. Error [%s]", name, m_pAppId->getErrorString());
        return m_pAppId->getLastError();
    }
    // Any nonzero code is a failure here, 100 included: an object that has no row cannot be
    // marked.
    m_nErrorCode = rc;
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set %s as %s. Error [%d]", name,
                          mark == Mark::Dummy ? "dummy" : "hidden", rc);
        return rc;
    }
    return 0;
}

// The method name passed along is the one setMark logs under, so a failure in the log points to
// the setter that was called and not to the shared body.
int NXInstallManagerApplication::SetDummyInstance()
{
    return setMark("SetDummyInstance", MarkObject::Instance, Mark::Dummy);
}

int NXInstallManagerApplication::SetDummyBackupset()
{
    return setMark("SetDummyBackupset", MarkObject::BackupSet, Mark::Dummy);
}

int NXInstallManagerApplication::SetDummySubClient()
{
    return setMark("SetDummySubClient", MarkObject::Subclient, Mark::Dummy);
}

int NXInstallManagerApplication::SetHiddenBackupset()
{
    return setMark("SetHiddenBackupset", MarkObject::BackupSet, Mark::Hidden);
}

int NXInstallManagerApplication::SetHiddenSubClient()
{
    return setMark("SetHiddenSubClient", MarkObject::Subclient, Mark::Hidden);
}

// ---- Indexing subclient ---------------------------------------------------------

int NXInstallManagerApplication::GetInstanceIDforIndexingSubClient()
{
    const char* function = "GetInstanceIDforIndexingSubClient";
    // A missing application id and a missing instance end alike with 0. CreateIndexingSubClient
    // turns that into the default instance.
    Instance* instance = m_pAppId ? m_pAppId->getInstance(m_pDBTran) : nullptr;
    if (!instance) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Instance object was not created");
        return 0;
    }
    const int id = static_cast<int>(instance->getInstanceId());
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Instance object created with SC indexing id %d", id);
    return id;
}

// Works on a second, local application id with the fixed indexing names, placed in the same
// instance as m_pAppId, which is left unchanged. An indexing subclient that already exists is a
// success and its marks are not written again. Only a newly created one gets its backup set and
// subclient marked.
int NXInstallManagerApplication::CreateIndexingSubClient()
{
    const char* function = "CreateIndexingSubClient";
    ClearError();
    if (!m_bHasSubClients) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping Indexing subclient");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Creating Indexing subclient");
    // Stays false when the properties were never loaded or the type does not set the flag, and no
    // indexing subclient is created then.
    bool indexing = false;
    if (m_pAppTypeProp)
        m_pAppTypeProp->IndexingSupportedFlag(indexing);
    if (!indexing) {
        m_log.LogMessageV(function, NX_LOG_INFO, "No need to create indexing subclient for this apptype [%ld]",
                          static_cast<long>(m_nAppType));
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Indexing subclient is required, lets create one.");
    int instanceId = GetInstanceIDforIndexingSubClient();
    // Ids below 1 do not name an instance. For example, 0 becomes NX_DEFAULT_INSTANCE_ID, while 7
    // is kept.
    if (instanceId < 1)
        instanceId = NX_DEFAULT_INSTANCE_ID;

    const unsigned long clientId = m_pCache ? m_pCache->GetClientId() : 0;
    ApplicationId indexingAppId(static_cast<unsigned long>(NXCache::GetOrbisId()), clientId,
                                static_cast<unsigned long>(m_nAppType), static_cast<unsigned long>(instanceId),
                                IndexingBackupSetName, IndexingSubclientName);
    m_nErrorCode = indexingAppId.createApplicationId(m_pDBTran);
    // Two codes are acceptable: 0 for a new id and NX_APPID_EXISTS for one from an earlier
    // install. On failure the caller gets the message id and m_nErrorCode keeps the code of the
    // create call.
    if (m_nErrorCode != 0 && m_nErrorCode != NX_APPID_EXISTS) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to create appID for indexing subclient. Error [%s]",
                          indexingAppId.getErrorString());
        return NX_MSG_INDEXING_SUBCLIENT_FAILED;
    }
    // NX_APPID_EXISTS stays in m_nErrorCode on this path although the method returns 0.
    if (m_nErrorCode == NX_APPID_EXISTS) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "There is already a indexing subclient. So no need to create new.");
    } else {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Creating backupset");
        if (BackupSet* backupSet = indexingAppId.getBackupSet(m_pDBTran)) {
            int rc = backupSet->lookup(m_pDBTran);
            // The mark is set only after a successful lookup, and update is what stores it. The
            // code of whichever call failed first is returned as it is, not as a message id.
            if (rc == 0) {
                backupSet->setDummy(true);
                rc = backupSet->update(m_pDBTran);
            }
            if (rc != 0) {
                m_nErrorCode = rc;
                m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to create backup set. Error %d", rc);
                return rc;
            }
        }
        m_log.LogMessage(function, NX_LOG_INFO, "Creating indexing subclient");
        if (Subclient* subclient = indexingAppId.getSubclient(m_pDBTran)) {
            int rc = subclient->lookup(m_pDBTran);
            if (rc == 0) {
                // Both flags are set before the single update that stores them. The backup set
                // above gets the dummy mark only.
                subclient->setDummy(true);
                subclient->setEraseBackupSubclient(true);
                rc = subclient->update(m_pDBTran);
            }
            if (rc != 0) {
                m_nErrorCode = rc;
                m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to create subclient. Error %d", rc);
                return rc;
            }
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Finished creating Indexing subclient");
    return 0;
}

// ---- Instances and application properties ---------------------------------------

int NXInstallManagerApplication::ConfigureInstances()
{
    const char* function = "ConfigureInstances";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "Intance confiuration started");
    // The flag comes from InitializeApplicationProperties, so that has to have run. Before it the
    // flag is false and this step skips itself.
    if (!m_bSupportsMultipleInstances) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping Instance configuation");
        return 0;
    }
    const bool useExisting = m_pCache && m_pCache->GetUseExistingSP();
    const int storagePolicyId = m_pCache ? m_pCache->GetStoragePolicyId() : 0;
    // The request's storage policy for instances that get one; 0 keeps what
    // new or revived subclients have; -1 leaves the instances' policies alone.
    int policyArgument = -1;
    // Without an existing policy in use, id 7 gives 7 and id 1 gives -1. Id 0 gives 0 if the type
    // has subclients but none exist yet, or if the agent was marked deleted, and -1 otherwise.
    // With an existing policy in use, that same condition gives 0 whatever the id, and -1 if it
    // does not hold.
    if (!useExisting && storagePolicyId > 1)
        policyArgument = storagePolicyId;
    else if (((m_bHasSubClients && !m_bSubClientsExist) || m_bAppTypeDeleted) && (useExisting || storagePolicyId != 1))
        policyArgument = 0;

    m_log.LogMessageV(function, NX_LOG_INFO, "Configuring instances for %s with SP flag [%d]", m_componentName.c_str(),
                      policyArgument);
    const unsigned long clientId = m_pCache ? m_pCache->GetClientId() : 0;
    int count = 0;
    // Called even when the argument is -1, because the instances are configured in any case. The
    // number of configured instances comes back in count.
    m_nErrorCode = App_InstallHelper::ConfigInstance(clientId, static_cast<unsigned long>(m_nAppType), count,
                                                     policyArgument, m_pDBTran);
    // A code of 100 passes as success. For a real error the message is recorded in the cache as
    // the client's error, and the caller gets only -1, with the database code left in
    // m_nErrorCode.
    if (IsDBError()) {
        m_log.LogMessage(function, NX_LOG_ERROR, "App_InstallHelper::ConfigInstance failed");
        RecordClientError(NX_MSG_CONFIGURE_INSTANCES_FAILED);
        return -1;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Configured [%d] instances for %s", count, m_componentName.c_str());
    return 0;
}

int NXInstallManagerApplication::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    m_log.LogMessage(function, NX_LOG_INFO, "Setting application properties");
    // The code of the failed step is not passed on: the client's error gets this method's own
    // message and the caller gets -1.
    if (SetInstalledStateInAppClientProp() != 0) {
        RecordClientError(NX_MSG_APPLICATION_PROPERTIES_FAILED);
        return -1;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Finished setting application properties");
    return 0;
}

// Must run after CheckIfReinstallOfApplication has set m_bReinstall. That flag starts as false, so
// an existing agent would be taken for a fresh one before then. A client that does not qualify is
// no error and gives 0.
int NXInstallManagerApplication::SetIndexingV2IfRequired()
{
    const char* function = "SetIndexingV2IfRequired";
    const std::string clientName = m_pCache ? m_pCache->GetClientName() : std::string();
    std::string releaseText;
    int servicePack = 0;
    // The order matters: the null tests come before the property call that needs the pointer. That
    // call fills the release text and service pack used below, and a nonzero result means that the
    // type asks for nothing.
    if (m_bReinstall || !m_pAppType || !m_pAppTypeProp || !m_pCache ||
        m_pAppTypeProp->IndexingV2SupportInfo(releaseText, servicePack) != 0) {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "No need to enable Indexing V2 for client [%s] agent [%s]",
                          clientName.c_str(), m_componentName.c_str());
        return 0;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Indexing V2 needs to be enabled for fresh agent [%s] starting V%s SP%d",
                      m_componentName.c_str(), releaseText.c_str(), servicePack);

    int releaseId = 0;
    NxInstallManagerDBReader reader(m_pDBTran);
    reader.GetReleaseIdFromReleaseString(releaseText, releaseId);
    // Releases are compared by id, which is why the release text is translated first. If the text
    // stands for id 16, a client at 15 stops here and a client at 16 goes on.
    if (m_pCache->GetClientReleaseId() < releaseId)
        return 0;
    const int clientServicePack = m_pCache->GetClientSPId();
    // A client service pack of 0 is not compared. If the type asks for 10, a client at 9 stops
    // here, while clients at 10 or at 0 go on.
    if (clientServicePack != 0 && clientServicePack < servicePack)
        return 0;

    m_log.LogMessageV(function, NX_LOG_INFO, "Set Indexing V2 for client [%s]", clientName.c_str());
    NxInstallManagerDBWriter writer(m_pDBTran);
    // The property is written under the client's name and the application type, through the
    // object's own transaction, so it stands or falls with the client's other changes.
    m_nErrorCode = writer.SetIndexingV2Prop(clientName, m_nAppType);
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set Indexing V2 for client [%s]", clientName.c_str());
        return m_nErrorCode;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Successfully set Indexing V2 for client [%s]", clientName.c_str());
    return 0;
}
