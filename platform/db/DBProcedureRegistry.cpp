// The registry of stored procedures, C++ functions called through the procedure
// records, with the checks of their arguments.
#include "platform/db/DBProcedureRegistry.h"

#include <strings.h>

#include <map>
#include <mutex>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBDatabase.h"

namespace {

// Makes names that differ only in case the same key: adding "app_add" after "APP_Add" replaces
// that procedure instead of adding a second one.
struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// Guards registry(). As a function-local static it is created on first use, so procedures can be
// added even during the start-up of other static objects.
std::mutex& registryMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, NXDBProcedureFn, CaseLess>& registry()
{
    static std::map<std::string, NXDBProcedureFn, CaseLess> procedures;
    return procedures;
}

} // namespace

// The length of `kinds` is the required argument count. With "is", the values 5 and null pass, but
// null and "x" fail on argument 1, since only texts may be null. Letters other than 'i' are
// checked as texts.
int NXDBProcCall::checkInputs(const char* kinds)
{
    const std::size_t expected = std::char_traits<char>::length(kinds);
    if (m_inputs.size() != expected)
        return fail(NXDB_E_FORMAT, "the procedure takes " + std::to_string(expected) + " arguments, not " +
                                       std::to_string(m_inputs.size()));
    for (std::size_t i = 0; i < expected; ++i) {
        const DBValue& v = m_inputs[i];
        bool fits = kinds[i] == 'i' ? v.type == DBValue::Int : v.type == DBValue::Text || v.isNull();
        if (!fits)
            return fail(NXDB_E_FORMAT,
                        "argument " + std::to_string(i + 1) + " is not " + (kinds[i] == 'i' ? "an integer" : "a text"));
    }
    return NXDB_OK;
}

// Prepares a statement for query(): takes it from the connection, puts it in the caller's lease
// and binds the values, with markers counted from 0. Failures before binding leave their reason in
// m_error.
int NXDBProcCall::start(std::string_view sql, DBValueList params, NXDBStatementLease& stmt)
{
    if (int rc = NxFaultInjection::check(NXDB_OP_PROC_STATEMENT)) {
        m_error = "injected failure of a procedure statement";
        return rc;
    }
    NXDBConnection::CachedStatement* st = nullptr;
    int rc = m_conn.acquire(sql, st);
    if (rc != NXDB_OK) {
        m_error = m_conn.backend().lastError();
        return rc;
    }
    stmt = NXDBStatementLease(&m_conn, st);
    for (std::size_t i = 0; i < params.size(); ++i)
        stmt->bindValue(static_cast<int>(i), params[i]);
    return NXDB_OK;
}

// Runs through query() and discards any rows. An UPDATE that matches nothing returns NXDB_NO_ROW,
// which is not a failure and leaves m_error alone.
int NXDBProcCall::execute(std::string_view sql, DBValueList params)
{
    std::vector<std::vector<DBValue>> ignored;
    int rc = query(sql, params, ignored);
    if (rc != NXDB_OK)
        return rc;
    return m_conn.backend().changes() > 0 ? NXDB_OK : NXDB_NO_ROW;
}

// Appends to `rows` without clearing it. When a step fails midway, the rows already read stay
// there, so the caller must go by the return code.
int NXDBProcCall::query(std::string_view sql, DBValueList params, std::vector<std::vector<DBValue>>& rows)
{
    NXDBStatementLease stmt;
    int rc = start(sql, params, stmt);
    if (rc != NXDB_OK)
        return rc;
    for (;;) {
        bool row = false;
        rc = stmt->step(row);
        if (rc != NXDB_OK) {
            m_error = m_conn.backend().lastError();
            return rc;
        }
        if (!row)
            return NXDB_OK;
        std::vector<DBValue> values;
        int columns = stmt->columnCount();
        values.reserve(static_cast<std::size_t>(columns));
        // The values are taken out before the next step, which moves the statement on to another
        // row.
        for (int i = 0; i < columns; ++i)
            values.push_back(stmt->columnValue(i));
        rows.push_back(std::move(values));
    }
}

long long NXDBProcCall::lastInsertId() const
{
    return m_conn.backend().lastInsertId();
}

void DBProcedureRegistry::add(const std::string& name, NXDBProcedureFn procedure)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[name] = std::move(procedure);
}

// An unknown name is ignored. A run that has already copied the function still finishes.
void DBProcedureRegistry::remove(const std::string& name)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().erase(name);
}

bool DBProcedureRegistry::has(const std::string& name)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    return registry().count(name) != 0;
}

int DBProcedureRegistry::run(const std::string& name, NXDBProcCall& call)
{
    NXDBProcedureFn procedure;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = registry().find(name);
        if (it == registry().end())
            return NXDB_E_NO_PROCEDURE;
        // Copied so that the call happens without the lock. The mutex is not recursive, so a
        // procedure that used the registry itself would otherwise deadlock, and a concurrent
        // remove() could destroy the function while it runs.
        procedure = it->second;
    }
    return procedure(call);
}
