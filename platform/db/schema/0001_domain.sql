-- Version 1: the empty domain database. The tables of the install manager
-- and of the platform areas arrive in the following numbered files, one owner
-- file per table (see platform/db/DBMigration.h for the conventions).
SELECT 1;
