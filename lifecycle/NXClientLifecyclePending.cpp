// The marks of client lifecycle steps split over two commits, kept in
// APP_ClientLifecyclePending: set, read, listed and cleared.
#include "lifecycle/NXClientLifecyclePending.h"

#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"

int MarkClientLifecyclePending(unsigned long clientId, const char* kind, long long detail)
{
    const int rc =
        NXDBQuery(nullptr,
                  "INSERT OR REPLACE INTO APP_ClientLifecyclePending (clientId, kind, detail) "
                  "VALUES (?, ?, ?)",
                  {DBValue(static_cast<long long>(clientId)), DBValue(std::string(kind)), DBValue(detail)}, nullptr);
    // The insert returns no rows, so NXDB_NO_ROW is a normal outcome here and is turned into
    // NXDB_OK; callers can then treat a result other than 0 as a failure.
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

int MarkClientsLifecyclePending(const std::vector<unsigned long>& clientIds, const char* kind)
{
    // With nothing to mark, no write transaction is opened.
    if (clientIds.empty())
        return NXDB_OK;
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    if (const int rc = tran.startTran())
        return rc;
    for (unsigned long id : clientIds) {
        const int rc = NXDBQuery(&tran,
                                 "INSERT OR REPLACE INTO APP_ClientLifecyclePending (clientId, kind, detail) "
                                 "VALUES (?, ?, 0)",
                                 {DBValue(static_cast<long long>(id)), DBValue(std::string(kind))}, nullptr);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
            // One failed insert undoes those before it. With ids 4, 7 and 9 and a failure at 7,
            // the mark of 4 is rolled back and 9 is not tried.
            tran.rollbackTran();
            return rc;
        }
    }
    return tran.commitTran();
}

int GetClientLifecyclePending(unsigned long clientId, const char* kind, long long& detail)
{
    NXDBRows rows;
    const int rc = NXDBQuery(nullptr, "SELECT detail FROM APP_ClientLifecyclePending WHERE clientId = ? AND kind = ?",
                             {DBValue(static_cast<long long>(clientId)), DBValue(std::string(kind))}, &rows);
    // detail is written only when a row was found and otherwise keeps the caller's value.
    // NXDB_NO_ROW is passed on here, unlike in the other functions, so that an unmarked client can
    // be told from a mark whose detail is 0.
    if (rc == NXDB_OK && !rows.empty() && !rows[0].empty())
        detail = rows[0][0].i;
    return rc;
}

int ListClientLifecyclePending(const char* kind, std::vector<unsigned long>& clientIds)
{
    clientIds.clear();
    NXDBRows rows;
    const int rc =
        NXDBQuery(nullptr, "SELECT clientId FROM APP_ClientLifecyclePending WHERE kind = ? ORDER BY clientId",
                  {DBValue(std::string(kind))}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // Ids of 0 or below are skipped, since the cast to unsigned long would turn a negative one
    // into a huge id.
    for (const auto& row : rows)
        if (!row.empty() && row[0].i > 0)
            clientIds.push_back(static_cast<unsigned long>(row[0].i));
    return NXDB_OK;
}

int ClearClientLifecyclePending(unsigned long clientId, const char* kind, DBtran* tran)
{
    const int rc = NXDBQuery(tran, "DELETE FROM APP_ClientLifecyclePending WHERE clientId = ? AND kind = ?",
                             {DBValue(static_cast<long long>(clientId)), DBValue(std::string(kind))}, nullptr);
    // Clearing a mark that is already gone succeeds, so a repeated clear does no harm.
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
