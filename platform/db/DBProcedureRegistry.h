#pragma once
// Stored procedures are C++ functions in a registry, called through the
// procedure records exactly as the calling code calls them: the procedure
// wrapper binds the arguments and getOneRow or getNextRow runs the function
// registered under the procedure's database object name (case ignored) and
// fetches its result rows. A procedure runs on the caller's connection, in
// its transaction, inside a savepoint that a failure rolls back.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/DBValue.h"

// Named operation for the fault-injection hook: each statement a procedure
// runs (execute and query).
#define NXDB_OP_PROC_STATEMENT "NXDBProcCall::statement"

class NXDBConnection;
class NXDBStatementLease;

class NXDBProcCall {
public:
    NXDBProcCall(NXDBConnection& conn, const std::vector<DBValue>& inputs, std::vector<std::vector<DBValue>>& rows)
        : m_conn(conn), m_inputs(inputs), m_rows(rows)
    {
    }

    const std::vector<DBValue>& inputs() const { return m_inputs; }
    // Checks the arguments against `kinds`, one letter per argument: 'i' an
    // integer, 's' a text or null. NXDB_OK, or NXDB_E_FORMAT with the reason
    // as the call's error text.
    int checkInputs(const char* kinds);
    // Ends the call with `code`; `text` becomes its error text.
    int fail(int code, std::string text)
    {
        m_error = std::move(text);
        return code;
    }

    // Runs one statement with "?" markers and its values: 0 done, 100 when
    // it changed no row, else an error code.
    int execute(std::string_view sql, DBValueList params = {});
    // Runs a query and appends its rows to `rows`.
    int query(std::string_view sql, DBValueList params, std::vector<std::vector<DBValue>>& rows);
    // Adds one result row of the procedure.
    void addRow(std::vector<DBValue> row) { m_rows.push_back(std::move(row)); }

    long long lastInsertId() const;
    // The database's message for the last failure.
    const std::string& errorText() const { return m_error; }

private:
    int start(std::string_view sql, DBValueList params, NXDBStatementLease& stmt);

    NXDBConnection& m_conn;
    const std::vector<DBValue>& m_inputs;
    std::vector<std::vector<DBValue>>& m_rows;
    std::string m_error;
};

using NXDBProcedureFn = std::function<int(NXDBProcCall& call)>;

class DBProcedureRegistry {
public:
    // Registers (or replaces) the procedure `name`.
    static void add(const std::string& name, NXDBProcedureFn procedure);
    static void remove(const std::string& name);
    static bool has(const std::string& name);
    // Runs the procedure; NXDB_E_NO_PROCEDURE when none is registered.
    static int run(const std::string& name, NXDBProcCall& call);
};
