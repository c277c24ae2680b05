// Work items of the product's work queue that the host works off through the
// library, one entry point per work token. The host takes an item, calls the
// entry point of its token and finishes the item with the answer: true
// removes it, false keeps it as failed with the reason (the host retries it
// later).
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/NXInstallManagerApi.h"
#include "include/NXInstallManagerInternal.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/message/AppMessages.h"
#include "platform/net/NXInstallNetwork.h"

using NXInstallManager::ClientSetup;

namespace {

constexpr const char* kDeliverFunction = "DeliverQueuedInstallResponse";

// "name(id)" of the item's client, for log lines and reasons.
std::string clientOf(const NXWorkQueueItem& item)
{
    return item.clientName + "(" + std::to_string(item.clientId) + ")";
}

// Whether the response's first entry names the item's client: by id when the
// item has one, else by name. A stored response goes only to the client its
// item is for.
bool namesItemClient(ClientSetup& response, const NXWorkQueueItem& item)
{
    if (item.clientId > 0) {
        unsigned long clientId = 0;
        return XmlUtils::GetClientID(&response, 0, clientId) == 0 && static_cast<long long>(clientId) == item.clientId;
    }
    std::string name;
    return XmlUtils::GetClientName(&response, 0, name) == 0 && name == item.clientName;
}

// Delivers stored response `recordId` to the item's client and deletes its
// record once delivered. False with `reason` when it was not delivered;
// `reachable` turns false when the client could not be reached.
bool deliverRecord(NXKelLog& log, NxKelXMLRequest& store, int recordId, const NXWorkQueueItem& item,
                   std::string& reason, bool& reachable)
{
    std::string text, pushAddress;
    const int rc = store.GetXMLResponseByID(recordId, text, nullptr, &pushAddress);
    if (rc != 0 || text.empty()) {
        reason = rc == 100 || rc == 0 ? "the stored response " + std::to_string(recordId) + " is missing"
                                      : "the stored response " + std::to_string(recordId) + " cannot be read: error " +
                                            std::to_string(rc);
        log.LogMessageV(kDeliverFunction, NX_LOG_ERROR, "Failed to read the stored response [%d] of client [%s]: %s",
                        recordId, clientOf(item).c_str(), reason.c_str());
        return false;
    }
    // The stored text is the service's own: read whatever its size, a large
    // one in its turn of the memory budget until it is delivered.
    NxMemoryTurnScope memoryTurns;
    ClientSetup response;
    if (NXReadKeptAnswer(text, response) != CN_CODEC_OK || !namesItemClient(response, item)) {
        reason = "the stored response " + std::to_string(recordId) + " is not a response for this client";
        log.LogMessageV(kDeliverFunction, NX_LOG_ERROR, "The stored response [%d] is not a response for client [%s]",
                        recordId, clientOf(item).c_str());
        return false;
    }

    // The stored form is the one the first push sent (operation type 36,
    // the request's operation in the first entry): it goes out as it is, and
    // only where the first push could go.
    NXInstallConnectionInfo info;
    info.pushAddress = pushAddress;
    NXInstallNetwork network(info, 0);
    const int sent = network.SendInstallResponseToClient(&response);
    if (sent == NXInstallNetwork::kPushOverAnswerLimit) {
        // Not at any later attempt either: the item is done, the response
        // stays stored (the next start queues it again, for a raised limit).
        log.LogMessageV(kDeliverFunction, NX_LOG_ERROR,
                        "The stored response [%d] of client [%s] is over the answer limit: it is not delivered",
                        recordId, clientOf(item).c_str());
        return true;
    }
    if (sent != 1) {
        reason = "the client could not be reached";
        reachable = false;
        log.LogMessageV(kDeliverFunction, NX_LOG_ERROR, "Failed to deliver the stored response [%d] to client [%s]",
                        recordId, clientOf(item).c_str());
        return false;
    }
    log.LogMessageV(kDeliverFunction, NX_LOG_INFO, "Delivered the stored response [%d] to client [%s]", recordId,
                    clientOf(item).c_str());
    // Delivered: the record has served its purpose.
    if (int deleted = store.DeleteXMLMessageByID(recordId); deleted != 0 && deleted != 100)
        log.LogMessageV(kDeliverFunction, NX_LOG_ERROR, "Failed to delete the delivered response [%d]: error [%d]",
                        recordId, deleted);
    return true;
}

} // namespace

extern "C" NX_EXPORT bool DeliverQueuedInstallResponse(const NXWorkQueueItem& item, std::string& reason)
{
    NXKelLog log("");
    App::ProcessInstallAsyncMessageWorkQueueParam param;
    if (param.unserialize(item.param) != CN_CODEC_OK ||
        !param.isSet(App::ProcessInstallAsyncMessageWorkQueueParam::xmlMessageId)) {
        reason = "the work item names no stored response";
        log.LogMessageV(kDeliverFunction, NX_LOG_ERROR, "Work item [%lld] of client [%s] names no stored response",
                        item.id, clientOf(item).c_str());
        return false;
    }
    const int recordId = static_cast<int>(param.getint64(App::ProcessInstallAsyncMessageWorkQueueParam::xmlMessageId));

    // One item waits per client: a later response queued for the client
    // takes the item over, so the responses stored before it are delivered
    // first, oldest first. One of them that cannot be used is left for an
    // operator and does not hold back the others.
    NxKelXMLRequest store(nullptr);
    std::vector<int> earlier;
    if (item.clientId > 0 && store.GetQueuedResponseIDs(static_cast<int>(item.clientId), earlier) != 0)
        earlier.clear();
    bool reachable = true;
    for (int earlierId : earlier) {
        if (earlierId == recordId)
            continue;
        std::string skipped;
        if (!deliverRecord(log, store, earlierId, item, skipped, reachable) && !reachable) {
            reason = skipped;
            return false;
        }
    }
    return deliverRecord(log, store, recordId, item, reason, reachable);
}

// Token 4 hands the client's news to the job manager (an upgrade done by a
// job). This build has no such consumer: the item is finished with a line in
// the log.
extern "C" NX_EXPORT bool ProcessClientUpgradedWorkItem(const NXWorkQueueItem& item, std::string&)
{
    NXKelLog log("");
    log.LogMessageV("ProcessClientUpgradedWorkItem", NX_LOG_INFO,
                    "Client [%s] was upgraded by a job; nothing to hand on in this build", clientOf(item).c_str());
    return true;
}

// Token 5: the client's network configuration changed (its client groups, or
// a re-install on the built-in certificate): it gets its firewall
// configuration. A client that cannot be reached keeps its item.
extern "C" NX_EXPORT bool ProcessClientNetworkWorkItem(const NXWorkQueueItem& item, std::string& reason)
{
    if (item.clientId <= 0) {
        reason = "the work item names no client id";
        return false;
    }
    return NXPushFirewallConfigToClient(item.clientId, reason);
}
