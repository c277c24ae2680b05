// Saved requests: a request flagged REQUEST_FLAG_SAVE_REQUEST is stored and
// processed in the background by a bounded pool of workers; its response is
// stored under the same record, then pushed to the client and the record
// deleted, or kept for the client to fetch.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/base/NXThread.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/net/NXInstallNetwork.h"

using NXInstallManager::ClientSetup;

namespace {

// ---- The pool of saved-request workers ---------------------------------------
//
// Records wait in a queue; a worker is started for a queued record while
// fewer than the pool's size run, and a worker ends when it finds no record
// it may take. No thread lives longer than the work.
//
// The records of one remote address hold at most half of the workers (at
// least one): a peer whose clients' listeners accept the pushes of the
// responses and never answer holds its own workers, never all of them. A
// record of an address at its share waits in the queue, ahead of nothing,
// until one of that address's records is done.
constexpr unsigned long kDefaultWorkers = 4;
constexpr const char* kUnreadableText = "The saved request could not be read";
// The result of a request that does not survive conversion.
constexpr int kUnreadableRequest = -10;
constexpr unsigned long kMaxWorkers = 64;
constexpr unsigned long kDefaultSavedPerAddress = 16;
constexpr unsigned long kMostSavedPerAddress = 100000;

class SavedRequestPool {
public:
    bool queue(structClientResponse* record)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_queue.push_back(record);
        if (m_running < size()) {
            ++m_running;
            m_peak = std::max(m_peak, m_running);
            lock.unlock();
            if (!NXThread::createDetachedThread(&SavedRequestPool::worker, this)) {
                lock.lock();
                --m_running;
                if (m_running == 0) {
                    // Nobody will take it: the caller keeps the record.
                    m_queue.pop_back();
                    m_idle.notify_all();
                    return false;
                }
            }
        }
        return true;
    }

    bool waitIdle(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_idle.wait_for(lock, timeout, [this] { return m_running == 0 && m_queue.empty(); });
    }

    std::size_t peak(bool reset)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t value = m_peak;
        if (reset)
            m_peak = m_running;
        return value;
    }

private:
    // The pool's size, read when a worker may be started so that a changed
    // setting is followed.
    static std::size_t size()
    {
        unsigned long workers = kDefaultWorkers;
        NXPlatformInfo::getNumber("UpdateFlags", "nSavedRequestWorkerThreads", &workers);
        return std::clamp<unsigned long>(workers, 1, kMaxWorkers);
    }

    // The records of one remote address that may be processed at once.
    static std::size_t shareOfAddress() { return std::max<std::size_t>(1, size() / 2); }

    // The first queued record whose address has room; null when none has.
    // Called with m_mutex held.
    structClientResponse* takeNext()
    {
        const std::size_t share = shareOfAddress();
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            const std::string& address = (*it)->peerAddress;
            if (!address.empty()) {
                auto busy = m_perAddress.find(address);
                if (busy != m_perAddress.end() && busy->second >= share)
                    continue;
                ++m_perAddress[address];
            }
            structClientResponse* record = *it;
            m_queue.erase(it);
            return record;
        }
        return nullptr;
    }

    static void* worker(void* self)
    {
        auto* pool = static_cast<SavedRequestPool*>(self);
        for (;;) {
            structClientResponse* record = nullptr;
            std::string address;
            {
                std::lock_guard<std::mutex> lock(pool->m_mutex);
                record = pool->takeNext();
                if (!record) {
                    --pool->m_running;
                    if (pool->m_running == 0)
                        pool->m_idle.notify_all();
                    // Records left wait for a worker of their own address,
                    // which takes them when it is done.
                    return nullptr;
                }
                address = record->peerAddress;
            }
            ProcessSavedInstallRequest(record);
            if (!address.empty()) {
                std::lock_guard<std::mutex> lock(pool->m_mutex);
                if (--pool->m_perAddress[address] == 0)
                    pool->m_perAddress.erase(address);
            }
        }
    }

    std::mutex m_mutex;
    // Records of each remote address being processed.
    std::map<std::string, std::size_t> m_perAddress;
    std::condition_variable m_idle;
    std::deque<structClientResponse*> m_queue;
    std::size_t m_running = 0;
    std::size_t m_peak = 0;
};

// Lives until the process ends: workers may still be finishing when static
// objects are destroyed.
SavedRequestPool& pool()
{
    static SavedRequestPool* instance = new SavedRequestPool();
    return *instance;
}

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

} // namespace

unsigned long NXMaxSavedRequestsPerAddress()
{
    unsigned long most = kDefaultSavedPerAddress;
    NXPlatformInfo::getNumber("UpdateFlags", "nMaxSavedRequestsPerAddress", &most);
    return std::clamp<unsigned long>(most, 1, kMostSavedPerAddress);
}

bool NXQueueSavedRequest(structClientResponse* record)
{
    return record && pool().queue(record);
}

bool NXWaitSavedRequestsIdle(unsigned int timeoutMs)
{
    return pool().waitIdle(std::chrono::milliseconds(timeoutMs));
}

std::size_t NXSavedRequestPeakWorkers(bool reset)
{
    return pool().peak(reset);
}

int isXMLRequestSaved(ClientSetup* request, std::string* fetchToken, const std::string& peerAddress)
{
    static constexpr const char* kFunction = "isXMLRequestSaved";
    NXKelLog log("");
    if ((XmlUtils::GetRequestFlags(request) & NXInstallManager::REQUEST_FLAG_SAVE_REQUEST) == 0) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "No need to save XML request");
        return 0;
    }
    std::string text;
    if (const int rc = request->serialize(text); rc != CN_CODEC_OK) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to serialize XML Error [%d]", rc);
        return 0;
    }
    int id = 0;
    NxKelXMLRequest store(nullptr);
    if (request->getOrigin() != CNMessageOrigin::RemotePeer) {
        if (const int rc = store.SaveRequestInDB(0, text, id, request->getOrigin(), fetchToken); rc != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to save XML request [%d]", rc);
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
        const int rc = store.SaveRemoteRequestInDB(peerAddress, remotePeerIdentified(request),
                                                   static_cast<unsigned>(most), text, id, fetchToken);
        if (rc == 100) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Refused to save a request of [%s]: [%d] saved requests are stored", peerAddress.c_str(),
                            static_cast<int>(most));
            return NX_SAVED_REQUEST_REFUSED;
        }
        if (rc != 0) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to save XML request [%d]", rc);
            return id;
        }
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
        list.push_back(_KEL_XML_REQUEST{record->id, record->xml, record->origin, record->peerAddress});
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
        NXRequestPeer peer;
        peer.address = entry.peerAddress;
        ProcessClientSetupRequestOnHNPrivate(request, response, &peer);
        if (!response) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "No response returned for [%d]", entry.id);
            continue;
        }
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
        if (!ProcessClientSetupResponse(response, pushAddress)) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Unable to send reponse with ID [%d]", entry.id);
            // Cut short by the host's stop: the work queue delivers it after
            // the next start; the record stays for a fetch meanwhile.
            if (NXInstallNetwork::PushesStopped() && AddResponseWorkQueue(response, pushAddress))
                log.LogMessageV(kFunction, NX_LOG_INFO,
                                "The service is stopping: the response with ID [%d] is queued for its client",
                                entry.id);
            continue;
        }
        if (store.DeleteXMLMessageByID(entry.id) != 0)
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Unable to delete XML request with ID [%d]", entry.id);
        else
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Successfully deleted XML request with ID [%d]", entry.id);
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
    if (store.DeleteXMLMessageByID(id) != 0)
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Unable to delete XML request with ID [%d]", id);
    else
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Successfully deleted XML request with ID [%d]", id);
    return nullptr;
}
