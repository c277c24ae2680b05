/*
 * Declares three table types and three procedure types through the layer's macros, creates the
 * matching SQLite tables from plain SQL, and wraps both in a Google Test fixture. Set-up opens a
 * database file in a new temporary directory, then adds the test tables and procedures. Tests
 * write through the layer with insertItem and check the stored result through raw SQLite
 * connections to the same file, so they see what was committed rather than what the layer holds in
 * memory. Tear-down resets the process-wide state and closes the database before deleting the
 * directory.
 */
#pragma once
// Test tables, test procedures and a fixture with a fresh temp-file domain
// database per test (the schema and the seed rows of a new domain).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBErrorSink.h"
#include "platform/db/DBMigration.h"
#include "platform/db/DBProcedureRegistry.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtable.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBRecord.h"

// A table with every column kind; the serial column comes first.
#define NX_TestItem_COLUMNS(COL)                                                                                       \
    COL(id, i)                                                                                                         \
    COL(name, s16) COL(amount, x) COL(ratio, f) COL(created, t) COL(code, u8) COL(note, s) COL(big, b) COL(groupId, i)
// The column list and kNXDBTestSchema describe the same table twice and must change together. A
// text size counts one place more than the schema allows: s16 for name goes with a CHECK of at
// most 15 characters, u8 for code with at most 7.
NXDB_TABLE(NX_TestItem, NX_TestItem_COLUMNS, .dbName = "nx_TestItem", .headerVersion = "1.0.0.1", .orderBy = "id",
           .serialColumn = "id", .primaryKey = {"id"}, .foreignKeys = {{"NX_TestGroup", "groupId", "id"}})

// A two-column key and a serial column in fourth place.
#define NX_TestPair_COLUMNS(COL) COL(a, i) COL(b, i) COL(label, s32) COL(id, i)
NXDB_TABLE(NX_TestPair, NX_TestPair_COLUMNS, .dbName = "NX_TestPair", .headerVersion = "1.0.0.2", .orderBy = "a, b",
           .serialColumn = "id", .primaryKey = {"a", "b"},
           .foreignKeys = {{"nx_TestItem", "a", "id"}, {"nx_TestItem", "b", "id"}, {"NX_TestLog", "label", "msg"}})

// No key, no serial column.
#define NX_TestLog_COLUMNS(COL) COL(msg, s) COL(at, x)
NXDB_TABLE(NX_TestLog, NX_TestLog_COLUMNS, .dbName = "NX_TestLog")

// Procedures: echo of a text, a range of numbers, one without result columns.
#define NX_TestEcho_COLUMNS(COL) COL(text, s) COL(length, i)
NXDB_PROCEDURE(NX_TestEcho, NX_TestEcho_COLUMNS, (const char*), .dbName = "nx_testEcho",
               .descriptor = "00d:0000000000000000")

#define NX_TestRange_COLUMNS(COL) COL(value, i)
NXDB_PROCEDURE(NX_TestRange, NX_TestRange_COLUMNS, (int, int, int), .descriptor = "00d:0000000000000001")

#define NX_TestNoResult_COLUMNS(COL)
NXDB_PROCEDURE(NX_TestNoResult, NX_TestNoResult_COLUMNS, (int, int), .dbName = "nx_testNoResult",
               .descriptor = "00010012003400010000")

inline const char* kNXDBTestSchema = R"sql(
CREATE TABLE nx_TestItem (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 15),
    amount INTEGER, ratio REAL, created TEXT,
    code TEXT CHECK (length(code) <= 7),
    note TEXT, big INTEGER, groupId INTEGER);
CREATE TABLE NX_TestPair (a INTEGER, b INTEGER, label TEXT CHECK (length(label) <= 31),
    id INTEGER PRIMARY KEY, UNIQUE (a, b));
CREATE TABLE NX_TestLog (msg TEXT, at INTEGER);
)sql";

// Registers the test procedures (idempotent).
inline void nxdbRegisterTestProcedures()
{
    // The registered name has to match the procedure's dbName, or the type's own name where no
    // dbName is given, as with NX_TestRange.
    DBProcedureRegistry::add("nx_testEcho", [](NXDBProcCall& call) -> int {
        const DBValue& text = call.inputs().at(0);
        call.addRow({text, DBValue(static_cast<long long>(text.s.size()))});
        return NXDB_OK;
    });
    DBProcedureRegistry::add("NX_TestRange", [](NXDBProcCall& call) -> int {
        long long from = call.inputs().at(0).i, to = call.inputs().at(1).i, step = call.inputs().at(2).i;
        // The upper bound is inclusive: inputs 1, 10, 4 give the rows 1, 5 and 9. Testing step
        // inside the condition makes a zero or negative step return no rows instead of looping
        // without end.
        for (long long v = from; step > 0 && v <= to; v += step)
            call.addRow({DBValue(v)});
        return NXDB_OK;
    });
    DBProcedureRegistry::add("nx_testNoResult", [](NXDBProcCall& call) -> int {
        // The first argument lands in the at column, so a test can find its own row, or confirm
        // that it is gone after a rollback.
        int rc = call.execute("INSERT INTO NX_TestLog (msg, at) VALUES (?, ?)",
                              {DBValue("credentials"), call.inputs().at(0)});
        if (rc != NXDB_OK)
            return rc;
        // A second statement that fails when the second argument is negative,
        // to show that the procedure's first write is undone.
        if (call.inputs().at(1).i < 0)
            return call.execute("INSERT INTO no_such_table VALUES (1)");
        return NXDB_OK;
    });
}

class NXDBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the template must be a writable
        // string, and m_dir can take its value only after the call.
        std::string pattern = (std::filesystem::temp_directory_path() / "nxdb-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_options.path = m_dir + "/domain.db";
        m_options.schemaDir = NX_SOURCE_DIR "/platform/db/schema";
        m_options.seedDir = NX_SOURCE_DIR "/data/seed";
        m_options.busyTimeoutMs = 5000;
        m_options.synchronousFull = false;
        // Runs after the defaults are set and before the database opens, so an override can change
        // any option. openRaw reads the path from the same m_options and follows a changed one.
        customize(m_options);
        std::string error;
        // Must come before exec, because openRaw does not create a missing file.
        ASSERT_EQ(NXDBOpenDomainDatabase(m_options, &error), NXDB_OK) << error;
        exec(kNXDBTestSchema);
        nxdbRegisterTestProcedures();
        // The sink captures this, so it must be removed before the fixture is destroyed. It is
        // installed last, which keeps messages from opening the database and creating the tables
        // out of m_errors.
        NXDBSetErrorSink([this](const char* file, int line, const std::string& text) {
            m_errors.push_back(std::string(file) + ":" + std::to_string(line) + ": " + text);
        });
    }

    // Google Test also calls this after a fatal failure in SetUp, so each step has to cope with a
    // fixture that is only partly set up.
    void TearDown() override
    {
        NXDBSetErrorSink({});
        NxFaultInjection::disarmAll();
        // This flag is static and outlives the fixture; setting it back keeps one test's choice
        // from reaching the next.
        DBtable::b_newDBBase = true;
        NXDBCloseDomainDatabase();
        // With an error_code, a failed removal is ignored instead of throwing out of tear-down.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    virtual void customize(NXDBOpenOptions&) {}

    // Runs SQL on a connection of its own (another connection than the
    // layer's).
    void exec(const std::string& sql)
    {
        sqlite3* db = openRaw();
        char* message = nullptr;
        // Runs the statements in order and stops at the first error. Without an explicit
        // transaction, those before it stay committed.
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
        sqlite3_free(message);
        sqlite3_close(db);
    }

    // One integer from a query on a connection of its own.
    long long scalar(const std::string& sql)
    {
        sqlite3* db = openRaw();
        sqlite3_stmt* stmt = nullptr;
        // Stays -1 when the query gives no row, while an SQL NULL reads as 0.
        long long value = -1;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            value = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return value;
    }

    std::string text(const std::string& sql)
    {
        sqlite3* db = openRaw();
        sqlite3_stmt* stmt = nullptr;
        std::string value = "<none>";
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            value =
                sqlite3_column_text(stmt, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : "<null>";
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return value;
    }

    // Every row of a query, every column as text.
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        sqlite3* db = openRaw();
        sqlite3_stmt* stmt = nullptr;
        std::vector<std::vector<std::string>> out;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                // SQLite owns this text and may invalidate it at the next step, so it is copied
                // into the row at once.
                const unsigned char* v = sqlite3_column_text(stmt, c);
                row.push_back(v ? reinterpret_cast<const char*>(v) : "<null>");
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    // The caller owns the handle and must close it.
    sqlite3* openRaw()
    {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(m_options.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        // Waits up to five seconds for a lock held by another connection before the statement
        // fails as busy.
        sqlite3_busy_timeout(db, 5000);
        return db;
    }

    // Inserts an item through the layer and returns its id.
    int insertItem(DBtran* tran, const char* name, long long amount = 0)
    {
        NX_TestItem item(tran);
        EXPECT_TRUE(item.getDataPtr()->setText(item.getDataPtr()->name, name));
        item.getDataPtr()->amount = amount;
        EXPECT_EQ(item.rowInsert(true), NXDB_OK) << item.getErrorStr(item.getLastError());
        // Read after the insert, since id is the serial column and is not set here. A failed
        // insert is recorded as a test failure, but the function still returns whatever id the
        // record holds.
        return item.getDataPtr()->id;
    }

    std::string m_dir;
    NXDBOpenOptions m_options;
    // Each entry has the form file:line: text, in the order reported.
    std::vector<std::string> m_errors;
};
