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
// 2. The same install, GET_CLIENT_CONFIG of a recorded client and a package
//    synchronisation of a recorded client, on a domain of 100 clients and
//    on one of 100,000 clients. Prints the per-request ratio of the two
//    sizes.
//
// The domains are generated once into the build tree (bench-data/) and
// copied before each run, so that a run starts from the same state. All the
// process's threads run on one CPU (see keepToOneCpu).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
// The session extension (recording and undoing a transaction's changes).
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBMigration.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBStatementTrace.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvLocText.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/security/NXPassword.h"

#include "bench/BenchDomain.h"

namespace {

namespace fs = std::filesystem;
using NXInstallManager::ClientSetup;

constexpr int kSmall = 100;
constexpr int kLarge = 100000;
constexpr int kRounds = 3;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_install_road: %s\n", what.c_str());
    std::exit(1);
}

// ---- The service under measurement -------------------------------------------

// One domain served: its database open in the layer, the listener with the
// library's message handler, and a client session to it.
struct Served {
    int clients = 0;
    std::string dbPath;
    std::unique_ptr<CNxNetworkListener> listener;
    std::unique_ptr<CNxNetwork> session;
    long long installs = 0;
    long long queries = 0;
};

std::string g_runDir;
std::unique_ptr<Served> g_served;

void stopServing()
{
    if (!g_served)
        return;
    g_served->session.reset();
    g_served->listener->Stop();
    NXDBCloseDomainDatabase();
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(g_served->dbPath + suffix);
    g_served.reset();
}

// Serves a fresh copy of the domain of `clients` clients.
Served& serve(int clients)
{
    if (g_served && g_served->clients == clients)
        return *g_served;
    stopServing();
    auto served = std::make_unique<Served>();
    served->clients = clients;
    served->dbPath = g_runDir + "/domain-" + std::to_string(clients) + ".db";
    nxbench::copyDomain(nxbench::domainTemplate(clients), served->dbPath);
    NXDBOpenOptions options = nxbench::openOptions(served->dbPath);
    std::string error;
    if (NXDBOpenDomainDatabase(options, &error) != NXDB_OK)
        die("cannot open " + served->dbPath + ": " + error);
    NXNetSettings settings;
    settings.tcpAddress = "127.0.0.1";
    settings.tcpPort = 0;
    settings.socketPath = g_runDir + "/hub.sock";
    served->listener = std::make_unique<CNxNetworkListener>(
        settings, [](CNxNetwork* session) { NXInstallManagerMessageHandler(session, nullptr); });
    if (!served->listener->Start(error))
        die("cannot listen: " + error);
    // The installer on the Hubnode's machine: a session on the local socket.
    NXNetLimits limits;
    served->session = CNxNetwork::ConnectLocal(settings.socketPath, limits, error);
    if (!served->session)
        die("cannot connect: " + error);
    g_served = std::move(served);
    return *g_served;
}

// Sends a request on the session and reads the response; false (and `why`)
// when the exchange failed or the response carries an error.
bool exchange(Served& served, const std::string& request, std::string& why)
{
    if (served.session->SendFrame(ClientSetup::classId, request) != NXNET_OK) {
        why = "send failed";
        return false;
    }
    std::uint32_t type = 0;
    std::string payload;
    if (served.session->ReceiveFrame(type, payload) != NXNET_OK || type != ClientSetup::classId) {
        why = "no response";
        return false;
    }
    ClientSetup response;
    if (response.unserialize(payload, {}, &why) != CN_CODEC_OK)
        return false;
    // What failed is told by the error elements alone: the rest of the
    // response may carry the client's stored password.
    auto failed = [&](const CNMessageBase* error) {
        if (!error || error->getint64(NXInstallManager::KELError::errorCode) == 0)
            return false;
        why += "error " + std::to_string(error->getint64(NXInstallManager::KELError::errorCode)) + ": " +
               error->getstring(NXInstallManager::KELError::errorString) + "; ";
        return true;
    };
    why.clear();
    bool ok = !failed(response.getObjectAccessor(ClientSetup::error));
    if (const CNMessageList* clients = response.getlistobject(ClientSetup::clients))
        for (std::size_t i = 0; i < clients->size(); ++i)
            ok = !failed((*clients)[i].getObjectAccessor(NXInstallManager::ClientsComposition::error)) && ok;
    return ok;
}

std::string installRequest(const std::string& name)
{
    return "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"0\"><clientAuthentication/>"
           "<clients><clientInfo><client>"
           "<clientEntity clientName=\"" +
           name + "\" hostName=\"" + name +
           ".example\"/><osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\"/>"
           "</client></clientInfo><components><packages packageId=\"1\"/></components></clients>"
           "</NXInstallManager_ClientSetup>";
}

std::string configRequest(int n)
{
    const std::string name = nxbench::clientName(n);
    return "<NXInstallManager_ClientSetup operationType=\"2\" requestType=\"0\"><clientAuthentication/>"
           "<clients><clientInfo><client><clientEntity clientName=\"" +
           name + "\" hostName=\"" + name + ".example\" GUID=\"" + nxbench::clientGUID(n) +
           "\"/></client></clientInfo></clients></NXInstallManager_ClientSetup>";
}

std::string syncRequest(int n)
{
    const std::string name = nxbench::clientName(n);
    std::string packages;
    for (int id : nxbench::kClientPackages)
        packages += "<packages packageId=\"" + std::to_string(id) + "\"/>";
    return "<NXInstallManager_ClientSetup operationType=\"16\" requestType=\"1\"><clientAuthentication/>"
           "<clients><clientInfo><client><clientEntity clientName=\"" +
           name + "\" hostName=\"" + name + ".example\" GUID=\"" + nxbench::clientGUID(n) +
           "\"/></client></clientInfo><components>" + packages +
           "</components></clients></NXInstallManager_ClientSetup>";
}

// The recorded clients are spread over the domain: the n-th request asks
// about a different one each time.
int pickClient(long long n, int clients)
{
    return static_cast<int>((n * 7919) % clients) + 1;
}

void Install(benchmark::State& state)
{
    Served& served = serve(static_cast<int>(state.range(0)));
    std::string why;
    for (auto _ : state) {
        const std::string name = "bench-new-" + std::to_string(++served.installs);
        if (!exchange(served, installRequest(name), why)) {
            state.SkipWithError(("install failed: " + why).c_str());
            break;
        }
    }
}

// One request per iteration about a recorded client, made by `make`.
void AskAboutRecordedClients(benchmark::State& state, std::string (*make)(int), const char* what)
{
    Served& served = serve(static_cast<int>(state.range(0)));
    std::string why;
    for (auto _ : state) {
        if (!exchange(served, make(pickClient(++served.queries, served.clients)), why)) {
            state.SkipWithError((std::string(what) + " failed: " + why).c_str());
            break;
        }
    }
}

void GetClientConfig(benchmark::State& state)
{
    AskAboutRecordedClients(state, configRequest, "configuration");
}

void SyncPackages(benchmark::State& state)
{
    AskAboutRecordedClients(state, syncRequest, "package sync");
}

// ---- The raw database work of one install -------------------------------------

std::vector<NXDBTracedStatement> g_installStatements;
// The small domain as it was right before the traced install.
std::string g_replayPath;

// Copies the database at `from` (in use by the layer, idle) to `to`.
void snapshot(const std::string& from, const std::string& to)
{
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        die("cannot open the databases of the snapshot");
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup || sqlite3_backup_step(backup, -1) != SQLITE_DONE)
        die(std::string("snapshot failed: ") + sqlite3_errmsg(target));
    sqlite3_backup_finish(backup);
    sqlite3_exec(target, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_close(target);
    sqlite3_close(source);
}

// Captures the statements of one install of a new client on the small domain.
void captureInstall()
{
    Served& served = serve(kSmall);
    std::string why;
    // A first install warms the library's caches, as in the measured runs.
    if (!exchange(served, installRequest("bench-warm"), why))
        die("install failed: " + why);
    g_replayPath = g_runDir + "/replay.db";
    snapshot(served.dbPath, g_replayPath);
    NXDBStartStatementTrace();
    const bool ok = exchange(served, installRequest("bench-traced"), why);
    g_installStatements = NXDBStopStatementTrace();
    if (!ok)
        die("install failed: " + why);
    // The statements only: their values may hold secrets (stored passwords,
    // GUIDs) and are not shown.
    if (std::getenv("NX_BENCH_SHOW_TRACE")) {
        for (const NXDBTracedStatement& run : g_installStatements)
            std::printf("trace: [%lld steps] %s\n", run.steps, run.sql.c_str());
        // The statements of the other two requests measured, for one
        // recorded client.
        for (auto [what, request] : {std::pair{"config", configRequest(7)}, std::pair{"sync", syncRequest(7)}}) {
            NXDBStartStatementTrace();
            const bool asked = exchange(served, request, why);
            for (const NXDBTracedStatement& run : NXDBStopStatementTrace())
                std::printf("trace %s: [%lld steps] %s\n", what, run.steps, run.sql.c_str());
            if (!asked)
                die(std::string(what) + " failed: " + why);
        }
    }
}

// The replay runs on the snapshot taken right before the traced install, so
// that every statement finds what it found then and does what it did. It
// commits, as the install does, with the same settings as the service's
// connections. Outside the timing, each iteration's changes are then undone
// (a session records them; their inverse is applied and committed), so the
// next iteration starts from the same rows. Recording the changes costs the
// raw side a little (a copy of each changed row's old values); the undo's
// commits also fill the write-ahead log, so the raw side pays its share of
// checkpoints as the service does.
// A row that the undo deletes may already be gone, removed with its parent by
// a cascade earlier in the same undo; anything else is a fault of the replay.
int undoConflict(void*, int kind, sqlite3_changeset_iter* change)
{
    const char* table = nullptr;
    int columns = 0, op = 0;
    sqlite3changeset_op(change, &table, &columns, &op, nullptr);
    return kind == SQLITE_CHANGESET_NOTFOUND && op == SQLITE_DELETE ? SQLITE_CHANGESET_OMIT
                                                                     : SQLITE_CHANGESET_ABORT;
}

// The replay's connection, its prepared statements and the session that
// records each iteration's changes for the undo.
class RawReplay {
public:
    RawReplay()
    {
        if (sqlite3_open_v2(g_replayPath.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK)
            die("raw open failed");
        sqlite3_busy_timeout(m_db, 5000);
        sqlite3_exec(m_db, "PRAGMA foreign_keys = ON; PRAGMA mmap_size = 1073741824; PRAGMA synchronous = NORMAL;",
                     nullptr, nullptr, nullptr);
        m_plan.resize(g_installStatements.size());
        prepareAll();
        // One session for the whole run: what it learns of each table (read
        // the first time a table changes) is kept. It is switched off while
        // the undo runs, so after each iteration it holds that iteration's
        // changes, since every undo brings the rows back to what the session
        // first saw.
        if (sqlite3session_create(m_db, "main", &m_session) != SQLITE_OK ||
            sqlite3session_attach(m_session, nullptr) != SQLITE_OK)
            die("cannot record the replay's changes");
    }
    ~RawReplay()
    {
        sqlite3session_delete(m_session);
        for (auto& [sql, stmt] : m_prepared)
            sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }
    RawReplay(const RawReplay&) = delete;
    RawReplay& operator=(const RawReplay&) = delete;

    // The install's statements in one transaction, committed; what failed
    // otherwise (the transaction is then rolled back).
    std::string run()
    {
        std::string failure;
        sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (std::size_t i = 0; i < m_plan.size() && failure.empty(); ++i) {
            sqlite3_stmt* stmt = m_plan[i];
            const NXDBTracedStatement& run = g_installStatements[i];
            for (std::size_t v = 0; v < run.values.size(); ++v) {
                const DBValue& value = run.values[v];
                const int at = static_cast<int>(v) + 1;
                switch (value.type) {
                case DBValue::Int: sqlite3_bind_int64(stmt, at, value.i); break;
                case DBValue::Real: sqlite3_bind_double(stmt, at, value.d); break;
                case DBValue::Text:
                    sqlite3_bind_text64(stmt, at, value.s.data(), value.s.size(), SQLITE_STATIC, SQLITE_UTF8);
                    break;
                default: sqlite3_bind_null(stmt, at); break;
                }
            }
            for (long long s = 0; s < run.steps; ++s) {
                const int rc = sqlite3_step(stmt);
                if (rc == SQLITE_DONE)
                    break;
                if (rc != SQLITE_ROW) {
                    failure = "replayed statement failed: " + std::string(sqlite3_errmsg(m_db)) + ": " +
                              run.sql.substr(0, 200);
                    break;
                }
                for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                    benchmark::DoNotOptimize(sqlite3_column_text(stmt, c));
            }
            sqlite3_reset(stmt);
        }
        if (failure.empty() && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            failure = "replay commit failed: " + std::string(sqlite3_errmsg(m_db));
        if (!failure.empty())
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return failure;
    }

    // Brings the rows back to what they were before the last run: the
    // inverse of its changes is applied and committed on this connection (a
    // write from another connection would make this one drop its map of the
    // file). Applying a change set sets pragmas, which marks the
    // connection's statements for preparing again: they are prepared anew.
    void undo()
    {
        int size = 0, inverseSize = 0;
        void* changes = nullptr;
        void* inverse = nullptr;
        if (sqlite3session_changeset(m_session, &size, &changes) != SQLITE_OK ||
            sqlite3changeset_invert(size, changes, &inverseSize, &inverse) != SQLITE_OK)
            die("cannot record the replay's changes");
        sqlite3session_enable(m_session, 0);
        if (sqlite3changeset_apply(m_db, inverseSize, inverse, nullptr, undoConflict, nullptr) != SQLITE_OK)
            die(std::string("cannot undo the replay: ") + sqlite3_errmsg(m_db));
        sqlite3session_enable(m_session, 1);
        sqlite3_free(changes);
        sqlite3_free(inverse);
        prepareAll();
    }

private:
    // Every distinct statement is prepared once, as a hand-written install
    // on raw SQLite would keep its statements.
    void prepareAll()
    {
        for (auto& [sql, stmt] : m_prepared)
            sqlite3_finalize(stmt);
        m_prepared.clear();
        for (std::size_t i = 0; i < g_installStatements.size(); ++i) {
            const std::string& sql = g_installStatements[i].sql;
            sqlite3_stmt*& stmt = m_prepared[sql];
            if (!stmt &&
                sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
                die("raw prepare failed: " + sql + ": " + sqlite3_errmsg(m_db));
            m_plan[i] = stmt;
        }
    }

    sqlite3* m_db = nullptr;
    sqlite3_session* m_session = nullptr;
    std::map<std::string, sqlite3_stmt*> m_prepared;
    std::vector<sqlite3_stmt*> m_plan;
};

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

// ---- Figures ---------------------------------------------------------------------

// Keeps every repetition's real time per request, by benchmark and size
// over all rounds, and shows only the aggregates of each round (and errors).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                shown.push_back(run);
                continue;
            }
            times[key(run)].push_back(run.GetAdjustedRealTime());
            auto install = run.counters.find("install_us"), raw = run.counters.find("raw_us");
            if (install != run.counters.end() && raw != run.counters.end()) {
                times["paired install"].push_back(install->second.value);
                times["paired raw"].push_back(raw->second.value);
                times["paired ratio"].push_back(install->second.value / raw->second.value);
            }
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }
    // The median over all rounds, or -1 when nothing was measured.
    double median(const std::string& name) const
    {
        auto it = times.find(name);
        if (it == times.end() || it->second.empty())
            return -1.0;
        std::vector<double> sorted = it->second;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

private:
    // "Install/100" for the runs of Install with the arguments 100 and a
    // round; "InstallBesideRawReplay/" for the install beside its replay,
    // whose only argument is the round.
    static std::string key(const Run& run)
    {
        const std::string& args = run.run_name.args;
        const std::size_t slash = args.rfind('/');
        return run.run_name.function_name + "/" + (slash == std::string::npos ? "" : args.substr(0, slash));
    }
    std::map<std::string, std::vector<double>> times;
};

void printRatios(const RatioReporter& reporter)
{
    auto time = [&](const std::string& name) { return reporter.median(name); };
    const std::string small = std::to_string(kSmall), large = std::to_string(kLarge);
    const double paired = time("paired ratio");
    if (paired > 0)
        std::printf("ratio install over the handler / raw replay of its %zu statements, in turn: %.2f (%.0f us / "
                    "%.0f us; goal <= 2)\n",
                    g_installStatements.size(), paired, time("paired install"), time("paired raw"));
    for (const char* op : {"Install", "GetClientConfig", "SyncPackages"}) {
        const double a = time(std::string(op) + "/" + small), b = time(std::string(op) + "/" + large);
        if (a > 0 && b > 0)
            std::printf("ratio %s at %d clients / at %d clients: %.2f (%.0f us / %.0f us; goal <= 1.2)\n", op, kLarge,
                        kSmall, b / a, b / 1000, a / 1000);
    }
}

// The client's thread and the service's thread hand each request and
// response over to each other. On a virtual machine a CPU whose thread
// waits is given back to the host, and waking it again costs tens of
// microseconds (here about 90 us around a request of 750 us: a bare socket
// round trip across two CPUs against one), which is neither the service's
// work nor SQLite's. The whole process therefore runs on one CPU, the first
// it may use, so that a hand-over is a switch between two threads; every
// thread started later (the service's, the log's, the checkpointer's)
// inherits it. NX_BENCH_ANY_CPU=1 leaves the threads to the scheduler.
void keepToOneCpu()
{
    if (std::getenv("NX_BENCH_ANY_CPU")) {
        std::printf("threads: on any CPU\n");
        return;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        die(std::string("CPUs allowed: ") + std::strerror(errno));
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            die(std::string("keeping to one CPU: ") + std::strerror(errno));
        std::printf("threads: all on CPU %d (NX_BENCH_ANY_CPU=1 for any)\n", cpu);
        return;
    }
}

void setUpPlatform()
{
    const std::string config = g_runDir + "/hub.conf";
    const std::string logDir = g_runDir + "/log";
    fs::create_directories(logDir);
    std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" << g_runDir
                          << "\nsLogDirectory=" << logDir << "\n[Hubnode]\nsHostName=hub.example\nnOrbisId=2\n";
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
    keepToOneCpu();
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
                measured(benchmark::RegisterBenchmark("InstallBesideRawReplay", InstallBesideRawReplay)->Arg(round));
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
