// What the install manager asks the job manager about jobs: whether they run
// on a client or media agent, their clients, and a job's status written.
#include "platform/jobs/NXManageDBForJM.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBAfterTranQueue.h"
#include "platform/db/NXDBQuery.h"
#include "platform/log/EvGuiAudit.h"
#include "platform/log/EvMessageText.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace {

// States of a job that has not finished.
constexpr const char* kUnfinished = "state IN (1, 2, 3, 4)";

// Counts the unfinished jobs of this Orbis that `condition` selects; -1 on an
// error.
long long countUnfinished(const std::string& condition, std::vector<DBValue> params)
{
    // The -1 keeps a failure apart from a count of 0. Callers treat it differently: NXJobQuery's
    // media agent checks return an error, while areJobsRunningForClient and areAnyJobsRunning
    // answer true.
    if (NxFaultInjection::check(NXJM_OP_ACTIVE_JOBS) != 0)
        return -1;
    // The id goes to the front because its placeholder comes first in the statement; the values of
    // `condition` follow in their own order. For a client 7 the list becomes the Orbis id, then 7.
    params.insert(params.begin(), DBValue(NXManageDBForJM::getDefaultOrbisID()));
    NXDBRows rows;
    // `condition` becomes part of the SQL text, so values belong in `params`. It is joined with
    // AND, so a condition containing OR needs its own parentheses, or it would escape the Orbis
    // and state filters.
    const std::string sql = std::string("SELECT COUNT(*) FROM JM_Job WHERE orbisId = ? AND ") + kUnfinished +
                            (condition.empty() ? "" : " AND " + condition);
    if (NXDBQuery(nullptr, sql, params, &rows) != NXDB_OK)
        return -1;
    // COUNT(*) gives a row even when no job matches, so the first row can be read without a check.
    return rows[0][0].i;
}

} // namespace

int NXManageDBForJM::getDefaultOrbisID()
{
    return NXPI_HubnodeHost::getOrbisId();
}

int NXManageDBForJM::isJobRunning(std::int64_t jobId, bool& running, int orbisId, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXJM_OP_IS_JOB_RUNNING))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(tran, "SELECT state FROM JM_Job WHERE jobId = ? AND orbisId = ?",
                       {DBValue(static_cast<long long>(jobId)), DBValue(orbisId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // Only the one state NX_JOB_RUNNING counts, not the four of kUnfinished. A job that is not
    // found under this orbisId is reported as not running, with NXDB_OK.
    running = rc == NXDB_OK && rows[0][0].i == NX_JOB_RUNNING;
    return NXDB_OK;
}

int NXManageDBForJM::getZumbriaUpdateClients(std::int64_t jobId, std::vector<unsigned long>& clientIds,
                                             std::vector<std::string>& clientNames, DBtran* tran, int orbisId)
{
    if (int rc = NxFaultInjection::check(NXJM_OP_UPDATE_CLIENTS))
        return rc;
    NXDBRows rows;
    // The join is there for the Orbis filter, as orbisId is taken from the job and not from the
    // client row.
    int rc = NXDBQuery(tran,
                       "SELECT c.clientId, c.clientName FROM JM_JobClient c JOIN JM_Job j ON j.jobId = c.jobId"
                       " WHERE c.jobId = ? AND j.orbisId = ? ORDER BY c.rowid",
                       {DBValue(static_cast<long long>(jobId)), DBValue(orbisId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // Cleared only once the query has succeeded, so on an error the caller's lists keep their
    // contents. No rows gives two empty lists.
    clientIds.clear();
    clientNames.clear();
    for (const auto& row : rows) {
        // The id and the name are filtered separately, so the lists are not parallel: rows (0,
        // "a") and (7, "") give ids {7} and names {"a"}. Do not pair them by index.
        if (row[0].i > 0)
            clientIds.push_back(static_cast<unsigned long>(row[0].i));
        if (!row[1].s.empty())
            clientNames.push_back(row[1].s);
    }
    return NXDB_OK;
}

// A failed lookup is not reported: it leaves m_userId as it was, as does a user id that is not
// above 0.
void EvTask::load()
{
    long long user = 0;
    if (getAttribute(kAttributeUserId, user) == 0 && user > 0)
        m_userId = static_cast<int>(user);
}

EvAdmTask::EvAdmTask(std::int64_t jobId, int, DBtran* tran) : m_jobId(jobId), m_tran(tran)
{
    // Runs in the body because getAttribute queries with m_jobId and m_tran, which must be set by
    // then.
    load();
}

int EvAdmTask::getAttribute(int attribute, long long& value)
{
    if (int rc = NxFaultInjection::check(NXJM_OP_TASK_ATTRIBUTE))
        return rc;
    // The user id is the one attribute served here; others are answered as not found, without a
    // query.
    if (attribute != kAttributeUserId)
        return NXDB_NO_ROW;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT userId FROM JM_Job WHERE jobId = ?", {DBValue(static_cast<long long>(m_jobId))},
                       &rows);
    // `value` is written on success only.
    if (rc == NXDB_OK)
        value = rows[0][0].i;
    return rc;
}

int EvAdmTask::getInitiatedFrom(DBtran* tran)
{
    // An error and an unknown job both give 0. The query runs on the transaction passed in, not on
    // m_tran.
    if (NxFaultInjection::check(NXJM_OP_TASK_ATTRIBUTE))
        return 0;
    NXDBRows rows;
    if (NXDBQuery(tran, "SELECT initiatedFrom FROM JM_Job WHERE jobId = ?", {DBValue(static_cast<long long>(m_jobId))},
                  &rows) != NXDB_OK)
        return 0;
    return static_cast<int>(rows[0][0].i);
}

int NXManageDBForJM::getTotalNumberOfJobsActiveJobs(bool, bool)
{
    const long long count = countUnfinished("", {});
    // Capped before the cast so that a large count cannot turn negative and look like the error
    // value: 3000000000 becomes 2147483647.
    return count < 0 ? -1 : static_cast<int>(std::min<long long>(count, INT32_MAX));
}

bool NXManageDBForJM::areJobsRunningForClient(unsigned long clientId, unsigned long appType, unsigned long, bool, bool,
                                              bool, bool)
{
    // An appType of 0 means no filter by application type.
    const long long count =
        appType == 0 ? countUnfinished("clientId = ?", {DBValue(static_cast<long long>(clientId))})
                     : countUnfinished("clientId = ? AND appTypeId = ?", {DBValue(static_cast<long long>(clientId)),
                                                                          DBValue(static_cast<long long>(appType))});
    // A failed count is -1 and so gives true: when the state is unknown, the client is taken to be
    // busy.
    return count != 0;
}

int fnHNUpdateDBJMStatusNew(std::int64_t jobId, EvMessageContainer container, int clientId, const char* clientName,
                            const char*, const char*)
{
    if (int rc = NxFaultInjection::check(NXJM_OP_UPDATE_STATUS))
        return rc;
    const auto& arguments = container.arguments();
    const int messageId = container.GetMessageID();
    // The values stand in the order of the INSERT's columns. Text and time are fixed now, so a
    // write that runs later still records the moment of this call. A null name becomes "", which
    // is part of the conflict key.
    std::vector<DBValue> row = {DBValue(static_cast<long long>(jobId)),
                                DBValue(static_cast<long long>(clientId)),
                                DBValue(clientName ? clientName : ""),
                                DBValue(messageId),
                                DBValue(EvMessageText(messageId, 0, arguments)),
                                DBValue(EvArgumentsJson(arguments)),
                                DBValue(static_cast<long long>(std::time(nullptr)))};
    // The row is captured by copy because the write may run after this function has returned.
    return DBAfterTranQueue::submit("job status", [row](DBtran& tran) {
        return NXDBQuery(&tran,
                         "INSERT INTO JM_JobClientStatus (jobId, clientId, clientName, messageId, messageText,"
                         " arguments, modified) VALUES (?, ?, ?, ?, ?, ?, ?)"
                         " ON CONFLICT (jobId, clientId, clientName) DO UPDATE SET messageId = excluded.messageId,"
                         " messageText = excluded.messageText, arguments = excluded.arguments,"
                         " modified = excluded.modified",
                         row, nullptr);
    });
}

int NXJobQuery::init(const char*)
{
    if (int rc = NxFaultInjection::check(NXJM_OP_QUERY_INIT))
        return rc;
    NXDBRows rows;
    // Only probes that the job table can be read; an empty table passes too. The media agent
    // checks refuse to work until this has succeeded.
    const int rc = NXDBQuery(nullptr, "SELECT 1 FROM JM_Job LIMIT 1", {}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    m_initialized = true;
    return 0;
}

int NXJobQuery::areJobsRunningOnMediaAgent(const std::string& name, bool& running, bool)
{
    if (!m_initialized)
        return NXDB_E_ERROR;
    const long long count = countUnfinished("mediaAgentName = ?", {DBValue(name)});
    // `running` is not written on an error, so the caller must check the result before using it.
    if (count < 0)
        return NXDB_E_ERROR;
    running = count > 0;
    return 0;
}

int NXJobQuery::areJobsRunningOnMediaAgentOnCluster(const std::string& name, bool& running, bool)
{
    if (!m_initialized)
        return NXDB_E_ERROR;
    // Widens the name to the client entries it belongs to: the inner query finds clients whose
    // name or host name matches regardless of case, and jobs under either of their names count.
    // With a client "ma1" whose host name is "ma1.local", asking for "MA1" finds jobs of both. The
    // first comparison also covers an agent without a client entry. The name is bound five times,
    // once per placeholder.
    const long long count = countUnfinished(
        "(mediaAgentName = ? OR mediaAgentName IN (SELECT name FROM APP_Client WHERE name = ? COLLATE NOCASE"
        " OR net_hostname = ? COLLATE NOCASE UNION SELECT net_hostname FROM APP_Client WHERE name = ?"
        " COLLATE NOCASE OR net_hostname = ? COLLATE NOCASE))",
        {DBValue(name), DBValue(name), DBValue(name), DBValue(name), DBValue(name)});
    if (count < 0)
        return NXDB_E_ERROR;
    running = count > 0;
    return 0;
}

bool NXJobQuery::areAnyJobsRunning(bool)
{
    // As in areJobsRunningForClient, a failed count (-1) answers true. This check does not need
    // init.
    return countUnfinished("", {}) != 0;
}
