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
//
// The domains are generated once into the build tree (bench-data/) and
// copied before each run, so that a run starts from the same state.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
// The session extension (recording and undoing a transaction's changes).
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "platform/certs/NXCertLibrary.h"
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
#include "platform/net/NXNetTls.h"
#include "platform/security/NXPassword.h"

#include "bench/BenchDomain.h"

namespace {

namespace fs = std::filesystem;
using NXInstallManager::ClientSetup;

constexpr int kSmall = 100;
constexpr int kLarge = 100000;
constexpr int kRounds = 3;
// The burst: new clients installed over concurrent sessions.
constexpr int kBurstInstalls = 1000;
// The burst runs over this many sessions at once, and over one, to see what
// concurrency costs. NX_BENCH_SESSIONS=n sends it over n sessions instead of
// 32.
const int kBurstSessions =
    std::getenv("NX_BENCH_SESSIONS") ? std::max(1, std::atoi(std::getenv("NX_BENCH_SESSIONS"))) : 32;

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "bench_install_road: %s\n", what.c_str());
    std::exit(1);
}

// ---- Where the threads run ------------------------------------------------------

// The CPUs the process was given at its start.
cpu_set_t g_allowedCpus;

// Sets the CPUs of every thread of the process (threads started later
// inherit those of the thread that starts them): the first CPU it may use
// when `one`, else all of them.
void placeThreads(bool one)
{
    cpu_set_t set = g_allowedCpus;
    if (one) {
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &g_allowedCpus)) {
                CPU_SET(cpu, &set);
                break;
            }
    }
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof set, &set);
}

// Keeps every thread of the process on one CPU while it lives, when asked.
// The client's thread and the service's thread hand each request and
// response over to each other. On a virtual machine a CPU whose thread
// waits is given back to the host, and waking it again costs tens of
// microseconds (about 90 us around a request of 750 us: a bare socket round
// trip across two CPUs against one), which is neither the service's work
// nor SQLite's. On one CPU a hand-over is a switch between two threads. A
// deployment leaves its threads to the scheduler: the figures of one
// install are given both ways; the comparisons of domain sizes are made on
// one CPU, the burst on all.
class ThreadPlacement {
public:
    explicit ThreadPlacement(bool one) : m_one(one)
    {
        if (m_one)
            placeThreads(true);
    }
    ~ThreadPlacement()
    {
        if (m_one)
            placeThreads(false);
    }
    ThreadPlacement(const ThreadPlacement&) = delete;
    ThreadPlacement& operator=(const ThreadPlacement&) = delete;

private:
    bool m_one;
};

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
// The serving side's TLS context (a domain certificate made for the run) and
// a client's context trusting its authority.
std::shared_ptr<const NXNetTlsContext> g_serverTls;
std::shared_ptr<const NXNetTlsContext> g_clientTls;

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
    // The burst's sessions, all from one address and one machine.
    settings.maxLocalSessions = kBurstSessions + 4;
    settings.maxSessionsPerAddress = kBurstSessions + 4;
    settings.maxTcpSessions = kBurstSessions + 4;
    settings.tls = g_serverTls;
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
bool exchangeOn(CNxNetwork& session, const std::string& request, std::string& why)
{
    if (session.SendFrame(ClientSetup::classId, request) != NXNET_OK) {
        why = "send failed";
        return false;
    }
    std::uint32_t type = 0;
    std::string payload;
    if (session.ReceiveFrame(type, payload) != NXNET_OK || type != ClientSetup::classId) {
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

bool exchange(Served& served, const std::string& request, std::string& why)
{
    return exchangeOn(*served.session, request, why);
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
    return kind == SQLITE_CHANGESET_NOTFOUND && op == SQLITE_DELETE ? SQLITE_CHANGESET_OMIT : SQLITE_CHANGESET_ABORT;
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
                case DBValue::Int:
                    sqlite3_bind_int64(stmt, at, value.i);
                    break;
                case DBValue::Real:
                    sqlite3_bind_double(stmt, at, value.d);
                    break;
                case DBValue::Text:
                    sqlite3_bind_text64(stmt, at, value.s.data(), value.s.size(), SQLITE_STATIC, SQLITE_UTF8);
                    break;
                default:
                    sqlite3_bind_null(stmt, at);
                    break;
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

// ---- Requests in a row over one session ----------------------------------------

// The sizes of a version query's frame and of its answer's payload, as the
// service's exchange had them; the bare exchange sends frames of these sizes.
std::size_t g_queryBytes = 0;
std::size_t g_answerBytes = 0;

std::string versionQuery()
{
    NXInstallManager::KelServerQueryRequest request;
    request.setint64(NXInstallManager::KelServerQueryRequest::queryType, NXInstallManager::QUERY_GET_HN_VERSION);
    std::string text;
    if (request.serialize(text) != CN_CODEC_OK)
        die("cannot write a version query");
    return text;
}

// Version queries in a row over one established session to the service
// (range 0: 1 TLS over loopback TCP, 0 the local socket), the threads left to
// the scheduler.
void QueriesInARow(benchmark::State& state)
{
    const bool tls = state.range(0) == 1;
    Served& served = serve(kSmall);
    std::string error;
    NXNetLimits limits;
    std::unique_ptr<CNxNetwork> session =
        tls ? CNxNetwork::ConnectTls("127.0.0.1", served.listener->GetTcpPort(), limits, *g_clientTls, error)
            : CNxNetwork::ConnectLocal(served.listener->GetSocketPath(), limits, error);
    if (!session)
        die("cannot connect: " + error);
    const std::string query = versionQuery();
    std::uint32_t type = 0;
    std::string answer;
    for (auto _ : state) {
        if (session->SendFrame(NXInstallManager::KelServerQueryRequest::classId, query) != NXNET_OK ||
            session->ReceiveFrame(type, answer) != NXNET_OK ||
            type != NXInstallManager::KelServerQueryResponse::classId) {
            state.SkipWithError(("version query failed: " + session->GetLastErrorText()).c_str());
            break;
        }
    }
    g_queryBytes = query.size();
    g_answerBytes = answer.size();
}

// A bare OpenSSL peer over a blocking loopback TCP socket: frames are written
// whole in one SSL_write and read back by their header's length.
struct BareTls {
    int socket = -1;
    SSL* tls = nullptr;

    ~BareTls()
    {
        if (tls != nullptr) {
            SSL_shutdown(tls);
            SSL_free(tls);
        }
        if (socket >= 0)
            ::close(socket);
    }
    bool start(SSL_CTX* context, bool server)
    {
        tls = SSL_new(context);
        if (tls == nullptr || SSL_set_fd(tls, socket) != 1)
            return false;
        return (server ? SSL_accept(tls) : SSL_connect(tls)) == 1;
    }
    bool read(char* into, std::size_t size)
    {
        for (std::size_t got = 0; got < size;) {
            const int n = SSL_read(tls, into + got, static_cast<int>(size - got));
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads a frame's header and payload; false when the peer ended.
    bool readFrame(std::string& payload)
    {
        unsigned char header[NXNET_FRAME_HEADER_SIZE];
        if (!read(reinterpret_cast<char*>(header), sizeof header))
            return false;
        payload.resize(NXNetFrameHeader::decode(header).length);
        return read(payload.data(), payload.size());
    }
    bool writeFrame(const std::string& frame)
    {
        return SSL_write(tls, frame.data(), static_cast<int>(frame.size())) == static_cast<int>(frame.size());
    }
};

std::string frameOf(std::uint32_t type, std::size_t payloadSize)
{
    NXNetFrameHeader header;
    header.type = type;
    header.length = static_cast<std::uint32_t>(payloadSize);
    unsigned char bytes[NXNET_FRAME_HEADER_SIZE];
    header.encode(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes) + std::string(payloadSize, 'x');
}

// The version query's exchange between a bare OpenSSL client and server over
// loopback TCP, under the service's certificate: each request frame is
// answered with a frame of the answer's size. The threads are left to the
// scheduler, as for the service's queries.
void BareTlsExchange(benchmark::State& state)
{
    if (g_queryBytes == 0 || g_answerBytes == 0) {
        state.SkipWithError("no version query measured before");
        return;
    }
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0 || ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        die(std::string("bare TLS server: ") + std::strerror(errno));
    std::thread server([listening] {
        BareTls peer;
        peer.socket = ::accept(listening, nullptr, nullptr);
        if (peer.socket < 0 || !peer.start(g_serverTls->get(), true))
            return;
        const std::string answer = frameOf(NXInstallManager::KelServerQueryResponse::classId, g_answerBytes);
        std::string request;
        while (peer.readFrame(request) && peer.writeFrame(answer)) {
        }
    });
    BareTls client;
    client.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client.socket < 0 || ::connect(client.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !client.start(g_clientTls->get(), false))
        die("bare TLS client: " + NXNetTlsErrorText("cannot connect"));
    const std::string query = frameOf(NXInstallManager::KelServerQueryRequest::classId, g_queryBytes);
    std::string answer;
    for (auto _ : state) {
        if (!client.writeFrame(query) || !client.readFrame(answer)) {
            state.SkipWithError("bare TLS exchange failed");
            break;
        }
    }
    ::shutdown(client.socket, SHUT_RDWR);
    server.join();
    ::close(listening);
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
                times[key(run) + " install"].push_back(install->second.value);
                times[key(run) + " raw"].push_back(raw->second.value);
                times[key(run) + " ratio"].push_back(install->second.value / raw->second.value);
            }
            auto burst = run.counters.find("burst_s"), rawBurst = run.counters.find("raw_s");
            if (burst != run.counters.end()) {
                times[key(run) + " burst"].push_back(burst->second.value);
                if (rawBurst != run.counters.end()) {
                    times[key(run) + " raw"].push_back(rawBurst->second.value);
                    times[key(run) + " ratio"].push_back(burst->second.value / rawBurst->second.value);
                }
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
    for (const char* placed : {"0", "1"}) {
        const std::string paired = std::string("InstallBesideRawReplay/") + placed;
        if (time(paired + " ratio") > 0)
            std::printf("ratio install over the handler / raw replay of its %zu statements, in turn, threads %s: "
                        "%.2f (%.0f us / %.0f us; goal <= 1.5)\n",
                        g_installStatements.size(), *placed == '1' ? "on one CPU" : "on any CPU",
                        time(paired + " ratio"), time(paired + " install"), time(paired + " raw"));
    }
    for (const char* transport : {"1", "0"}) {
        const std::string burst =
            std::string("Burst/") + transport + "/" + small + "/" + std::to_string(kBurstSessions);
        const double ratio = time(burst + " ratio");
        if (ratio > 0)
            std::printf("ratio burst of %d new clients over %d sessions (%s) / serial raw replay, wall time: %.2f "
                        "(%.0f / %.0f installs a second; goal <= 1.5)\n",
                        kBurstInstalls, kBurstSessions, *transport == '1' ? "TLS" : "local socket", ratio,
                        kBurstInstalls / time(burst + " burst"), kBurstInstalls / time(burst + " raw"));
    }
    const std::string many = std::to_string(kBurstSessions);
    for (const char* transport : {"1", "0"}) {
        const std::string prefix = std::string("Burst/") + transport + "/" + small + "/";
        const double concurrent = time(prefix + many + " burst"), serial = time(prefix + "1 burst");
        if (concurrent > 0 && serial > 0)
            std::printf("ratio burst over %d sessions / over one session (%s), wall time: %.2f (%.0f / %.0f "
                        "installs a second; goal <= 1)\n",
                        kBurstSessions, *transport == '1' ? "TLS" : "local socket", concurrent / serial,
                        kBurstInstalls / concurrent, kBurstInstalls / serial);
    }
    const double burstTls = time("Burst/1/" + small + "/" + many + " burst"),
                 burstLocal = time("Burst/0/" + small + "/" + many + " burst");
    if (burstTls > 0 && burstLocal > 0)
        std::printf("ratio burst over TLS / over the local socket, %d sessions: %.2f (goal <= 1.2)\n", kBurstSessions,
                    burstTls / burstLocal);
    const double queryTls = time("QueriesInARow/1"), queryLocal = time("QueriesInARow/0"),
                 bare = time("BareTlsExchange/");
    if (queryTls > 0 && bare > 0)
        std::printf("ratio version queries in a row over one TLS session / bare OpenSSL exchange of the same frames "
                    "(%zu and %zu bytes): %.2f (%.1f us / %.1f us; goal <= 1.5)\n",
                    g_queryBytes + NXNET_FRAME_HEADER_SIZE, g_answerBytes + NXNET_FRAME_HEADER_SIZE, queryTls / bare,
                    queryTls / 1000, bare / 1000);
    if (queryTls > 0 && queryLocal > 0)
        std::printf("ratio version queries in a row over one TLS session / over the local socket: %.2f (%.1f us / "
                    "%.1f us)\n",
                    queryTls / queryLocal, queryTls / 1000, queryLocal / 1000);
    const double burstSmall = time("Burst/1/" + small + "/" + many + " burst"),
                 burstLarge = time("Burst/1/" + large + "/" + many + " burst");
    if (burstSmall > 0 && burstLarge > 0)
        std::printf("ratio burst per install at %d clients / at %d clients (TLS): %.2f (%.0f us / %.0f us; goal <= "
                    "1.2)\n",
                    kLarge, kSmall, burstLarge / burstSmall, burstLarge * 1e6 / kBurstInstalls,
                    burstSmall * 1e6 / kBurstInstalls);
    for (const char* op : {"Install", "GetClientConfig", "SyncPackages"}) {
        const double a = time(std::string(op) + "/" + small), b = time(std::string(op) + "/" + large);
        if (a > 0 && b > 0)
            std::printf("ratio %s at %d clients / at %d clients: %.2f (%.0f us / %.0f us; goal <= 1.2)\n", op, kLarge,
                        kSmall, b / a, b / 1000, a / 1000);
    }
}

// The CPUs the process may use, kept for placeThreads.
void rememberCpus()
{
    CPU_ZERO(&g_allowedCpus);
    if (::sched_getaffinity(0, sizeof g_allowedCpus, &g_allowedCpus) != 0)
        die(std::string("CPUs allowed: ") + std::strerror(errno));
}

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
