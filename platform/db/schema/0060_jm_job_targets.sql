-- What a job of the job manager works on, for the running-jobs checks
-- (NXManageDBForJM::areJobsRunningForClient, NXJobQuery):
--   clientId        the client whose data the job handles (0: none)
--   appTypeId       the agent (application type) of that client (0: any)
--   mediaAgentName  the MediaAgent the job writes through, by client or host
--                   name ('' : none); names match without regard to case

ALTER TABLE JM_Job ADD COLUMN clientId INTEGER NOT NULL DEFAULT 0;
ALTER TABLE JM_Job ADD COLUMN appTypeId INTEGER NOT NULL DEFAULT 0;
ALTER TABLE JM_Job ADD COLUMN mediaAgentName TEXT NOT NULL DEFAULT '' COLLATE NOCASE
    CHECK (length(mediaAgentName) <= 510);
CREATE INDEX JM_Job_client ON JM_Job (clientId);
