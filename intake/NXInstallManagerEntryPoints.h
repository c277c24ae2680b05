#pragma once
// Entry points of the intake that the host calls besides the request
// pipeline: the network message loop, file uploads, the generic request
// skeleton, install permission, server queries and the host's start-up
// work; and the answer functions of the server queries.
#include <cstdint>
#include <string>

#include "foundation/NXInstallExport.h"
#include "platform/message/NXInstallManagerMessages.h"

class CNxNetwork;
class DBtran;
struct NXWorkQueueItem;

// Network message types of the install protocol.
inline constexpr unsigned long MSG_TYPE_CLIENT_SETUP = 0x85fa552;
inline constexpr unsigned long MSG_TYPE_SERVER_QUERY = 0x880efa5;
inline constexpr unsigned long MSG_TYPE_DISCONNECT = 0x9000102;
inline constexpr unsigned long MSG_TYPE_FILE_UPLOAD = 0x9000308;

extern "C" {
// Serves one session of the install protocol until receiving fails or a
// message of an unknown type arrives. The second argument is not used.
NX_EXPORT void NXInstallManagerMessageHandler(CNxNetwork* session, char* data);

// Answers a file-upload message (`request`: the bytes of its
// nxsFilexferRequest record and of the credential after it, as the session
// layer received them) on the session: the file lands in the upload
// directory. A remote peer must present a client's credential or an
// authenticated user; a local peer presents nothing. 0 when the file was
// stored, -1 when it was refused or the session failed.
NX_EXPORT int ReceiveFileFromClient(CNxNetwork* session, char* request);

// Fills `request` (a ClientSetup) with the common parts of a request that
// this server builds and one client entry for `clientEntity` (a
// NxEntities::ClientEntity, completed from the database). False for an entity
// without id, name and host name, and when the client password cannot be
// encrypted.
NX_EXPORT bool CreateGenericClientSetupObject(CNMessageBase* clientEntity, CNMessageBase* request);

// Decides whether a user may install the client: `allowed` (false first).
// 0 when a decision was reached, else the code of the step that failed.
NX_EXPORT int CanUserInstallClient(const char* clientName, const char* hostName, std::int64_t jobId,
                                   const char* authentication, bool& allowed, DBtran* tran);

// Answers one server query (a KelServerQueryRequest); `response` is created
// when null, and the caller owns it. 0 answered, 246 the request cannot be
// processed, 255 the query failed.
NX_EXPORT int ProcessServerQueryRequestOnHN(CNMessageBase* request, CNMessageBase** response);

// Start-up work of the host: queues the stored responses whose work item
// could not be queued, and hands the saved requests that were left
// unprocessed to the saved-request workers. True when both were done.
NX_EXPORT bool ResumeSavedInstallRequests();
// Waits up to `timeoutMs` until no saved request is being processed; true
// when none is.
NX_EXPORT bool WaitSavedInstallRequests(unsigned int timeoutMs);

// Work items that the host takes off the work queue, one entry point per
// work token (37, 4, 5). True when the item is done; false keeps it as
// failed with `reason` (no secret in it).
NX_EXPORT bool DeliverQueuedInstallResponse(const NXWorkQueueItem& item, std::string& reason);
NX_EXPORT bool ProcessClientUpgradedWorkItem(const NXWorkQueueItem& item, std::string& reason);
NX_EXPORT bool ProcessClientNetworkWorkItem(const NXWorkQueueItem& item, std::string& reason);
}

// Results of ProcessServerQueryRequestOnHN.
inline constexpr int NX_QUERY_ANSWERED = 0;
inline constexpr int NX_QUERY_NOT_PROCESSED = 246;
inline constexpr int NX_QUERY_FAILED = 255;

// ---- Answer functions of the server queries ---------------------------------
// Each returns 0 for success, otherwise the code of the call that failed.
int GetOSInfo(unsigned long clientId, NXInstallManager::KelOSType& osType);
int GetClientJobStatus(const char* clientName, unsigned long clientId, unsigned long appType, bool& running);
int IsJobRunningForClient(const char* clientName, unsigned long clientId, unsigned long appType, bool& running);
int IsClientFreshlyInstalledOnOrBeforeRelease(unsigned long clientId, unsigned long releaseId,
                                              NXInstallManager::KelServerQueryResponse* response);
int GetHNVersion(std::string& version);
int GetHNCustomerDBMode(bool& customerDBMode);
int GetHNInstallLocation(std::string& location);
int disableAssocLibraryForCustMA(unsigned long clientId);
