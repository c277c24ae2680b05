#include "platform/jobs/NXManageDBForJM.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/NXDBQuery.h"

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
    running = rc == NXDB_OK && rows[0][0].i == NX_JOB_RUNNING;
    return NXDB_OK;
}

int NXManageDBForJM::getZumbriaUpdateClients(std::int64_t jobId, std::vector<unsigned long>& clientIds,
                                             std::vector<std::string>& clientNames, DBtran* tran, int orbisId)
{
    if (int rc = NxFaultInjection::check(NXJM_OP_UPDATE_CLIENTS))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(tran,
                       "SELECT c.clientId, c.clientName FROM JM_JobClient c JOIN JM_Job j ON j.jobId = c.jobId"
                       " WHERE c.jobId = ? AND j.orbisId = ? ORDER BY c.rowid",
                       {DBValue(static_cast<long long>(jobId)), DBValue(orbisId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    clientIds.clear();
    clientNames.clear();
    for (const auto& row : rows) {
        if (row[0].i > 0)
            clientIds.push_back(static_cast<unsigned long>(row[0].i));
        if (!row[1].s.empty())
            clientNames.push_back(row[1].s);
    }
    return NXDB_OK;
}

void EvTask::load()
{
    long long user = 0;
    if (getAttribute(kAttributeUserId, user) == 0 && user > 0)
        m_userId = static_cast<int>(user);
}

EvAdmTask::EvAdmTask(std::int64_t jobId, int, DBtran* tran) : m_jobId(jobId), m_tran(tran)
{
    load();
}

int EvAdmTask::getAttribute(int attribute, long long& value)
{
    if (int rc = NxFaultInjection::check(NXJM_OP_TASK_ATTRIBUTE))
        return rc;
    if (attribute != kAttributeUserId)
        return NXDB_NO_ROW;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT userId FROM JM_Job WHERE jobId = ?",
                       {DBValue(static_cast<long long>(m_jobId))}, &rows);
    if (rc == NXDB_OK)
        value = rows[0][0].i;
    return rc;
}
