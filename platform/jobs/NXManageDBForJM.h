#pragma once
// The first part of the job manager: what the install manager asks about jobs
// (tables JM_Job and JM_JobClient of platform/db/schema/0030_jm_jobs.sql).
//
// NXManageDBForJM answers whether a job runs and which clients a software
// install or upgrade job updates; EvAdmTask gives the user who started a
// job. Every call reads on the caller's transaction (may be null). Results:
// 0 done, 100 no such job, else an error code of the database layer.
#include <cstdint>
#include <string>
#include <vector>

class DBtran;

// Named operations for the fault-injection hook.
#define NXJM_OP_IS_JOB_RUNNING "NXManageDBForJM::isJobRunning"
#define NXJM_OP_UPDATE_CLIENTS "NXManageDBForJM::getZumbriaUpdateClients"
#define NXJM_OP_TASK_ATTRIBUTE "EvTask::getAttribute"
#define NXJM_OP_ACTIVE_JOBS "NXManageDBForJM::activeJobs"
#define NXJM_OP_QUERY_INIT "NXJobQuery::init"
#define NXJM_OP_UPDATE_STATUS "fnHNUpdateDBJMStatusNew"

class EvMessageContainer;

enum NXJobType : int {
    NX_JOB_INSTALL_SOFTWARE = 1, // push install of software to clients
    NX_JOB_UPGRADE_SOFTWARE = 2,
    NX_JOB_BACKUP = 3,
};

enum NXJobState : int {
    NX_JOB_RUNNING = 1,
    NX_JOB_PENDING = 2,
    NX_JOB_WAITING = 3,
    NX_JOB_SUSPENDED = 4,
    NX_JOB_COMPLETED = 5,
    NX_JOB_FAILED = 6,
    NX_JOB_KILLED = 7,
};

class NXManageDBForJM {
public:
    // The Orbis of this Hubnode (the platform's configured Orbis id).
    static int getDefaultOrbisID();

    // Whether the job of that Orbis is running; an unknown job is not (0).
    static int isJobRunning(std::int64_t jobId, bool& running, int orbisId, DBtran* tran);

    // The clients the job updates: their ids (those listed by id) and names
    // (those listed by name), in the order they were added. A job without
    // clients, or an unknown one, gives empty lists (0).
    static int getZumbriaUpdateClients(std::int64_t jobId, std::vector<unsigned long>& clientIds,
                                       std::vector<std::string>& clientNames, DBtran* tran, int orbisId);

    // Jobs of this Orbis that have not finished (running, pending, waiting or
    // suspended); -1 when they cannot be counted. The flags are accepted for
    // the callers and not used.
    static int getTotalNumberOfJobsActiveJobs(bool includeAll, bool includeSystem);

    // Whether an unfinished job of this Orbis works on the client (for the
    // agent `appType`, or any agent for 0). A failed read answers true: the
    // callers take that as "jobs run" and hold back. The instance id and the
    // flags are accepted for the callers and not used.
    static bool areJobsRunningForClient(unsigned long clientId, unsigned long appType, unsigned long instanceId,
                                        bool flag, bool nonClusterMediaAgent, bool ignoreOwnJob, bool includeAllJobs);
};

// Writes the status of one client in a job (table JM_JobClientStatus): the
// container's message id and arguments, the text formatted from them in the
// default locale, and the time. The row is written right after the
// thread's open transaction ends (at once without one) and replaces an
// earlier status of that job and client. 0 when written or queued, else an
// error code of the database layer. The two trailing texts are accepted for
// the callers and not used.
int fnHNUpdateDBJMStatusNew(std::int64_t jobId, EvMessageContainer container, int clientId, const char* clientName,
                            const char* reserved1, const char* reserved2);

// Questions to the job manager about unfinished jobs of this Orbis, asked
// once init has reached it.
class NXJobQuery {
public:
    // Reaches the job manager (the domain database); `server` is accepted for
    // the callers and not used. 0 when reached.
    int init(const char* server);

    // Whether an unfinished job writes through the MediaAgent `name`
    // (matched without regard to case). 0 when answered, else the error. The
    // flag is accepted for the callers and not used.
    int areJobsRunningOnMediaAgent(const std::string& name, bool& running, bool flag);
    // The same for a MediaAgent that runs on a cluster, known to jobs by the
    // cluster client's name or by its host name: `name` may be either.
    int areJobsRunningOnMediaAgentOnCluster(const std::string& name, bool& running, bool flag);
    // Whether any job of this Orbis has not finished; a failed read answers
    // true. The flag is accepted for the callers and not used.
    bool areAnyJobsRunning(bool flag);

private:
    bool m_initialized = false;
};

// A job seen as a task: its attributes are read when the task is built.
class EvTask {
public:
    // Attribute of a task: the user who started it.
    static constexpr int kAttributeUserId = 140019;

    virtual ~EvTask() = default;
    EvTask(const EvTask&) = delete;
    EvTask& operator=(const EvTask&) = delete;

    // The user who started the job; 0 when it has none or it could not be read.
    int getUserId() const { return m_userId; }
    // The source from which the job was started, read on `tran`; 0 when it
    // is not recorded or could not be read.
    virtual int getInitiatedFrom(DBtran* tran) = 0;

protected:
    EvTask() = default;
    // The task's value of a numeric attribute; 0 when done, 100 when the job
    // or attribute is unknown.
    virtual int getAttribute(int attribute, long long& value) = 0;
    // Reads the attributes the task answers from.
    void load();

private:
    int m_userId = 0;
};

// An administrative task: a job of the job-manager tables.
class EvAdmTask : public EvTask {
public:
    // `flags` is accepted for the callers and not used.
    EvAdmTask(std::int64_t jobId, int flags, DBtran* tran);
    int getInitiatedFrom(DBtran* tran) override;

protected:
    int getAttribute(int attribute, long long& value) override;

private:
    std::int64_t m_jobId;
    DBtran* m_tran;
};
