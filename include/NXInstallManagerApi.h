#pragma once
// The exported API of libNxInstallMgr.so: every entry point the host, the
// tools and sibling libraries may call, and permFlag. Each entry has a
// function type of its own (<entry>Fn); the entry is declared through that
// type with C linkage, its definition repeats `extern "C"`, and the host
// casts the address it looks up to a pointer of that type. A definition or a
// host pointer whose signature differs from the type here therefore fails to
// compile ("conflicting declaration of C function", or a pointer of another
// type). Some entries take C++ types (std::string, std::vector, message
// classes); they keep C linkage for their plain symbol names, as the host
// looks them up by name.
//
// intake/, lifecycle/ and cluster/ reach each other's entries (the request
// pipeline, the push to a client) only through this header. The list of
// exported names that the library test compares with the library's dynamic
// symbols is tests/fixtures/intended_exports.txt.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NXInstallExport.h"
#include "platform/base/CZuString.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

class CNxNetwork;
class DBtran;
struct NXWorkQueueItem;

// Rule documents of the virtual-server agent by subclient id.
using NXVSADocumentMap = std::map<unsigned long, std::string>;
// The agent's old content by subclient id: per machine its GUID (one leading
// "\" removed) and its stored property value.
using NXVSAOldContentMap = std::map<unsigned long, std::vector<std::pair<std::string, std::string>>>;

// The address of `entry` as a pointer of its type here, from `lookup`, a
// callable that takes the entry's name and gives its address (null when the
// library lacks it). Name and type come from the one token, so a host
// pointer cannot take a type other than the entry's.
#define NX_API_ENTRY(lookup, entry) reinterpret_cast<decltype(&entry)>(lookup(#entry))

extern "C" {

// Mode given to directories that the library creates (0755 unless the host
// changes it before any directory is made).
NX_EXPORT extern int permFlag;

// ---- Passwords -----------------------------------------------------------
// Encrypted text to plain text; results as UtilEncrypt.
using UtilDecryptFn = int(const char* encrypted, std::string& result);
// Entry points of the host. Each converts `input` into a new array stored through `output` (the caller
// releases it with delete[], also after a failure once an array is stored)
// and returns 0; on failure it writes a text of at most
// NX_PASSWORD_ERROR_TEXT_SIZE bytes into `errorText` and returns -1. A null
// input or output pointer is refused before anything is stored.
// NXDecryptPassword also refuses an empty input and one longer than
// NX_MAX_ENCRYPTED_PASSWORD.
using NXPasswordConvertFn = int(const char* input, char** output, char* errorText);
// Converts, in place, the password of every client record of the request
// (clients / clientInfo / client / password) from the version-8 to the
// version-3 form. 0 when done (also for a request without entries); -22 at
// the first entry that fails, with the converter's text in `error`: the
// entries before it stay converted, the rest are untouched. Entries without
// client information, client record or password are skipped.
using ReEncryptInputRequestNetPwdV8ToV3Fn = int(NXInstallManager::ClientSetup*& request, std::string& error);

NX_EXPORT UtilDecryptFn UtilDecrypt;
NX_EXPORT NXPasswordConvertFn NXEncryptPassword;
NX_EXPORT NXPasswordConvertFn NXEncryptPassword_V8;
NX_EXPORT NXPasswordConvertFn NXPasswordConvert_V8ToV3;
NX_EXPORT NXPasswordConvertFn NXPasswordConvert_V3ToV8;
NX_EXPORT NXPasswordConvertFn NXDecryptPassword;
NX_EXPORT ReEncryptInputRequestNetPwdV8ToV3Fn ReEncryptInputRequestNetPwdV8ToV3;

// ---- Requests as XML text ------------------------------------------------
// Reads `xml` into `request`. 0 on success; -1 with `error` set to "Invalid
// input given." (null request), "Failed to initialize XML." or "Failed to
// unserialize XML" otherwise (`error` is not touched on success). No code of
// the library calls it.
using ConvertStringToClientSetupFn = int(std::string xml, NXInstallManager::ClientSetup* request, std::string& error);
NX_EXPORT ConvertStringToClientSetupFn ConvertStringToClientSetup;

// ---- Schedules -----------------------------------------------------------
using GetSchedTimeAfterBiasFn = bool(int kind, unsigned long time, unsigned long& unused, std::string& zoneName,
                                     int& timeOfDay, int& weekdayBit, std::string& errorText);
using ConvertScheduleToTaskFn = bool(unsigned long scheduleId, char* errorText, std::size_t errorSize, DBtran* tran);
// Sets `zoneName` to the display name of the domain's time zone (or
// NX_DEFAULT_SCHEDULE_TIME_ZONE when it has none). When `kind` is above 0,
// also sets, from the local time of `time` (seconds since 1970), `timeOfDay`
// to the seconds after local midnight (to the minute) and `weekdayBit` to
// 1 << day of the week (Sunday 0x1 ... Saturday 0x40); otherwise both keep
// their values. `unused` is not written. False, with "Could not find Orbis
// Timezone property" in `errorText`, when the domain's zone cannot be read.
// Safe from any thread.
NX_EXPORT GetSchedTimeAfterBiasFn GetSchedTimeAfterBias;
// Converts the schedule `scheduleId` into a task on `tran` with the schedule
// converter (libSchedToTaskApi.so in the base home directory, loaded for the
// call). True when done; otherwise false with a text in `errorText`, a
// buffer of `errorSize` bytes (a longer text is cut; nothing is written to a
// null buffer or one of size 0).
NX_EXPORT ConvertScheduleToTaskFn ConvertScheduleToTask;

// ---- The request pipeline ------------------------------------------------
// The one entry of a client-setup request on the Hubnode. `request` is a
// ClientSetup; `response` is created when null, and the caller owns it.
// lifecycle/ and cluster/ run their internal requests through it.
using ProcessClientSetupRequestOnHNFn = int(void* request, CNMessageBase** response);
// Converts the request in place: 0, or -10 when it does not survive the
// conversion (it is then unchanged).
using MassageClientSetupRequestFn = int(void** request);
// Pushes a stored response (a structClientResponse, owned and freed here)
// and deletes its record once delivered. The push goes only to the address
// the record confines its response to, when it has one, and not at all when
// the record cannot be read. A null record returns at once.
using HandleSendClientResponseFn = void*(void* record);
NX_EXPORT ProcessClientSetupRequestOnHNFn ProcessClientSetupRequestOnHN;
NX_EXPORT MassageClientSetupRequestFn MassageClientSetupRequest;
NX_EXPORT HandleSendClientResponseFn HandleSendClientResponse;

// ---- Sessions, uploads, queries ------------------------------------------
// Serves one session of the install protocol until receiving fails or a
// message of an unknown type arrives. The second argument is not used.
using NXInstallManagerMessageHandlerFn = void(CNxNetwork* session, char* data);
// Answers a file-upload message (`request`: the bytes of its
// nxsFilexferRequest record and of the credential after it, as the session
// layer received them) on the session: the file lands in the upload
// directory. A remote peer must present a client's credential or an
// authenticated user; a local peer presents nothing. 0 when the file was
// stored, -1 when it was refused or the session failed.
using ReceiveFileFromClientFn = int(CNxNetwork* session, char* request);
// Fills `request` (a ClientSetup) with the common parts of a request that
// this server builds and one client entry for `clientEntity` (a
// NxEntities::ClientEntity, completed from the database). False for an entity
// without id, name and host name, and when the client password cannot be
// encrypted.
using CreateGenericClientSetupObjectFn = bool(CNMessageBase* clientEntity, CNMessageBase* request);
// Decides whether a user may install the client: `allowed` (false first).
// 0 when a decision was reached, else the code of the step that failed.
using CanUserInstallClientFn = int(const char* clientName, const char* hostName, std::int64_t jobId,
                                   const char* authentication, bool& allowed, DBtran* tran);
// Answers one server query (a KelServerQueryRequest); `response` is created
// when null, and the caller owns it. 0 answered, 246 the request cannot be
// processed, 255 the query failed.
using ProcessServerQueryRequestOnHNFn = int(CNMessageBase* request, CNMessageBase** response);
NX_EXPORT NXInstallManagerMessageHandlerFn NXInstallManagerMessageHandler;
NX_EXPORT ReceiveFileFromClientFn ReceiveFileFromClient;
NX_EXPORT CreateGenericClientSetupObjectFn CreateGenericClientSetupObject;
NX_EXPORT CanUserInstallClientFn CanUserInstallClient;
NX_EXPORT ProcessServerQueryRequestOnHNFn ProcessServerQueryRequestOnHN;

// ---- The host's start-up, stop and work queue ----------------------------
// A step without arguments that reports success (the host's start-up steps,
// the baseline refresh, the agent upgrade of the Hubnode's client).
using NXHostStepFn = bool();
// Waits up to `timeoutMs` until no saved request is being processed; true
// when none is.
using WaitSavedInstallRequestsFn = bool(unsigned int timeoutMs);
// A work item that the host takes off the work queue, one entry point per
// work token (37, 4, 5 and the registry settings). True when the item is
// done; false keeps it as failed with `reason` (no secret in it).
using NXWorkItemFn = bool(const NXWorkQueueItem& item, std::string& reason);
using CreateCACertificateFn = bool(int reserved, std::string& errorText, DBtran* tran);
// Start-up work of the host: queues the stored responses whose work item
// could not be queued, and hands the saved requests that were left
// unprocessed to the saved-request workers. True when both were done.
NX_EXPORT NXHostStepFn ResumeSavedInstallRequests;
NX_EXPORT WaitSavedInstallRequestsFn WaitSavedInstallRequests;
// Records this Hubnode as the connection row of domain 2 and makes sure the
// default rule (active, target 2) exists, in one transaction of its own.
// True when it was committed; a failed write rolls everything back.
NX_EXPORT NXHostStepFn UpdateAutoRegisterHNInfo;
NX_EXPORT NXWorkItemFn DeliverQueuedInstallResponse;
NX_EXPORT NXWorkItemFn ProcessClientUpgradedWorkItem;
NX_EXPORT NXWorkItemFn ProcessClientNetworkWorkItem;
// The work item of token WQ_TOKEN_REGISTRY_SETTINGS: sends the item's client
// the registry settings waiting for it. True when the client took them (the
// push is then done) or when none wait; false with `reason` otherwise (the
// push stays).
NX_EXPORT NXWorkItemFn DeliverRegistrySettingsWorkItem;
// True when everything exists or was made. False with a one-line reason in
// `errorText`. The first argument is not used (callers pass the previous
// release id of the Hubnode's client).
NX_EXPORT CreateCACertificateFn CreateCACertificate;

// ---- Requests to clients -------------------------------------------------
using SendNXInstallRequestToClientFn = int(void* request, CNMessageBase** response, bool bypassFirewall);
using RemoteClientUpdateFn = int(int clientId, char* newHubnodeName, char* hubnodeHostName, char* reportClientName,
                                 char* remoteHostName, char* clientPassword, const char* jobResultsDir, void* tran,
                                 unsigned long ciServerValue1, unsigned long ciServerValue2, bool alternateEntity,
                                 const char* clientName, const char* physicalNodeHostName,
                                 const char* hubnodeEntityNewName, const char* altClientName, const char* altHostName);
using ConfigurePreImagedClientFn = int(NxEntities::ClientEntity& client, int port, bool skipParsing,
                                       bool contactDirectly, std::string& path, NxEntities::UserEntity& user);
using RegisterClientToNewOBFn = int(unsigned long userId, unsigned long localeId, int clientId, int targetDomainId,
                                    CNMessageBase* registrationInfo, CZuString* errorText);
using NXClientDiscoveryFn = int(void* request, CNMessageBase** response);
using SynchPackagesWithRemoteClientsFn = int(CNMessageBase* request, CNMessageBase** response);
// Sends `request` (a NXInstallManager::ClientSetup built in this process)
// to the client of each of its entries, one after the other, each client
// getting the whole request with only its own entry, and stores the merged
// response (a ClientSetup the caller frees, on every path) in `*response`.
// `bypassFirewall` goes to the session.
//
// Addressing: an entry goes to its client entity's host name, at the
// client's ports when the entry carries them (else the defaults: every entry
// starts from the defaults); a cluster-group entry (operation types 24, 25)
// to its first physical node, under that node's installation instance; an
// update of a virtual client (27) with physical nodes to its first node; a
// dock (18) of a failover Hubnode's placeholder is not sent at all.
//
// A client that cannot be reached, does not answer in time, answers with a
// broken message, or answers about another client than the one asked (by
// client name, or by host name for a dock) gets a failure entry: its client
// entity as asked, its physical nodes, and an error of level 2 with the
// session's code (-1 when the session recorded none) and text. The entries
// of an answer that is taken carry the Hubnode's client id of the entry they
// answer. The request-level code is -1 when any client failed or reported a
// request-level error, else 0.
//
// 0 when every entry was attempted; NX_REMOTE_REQUEST_INVALID for a null or
// unwritable request, one without operation type or without client entries,
// an entry without host name (or a cluster-group entry without a physical
// node with one; the entries merged before it stay in the response), and a
// request that came from a remote peer: only requests made on this Hubnode
// are sent on to clients. The process-wide installation focus, which the
// request's instance (or a cluster node's) takes while the call runs, is put
// back when it returns.
NX_EXPORT SendNXInstallRequestToClientFn SendNXInstallRequestToClient;
// Updates a recorded client's settings on the client itself. The client is
// found by `clientId` (above 0), else by `clientName`, else by
// `remoteHostName` (a host name; used as it is when no client has it), and
// reached at its recorded host and port, or at `remoteHostName` when given.
// The request names the Hubnode (`newHubnodeName`, `hubnodeHostName`, and
// `hubnodeEntityNewName` in the Hubnode entity's new-name field) unless
// `alternateEntity` is set, in which case the client-properties entity
// (`altClientName`, `altHostName`) goes instead; it carries the client's
// new name `reportClientName`, its password `clientPassword` (clear text,
// encrypted here and never logged), its job-results directory and the two
// content-indexing server values. With a client id and
// `physicalNodeHostName`, the request goes to that physical node. Once the
// client accepted the update and `newHubnodeName` is given, the firewall
// configuration of the client follows the new Hubnode name. `tran` is used
// for the reads of client records (null: none). 0 success, -1 failure.
NX_EXPORT RemoteClientUpdateFn RemoteClientUpdate;
// Registers the pre-imaged client `client` (its client id, name, host name;
// written back with the id and names the registration gave it). With
// `contactDirectly` the machine is docked at its communication-service port
// `port`; otherwise the client is registered from the pre-image file at
// `path` (from the identity alone with `skipParsing`) and marked
// pre-configured. `user` is the requesting user (its user id goes into the
// request and the audit record). 0 on success, -1 on any failure.
NX_EXPORT ConfigurePreImagedClientFn ConfigurePreImagedClient;
// Moves client `clientId` to domain `targetDomainId`, for user `userId` in
// locale `localeId`. `registrationInfo` (a
// NXInstallManager::ClientRegistrationInfo, may be null) gives the account
// the client logs in with at the target and the organization's authorization
// code; either may be absent, and the configuration's own are sent then.
//
// The target must be a known domain other than this one (a domain id above
// 2, not this Hubnode's, with connection data in APP_OrbisInfo); otherwise
// nothing is sent (NX_MSG_MOVE_TARGET_UNKNOWN). The client is uninstalled
// here only once it answered the request to register there without error; a
// client that refused or did not answer stays registered here unchanged.
// The uninstall here runs for `userId` itself: it carries neither the
// administrator's id that the request to the client carries, nor the
// account, authorization code or GUID that went to the client. When that
// uninstall fails, its error is the result and the client's package records
// here are removed all the same (the client has left), its client record
// stays.
//
// 0 on success; otherwise an error code with its text in `errorText` (when
// not null): 0x40000c0 for an unknown client, the code of the configuration
// read, of the client's answer (-1 when it did not answer) or of the
// uninstall.
NX_EXPORT RegisterClientToNewOBFn RegisterClientToNewOB;
// Sends `request` (a ClientSetup built by the host) to its clients and
// stores the merged response in `*response` (owned by the caller); each
// entry of a client that answered gets its discovery status as its error
// code, an entry of a client that could not be reached stays as it is. The
// result of SendNXInstallRequestToClient when not 0, else 0.
NX_EXPORT NXClientDiscoveryFn RetrieveRemoteClientConfigForDiscovery;
// As RetrieveRemoteClientConfigForDiscovery, with the foreign-domain status
// (0, 102 or 200) as each answering entry's error code.
NX_EXPORT NXClientDiscoveryFn CheckClientPartOfForeignOrbis;
// Fetches the package lists of the clients of `request` (a ClientSetup built
// by the host; each entry names its client by its client name, so that the
// report is applied only to that client: -1 otherwise) and applies them here as one
// package synchronisation, whose response goes to `*response` (owned by the
// caller). All or nothing on the fetch: when one client failed, nothing is
// applied. 0, or -1.
NX_EXPORT SynchPackagesWithRemoteClientsFn SynchPackagesWithRemoteClients;

// ---- Reconfigure and upgrade ---------------------------------------------
using ReconfigureClientFn = int(unsigned long userId, unsigned long localeId, const char* clientName, int clientId,
                                int packageId, DBtran* tran, std::string& errorText);
using UpgradeClientFn = int(unsigned long userId, unsigned long localeId, const char* clientName, int clientId,
                            DBtran* tran);
using UpgradeAllDeconfiguredClientsFn = int(const char* instanceName, int releaseId);
using CanClientBeUpgradedFn = bool(unsigned long clientId, unsigned long jobId, std::string& errorText, DBtran* tran);
using CheckForUpdatesAlertsFn = void();
// Re-runs the configuration of the client's packages (the client given by
// name, or else by an id of 1 or more): all of them when `packageId` is 0 or
// below, else that package and its add-on package when the client has it.
// Packages that depend on a media agent are never reconfigured; they and the
// packages not asked for are removed from the install request. When nothing
// is left to reconfigure (also when the requested package is not on the
// client) the result is NX_MSG_NO_PACKAGES_TO_RECONFIGURE with the text
// "There are no packages to reconfigure". `errorText` receives the text of a
// failure when one is known.
NX_EXPORT ReconfigureClientFn ReconfigureClient;
// Raises one client (by name, or else by an id of 1 or more) to the current
// release; a client already there is sent nothing (0).
NX_EXPORT UpgradeClientFn UpgradeClient;
// Records the current release on the clients that an older release left
// de-configured (those the database reader lists for `releaseId`: recorded
// release known and below it) and leaves them de-configured: each is
// configured with the current release and then de-configured again. A
// client that fails at any step is reported in the log by id and name and
// left out of the later steps; the others go on. 0 when every client was
// done; otherwise the code of the first client that failed, or the code of
// a step that failed as a whole (-1 when there was no answer).
NX_EXPORT UpgradeAllDeconfiguredClientsFn UpgradeAllDeconfiguredClients;
// Refreshes the baselines of every client's packages (see
// NXInstalledPackages::UpdateBaselineWithClientVersionStrUpdated). False
// when the bulk update failed.
NX_EXPORT NXHostStepFn UpdateBaseline;
// Has an update alert raised for every client whose packages are behind
// this Hubnode's release (NXUpdates::AlertIfUpdatesNeeded). Failures are
// only logged.
NX_EXPORT CheckForUpdatesAlertsFn CheckForUpdatesAlerts;
// Asks the pipeline, without changing anything, whether the client could be
// upgraded to the current release (CHECK_INSTALL_REQUIREMENTS for its
// installed packages). True when the check reports no error; otherwise
// `errorText` says why.
NX_EXPORT CanClientBeUpgradedFn CanClientBeUpgraded;
// Upgrades the virtual-server agent content of the Hubnode's own client
// (client 2) from its recorded previous release (0 when none is recorded).
NX_EXPORT NXHostStepFn UpgradeVirtualServerAgentOnHN;

// ---- The virtual-server agent's content upgrade --------------------------
// Each on the caller's thread with a handler of its own and a transaction of
// its own; 1 for success, 0 for failure.
using NXVirtualServerAgent_UpgradeTestFn = int(unsigned long backupSetId, NXVSADocumentMap* contents,
                                               NXVSADocumentMap* filters, NXVSAOldContentMap* oldContents);
using NXVirtualServerAgentClientFn = int(unsigned long clientId);
// The rule documents of one backup set into `contents` and `filters`, and,
// when that succeeded, its old content into `oldContents`. Writes nothing.
NX_EXPORT NXVirtualServerAgent_UpgradeTestFn NXVirtualServerAgent_UpgradeTest;
// Converts and writes the content of every subclient of the client's agent
// (no release check, no upgrade mark), verifies what was written and
// commits only a whole, verified conversion; anything else is rolled back.
NX_EXPORT NXVirtualServerAgentClientFn NXVirtualServerAgent_UpgradeContent;
// Whether the stored content documents of the client's agent are the ones
// its old content gives: 0 on a mismatch or a failed read. Writes nothing.
NX_EXPORT NXVirtualServerAgentClientFn NXVirtualServerAgent_UpgradeCheck;

// ---- The clustered Hubnode -----------------------------------------------
// Node lists are vectors of node names that are already formatted.
using UpgradeClusterHNFn = int(const char* instanceName);
using MigrateStandAloneToClusterHNFn = int(const char* instanceName, const char* serverName,
                                           std::vector<std::string>& nodes, DBtran* tran);
using MigrateClusterToNewClusterFn = int(const char* instanceName, const char* serverName,
                                         std::vector<std::string>& nodes);
// The node names as one comma-separated text.
using NXClusterNodeTextFn = int(const char* instanceName, const char* serverName, const char* nodes);
using MarkDeleteAllHNPhysicalClientsFn = int(const char* instanceName, const char* serverName);
using DeconfigAgentsOnPhysicalClientFn = int();
using GetHNIndexCacheFn = int(std::string& location, std::string& userName, std::string& password);
using GetPhysicalNodeNameFormattedFn = std::string(const std::string& name);
using CleanUpVMToPMMapForHNFn = int(DBtran* tran);
using DecommissionNodesFn = int(const std::vector<int>& nodeIds, const std::vector<std::string>& newNodes,
                                DBtran* tran);
// Upgrades a clustered Hubnode: the nodes it runs on (the clients mapped to
// client 2) are installed again through the pipeline, for the Hubnode's
// client name, and mapped to client 2. 0 also when it has no nodes.
NX_EXPORT UpgradeClusterHNFn UpgradeClusterHN;
// Registers the given (already formatted) node names as clients, maps each
// registered node to client 2, deletes client 2's package rows other than
// the database packages' and marks client 2 virtual. `tran` may be null; it
// carries the map entries, the package-row deletion and the virtual mark,
// while the registration runs in the pipeline's own transactions.
NX_EXPORT MigrateStandAloneToClusterHNFn MigrateStandAloneToClusterHN;
// As above, with the node names as one comma-separated text.
NX_EXPORT NXClusterNodeTextFn MigrateStandAloneToClusterHN_2;
// Decommissions the current nodes and empties the map of client 2 in one
// transaction of its own, then registers the new nodes as a stand-alone
// migration does.
NX_EXPORT MigrateClusterToNewClusterFn MigrateClusterToNewCluster;
// As above, with the node names as one comma-separated text.
NX_EXPORT NXClusterNodeTextFn MigrateClusterToNewCluster_2;
// Uninstalls the node clients mapped to client 2, marks them deleted with
// their package rows removed, clears client 2's virtual mark and package
// rows and empties its map.
NX_EXPORT MarkDeleteAllHNPhysicalClientsFn MarkDeleteAllHNPhysicalClients;
// De-configures the agents of the former nodes of the cluster (the clients
// a move renamed "<name>_Decommissioned" that still hold packages). 0 also
// when there is none; -1 when they cannot be read; otherwise the answer's
// request-level error code.
NX_EXPORT DeconfigAgentsOnPhysicalClientFn DeconfigAgentsOnPhysicalClient;
// The index-cache location of the Hubnode's client, the account that guards
// it and the account's password as the media-management store keeps it. 0
// with the outputs set, or -1. The password is never logged.
NX_EXPORT GetHNIndexCacheFn GetHNIndexCache;
// A node name as the cluster's clients carry it: "_Node" is appended unless
// the name's first "_Node" is at its very end.
NX_EXPORT GetPhysicalNodeNameFormattedFn GetPhysicalNodeNameFormatted;
// Removes every map entry of client 2 on `tran` (may be null).
NX_EXPORT CleanUpVMToPMMapForHNFn CleanUpVMToPMMapForHN;
// Renames the clients `nodeIds` with the suffix "_Decommissioned" on name
// and host name, leaving alone a client whose name is one of `newNodes`.
NX_EXPORT DecommissionNodesFn DecommissionNodes;

// ---- Cluster groups ------------------------------------------------------
using NXClusterGroupConsoleFn = int(std::string& request, std::string& response);
using ConvertClientSetupToGenericResponseFn = int(std::string& groupName, NXInstallManager::ClientSetup* response,
                                                  App::GenericResponse*& generic);
// Runs the console request given as XML text in `request` (not changed) and
// overwrites `response` with the summary: the configure summary followed by
// the de-configure summary, or, when there is no configure summary, the
// pre-configure summary followed by the de-configure summary.
// Result: -10 for a request that does not parse; the forming result (0, -1,
// -10) when no request was formed; otherwise the push result of the last
// pass that ran (0 done; -1 when the Hubnode refused or every client failed
// on one side).
NX_EXPORT NXClusterGroupConsoleFn ConfigureOrDeConfigureClusterGroupOnClient;
// Log that a request came and return 0; neither argument is read or changed.
NX_EXPORT NXClusterGroupConsoleFn ConfigureClusterGroupOnClient;
NX_EXPORT NXClusterGroupConsoleFn DeConfigureClusterGroupOnClient;
// The results of `response` as a generic console response (created into
// `generic`, which the caller then owns; one it held before is freed first):
// one entity result per entry that names its group and a physical node, with
// the node's client name, the entry's error code and error text. A response
// without entries gives one result naming `groupName` with the request-level
// error (-1 when the response has none).
NX_EXPORT ConvertClientSetupToGenericResponseFn ConvertClientSetupToGenericResponse;

} // extern "C"
