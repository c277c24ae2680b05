// Insert, fetch by key and update of 10,000 rows through a generated table
// record, against the same statements on raw sqlite3 prepared statements in
// the same run. Prints the record/raw time ratio of each.
//
// The "_NewRecord" cases do the same work the way the library's main road
// does it: every row goes through a new table object (built on the
// transaction, used for one statement, destroyed), as nxdbSelectOne and the
// model classes do; they are compared with the same raw statements.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/db/DBMigration.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/db/NXDBRecord.h"

// Measures what the record layer costs over plain sqlite3. main creates a temporary database
// through the layer, opens a second connection, g_raw, on the same file and creates two tables of
// the same shape, bench_rec for the record cases and bench_raw for the raw ones. Each case handles
// kRows rows in one transaction per iteration. RatioReporter keeps the times under the function
// names, and printRatios divides the matching pairs once all cases have run.
#define BenchItem_COLUMNS(COL) COL(id, i) COL(clientId, i) COL(name, s64) COL(amount, x) COL(flags, i)
// The columns and the table name must agree with bench_rec in kSchema, which creates the table
// separately.
NXDB_TABLE(BenchItem, BenchItem_COLUMNS, .dbName = "bench_rec", .orderBy = "id", .serialColumn = "id",
           .primaryKey = {"id"})

namespace {

// The same number is written out in the SQL of fillBoth and in the printed headings. They have to
// change together, or the fetch and update cases would ask for rows that were not filled in.
constexpr int kRows = 10000;

// Both tables have the same columns, so the two sides store the same data. An INTEGER PRIMARY KEY
// is the rowid itself, so a search by id needs no separate index.
const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS bench_rec (id INTEGER PRIMARY KEY, clientId INTEGER, name TEXT, amount INTEGER, flags INTEGER);
CREATE TABLE IF NOT EXISTS bench_raw (id INTEGER PRIMARY KEY, clientId INTEGER, name TEXT, amount INTEGER, flags INTEGER);
)sql";

std::string g_dir;
std::string g_path;
// Serves more than the raw cases: it also fills and empties bench_rec, so a record transaction
// must have ended before this connection writes.
sqlite3* g_raw = nullptr;

// Ends the program on failure, since times taken on a half-prepared database would mean nothing.
void rawExec(const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(g_raw, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::fprintf(stderr, "raw: %s: %s\n", sql, message ? message : "");
        std::exit(1);
    }
}

// The persistent flag tells SQLite that the statement will be kept and reused many times. The
// caller finalizes it.
sqlite3_stmt* rawPrepare(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(g_raw, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "raw: %s: %s\n", sql, sqlite3_errmsg(g_raw));
        std::exit(1);
    }
    return stmt;
}

// Gives 7 the name "client-000007". The printf in fillBoth builds the same form, and the fetch
// cases read character 7, the first digit.
void nameOf(int i, char* out, std::size_t size)
{
    std::snprintf(out, size, "client-%06d", i);
}

// Both tables hold rows 1..kRows.
void fillBoth()
{
    rawExec("DELETE FROM bench_rec; DELETE FROM bench_raw;");
    // One transaction around both inserts, so the fill commits once.
    rawExec("BEGIN");
    rawExec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
            "INSERT INTO bench_rec SELECT i, i % 100, 'client-' || printf('%06d', i), i, 0 FROM n");
    // Copying the finished table gives both sides identical rows, ids included.
    rawExec("INSERT INTO bench_raw SELECT * FROM bench_rec");
    rawExec("COMMIT");
}

// Inserts rows 1..kRows through one table object, or (objectPerRow) through
// a new one per row, as the main road builds them.
void insertRecords(benchmark::State& state, bool objectPerRow)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Emptying the table happens with the clock stopped, so each iteration times inserts into
        // an empty table.
        rawExec("DELETE FROM bench_rec");
        state.ResumeTiming();
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        tran.startTran();
        // Only one of the two is used in a run. Both are declared after tran, so they are
        // destroyed before the transaction they point to.
        std::optional<BenchItem> shared, own;
        if (!objectPerRow)
            shared.emplace(&tran);
        char name[64];
        for (int i = 1; i <= kRows; ++i) {
            // emplace destroys the previous row's object and builds the next in the same storage,
            // so the time includes construction and destruction but no heap allocation for the
            // object itself.
            BenchItem& item = objectPerRow ? own.emplace(&tran) : *shared;
            BenchItem_t* rec = item.getDataPtr();
            nameOf(i, name, sizeof name);
            // The id is left unset, as in the raw INSERT, which does not name that column.
            rec->clientId = i % 100;
            rec->setText(rec->name, name);
            rec->amount = i;
            rec->flags = 0;
            if (item.rowInsert(true) != NXDB_OK)
                state.SkipWithError("rowInsert failed");
        }
        // The commit is inside the timed part, as it is in the raw case.
        tran.commitTran(false);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Insert_Record(benchmark::State& state)
{
    insertRecords(state, false);
}

void Insert_NewRecord(benchmark::State& state)
{
    insertRecords(state, true);
}

void Insert_Raw(benchmark::State& state)
{
    // Prepared once before the loop, so parsing the SQL is not timed. With no id given, SQLite
    // takes the highest rowid plus one, which starts again at 1 in the emptied table.
    sqlite3_stmt* stmt = rawPrepare("INSERT INTO bench_raw (clientId, name, amount, flags) VALUES (?, ?, ?, ?)");
    for (auto _ : state) {
        state.PauseTiming();
        rawExec("DELETE FROM bench_raw");
        state.ResumeTiming();
        // Takes the write lock at the start and not at the first insert.
        rawExec("BEGIN IMMEDIATE");
        char name[64];
        for (int i = 1; i <= kRows; ++i) {
            nameOf(i, name, sizeof name);
            sqlite3_bind_int(stmt, 1, i % 100);
            // SQLITE_STATIC makes SQLite read the buffer in place, so name must not change until
            // the step is done; the next nameOf comes after the reset.
            sqlite3_bind_text(stmt, 2, name, -1, SQLITE_STATIC);
            sqlite3_bind_int64(stmt, 3, i);
            sqlite3_bind_int(stmt, 4, 0);
            if (sqlite3_step(stmt) != SQLITE_DONE)
                state.SkipWithError("insert failed");
            // A statement that has been stepped refuses new bindings until it is reset.
            sqlite3_reset(stmt);
            benchmark::DoNotOptimize(sqlite3_last_insert_rowid(g_raw));
        }
        rawExec("COMMIT");
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Fetch_Record(benchmark::State& state)
{
    // Filled once, before timing, because fetching leaves the rows unchanged.
    fillBoth();
    for (auto _ : state) {
        DBtran tran(false);
        tran.startTran();
        BenchItem item(&tran);
        long long sum = 0;
        for (int i = 1; i <= kRows; ++i) {
            item.setWhere("id = %d", i);
            if (getOneRow(&item, false, -1, 0) != NXDB_OK)
                state.SkipWithError("getOneRow failed");
            // Using the fetched values keeps the reads from being optimised away. Amounts 1 to
            // 10,000 add up to 50,005,000, and character 7 is '0' (48) in every name, so an
            // iteration ends at 50,485,000.
            sum += item.getDataPtr()->amount + item.getDataPtr()->name[7];
        }
        benchmark::DoNotOptimize(sum);
        tran.commitTran(false);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Fetch_Raw(benchmark::State& state)
{
    fillBoth();
    // Has the same ORDER BY as the record's table description, so both sides ask for the same
    // query.
    sqlite3_stmt* stmt = rawPrepare("SELECT id, clientId, name, amount, flags FROM bench_raw WHERE id = ? ORDER BY id");
    struct {
        int id, clientId;
        char name[64];
        long long amount;
        int flags;
    } rec;
    for (auto _ : state) {
        rawExec("BEGIN");
        long long sum = 0;
        for (int i = 1; i <= kRows; ++i) {
            sqlite3_bind_int(stmt, 1, i);
            if (sqlite3_step(stmt) != SQLITE_ROW)
                state.SkipWithError("fetch failed");
            rec.id = sqlite3_column_int(stmt, 0);
            rec.clientId = sqlite3_column_int(stmt, 1);
            // The text belongs to SQLite and is valid only until the reset below, so it is copied
            // first. Asking for the length after the text gives the length of that same UTF-8
            // form.
            const unsigned char* text = sqlite3_column_text(stmt, 2);
            int len = sqlite3_column_bytes(stmt, 2);
            std::memcpy(rec.name, text, static_cast<std::size_t>(len < 63 ? len : 63));
            // At most 63 bytes are copied, leaving room for the terminator: a 13-byte name gets
            // its zero at index 13.
            rec.name[len < 63 ? len : 63] = 0;
            rec.amount = sqlite3_column_int64(stmt, 3);
            rec.flags = sqlite3_column_int(stmt, 4);
            sum += rec.amount + rec.name[7];
            sqlite3_reset(stmt);
        }
        benchmark::DoNotOptimize(sum);
        rawExec("COMMIT");
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Updates rows 1..kRows by key through one table object, or (objectPerRow)
// through a new one per row.
void updateRecords(benchmark::State& state, bool objectPerRow)
{
    fillBoth();
    // Makes every iteration write new values: in round 2, row 5 gets amount 10 and name
    // "client-000007".
    long long round = 0;
    for (auto _ : state) {
        ++round;
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        tran.startTran();
        std::optional<BenchItem> shared, own;
        if (!objectPerRow)
            shared.emplace(&tran);
        char name[64];
        for (int i = 1; i <= kRows; ++i) {
            BenchItem& item = objectPerRow ? own.emplace(&tran) : *shared;
            nameOf(i + static_cast<int>(round), name, sizeof name);
            // The condition is set for each row, since it names the row and a new object starts
            // without it.
            item.setWhere("id = %d", i);
            if (item.rowUpdate("amount = %lld, name = '%s'", round * i, name) != NXDB_OK)
                state.SkipWithError("rowUpdate failed");
        }
        tran.commitTran(false);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Update_Record(benchmark::State& state)
{
    updateRecords(state, false);
}

void Update_NewRecord(benchmark::State& state)
{
    updateRecords(state, true);
}

void Update_Raw(benchmark::State& state)
{
    fillBoth();
    sqlite3_stmt* stmt = rawPrepare("UPDATE bench_raw SET amount = ?, name = ? WHERE id = ?");
    long long round = 0;
    for (auto _ : state) {
        ++round;
        rawExec("BEGIN IMMEDIATE");
        char name[64];
        for (int i = 1; i <= kRows; ++i) {
            nameOf(i + static_cast<int>(round), name, sizeof name);
            sqlite3_bind_int64(stmt, 1, round * i);
            sqlite3_bind_text(stmt, 2, name, -1, SQLITE_STATIC);
            sqlite3_bind_int(stmt, 3, i);
            // An UPDATE that matches no row also ends with SQLITE_DONE, so the change count is
            // what proves the row was there.
            if (sqlite3_step(stmt) != SQLITE_DONE || sqlite3_changes(g_raw) != 1)
                state.SkipWithError("update failed");
            sqlite3_reset(stmt);
        }
        rawExec("COMMIT");
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations() * kRows);
}

void Fetch_NewRecord(benchmark::State& state)
{
    fillBoth();
    for (auto _ : state) {
        DBtran tran(false);
        tran.startTran();
        long long sum = 0;
        // The row buffer is shared by all fetches; only the table object behind nxdbSelectOne is
        // new each time.
        BenchItem_t rec;
        for (int i = 1; i <= kRows; ++i) {
            if (nxdbSelectOne<BenchItem>(&tran, rec, nullptr, "id = %d", i) != NXDB_OK)
                state.SkipWithError("nxdbSelectOne failed");
            sum += rec.amount + rec.name[7];
        }
        benchmark::DoNotOptimize(sum);
        tran.commitTran(false);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// The function names are also the keys of the ratios, so each must stay an operation followed by
// _Record, _NewRecord or _Raw. The warm-up runs for half a second before measuring and its times
// are not reported.
BENCHMARK(Insert_Record)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(Insert_Raw)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(Fetch_Record)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(Fetch_Raw)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(Update_Record)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(Update_Raw)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(Insert_NewRecord)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(Fetch_NewRecord)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(Update_NewRecord)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

// Keeps each run's time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // Aggregates such as means, and failed runs, are left out. function_name lacks the
        // suffixes that options like the warm-up time add to the full name, so the key is plainly
        // "Insert_Raw". With repetitions the last run counts.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Both times of a pair are in milliseconds, so the unit cancels: 30 against 20 prints 1.50x.
    void printRatios() const
    {
        const struct {
            const char* title;
            const char* suffix;
        } groups[] = {
            {"record / raw sqlite3 (real time, 10,000 rows each; goal <= 1.5)", "_Record"},
            {"a new record object per row / raw sqlite3 (real time, 10,000 rows each)", "_NewRecord"},
        };
        for (const auto& group : groups) {
            std::printf("\n%s:\n", group.title);
            for (const char* op : {"Insert", "Fetch", "Update"}) {
                auto record = m_times.find(std::string(op) + group.suffix);
                auto raw = m_times.find(std::string(op) + "_Raw");
                // A pair is skipped when one side did not run, for instance because a command-line
                // filter left it out.
                if (record == m_times.end() || raw == m_times.end() || raw->second <= 0)
                    continue;
                std::printf("  %-7s %.2fx\n", op, record->second / raw->second);
            }
        }
    }

private:
    std::map<std::string, double> m_times;
};

} // namespace

// The order matters: the layer creates the database file, the raw connection opens it without the
// create flag, and the tables must exist before the first case runs.
int main(int argc, char** argv)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "nxbench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so pattern holds the real directory
    // afterwards.
    if (!mkdtemp(pattern.data()))
        return 1;
    g_dir = pattern;
    NXDBOpenOptions options;
    options.path = g_dir + "/bench.db";
    // Both sides commit without waiting for the disk: the figures compare
    // the work of the layer, not the disk's.
    options.synchronousFull = false;
    std::string error;
    if (NXDBOpenDomainDatabase(options, &error) != NXDB_OK) {
        std::fprintf(stderr, "cannot open the benchmark database: %s\n", error.c_str());
        return 1;
    }
    // The raw side uses a connection set up as the layer sets up its own.
    sqlite3_open_v2(options.path.c_str(), &g_raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Lets the raw connection wait for a lock as long as the layer's options say.
    sqlite3_busy_timeout(g_raw, options.busyTimeoutMs);
    rawExec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;");
    rawExec(kSchema);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();

    // Both connections are closed before their directory is deleted.
    sqlite3_close(g_raw);
    NXDBCloseDomainDatabase();
    std::filesystem::remove_all(g_dir);
    return 0;
}
