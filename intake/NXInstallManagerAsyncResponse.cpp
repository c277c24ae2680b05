// Responses of asynchronous requests: pushed to their client on a
// connection of the Hubnode's own, or stored and handed to the work queue
// when they cannot be delivered.
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/message/AppMessages.h"
#include "platform/net/NXInstallNetwork.h"

using NXInstallManager::ClientSetup;
using NXInstallManager::ClientsComposition;

namespace {

constexpr unsigned long kDefaultAttempts = 3;
// More attempts than this are taken as this: each failed one costs a pause.
constexpr unsigned long kMaxAttempts = 10;
std::atomic<unsigned int> g_retryPauseMs{60000};
// A kept answer this large (a list of a few thousand clients) takes a turn
// in the memory budget while it is read and sent.
constexpr std::size_t kLargeAnswerBytes = std::size_t{1} << 20;

} // namespace

void NXSetAsyncRetryPauseMs(unsigned int milliseconds)
{
    g_retryPauseMs.store(milliseconds, std::memory_order_relaxed);
}

unsigned long NXPrepareClientSetupResponse(ClientSetup* response, bool again)
{
    static constexpr const char* kFunction = "ProcessClientSetupResponse";
    NXKelLog log("");
    unsigned long attempts = kDefaultAttempts;
    // A response prepared already (read back for its next attempt) carries
    // the entry's own operation at the entry's level.
    const bool prepared =
        response->getint64(ClientSetup::operationType) == NXInstallManager::SEND_ASYNC_INSTALL_RESPONSE;
    if (response->isSet(ClientSetup::operationType) && !prepared) {
        CNMessageList* clients = response->getlistobject(ClientSetup::clients, false);
        if (clients && !clients->empty()) {
            const std::int64_t operation = response->getint64(ClientSetup::operationType);
            (*clients)[0].setint64(ClientsComposition::clientOperationType, operation);
            if (!again)
                log.LogMessageV(kFunction, NX_LOG_DEBUG, "Saved OperationType [%d] at client level",
                                static_cast<int>(operation));
        }
    }
    response->setint64(ClientSetup::operationType, NXInstallManager::SEND_ASYNC_INSTALL_RESPONSE);

    if (NXPlatformInfo::getNumber("Session", "nNumberOfAsyncConnectionRetry", &attempts) == 1 && attempts != 0 &&
        !again)
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Maximum retry client connection is [%d]",
                        static_cast<int>(std::min(attempts, kMaxAttempts)));
    return std::min(attempts, kMaxAttempts);
}

int NXAttemptClientSetupResponse(ClientSetup* response, const std::string& pushAddress)
{
    static constexpr const char* kFunction = "ProcessClientSetupResponse";
    NXKelLog log("");
    NXInstallConnectionInfo info;
    info.pushAddress = pushAddress;
    NXInstallNetwork network(info, 0);
    log.LogMessage(kFunction, NX_LOG_DEBUG, "Start to send client response");
    const int sent = network.SendInstallResponseToClient(response);
    if (sent == 1) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Successfully processed install response.");
        return 1;
    }
    // A response over the answer limit is never sent: no attempt follows,
    // and it is not queued either.
    if (sent == NXInstallNetwork::kPushOverAnswerLimit)
        return sent;
    // A client that took the response and never answered is not tried
    // again: each attempt would hold a worker for the answer deadline once
    // more. The response stays stored for the client to fetch.
    if (sent < 0) {
        log.LogMessage(kFunction, NX_LOG_INFO, "The client did not answer the pushed response: no more attempts");
        return -1;
    }
    return 0;
}

unsigned int NXAnnounceClientSetupRetry()
{
    NXKelLog log("");
    const unsigned int pause = g_retryPauseMs.load(std::memory_order_relaxed);
    log.LogMessageV("ProcessClientSetupResponse", NX_LOG_DEBUG,
                    "Failed to send message to client. will retry in [%d] seconds", static_cast<int>(pause / 1000));
    return pause;
}

void NXLogClientSetupPushStopped()
{
    NXKelLog log("");
    log.LogMessage("ProcessClientSetupResponse", NX_LOG_INFO, "The service is stopping: no more attempts");
}

bool ProcessClientSetupResponse(ClientSetup* response, const std::string& pushAddress)
{
    if (!response)
        return false;
    const unsigned long attempts = NXPrepareClientSetupResponse(response);
    for (unsigned long attempt = 1; attempt <= attempts; ++attempt) {
        const int sent = NXAttemptClientSetupResponse(response, pushAddress);
        if (sent != 0)
            return sent == 1;
        if (attempt < attempts) {
            const unsigned int pause = NXAnnounceClientSetupRetry();
            // The host's stop ends the pause and the attempts.
            if (!NXInstallNetwork::PauseBetweenPushes(pause)) {
                NXLogClientSetupPushStopped();
                break;
            }
        }
    }
    return false;
}

int NXReadKeptAnswer(const std::string& text, ClientSetup& response)
{
    if (text.size() >= kLargeAnswerBytes)
        NxMemoryTurnScope::Hold(CNOwnTextReadingMemory(text.size()));
    return response.unserialize(text, CNOwnTextDecodeOptions(text.size()));
}

int NXReadBackPushedResponse(int recordId, ClientSetup& response, const char* function)
{
    NXKelLog log("");
    NxKelXMLRequest store(nullptr);
    std::string text;
    const int rc = store.GetXMLResponseByID(recordId, text);
    if (rc == 100 || (rc == 0 && text.empty())) {
        log.LogMessageV(function, NX_LOG_INFO,
                        "The response with ID [%d] is no longer kept (fetched or delivered): its push ends", recordId);
        return 0;
    }
    if (rc != 0 || NXReadKeptAnswer(text, response) != CN_CODEC_OK) {
        log.LogMessageV(function, NX_LOG_ERROR, "The kept response with ID [%d] cannot be read back for its push",
                        recordId);
        return -1;
    }
    NXPrepareClientSetupResponse(&response, true);
    return 1;
}

void NXDeleteDeliveredResponse(int recordId, const char* function)
{
    NXKelLog log("");
    if (NxKelXMLRequest(nullptr).DeleteXMLMessageByID(recordId) != 0)
        log.LogMessageV(function, NX_LOG_ERROR, "Unable to delete XML request with ID [%d]", recordId);
    else
        log.LogMessageV(function, NX_LOG_DEBUG, "Successfully deleted XML request with ID [%d]", recordId);
}

bool NXPushAnsweredResponse(ClientSetup* response, const std::string& pushAddress)
{
    static constexpr const char* kFunction = "ProcessClientSetupResponse";
    if (!response)
        return false;
    const unsigned long attempts = NXPrepareClientSetupResponse(response);
    int sent = attempts > 0 ? NXAttemptClientSetupResponse(response, pushAddress) : 0;
    if (sent == 1)
        return true;
    // Too large to push: it goes back on the session, where the same limit
    // answers the requester with the reason.
    if (sent == NXInstallNetwork::kPushOverAnswerLimit)
        return false;
    if (sent < 0 || attempts <= 1)
        return AddResponseWorkQueue(response, pushAddress);
    // Attempts are left: the response waits for them in its record, and the
    // session's copy is let go.
    NXStoredResponse stored;
    if (!NXStoreUndeliveredResponse(response, pushAddress, stored))
        return false;
    *response = ClientSetup();
    NxMemoryTurnScope::GiveBackNow();
    for (unsigned long attempt = 2; attempt <= attempts; ++attempt) {
        const unsigned int pause = NXAnnounceClientSetupRetry();
        // The host's stop ends the pause and the attempts.
        if (!NXInstallNetwork::PauseBetweenPushes(pause)) {
            NXLogClientSetupPushStopped();
            break;
        }
        // A large response holds its turn while it is read back and sent.
        struct GiveBack {
            ~GiveBack() { NxMemoryTurnScope::GiveBackNow(); }
        } giveBack;
        ClientSetup readAgain;
        const int read = NXReadBackPushedResponse(stored.recordId, readAgain, kFunction);
        // Gone: delivered meanwhile by its client's work item.
        if (read == 0)
            return true;
        if (read < 0)
            break;
        sent = NXAttemptClientSetupResponse(&readAgain, pushAddress);
        if (sent == 1) {
            NXDeleteDeliveredResponse(stored.recordId, kFunction);
            return true;
        }
        if (sent < 0)
            break;
    }
    // Its work item delivers it (one over the answer limit only once the
    // limit is raised: its item gives up at once meanwhile).
    NXQueueStoredResponse(stored);
    return true;
}

bool ProcessClientSetupResponse(const std::string& responseXml, const std::string& pushAddress)
{
    static constexpr const char* kFunction = "ProcessClientSetupResponse";
    NXKelLog log("");
    // The text is the service's own (a kept answer): read as such, its
    // memory turn held until the push is over.
    NxMemoryTurnScope memoryTurns;
    ClientSetup response;
    const int rc = NXReadKeptAnswer(responseXml, response);
    if (rc != CN_CODEC_OK) {
        // The text may carry secrets: it is written only masked.
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to unserialize KEL install response XML Error [%d]", rc);
        log.LogXMLString(kFunction, responseXml, NX_LOG_ERROR, 2);
        return false;
    }
    return ProcessClientSetupResponse(&response, pushAddress);
}

namespace {

// Submits work item 37 for stored response `recordId` of the client with
// `clientId` (0: the client named `clientName`), joined to `tran` when
// given. Whether it was submitted.
bool submitResponseWorkItem(int clientId, const std::string& clientName, int recordId, DBtran* tran)
{
    App::ProcessInstallAsyncMessageWorkQueueParam param;
    param.setint64(App::ProcessInstallAsyncMessageWorkQueueParam::xmlMessageId, recordId);
    std::string text;
    param.serialize(text);
    return clientId != 0
               ? CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, clientId, 0, text, tran,
                                                           false, false, false)
               : CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, clientName, 0, text, tran);
}

} // namespace

bool NXStoreUndeliveredResponse(ClientSetup* response, const std::string& pushAddress, NXStoredResponse& stored)
{
    static constexpr const char* kFunction = "AddResponseWorkQueue";
    NXKelLog log("");
    if (!response)
        return false;
    unsigned long clientId = 0;
    if (XmlUtils::GetClientID(response, 0, clientId) != 0)
        clientId = 0;
    stored = NXStoredResponse{};
    if (clientId == 0) {
        // A client that has no id yet is queued by its name: no placeholder
        // client record is made for it.
        if (XmlUtils::GetClientName(response, 0, stored.clientName) != 0 || stored.clientName.empty()) {
            log.LogMessage(kFunction, NX_LOG_DEBUG, "Skip work queue for client ID [0]");
            return false;
        }
    } else if (clientId <= 2) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Skip work queue for client ID [%d]", static_cast<int>(clientId));
        return false;
    }
    stored.clientId = static_cast<int>(clientId);

    std::string text;
    if (response->serialize(text) != CN_CODEC_OK || text.empty()) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to serialize async response XML");
        return false;
    }
    NxKelXMLRequest store(nullptr);
    if (store.WQSaveRequest(stored.clientId, text, stored.recordId, pushAddress) != 0 || stored.recordId < 1) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to save async response XML in DB");
        return false;
    }
    return true;
}

bool NXQueueStoredResponse(const NXStoredResponse& stored)
{
    static constexpr const char* kFunction = "AddResponseWorkQueue";
    NXKelLog log("");
    if (!submitResponseWorkItem(stored.clientId, stored.clientName, stored.recordId, nullptr)) {
        // The stored response stays: the service's next start queues the
        // work item of a stored response that has none
        // (NXQueueStoredResponses).
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to insert work queue request for Client Id [%d].",
                        stored.clientId);
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO, "Successfully submitted work queue request with XML message ID [%d]",
                    stored.recordId);
    return true;
}

bool AddResponseWorkQueue(ClientSetup* response, const std::string& pushAddress)
{
    NXStoredResponse stored;
    return NXStoreUndeliveredResponse(response, pushAddress, stored) && NXQueueStoredResponse(stored);
}

bool NXQueueStoredResponses()
{
    static constexpr const char* kFunction = "NXQueueStoredResponses";
    NXKelLog log("");
    // One writing transaction for the listing and the submissions: no
    // response is queued or delivered meanwhile, so an item is submitted
    // only for a response that is still owed and has none.
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    if (const int rc = tran.startTran()) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to start DB transaction. Error [%d]", rc);
        return false;
    }
    NxKelXMLRequest store(&tran);
    std::vector<_KEL_QUEUED_RESPONSE> stored;
    if (const int rc = store.GetQueuedResponses(stored)) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to list the stored responses. Error [%d]", rc);
        return false;
    }

    // The record each client's new item names. The consumer of a client
    // with an id delivers every response stored for it, oldest first, up to
    // the one its item names: the newest. An item by name delivers only the
    // one it names: the oldest, and the next start queues the next.
    std::map<int, int> byId;
    std::map<std::string, int> byName;
    for (const _KEL_QUEUED_RESPONSE& entry : stored) {
        if (entry.clientId > 2) {
            byId[entry.clientId] = entry.id;
            continue;
        }
        ClientSetup response;
        std::string clientName;
        if (entry.clientId != 0 ||
            response.unserialize(entry.response, CNOwnTextDecodeOptions(entry.response.size())) != CN_CODEC_OK ||
            XmlUtils::GetClientName(&response, 0, clientName) != 0 || clientName.empty()) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "The stored response [%d] names no client it can be queued for",
                            entry.id);
            continue;
        }
        byName.try_emplace(clientName, entry.id);
    }

    bool ok = true;
    const auto queue = [&](int clientId, const std::string& clientName, int recordId) {
        NXWorkQueueItem item;
        const int found =
            CWorkQueueRequest::GetWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, clientId, clientName, item, &tran);
        if (found != 0 && found != 100) {
            log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to read the work item of client [%s(%d)]. Error [%d]",
                            clientName.c_str(), clientId, found);
            ok = false;
            return;
        }
        if (found == 0)
            return; // its item delivers it, or an earlier response first
        if (!submitResponseWorkItem(clientId, clientName, recordId, &tran)) {
            log.LogMessageV(kFunction, NX_LOG_ERROR,
                            "Failed to insert work queue request for the stored response [%d] of client [%s(%d)]",
                            recordId, clientName.c_str(), clientId);
            ok = false;
            return;
        }
        log.LogMessageV(kFunction, NX_LOG_INFO,
                        "Queued the stored response [%d] of client [%s(%d)], which had no work item", recordId,
                        clientName.c_str(), clientId);
    };
    for (const auto& [clientId, recordId] : byId)
        queue(clientId, std::string(), recordId);
    for (const auto& [clientName, recordId] : byName)
        queue(0, clientName, recordId);

    if (const int rc = tran.commitTran()) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to commit the queued responses. Error [%d]", rc);
        return false;
    }
    return ok;
}
