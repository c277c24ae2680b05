-- The status of one client in a push-install job, as the install manager
-- reports it (fnHNUpdateDBJMStatusNew in platform/jobs/NXManageDBForJM.h):
-- one row per job and client, replaced by each later report.
--   clientId / clientName  the client as the report names it
--   messageId              message id of the status (data/messages.tsv)
--   messageText            the catalogue text of messageId with the arguments
--   arguments              the arguments in order, as a JSON array
--   modified               when the status was reported, seconds since 1970
-- Like console events, a status is written right after the reporting
-- transaction ends, whether it commits or rolls back.

CREATE TABLE JM_JobClientStatus (
    jobId INTEGER NOT NULL REFERENCES JM_Job (jobId),
    clientId INTEGER NOT NULL DEFAULT 0,
    clientName TEXT NOT NULL DEFAULT '' COLLATE NOCASE CHECK (length(clientName) <= 510),
    messageId INTEGER NOT NULL,
    messageText TEXT NOT NULL DEFAULT '',
    arguments TEXT NOT NULL DEFAULT '[]',
    modified BIGINT NOT NULL DEFAULT 0,
    UNIQUE (jobId, clientId, clientName)
);
