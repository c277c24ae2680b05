#pragma once
// The schema of the domain database: numbered SQL files (NNNN_name.sql) in
// platform/db/schema/, applied in number order, each once, each in a
// transaction of its own; PRAGMA user_version holds the number of the last
// one applied. Seed rows live in files numbered the same way in a seed
// folder (data/); a seed file is applied in the transaction of the schema
// step with its number (or as a step of its own when no schema file has that
// number).
//
// Conventions of the schema files: each table has one owner file; later
// files add columns or tables, never a second table for the same thing;
// names are the ones the code uses; a serial column is declared
// "INTEGER PRIMARY KEY" (the row id) so that an insert returns its value; a
// text column of width N (sN, uN) carries CHECK (length(col) <= N-1).
#include <string>

#include "platform/db/NXDBDatabase.h"

// The schema version a database had before it was brought up to date, and
// the one it has after (the same when nothing was applied; 0 before the
// first step of a new database).
struct NXDBSchemaChange {
    long long from = 0;
    long long to = 0;
};

// Brings the database behind `conn` up to date. NXDB_OK, or NXDB_E_SCHEMA
// with the reason in `error` (the failed step is rolled back; the steps
// before it stay). `change`, when given, gets the versions before and after.
int NXDBMigrate(DBConnection& conn, const std::string& schemaDir, const std::string& seedDir, std::string& error,
                NXDBSchemaChange* change = nullptr);

// Opens the domain database at options.path, creating and migrating it as
// needed, registers the domain's stored procedures, and makes it the
// process's database (DBtran and the tables use it). `change`, when given,
// gets the schema versions before and after the migration.
int NXDBOpenDomainDatabase(const NXDBOpenOptions& options, std::string* error = nullptr,
                           NXDBSchemaChange* change = nullptr);
// What a read of the domain database finds: the schema version it has
// reached, the newest that the schema files bring, its clients and its user
// accounts.
struct NXDBDomainSummary {
    long long schemaVersion = 0;
    long long newestSchema = 0;
    long long clients = 0;
    long long users = 0;
};
// Reads the domain database at options.path without writing to it (see
// DBSqliteReadOnlySummary), against the schema files of options.schemaDir.
// NXDB_OK, or an error with the reason in `error`; NXDB_E_SCHEMA when the
// database is newer than the schema files.
int NXDBInspectDomainDatabase(const NXDBOpenOptions& options, NXDBDomainSummary& summary, std::string& error);

// Lets go of the process's database; it closes once the last transaction or
// fetch using it has ended.
void NXDBCloseDomainDatabase();
