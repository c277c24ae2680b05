// The session extension (recording and undoing a transaction's changes).
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/DBStatementTrace.h"

#include "bench/install_road/InstallRoad.h"

namespace installroad {

// ---- The raw database work of one install -------------------------------------

std::vector<NXDBTracedStatement> g_installStatements;

namespace {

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

} // namespace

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

namespace {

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

} // namespace

RawReplay::RawReplay()
{
    if (sqlite3_open_v2(g_replayPath.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        die("raw open failed");
    sqlite3_busy_timeout(m_db, 5000);
    sqlite3_exec(m_db, "PRAGMA foreign_keys = ON; PRAGMA mmap_size = 1073741824; PRAGMA synchronous = NORMAL;", nullptr,
                 nullptr, nullptr);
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

RawReplay::~RawReplay()
{
    sqlite3session_delete(m_session);
    for (auto& [sql, stmt] : m_prepared)
        sqlite3_finalize(stmt);
    sqlite3_close(m_db);
}

std::string RawReplay::run()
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
                failure =
                    "replayed statement failed: " + std::string(sqlite3_errmsg(m_db)) + ": " + run.sql.substr(0, 200);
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

void RawReplay::undo()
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

void RawReplay::prepareAll()
{
    for (auto& [sql, stmt] : m_prepared)
        sqlite3_finalize(stmt);
    m_prepared.clear();
    for (std::size_t i = 0; i < g_installStatements.size(); ++i) {
        const std::string& sql = g_installStatements[i].sql;
        sqlite3_stmt*& stmt = m_prepared[sql];
        if (!stmt && sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            die("raw prepare failed: " + sql + ": " + sqlite3_errmsg(m_db));
        m_plan[i] = stmt;
    }
}

} // namespace installroad
