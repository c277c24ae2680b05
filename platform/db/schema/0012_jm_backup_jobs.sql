-- Backup jobs that wrote data of a client: the job manager's record that
-- NxInstallManagerDBReader::isClientBackedup reads. Minimal here; the job
-- manager extends this table in later files (never a second one).
-- Times kept as numbers are 64-bit (BIGINT), seconds since 1970.

CREATE TABLE JM_BackupJob (
    jobId INTEGER PRIMARY KEY,
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    appTypeId INTEGER NOT NULL DEFAULT 0,
    endTime BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX JM_BackupJob_client ON JM_BackupJob (clientId);
