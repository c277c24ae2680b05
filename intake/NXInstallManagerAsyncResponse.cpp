// Responses of asynchronous requests: pushed to their client on a
// connection of the Hubnode's own, or stored and handed to the work queue
// when they cannot be delivered.
#include <algorithm>
#include <atomic>
#include <string>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/config/NXPlatformInfo.h"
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

bool ProcessClientSetupResponse(ClientSetup* response, const std::string& pushAddress)
{
    static constexpr const char* kFunction = "ProcessClientSetupResponse";
    NXKelLog log("");
    if (!response)
        return false;
    unsigned long attempts = kDefaultAttempts;
    bool delivered = false;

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
    attempts = std::min(attempts, kMaxAttempts);

    NXInstallConnectionInfo info;
    info.pushAddress = pushAddress;
    NXInstallNetwork network(info, 0);
    for (unsigned long attempt = 1; attempt <= attempts; ++attempt) {
        log.LogMessage(kFunction, NX_LOG_DEBUG, "Start to send client response");
        delivered = network.SendInstallResponseToClient(response) == 1;
        if (delivered) {
            log.LogMessage(kFunction, NX_LOG_DEBUG, "Successfully processed install response.");
            break;
        }
        if (attempt < attempts) {
            const unsigned int pause = g_retryPauseMs.load(std::memory_order_relaxed);
            log.LogMessageV(kFunction, NX_LOG_DEBUG, "Failed to send message to client. will retry in [%d] seconds",
                            static_cast<int>(pause / 1000));
            // The host's stop ends the pause and the attempts.
            if (!NXInstallNetwork::PauseBetweenPushes(pause)) {
                log.LogMessage(kFunction, NX_LOG_INFO, "The service is stopping: no more attempts");
                break;
            }
        }
    }
    return delivered;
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
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to insert work queue request for Client Id [%d].",
                        static_cast<int>(clientId));
        // Nothing will deliver the stored response.
        store.DeleteXMLMessageByID(recordId);
        return false;
    }
    log.LogMessageV(kFunction, NX_LOG_INFO, "Successfully submitted work queue request with XML message ID [%d]",
                    recordId);
    return true;
}
