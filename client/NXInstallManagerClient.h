#pragma once
// The per-client worker: built by the request processor for one client entry
// of a client-setup request, over a private copy of the request entry, a
// fresh response entry, the processor's request cache and the entry's
// transaction. None of these is owned: the worker never commits, rolls back
// or deletes the transaction, and drops its pointer to it when the processor
// has ended it (resetDBTran).
//
// Errors: a member that fails with a message id records the localized text
// of that id as the entry's error in the cache (RecordClientError; level 2
// error, 1 warning) and returns false. SetError only keeps a text for the
// log; the cache's error is what reaches the response.
//
// Each worker logs through a logger of its own, named and enabled from its
// request's cache, so that one request's settings never change another's.
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/log/EvLocText.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

class ClientProperties;
struct ClientCheck;
class DBtran;
class NXClient;
class NXInstallManagerApplicationProcessor;
class NXInstalledPackages;

// Installation platforms of a client: where its directories and installed
// marks are kept.
enum AppPlatformType : int {
    PLATFORM_HUBNODE = 1,
    PLATFORM_MEDIA_AGENT = 2,
    PLATFORM_CLIENT = 4,
};

// The shared-install-location step of a patch report: records the entry's
// shared install location for the cache's client; a failure is only logged.
void UpdateSILProperties(NXKelLog& log, NXCache* cache, DBtran* transaction,
                         NXInstallManager::ClientsComposition* entry);

class NXInstallManagerClient {
public:
    NXInstallManagerClient(NXInstallManager::ClientsComposition* requestEntry,
                           NXInstallManager::ClientsComposition* responseEntry, NXCache* cache, DBtran* tran);
    ~NXInstallManagerClient();
    NXInstallManagerClient(const NXInstallManagerClient&) = delete;
    NXInstallManagerClient& operator=(const NXInstallManagerClient&) = delete;

    // The processor ended the entry's transaction: from now on the worker
    // works without one.
    void resetDBTran() { m_pDBTran = nullptr; }
    DBtran* getDBTran() const { return m_pDBTran; }

    // ---- Errors
    // Keeps the text (for the log only) and logs it as an error.
    void SetError(const char* function, const char* text);
    const std::string& GetError() const { return m_sError; }
    void ClearError();
    // The last database or application-model call failed (neither 0 nor 100).
    bool IsDBError() const { return m_nDBRetCode != 0 && m_nDBRetCode != 100; }
    int GetDBRetCode() const { return m_nDBRetCode; }
    // The error code of the response entry (its error element is created
    // when absent).
    long long GetKelErrorcode();
    // Records message `id` with its arguments, in the request's locale, as
    // the entry's error (level 2) or warning (level 1); the cache decides
    // whether it replaces one recorded before.
    template <class... Args>
    void RecordClientError(unsigned long id, int level, const Args&... args)
    {
        recordClientError(id, level, sizeof(m_szLocText), args...);
    }

    // ---- The response entry
    // The processor's verdict on the entry's operation, given before the
    // outcome is written: stored secrets go back only for an entry that
    // succeeded. An entry is taken as failed until it is told otherwise.
    void SetEntrySucceeded(bool succeeded) { m_bEntrySucceeded = succeeded; }
    // Writes the client's identity, connection values and error into the
    // response entry. The client's password (in the stored form the client
    // row keeps) and its GUID go back only when the entry succeeded and the
    // requester is admitted for the client (NXCache::IsRequesterAdmittedForClient).
    // An error code already in the response entry is never replaced by 0.
    void SetClientErrorInResponse(NXInstallManager::KELError& error);

    // ---- Failover Hubnode record, lookup by names, owner
    // Records the failover-Hubnode data of the entry and creates the failover
    // client's default schedules; true when the entry has none.
    bool UpdateFailoverHNInfo();
    // Finds the client row of the entry's names and builds m_pClient: 0, the
    // code of a failed lookup, or -2 when the row object cannot be made.
    // `clientId` is the chosen client, 0 when none was chosen.
    int GetClientByNames(unsigned long& clientId);
    // Records the owner of a newly created client.
    bool SetClientOwner();

    // ---- Cluster information and active state
    bool CheckIfClusterInfoChangeAllowed();
    bool ModifyClusterInfo();
    // Enables or disables backup and restore activity of the client (and a
    // media agent's status). Activation never fails; a deactivation fails
    // when the backup or the restore activity could not be disabled.
    bool ChangeClientActiveState(bool activate);
    // The operation DEACTIVATE_CLIENT.
    bool DeActivateClient();

    // ---- Client groups, virtual-machine map entry, saved request, job status,
    // audit, registry settings and laptop renames
    // Makes the client a member of the entry's client groups that may be
    // managed: a group is checked against the rights of an identified user;
    // under client authentication without one, no group is changed and the
    // entry gets a warning. 0 (also when nothing is to be done), -1 when the
    // names cannot be resolved, 0x40001d1 when the membership write fails.
    unsigned int SetClientGroupAssociation();
    // The ids of the named groups, in list order; unknown and empty names
    // are skipped. Always 0.
    int GetClientGroupIDsFromName(const CNMessageList* groups, std::list<unsigned long>& ids);
    // Records that the virtual client runs on the physical one (nothing for
    // physical client 0).
    bool AddVMPMMapEntry(const int& virtualClientId, const int& physicalClientId);
    // Keeps the entry of an install or uninstall request in the stored
    // requests, with the request's origin; 0 or the code of the failed save.
    int SaveWriteXMLInDB();
    // The operation SEND_JOB_STATUS: the client's status into its push job.
    bool SendJobStatus();
    // The audit record of a client registration, or of the uninstall of a
    // remote client's last package.
    void auditRegisterInstallClient(bool result);
    // One console event per package of the entry (true without packages).
    bool sendEventsToConsole();
    // Queues the registry settings the domain keeps for the client.
    bool UpdateClientRegistrySetting();
    // Decides, for a laptop installed under a name an existing client has,
    // between a reinstall of that client, a new client under a free name and
    // a repurpose of the existing one; false stops the install.
    bool RenameExistingClientIfRequired();
    // A null or empty `repurpose` gives the new client a free name; any other
    // text renames the existing client out of the way.
    bool RenameClient(const char* repurpose);

    // ---- The entry's packages
    // Builds the application processor over the entry's components and
    // add-on components and validates them; the processor stays with the
    // worker either way. False when it cannot be built or refuses the
    // entry's packages.
    bool CreateAppProcessor();
    NXInstallManagerApplicationProcessor* GetAppProcessor() const { return m_pAppProcessor.get(); }

    // ---- Client record, properties, patch levels and user activation on install
    // Fills the client row from the entry and writes it (a new client is
    // created); the cache then holds its id and GUID.
    bool UpdateClient();
    // Records the installation directory of each installation platform of
    // the client and marks the platforms installed.
    bool UpdateAppPlatformTableForInstall();
    // Clears the placeholder mark of an existing client row.
    bool ConfigDummyClientFlag();
    // Writes the client's property record from the entry and the cache.
    bool SetClientProperties();
    // Post-install properties of a new client of release 16 or later.
    bool UpdateClientProps();
    // Records the entry's service pack, update level and per-package updates
    // (operations 0, 16 and 33).
    bool UpdateClientPatchInformation();
    // Records the entry's third-party updates (operation 38).
    bool UpdateThirdPartyPatches();
    // Whether user activation applies to the entry's client (a laptop).
    bool isActivationApplicable();
    // Asks the user-activation service whether the requesting user must be
    // activated on the client; false only when the service cannot tell.
    bool ValidateActivation();
    // Activates the requesting user on the client, or in check mode lists
    // the laptops already associated with the user.
    bool ActivateUser(bool checkOnly, int planId);
    bool DeactivateUser();
    // After a committed operation: deactivates on an uninstall, activates
    // otherwise; a failure becomes a warning of the entry.
    bool UpdateUserActivationStatus(int planId);
    int GetActivationFlag() const { return m_nActivationFlag; }
    // ---- Entry validation, identity checks, record defaults and the requester's admission
    // The entry point of validation: fills defaults into the request entry,
    // checks it, identifies the client, admits the requester and builds the
    // application processor. False (with the entry's error recorded) when the
    // entry may not go on.
    bool InitializeAndValidateXML();
    bool ValidateXMLClientComposition();
    bool FillAppClientInfo();
    bool ValidateXMLAppClientInfo();
    bool FillAppClient();
    bool ValidateXMLAppClient();
    bool FillClientEntity(App::Client*& client);
    bool ValidateXMLClientEntity(App::Client*& client);
    // False (with the entry's error) for an install whose client has no host
    // name, neither in the entry nor recorded for it.
    bool HasHostNameForInstall();
    bool FillAppClientProps();
    bool ValidateXMLAppClientProps();
    bool FillComponents();
    bool ValidateXMLComponents();
    // The client record blocks of the entry: Fill adds defaults (for a new
    // client from a caller that is not an installer, or for a template
    // request), ValidateXML checks the block and takes its values into the
    // cache.
    bool FillOperatingSystem(App::Client* client);
    bool ValidateXMLOperatingSystem(App::Client* client);
    bool FillVersionInfo(App::Client* client);
    bool ValidateXMLVersionInfo(App::Client* client);
    bool FillJobresultsDir(App::Client* client);
    bool ValidateXMLJobresultsDir(App::Client* client);
    bool FillAppClientBasicDataTypes(App::Client* client);
    bool ValidateXMLAppClientBasicDataTypes(App::Client* client);
    bool FillAppClientPropertiesBasicDataTypes();
    bool ValidateXMLAppClientPropertiesBasicDataTypes(App::ClientProps*& props);
    bool ValidateXMLVMtoPMAssociation();
    bool FillClientGroups();
    bool ValidateXMLClientGroups();
    bool FillUpdateSchedule();
    bool ValidateXMLUpdateSchedule();
    // Resolves the entry against the client table and fills the cache with
    // what the database knows of the client: 0 (found or new), -1 refused or
    // failed, or the code of a failed lookup by names.
    int CheckIfClientExistInDB();
    // The worker's state as the steps of the existence check and of the
    // install rules (NXInstallManagerClientCheckSteps.h) work on it.
    ClientCheck StepContext();
    // Looks the cache's host name up on `port`, then on any port. False only
    // when the first lookup fails with a database error.
    bool LookupHostName(const unsigned long& port, std::string& clientName, bool& found, unsigned long& clientId,
                        unsigned long& foundPort);
    // Looks the cache's client name up. False only on a database error.
    bool LookupClientName(std::string& hostName, bool& found, unsigned long& clientId, unsigned long& foundPort);
    // Classifies the entry's names against the recorded clients (conditions
    // 1 to 5: new, host taken, name taken, both taken by two clients,
    // reinstall); records the error of conditions 2 to 4. False when a lookup
    // failed (`condition` is then unchanged).
    bool IsAnotherClientExistsWithGivenClientInfo(int& condition, unsigned long& existingClientId);
    // 0 when the virtual client's physical client is recorded (or for a
    // database upgrade); else the lookup's code.
    int CheckIfPhysicalClientExistsInDB();
    // Decides whether the requester of a request from a remote peer may have
    // the entry's operation run on the identified client, and marks the
    // cache when it is admitted for that client. Internal and local-peer
    // requests pass unchanged. False (with the entry's error recorded) when
    // the requester is refused.
    bool AdmitRequesterForEntry();
    // The same decision for the recorded client `clientId` (0: a client not
    // yet in the domain), before the identity check has marked it recorded.
    bool AdmitRequesterForClient(unsigned long clientId);
    // Whether the entry's password (in the stored form the Hubnode gave the
    // client) is the recorded one of `row`; compared in memory only.
    bool EntryCarriesClientPassword(NXClient& row);

    // ---- Install permission and requirements, de-configuration, activity control
    // Whether a running job blocks the client: never at client level (the
    // package objects check their own jobs).
    bool CheckForJobsRunning();
    // Whether the requesting user may install or uninstall on this client;
    // a refusal records one error (a warning for the requirement checks).
    bool CheckUserCapabilityOnClient();
    // The common precondition of install and uninstall.
    bool CheckClientCorePreqs();
    // The operation CHECK_INSTALL_REQUIREMENTS.
    bool CheckClientInstallRequirements();
    bool IsClientUpgradeAllowed();
    // The install rules: release, operating system, build, names, cluster,
    // other Orbis.
    bool IsClientInstallAllowed();
    // 0 with `allowed` the answer, -1 when the OS of either id cannot be read.
    int IsOSConversionAllowed(bool& allowed);
    // De-configures or uninstalls the entry's packages and, when nothing is
    // left configured, the client (operations 6 to 10).
    bool DeConfigureClient();
    // The operation CHECK_UNINSTALL_REQUIREMENTS.
    bool IsClientUnInstallAllowed();
    // Soft delete: the client platform uninstalled and the row marked deleted.
    bool MarkClientAsDeleted();
    // Hard delete of a media agent without configured agents.
    bool DeleteClientIfRequired();
    bool UpdateAppPlatformTableForUnInstall(const unsigned long& platformType);
    bool UpdateVMToPMMappingForUninstalls();
    // Activity control, scheduled events and pseudo clients following an
    // install or a de-configuration.
    bool PopulateActivityControl();
    bool PopulateActivityControlForMA();
    bool UnDeleteScheduledEvents();
    bool CreateScheduleForUpdates();
    bool IsUpdateScheduleExists();
    bool UpgradePseudoClientsIfRequired();
    bool DeConfigClientDuringInstallIfRequired();
    // The client row and property record of a recorded client, as the
    // identity check leaves them for the later steps of the entry.
    void UseClientRecord(unsigned long clientId);
    // Marks the worker initialised, as a successful entry validation does.
    void SetInitialized(bool initialized) { m_bInitialized = initialized; }

    // ---- Package and OS synchronisation, configuration retrieval
    // The operation SYNC_PACKAGE_INFO: brings the client's installed-package
    // rows in line with the packages the entry reports (an entry without a
    // components node changes nothing).
    bool SynchronizePackagesWithClient();
    // Records, for a physical node of the clustered Hubnode, the node's
    // database packages on the Hubnode's own client (id 2).
    bool SynchronizePackagesDBPackagesForVirtualHN();
    // The operation SYNC_OS_INFO: the reported operating system, processor
    // and binary set into the client's properties and client row.
    bool SynchronizeOSInfoWithClient();
    // The operation GET_CLIENT_CONFIG: what the domain records of the client
    // into the response entry. Stored secrets (the client's password, the
    // job-results account's password) go in only for a requester admitted
    // for the client, and are taken out again when the operation fails.
    bool RetrieveClientConfiguration();
    bool GetEntriesFromAppClient();
    bool GetClientProperties();
    // 0, 0x40002e3 (map unreadable) or 0x40000c0 (a client row unreadable).
    int GetAllPhysicalNodesForGivenVirtual();
    // 0 or 0x40000c0.
    int GetActivePhysicalClientForGivenVirtual();
    // ---- Install sequence
    // Installs or configures the entry's client and its packages (operations
    // 0, 11, 14 and 20) inside the entry's transaction, which the processor
    // commits or rolls back by the result. False when the entry's install
    // stops; the entry's error says why (or the processor records its own).
    bool InstallClient();
    // Thread body of the firewall push after a change of client groups: the
    // argument is a heap std::list<unsigned long> of group ids, which the
    // thread frees. Returns null.
    static void* PushFWConfigForCGChange(void* groupList);
    // Steps of InstallClient. The client record of a new failover Hubnode
    // client, its default schedules and its client group.
    bool CreateFailoverHNClientRecord();
    // Whether the entry only updates the patch information of a client whose
    // packages are all installed (`patchOnly` 1); false when that cannot be
    // told.
    bool CheckPatchOnlyInstall(int& patchOnly);
    // For a client that keeps its record: whether a refusal of the install
    // rules (`refusal`, the entry's error code after them; `errorBefore`,
    // before them) still stops the entry; a refusal that does not is cleared.
    bool SettleRefusalOfKeptClient(bool installAllowed, long long errorBefore, long long refusal);
    // The client-record steps: record, properties, failover data, owner,
    // cluster, groups, activity, software-update state and roles.
    enum InstallStep { kInstallStepContinue, kInstallStepDone, kInstallStepFailed };
    int UpdateClientRecordSteps();
    // The steps from saving the request to the registry settings.
    bool InstallPackageSteps();
    // Hands the firewall configuration of the client's groups to the push
    // after commit, or queues the network work of a re-installed client.
    void QueueFirewallConfiguration();
    // Records the new build string of a client upgraded within its release.
    void UpdateBuildString();
    // ---- Operations the per-client driver runs, and certificate revocation
    // Marks the client's certificates revoked in a transaction of its own and
    // exports the revocation list; for work on the on-commit queue, run with
    // no transaction open on the thread. 0, or the code of the failed write
    // (a failed export is logged under `function` only).
    static int RevokeClientCertificates(unsigned long clientId, NXKelLog& log, const char* function);

    // For the processor and the tests.
    NXClient* GetClient() const { return m_pClient.get(); }
    NXKelLog& GetLog() { return m_nxLog; }

    // Records code `id` with the text of message `textId` and its arguments.
    template <class... Args>
    void RecordClientErrorText(unsigned long id, unsigned long textId, const Args&... args)
    {
        EvGetLocText(textId, m_szLocText, sizeof(m_szLocText), static_cast<unsigned long>(m_pCache->GetLocaleID()),
                     args...);
        m_pCache->SetClientError(static_cast<long long>(id), m_szLocText, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    }

    // When the request's login was answered without its password being
    // checked and it names no user, records the login's own text ("... this
    // one was not checked") as the entry's error at `level` and says true:
    // a refusal for want of a user then tells why there was none. Only the
    // text is the login's: the code is `code`, the refusal's own
    // (NX_MSG_INVALID_AUTHCODE for an authcode that is not valid, on which
    // installers ask for a new one; else NX_MSG_NO_USER).
    bool RecordLoginNotChecked(int level, unsigned long code);

private:
    // Records why a remote requester that must present the client's
    // credential or a user with the right on it was refused (`recorded`:
    // the entry's client is recorded and not uninstalled).
    void recordCredentialRefusal(bool recorded);
    template <class... Args>
    void recordClientError(unsigned long id, int level, std::size_t limit, const Args&... args)
    {
        EvGetLocText(id, m_szLocText, limit, static_cast<unsigned long>(m_pCache->GetLocaleID()), args...);
        m_pCache->SetClientError(static_cast<long long>(id), m_szLocText, level);
    }
    // Whether the stored name is the requested name numbered by the database
    // (the name, three underscores and digits).
    static bool isNumberedName(const std::string& storedName, const std::string& requestedName);
    // The client row chosen among the candidates (0: none); `adopt` tells
    // whether its stored name may become the entry's name.
    unsigned long chooseCandidate(const std::vector<unsigned long>& candidates, bool& adopt);
    // Takes the stored secrets that configuration retrieval wrote out of the
    // response entry again.
    void dropStoredSecretsFromResponse();
    // Records a package a synchronisation found on the client ("Package
    // Sync", the client's release); false (logged) when the row cannot be written.
    bool recordSyncedPackage(NXInstalledPackages& installedPackages, int clientId, int packageId, const char* function);

    std::unique_ptr<NXInstallManagerApplicationProcessor> m_pAppProcessor;
    NXInstallManager::ClientsComposition* m_pRequestEntry;
    NXInstallManager::ClientsComposition* m_pResponseEntry;
    NXCache* m_pCache;
    DBtran* m_pDBTran;
    std::unique_ptr<NXClient> m_pClient;
    std::unique_ptr<ClientProperties> m_pClientProps;
    int m_nDBRetCode = 0;
    std::string m_sError;
    bool m_bInitialized = false;
    bool m_bVirtualClient = false;
    int m_nInstallPathType = 4;
    bool m_bClientInfoValidated = false;
    unsigned long m_nActivePhysicalClientId = 0;
    unsigned long m_nBlockClientOverride = 0;
    char m_szLocText[2048] = {};
    int m_nActivationFlag = -1;
    bool m_bEntrySucceeded = false;
    // The requester was refused for the entry's client (AdmitRequesterForEntry).
    bool m_bRequesterRefused = false;
    // The requester passed the trust check for the entry's client
    // (AdmitRequesterForClient), whatever its origin.
    bool m_bRequesterChecked = false;
    // The identity check (CheckIfClientExistInDB) of the entry succeeded.
    bool m_bIdentityChecked = false;

    // Whether a remote peer may report patches for the client it names: a
    // user with the right on it, or the client's own credential.
    bool isAdmittedForPatchTarget(unsigned long clientId, NXClient& client);
    // The client a patch report without a cached client id is for: the id
    // the entry states (not taken from a remote peer), or the client its
    // name finds and that admits the requester; stored in the cache. False
    // when the report names no such client: it is skipped, logged.
    bool resolvePatchTarget(unsigned long& clientId, std::string& lookupName);
    // The activation details of the response entry.
    void setActivationDetails(const std::string& details);

    // This worker's own logger.
    NXKelLog m_nxLog{""};
};
