-- Settings of the database-agent and collaboration-server agents in the
-- application-manager object model (platform/appmodel). No code names these
-- columns; the names are ours.
--
-- APP_InstanceName: the default storage policies of an instance of the DB2
-- agent for its data, index (log) and command-line backups, 1 (none) until
-- set; and the ones each had when its agent was deleted, 0 when none was
-- kept. Deleting the agent moves the current ones to the kept columns and
-- sets them back to 1, as it does for subclients.
--
-- APP_BackupSetName.spdb: 1 marks the backup set that holds the databases of
-- a collaboration-server agent.
--
-- The subclient marks of these agents (the collaboration-server database
-- subclient, the transaction-log subclient of the mail-database agent) are
-- named settings of the subclient in APP_SubclientProp.
ALTER TABLE APP_InstanceName ADD COLUMN defaultDataSP INTEGER NOT NULL DEFAULT 1;
ALTER TABLE APP_InstanceName ADD COLUMN defaultIndexSP INTEGER NOT NULL DEFAULT 1;
ALTER TABLE APP_InstanceName ADD COLUMN defaultCommandLineSP INTEGER NOT NULL DEFAULT 1;
ALTER TABLE APP_InstanceName ADD COLUMN defaultDataSPLast INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_InstanceName ADD COLUMN defaultIndexSPLast INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_InstanceName ADD COLUMN defaultCommandLineSPLast INTEGER NOT NULL DEFAULT 0;
ALTER TABLE APP_BackupSetName ADD COLUMN spdb INTEGER NOT NULL DEFAULT 0 CHECK (spdb IN (0, 1));
