#pragma once
// Install-manager queries that the library does not make through its own
// table records. One object per use on the caller's transaction, which it
// never ends. Results: 0 success (outputs valid only then), 100 where a call
// says so, anything else an error code of the database layer.
//
// A query is one member here and one function in the source.
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

class CNMessageBase;
class CNMessageList;
namespace NXInstallManager {
class ClientsComposition;
class ClientSetup;
} // namespace NXInstallManager
namespace NxEntities {
class ClientEntity;
}
class DBtran;
struct DBValue;
struct _SPVersion;

// Named operations for the fault-injection hook.
#define NXIM_OP_RELEASE_ID "NxInstallManagerDBReader::GetReleaseIdFromReleaseString"
#define NXIM_OP_ADD_ON_PACKAGE "NxInstallManagerDBReader::GetAddOnPackageByPackageId"
#define NXIM_OP_CLIENT_BACKED_UP "NxInstallManagerDBReader::isClientBackedup"
#define NXIM_OP_DUMMY_HN "NxInstallManagerDBReader::GetDummyHNAssociatedClient"
#define NXIM_OP_VALID_INSTALL_JOB "NxInstallManagerDBReader::isValidInstallOrUpgradeJob"
#define NXIM_OP_RELEASE_STRING "NxInstallManagerDBReader::GetReleaseStringFromReleaseId"
#define NXIM_OP_PACKAGE_SP "NxInstallManagerDBReader::GetClientPackageSPVersion"
#define NXIM_OP_CONFIGURED_APP_TYPE "NxInstallManagerDBReader::GetConfiguredApptypeForGivenPackageAndClient"
#define NXIM_OP_MEDIA_AGENT "NxInstallManagerDBReader::isMediaAgent"
#define NXIM_OP_ENTITY_ENABLED "NxInstallManagerDBReader::IsEntityOfTypeEnabled"
#define NXIM_OP_NUM_OF_ENABLERS "NxInstallManagerDBReader::GetNumOfEnablers"
#define NXIM_OP_SP_ASSOC_NAS_CLIENTS "NxInstallManagerDBReader::CheckSPAssocWithNASClients"
#define NXIM_OP_METRICS_SERVER "NxInstallManagerDBReader::isMetricsReportingServer"
#define NXIM_OP_WEB_SERVER_USERS "NxInstallManagerDBReader::IsWebClientConfiguredForGivenWebServer"
#define NXIM_OP_PACKAGE_CONFIGURED "NxInstallManagerDBReader::IsPackageConfiguredWithHN"
#define NXIM_OP_SORT_PACKAGE_IDS "NxInstallManagerDBReader::GetSortPackageIds"
#define NXIM_OP_DEFAULT_INSTANCE "NxInstallManagerDBReader::GetDefaultInstanceId"
#define NXIM_OP_POLICY_ARCHIVE_GROUP "NxInstallManagerDBReader::GetArchiveGroupIdForDefaultSubClient"
#define NXIM_OP_DDB_SUBCLIENT "NxInstallManagerDBReader::isDDBSubclientEnabled"
#define NXIM_OP_ENTITY_NAME_TO_ID "NxInstallManagerDBReader::ConvertEntityNameToId"
#define NXIM_OP_OBJECT_STORE "NxInstallManagerDBReader::CheckIsObjectStoreConfigured"
#define NXIM_OP_REPSETS_AS_DEST "NxInstallManagerDBReader::GetFileRepSetsUsingClientAsDest"
#define NXIM_OP_FR_ACTIVE_PAIRS "NxInstallManagerDBReader::GetFRActivePairs"
#define NXIM_OP_CLIENT_FS_APPTYPE "NxInstallManagerDBReader::GetClientFSAppType"
#define NXIM_OP_SEARCH_ENGINE_CLOUD "NxInstallManagerDBReader::IsSearchEngineCloudPresent"
#define NXIM_OP_SELECTED_CI_SERVER "NxInstallManagerDBReader::GetSelectedCIServerName"
#define NXIM_OP_CLIENT_IDS_BY_NAMES "NxInstallManagerDBReader::GetClientIDsByNames"
#define NXIM_OP_CLIENT_OWNER_STATUS "NxInstallManagerDBReader::GetClientOwnerStatus"
#define NXIM_OP_AGENTLESS_PACKAGES "NxInstallManagerDBReader::isAgentLessPackagesInstalled"
#define NXIM_OP_CLIENT_INSTALLED_PACKAGES "NxInstallManagerDBReader::GetClientInstalledPackages"
#define NXIM_OP_VERIFY_VM_CLIENTS "NxInstallManagerDBReader::verifyVMClientsInDB"
#define NXIM_OP_PACKAGE_CONFIG_STATUS "NxInstallManagerDBReader::GetPackageConfigStatus"
#define NXIM_OP_PACKAGE_STATUS "NxInstallManagerDBReader::GetPackageStatus"
#define NXIM_OP_AGENT_STATUS "NxInstallManagerDBReader::GetAgentStatusByPackageId"
#define NXIM_OP_AGENT_UPGRADE_CHECK "NxInstallManagerDBReader::canAgentBeUpgraded"
#define NXIM_OP_KT_ASSOCIATION_CHECK "NxInstallManagerDBReader::UnInstallKTAssociationCheck"
#define NXIM_OP_UNINSTALL_DEPENDENCY_CHECK "NxInstallManagerDBReader::UnInstallPkgDependencyCheck"
#define NXIM_OP_COMPONENTS_DECONFIGURED "NxInstallManagerDBReader::AreAllComponentsDeconfiguredForClient"
#define NXIM_OP_CLIENT_GLOBAL_FILTER "NxInstallManagerDBReader::GetGlobalFilterValueforGivenClient"
#define NXIM_OP_CLIENT_SP "NxInstallManagerDBReader::GetSPforGivenClient"
#define NXIM_OP_WEB_SEARCH_SERVERS "NxInstallManagerDBReader::GetAvailableWebSearchServers"
#define NXIM_OP_DESKTOP_SEARCH_SERVER "NxInstallManagerDBReader::GetClientWithDesktopSearchServer"
#define NXIM_OP_FILE_CACHE_SERVERS "NxInstallManagerDBReader::GetAvailableFileCacheServers"
// Server queries and generic requests.
#define NXIM_OP_FRESH_INSTALL "NxInstallManagerDBReader::IsClientFreshlyInstalledOnOrBeforeRelease"
#define NXIM_OP_HN_RELEASE_VERSION "NxInstallManagerDBReader::GetHNReleaseVersion"
#define NXIM_OP_HN_INSTALL_LOCATION "NxInstallManagerDBReader::getHNInstallLocation"
#define NXIM_OP_DISABLE_MA_LIBRARIES "NxInstallManagerDBReader::disableAssocLibraryForCustMA"
#define NXIM_OP_ENTITY_ID_TO_NAME "NxInstallManagerDBReader::ConvertEntityIdToName"
#define NXIM_OP_OTHER_CLIENT_BY_NAME "NxInstallManagerDBReader::GetOtherClientByName"

// Bits of a package's configuration status on a client.
inline constexpr int NXIM_CONFIG_STATUS_APPTYPE = 0x1;      // a live agent of the package's application type
inline constexpr int NXIM_CONFIG_STATUS_CLIENT_PROPS = 0x4; // installed state recorded in the client properties

// The special client flag of a client without packages of its own.
inline constexpr unsigned long NXIM_CLIENT_FLAG_NO_PACKAGES = 0x2;
#define NXIM_OP_CLIENT_PACKAGES "NxInstallManagerDBReader::GetClientPackages"

// The subclient property that marks a subclient as the backup of a
// deduplication database ("1").
inline constexpr const char* NXIM_SUBCLIENT_PROP_DDB_BACKUP = "DDB Backup";

// Entity types of IsEntityOfTypeEnabled.
enum NXIMEntityType : int {
    NXIM_ENTITY_INDEX_SERVER = 1,
};

// One package recorded as installed on a client, with its catalogue name
// (empty when the catalogue does not name it).
struct NXIMClientPackage {
    int packageId = 0;
    std::string packageName;
};

// A client of a client list as the list writes it: its identity and, for a
// full list, its release, operating system and installed packages.
struct NXIMListedClient {
    long long id = 0;
    std::string name;
    std::string hostName;
    long long releaseId = 0;
    std::string releaseName;
    long long osId = 0;
    std::string osType;
    std::string osSubType;
    std::string platformType;
    std::string osVersion;
    std::vector<NXIMClientPackage> packages;
    // For a list made for a user: 1 when the user owns the client, 0 when
    // others do, 2 when nobody does (as GetClientOwnerStatus).
    int ownerStatus = 2;
};

// Install requirements and pseudo clients.
#define NXIM_OP_UPGRADE_BLOCKED "NxInstallManagerDBReader::IsClientUpgradeBlocked"
#define NXIM_OP_DECONFIGURED_OLD_CLIENTS "NxInstallManagerDBReader::GetDeconfiguredOldClients"
#define NXIM_OP_PACKAGE_TBL_PACKAGES "NxInstallManagerDBReader::GetClientInstalledPackagesFromPackageTbl"
#define NXIM_OP_CLIENTS_TO_UPGRADE "NxInstallManagerDBReader::GetListOfClientsToBeUpgraded"
#define NXIM_OP_UPGRADE_PACKAGES "NxInstallManagerDBReader::GetAdditionalPkgsForUpgrade"
#define NXIM_OP_PSEUDO_CLIENTS "NxInstallManagerDBReader::GetPseudoClients"
#define NXIM_OP_DECOMMISSIONED_NODES "NxInstallManagerDBReader::GetDecommissionedNodesToDeconfigure"
#define NXIM_OP_SCHEDULE_EXISTS "NxInstallManagerDBReader::IsScheduleExists"
// Configuration retrieval.
#define NXIM_OP_CLIENT_CONFIG "NxInstallManagerDBReader::GetInstalledClientConfigAndPackages"
#define NXIM_OP_MULTI_CACHE_PATH "NxInstallManagerDBReader::GetMultiCachePathForClient"
// The client property that keeps a client's multi-cache path.
inline constexpr const char* NXIM_PROP_MULTI_CACHE_PATH = "Multi Cache Path";
#define NXIM_OP_CLIENT_GROUP_LIST "NxInstallManagerDBReader::GetClientGroupList"
#define NXIM_OP_CLIENT_LIST_BY_RELEASE "NxInstallManagerDBReader::GetClientListByRelease"
#define NXIM_OP_CLIENT_LIST_BATCH "NxInstallManagerDBReader::GetClientListBatch"
#define NXIM_OP_RESOLVE_VSA_NAMES "NxInstallManagerDBReader::resolveDupClientNamesForVSADiscovery"

// A client entry whose stated client id and client name are two recorded
// clients (ConvertEntityIdToName1): the id, the recorded name of the client
// of that id, and the name the entry states.
inline constexpr int NXIM_E_ENTITY_NAME_CLASH = 1100;
#define NXIM_OP_ENTITY_ID_TO_NAME_TEXT "NxInstallManagerDBReader::ConvertEntityIdToName1"
struct NXIMEntityNameClash {
    long long clientId = 0;
    std::string recordedName;
    std::string statedName;
};

// A client named by id and name.
struct NXIMClientIdName {
    unsigned long clientId = 0;
    std::string clientName;
};

// A pseudo client of a client: its own client id, application type and name.
struct NXIMPseudoClient {
    unsigned long clientId = 0;
    int appTypeId = 0;
    std::string clientName;
};

// Kinds of scheduled events that IsScheduleExists asks about, and the kind
// text of their SCH_ClientEvent rows.
enum NXIMScheduleKind : int {
    NXIM_SCHEDULE_UPDATES = 1,
};
inline constexpr const char* NXIM_SCHEDULE_KIND_UPDATES = "Install Updates";

class NxInstallManagerDBReader {
public:
    explicit NxInstallManagerDBReader(DBtran* tran = nullptr) : m_tran(tran) {}

    // The release id of a release string as requests carry it ("11"): true
    // when found; false for an unknown string and when the read fails
    // (`releaseId` is then left as it was).
    bool GetReleaseIdFromReleaseString(std::string releaseString, int& releaseId);
    // The add-on package of the package: the package itself when it is an
    // add-on package, otherwise the add-on package of it (lowest id) that is
    // installed on the client; 100 when there is none.
    int GetAddOnPackageByPackageId(const int& clientId, const int& packageId, int& addOnPackageId);
    // Whether a backup job wrote data of the client.
    int isClientBackedup(const int& clientId, bool& backedUp);
    // The dummy Hubnode client the client is associated with (0 when none).
    int GetDummyHNAssociatedClient(int clientId, int& associatedClientId);

    // The account of the user with that e-mail address (case ignored): the
    // domain, "/" and the user name, or the user name alone for a user of the
    // Hubnode. `account` is left as it was when no user has the address.
    int GetUserByEmail(const char* email, std::string& account);

    // Whether the job is a software install or upgrade job that has not
    // finished (pending, waiting or suspended; a running one is asked of the
    // job manager). An unknown job is not valid (0).
    int isValidInstallOrUpgradeJob(std::int64_t jobId, bool& valid);
    // The default subclient of the agent's default instance and backup set;
    // 100 when there is none. The third argument is not used.
    int GetDefaultSubclientId(unsigned long clientId, unsigned long appTypeId, int unused, unsigned long& subclientId);

    // The release string of a release id ("11" for 16): true when found;
    // false for an unknown id (id 0 is the row "not known", never a release)
    // and when the read fails (`releaseString` is then left as it was).
    bool GetReleaseStringFromReleaseId(std::string& releaseString, int releaseId);
    // The service pack recorded for the client's package (package 0: the
    // highest of all its packages), as "<service pack>" or, with a minor
    // version, "<service pack>.<minor>"; 100 when nothing is recorded.
    int GetClientPackageSPVersion(int clientId, int packageId, _SPVersion& version);
    // The application type configured on the client for the package (one of
    // the package's mapped application types that the client has an agent
    // of) and that agent's status; both 0 when the package is not
    // configured.
    int GetConfiguredApptypeForGivenPackageAndClient(int clientId, int packageId, int& appTypeId, int& status);
    // Whether the client is recorded as a media agent (a media-agent package
    // is installed on it); false also when the read fails.
    bool isMediaAgent(unsigned long clientId);
    // Whether an entity of the type is enabled on the client: for the index
    // server (type 1), an indexing-server package installed on it; any other
    // type answers false.
    int IsEntityOfTypeEnabled(bool& enabled, int entityType, int clientId);
    // The number of snapshot enablers that still need the snap engine of
    // application type `appTypeId`: its agents on every client that are not
    // marked deleted. `typeValue` is accepted for the callers; the count goes
    // by application type alone. 0, or an error code.
    int GetNumOfEnablers(const int& appTypeId, const int& typeValue, unsigned long& count);
    // Whether the NDMP remote server on the client can be removed without
    // leaving storage policies of NAS clients without it: `removable` is
    // false while a NAS client whose data it moves (MM_NASDataMover) has a
    // live subclient that writes to a live storage policy (data or index;
    // not the "none" policy 1). 0, or an error code.
    int CheckSPAssocWithNASClients(const int& clientId, bool& removable);
    // Whether the client (by id, or by name when the id is 0) is a metrics
    // reporting server (the diagnostics and usage server package is
    // installed on it); 100 when there is no such client.
    int isMetricsReportingServer(const std::string& clientName, int clientId, bool& server);
    // Whether a web search client (IsWebClientConfiguredForGivenWebServer)
    // or a web console (IsWebConsoleConfiguredForGivenWebServer) of some
    // client names the client as its web search server, and whether a web
    // console names it as its file cache server.
    int IsWebClientConfiguredForGivenWebServer(int clientId, bool& configured);
    int IsWebConsoleConfiguredForGivenWebServer(int clientId, bool& configured);
    int IsWebConsoleConfiguredForGivenFileCacheServer(int clientId, bool& configured);
    // Whether the package is installed on the client (a row of the client's
    // installed packages), and then its configuration status there (bits
    // NXIM_CONFIG_STATUS_*, see GetPackageConfigStatus). `status` is left as
    // it was when the package is not installed. The last argument is accepted
    // for the callers.
    int IsPackageConfiguredWithHN(int clientId, int packageId, bool& configured, int& status, bool);
    // The install order of the catalogue's packages: for every package, the
    // length of its longest chain of packages it needs (0 for a package that
    // needs none), so that a package always ranks above every package it
    // needs. The map is replaced only on success. A package on a dependency
    // cycle ranks by the chain up to where the cycle closes.
    int GetSortPackageIds(std::map<int, int>& outDegree);

    // The id of the default instance of the client's agent of the
    // application type; 100 when the agent has none (or it is deleted).
    int GetDefaultInstanceId(int clientId, int appTypeId, unsigned long& instanceId);
    // The data storage policy (archive group) of the default subclient of a
    // subclient policy (a backup set); 100 when the policy has no live
    // default subclient.
    int GetArchiveGroupIdForDefaultSubClient(int subclientPolicyId, int& storagePolicyId);
    // Whether a live subclient of the client is marked as the backup of a
    // deduplication database; false also when the read fails.
    bool isDDBSubclientEnabled(int clientId);
    // Whether an object store is configured on the client; 100 (with
    // `configured` false) when none is.
    int CheckIsObjectStoreConfigured(bool& configured, int clientId);
    // The ids of the live replication sets that replicate to the client, and
    // of the active replication pairs that the client is the source or the
    // destination of, ascending; the list is replaced. 0 also when there are
    // none (an empty list), or the database's code.
    int GetFileRepSetsUsingClientAsDest(int clientId, std::list<int>& repSetIds);
    int GetFRActivePairs(int clientId, std::list<int>& pairIds);
    // The application type of the client's file-system agent: that of its
    // first live agent (lowest row id) whose application type the package
    // map gives to a file-system package (1 or 1002) on some operating
    // system. 0, 100 when the client has none (appType left as it was), or
    // the database's code.
    int GetClientFSAppType(int clientId, int& appType);
    // Whether the client is a node of a live search-engine cloud; when it
    // is, the id and name of that cloud (the lowest id when it is a node of
    // several). 0 with `present` false when it is a node of none; any other
    // result is an error and leaves the outputs as they were.
    int IsSearchEngineCloudPresent(int clientId, unsigned long& cloudId, std::string& cloudName, bool& present);
    // The name of the live search-engine cloud the client is a node of (as
    // IsSearchEngineCloudPresent picks it); 100 when it is a node of none.
    int GetSelectedCIServerName(int clientId, std::string& cloudName);

    // The clients that an entry's names may stand for, best candidate first.
    // `ids` is replaced by the ids of, in this order:
    //   1. the client whose GUID is exactly `guid` (when a GUID is given);
    //   2. the clients with that client name, host name and communications
    //      port (when all three are given, the port above 0);
    //   3. the clients with that client name and host name;
    //   4. the clients with that host name and port, unless duplicate host
    //      names are allowed (`allowDuplicateHostName`, the Hubnode setting
    //      "nAllowDuplicateHostName");
    //   5. the clients with that client name, whatever host name is given.
    // Each group is ordered by ascending client id and a client is listed
    // once, in its first group. Names and host names are matched without
    // regard to case. Clients marked deleted are candidates only for a
    // request sent by an installer (`byInstaller`), which may take such a
    // client back. The job id and the laptop role are accepted for the
    // callers and do not change the candidates. 0 also when there is none.
    int GetClientIDsByNames(const std::string& clientName, const std::string& hostName, const std::string& guid,
                            int nxdPort, std::int64_t jobId, bool laptop, bool allowDuplicateHostName, bool byInstaller,
                            std::vector<unsigned long>& ids);
    // 1 when the user is recorded as an owner of the client, 2 when the
    // client has no owner at all, 0 when others own it, the database layer's
    // code negated when the read fails.
    int GetClientOwnerStatus(unsigned long clientId, int userId);
    // Identity checks of a client entry: whether the client has the agentless
    // data-collection package (3000) installed, that is, whether it is known
    // on its host without an agent of its own. 0 with the answer, or the
    // database layer's code.
    int isAgentLessPackagesInstalled(unsigned long clientId, bool& installed);

    // Audit and laptop checks of the client worker
    // Whether the client is a pseudo client: a client record of the domain
    // without packages of its own (special client flag 0x2). False also when
    // the read fails.
    bool isPseudoClient(unsigned long clientId);
    // The ids of the packages installed on the client, ascending; the list is
    // replaced. The flags are accepted for the callers and do not change the
    // list.
    int GetClientInstalledPackages(unsigned long clientId, std::vector<int>& packages, bool, bool, bool);
    // Appends one NXInstallManager::PackageInformation record (packageId and
    // the catalogue's packageName) per package installed on the client, by
    // ascending id; 0 also when it has none. Nothing is appended on an
    // error.
    int GetClientPackages(unsigned long clientId, CNMessageList& packages);
    // ---- Packages of cluster clients
    // The packages recorded as installed on the client, by ascending id; the
    // list is replaced. 100 (and an empty list) when none is recorded.
    int GetClientPackages(unsigned long clientId, std::vector<NXIMClientPackage>& packages);
    // ---- Entity names of a message
    // Rewrites the message in `xml` (any registered message class) so that
    // every subclient-policy entity that names a policy carries that
    // policy's id. A subclient policy is a live backup set of the Hubnode's
    // own client (id 2) under an agent whose application type has the
    // property "Subclient Policy Agent" set to 1. A name that no policy has,
    // and an entity that already carries an id above 0, are left as they
    // are. 0, NXDB_E_FORMAT when the text is no message of a known class, or
    // the code of a failed read (the text is then unchanged).
    int ConvertEntityNameToId(std::string& xml);
    // Rewrites the message in `xml` (any registered message class) so that
    // every entity element that carries an id above 0 and no name (or an
    // empty one) carries the name the domain records for that id:
    //   - NxEntities::ClientEntity: clientName, the client's (APP_Client);
    //   - NxEntities::ClientGroupEntity: name, the client group's
    //     (APP_ClientGroup);
    //   - NxEntities::StoragePolicyEntity: name, the live storage policy's
    //     (APP_ArchGroup; id 1, "no storage policy", is not converted);
    //   - NxEntities::SubclientPolicyEntity: name, the subclient policy's, a
    //     policy as ConvertEntityNameToId finds it;
    //   - NxEntities::UserEntity: userName, the user's account, "domain/login"
    //     or the login of a user without a domain (SEC_User).
    // A name the element states is never replaced, and an id the domain does
    // not know leaves its element as it is. Before anything is converted, the
    // client entity of every client entry (ClientsComposition) that states
    // both an id and a name is checked: when the id is a recorded client
    // whose name is not the stated one, and the stated name is that of
    // another recorded client (names compared without regard to case), the
    // call answers NXIM_E_ENTITY_NAME_CLASH and describes the first such
    // entry in `clash` (when given). 0, NXDB_E_FORMAT when the text is no
    // message of a known class, NXIM_E_ENTITY_NAME_CLASH, or the code of a
    // failed read; the text is changed only on 0.
    int ConvertEntityIdToName1(std::string& xml, NXIMEntityNameClash* clash = nullptr);

    // ---- Install requirements, upgrades, pseudo clients and schedules
    // Whether the client's upgrade to the release is blocked (a block
    // recorded for that release or an earlier one).
    int IsClientUpgradeBlocked(unsigned long clientId, int releaseId, bool& blocked);
    // The other clients that must be upgraded together with the client (id
    // and name of each, by ascending id); the list is replaced.
    int GetListOfClientsToBeUpgraded(unsigned long clientId, std::vector<NXIMClientIdName>& clients);
    // The former physical nodes of the clustered Hubnode whose agents are to
    // be de-configured: the clients that a move of the cluster renamed
    // "<name>_Decommissioned", not deleted and still holding installed
    // packages, as the text of a client-setup document with one client entry
    // per such client (id, name, host name; ascending id) listing its
    // installed packages. `xml` is empty when there is none. 0, or an error
    // code of the database layer.
    int GetDecommissionedNodesToDeconfigure(std::string& xml);
    // The packages that an upgrade adds to the client: those its installed
    // packages call for and that are not installed yet, ascending, each once;
    // the list is replaced.
    int GetAdditionalPkgsForUpgrade(unsigned long clientId, std::vector<int>& packageIds);
    // The pseudo clients of the client whose recorded release is below the
    // release (those not yet upgraded), by ascending id; the list is
    // replaced.
    int GetPseudoClients(unsigned long clientId, int releaseId, std::vector<NXIMPseudoClient>& pseudoClients);
    // The clients that an older release left de-configured: live clients
    // other than the Hubnode's own whose recorded release is known (above 0)
    // and below `releaseId`, and that have no agent that is not marked
    // deleted. One entity (client id, name, host name, GUID) per client, by
    // ascending id; the list is replaced.
    int GetDeconfiguredOldClients(int releaseId, std::vector<NxEntities::ClientEntity>& clients);
    // The ids of the packages recorded for the client in the installed-
    // packages table, ascending; the list is replaced.
    int GetClientInstalledPackagesFromPackageTbl(int clientId, std::vector<int>& packages);
    // Whether the client has a live (not soft-deleted) scheduled event of
    // the kind (NXIMScheduleKind).
    int IsScheduleExists(unsigned long clientId, int kind, bool& exists);

    // ---- Virtual-machine clients of a request
    // `xml` is a client-setup request; each client entry that names a client
    // (clientEntity clientName) gets that client's id in its clientEntity
    // when the domain knows a client of that name, and 0 when it does not.
    // The text is rewritten in place; everything else in it is kept. The
    // codec's error when the text does not parse, or the database error of
    // a lookup (the text is then unchanged).
    int verifyVMClientsInDB(std::string& xml);

    // ---- Package status, agent upgrade and uninstall checks of the application object
    // The configuration status of the package on the client: bit
    // NXIM_CONFIG_STATUS_APPTYPE when the client has a live agent (not marked
    // deleted) of one of the package's application types, bit
    // NXIM_CONFIG_STATUS_CLIENT_PROPS when the client properties record the
    // package, or one of its application types, as installed.
    int GetPackageConfigStatus(int clientId, int packageId, int& status);
    // Whether the package is installed on the client; whether the client has
    // an agent of one of the package's application types (`agentConfigured`;
    // agents marked deleted count only with `countDeletedAgent`); and the
    // configuration status as GetPackageConfigStatus gives it (0 when the
    // package is not installed).
    int GetPackageStatus(int clientId, int packageId, bool& installed, bool& agentConfigured, int& status,
                         bool countDeletedAgent);
    // 1 when the client has a live agent of one of the package's application
    // types, 0 otherwise.
    int GetAgentStatusByPackageId(int clientId, int packageId, int& status);
    // Whether the client's agent of the application type may move to the
    // release: not when a package of that type installed on the client is
    // supported for upgrades only up to an earlier release. False also when
    // that cannot be read; `errorString` then says why.
    bool canAgentBeUpgraded(int clientId, int appTypeId, int releaseId, std::string& errorString);
    // Whether the client's agent of the application type may be removed as
    // far as its Windows Kestrane associations go: not while a live
    // association needs it.
    int UnInstallKTAssociationCheck(int clientId, int appTypeId, bool& allowed);
    // Whether the package may be removed from the client: not while a package
    // that needs it is installed there. `dependents` names those packages
    // (catalogue names, else ids), separated by ", ".
    int UnInstallPkgDependencyCheck(int clientId, int packageId, bool& allowed, std::string& dependents);

    // ---- Configuration retrieval
    // Fills the response entry with what the domain records of the installed
    // client: its identity (id, name, host name), operating system, release
    // and installed packages. No stored secret is written. 100 for an
    // unknown client; the flag is accepted for the callers.
    int GetInstalledClientConfigAndPackages(unsigned long clientId, NXInstallManager::ClientsComposition* entry, bool);
    // Fills `entry` with what GetInstalledClientConfigAndPackages gives for
    // the client that `listed` holds (read by GetClientListBatch with its
    // configuration): the same fields, written the same way.
    static int FillClientConfigEntry(const NXIMListedClient& listed, NXInstallManager::ClientsComposition& entry);
    // The client's multi-cache path: 0 found, 100 none recorded (path
    // emptied).
    int GetMultiCachePathForClient(unsigned long clientId, std::string& path);

    // ---- Configured components and common information of a client's packages
    // Whether no component is configured on the client any more: it has no
    // agent that is not marked deleted, no agent at all when
    // `countDeletedAgents`, and, when `countInstalledPackages`, no package
    // recorded as installed.
    int AreAllComponentsDeconfiguredForClient(bool& allDeconfigured, unsigned long clientId,
                                              bool countInstalledPackages, bool countDeletedAgents);
    // The global filter choice of the client's first live default subclient
    // (lowest id): 2 when it follows the Hubnode's setting, else 1 or 0; 2
    // also when the client has no live default subclient.
    int GetGlobalFilterValueforGivenClient(unsigned long clientId, int& value);
    // The data storage policy of the client's first live default subclient
    // (lowest id); 100 (and `policyId` untouched) when it has none.
    int GetSPforGivenClient(unsigned long clientId, std::uint64_t& policyId);
    // Append one NXInstallManager::AvailableWebServers
    // (AvailableFileCacheServers) record per live client that has a package
    // named "Web Search Server" ("File Cache Server") in the catalogue
    // installed, by ascending client id; 100 when there is none.
    int GetAvailableWebSearchServers(CNMessageList& servers);
    // The live client that serves search for the clients' agents: the
    // lowest id of one with the "Web Search Server" package installed; 0
    // (with a result of 0) when there is none.
    int GetClientWithDesktopSearchServer(int& clientId);
    int GetAvailableFileCacheServers(CNMessageList& servers);
    // Fill the other half of an entity's identity: for a
    // NXInstallManager::PackageInformation the package name from its id (or
    // id from name), for a NxEntities::StoragePolicyEntity the live storage
    // policy's name (id), for a NxEntities::GenericEntity the names of its
    // storage and subclient policies (100 when the id or name is unknown);
    // for a NxEntities::ClientEntity with a client id of a known client that
    // client's name (and its host name when it has none), and for one without
    // a client id the id of the client of its name, else of its host name
    // (without regard to case): a client that is not known leaves the entity
    // as it is (0). NXDB_E_FORMAT for another class.
    int ConvertEntityIdToName(CNMessageBase& entity);
    int ConvertEntityNameToId(CNMessageBase& entity);
    // ---- Plans and client groups for the per-client driver and its entry points
    // The id of the plan of that name (without regard to case); 100 when none.
    int GetPlanIdByName(const std::string& planName, int& planId);
    // Appends the client groups (ClientGroupEntity, by name) to `groups`,
    // ordered by name. With `manageableOnly` set and a user id above 0, only
    // the groups that user may manage; a user id of 0 or less gets them all
    // (the caller decides whether such a requester may see them). 0, or an
    // error code of the database layer.
    int GetClientGroupList(int userId, int manageableOnly, CNMessageList& groups);
    // Whether the user (an id above 0) is activated on the laptop client for
    // a plan that exists: `enabled` false otherwise. The locale is accepted
    // for the callers. 0, or an error code of the database layer.
    int IsUserAssociatedPlanEnabled(unsigned long clientId, int userId, int localeId, bool& enabled);
    // ---- Client list and virtual machines discovered in bulk
    // Appends one NxEntities::ClientEntity (clientId, clientName, hostName)
    // per client of the domain that is not marked deleted, by ascending id:
    // of the release when `releaseId` is above 0, of every release
    // otherwise. The user id and the filter word are accepted for the
    // callers, which apply the bits they interpret themselves. 0 also when
    // there is none; nothing is appended on an error.
    int GetClientListByRelease(int userId, int releaseId, int filter, CNMessageList& clients);
    // What a list of the clients of `releaseId` (every release when 0 or
    // less) holds: how many clients, and how many package rows they have.
    int CountClientList(int releaseId, long long& clients, long long& packages);
    // The next clients of that list after client id `afterId`, in id order,
    // at most `limit` of them, into `batch` (emptied first), each with its
    // release and operating system; with `full` its packages too; with
    // `ownerUserId`
    // above 0 their owner status for that user. Two queries a batch (three
    // with the owners), whatever its size. 0 also when none is left.
    int GetClientListBatch(int releaseId, long long afterId, int limit, bool full, int ownerUserId,
                           std::vector<NXIMListedClient>& batch);
    // `xml` is a client-setup request of discovered virtual machines. Each
    // entry is resolved against the domain's clients (not marked deleted):
    // - a machine whose VM GUID (ClientProps vmGuid) a client records is
    //   that client: the entry gets its id, name and host name;
    // - an entry that states a client id keeps it when such a client
    //   exists, and gets 0 (no client) otherwise;
    // - any other entry is a new client: its client name, when a client or
    //   an earlier entry of the request has it already (without regard to
    //   case), becomes the first free "<name>_<n>" (n = 1, 2, ...).
    // `resolved` and `xml` get the resolved request. The codec's error when
    // the text does not parse, or the database error of a lookup (`xml` is
    // then unchanged).
    int resolveDupClientNamesForVSADiscovery(std::string& xml, NXInstallManager::ClientSetup& resolved);
    // ---- Server queries and generic requests
    // Whether the client was freshly installed on or before the release: its
    // recorded release is known (not 0) and not above `releaseId`. `value`
    // is the client's recorded release id (0 when not known). 100 when there
    // is no such client.
    int IsClientFreshlyInstalledOnOrBeforeRelease(unsigned long clientId, unsigned long releaseId, int& fresh,
                                                  int& value);
    // The release string of the client's recorded release ("11"); 100 when
    // the client or its release is not known. The two numbers are accepted
    // for the callers.
    int GetHNReleaseVersion(unsigned long clientId, int, int, std::string& version);
    // The installation directory of the Hubnode: the one recorded for its own
    // client (id 2), else the configured installation directory; empty (and
    // 0) when neither is known.
    int getHNInstallLocation(std::string& location);
    // Disables the library associations of the media agent (table
    // MM_LibraryMediaAgent); 0 also when it has none.
    int disableAssocLibraryForCustMA(unsigned long clientId);
    // The recorded client other than `clientId` whose client name (or, with
    // `byHostName`, whose network host name) is `name`, compared without
    // regard to case as the client lookups compare. Clients marked deleted
    // count: their rows keep their names and a reinstall brings them back.
    // 0 with that client's id, name and host name; 100 when there is none.
    int GetOtherClientByName(const std::string& name, bool byHostName, unsigned long clientId, unsigned long& otherId,
                             std::string& otherName, std::string& otherHost);

private:
    // The columns of a client's entry as a list writes it, from APP_Client
    // (as c) with its release and operating system; and the reading of such
    // a row into `listed`.
    static const char* const kListedClientColumns;
    static void readListedClient(const std::vector<DBValue>& row, NXIMListedClient& listed);

    // The client-entity halves of ConvertEntityIdToName / NameToId.
    int clientEntityIdToName(CNMessageBase& entity);
    int clientEntityNameToId(CNMessageBase& entity);

    DBtran* m_tran;
};
