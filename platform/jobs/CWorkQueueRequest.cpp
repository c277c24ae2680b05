// Work items handed to the product's work queue (WorkQueueRequest) for one
// client, by id or by name, one per client and token.
#include "platform/jobs/CWorkQueueRequest.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBAfterTranQueue.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"

namespace {

// Keeps a database queue with one row per token and client, which moves between waiting (0), taken
// (1) and failed (2). Both SubmitWorkQueueRequest forms go through submit to writeItem, which
// inserts the row or resets it and raises its revision. TakeWorkQueueRequest hands out a row with
// its revision, and FinishWorkQueueRequest acts only while that revision still matches. The two
// Return methods put taken or failed rows back to waiting.
long long now()
{
    return static_cast<long long>(std::time(nullptr));
}

bool knownToken(int token)
{
    return token == WQ_TOKEN_CLIENT_UPGRADED || token == WORK_TOKEN_NETWORK ||
           token == WQ_TOKEN_ASYNC_INSTALL_RESPONSE || token == WQ_TOKEN_REGISTRY_SETTINGS;
}

// The client is stored in one of two forms, so that the conflict key finds the earlier row: an id
// above 0 with an empty name, or id 0 with the name. Client 7 is always (token, 7, ''), even if a
// name is passed as well. GetWorkQueueRequest builds the same key.
int writeItem(DBtran* tran, int token, int clientId, const std::string& clientName, int flag, const std::string& param)
{
    // A repeated submission clears the traces of the earlier one (taken time, reason, attempts),
    // so it starts with its full number of retries.
    return NXDBQuery(tran,
                     "INSERT INTO WorkQueueRequest (token, clientId, clientName, flag, param, created) "
                     "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (token, clientId, clientName) DO UPDATE "
                     "SET flag = excluded.flag, param = excluded.param, created = excluded.created, state = 0, "
                     "revision = revision + 1, taken = 0, reason = '', attempts = 0",
                     {DBValue(token), DBValue(clientId > 0 ? clientId : 0),
                      DBValue(clientId > 0 ? std::string() : clientName), DBValue(flag), DBValue(param),
                      DBValue(now())},
                     nullptr);
}

bool submit(int token, int clientId, const std::string& clientName, int flag, const std::string& param, DBtran* tran)
{
    if (NxFaultInjection::check(NXWQ_OP_SUBMIT))
        return false;
    // Without an id or a name there is no key to file the item under, so nothing is written.
    if (clientId <= 0 && clientName.empty())
        return false;
    if (tran)
        return writeItem(tran, token, clientId, clientName, flag, param) == NXDB_OK;
    // Without a transaction the item must not depend on the thread's open
    // one: it is written in a transaction of its own, after that one ends.
    const int rc = DBAfterTranQueue::submit(
        "work queue item", [=](DBtran& own) { return writeItem(&own, token, clientId, clientName, flag, param); });
    // The lambda holds copies of its arguments, because it can run after this call has returned.
    return rc == NXDB_OK;
}

constexpr const char* kItemColumns =
    "id, token, clientId, clientName, flag, param, created, revision, state, reason, attempts";

// Reads by position: the indexes must follow the order of kItemColumns, so a column added there
// needs its place here too.
void fill(const std::vector<DBValue>& row, NXWorkQueueItem& item)
{
    item.id = row[0].i;
    item.token = static_cast<int>(row[1].i);
    item.clientId = row[2].i;
    item.clientName = row[3].s;
    item.flag = static_cast<int>(row[4].i);
    item.param = row[5].s;
    item.created = row[6].i;
    item.revision = row[7].i;
    item.state = static_cast<int>(row[8].i);
    item.reason = row[9].s;
    item.attempts = static_cast<int>(row[10].i);
}

} // namespace

bool CWorkQueueRequest::SubmitWorkQueueRequest(int token, int clientId, int flag, const std::string& param,
                                               DBtran* tran, bool, bool, bool)
{
    // No name goes along, so submit refuses an id of 0 or below.
    return submit(token, clientId, std::string(), flag, param, tran);
}

bool CWorkQueueRequest::SubmitWorkQueueRequest(int token, const std::string& clientName, int flag,
                                               const std::string& param, DBtran* tran)
{
    return submit(token, 0, clientName, flag, param, tran);
}

bool CWorkQueueRequest::PostProcessWorkQueueRequest(int token, int clientId, const char*, DBtran*, int)
{
    if (NxFaultInjection::check(NXWQ_OP_POST_PROCESS))
        return false;
    // Only the arguments are checked and the database is not touched. A client known only by name
    // (id 0) is not accepted.
    return knownToken(token) && clientId > 0;
}

int CWorkQueueRequest::TakeWorkQueueRequest(int token, NXWorkQueueItem& item, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXWQ_OP_TAKE))
        return rc;
    // One statement picks and marks the item, so two consumers never take
    // the same one.
    NXDBRows rows;
    // The token is bound twice: 0 makes the first test true for every row, while 37 leaves only
    // rows of token 37. Rows created in the same second go by id. The taken time set here is what
    // ReturnFailedWorkQueueRequests later compares.
    int rc = NXDBQuery(tran,
                       std::string("UPDATE WorkQueueRequest SET state = 1, taken = ? WHERE id = ("
                                   "SELECT id FROM WorkQueueRequest WHERE state = 0 AND (? = 0 OR token = ?) "
                                   "ORDER BY created, id LIMIT 1) RETURNING ") +
                           kItemColumns,
                       {DBValue(now()), DBValue(token), DBValue(token)}, &rows);
    if (rc == NXDB_OK && !rows.empty())
        fill(rows[0], item);
    return rc;
}

int CWorkQueueRequest::FinishWorkQueueRequest(const NXWorkQueueItem& item, bool done, const std::string& reason,
                                              DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXWQ_OP_FINISH))
        return rc;
    // If an item was taken at revision 3 and submitted again, the row is now at revision 4 and
    // waiting, so this matches nothing and the new submission survives.
    if (done)
        return NXDBQuery(tran, "DELETE FROM WorkQueueRequest WHERE id = ? AND state = 1 AND revision = ?",
                         {DBValue(item.id), DBValue(item.revision)}, nullptr);
    // The taken time is left as it is, so the wait before a retry counts from the take, not from
    // the failure.
    return NXDBQuery(tran,
                     "UPDATE WorkQueueRequest SET state = 2, reason = substr(?, 1, 1024), attempts = attempts + 1 "
                     "WHERE id = ? AND state = 1 AND revision = ?",
                     {DBValue(reason), DBValue(item.id), DBValue(item.revision)}, nullptr);
}

int CWorkQueueRequest::ReturnTakenWorkQueueRequests(DBtran* tran)
{
    // Attempts are not raised: an item interrupted while taken does not count as failed.
    const int rc = NXDBQuery(tran, "UPDATE WorkQueueRequest SET state = 0, taken = 0 WHERE state = 1", {}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

int CWorkQueueRequest::ReturnFailedWorkQueueRequests(long long failedBefore, int maxAttempts, DBtran* tran)
{
    // The attempts are kept, so they add up over the retries: with maxAttempts 3, a row that
    // failed twice goes back and one that failed three times stays.
    const int rc = NXDBQuery(tran,
                             "UPDATE WorkQueueRequest SET state = 0, taken = 0 "
                             "WHERE state = 2 AND taken < ? AND attempts < ?",
                             {DBValue(failedBefore), DBValue(maxAttempts)}, nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}

int CWorkQueueRequest::GetWorkQueueRequest(int token, long long clientId, const std::string& clientName,
                                           NXWorkQueueItem& item, DBtran* tran)
{
    NXDBRows rows;
    int rc = NXDBQuery(
        tran,
        std::string("SELECT ") + kItemColumns +
            " FROM WorkQueueRequest WHERE token = ? AND clientId = ? AND clientName = ?",
        {DBValue(token), DBValue(clientId > 0 ? clientId : 0LL), DBValue(clientId > 0 ? std::string() : clientName)},
        &rows);
    if (rc == NXDB_OK && !rows.empty())
        fill(rows[0], item);
    return rc;
}
