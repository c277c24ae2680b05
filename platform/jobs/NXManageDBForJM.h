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

protected:
    int getAttribute(int attribute, long long& value) override;

private:
    std::int64_t m_jobId;
    DBtran* m_tran;
};
