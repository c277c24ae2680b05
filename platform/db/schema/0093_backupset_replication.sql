-- Replication options of a backup set (platform/appmodel
-- FileReplicationBackupSet), a bit set; bit 0x20000 marks a backup set of
-- the Hubnode's replication agent that is a replication policy.

ALTER TABLE APP_BackupSetName ADD COLUMN replicationOptionFlags INTEGER NOT NULL DEFAULT 0;
