#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/CNxNetwork.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetTls.h"

#include "bench/install_road/InstallRoad.h"

// The benchmarks of install requests: one install, a configuration and a
// package sync of recorded clients, the install beside the raw replay of its
// statements, and the burst of new clients.
namespace installroad {

namespace {

// The recorded clients are spread over the domain: the n-th request asks
// about a different one each time.
int pickClient(long long n, int clients)
{
    return static_cast<int>((n * 7919) % clients) + 1;
}

} // namespace

void Install(benchmark::State& state)
{
    Served& served = serve(static_cast<int>(state.range(0)));
    ThreadPlacement placement(true);
    std::string why;
    for (auto _ : state) {
        const std::string name = "bench-new-" + std::to_string(++served.installs);
        if (!exchange(served, installRequest(name), why)) {
            state.SkipWithError(("install failed: " + why).c_str());
            break;
        }
    }
}

namespace {

// One request per iteration about a recorded client, made by `make`.
void AskAboutRecordedClients(benchmark::State& state, std::string (*make)(int), const char* what)
{
    Served& served = serve(static_cast<int>(state.range(0)));
    ThreadPlacement placement(true);
    std::string why;
    for (auto _ : state) {
        if (!exchange(served, make(pickClient(++served.queries, served.clients)), why)) {
            state.SkipWithError((std::string(what) + " failed: " + why).c_str());
            break;
        }
    }
}

} // namespace

void GetClientConfig(benchmark::State& state)
{
    AskAboutRecordedClients(state, configRequest, "configuration");
}

void SyncPackages(benchmark::State& state)
{
    AskAboutRecordedClients(state, syncRequest, "package sync");
}

// Installs through the handler and raw replays of their statements in turn,
// a few of each at a time, each side timed on its own: the two sides share
// every moment of the run, so that a change of the machine's speed falls on
// both, while each runs often enough in a row to work from warm caches as
// the service does. Reports the mean time per request of each side
// (microseconds) as counters.
void InstallBesideRawReplay(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    constexpr int kInTurn = 16;
    Served& served = serve(kSmall);
    ThreadPlacement placement(state.range(0) == 1);
    RawReplay raw;
    std::string why;
    Clock::duration installTime{}, rawTime{};
    long long runs = 0;
    std::string failure;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kInTurn && failure.empty(); ++i)
            if (!exchange(served, installRequest("bench-paired-" + std::to_string(++served.installs)), why))
                failure = "install failed: " + why;
        installTime += Clock::now() - start;
        for (int i = 0; i < kInTurn && failure.empty(); ++i) {
            const Clock::time_point before = Clock::now();
            failure = raw.run();
            rawTime += Clock::now() - before;
            if (failure.empty())
                raw.undo();
        }
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        runs += kInTurn;
    }
    if (runs > 0) {
        auto us = [&](Clock::duration total) {
            return std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(runs);
        };
        state.counters["install_us"] = us(installTime);
        state.counters["raw_us"] = us(rawTime);
    }
}

// A burst of new clients: kBurstInstalls installs of the file-system package,
// each of a client never seen before, sent over range(2) sessions at once
// (range 0: 1 TLS over loopback TCP, 0 the local socket) to the domain of
// range(1) clients. The sessions are opened before the clock starts. On the
// small domain over kBurstSessions sessions the same number of raw replays
// of one install's statements follows, one transaction each, one after
// another, as the database's own limit for the burst. Reports both wall
// times (seconds).
void Burst(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const bool tls = state.range(0) == 1;
    const int clients = static_cast<int>(state.range(1));
    const int sessionCount = static_cast<int>(state.range(2));
    Served& served = serve(clients);
    static std::atomic<long long> names{0};
    double burstSeconds = 0, rawSeconds = 0;
    std::string failure;
    for (auto _ : state) {
        std::vector<std::unique_ptr<CNxNetwork>> sessions;
        for (int i = 0; i < sessionCount; ++i) {
            std::string error;
            NXNetLimits limits;
            sessions.push_back(
                tls ? CNxNetwork::ConnectTls("127.0.0.1", served.listener->GetTcpPort(), limits, *g_clientTls, error)
                    : CNxNetwork::ConnectLocal(served.listener->GetSocketPath(), limits, error));
            if (!sessions.back())
                die("cannot connect: " + error);
        }
        std::atomic<int> next{0};
        std::mutex failed;
        const Clock::time_point start = Clock::now();
        std::vector<std::thread> senders;
        for (auto& session : sessions)
            senders.emplace_back([&, session = session.get()] {
                std::string why;
                while (next.fetch_add(1) < kBurstInstalls)
                    if (!exchangeOn(*session, installRequest("bench-burst-" + std::to_string(++names)), why)) {
                        std::lock_guard<std::mutex> lock(failed);
                        failure = "install failed: " + why;
                        next = kBurstInstalls;
                    }
            });
        for (std::thread& sender : senders)
            sender.join();
        burstSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        sessions.clear();
        if (failure.empty() && clients == kSmall && sessionCount == kBurstSessions) {
            RawReplay raw;
            for (int i = 0; i < kBurstInstalls && failure.empty(); ++i) {
                const Clock::time_point before = Clock::now();
                failure = raw.run();
                rawSeconds += std::chrono::duration<double>(Clock::now() - before).count();
                if (failure.empty())
                    raw.undo();
            }
        }
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["burst_s"] = burstSeconds / n;
    if (rawSeconds > 0)
        state.counters["raw_s"] = rawSeconds / n;
}

} // namespace installroad
