#pragma once
// The application object: one object stands for one package of one client
// entry while a client-setup request is processed. The application processor
// builds one per package, orders them and runs their install or uninstall
// phases in the client's transaction. Packages without a class of their own
// (the add-on application type, package 3000) get an object of this class;
// every package handler derives from it and overrides some of its virtual
// operations, usually calling the base operation first.
//
// An object never commits or rolls back the transaction it is given, and
// never owns the cache, the transaction or the Components nodes. It owns its
// application id, its application-type properties and its APP_STXName row
// object.
//
// Results: operations that return bool give true for success; operations
// that return int give 0 for success and an error code otherwise (-1
// refusal, -2 allocation failure, a message id, or a database or
// application-manager code; 100 is "no row" and no error).
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/log/EvLocText.h"
#include "platform/message/NXInstallManagerMessages.h"

class DBtran;
class NXCache;
class ApplicationId;
class NxAppTypeProp;
class NXApplicationType;

// Package id of the add-on application type: an object of this class itself,
// without an agent of its own.
inline constexpr int NX_ADDON_APPTYPE_PACKAGE_ID = 3000;
// Display name of the add-on application type's package.
inline constexpr const char* NX_ADDON_APPTYPE_COMPONENT_NAME = "Agentless Data collection for SRM";

// Size of the buffer that takes the localized text of a recorded message.
inline constexpr std::size_t NX_APP_ERROR_BUFFER_SIZE = 2048;

// Retrieve status of an application object.
enum NXAppRetrieveConfigStatus : int {
    NX_APP_CONFIG_RETRIEVED = 1,
    NX_APP_CONFIG_NOT_RETRIEVED = 2,
};

// Message ids of this class's console events and client messages.
enum NXInstallManagerApplicationMessage : long long {
    NX_EVENT_PACKAGE_UNINSTALLED = 0x40000B9,    // uninstall of a package (client operations 6 and 7)
    NX_EVENT_PACKAGE_DECONFIGURED = 0x4000172,   // de-configuration of a package (other operations)
    NX_EVENT_PACKAGE_UPGRADED = 0x40001C1,       // install with an agent release upgrade
    NX_EVENT_PACKAGE_INSTALLED = 0x4000159,      // plain install
    NX_EVENT_STORAGE_POLICY_BEHIND = 0x500000CA, // storage policy with pending auxiliary copies
    NX_MSG_APP_MANAGER_ERROR = 0x4000149,        // APP_STXName lookup, isDeleted or undelete failed
    NX_MSG_APPTYPE_CREATE_FAILED = 0x400014D,    // APP_STXName row could not be created
    NX_MSG_INDEXING_SUBCLIENT_FAILED = 0x4000183,
    NX_MSG_CONFIGURE_INSTANCES_FAILED = 0x40002B0,
    NX_MSG_APPLICATION_PROPERTIES_FAILED = 0x40002C2,
};

// Kinds of setArchGroup.
enum NXArchGroupKind : int {
    NX_ARCHGROUP_DATA = 1,
    NX_ARCHGROUP_INDEX = 2,
};
// OEM id of the installations that set the snap engine type of new subclients.
inline constexpr int NX_OEM_ID_SNAP_ENGINE = 105;
// Snap engine type given to those subclients.
inline constexpr int NX_SNAP_ENGINE_TYPE_DEFAULT = 3;

// The content-indexing cloud of a package class: none here; returns 0 and
// changes nothing.
int GetCloudName(int appType, int& cloudId, std::string& cloudName);

class NXInstallManagerApplication {
public:
    // The constructor every package class calls; `components` is accepted
    // and not kept by the base (each package class keeps its own).
    NXInstallManagerApplication(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                                NXCache* cache, DBtran* tran);
    // No package, cache or transaction (the virtual-server package class).
    NXInstallManagerApplication();
    NXInstallManagerApplication(const NXInstallManagerApplication&) = delete;
    NXInstallManagerApplication& operator=(const NXInstallManagerApplication&) = delete;

    // ---- Virtual operations, in slot order -----------------------------------
    virtual ~NXInstallManagerApplication();
    virtual std::string GetComponentName();
    virtual int GetAppRetrirveConfigStatus();
    virtual void SetAppRetrirveConfigStatus(int status);
    virtual bool IsXMlValidationSuccess();
    virtual void SetXMlValidationStatus(bool status);
    virtual std::int64_t IsAgentReleaseUpgrade();
    // Multi-instance package classes fill the list; the base leaves it.
    virtual bool GetListOfInstances(std::vector<NXInstallManager::KELApplicationInstance>& instances);
    // Binds the object to the named instance and looks its id up.
    virtual void SetInstanceName(NXInstallManager::KELApplicationInstance instance);
    // Install phases.
    virtual bool ExecutePreInstallPhase();
    virtual bool ExecuteAppManagerActivityPhase();
    virtual bool ExecuteJobManagerActivityPhase();
    virtual bool ExecuteMiscDBActivityPhase();
    virtual bool ExecutePackagingPhase();
    virtual bool ExecuteMiscPhase();
    // Uninstall phases.
    virtual int ExecutePreUnInstallPhase();
    virtual bool ExecuteAppManagerActivityUnInstallPhase();
    virtual bool ExecuteMiscDBActivityUnInstallPhase();
    virtual bool ExecutePackagingUnInstallPhase();
    virtual int ResolveAppTypeForPackage();
    virtual int IsApplicationInstallAllowed();
    virtual int SetInstalledStateInAppClientProp();
    // Loads the application type's fixed properties; the default instance
    // name goes to the caller.
    virtual int InitializeApplicationProperties(std::string& defaultInstanceName);
    // Creates the APP_STXName row object and the application id that the
    // phases work on. Every caller passes -1.
    virtual int InitializeApplicationOjects(int instanceSelector);
    virtual int UnDeleteScheduledEvents();
    virtual int ConvertToFull();
    virtual int DisableArchiveBitForBackupSet();
    virtual int UpdateAnalyticsPolicy();
    virtual int CheckPackageDependencyForInstall();
    virtual int CheckForJobsRunning();
    virtual bool RetrieveApplicationConfiguration(NXInstallManager::Components* response);
    virtual int ResolveAppTypeForPackageUninstall();
    virtual int IsApplicationDeConfigurationAllowed();
    virtual bool DeleteScheduledEvents();
    // Fresh install (no APP_STXName row) or reinstall (row found; also
    // whether it is marked deleted).
    virtual int CheckIfReinstallOfApplication();
    virtual int CheckIfSubClientsAlreadyConfigured();
    // Indexing backup set and subclient for application types with indexing.
    virtual int CreateIndexingSubClient();
    // Creates the APP_STXName row on a fresh install, then undeletes and
    // updates it.
    virtual int UpdateAppStxNameTable();
    virtual int UpdateAppStxNameTableForUnInstall();
    virtual int CreateApplication();
    // Records the installed state in the client properties.
    virtual int SetApplicationProperties();
    // Dummy and hidden marks, full-backup conversion, archive bit and snap
    // engine type of a new application id.
    virtual int SetAppMgrPropsOnAppID();
    // Configures the instances of a per-instance application type.
    virtual int ConfigureInstances();
    // Auto-discovered mark of the APP_STXName row from the package node.
    virtual int UpdateAutoDiscoveredFlag();
    virtual bool IsPackageConfiguredInAppMgr();
    virtual int ConfigureSubClients();
    virtual int GetConfiguredSubClientsList();
    virtual int SetDefaultContentForSubClient(ApplicationId* appId);
    virtual int SetGlobalFilters(ApplicationId* appId);
    virtual int SetCloudId(ApplicationId* appId);
    virtual int SetStoragePolicyForSubClient(ApplicationId* appId);
    virtual int SetNewStoragePolicyForSubClient(ApplicationId* appId);
    virtual int SetExistingStoragePolicyForOldSubClients(ApplicationId* appId, int& dataPolicyId, int& indexPolicyId);
    virtual bool PopulateActivityControl();
    virtual bool UpdatePackageInfo();
    virtual bool UpdatePackageInfoForUnInstall();
    virtual int DeleteApplication();
    // Package classes fill defaults into their request nodes; the base has
    // none.
    virtual bool FillXmlApplicationInfo();
    // Package classes check their request nodes; the base marks the package
    // validated.
    virtual bool ValidateXmlApplicationInfo();
    virtual void SetInstallMode(bool installMode);
    virtual bool GetInstallMode();

    // ---- Non-virtual operations -----------------------------------------------
    // Resets the per-run state (package data, names, instance id, install
    // mode, dummy flag, cache and transaction stay).
    void InitializeValues();
    // Keeps `text` as the last error text and logs it at level -1.
    void SetError(const char* function, const char* text);
    void ClearError();
    // A database or application-manager error: neither 0 nor 100.
    bool IsDBError() const;
    const char* GetErrorString() const { return m_errorString.c_str(); }
    int GetComponentId() const { return m_nComponentId; }
    int GetAppType() const { return m_nAppType; }

    // Console event of the package's install, upgrade, uninstall or
    // de-configuration. The event is raised once the client entry's changes
    // are committed, and never when they are rolled back.
    void SendEventToConsole();
    // Assigns the storage policy to the application id as its data (kind 1)
    // or index (kind 2) archive group; any other kind does nothing. Warns
    // when the policy is behind with its auxiliary copies. The application
    // manager's code.
    int setArchGroup(ApplicationId* appId, int kind, int storagePolicyId);

    // Dummy and hidden marks of the application id's instance, backup set
    // and subclient: 0, or the failing code.
    int SetDummyInstance();
    int SetDummyBackupset();
    int SetDummySubClient();
    int SetHiddenBackupset();
    int SetHiddenSubClient();
    // Id of the application id's instance; 0 without one.
    int GetInstanceIDforIndexingSubClient();
    // Switches on indexing V2 for a fresh agent of a release that asks for it.
    int SetIndexingV2IfRequired();

    // -- Subclient configuration, package record and agent state --
    // Message ids of these steps: returned as results, and the last three
    // also recorded as the client's error.
    static constexpr long long NX_MSG_SUBCLIENT_NOT_FOUND = 0x400012B;
    static constexpr long long NX_MSG_ARCHGROUP_SET_FAILED = 0x400012C;
    static constexpr long long NX_MSG_DEFAULT_CONTENT_FAILED = 0x40000D2;
    static constexpr long long NX_MSG_APPLICATION_CREATE_FAILED = 0x40000CD;
    static constexpr long long NX_MSG_CLIENT_PROPS_INSTALLED_FAILED = 0x400012F;
    static constexpr long long NX_MSG_CONVERT_TO_FULL_FAILED = 0x40001C7;
    static constexpr long long NX_MSG_SUBCLIENT_STORAGE_POLICY_FAILED = 0x40002BF;
    static constexpr long long NX_MSG_EXISTING_SUBCLIENT_CHECK_FAILED = 0x40002BD;
    static constexpr long long NX_MSG_PACKAGE_OS_MISMATCH = 0x4000292;
    // Application-level release upgrade of the agent when the client moves
    // to a newer release: 0 or the database writer's error.
    int UpgradeAgentIfRequired();
    // Agentless data collection for storage-resource reports on the agent.
    int EnableSRMDataCollection();
    // Whether the package id fits the client's operating-system type; a
    // misfit is recorded as the client's error.
    bool ValidatePackageIDWithOSInfo();
    // The id of the content-indexing cloud named by m_cloudName; false when
    // the clouds cannot be listed (the object's error code is then the
    // lookup's) or none has that name.
    bool IsCloudExists(std::uint64_t& cloudId);

    // -- Install checks, install phases and uninstall phases --
    // Message ids of the install checks and the install and uninstall phases.
    static constexpr long long NX_MSG_PACKAGE_NOT_SUPPORTED = 0x400031B;
    static constexpr long long NX_MSG_PACKAGE_UPGRADE_NOT_SUPPORTED_554 = 0x400033E;
    static constexpr long long NX_MSG_PACKAGE_DEPRECATED_728 = 0x4000344;
    static constexpr long long NX_MSG_AGENT_UPGRADE_REFUSED = 0x400031F;
    static constexpr long long NX_MSG_AGENT_UPGRADE_REFUSED_NO_NAME = 0x400035B;
    static constexpr long long NX_MSG_SUBCLIENT_LIST_FAILED = 0x400014C;
    static constexpr long long NX_MSG_APPTYPE_ROW_FAILED = 0x40002B5;
    static constexpr long long NX_MSG_CREATE_APPLICATION_FAILED = 0x40002BC;
    static constexpr long long NX_MSG_CONFIGURE_SUBCLIENTS_FAILED = 0x40002AF;
    static constexpr long long NX_MSG_SET_APPLICATION_PROPERTIES_FAILED = 0x40002AA;
    static constexpr long long NX_MSG_AGENT_UPGRADE_FAILED = 0x40002BE;
    static constexpr long long NX_MSG_INDEXING_V2_FAILED = 0x4000321;
    static constexpr long long NX_MSG_ACTIVITY_CONTROL_FAILED = 0x40002C0;
    static constexpr long long NX_MSG_PACKAGE_STATUS_UNREADABLE = 0x4000298;
    static constexpr long long NX_MSG_UNINSTALL_APPTYPE_FAILED = 0x40002C6;
    static constexpr long long NX_MSG_DECONFIG_REFUSED = 0x40002A2;
    static constexpr long long NX_MSG_KT_ASSOCIATION_EXISTS = 0x4000185;
    static constexpr long long NX_MSG_DECONFIG_APP_FAILED = 0x400029C;
    static constexpr long long NX_MSG_DECONFIG_INSTANCES_FAILED = 0x400029D;
    static constexpr long long NX_MSG_APP_CLIENT_PROPS_FAILED = 0x400029F;
    static constexpr long long NX_MSG_UNINSTALL_DEPENDENCY_CHECK_FAILED = 0x40002A1;
    static constexpr long long NX_MSG_UNINSTALL_DEPENDENTS_INSTALLED = 0x4000299;
    // The Windows Kestrane component, whose associations can hold an agent.
    static constexpr int NX_KESTRANE_PACKAGE_ID = 302;
    // Whether the package is installed on the client, loading which of its
    // application-manager configurations exist (application type, client
    // properties); false when that cannot be read.
    bool IsPackageInstalled(bool& installed, bool configStatusArg);
    // 0, or why the Kestrane associations of the client keep the package.
    int CheckKTAssociationForUninstall();
    // De-configuration of packages (client operation 8): 0, -8 while
    // packages that need this one are installed, or the reader's code.
    int CheckPackageDependencyForUninstall();
    // Message ids of the release refusals.
    static long long GetKelErrorMessageUpgradeNotSupported(const int& packageId);
    static long long GetKelErrorMessageDeprecatedPackage(const int& packageId);

protected:
    // The package factory marks an add-on object (application type from the
    // request, no agent package of its own).
    friend class NXInstallManagerApplicationProcessor;

    // Looks up the localized text of `messageId` with the component name (and
    // `args`) as arguments and records it as the client's error (level 2).
    template <class... Args>
    void RecordClientError(long long messageId, const Args&... args);

    NXInstallManager::Components* m_pComponents = nullptr;
    NXInstallManager::Components* m_pResponseComponents = nullptr;
    NXInstallManager::PackageInformation m_packageInfo;
    DBtran* m_pDBTran = nullptr;
    ApplicationId* m_pAppId = nullptr;
    NxAppTypeProp* m_pAppTypeProp = nullptr;
    NXApplicationType* m_pAppType = nullptr;
    NXKelLog m_log{""};
    NXCache* m_pCache = nullptr;
    std::string m_componentName;
    std::string m_errorString;
    std::string m_cloudName;
    bool m_bInstallMode = false;
    bool m_bReinstall = false;
    bool m_bAppTypeDeleted = false;
    bool m_bSubClientsExist = false;
    bool m_bHasSubClients = false;
    bool m_bDummyAppType = false;
    bool m_bAgentPackage = true;
    bool m_bSupportsMultipleInstances = false;
    int m_nAppType = 0;
    int m_nComponentId = 0;
    bool m_bApplyGlobalFilters = false;
    std::uint64_t m_nInstanceId = 0;
    int m_nErrorCode = 0;
    int m_nRetrieveConfigStatus = NX_APP_CONFIG_NOT_RETRIEVED;
    bool m_bXmlValidationStatus = false;
    std::string m_instanceName;
    std::string m_backupSetName;
    std::string m_subClientName;
    std::list<std::string> m_subClientList;
    char m_errorBuffer[NX_APP_ERROR_BUFFER_SIZE];
    bool m_bAppTypeConfigured = false;
    bool m_bClientPropsSet = false;
    bool m_bWillBeReinstalled = false;
    std::int64_t m_nAgentReleaseUpgradeFlag = 0;

private:
    // The shared shape of the five mark setters.
    enum class MarkObject { Instance, BackupSet, Subclient };
    enum class Mark { Dummy, Hidden };
    int setMark(const char* function, MarkObject object, Mark mark);
};

template <class... Args>
void NXInstallManagerApplication::RecordClientError(long long messageId, const Args&... args)
{
    if (!m_pCache)
        return;
    EvGetLocText(static_cast<unsigned long>(messageId), m_errorBuffer, sizeof m_errorBuffer,
                 static_cast<unsigned long>(m_pCache->GetLocaleID()), m_componentName, args...);
    m_pCache->SetClientError(messageId, m_errorBuffer, 2);
}
