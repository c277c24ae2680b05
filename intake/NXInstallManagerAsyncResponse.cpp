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

} // namespace

void NXSetAsyncRetryPauseMs(unsigned int milliseconds)
{
    g_retryPauseMs.store(milliseconds, std::memory_order_relaxed);
}

unsigned long NXPrepareClientSetupResponse(ClientSetup* response)
{
    static constexpr const char* kFunction = "ProcessClientSetupResponse";
    NXKelLog log("");
    unsigned long attempts = kDefaultAttempts;
    if (response->isSet(ClientSetup::operationType)) {
        CNMessageList* clients = response->getlistobject(ClientSetup::clients, false);
        if (clients && !clients->empty()) {
            const std::int64_t operation = response->getint64(ClientSetup::operationType);
            (*clients)[0].setint64(ClientsComposition::clientOperationType, operation);
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Saved OperationType [%d] at client level",
                            static_cast<int>(operation));
        }
    }
    response->setint64(ClientSetup::operationType, NXInstallManager::SEND_ASYNC_INSTALL_RESPONSE);

    if (NXPlatformInfo::getNumber("Session", "nNumberOfAsyncConnectionRetry", &attempts) == 1 && attempts != 0)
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

bool ProcessClientSetupResponse(const std::string& responseXml, const std::string& pushAddress)
{
    static constexpr const char* kFunction = "ProcessClientSetupResponse";
    NXKelLog log("");
    ClientSetup response;
    const int rc = response.unserialize(responseXml);
    if (rc != CN_CODEC_OK) {
        // The text may carry secrets: it is written only masked.
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to unserialize KEL install response XML Error [%d]", rc);
        log.LogXMLString(kFunction, responseXml, NX_LOG_ERROR, 2);
        return false;
    }
    return ProcessClientSetupResponse(&response, pushAddress);
}

bool AddResponseWorkQueue(ClientSetup* response, const std::string& pushAddress)
{
    static constexpr const char* kFunction = "AddResponseWorkQueue";
    NXKelLog log("");
    if (!response)
        return false;
    unsigned long clientId = 0;
    std::string clientName;
    if (XmlUtils::GetClientID(response, 0, clientId) != 0)
        clientId = 0;
    if (clientId == 0) {
        // A client that has no id yet is queued by its name: no placeholder
        // client record is made for it.
        if (XmlUtils::GetClientName(response, 0, clientName) != 0 || clientName.empty()) {
            log.LogMessage(kFunction, NX_LOG_DEBUG, "Skip work queue for client ID [0]");
            return false;
        }
    } else if (clientId <= 2) {
        log.LogMessageV(kFunction, NX_LOG_DEBUG, "Skip work queue for client ID [%d]", static_cast<int>(clientId));
        return false;
    }

    std::string text;
    if (response->serialize(text) != CN_CODEC_OK || text.empty()) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to serialize async response XML");
        return false;
    }
    int recordId = 0;
    NxKelXMLRequest store(nullptr);
    if (store.WQSaveRequest(static_cast<int>(clientId), text, recordId, pushAddress) != 0 || recordId < 1) {
        log.LogMessage(kFunction, NX_LOG_ERROR, "Failed to save async response XML in DB");
        return false;
    }
    App::ProcessInstallAsyncMessageWorkQueueParam param;
    param.setint64(App::ProcessInstallAsyncMessageWorkQueueParam::xmlMessageId, recordId);
    text.clear();
    param.serialize(text);

    const bool queued =
        clientId != 0
            ? CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, static_cast<int>(clientId), 0,
                                                        text, nullptr, false, false, false)
            : CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, clientName, 0, text, nullptr);
    if (!queued) {
        // The stored response stays: the service's next start queues the
        // work item of a stored response that has none
        // (NXQueueStoredResponses).
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to insert work queue request for Client Id [%d].",
                        static_cast<int>(clientId));
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO, "Successfully submitted work queue request with XML message ID [%d]",
                    recordId);
    return true;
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
        if (entry.clientId != 0 || response.unserialize(entry.response) != CN_CODEC_OK ||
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
        App::ProcessInstallAsyncMessageWorkQueueParam param;
        param.setint64(App::ProcessInstallAsyncMessageWorkQueueParam::xmlMessageId, recordId);
        std::string text;
        param.serialize(text);
        const bool queued = clientId != 0
                                ? CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, clientId,
                                                                            0, text, &tran, false, false, false)
                                : CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_ASYNC_INSTALL_RESPONSE, clientName,
                                                                            0, text, &tran);
        if (!queued) {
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
