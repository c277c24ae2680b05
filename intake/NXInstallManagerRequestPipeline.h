#pragma once
// The client-setup request pipeline on the Hubnode: conversion of a request,
// redirection to another domain, pre-processing, saving for background work,
// dispatch on the operation type under the request semaphore, and the
// asynchronous return of responses to clients.
#include <cstddef>
#include <functional>
#include <string>

#include "include/NXInstallManagerInternal.h"
#include "platform/message/NXInstallManagerMessages.h"

class NXCache;

// ---- The remote peer of a request -------------------------------------------

// What the message loop knows of the peer a request came from, and what the
// processing tells back about a push of the answer.
struct NXRequestPeer {
    // The numeric address of the remote peer (TCP); empty for the local
    // socket and for requests built in-process.
    std::string address;
    // Set by the processing: a response pushed for the request goes only to
    // `address` (and nowhere when it is empty). So for a remote peer unless
    // the processing admitted it for the client of the first entry; and when
    // the request created that client for a remote peer that nothing
    // identified.
    bool pushOnlyToPeer = false;
    // Whether the answer goes back over a confidential session (the local
    // socket or an encrypted TCP session).
    bool confidential = false;
};

// The only address a push of the answer may go to ("" for the client's
// recorded host). False when the answer must not be pushed at all: it may go
// only to the peer, whose address is not known.
bool NXPushAddressFor(const NXRequestPeer& peer, std::string& pushAddress);

// The requester of `request` as the auto-registration of new clients sees
// it: admitted when it is no remote peer or presented a valid authcode or a
// login; logged in as the account of its login block when a login (not a
// push-install job) gave `cache`'s user. `cache` works on `request` and must
// outlive the result.
NXAutoRegRequester NXAutoRegRequesterOf(NXInstallManager::ClientSetup* request, NXCache& cache);

// The line the log keeps for a client-setup request of a remote peer that
// nothing identified when the request changed the domain (an install or
// registration, a change of a client's entry, an uninstall), since no audit
// record keeps who did it: the peer (`peer`, as the session names it), the
// operation, and the clients by name (at most
// kNXDomainChangeLineClients, each cut to kNXDomainChangeLineNameBytes),
// each with its outcome. Empty when the request changed nothing: refused
// whole, no entry of its answer that succeeded, or another operation. (A
// request saved for later changes nothing at its take-in: the worker that
// runs it asks.)
inline constexpr std::size_t kNXDomainChangeLineClients = 8;
inline constexpr std::size_t kNXDomainChangeLineNameBytes = 64;
std::string NXDomainChangeLine(const std::string& peer, NXInstallManager::ClientSetup* request,
                               NXInstallManager::ClientSetup* answer);

// ---- Operation dispatch and the request semaphore ---------------------------

// Runs one validated request through the request processor, under the
// request semaphore unless the operation only reads. 0 once the operation
// has run (its outcome is in the response), -1 when an exception was caught.
// `response` receives the processor's response, which the caller owns (it is
// `request` itself when the operation answered with the request). A
// `response` given non-null is reused: it receives a copy of the answer.
// `peer`, when given, gets the processing's word on pushes of the answer
// (NXRequestPeer::pushOnlyToPeer).
int ProcessClientSetupRequestOnHNPrivate(NXInstallManager::ClientSetup* request,
                                         NXInstallManager::ClientSetup*& response, NXRequestPeer* peer = nullptr);

// Whether the request waits on the request semaphore. An install that only
// updates the client's patch level is turned into UPDATE_SP_VERSION here.
bool isCriticalSectionNeeded(NXInstallManager::ClientSetup* request);

// For tests: called with the request and the processor's response right
// before the operation runs, with the semaphore held when the request waits
// on it. An exception thrown here takes the dispatcher's exception path.
// Empty: none.
void NXSetDispatchOperationHook(
    std::function<void(NXInstallManager::ClientSetup*, NXInstallManager::ClientSetup*)> hook);
// For tests: drops the request semaphore so that the next request creates it
// again with the configured count. Only when no request is in progress.
void NXResetRequestSemaphore();
// For tests: the requests blocked on the request semaphore, waiting for one
// that holds it.
int NXRequestSemaphoreWaiting();

// ---- Asynchronous responses -------------------------------------------------

// Pushes the response to its client (operation type set to
// SEND_ASYNC_INSTALL_RESPONSE), up to "Session"/"nNumberOfAsyncConnectionRetry"
// attempts (clamped to 0-10, default 3) `retryPauseMs` apart. With a
// `pushAddress` it goes to that address instead of the client's recorded
// host (NXPushAddressFor). True when it was delivered; false at once when
// the host has stopped the pushes (the pause between attempts ends then
// too).
bool ProcessClientSetupResponse(NXInstallManager::ClientSetup* response, const std::string& pushAddress = {});
bool ProcessClientSetupResponse(const std::string& responseXml, const std::string& pushAddress = {});
// The steps of that push, for a caller that waits out the pause between two
// attempts elsewhere than on its thread. The first prepares the response
// (operation type and the log of the attempt count) and gives the number of
// attempts to make; a response prepared already keeps its entry's operation.
// `again` for a response read back for a later attempt: its preparation is
// not logged a second time.
unsigned long NXPrepareClientSetupResponse(NXInstallManager::ClientSetup* response, bool again = false);
// One attempt: 1 when delivered; 0 when it failed and another attempt may
// follow; -1 when the client took the response and did not answer, after
// which no attempt follows; NXInstallNetwork::kPushOverAnswerLimit when the
// response is over the answer limit (never sent: no attempt follows).
int NXAttemptClientSetupResponse(NXInstallManager::ClientSetup* response, const std::string& pushAddress);
// Logs that another attempt follows, and gives the pause before it (ms).
unsigned int NXAnnounceClientSetupRetry();
// Logs that the host's stop ended the attempts.
void NXLogClientSetupPushStopped();
// Stores an undelivered response, with the only address it may be pushed to
// when `pushAddress` is not empty, and queues work item 37 for its client.
bool AddResponseWorkQueue(NXInstallManager::ClientSetup* response, const std::string& pushAddress = {});
// The two steps of AddResponseWorkQueue. The first stores the response (as
// prepared for a push) for its client and says where in `stored`; false
// when it names no client it could be queued for, or was not stored. The
// second submits the work item of a stored response.
struct NXStoredResponse {
    int recordId = 0;
    int clientId = 0;
    std::string clientName; // when the client has no id yet
};
bool NXStoreUndeliveredResponse(NXInstallManager::ClientSetup* response, const std::string& pushAddress,
                                NXStoredResponse& stored);
bool NXQueueStoredResponse(const NXStoredResponse& stored);
// Pushes the response of a request answered on its session (an
// asynchronous request) to its client, as ProcessClientSetupResponse does,
// without holding the response while the push waits: when the first
// attempt fails with attempts left, the response is stored as prepared,
// the caller's copy is emptied, and each later attempt reads it back from
// its record; when they all fail (or the stop ends their pause), its work
// item is queued. True when the response was delivered, or stored for its
// later attempts or its work item.
bool NXPushAnsweredResponse(NXInstallManager::ClientSetup* response, const std::string& pushAddress);
// Reads back the response kept in record `recordId` for a later attempt of
// its push, prepared as for the first: 1 when read; 0 when the record is
// gone or keeps no response (fetched or delivered meanwhile); -1 when it
// cannot be read. The log says why under `function` when it is not read.
int NXReadBackPushedResponse(int recordId, NXInstallManager::ClientSetup& response, const char* function);
// Deletes record `recordId` once its response is delivered; the log says
// so under `function`.
void NXDeleteDeliveredResponse(int recordId, const char* function);
// Reads `text`, an answer the service wrote and kept, into `response`
// under limits sized from its length: what the service wrote is never
// refused for its size. A large one first takes its turn in the budget of
// the works that hold much memory (NxMemoryTurnScope::Hold), held until
// the caller's scope ends. The codec's result (CN_CODEC_OK when read).
int NXReadKeptAnswer(const std::string& text, NXInstallManager::ClientSetup& response);
// Start-up work: queues work item 37 for every stored undelivered response
// whose client has none (its submission failed when it was stored), so that
// no stored response is left without a way to its client. True when every
// such item was queued.
bool NXQueueStoredResponses();
// For tests: the pause between push attempts (60000 ms unless changed).
void NXSetAsyncRetryPauseMs(unsigned int milliseconds);

// ---- Saved requests ---------------------------------------------------------

// A record handed to a saved-request worker or a host procedure, which owns
// it and frees it when done.
struct structClientResponse {
    int id = 0;
    std::string xml;
    // Where the request came from: a request processed from this text is
    // trusted no more than when it arrived.
    CNMessageOrigin origin = CNMessageOrigin::Internal;
    // The address of the remote peer the request came from (empty for any
    // other): a push of the response that may go only to the peer goes
    // there.
    std::string peerAddress{};
    // Whether that remote peer is one that no login, session token or
    // push-install job identified (an authcode or a client's credential
    // alone included): the pushes of such requesters' responses hold at most
    // half of the workers together.
    bool unidentified = false;
};

// Result of isXMLRequestSaved when the request was refused: the peer's
// address already has the most saved requests it may have.
inline constexpr int NX_SAVED_REQUEST_REFUSED = -2;
// Result of isXMLRequestSaved when the request's login was answered without
// its password being checked (its address in back-off): it is not saved,
// and gets that answer at once.
inline constexpr int NX_SAVED_REQUEST_UNCHECKED = -3;

// Result of isXMLRequestSaved when the request of a remote peer that no
// login, session token or push-install job identified could not be saved
// because the database is busy: it is answered busy, and nothing of it
// runs.
inline constexpr int NX_SAVED_REQUEST_BUSY = -4;

// How many saved requests the remote peers of one address that no login or
// push-install job identifies may have stored at a time:
// "UpdateFlags"/"nMaxSavedRequestsPerAddress", default 16, at least 1.
unsigned long NXMaxSavedRequestsPerAddress();

// Stores a request flagged REQUEST_FLAG_SAVE_REQUEST: its record id (1 or
// more) when saved, 0 or less when not. A remote peer's request is kept with
// the peer's address (`peerAddress`); without one it is not saved (0). One
// of a peer that no login or push-install job identifies is refused
// (NX_SAVED_REQUEST_REFUSED) when its address already has
// NXMaxSavedRequestsPerAddress such saved requests stored, one whose
// login was not checked is not saved (NX_SAVED_REQUEST_UNCHECKED), and one
// of such a peer that the busy database could not save gets
// NX_SAVED_REQUEST_BUSY. A failed save logs its cause. `fetchToken`
// receives the token the client presents to fetch the response later;
// `unidentified`, when given, whether the request is one of such a peer
// (set for a remote peer's request once its login was checked).
int isXMLRequestSaved(NXInstallManager::ClientSetup* request, std::string* fetchToken = nullptr,
                      const std::string& peerAddress = {}, bool* unidentified = nullptr);
// The pause point a saved-request worker passes when it has read a request
// back, before its login is checked (tests hold the pool busy there).
#define NXIM_PAUSE_SAVED_REQUEST_TAKEN "ProcessSavedInstallRequests.taken"
// Worker procedure: processes the record's request and frees the record.
void* ProcessSavedInstallRequest(void* record);
// Processes the record's request, or (record null or without text) the
// stored unprocessed requests of the record's id (0: all). False only when
// the stored requests could not be listed.
bool ProcessSavedInstallRequests(structClientResponse* record);

// Hands a record to the pool of saved-request workers, which owns it from
// then on. At most "UpdateFlags"/"nSavedRequestWorkerThreads" (default 4,
// clamped to 1-64) workers run at once; they end when the queue is empty.
// The work of one remote address holds at most half of them, and the pushes
// of unidentified requesters' responses (structClientResponse::unidentified),
// all addresses together, hold at most half of them as well.
// False when no worker could be started and none runs: the record then still
// belongs to the caller.
bool NXQueueSavedRequest(structClientResponse* record);
// Waits until the queue is empty and no worker runs, up to `timeoutMs`.
// True when idle.
bool NXWaitSavedRequestsIdle(unsigned int timeoutMs);
// Highest number of workers that ran at the same time since the last call.
std::size_t NXSavedRequestPeakWorkers(bool reset);

// The pipeline of ProcessClientSetupRequestOnHN for a request from `peer`:
// the message loop's entry, which then knows whether and where the answer
// may be pushed (NXRequestPeer::pushOnlyToPeer).
int NXProcessClientSetupRequest(void* request, CNMessageBase** response, NXRequestPeer& peer);
