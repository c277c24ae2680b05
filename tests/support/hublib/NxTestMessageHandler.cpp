// A library for the host's tests that stands where libNxInstallMgr.so stands
// and exports only a message handler: it answers every client-setup request
// with the request itself and error code 0, answers a disconnect, leaves
// other messages unanswered, and ends the session when receiving fails.
//
// A request whose job id is kDelayBase + N is answered after N milliseconds,
// so that a test can stop the host while a request runs.
#include <chrono>
#include <thread>

#include "foundation/NXInstallExport.h"
#include "support/NXNetTestSupport.h"

namespace {

constexpr std::int64_t kDelayBase = 1000000;
constexpr std::int64_t kLongestDelay = 60000;

std::unique_ptr<CNMessageBase> echo(CNMessageBase& request)
{
    using NXInstallManager::ClientSetup;
    if (request.getTagID() != ClientSetup::classId)
        return nullptr;
    std::int64_t jobId = request.getint64(ClientSetup::jobId);
    if (jobId > kDelayBase && jobId - kDelayBase <= kLongestDelay)
        std::this_thread::sleep_for(std::chrono::milliseconds(jobId - kDelayBase));
    std::unique_ptr<CNMessageBase> response = request.clone();
    auto* error = response->getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true);
    error->setint64(NXInstallManager::KELError::errorCode, 0);
    return response;
}

} // namespace

extern "C" NX_EXPORT void NXInstallManagerMessageHandler(CNxNetwork* session, char* /*data*/)
{
    CNMessageBase::Initialize();
    nettest::serveLoop(session, [](CNMessageBase& request, CNxNetwork&) { return echo(request); });
}
