-- Where a job was started from (platform/jobs EvTask::getInitiatedFrom): a
-- source number that the job manager assigns (0 when not recorded; the
-- install manager acts on source 6).

ALTER TABLE JM_Job ADD COLUMN initiatedFrom INTEGER NOT NULL DEFAULT 0;
