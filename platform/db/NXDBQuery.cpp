#include "platform/db/NXDBQuery.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBProcedureRegistry.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"

namespace {

int runOn(DBtran& tran, const std::string& sql, const std::vector<DBValue>& params, NXDBRows* rows,
          std::string& error)
{
    static const std::vector<DBValue> kNoInputs;
    NXDBRows found;
    NXDBProcCall call(*tran.connection(), kNoInputs, found);
    int rc = rows ? call.query(sql, params, found) : call.execute(sql, params);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        error = call.errorText();
        return rc;
    }
    if (!rows)
        return rc;
    const bool any = !found.empty();
    for (auto& row : found)
        rows->push_back(std::move(row));
    return any ? NXDB_OK : NXDB_NO_ROW;
}

} // namespace

int NXDBQuery(DBtran* tran, const std::string& sql, const std::vector<DBValue>& params, NXDBRows* rows,
              std::string* error)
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
