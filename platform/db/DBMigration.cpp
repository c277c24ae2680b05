// The schema of the domain database: numbered SQL files and their seed data
// applied in number order, each once, in a transaction of its own.
#include "platform/db/DBMigration.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/db/DBBackend.h"
#include "platform/db/DBResult.h"
#include "platform/db/procedures/DBDomainProcedures.h"

namespace fs = std::filesystem;

namespace {

// The files that share one number. An empty path means that the folder has no file with that
// number, so a step may consist of a seed alone.
struct Step {
    fs::path schema;
    fs::path seed;
};

// Adds the NNNN_name.sql files of `dir` to `steps`; a schema folder (not a
// seed folder) must hold at least one.
bool collect(const std::string& dir, bool isSeed, std::map<long long, Step>& steps, std::string& error)
{
    // An empty folder name counts as nothing to collect, so a caller without seeds can pass "" and
    // still succeed.
    if (dir.empty())
        return true;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        error = "cannot read " + dir + ": " + ec.message();
        return false;
    }
    bool any = false;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        std::size_t digits = 0;
        while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits])))
            ++digits;
        // Files that do not fit the pattern are skipped without an error. The nine-digit limit
        // keeps std::stoll within range, and the length test (digits, "_" and ".sql") comes before
        // name[digits] is read. "0012_users.sql" gives 12, while "12.sql" has 6 characters, needs
        // 7 and is skipped.
        if (digits == 0 || digits > 9 || name.size() < digits + 5 || name[digits] != '_' ||
            name.compare(name.size() - 4, 4, ".sql") != 0 || !entry.is_regular_file())
            continue;
        // Leading zeros do not count, so "0007_a.sql" and "7_b.sql" are the same step and collide
        // below. Zero is refused because version 0 stands for a database with no step applied, and
        // NXDBMigrate would skip such a step.
        long long number = std::stoll(name.substr(0, digits));
        if (number <= 0) {
            error = "numbers of schema files start at 1: " + name;
            return false;
        }
        // Indexing the map creates the step if it is new, which is how a seed number without a
        // schema file gets its own step. A slot that is already filled is an error, since
        // directory order is unspecified and must not decide which file wins.
        fs::path& slot = isSeed ? steps[number].seed : steps[number].schema;
        if (!slot.empty()) {
            error =
                "two files with number " + std::to_string(number) + ": " + slot.filename().string() + " and " + name;
            return false;
        }
        slot = entry.path();
        any = true;
    }
    // A folder of schema files that holds none is the wrong folder, not a
    // database that is newer than its files.
    if (!isSeed && !any) {
        error = dir + " holds no schema files (numbered NNNN_name.sql)";
        return false;
    }
    return true;
}

// Reads the whole file unchanged. An empty file gives an empty text and still counts as success,
// because only a failure to open is reported.
bool readFile(const fs::path& path, std::string& text, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path.string();
        return false;
    }
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

// Runs one step as a unit: the scripts and the new version number are committed together, or a
// failure reaches the rollback at the end.
int applyStep(DBConnection& conn, long long number, const Step& step, std::string& error)
{
    int rc = conn.begin(true);
    if (rc != NXDB_OK) {
        error = "cannot start schema step " + std::to_string(number) + ": " + conn.lastError();
        return rc;
    }
    // Another process may have applied it meanwhile.
    long long version = 0;
    // NXDBMigrate read the version before this transaction began, so it is read again here. If the
    // step is already in, the commit just ends a transaction that changed nothing.
    rc = conn.schemaVersion(version);
    if (rc == NXDB_OK && version >= number)
        return conn.commit();
    // The schema goes before the seed, whose rows may need the tables it creates. Once rc holds an
    // error, the remaining file is passed over.
    for (const fs::path* file : {&step.schema, &step.seed}) {
        if (rc != NXDB_OK || file->empty())
            continue;
        std::string sql;
        if (!readFile(*file, sql, error)) {
            rc = NXDB_E_SCHEMA;
            break;
        }
        rc = conn.execScript(sql);
        if (rc != NXDB_OK)
            error = file->filename().string() + ": " + conn.lastError();
    }
    if (rc == NXDB_OK) {
        // Written inside the step's transaction. If it were stored separately, a stop in between
        // would leave the step applied but unrecorded, and the next start would run it again.
        rc = conn.setSchemaVersion(number);
        if (rc == NXDB_OK)
            rc = conn.commit();
        if (rc != NXDB_OK)
            error = "schema step " + std::to_string(number) + ": " + conn.lastError();
    }
    // A failure may already have ended the transaction, hence the test. The error text is taken
    // before the rollback, which could replace the connection's last message.
    if (rc != NXDB_OK && conn.inTransaction())
        conn.rollback();
    return rc;
}

} // namespace

int NXDBMigrate(DBConnection& conn, const std::string& schemaDir, const std::string& seedDir, std::string& error,
                NXDBSchemaChange* change)
{
    std::map<long long, Step> steps;
    // Both folders are checked before the database is used, so a bad file name stops the migration
    // with no step applied.
    if (!collect(schemaDir, false, steps, error) || !collect(seedDir, true, steps, error))
        return NXDB_E_SCHEMA;
    long long version = 0;
    if (conn.schemaVersion(version) != NXDB_OK) {
        error = conn.lastError();
        return NXDB_E_SCHEMA;
    }
    long long newest = steps.empty() ? 0 : steps.rbegin()->first;
    if (version > newest) {
        error = "the database has schema version " + std::to_string(version) + ", newer than this program knows (" +
                std::to_string(newest) + ")";
        return NXDB_E_SCHEMA;
    }
    // Set before the first step and advanced after each commit, so it is right after a failure
    // too: from version 3, if step 4 commits and step 5 fails, it holds {3, 4}.
    if (change)
        *change = {version, version};
    for (const auto& [number, step] : steps) {
        if (number <= version)
            continue;
        int rc = applyStep(conn, number, step, error);
        // A busy database keeps its own code so that the caller can tell it from a broken step;
        // other failures become NXDB_E_SCHEMA.
        if (rc != NXDB_OK)
            return rc == NXDB_E_BUSY ? rc : NXDB_E_SCHEMA;
        if (change)
            change->to = number;
    }
    return NXDB_OK;
}

int NXDBInspectDomainDatabase(const NXDBOpenOptions& options, NXDBDomainSummary& summary, std::string& error)
{
    std::map<long long, Step> steps;
    if (!collect(options.schemaDir, false, steps, error))
        return NXDB_E_SCHEMA;
    summary.newestSchema = steps.empty() ? 0 : steps.rbegin()->first;
    std::vector<long long> rows;
    // The order of the table names fixes the order of the counts in `rows`, which are read by
    // position below.
    const int rc =
        DBSqliteReadOnlySummary(options.path, {"APP_Client", "SEC_User"}, summary.schemaVersion, rows, error);
    if (rc != NXDB_OK)
        return rc;
    summary.clients = rows.at(0);
    summary.users = rows.at(1);
    if (summary.schemaVersion > summary.newestSchema) {
        error = "the database has schema version " + std::to_string(summary.schemaVersion) +
                ", newer than this program knows (" + std::to_string(summary.newestSchema) + ")";
        return NXDB_E_SCHEMA;
    }
    return NXDB_OK;
}

int NXDBOpenDomainDatabase(const NXDBOpenOptions& options, std::string* error, NXDBSchemaChange* change)
{
    std::string why;
    std::shared_ptr<NXDBDatabase> db;
    int rc = NXDBDatabase::open(options, db, why);
    if (rc == NXDB_OK) {
        // The lease lives only in this block, so it is gone before the database becomes the
        // current one.
        NXDBConnectionLease lease;
        rc = db->acquire(lease, why);
        if (rc == NXDB_OK)
            rc = NXDBMigrate(lease.get()->backend(), options.schemaDir, options.seedDir, why, change);
    }
    if (rc != NXDB_OK) {
        if (error)
            *error = why;
        return rc;
    }
    // Reached only after a successful migration. The procedures are registered first, so that code
    // finding the new current database finds them as well.
    NXDBRegisterDomainProcedures();
    NXDBDatabase::setCurrent(std::move(db));
    return NXDB_OK;
}

void NXDBCloseDomainDatabase()
{
    NXDBDatabase::setCurrent(nullptr);
}
