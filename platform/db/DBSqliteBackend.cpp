// SQLite backend: one file in WAL mode, a busy time-out on every connection,
// foreign keys enforced.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/base/NXGuid.h"
#include "platform/db/DBBackend.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBSqliteCheckpointer.h"
#include "platform/db/DBStatementTrace.h"
#include "platform/db/NXDBDatabase.h"

namespace {

// The SQL function nx_new_guid().
void newGuid(sqlite3_context* context, int, sqlite3_value**)
{
    // The function is registered without SQLite's deterministic flag, so SQLite may not reuse one
    // result for several calls, and separate rows get separate GUIDs.
    const std::string guid = NXNewGuid();
    // The string is a local, so SQLITE_TRANSIENT makes SQLite copy it before it is destroyed on
    // return.
    sqlite3_result_text(context, guid.c_str(), static_cast<int>(guid.size()), SQLITE_TRANSIENT);
}

// Folds SQLite's codes into the few the layer reports. The mask drops the extended part:
// SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, which is SQLITE_CONSTRAINT. Without it,
// the extended codes that connect turns on would fall to the default.
int mapResult(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return NXDB_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return NXDB_E_BUSY;
    case SQLITE_CONSTRAINT:
        return NXDB_E_CONSTRAINT;
    case SQLITE_TOOBIG:
        return NXDB_E_TEXT_TOO_LONG;
    case SQLITE_RANGE:
        return NXDB_E_FORMAT; // a value for a marker the statement does not have
    case SQLITE_CANTOPEN:
    case SQLITE_NOTADB:
        return NXDB_E_OPEN;
    default:
        return NXDB_E_ERROR;
    }
}

// One prepared statement, used as bind, step until no row is left, then reset before the next run.
// It owns the sqlite3_stmt but borrows the connection's handle and error string, so it must not be
// stepped once the connection object is gone. The bind calls return nothing: a failure is kept and
// comes out of step. Parameter indexes start at 0 here and at 1 in SQLite, hence index + 1.
class SqliteStatement final : public DBStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* stmt, std::string* lastError)
        : m_db(db), m_stmt(stmt), m_lastError(lastError)
    {
    }
    ~SqliteStatement() override { sqlite3_finalize(m_stmt); }

    void bindNull(int index) override
    {
        if (nxdbtrace::on())
            traced(index, DBValue());
        bound(index, sqlite3_bind_null(m_stmt, index + 1));
    }
    void bindInt(int index, long long value) override
    {
        if (nxdbtrace::on())
            traced(index, DBValue(value));
        bound(index, sqlite3_bind_int64(m_stmt, index + 1, value));
    }
    void bindReal(int index, double value) override
    {
        if (nxdbtrace::on())
            traced(index, DBValue(value));
        bound(index, sqlite3_bind_double(m_stmt, index + 1, value));
    }
    void bindText(int index, const char* text, std::size_t length) override
    {
        if (nxdbtrace::on())
            traced(index, DBValue(std::string(text, length)));
        // SQLITE_STATIC means SQLite reads the caller's buffer without copying it, so the buffer
        // must stay alive and unchanged until the run is over. The length is explicit, so no
        // terminating zero is needed.
        bound(index, sqlite3_bind_text64(m_stmt, index + 1, text, length, SQLITE_STATIC, SQLITE_UTF8));
    }

    // Moves the run on by one row. row is false both at the end and on failure, so the caller
    // needs the returned code to tell the two apart.
    int step(bool& row) override
    {
        // A value that could not be bound fails the run: the statement would
        // otherwise run with a NULL, or with its values in the wrong places.
        if (m_bindError != SQLITE_OK) {
            row = false;
            *m_lastError = m_bindErrorText;
            return mapResult(m_bindError);
        }
        if (nxdbtrace::on()) {
            // The first traced step records the run and hands over its bound values; later steps
            // only raise the count. Reading two rows up to the end therefore counts as three
            // steps.
            if (m_traceTicket < 0)
                m_traceTicket = nxdbtrace::recordRun(sqlite3_sql(m_stmt), std::move(m_traceValues));
            else
                nxdbtrace::countStep(m_traceTicket);
        }
        int rc = sqlite3_step(m_stmt);
        row = rc == SQLITE_ROW;
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            return NXDB_OK;
        *m_lastError = sqlite3_errmsg(m_db);
        return mapResult(sqlite3_extended_errcode(m_db));
    }

    int columnCount() const override { return sqlite3_column_count(m_stmt); }
    DBValue::Type columnType(int index) const override
    {
        switch (sqlite3_column_type(m_stmt, index)) {
        case SQLITE_INTEGER:
            return DBValue::Int;
        case SQLITE_FLOAT:
            return DBValue::Real;
        case SQLITE_NULL:
            return DBValue::Null;
        // Blobs land here as well and are read as text.
        default:
            return DBValue::Text;
        }
    }
    long long columnInt(int index) const override { return sqlite3_column_int64(m_stmt, index); }
    double columnReal(int index) const override { return sqlite3_column_double(m_stmt, index); }
    const char* columnText(int index, std::size_t& length) const override
    {
        // The text is fetched before its size because this call may convert the value to UTF-8,
        // and the size must be that of the converted form. The pointer belongs to SQLite and is
        // lost at the next step or reset.
        const unsigned char* text = sqlite3_column_text(m_stmt, index);
        length = static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index));
        return text ? reinterpret_cast<const char*>(text) : "";
    }

    // Reads the first count columns of the current row in one call. expect must hold at least
    // count letters: 'I', 'R' and 'T' go straight to the matching read and save the type query
    // where they can, and another letter lets the stored type decide. Text pointers in out are
    // borrowed from the statement, as with columnText.
    void readColumns(Column* out, const char* expect, int count) const override
    {
        for (int c = 0; c < count; ++c) {
            Column& col = out[c];
            switch (expect[c]) {
            case 'I':
                // Only a 0 can be a NULL: the type is asked for then alone.
                col.i = sqlite3_column_int64(m_stmt, c);
                col.type = col.i != 0 || sqlite3_column_type(m_stmt, c) != SQLITE_NULL ? DBValue::Int : DBValue::Null;
                continue;
            case 'R':
                col.d = sqlite3_column_double(m_stmt, c);
                col.type = col.d != 0 || sqlite3_column_type(m_stmt, c) != SQLITE_NULL ? DBValue::Real : DBValue::Null;
                continue;
            case 'T': {
                const unsigned char* text = sqlite3_column_text(m_stmt, c);
                // A null pointer marks the NULL here, so no type query is needed. An empty string
                // has a valid pointer and length 0, and stays Text.
                col.type = text ? DBValue::Text : DBValue::Null;
                col.text = text ? reinterpret_cast<const char*>(text) : "";
                col.length = text ? static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c)) : 0;
                continue;
            }
            // The continue statements above move on to the next column, so only a letter without a
            // case reaches the second switch.
            default:
                break;
            }
            switch (sqlite3_column_type(m_stmt, c)) {
            case SQLITE_INTEGER:
                col.type = DBValue::Int;
                col.i = sqlite3_column_int64(m_stmt, c);
                break;
            case SQLITE_FLOAT:
                col.type = DBValue::Real;
                col.d = sqlite3_column_double(m_stmt, c);
                break;
            case SQLITE_NULL:
                col.type = DBValue::Null;
                break;
            default: {
                col.type = DBValue::Text;
                const unsigned char* text = sqlite3_column_text(m_stmt, c);
                col.length = static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c));
                col.text = text ? reinterpret_cast<const char*>(text) : "";
                break;
            }
            }
        }
    }

    // Every run binds all parameters again, so old bindings are left as
    // they are (they are never read before being replaced).
    void reset() override
    {
        // Must come before the new binds, since SQLite refuses to bind on a statement that has
        // been stepped and not reset.
        sqlite3_reset(m_stmt);
        // A failure left over from the last run would make step refuse the next one, even with
        // good values.
        m_bindError = SQLITE_OK;
        m_bindErrorText.clear();
        m_traceTicket = -1;
        m_traceValues.clear();
    }

private:
    // Keeps a bound value for the statement trace.
    void traced(int index, DBValue value)
    {
        // A negative index has no place in the vector. The bind itself still fails, and step
        // reports it.
        if (index < 0)
            return;
        // Grows on demand, so values may be bound in any order: binding index 2 first makes three
        // entries, with 0 and 1 still default values.
        if (m_traceValues.size() <= static_cast<std::size_t>(index))
            m_traceValues.resize(static_cast<std::size_t>(index) + 1);
        m_traceValues[static_cast<std::size_t>(index)] = std::move(value);
    }

    // Keeps the first failed bind of this run for step.
    void bound(int index, int rc)
    {
        if (rc == SQLITE_OK || m_bindError != SQLITE_OK)
            return;
        m_bindError = rc;
        // Index 3 in a statement with three markers gives "cannot bind value 4 of 3", and the kept
        // SQLITE_RANGE leaves step as NXDB_E_FORMAT.
        m_bindErrorText = "cannot bind value " + std::to_string(index + 1) + " of " +
                          std::to_string(sqlite3_bind_parameter_count(m_stmt)) + ": " + sqlite3_errstr(rc);
    }

    int m_bindError = SQLITE_OK;
    std::string m_bindErrorText;
    long long m_traceTicket = -1;       // this run in the statement trace; -1: not recorded
    std::vector<DBValue> m_traceValues; // values bound for this run while a trace is on
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    std::string* m_lastError;
};

// Owns one SQLite handle, the cached transaction-control statements and the last error text, which
// the statements prepared here write to as well. A later error overwrites an earlier one, so
// lastError is to be read before the next call.
class SqliteConnection final : public DBConnection {
public:
    SqliteConnection(sqlite3* db, std::shared_ptr<DBSqliteCheckpointer> checkpointer)
        : m_db(db), m_checkpointer(std::move(checkpointer))
    {
        if (m_checkpointer)
            m_checkpointer->watch(m_db);
    }
    ~SqliteConnection() override
    {
        // The cached statements go first, as they would keep the handle open: sqlite3_close_v2
        // puts off the real close until the last statement is finalized.
        for (auto& [sql, stmt] : m_control)
            sqlite3_finalize(stmt);
        sqlite3_close_v2(m_db);
    }

    int prepare(const std::string& sql, std::unique_ptr<DBStatement>& out) override
    {
        sqlite3_stmt* stmt = nullptr;
        // The persistent flag tells SQLite that the statement will be kept and reused. Only the
        // first statement of the text is compiled; several belong in execScript.
        int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                    nullptr);
        if (rc != SQLITE_OK)
            return fail(rc);
        // Text of nothing but blanks or comments compiles without an error to a null statement,
        // which must not reach SqliteStatement.
        if (!stmt) {
            m_lastError = "empty statement";
            return NXDB_E_FORMAT;
        }
        out = std::make_unique<SqliteStatement>(m_db, stmt, &m_lastError);
        return NXDB_OK;
    }

    int execScript(const std::string& sql) override
    {
        char* message = nullptr;
        // Stops at the first failing statement. What ran before it stays in effect unless the
        // caller has a transaction around the script and rolls it back.
        int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            m_lastError = message ? message : sqlite3_errmsg(m_db);
            // SQLite allocated the message, so it is freed here once copied; freeing null does
            // nothing.
            sqlite3_free(message);
            return mapResult(rc);
        }
        return NXDB_OK;
    }

    // IMMEDIATE takes the write lock at once, so a busy database shows up here and not halfway
    // through the work. DEFERRED takes no lock until the first statement needs one.
    int begin(bool writing) override { return control(writing ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"); }
    int commit() override { return control("COMMIT"); }
    int rollback() override { return control("ROLLBACK"); }
    int savepoint(int level) override { return control("SAVEPOINT nxsp" + std::to_string(level)); }
    int releaseSavepoint(int level) override { return control("RELEASE nxsp" + std::to_string(level)); }
    // ROLLBACK TO undoes the work but leaves the savepoint in place, so releaseSavepoint must
    // still follow to remove it. Level 2 is named nxsp2 in all three calls.
    int rollbackToSavepoint(int level) override { return control("ROLLBACK TO nxsp" + std::to_string(level)); }
    // Asks SQLite instead of tracking calls, because some errors, such as a full disk, can make it
    // roll the transaction back by itself.
    bool inTransaction() const override { return sqlite3_get_autocommit(m_db) == 0; }

    long long lastInsertId() const override { return sqlite3_last_insert_rowid(m_db); }
    long long changes() const override { return sqlite3_changes64(m_db); }
    const std::string& lastError() const override { return m_lastError; }

    int schemaVersion(long long& version) override
    {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &stmt, nullptr);
        if (rc != SQLITE_OK)
            return fail(rc);
        rc = sqlite3_step(stmt);
        // Written only when a row came, so on failure the caller's value is left as it was.
        if (rc == SQLITE_ROW)
            version = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return rc == SQLITE_ROW ? NXDB_OK : fail(rc);
    }
    int setSchemaVersion(long long version) override
    {
        return exec(("PRAGMA user_version = " + std::to_string(version)).c_str());
    }

private:
    // Transaction control runs several times a request: each of its texts is
    // prepared once per connection and run again from there, instead of
    // being parsed at every use.
    int control(const std::string& sql)
    {
        // The whole text is the key, so each savepoint level in use adds its own entries.
        auto found = m_control.find(sql);
        if (found == m_control.end()) {
            sqlite3_stmt* stmt = nullptr;
            const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                                              SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
            if (rc != SQLITE_OK)
                return fail(rc);
            found = m_control.emplace(sql, stmt).first;
        }
        const int rc = sqlite3_step(found->second);
        // These statements return no rows, so SQLITE_DONE is the success. The error text is copied
        // before the reset, which runs on both outcomes to make the cached statement ready for its
        // next use.
        const int result = rc == SQLITE_DONE ? NXDB_OK : fail(rc);
        sqlite3_reset(found->second);
        return result;
    }
    int exec(const char* sql)
    {
        int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? NXDB_OK : fail(rc);
    }
    int fail(int rc)
    {
        m_lastError = sqlite3_errmsg(m_db);
        return mapResult(rc);
    }

    sqlite3* m_db;
    std::string m_lastError;
    std::unordered_map<std::string, sqlite3_stmt*> m_control;
    // Held so that it outlives the connection's reports to it.
    std::shared_ptr<DBSqliteCheckpointer> m_checkpointer;
};

// Makes the connections to one database file. open must come first: it creates a missing file,
// while connect opens without the create flag. The connections share one checkpointer, which lives
// until the backend and the last connection are gone.
class SqliteBackend final : public DBBackend {
public:
    explicit SqliteBackend(const NXDBOpenOptions& options)
        : m_options(options), m_checkpointer(std::make_shared<DBSqliteCheckpointer>(options.path))
    {
    }

    int open(std::string& error) override
    {
        // The domain database holds credentials: a new file is made readable
        // by the service's user only. SQLite gives its WAL files the mode of
        // the main file.
        int fd = ::open(m_options.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot open or create " + m_options.path + ": " + std::strerror(errno);
            return NXDB_E_OPEN;
        }
        ::close(fd);

        std::unique_ptr<DBConnection> conn;
        int rc = connect(conn, error);
        if (rc != NXDB_OK)
            return rc;
        // WAL mode is stored in the database file, so setting it once on this short-lived
        // connection is enough. The settings made in connect belong to a single connection and are
        // repeated there.
        rc = conn->execScript("PRAGMA journal_mode = WAL");
        if (rc != NXDB_OK)
            error = conn->lastError();
        return rc;
    }

    int connect(std::unique_ptr<DBConnection>& out, std::string& error) override
    {
        sqlite3* db = nullptr;
        // A connection is used by one thread at a time (a pooled connection
        // by the holder of its lease, a transaction's by its owner), so
        // SQLite's per-call connection mutex is left out.
        int rc = sqlite3_open_v2(m_options.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open usually still yields a handle, which holds the message and has to be
            // closed. It is null only when SQLite could not allocate it.
            error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
            sqlite3_close_v2(db);
            return mapResult(rc);
        }
        sqlite3_busy_timeout(db, m_options.busyTimeoutMs);
        sqlite3_extended_result_codes(db, 1);
        // nx_new_guid(): a new client GUID (NXGuid.h), for the seed rows that
        // make the Hubnode's own client.
        sqlite3_create_function(db, "nx_new_guid", 0, SQLITE_UTF8, nullptr, newGuid, nullptr, nullptr);
        // From here on the connection object owns db, so the error return below closes it too.
        auto conn = std::make_unique<SqliteConnection>(db, m_checkpointer);
        // Reads of a large domain go through a memory map of the file shared
        // by the connections, instead of each copying pages into a small
        // cache of its own.
        std::string pragmas = "PRAGMA foreign_keys = ON; PRAGMA mmap_size = 1073741824; PRAGMA synchronous = ";
        // In WAL mode FULL syncs the log at every commit, while NORMAL leaves that to checkpoints:
        // a power cut may then lose the latest commits but does not corrupt the database.
        pragmas += m_options.synchronousFull ? "FULL" : "NORMAL";
        rc = conn->execScript(pragmas);
        if (rc != NXDB_OK) {
            error = conn->lastError();
            return rc;
        }
        out = std::move(conn);
        return NXDB_OK;
    }

private:
    NXDBOpenOptions m_options;
    std::shared_ptr<DBSqliteCheckpointer> m_checkpointer;
};

} // namespace

void DBStatement::bindValue(int index, const DBValue& value)
{
    switch (value.type) {
    case DBValue::Null:
        bindNull(index);
        break;
    case DBValue::Int:
        bindInt(index, value.i);
        break;
    case DBValue::Real:
        bindReal(index, value.d);
        break;
    case DBValue::Text:
        // Passes a pointer into value, so value itself must outlive the run.
        bindText(index, value.s.data(), value.s.size());
        break;
    }
}

DBValue DBStatement::columnValue(int index) const
{
    switch (columnType(index)) {
    case DBValue::Int:
        return DBValue(columnInt(index));
    case DBValue::Real:
        return DBValue(columnReal(index));
    case DBValue::Text: {
        std::size_t length = 0;
        const char* text = columnText(index, length);
        // Copies the text, so the result stays usable after the next step, unlike the pointer from
        // columnText.
        return DBValue(std::string(text, length));
    }
    default:
        return DBValue();
    }
}

std::unique_ptr<DBBackend> DBMakeSqliteBackend(const NXDBOpenOptions& options)
{
    return std::make_unique<SqliteBackend>(options);
}

// Reads the schema version and the row count of each named table without changing the file. rows
// follows the order of tables. After a failure it may hold only the counts read before the error.
int DBSqliteReadOnlySummary(const std::string& path, const std::vector<std::string>& tables, long long& version,
                            std::vector<long long>& rows, std::string& error)
{
    std::string uri = "file:";
    for (const char c : path) {
        // These three characters have a meaning in a URI and would cut or change the path. '?' is
        // 0x3F, so its halves 3 and 15 give "%3F".
        if (c == '?' || c == '#' || c == '%') {
            static const char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[static_cast<unsigned char>(c) >> 4];
            uri += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            uri += c;
        }
    }
    struct stat wal {};
    // Without a -wal file the database is opened as immutable, so SQLite takes no locks and needs
    // no WAL side files, which a read-only open may be unable to create. The file must then not
    // change during the read.
    uri += ::stat((path + "-wal").c_str(), &wal) == 0 ? "?mode=ro" : "?mode=ro&immutable=1";
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(db, 30000);
    std::vector<std::string> statements{"PRAGMA user_version"};
    // A table name cannot be a bound parameter and goes into the text as it stands, so it must
    // already be a valid SQL name.
    for (const std::string& table : tables)
        statements.push_back("SELECT count(*) FROM " + table);
    rows.clear();
    for (std::size_t n = 0; rc == SQLITE_OK && n < statements.size(); ++n) {
        sqlite3_stmt* statement = nullptr;
        rc = sqlite3_prepare_v2(db, statements[n].c_str(), -1, &statement, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const long long value = sqlite3_column_int64(statement, 0);
            // Statement 0 is the version, so the count for tables[0] comes from statement 1 and
            // lands in rows[0].
            if (n == 0)
                version = value;
            else
                rows.push_back(value);
            // SQLITE_ROW is not SQLITE_OK, so without this the loop would end after the first
            // statement.
            rc = SQLITE_OK;
        }
        sqlite3_finalize(statement);
    }
    if (rc != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return mapResult(rc);
    }
    sqlite3_close_v2(db);
    return NXDB_OK;
}
