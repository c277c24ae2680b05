// A library for the host's tests that stands where libNxInstallMgr.so stands
// and exports only a message handler: it answers every client-setup request
// with the request itself and error code 0, answers a disconnect, leaves
// other messages unanswered, and ends the session when receiving fails.
//
// A request with job id kHoldJobId runs until the test lets it finish, so
// that a test can stop the host while a request runs: it names a file in its
// instance name, creates "<file>.running" when it begins and is answered once
// "<file>.finish" exists (after a minute at most).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/NXInstallExport.h"
#include "support/NXNetTestSupport.h"

namespace {

constexpr std::int64_t kHoldJobId = 1000000;

void holdUntilFinished(const std::string& file)
{
    if (file.empty())
        return;
    std::ofstream(file + ".running") << "running\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(file + ".finish") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::unique_ptr<CNMessageBase> echo(CNMessageBase& request)
{
    using NXInstallManager::ClientSetup;
    if (request.getTagID() != ClientSetup::classId)
        return nullptr;
    if (request.getint64(ClientSetup::jobId) == kHoldJobId)
        holdUntilFinished(request.getstring(ClientSetup::instanceName));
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
