// A library for the host's tests that stands where libNxInstallMgr.so stands
// and exports only a message handler: it answers every client-setup request
// with the request itself and error code 0, answers a disconnect and goes on,
// and ends the session on anything else.
//
// A request whose job id is kDelayBase + N is answered after N milliseconds,
// so that a test can stop the host while a request runs.
#include <chrono>
#include <memory>
#include <thread>

#include "foundation/NXInstallExport.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/NXInstallNetwork.h"

namespace {

constexpr std::int64_t kDelayBase = 1000000;
constexpr std::int64_t kLongestDelay = 60000;

void answer(NXInstallNetwork& network, CNMessageBase& request)
{
    using NXInstallManager::ClientSetup;
    std::int64_t jobId = request.getint64(ClientSetup::jobId);
    if (jobId > kDelayBase && jobId - kDelayBase <= kLongestDelay)
        std::this_thread::sleep_for(std::chrono::milliseconds(jobId - kDelayBase));
    auto* error = request.getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true);
    error->setint64(NXInstallManager::KELError::errorCode, 0);
    network.SendMessage(request, nullptr, 0);
}

} // namespace

extern "C" NX_EXPORT void NXInstallManagerMessageHandler(CNxNetwork* session, char* /*data*/)
{
    CNMessageBase::Initialize();
    NXInstallNetwork network(session, 0);
    for (;;) {
        CNMessageBase* request = nullptr;
        nxsDatabuf_v2* buffer = nullptr;
        unsigned long type = 0;
        if (network.ReceiveMessageAndWait(request, buffer, type) != 0)
            return;
        std::unique_ptr<CNMessageBase> owned(request);
        if (type == NXNET_MSG_TYPE_DISCONNECT) {
            bool disconnected = false;
            network.GetSessionPtr()->ReplyDisconnect(120, disconnected);
            network.FreeMessage(static_cast<int>(type), buffer);
            continue;
        }
        network.FreeMessage(static_cast<int>(type), buffer);
        if (!owned || type != NXInstallManager::ClientSetup::classId)
            return;
        answer(network, *owned);
    }
}
