-- Jobs of the job manager, as far as the install manager asks about them:
-- their type, state, Orbis and owning user, and the clients a software
-- install or upgrade job updates. Read through platform/jobs.
--   jobType  1 install software (push install), 2 upgrade software, 3 backup
--   state    1 running, 2 pending, 3 waiting, 4 suspended, 5 completed,
--            6 failed, 7 killed
--   userId   the user who started the job (0: none known)
-- JM_JobClient lists a job's clients by id, by name (client or host name),
-- or both; names match without regard to case.

CREATE TABLE JM_Job (
    jobId INTEGER PRIMARY KEY,
    orbisId INTEGER NOT NULL DEFAULT 2,
    jobType INTEGER NOT NULL,
    state INTEGER NOT NULL,
    userId INTEGER NOT NULL DEFAULT 0,
    startTime BIGINT NOT NULL DEFAULT 0
);

CREATE TABLE JM_JobClient (
    jobId INTEGER NOT NULL REFERENCES JM_Job (jobId),
    clientId INTEGER NOT NULL DEFAULT 0,
    clientName TEXT NOT NULL DEFAULT '' COLLATE NOCASE CHECK (length(clientName) <= 510)
);
CREATE INDEX JM_JobClient_job ON JM_JobClient (jobId);
