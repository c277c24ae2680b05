-- The kind of a storage policy (archive group) and its flags, as the list
-- of storage policies offered for a new agent reads them.
--   type   1 a data storage policy; 2, 4, 5 and 8 kinds of policy that are
--          never offered for a new agent (they are not data policies)
--   flags  0x40 hidden, 0x100 a global de-duplication policy, 0x4000 a
--          global auxiliary copy policy, 0x10000 a de-duplication policy
--          that reached its limits
-- Subclient policies (backup sets of the Hubnode's own client) get flags of
-- their own: 0x10000 marks a policy of the Quillon kind, never offered.
ALTER TABLE APP_ArchGroup ADD COLUMN type INTEGER NOT NULL DEFAULT 1;
ALTER TABLE APP_ArchGroup ADD COLUMN flags INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_BackupSetName ADD COLUMN policyFlags INTEGER NOT NULL DEFAULT 0;
