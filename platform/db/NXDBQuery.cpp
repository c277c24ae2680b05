// Small database helpers of the platform's own areas: one statement run on a
// caller's transaction, the thread's open one, or autocommit.
#include "platform/db/NXDBQuery.h"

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
    if (tran && tran->isOpen() && tran->connection())
        return runOn(*tran, sql, params, rows, detail);

    DBtran own;
    if (!rows)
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
