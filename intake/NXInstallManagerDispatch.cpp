// Dispatch of a client-setup request on its KEL operation type, and the
// process-wide request semaphore that limits how many requests change the
// database at the same time (waited for in the request's line).
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXRequestSemaphore.h"
#include "foundation/NxInstallMgrCache.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "intake/NXInstallManagerPushJobReport.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/log/EvLocText.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"

using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using NXInstallManager::KELOperationType;

namespace {

constexpr const char* kPrivate = "ProcessClientSetupRequestOnHNPrivate";
constexpr std::size_t kLocTextSize = 2048;

std::mutex g_hookMutex;
std::function<void(ClientSetup*, ClientSetup*)> g_operationHook;

// ---- Operations -------------------------------------------------------------
//
// One entry per operation type the Hubnode runs itself. `run` calls the
// processor's operation method; `semaphore` tells whether the operation
// waits on the request semaphore: those that only read or report skip it.
using Operation = bool (*)(NXInstallManagerClientProcessor&, ClientSetup*);

#define NX_OPERATION(member) [](NXInstallManagerClientProcessor& p, ClientSetup*) { return p.member(); }

enum SemaphoreUse : bool { kWaitsOnSemaphore = false, kSkipsSemaphore = true };

struct OperationEntry {
    int type;
    Operation run;
    SemaphoreUse semaphore;
};

// The dispatch table.
const OperationEntry kOperations[] = {
    {NXInstallManager::INSTALL_CLIENT, NX_OPERATION(InstallClients), kWaitsOnSemaphore},
    {NXInstallManager::CHECK_INSTALL_REQUIREMENTS, NX_OPERATION(CheckInstallRequirements), kSkipsSemaphore},
    {NXInstallManager::GET_CLIENT_CONFIG, NX_OPERATION(RetrieveClientsConfiguration), kSkipsSemaphore},
    {NXInstallManager::GET_DEFAULT_XML, NX_OPERATION(CreateXMLWithDefaultValues), kSkipsSemaphore},
    {NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, NX_OPERATION(CheckUnInstallRequirements), kSkipsSemaphore},
    {NXInstallManager::UNINSTALL_PACKAGES, NX_OPERATION(UnInstallClients), kWaitsOnSemaphore},
    {NXInstallManager::UNINSTALL_CLIENT, NX_OPERATION(UnInstallClients), kWaitsOnSemaphore},
    {NXInstallManager::DECONFIGURE_PACKAGES, NX_OPERATION(UnInstallClients), kWaitsOnSemaphore},
    {NXInstallManager::DECONFIGURE_MEDIA_AGENT, NX_OPERATION(UnInstallClients), kWaitsOnSemaphore},
    {NXInstallManager::DECONFIGURE_CLIENT, NX_OPERATION(UnInstallClients), kWaitsOnSemaphore},
    {NXInstallManager::MODIFY_CLIENT, NX_OPERATION(InstallClients), kWaitsOnSemaphore},
    {NXInstallManager::MODIFY_CLIENT_OS, NX_OPERATION(InstallClients), kWaitsOnSemaphore},
    {NXInstallManager::GET_CLIENT_LIST, NX_OPERATION(GetClientList), kSkipsSemaphore},
    {NXInstallManager::SYNC_PACKAGE_INFO, NX_OPERATION(SynchronizePackagesWithClient), kWaitsOnSemaphore},
    {NXInstallManager::DEACTIVATE_CLIENT, NX_OPERATION(DeactivateClients), kWaitsOnSemaphore},
    {NXInstallManager::BULK_INSTALL_CLIENTS, NX_OPERATION(BulkInstallClients), kWaitsOnSemaphore},
    {NXInstallManager::SYNC_OS_INFO, NX_OPERATION(SynchronizeOSInfoWithClient), kSkipsSemaphore},
    {NXInstallManager::GET_AUTO_REGISTER_CLIENT_INFO, NX_OPERATION(GetAutoRegisterClientInfo), kSkipsSemaphore},
    {NXInstallManager::SEND_JOB_STATUS, NX_OPERATION(SendJobStatus), kSkipsSemaphore},
    {NXInstallManager::UPDATE_CLIENT_AUTO_REG_STATUS, NX_OPERATION(UpdateClientAutoRegStatus), kSkipsSemaphore},
    {NXInstallManager::UPDATE_SP_VERSION, NX_OPERATION(UpdateClientPatchInformation), kSkipsSemaphore},
    {NXInstallManager::VERIFY_VM_CLIENT_INFO, NX_OPERATION(VerifyVMClientInfo), kSkipsSemaphore},
    {NXInstallManager::GET_CLIENT_XML_RESPONSE, NX_OPERATION(GetClientXMLResponse), kSkipsSemaphore},
    {NXInstallManager::UPDATE_THIRD_PARTY_PATCHES, NX_OPERATION(UpdateThirdPartyPatches), kSkipsSemaphore},
};

const OperationEntry* findOperation(std::int64_t type)
{
    for (const OperationEntry& entry : kOperations)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

// Operation types that never wait on the semaphore, as the dispatch table
// marks them.
bool isExemptOperation(std::int64_t type)
{
    const OperationEntry* entry = findOperation(type);
    return entry != nullptr && entry->semaphore == kSkipsSemaphore;
}

void setRequestError(ClientSetup* response, std::int64_t code, const char* text)
{
    auto* error = response->getObjectAccessor<KELError>(ClientSetup::error, true);
    error->setint64(KELError::errorCode, code);
    if (text)
        error->setstring(KELError::errorString, text);
}

// Hands the processor's answer to the caller: the answer object itself when
// the caller has none, else a copy into the caller's object. Never frees the
// request.
void handOver(ClientSetup* request, ClientSetup* answer, ClientSetup*& response)
{
    if (!response || response == answer) {
        response = answer;
        return;
    }
    if (answer == request) {
        *response = *answer;
        return;
    }
    // The answer goes: what it holds (a list's text among it) moves into
    // the caller's object instead of being copied.
    *response = std::move(*answer);
    delete answer;
}

} // namespace

void NXSetDispatchOperationHook(std::function<void(ClientSetup*, ClientSetup*)> hook)
{
    std::lock_guard<std::mutex> guard(g_hookMutex);
    g_operationHook = std::move(hook);
}

int NXRequestSemaphoreWaiting()
{
    return NXRequestSemaphoreWaitingThreads();
}

void NXResetRequestSemaphore()
{
    NXResetRequestSemaphoreForTests();
}

bool isCriticalSectionNeeded(ClientSetup* request)
{
    const std::int64_t type = request->getint64(ClientSetup::operationType);
    if (isExemptOperation(type))
        return false;
    // Only an install in upgrade mode can turn out to be a service-pack
    // update, and only its check reads the database (serialised with
    // writers, hence the write hint); the check of any other request reads
    // nothing and does not wait for the write lock.
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    bool upgrade = false;
    if (type == NXInstallManager::INSTALL_CLIENT && XmlUtils::GetUpgradeMode(request, upgrade) == 0 && upgrade)
        tran.startTran();
    bool spUpdate = false;
    {
        NXCache cache;
        cache.SetDBTran(&tran);
        cache.SetClientSetup(request);
        spUpdate = cache.IsInstallRequestToUpdateSPVersion();
        if (spUpdate) {
            request->setint64(ClientSetup::operationType, NXInstallManager::UPDATE_SP_VERSION);
            std::string name;
            const unsigned long clientId = cache.GetClientId();
            if (clientId != 0 && XmlUtils::GetClientName(request, 0, name) == 0) {
                // The nested records are expected to be there; nothing is
                // created for an entry that lacks them.
                auto* entry = XmlUtils::GetClientComposition(request, 0);
                auto* info = entry ? entry->getObjectAccessor<App::ClientInfo>(
                                         NXInstallManager::ClientsComposition::clientInfo, false)
                                   : nullptr;
                auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
                auto* entity =
                    client ? client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false)
                           : nullptr;
                if (entity)
                    entity->setint64(NxEntities::ClientEntity::clientId, static_cast<std::int64_t>(clientId));
            }
        }
    }
    // Only read: nothing to keep.
    tran.rollbackTran();
    return !spUpdate;
}

int ProcessClientSetupRequestOnHNPrivate(ClientSetup* request, ClientSetup*& response, NXRequestPeer* peer)
{
    NXKelLog log("");
    int result = 0;
    // The request's line, for the semaphore and for the writers' turn of its
    // writes: chosen from what its take-in established, starting no login.
    const NXRequestLine line = NXRequestLineOf(*request);
    NXDBWriterLineScope writes(line == NXRequestLine::First);
    // A client list's memory turn is held until its answer is gone: by the
    // caller's scope when it opened one (around the sending or keeping of the
    // answer), else until here.
    NxMemoryTurnScope memoryTurns;
    // Released after the processor is gone, on every way out.
    std::optional<NXRequestSemaphoreHold> hold;
    std::unique_ptr<NXInstallManagerClientProcessor> processor;
    bool handedOver = false;
    try {
        if (!isCriticalSectionNeeded(request)) {
            log.LogMessage(kPrivate, NX_LOG_DEBUG, "Skipping critical section");
        } else {
            // A caller that took the semaphore for this request already
            // (before its own transaction) is not made to wait again.
            if (NXRequestSemaphoreHeldByThisThread())
                log.LogMessage(kPrivate, NX_LOG_DEBUG, "The request semaphore is held for this request already");
            hold.emplace(log, line);
        }
        processor = std::make_unique<NXInstallManagerClientProcessor>(request, nullptr, "NxInstallMgr");
        if (peer && request->getOrigin() == CNMessageOrigin::RemotePeer)
            processor->SetPeerAddress(peer->address);
        const std::int64_t type = request->getint64(ClientSetup::operationType);
        processor->SetOperationType(static_cast<KELOperationType>(type));

        {
            std::function<void(ClientSetup*, ClientSetup*)> hook;
            {
                std::lock_guard<std::mutex> guard(g_hookMutex);
                hook = g_operationHook;
            }
            if (hook)
                hook(request, processor->GetResponseData());
        }

        bool succeeded = false;
        if (const OperationEntry* entry = findOperation(type))
            succeeded = entry->run(*processor, request);
        else
            log.LogMessage(kPrivate, NX_LOG_ERROR, "Invalid operation type received");

        ClientSetup* answer = processor->GetResponseData();
        if (!succeeded) {
            log.LogMessageV(kPrivate, NX_LOG_ERROR, "Operation %d failed", static_cast<int>(type));
            const auto* error = answer->getObjectAccessor(ClientSetup::error);
            if (!error || error->getint64(KELError::errorCode) == 0) {
                char text[kLocTextSize] = {};
                const std::string name = CNMessageBase::getEnumString(8, "KELOperationType", type);
                EvGetLocText(NX_MSG_OPERATION_FAILED, text, sizeof text, 0, name.c_str());
                setRequestError(answer, -1, text);
                answer->getObjectAccessor<KELError>(ClientSetup::error, true)
                    ->setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
            }
        }
        UpdatePushJobStatus(request, answer);
        // A remote peer's answer goes to the client of its first entry only
        // when the peer was admitted for that client; a refusal, or an
        // answer about a client the peer has no claim on, goes back only to
        // the peer.
        if (peer)
            peer->pushOnlyToPeer =
                processor->IsFirstClientCreatedForUnidentifiedPeer() ||
                (request->getOrigin() == CNMessageOrigin::RemotePeer && !processor->IsFirstEntryRequesterAdmitted());
        log.LogXML(kPrivate, answer, NX_LOG_INFO, 2);
        log.LogMessage(kPrivate, NX_LOG_DEBUG, "Completed successfully");
        handOver(request, answer, response);
        handedOver = true;
        result = 0;
        processor.reset();
    } catch (...) {
        log.LogMessage(kPrivate, NX_LOG_ERROR, "Exception caught while performing requested operation");
        // Whatever the run got to: a remote peer's answer goes back only to
        // the peer.
        if (peer && request->getOrigin() == CNMessageOrigin::RemotePeer)
            peer->pushOnlyToPeer = true;
        // The processor rolls back and frees the entry's transaction; its
        // response, which nobody took over, is freed with it.
        if (processor && !handedOver) {
            ClientSetup* answer = processor->GetResponseData();
            if (answer && answer != request && answer != response)
                delete answer;
            processor.reset();
        }
        if (!response)
            response = new ClientSetup();
        setRequestError(response, -1, nullptr);
        result = -1;
    }
    processor.reset();
    hold.reset();
    return result;
}
