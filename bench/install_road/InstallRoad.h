#pragma once
// What the parts of the install-road benchmark share (bench_install_road.cpp,
// its main, and the files of this folder): its sizes, the served domain and
// the exchange of requests with it, the raw replay of an install's
// statements, the benchmarks (ListBenchmarks.cpp: the client list), the
// thread placement and the ratio reporter.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DBStatementTrace.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetTls.h"

#include "bench/BenchDomain.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_session;

namespace installroad {

namespace fs = std::filesystem;

constexpr int kSmall = 100;
constexpr int kLarge = 100000;
constexpr int kRounds = 3;
// The burst: new clients installed over concurrent sessions.
constexpr int kBurstInstalls = 1000;
// The client list's second domain: packages 1 and 702 on every client, 701
// on every third, as in the tests of the list.
inline const nxbench::ClientPackages kListPackages{{702}, 701, 3};
// The burst runs over this many sessions at once, and over one, to see what
// concurrency costs. NX_BENCH_SESSIONS=n sends it over n sessions instead of
// 32.
extern const int kBurstSessions;

[[noreturn]] void die(const std::string& what);

// ---- Where the threads run (ThreadPlacement.cpp) ----

// Keeps every thread of the process on one CPU while it lives, when asked.
class ThreadPlacement {
public:
    explicit ThreadPlacement(bool one);
    ~ThreadPlacement();
    ThreadPlacement(const ThreadPlacement&) = delete;
    ThreadPlacement& operator=(const ThreadPlacement&) = delete;

private:
    bool m_one;
};

// The CPUs the process may use, kept for the placement.
void rememberCpus();

// ---- The service under measurement (ServedDomain.cpp) ----

// One domain served: its database open in the layer, the listener with the
// library's message handler, and a client session to it.
struct Served {
    int clients = 0;
    // The template the domain was copied from.
    std::string from;
    std::string dbPath;
    std::unique_ptr<CNxNetworkListener> listener;
    std::unique_ptr<CNxNetwork> session;
    long long installs = 0;
    long long queries = 0;
};

extern std::string g_runDir;
// The serving side's TLS context (a domain certificate made for the run) and
// a client's context trusting its authority.
extern std::shared_ptr<const NXNetTlsContext> g_serverTls;
extern std::shared_ptr<const NXNetTlsContext> g_clientTls;

void stopServing();
// Serves a copy of the domain of `clients` clients with `packages`: the one
// served already when it is of that template and not `fresh`, else a new
// copy of the template (made first when missing).
Served& serve(int clients, const nxbench::ClientPackages& packages = {}, bool fresh = false);
// The limits of a session that reads the service's answers: frames up to the
// service's default answer limit, not the cap on what the service reads.
NXNetLimits answerLimits();
// Sends a request on the session and receives the payload of its response;
// false (and `why`) when the exchange failed.
bool askOn(CNxNetwork& session, const std::string& request, std::string& payload, std::string& why);
// Reads a response's payload as the service's own text
// (CNOwnTextDecodeOptions); false (and `why`) when it cannot be read or
// carries an error.
bool readAnswer(const std::string& payload, NXInstallManager::ClientSetup& response, std::string& why);
// Sends a request on the session and reads the response; false (and `why`)
// when the exchange failed or the response carries an error.
bool exchangeOn(CNxNetwork& session, const std::string& request, std::string& why);
bool exchange(Served& served, const std::string& request, std::string& why);
std::string installRequest(const std::string& name);
std::string configRequest(int n);
std::string syncRequest(int n);

// ---- The raw database work of one install (RawReplay.cpp) ----

extern std::vector<NXDBTracedStatement> g_installStatements;

// Captures the statements of one install of a new client on the small domain.
void captureInstall();

// The replay's connection, its prepared statements and the session that
// records each iteration's changes for the undo.
class RawReplay {
public:
    RawReplay();
    ~RawReplay();
    RawReplay(const RawReplay&) = delete;
    RawReplay& operator=(const RawReplay&) = delete;

    // The install's statements in one transaction, committed; what failed
    // otherwise (the transaction is then rolled back).
    std::string run();

    // Brings the rows back to what they were before the last run: the
    // inverse of its changes is applied and committed on this connection (a
    // write from another connection would make this one drop its map of the
    // file). Applying a change set sets pragmas, which marks the
    // connection's statements for preparing again: they are prepared anew.
    void undo();

private:
    // Every distinct statement is prepared once, as a hand-written install
    // on raw SQLite would keep its statements.
    void prepareAll();

    sqlite3* m_db = nullptr;
    sqlite3_session* m_session = nullptr;
    std::map<std::string, sqlite3_stmt*> m_prepared;
    std::vector<sqlite3_stmt*> m_plan;
};

// ---- The benchmarks: install requests (InstallBenchmarks.cpp), requests in
// a row over one session (SessionBenchmarks.cpp) and the client list
// (ListBenchmarks.cpp) ----

void Install(benchmark::State& state);
void GetClientConfig(benchmark::State& state);
void SyncPackages(benchmark::State& state);
void InstallBesideRawReplay(benchmark::State& state);
void Burst(benchmark::State& state);
void QueriesInARow(benchmark::State& state);
void BareTlsExchange(benchmark::State& state);
void ClientList(benchmark::State& state);

// The sizes of a version query's frame and of its answer's payload, as the
// service's exchange had them; the bare exchange sends frames of these sizes.
extern std::size_t g_queryBytes;
extern std::size_t g_answerBytes;

// ---- Figures (RatioReporter.cpp) ----

// Keeps every repetition's real time per request, by benchmark and size
// over all rounds, and shows only the aggregates of each round (and errors).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // The median over all rounds, or -1 when nothing was measured.
    double median(const std::string& name) const;

private:
    // "Install/100" for the runs of Install with the arguments 100 and a
    // round; "InstallBesideRawReplay/" for the install beside its replay,
    // whose only argument is the round.
    static std::string key(const Run& run);
    std::map<std::string, std::vector<double>> times;
};

void printRatios(const RatioReporter& reporter);

} // namespace installroad
