#pragma once
// The application processor: turns the components of one client entry into
// an ordered list of application objects, one per package (for a
// multi-instance package one per instance), and drives that list through
// install, de-configuration and configuration retrieval.
//
// The client worker builds one processor per client entry and calls
// InitializeAndValidateXML on it at once. The processor borrows the entry's
// Components, its add-on list, the request cache and the entry's
// transaction (which it never commits or rolls back); it owns every
// application object it builds and deletes them with itself.
//
// Installs order the packages by dependency: a process-wide map from package
// id to its rank is read from the install-manager database once per process
// (under a lock, safe for concurrent requests) and only read afterwards.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

class DBtran;
class NXCache;
class NXInstallManagerApplication;
class NxInstallManagerDBReader;
struct NXAppPhase;

// Named operation for the fault-injection hook: the allocation of an
// application object.
#define NXIM_OP_ALLOC_APP_OBJECT "NXInstallManagerApplicationProcessor::ConstructApplicationObject"
// Named operations for the fault-injection hook: a package object's install
// and uninstall phases as the drivers call them (an armed phase fails; the
// pre-uninstall check answers the armed code).
#define NXIM_OP_PHASE_PRE_INSTALL "NXInstallManagerApplication::ExecutePreInstallPhase"
#define NXIM_OP_PHASE_APP_MANAGER "NXInstallManagerApplication::ExecuteAppManagerActivityPhase"
#define NXIM_OP_PHASE_JOB_MANAGER "NXInstallManagerApplication::ExecuteJobManagerActivityPhase"
#define NXIM_OP_PHASE_MISC_DB "NXInstallManagerApplication::ExecuteMiscDBActivityPhase"
#define NXIM_OP_PHASE_PACKAGING "NXInstallManagerApplication::ExecutePackagingPhase"
#define NXIM_OP_PHASE_MISC "NXInstallManagerApplication::ExecuteMiscPhase"
#define NXIM_OP_PHASE_PRE_UNINSTALL "NXInstallManagerApplication::ExecutePreUnInstallPhase"
#define NXIM_OP_PHASE_APP_MANAGER_UNINSTALL "NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase"
#define NXIM_OP_PHASE_MISC_DB_UNINSTALL "NXInstallManagerApplication::ExecuteMiscDBActivityUnInstallPhase"
#define NXIM_OP_PHASE_PACKAGING_UNINSTALL "NXInstallManagerApplication::ExecutePackagingUnInstallPhase"

// Size of the buffer that takes the localized text of a recorded message.
inline constexpr std::size_t NX_APP_PROCESSOR_BUFFER_SIZE = 2048;

class NXInstallManagerApplicationProcessor {
public:
    // `components` may be null (an entry with add-on components only, or a
    // client uninstall without components): the processor then works on an
    // empty Components node of its own. `addOnComponents` (a list of
    // NXInstallManager::AddOnComponents) may be null.
    NXInstallManagerApplicationProcessor(NXInstallManager::Components* components, CNMessageList* addOnComponents,
                                         NXCache* cache, DBtran* tran);
    ~NXInstallManagerApplicationProcessor();
    NXInstallManagerApplicationProcessor(const NXInstallManagerApplicationProcessor&) = delete;
    NXInstallManagerApplicationProcessor& operator=(const NXInstallManagerApplicationProcessor&) = delete;

    // Keeps `text` as the last error text and logs it at level -1.
    void SetError(const char* function, const char* text);
    void ClearError();
    const std::string& GetErrorString() const { return m_errorString; }

    // Builds, orders and validates the package objects of the entry; true
    // when the entry's components are acceptable. A failure leaves the
    // objects built so far in the list (deleted with the processor).
    bool InitializeAndValidateXML();
    bool IsInitialized() const { return m_bInitialized; }
    // The package objects in the order every driver visits them.
    const std::list<NXInstallManagerApplication*>& GetApplicationObjects() const { return m_appObjects; }

    // ---- Package factory
    // Builds the object of the package's class, appends it (or, for a
    // multi-instance package, one per instance) to the list and hands back
    // the object the caller goes on with (the last one built). `appTypeId`
    // is the application type of an add-on object (package 3000).
    bool ConstructApplicationObject(NXInstallManagerApplication*& object, NXInstallManager::PackageInformation& record,
                                    int appTypeId);
    // One object per instance of a multi-instance package: `object` serves
    // the first instance, each further one gets a new object of the
    // package's class. An object that joins no list (the package has no
    // instance) is still owned by the processor.
    bool ConstructApplicationObjectForMultipleInstances(NXInstallManagerApplication*& object,
                                                        NXInstallManager::PackageInformation& record);

    // ---- Dependency order
    // Points `list` at the processor's copy of the list, ordered by the
    // packages' dependency rank (stable within a rank; ids without a rank
    // count as rank 0). False for a null or empty list, or when the ranks
    // cannot be read: `list` is then unchanged.
    bool SortByPackageDependencies(NxInstallManagerDBReader& reader, CNMessageList*& list);
    // Forgets the process-wide ranks so that the next install reads them
    // again. Only for a process in which no install runs at the same time
    // (tests that change the dependencies between cases).
    static void ResetPackageDependencyOrder();

    // ---- Package list and common information of the entry
    // Settles the package list of the entry for the operation. False when
    // the list could not be built (the last error says why).
    bool FillXmlComponents();
    bool FillCommonInfoForComponents();
    bool ValidateCommonInformationForComponents();
    // The summary of the operation for the log ("" before a successful
    // initialisation).
    std::string GetOperationSummary();

    // ---- Component lists, de-configuration lists and package checks
    // The installed packages of the client for an uninstall-mode operation
    // (status 1), in uninstall dependency order; true for an operation that
    // builds no such list.
    bool FillXmlInstalledComponentsForUninstallOperation(CNMessageList& list);
    // For an existing client moving to a newer release: appends the packages
    // installed on it that `list` lacks, an expired package as the package
    // that replaces it.
    bool FillXmlMissingInstalledComponentsForClientUpgradeOperation(CNMessageList& list);
    // Appends the add-on package of each package of the list that the list
    // lacks; false for a record without a package id.
    bool FillXmlAddOnPackages(CNMessageList* packages);
    // Appends every package of the catalogue's default selection.
    bool FillXmlDefaultComponents(CNMessageList* packages);
    // De-configuration list of a whole client: drops the Hubnode packages,
    // and on a MediaAgent the MediaAgent packages, with their dependants and,
    // when one of them was dropped, the base packages. False when the
    // dependants cannot be read.
    bool RemoveHNComponentsForClientDeConfigOperation(std::vector<int>& ids);
    bool RemoveMAComponentsForClientDeConfigOperation(std::vector<int>& ids);
    bool RemoveBaseComponentForClientDeConfigOperation(std::vector<int>& ids);
    // De-configuration list of a MediaAgent: replaces `ids` with its
    // configured MediaAgent packages and their configured dependants, then
    // the configured base packages that nothing but base and MediaAgent
    // packages depend on.
    bool AddMAAndBaseComponentsForMADeConfigOperation(std::vector<int>& ids);
    // Run every object's pre-install (pre-uninstall) phase and nothing else;
    // the first refusal is recorded as the client's error and stops.
    bool IsInstallAllowed();
    bool IsDeConfigureAllowed();
    // The console event of every package after a successful client
    // operation (none for a Hubnode sync-up or a service-pack update).
    bool sendEventsToConsole();

    // ---- Install and de-configure drivers
    // Runs the install phases of every object in list order, then creates
    // the external data-connector instances the entry's common information
    // lists. The first failing phase stops everything with its message id
    // recorded as the client's error.
    bool InstallApplications();
    // Creates every EDC instance of CommonInfo.edcGroups through the
    // run-time library; false (0x40002f1 recorded) when the library, its
    // entry point or one creation fails.
    bool CreateEDCInstanceIfRequired();
    bool CreateEDCInstance(unsigned long type, const std::string& name, void* entryPoint);
    // Checks every object's uninstall requirements, then runs the uninstall
    // phases. A check code of -17 on an uninstall of packages or of the
    // client removes only the packaging information of every object.
    bool DeConfigureApplications();
    // Whether the check could be made; `allDeconfigured` whether no package
    // of the client is configured any more. The two flags go to the
    // database check unchanged.
    bool AreAllComponentsDeConfigured(bool& allDeconfigured, bool first, bool second);
    // The base package of the client's operating system: 1002 for UNIX, 1
    // otherwise. 0, or -1 when it cannot be worked out.
    long GetBasePackageForClient(unsigned long& packageId);

    // ---- Configuration retrieval
    // Fills `components` (the response entry's, kept as the processor's
    // response components) with the common information and each package's
    // configuration.
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* components);
    // The common information of the response components: the client's
    // global filter and storage policy, and the lists a console offers.
    bool RetrieveCommonApplicationConfig();
    int GetGlobalFilterValue(int& value);
    int GetStoragePolicyInUseForClient(std::uint64_t& policyId);
    bool GetAllAvailableDataStoragePolicies(std::vector<NxEntities::StoragePolicyEntity>* out);
    int GetAvailableSubClientPolicies(std::vector<NxEntities::GenericEntity>* out);
    int GetAvailablePlans(std::uint64_t userId, std::vector<NxEntities::PlanEntity>* out);

private:
    // Looks up the text of `messageId` in the request's locale with `args`
    // and records it as the client entry's error (level 2).
    template <class... Args>
    void RecordClientError(unsigned long messageId, const Args&... args);
    // The package objects are built from `packages` (the request's list or
    // the sorted copy); false stops initialisation.
    bool constructPackageObjects(CNMessageList* packages, bool& fileSystemSelected);
    bool constructAddOnObjects();
    // Whether the file-system agent is skipped for this entry.
    bool skipFileSystemAgent(bool fileSystemSelected);
    // Package lists read from the database for the operation.
    bool FillXmlInstalledComponents(CNMessageList& list);
    // Keeps the first record of every package id of the list, so that no
    // package gets two objects.
    void removeDuplicatePackages(CNMessageList& list);
    // Runs the pre-install (`install`) or pre-uninstall phase of every
    // object until the first refusal.
    bool checkPackagePhases(bool install);
    // Runs one install or uninstall phase of the object between its phase
    // markers; a failure records the phase's message id.
    bool runPhase(NXInstallManagerApplication& object, const NXAppPhase& phase);
    // The answer of a driver called before initialisation (logged at `level`).
    bool resultWithoutInitialization(const char* function, int level);
    // Whether the storage and subclient policy lists are left empty for an
    // unidentified user under client authentication.
    bool skipListsForUnidentifiedUser();

    DBtran* m_pDBTran;
    NXKelLog m_log{""};
    NXCache* m_pCache;
    char m_errorBuffer[NX_APP_PROCESSOR_BUFFER_SIZE];
    std::string m_errorString;
    NXInstallManager::Components* m_pComponents;
    NXInstallManager::Components* m_pResponseComponents = nullptr;
    bool m_bInitialized = false;
    std::list<NXInstallManagerApplication*> m_appObjects;
    // Objects built but in no list (a multi-instance package without
    // instances): never driven, deleted with the processor.
    std::list<NXInstallManagerApplication*> m_detachedObjects;
    CNMessageList* m_pAddOnComponents;
    CNMessageList m_sortedPackages;
    // The empty Components node used when the entry has none.
    std::unique_ptr<NXInstallManager::Components> m_ownComponents;
};
