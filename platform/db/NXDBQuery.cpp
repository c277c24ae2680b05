// Small database helpers of the platform's own areas: one statement run on a
// caller's transaction, the thread's open one, or autocommit.
#include "platform/db/NXDBQuery.h"

#include <cctype>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBProcedureRegistry.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"

namespace {

int runOn(DBtran& tran, std::string_view sql, DBValueList params, NXDBRows* rows, std::string& error)
{
    static const std::vector<DBValue> kNoInputs;
    NXDBRows results;
    NXDBProcCall call(*tran.connection(), kNoInputs, results);
    // A failed query leaves `rows` as it was.
    const std::size_t before = rows ? rows->size() : 0;
    int rc = rows ? call.query(sql, params, *rows) : call.execute(sql, params);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        if (rows)
            rows->erase(rows->begin() + static_cast<std::ptrdiff_t>(before), rows->end());
        error = call.errorText();
        return rc;
    }
    if (!rows)
        return rc;
    return rows->size() > before ? NXDB_OK : NXDB_NO_ROW;
}

// Whether `sql` may write: anything but a plain query (SELECT, VALUES,
// EXPLAIN) counts as writing, a WITH included, which may end in a change.
bool mayWrite(std::string_view sql)
{
    std::size_t at = 0;
    while (at < sql.size()) {
        const char c = sql[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '(') {
            ++at;
        } else if (sql.substr(at, 2) == "--") {
            at = sql.find('\n', at);
            if (at == std::string_view::npos)
                return true;
        } else if (sql.substr(at, 2) == "/*") {
            at = sql.find("*/", at + 2);
            if (at == std::string_view::npos)
                return true;
            at += 2;
        } else {
            break;
        }
    }
    std::string word;
    for (; at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at])); ++at)
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[at])));
    return word != "SELECT" && word != "VALUES" && word != "EXPLAIN";
}

} // namespace

int NXDBQuery(DBtran* tran, std::string_view sql, DBValueList params, NXDBRows* rows, std::string* error)
{
    std::string text;
    std::string& detail = error ? *error : text;
    detail.clear();
    if (int rc = NxFaultInjection::check(NXDB_OP_QUERY)) {
        detail = "injected failure of a query";
        return rc;
    }
    const bool writes = !rows || mayWrite(sql);
    if (tran && tran->isOpen() && tran->connection()) {
        if (writes)
            tran->writing();
        return runOn(*tran, sql, params, rows, detail);
    }

    // A change (one returning rows too) is a write transaction: it takes the
    // writers' turn before its connection.
    DBtran own;
    if (writes)
        own.setHint(DB_HINT_WRITE);
    if (int rc = own.startTran()) {
        detail = own.getErrorStr(rc);
        return rc;
    }
    int rc = runOn(own, sql, params, rows, detail);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        own.rollbackTran();
        return rc;
    }
    if (int end = own.commitTran()) {
        detail = own.getErrorStr(end);
        return end;
    }
    return rc;
}
