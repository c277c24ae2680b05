// Saved requests: a request flagged REQUEST_FLAG_SAVE_REQUEST is stored, and
// processed later by a worker of the saved-request pool; its response is
// stored under the same record, then pushed to the client and the record
// deleted, or kept for the client to fetch.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXRequestSemaphore.h"
#include "foundation/NXYLogin.h"
#include "foundation/NxInstallMgrCache.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "intake/NXInstallManagerSavedRequestPool.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/log/EvRequestLog.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/security/NXLoginThrottle.h"

using NXInstallManager::ClientSetup;

namespace {

constexpr const char* kUnreadableText = "The saved request could not be read";
// The result of a request that does not survive conversion.
constexpr int kUnreadableRequest = -10;
constexpr unsigned long kDefaultSavedPerAddress = 16;
constexpr unsigned long kMostSavedPerAddress = 100000;

// Frees the request and response of one entry, each object once.
void freeMessages(ClientSetup*& request, ClientSetup*& response)
{
    if (response && response != request)
        FreeMessageObject(response);
    FreeMessageObject(request);
    request = nullptr;
    response = nullptr;
}

// A saved request that cannot be read back or converted gets a failure as
// its stored response, so that the client fetching it hears of the failure
// instead of waiting for a response that never comes, and the record is not
// run again. Nothing is pushed: the client is not known.
void storeUnreadable(NxKelXMLRequest& store, int id, int code, NXKelLog& log)
{
    ClientSetup failure;
    failure.setint64(ClientSetup::xmlRequestId, id);
    auto* error = failure.getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true);
    error->setint64(NXInstallManager::KELError::errorCode, code);
    error->setstring(NXInstallManager::KELError::errorString, kUnreadableText);
    error->setint64(NXInstallManager::KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    std::string text;
    if (failure.serialize(text) != CN_CODEC_OK || store.SaveResponseInDB(id, text) != 0)
        log.LogMessageV("ProcessSavedInstallRequests", NX_LOG_ERROR, "Unable to save XML response for ID [%d]", id);
}

// Whether a remote peer's request names a user by what identifies one: a
// login of its account or session token, or a push-install job that lists
// its first entry. A user id or name it merely states does not count, and
// neither does a client's credential, which each entry's trust check weighs
// once the request runs.
bool remotePeerIdentified(ClientSetup* request)
{
    NXCache cache;
    cache.SetClientSetup(request);
    return cache.GetUserID(false) > 0;
}

// The lines of one saved request of a remote peer, held as the message loop
// holds those of a session's request: written whole once its peer is
// identified (its login checked here, a client's credential), else within
// the log's caps for the address it came from, with one line of its own
// when it changed the domain.
struct SavedRequestLines {
    explicit SavedRequestLines(const _KEL_XML_REQUEST& entry)
        : hold(entry.origin == CNMessageOrigin::RemotePeer && !entry.peerAddress.empty()
                   ? NxNetPeerAddressKey(entry.peerAddress)
                   : std::string()),
          peer(entry.peerAddress)
    {
    }
    ~SavedRequestLines()
    {
        hold.Settle();
        if (!domainChange.empty())
            NXKelLog("").LogMessage("ProcessSavedInstallRequests", NX_LOG_INFO, domainChange);
    }
    void outcome(ClientSetup* request, ClientSetup* response)
    {
        if (hold.PeerUnidentified())
            domainChange = NXDomainChangeLine(peer, request, response);
    }

    EvRequestLogHold hold;
    const std::string peer;
    std::string domainChange;
};

} // namespace

unsigned long NXMaxSavedRequestsPerAddress()
{
    unsigned long most = kDefaultSavedPerAddress;
    NXPlatformInfo::getNumber("UpdateFlags", "nMaxSavedRequestsPerAddress", &most);
    return std::clamp<unsigned long>(most, 1, kMostSavedPerAddress);
}

int isXMLRequestSaved(ClientSetup* request, std::string* fetchToken, const std::string& peerAddress, bool* unidentified)
{
    static constexpr const char* kFunction = "isXMLRequestSaved";
    NXKelLog log("");
    if ((XmlUtils::GetRequestFlags(request) & NXInstallManager::REQUEST_FLAG_SAVE_REQUEST) == 0) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "No need to save XML request");
        return 0;
    }
    std::string text;
    const auto serialized = [&] {
        if (const int rc = request->serialize(text); rc != CN_CODEC_OK) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to serialize XML Error [%d]", rc);
            return false;
        }
        return true;
    };
    int id = 0;
    NxKelXMLRequest store(nullptr);
    std::string why;
    const auto failed = [&](int rc) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to save XML request [%d]: %s", rc,
                        why.empty() ? "no reason given" : why.c_str());
    };
    if (request->getOrigin() != CNMessageOrigin::RemotePeer) {
        if (!serialized())
            return 0;
        if (const int rc = store.SaveRequestInDB(0, text, id, request->getOrigin(), fetchToken, &why); rc != 0) {
            failed(rc);
            return id;
        }
    } else if (peerAddress.empty()) {
        // Its response could not be confined to where it came from.
        log.LogMessage(kFunction, NX_LOG_ERROR, "The request of a remote peer without a known address is not saved");
        return 0;
    } else {
        // A remote peer that nothing identifies has only so many saved
        // requests stored per address.
        const unsigned long most = NXMaxSavedRequestsPerAddress();
        const bool identified = remotePeerIdentified(request);
        // A request whose login was answered unchecked (its address in
        // back-off) is not kept: no worker checks its password later.
        if (std::string notChecked; NXLoginRequestScope::NotChecked(notChecked)) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "The request of [%s] is not saved: its login was not checked",
                            peerAddress.c_str());
            return NX_SAVED_REQUEST_UNCHECKED;
        }
        if (unidentified)
            *unidentified = !identified;
        const auto refused = [&] {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Refused to save a request of [%s]: [%d] saved requests are stored", peerAddress.c_str(),
                            static_cast<int>(most));
            return NX_SAVED_REQUEST_REFUSED;
        };
        // The request of such a peer that the busy database could not save
        // is answered busy, not run at once: run at once, the requests of a
        // flood whose saves fail would hold the request semaphore instead.
        const auto notSaved = [&](int rc) {
            failed(rc);
            return !identified && rc == NXDB_E_BUSY ? NX_SAVED_REQUEST_BUSY : 0;
        };
        // One over its address's count is refused before anything of it is
        // written out, encrypted or written, on one reading of the count
        // (the insert keeps its own count for requests that pass this
        // together).
        unsigned storedNow = 0;
        if (!identified) {
            if (const int rc = store.UnidentifiedRequestsStored(peerAddress, storedNow, &why); rc != 0)
                return notSaved(rc);
            if (storedNow >= most)
                return refused();
        }
        if (!serialized())
            return 0;
        const int rc = store.SaveRemoteRequestInDB(peerAddress, identified, static_cast<unsigned>(most), storedNow,
                                                   text, id, fetchToken, &why);
        if (rc == 100)
            return refused();
        if (rc != 0)
            return notSaved(rc);
    }
    if (id < 1)
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Invalid XML record ID [%d]", id);
    return id;
}

void* ProcessSavedInstallRequest(void* record)
{
    auto* saved = static_cast<structClientResponse*>(record);
    ProcessSavedInstallRequests(saved);
    delete saved;
    return nullptr;
}

bool ProcessSavedInstallRequests(structClientResponse* record)
{
    static constexpr const char* kFunction = "ProcessSavedInstallRequests";
    NXKelLog log("");
    NxKelXMLRequest store(nullptr);
    std::vector<_KEL_XML_REQUEST> list;
    int filterId = 0;
    if (record && !record->xml.empty()) {
        list.push_back(
            _KEL_XML_REQUEST{record->id, record->xml, record->origin, record->peerAddress, record->unidentified});
        log.LogMessageV(kFunction, NX_LOG_INFO, "Start to process request with ID [%d]", record->id);
    } else if (record) {
        filterId = record->id;
    }
    if (list.empty() && store.GetUnprocessedXMLRequests(filterId, list) != 0) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to get saved install requests");
        return false;
    }

    ClientSetup* request = nullptr;
    ClientSetup* response = nullptr;
    for (const _KEL_XML_REQUEST& entry : list) {
        freeMessages(request, response);
        // A client list holds its memory turn until its answer is kept (and
        // its first push made).
        NxMemoryTurnScope memoryTurns;
        SavedRequestLines lines(entry);
        request = new ClientSetup();
        // Read back, the request is trusted no more than when it arrived.
        request->setOrigin(entry.origin);
        if (const int rc = request->unserialize(entry.xml); rc != CN_CODEC_OK) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to unserialize KEL install request [%d] XML Error [%d]",
                            entry.id, rc);
            storeUnreadable(store, entry.id, kUnreadableRequest, log);
            continue;
        }
        void* converted = request;
        if (const int rc = MassageClientSetupRequest(&converted); rc != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to verify XML request [%d] with Error [%d]", entry.id, rc);
            storeUnreadable(store, entry.id, rc, log);
            continue;
        }
        NxFaultInjection::pausePoint(NXIM_PAUSE_SAVED_REQUEST_TAKEN);
        NXRequestPeer peer;
        peer.address = entry.peerAddress;
        bool stopped = false;
        NXRequestLine line = NXRequestLine::Second;
        {
            // The request's login is checked once, here, before the
            // processing takes the request semaphore or opens a transaction
            // (its later steps get this answer): only for a remote peer's
            // request whose take-in identified its user, under the address
            // it came from (NXLoginPacingOf says so of the row: Recheck, as
            // this thread holds nothing meanwhile, where it is checked at
            // all). Any other login the processing meets is never waited for
            // (NeverWait); any other remote peer's login counts as failed,
            // unchecked (Unchecked).
            NXLoginRequestScope requestLogins;
            std::optional<NXLoginPeerScope> loginPeer;
            if (entry.origin == CNMessageOrigin::RemotePeer) {
                const std::string address = NxNetPeerAddressKey(entry.peerAddress);
                const bool identified = !entry.unidentified;
                {
                    NXLoginPeerScope heldAtTakeIn(address,
                                                  NXLoginSavedRow{.identifiedAtTakeIn = identified, .recheck = true});
                    if (NXLoginThreadPacing() != NXLoginPacing::Unchecked)
                        remotePeerIdentified(request);
                }
                loginPeer.emplace(address, NXLoginSavedRow{.identifiedAtTakeIn = identified});
            }
            // A check that the service's stop ended said nothing of the
            // password: the row stays as it is, for the next start. The
            // request of a row whose check held (or of the local socket or
            // this process) waits for the semaphore in the first line.
            stopped = NXLoginRequestScope::LoginStopped();
            line = NXRequestLineOf(*request);
            if (!stopped)
                ProcessClientSetupRequestOnHNPrivate(request, response, &peer);
        }
        if (stopped) {
            log.LogMessageV(kFunction, NX_LOG_INFO,
                            "The service stops: the saved request with ID [%d] stays for the next start", entry.id);
            continue;
        }
        if (!response) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "No response returned for [%d]", entry.id);
            continue;
        }
        lines.outcome(request, response);
        // The row's own writes stand in its line too.
        NXDBWriterLineScope writes(line == NXRequestLine::First);
        // A response that may go only to the peer, whose address was not
        // kept (a record older than the addresses), is not pushed: it waits
        // for the client to fetch it.
        std::string pushAddress;
        const bool mayPush = NXPushAddressFor(peer, pushAddress);
        std::string text;
        const bool serialized = response->serialize(text) == CN_CODEC_OK;
        if (!serialized || store.SaveResponseInDB(entry.id, text, pushAddress) != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Unable to save XML response for ID [%d]", entry.id);
        } else if (XmlUtils::GetRequestFlags(response) & NXInstallManager::REQUEST_FLAG_RESPONSE_KEPT) {
            log.LogMessageV(kFunction, NX_LOG_DEBUG,
                            "XML response has been saved with ID [%d] and will be fetched by client", entry.id);
            continue;
        } else {
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Successfully saved XML response for ID [%d]", entry.id);
        }
        if (!mayPush) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Unable to send reponse with ID [%d]", entry.id);
            continue;
        }
        // The push with its attempts: a failed one that has attempts left
        // waits for its next in the pool's schedule, not on this thread. A
        // push cut short by the host's stop is queued for the next start,
        // and the record stays for a fetch meanwhile.
        auto push = std::make_unique<nxsaved::PendingPush>();
        push->id = entry.id;
        push->pushAddress = pushAddress;
        push->attempts = NXPrepareClientSetupResponse(response);
        push->unidentified = entry.unidentified;
        const std::string address = NxNetPeerAddressKey(entry.peerAddress);
        // An unidentified requester's push waits for its turn among those
        // pushes; this worker goes on with other work.
        // Its response is read back from its record when its turn comes.
        if (push->unidentified && nxsaved::queuePush(push, address))
            continue;
        nxsaved::runPush(std::move(push), response, address);
    }
    freeMessages(request, response);
    return true;
}

extern "C" NX_EXPORT void* HandleSendClientResponse(void* record)
{
    static constexpr const char* kFunction = "HandleSendClientResponse";
    if (!record)
        return nullptr;
    std::unique_ptr<structClientResponse> owned(static_cast<structClientResponse*>(record));
    NXKelLog log("");
    const int id = owned->id;
    // The record says where its response may go; one that cannot be read
    // says nothing, and nothing is pushed.
    NxKelXMLRequest store(nullptr);
    std::string stored, pushAddress;
    if (store.GetXMLResponseByID(id, stored, nullptr, &pushAddress) != 0 ||
        !ProcessClientSetupResponse(owned->xml, pushAddress)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to send XML response [%d] to clients", id);
        return nullptr;
    }
    NXDeleteDeliveredResponse(id, kFunction);
    return nullptr;
}
