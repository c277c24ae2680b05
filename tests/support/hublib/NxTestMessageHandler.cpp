// A library for the host's tests that stands where libNxInstallMgr.so stands
// and exports a message handler: it answers every client-setup request with
// the request itself and error code 0, answers a disconnect, leaves other
// messages unanswered, and ends the session when receiving fails. Like the
// library, it makes the domain's four certificate items when one is missing
// (CreateCACertificate), so that the host serves TLS with it.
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
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/NXOrbis.h"
#include "platform/certs/NXCertLibrary.h"
#include "support/NXNetTestSupport.h"
#include "support/NxWaitFor.h"

namespace {

constexpr std::int64_t kHoldJobId = 1000000;

void holdUntilFinished(const std::string& file)
{
    if (file.empty())
        return;
    std::ofstream(file + ".running") << "running\n";
    nxWaitUntil([&] { return std::filesystem::exists(file + ".finish"); });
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

extern "C" NX_EXPORT bool CreateCACertificate(int, std::string& errorText, DBtran* tran)
{
    NXOrbis orbis(2);
    std::string items[4];
    if (orbis.get_ca_certificate(items[0], tran) == 0 && orbis.get_ca_rsa_private(items[1], tran) == 0 &&
        orbis.get_orbis_certificate(items[2], tran) == 0 && orbis.get_orbis_rsa_private(items[3], tran) == 0 &&
        !items[0].empty() && !items[1].empty() && !items[2].empty() && !items[3].empty())
        return true;
    CZuError made = cccMakeCerts90(items[0], items[1], items[2], items[3]);
    if (made.IsError()) {
        errorText = made.AsString();
        return false;
    }
    if (orbis.set_ca_certificate(items[0], tran) != 0 || orbis.set_ca_rsa_private(items[1], tran) != 0 ||
        orbis.set_orbis_certificate(items[2], tran) != 0 || orbis.set_orbis_rsa_private(items[3], tran) != 0) {
        errorText = "the certificates were not stored";
        return false;
    }
    return true;
}
