#pragma once
// The request processor: executes one client-setup request on the Hubnode.
// The dispatcher builds one processor per request, sets the operation type,
// calls the operation method of the request and takes the response.
//
// Transactions: each client entry runs in a transaction of the processor's
// own (StartTransaction ... CompleteTransaction), unless the caller gave one,
// which is only borrowed and never started, committed or rolled back here.
// While an entry's transaction is open the request cache reads on it too, so
// that the cache sees the entry's own writes. A commit or rollback that fails
// leaves the transaction rolled back and deleted: the next entry always gets
// a fresh one. A transaction still open when the processor is destroyed (an
// operation that stopped midway) is rolled back and deleted then.
//
// One processor serves one request on one thread.
#include <memory>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/message/NXInstallManagerMessages.h"

class DBtran;
class NXInstallManagerClient;

// Named operation for the fault-injection hook: the allocation of an entry's
// transaction.
#define NXIM_OP_ALLOC_TRAN "NXInstallManagerClientProcessor::StartTransaction"
// Pause point for kill tests: an entry's own transaction has just committed
// (its rows are in the database; the response is not sent yet).
#define NXIM_PAUSE_ENTRY_COMMITTED "NXInstallManagerClientProcessor::CompleteTransaction.committed"

class NXInstallManagerClientProcessor {
public:
    NXInstallManagerClientProcessor(NXInstallManager::ClientSetup* request, DBtran* tran, std::string logName);
    NXInstallManagerClientProcessor();
    ~NXInstallManagerClientProcessor();
    NXInstallManagerClientProcessor(const NXInstallManagerClientProcessor&) = delete;
    NXInstallManagerClientProcessor& operator=(const NXInstallManagerClientProcessor&) = delete;

    void SetOperationType(NXInstallManager::KELOperationType type);
    // The response; the caller owns it from now on.
    NXInstallManager::ClientSetup* GetResponseData();

    // Opens the transaction of the next client entry unless one is there.
    // False when the entry has no transaction to work in (it could not be
    // allocated or started): the caller fails that entry.
    bool StartTransaction();
    // Commits or rolls back the processor's own transaction and deletes it;
    // `client`, when given, drops its pointer to it. False when the commit or
    // rollback failed (the transaction is then rolled back and deleted too).
    bool CompleteTransaction(bool commit, NXInstallManagerClient* client);

    void ClearError() { m_sError.clear(); }
    void SetError(const char* function, const char* text);
    const std::string& GetError() const { return m_sError; }

    // ---- Request-level validation and user rights
    bool InitializeAndValidateXML();
    bool FillMissingElements();
    bool ValidateGlobalInfoFromXml();
    bool CheckUserCapability();
    bool IsClientConfigAllowed();

    // ---- The Hubnode's own information in the response
    bool GetHubnodeInfo();
    bool GetHubnodeOEMInfo(NXInstallManager::OEMInfo* info);
    bool GethubnodeSQLInstanceInfo(NXInstallManager::SQLServerInfo* info);
    bool GetHubnodeClientAndHostName(NxEntities::ClientEntity* entity);
    bool GetMongoDBInfoFromRegistry(NXInstallManager::MongoDBInfo* info);
    // Fills the cache's Hubnode host name, GUID and client name from the
    // Hubnode's own client record: the code of the last read (0, or 100 and
    // the like when a value is not recorded), or kHNLookupFailed.
    long GetHNHostNameFromDB();
    static constexpr long kHNLookupFailed = 1000;

    // ---- Outcomes
    void SetGlobalError(long long code, const char* text, int level);
    std::string GetResultSummary();

    // ---- Hooks of the per-client driver for installs (none makes the run fail)
    // Before the loop: an upgrade of one physical client gets one more entry
    // for each cluster client on it that runs an older release. Always true.
    bool CheckAndIncludeClusterClientsForUpgrade();
    // After an entry that succeeded: the registration workflow of a client
    // freshly installed with the built-in certificate. False for an invalid
    // client id or a workflow that failed or could not be started.
    bool StartWorkFlowJobForMSPOrbis();
    // After the loop: the storage pools of the installed media agents' client
    // groups follow the groups' new members.
    void SyncUpStoragePoolWithClientGroupChanges(std::vector<unsigned long>& mediaAgentIds);

    // ---- Direct operations: auto-registration, saved responses, virtual clients
    // None opens a transaction: they work on the processor's (which may be
    // none) and answer in the response.
    bool GetAutoRegisterClientInfo();
    bool UpdateClientAutoRegStatus();
    bool GetClientXMLResponse();
    bool VerifyVMClientInfo();

    // ---- Per-client driver, operation entry points and the virtual-client uninstall follow-up
    using ClientOperation = bool (NXInstallManagerClient::*)();
    using PostOperation = bool (NXInstallManagerClientProcessor::*)();
    // Runs `operation` on a worker for each client entry of the request, in
    // a transaction of the entry's own; `postOperation` (may be null) runs
    // after an entry whose operation succeeded and its result replaces the
    // entry's. Entries appended to the request during the run are processed
    // too. Every entry's result goes into the response, then the request's
    // top-level error. Returns the result of the last entry that ran, false
    // when none ran.
    bool ProcessClientRequest(ClientOperation operation, const char* operationName, PostOperation postOperation);
    // The operations of the dispatcher (validation of the request, then the
    // client operation per entry).
    bool CheckInstallRequirements();
    bool CheckUnInstallRequirements();
    bool InstallClients();
    bool UnInstallClients();
    bool RetrieveClientsConfiguration();
    // GET_DEFAULT_XML: the request, completed with the defaults, becomes the
    // response (GetResponseData then returns the request itself).
    bool CreateXMLWithDefaultValues();
    // The client groups the requesting user may see, into the response: 0 or
    // 0x40001d0 when they cannot be read.
    unsigned int GetAllClientGroups();
    // After packages were uninstalled from a virtual client: when no physical
    // machine is mapped to it any more, appends an entry uninstalling the
    // virtual client itself to the request.
    bool DeConfigVirtualAndAssociatedClientsIfRequired();
    bool GetVirtualAndAssociatedClientToUninstall(std::vector<int>& clientIds);
    bool CreateXMLForClientUninstall(std::vector<int>& clientIds);
    // ---- Bulk VM clients, client list, synchronisation, deactivation, job status and patch operations
    // BULK_INSTALL_CLIENTS: creates the clients of the discovered virtual
    // machines that are no clients yet, and reports the known ones; runs
    // under a system-wide mutex per virtual-server instance.
    bool BulkInstallClients();
    // The name of the system-wide mutex of a virtual-server instance.
    static std::string VMClientCreationMutexName(unsigned int instanceId);
    // GET_CLIENT_LIST: the clients of a release, with their configuration or
    // their identity only, and the Hubnode's information.
    bool GetClientList();
    // The memory turn a client list takes for `clients` clients with
    // `packages` package rows (with `identityOnly`, their identities only),
    // in bytes, before its names are known.
    static std::size_t ClientListTurnCost(bool identityOnly, long long clients, long long packages);
    // The reports of clients, each through the per-client driver.
    bool SynchronizePackagesWithClient();
    bool SynchronizeOSInfoWithClient();
    bool DeactivateClients();
    bool UpdateThirdPartyPatches();
    bool SendJobStatus();
    // Patch-level reports run at most SPUpdateLockCount() at once.
    bool UpdateClientPatchInformation();
    // "UpdateFlags"/"nMAXInstallRequestCount", 50 when absent or 0.
    static unsigned long SPUpdateLockCount();
    // For a request from a remote peer: whether it was sent by a user who
    // logged in with this request and may manage installations on the
    // Hubnode. A refusal is written into the response (0x4000288).
    bool IsRemoteRequesterUserWithRight(const char* function);

private:
    // How the writing of a client list ended.
    enum class ListOutcome { Written, ReadFailed, OverLimit };
    // Writes the clients of the list into the response as text, straight
    // from their rows (see GetClientList).
    ListOutcome writeClientList(int userId, int release, int filter, bool remote);
    // Puts the text of "no user" (0x4000288) into m_szLocText: the login's
    // own answer ("login failed for user NAME") when the request brought a
    // login that failed, else the catalogue's text.
    void noUserText();
    // Validation (unless done), the worker operation on every entry, then the
    // request-level outcome.
    bool runReportOperation(const char* function, const char* startText, const char* successText, int textLevel,
                            ClientOperation operation, const char* operationName, bool validated);

public:
    // Whether the request created the client of its first entry (the
    // client a pushed response goes to) for a remote peer that nothing
    // identified (NXCache::IsClientCreatedForUnidentifiedPeer): a push of
    // the response then goes only to the address the request came from.
    bool IsFirstClientCreatedForUnidentifiedPeer() const { return m_bFirstClientForUnidentifiedPeer; }
    // Whether the entry's trust check admitted the requester for the client
    // of the first entry (a user with the right on it, or its credential).
    // A remote peer's response that was not admitted there is pushed only
    // back to the peer, never to the client the request names.
    bool IsFirstEntryRequesterAdmitted() const { return m_bFirstEntryAdmitted; }
    // The numeric address of the remote peer the request came from; empty
    // for any other. A client that the request registers for a peer that
    // nothing identifies is bound to it for every later push.
    void SetPeerAddress(const std::string& address) { m_peerAddress = address; }

    // For the callers and their tests.
    NXCache& GetCache() { return m_cache; }
    DBtran* GetDBTran() const { return m_pDBTran; }
    bool IsInitialized() const { return m_bInitialized; }

private:
    bool InitializePrivate();
    // The response's top-level error element, created when absent.
    NXInstallManager::KELError* responseError();
    // Rolls back and deletes the processor's own transaction, if any.
    void dropOwnTransaction();
    // Steps of the per-client driver: after an entry's operation succeeded,
    // the plan, company, roles, user and firewall follow-ups; after one
    // failed, the package records a client removed on its own.
    void afterClientSucceeded(NXInstallManagerClient& worker, NXInstallManager::ClientsComposition& input,
                              int operation, std::vector<unsigned long>& mediaAgentIds);
    void revokeCertificatesAfterCommit();
    void addFirewallBlob();
    // Tells the requester's message-queue subscription that the client was
    // installed; a failure is only logged.
    void pushSubscriptionMessage(std::int64_t subscriptionId);
    void removeRemoteClientPackages(unsigned long index, bool admitted);
    // Validation of the request, then `operation` for each entry; the start
    // and success texts are logged under `function`.
    bool runPerClientOperation(const char* function, const char* startText, const char* successText,
                               ClientOperation operation, const char* operationName, PostOperation postOperation);
    void finishResponse(bool lastResult, bool anySuccess, bool allSucceeded, const char* operationName,
                        std::vector<unsigned long>& mediaAgentIds);

    NXInstallManager::ClientSetup* m_pRequest = nullptr;
    NXInstallManager::ClientSetup* m_pResponse = nullptr;
    NXCache m_cache;
    DBtran* m_pDBTran = nullptr;
    NXKelLog m_log;
    bool m_bTranStarted = false;
    bool m_bInitialized = false;
    std::string m_sError;
    char m_szLocText[2048] = {};
    bool m_bClientNamesUpdated = false;
    // Whether the request itself said it comes from the client (remoteClient
    // set before validation completes the request, which marks every request
    // without it as remote).
    bool m_bRemoteClientGiven = false;
    bool m_bFirstClientForUnidentifiedPeer = false;
    bool m_bFirstEntryAdmitted = false;
    std::string m_peerAddress;
    // Records, in the entry's transaction, where pushes to the entry's client
    // may go after a registration (see SetPeerAddress); false when the write
    // failed.
    bool UpdatePushBinding();
    // The caller's transaction (borrowed), and the entry's own one.
    DBtran* m_pCallerTran = nullptr;
    std::unique_ptr<DBtran> m_ownTran;
};
