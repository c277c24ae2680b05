#pragma once
// The small interface between the database layer and one database engine.
// SQLite is the embedded default (DBSqliteBackend); a server database can be
// added as another implementation without touching the layer's callers.
// Every call returns an NXDBResult code; the engine's own message for the
// last failure is lastError().
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DBValue.h"

// One prepared statement. Parameter and column positions count from 0.
class DBStatement {
public:
    virtual ~DBStatement() = default;

    virtual void bindNull(int index) = 0;
    virtual void bindInt(int index, long long value) = 0;
    virtual void bindReal(int index, double value) = 0;
    // The text must stay valid until the statement is reset.
    virtual void bindText(int index, const char* text, std::size_t length) = 0;
    void bindValue(int index, const DBValue& value);

    // Runs the statement to its next row: `row` tells whether one is ready.
    virtual int step(bool& row) = 0;

    virtual int columnCount() const = 0;
    virtual DBValue::Type columnType(int index) const = 0;
    virtual long long columnInt(int index) const = 0;
    virtual double columnReal(int index) const = 0;
    // Text of the column (never null) and its length in bytes.
    virtual const char* columnText(int index, std::size_t& length) const = 0;
    DBValue columnValue(int index) const;

    // One column of the current row, read without copying its text.
    struct Column {
        DBValue::Type type;
        long long i;
        double d;
        const char* text; // valid until the next step or reset
        std::size_t length;
    };
    // Reads the first `count` columns of the current row in one call.
    // `expect` gives per column what the reader wants ('I' an integer, 'R' a
    // real, 'T' a text, anything else: as stored); a wanted integer or real
    // is read as such (a NULL reads as Null), a wanted text as text.
    virtual void readColumns(Column* out, const char* expect, int count) const = 0;

    // Ends the run; the statement can run again once all its parameters are
    // bound anew.
    virtual void reset() = 0;
};

// One connection to the database.
class DBConnection {
public:
    virtual ~DBConnection() = default;

    virtual int prepare(const std::string& sql, std::unique_ptr<DBStatement>& out) = 0;
    // Runs statements without parameters (schema scripts).
    virtual int execScript(const std::string& sql) = 0;

    virtual int begin(bool writing) = 0;
    virtual int commit() = 0;
    virtual int rollback() = 0;
    virtual int savepoint(int level) = 0;
    virtual int releaseSavepoint(int level) = 0;
    virtual int rollbackToSavepoint(int level) = 0;
    virtual bool inTransaction() const = 0;

    virtual long long lastInsertId() const = 0;
    virtual long long changes() const = 0;
    virtual const std::string& lastError() const = 0;

    // The schema version the migrations have reached.
    virtual int schemaVersion(long long& version) = 0;
    virtual int setSchemaVersion(long long version) = 0;
};

struct NXDBOpenOptions;

// Makes connections to one database.
class DBBackend {
public:
    virtual ~DBBackend() = default;
    // Prepares the database once (creates the file, sets its journal mode).
    virtual int open(std::string& error) = 0;
    virtual int connect(std::unique_ptr<DBConnection>& out, std::string& error) = 0;
};

std::unique_ptr<DBBackend> DBMakeSqliteBackend(const NXDBOpenOptions& options);

// Reads the schema version of the SQLite database at `path` and the number
// of rows of each of `tables` (names of the schema, not values) into `rows`,
// without writing to it: the file is opened read-only and never created,
// and a database that no process has open (no write-ahead log beside it) is
// read as immutable, so that not even its shared-memory and log files are
// made. NXDB_OK, or an error with the reason in `error`.
int DBSqliteReadOnlySummary(const std::string& path, const std::vector<std::string>& tables, long long& version,
                            std::vector<long long>& rows, std::string& error);
