// The main road of the service end to end: requests sent over a real
// session (the local socket, as an installer on the Hubnode's machine sends
// them) to the library's message handler, on a real domain database.
//
// 1. INSTALL_CLIENT of a new client with the file-system package, beside a
//    replay of the SQL statements one such install ran (captured once from
//    the database layer's statement trace, with their bound values) through
//    raw SQLite prepared statements in one transaction, on a copy of the
//    database taken right before the traced install. The two run in turn,
//    each timed on its own. Prints the ratio.
//    Measured with the threads left to the scheduler, as a deployment runs,
//    and with all of them on one CPU (see ThreadPlacement).
// 2. The same install, GET_CLIENT_CONFIG of a recorded client and a package
//    synchronisation of a recorded client, on a domain of 100 clients and
//    on one of 100,000 clients. Prints the per-request ratio of the two
//    sizes.
// 3. A burst of 1,000 new clients installed over 32 concurrent sessions,
//    over TLS and over the local socket, beside a serial replay of as many
//    installs' statements through raw SQLite (one transaction each); and
//    the burst's per-install cost on the domain of 100,000 clients against
//    that of 100; and the burst over one session against over 32. Prints
//    installs a second of each and the ratios.
// 4. Version queries in a row over one established session, over TLS and
//    over the local socket, beside the same exchange (frames of the same
//    sizes, each written in one go) between a bare OpenSSL client and server
//    over loopback TCP: the least that a round trip over TLS costs.
// 5. The client list of the domain of 100,000 clients (the full list and the
//    identities alone; on the domain whose clients have the file system
//    alone and on one whose clients have two or three packages) over the
//    local socket, beside a raw read of the same rows through SQLite and a
//    plain write of the answer's bytes; with the answer's size, the memory
//    the list holds (the memory turns' account, the process's peak resident
//    size) and the reading back of the answer.
//
// The domains are generated once into the build tree (bench-data/) and
// copied before each run, so that a run starts from the same state.
//
// This file sets up the platform and the run and registers the benchmarks;
// their parts are in install_road/ (InstallRoad.h says which file holds
// what).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/NXInstallLog.h"
#include "platform/certs/NXCertLibrary.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvLocText.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/NXNetTls.h"
#include "platform/security/NXPassword.h"

#include "bench/BenchDomain.h"
#include "bench/install_road/InstallRoad.h"

namespace installroad {

const int kBurstSessions =
    std::getenv("NX_BENCH_SESSIONS") ? std::max(1, std::atoi(std::getenv("NX_BENCH_SESSIONS"))) : 32;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_install_road: %s\n", what.c_str());
    std::exit(1);
}

} // namespace installroad

using namespace installroad;

namespace {

// A domain certificate for the run (made for the loopback addresses) and a
// client's context trusting its authority.
void makeTls()
{
    std::string authority, authorityKey, certificate, key, error;
    CZuError made = cccMakeCerts90(authority, authorityKey, certificate, key);
    if (made.IsError())
        die("certificates: " + made.AsString());
    g_serverTls = NXNetTlsContext::ForServer(certificate, key, error);
    const std::string caFile = g_runDir + "/ca.pem";
    std::ofstream(caFile) << authority;
    if (g_serverTls)
        g_clientTls = NXNetTlsContext::ForClient(caFile, error);
    if (!g_serverTls || !g_clientTls)
        die("TLS: " + error);
}

void setUpPlatform()
{
    const std::string config = g_runDir + "/hub.conf";
    const std::string logDir = g_runDir + "/log";
    fs::create_directories(logDir);
    std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" << g_runDir << "\nsLogDirectory=" << logDir
                          << "\n[Hubnode]\nsHostName=hub.example\nnOrbisId=2\n";
    // NX_BENCH_REQUESTS=n lets n install requests be processed at once (the
    // service's default is one at a time).
    if (const char* requests = std::getenv("NX_BENCH_REQUESTS"))
        std::ofstream(config, std::ios::app)
            << "[UpdateFlags]\nnMAXInstallRequestCount=" << std::atoi(requests) << "\n";
    std::string error;
    if (!NXPlatformInfo::LoadConfiguration(config, error))
        die("configuration: " + error);
    if (!EvLoadMessageCatalogue(NX_SOURCE_DIR "/data/messages.tsv", error))
        die("message catalogue: " + error);
    if (NXPassword::CreateKeyFileIfMissing(g_runDir + "/domain.key", error) != NXPW_E_NONE ||
        NXPassword::LoadKeyFile(g_runDir + "/domain.key", error) != NXPW_E_NONE)
        die("domain key: " + error);
    NXKelLog::SetFallbackDirectory(logDir);
    NXPI_Focus::setFocus("Instance001");
    EvDebug::Configure(logDir, NXPlatformInfo::GetPlatformSettings().debugLevel);
    if (CNMessageBase::Initialize() != 0)
        die("message schema");
    NXInstallManager::RegisterSubsystem();
    Common::RegisterSubsystem();
}

} // namespace

int main(int argc, char** argv)
{
    // Freed memory stays with the process: the heap is not given back to the
    // system and faulted in again at each request or replay (both sides run
    // in this process and get the same allocator).
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    rememberCpus();
    fs::create_directories(NX_BENCH_DATA_DIR);
    // What an interrupted run left behind (its process is gone) is removed.
    for (const auto& entry : fs::directory_iterator(NX_BENCH_DATA_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("run-", 0) == 0 && ::kill(std::atoi(name.c_str() + 4), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path());
    }
    g_runDir = std::string(NX_BENCH_DATA_DIR) + "/run-" + std::to_string(::getpid());
    fs::remove_all(g_runDir);
    fs::create_directories(g_runDir);
    setUpPlatform();
    makeTls();
    for (int clients : {kSmall, kLarge})
        nxbench::ensureDomainTemplate(clients);
    captureInstall();

    // The requests are served by another thread: iterations are counted and
    // compared by real time (this thread's own time is only the sending).
    // The benchmarks run in rounds, each with the small domain (the install
    // beside its raw replay last), then the large one, each set up anew from
    // its generated copy, so that a slow phase of a busy machine falls on
    // both sizes; the figures are medians over the repetitions of all rounds.
    auto measured = [](benchmark::internal::Benchmark* b) {
        b->UseRealTime()->MinWarmUpTime(0.1)->MinTime(0.3)->Repetitions(3);
    };
    for (int round = 1; round <= kRounds; ++round) {
        for (int clients : {kSmall, kLarge}) {
            measured(benchmark::RegisterBenchmark("Install", Install)->Args({clients, round}));
            measured(benchmark::RegisterBenchmark("GetClientConfig", GetClientConfig)->Args({clients, round}));
            measured(benchmark::RegisterBenchmark("SyncPackages", SyncPackages)->Args({clients, round}));
            if (clients == kSmall)
                for (int oneCpu : {0, 1})
                    measured(benchmark::RegisterBenchmark("InstallBesideRawReplay", InstallBesideRawReplay)
                                 ->Args({oneCpu, round}));
            for (int tls : {1, 0}) {
                if (tls == 0 && clients == kLarge)
                    continue;
                for (int sessions : {kBurstSessions, 1}) {
                    if (sessions == 1 && (clients == kLarge || kBurstSessions == 1))
                        continue;
                    benchmark::RegisterBenchmark("Burst", Burst)
                        ->Args({tls, clients, sessions, round})
                        ->UseRealTime()
                        ->Iterations(1)
                        ->Repetitions(1);
                }
            }
            if (clients == kSmall) {
                for (int tls : {1, 0})
                    measured(benchmark::RegisterBenchmark("QueriesInARow", QueriesInARow)->Args({tls, round}));
                measured(benchmark::RegisterBenchmark("BareTlsExchange", BareTlsExchange)->Args({round}));
            } else {
                for (int packaged : {0, 1})
                    for (int identities : {0, 1})
                        benchmark::RegisterBenchmark("ClientList", ClientList)
                            ->Args({identities, packaged, round})
                            ->UseRealTime()
                            ->Iterations(1)
                            ->Repetitions(1);
            }
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatios(reporter);
    stopServing();
    fs::remove_all(g_runDir);
    return 0;
}
