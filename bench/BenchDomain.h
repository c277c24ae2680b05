#pragma once
// Domain databases of a given number of generated clients. The benchmarks
// generate theirs once into the build tree and keep them there: a new domain
// (schema and seed rows) with the catalogue rows of the packages its clients
// have and the rows of `clients` installed clients, each with its packages,
// properties, agents, instance, backup set and subclient, as an install
// leaves them. The tests of large domains add the same clients to the domain
// database of a service they run (addClients), whose catalogue the service
// loaded itself.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/db/DBMigration.h"
#include "platform/db/DBResult.h"

namespace nxbench {

// Raised when the generated rows change: older templates are made anew.
inline constexpr int kDomainVersion = 2;

// The packages every client of the benchmarks' domains has.
inline constexpr int kClientPackages[] = {1};

// The packages of generated clients. Each client has the file system
// (package 1, with its agent, instance, backup set and subclient) and the
// packages of `everyClient`; every `every`-th client (n = every, 2 * every,
// ...) has `extra` too, when it is not 0. The packages beside the file
// system are those addedPackageSql knows.
struct ClientPackages {
    std::vector<int> everyClient;
    int extra = 0;
    int every = 3;
};

// The packages of generated client n, in increasing order.
inline std::vector<int> packagesOf(int n, const ClientPackages& packages)
{
    std::vector<int> of{1};
    of.insert(of.end(), packages.everyClient.begin(), packages.everyClient.end());
    if (packages.extra != 0 && packages.every > 0 && n % packages.every == 0)
        of.push_back(packages.extra);
    std::sort(of.begin(), of.end());
    return of;
}

inline std::string clientName(int n)
{
    char name[32];
    std::snprintf(name, sizeof name, "gen%06d", n);
    return name;
}

inline NXDBOpenOptions openOptions(const std::string& path)
{
    NXDBOpenOptions options;
    options.path = path;
    options.schemaDir = NX_SOURCE_DIR "/platform/db/schema";
    options.seedDir = NX_SOURCE_DIR "/data/seed";
    options.busyTimeoutMs = 5000;
    // Commits do not wait for the disk: the figures compare the work of the
    // code, not the disk's.
    options.synchronousFull = false;
    return options;
}

[[noreturn]] inline void domainFailed(const std::string& what)
{
    std::fprintf(stderr, "bench domain: %s\n", what.c_str());
    std::exit(1);
}

// Writes out what the system still holds of the file at `path`: a copy of
// a 250 MB domain left to be written back while requests are measured would
// add its writing to the first checkpoint's wait for the disk.
inline void syncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        domainFailed("cannot write out " + path);
    ::close(fd);
}

// Runs `sql`; false with the database's reason in `why` when it fails.
inline bool execSql(sqlite3* db, const std::string& sql, std::string& why)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    why = (message ? message : sqlite3_errmsg(db)) + std::string(" in: ") + sql.substr(0, 300);
    sqlite3_free(message);
    return false;
}

inline void rawExec(sqlite3* db, const std::string& sql)
{
    std::string why;
    if (!execSql(db, sql, why))
        domainFailed(why);
}

// The GUID of generated client n.
inline std::string clientGUID(int n)
{
    char guid[40];
    std::snprintf(guid, sizeof guid, "00000000-0000-4000-8000-%012d", n);
    return guid;
}

// The rows that an install of package `id` beside the file system leaves
// for each generated client of `chosen` (a FROM clause over the temp table
// gen), beside its installed-package row; empty for a package the
// generator does not know.
inline std::string addedPackageSql(int id, const std::string& chosen)
{
    switch (id) {
    case 702:
        // The advanced file system: settings of the file system's default
        // subclient.
        return "INSERT INTO APP_SubclientProp (subclientId, attrName, attrVal, modified) "
               "SELECT 999 + n, p.name, p.value, 1700000000 FROM " +
               chosen +
               ", (SELECT 'Deleted Item Retention Days' AS name, '30' AS value "
               "UNION ALL SELECT 'Backup System State', '1') p;\n";
    case 701:
        // The console: an agent of its own.
        return "INSERT INTO APP_STXName (clientId, appTypeId, status, refTime, modified) "
               "SELECT 999 + n, 171, 0, 1700000000, 1700000000 FROM " +
               chosen + ";\n";
    default:
        return {};
    }
}

// A package of `packages` beside the file system that the generator does
// not know (0 when it knows them all).
inline int unknownPackage(const ClientPackages& packages)
{
    std::vector<int> added = packages.everyClient;
    if (packages.extra != 0)
        added.push_back(packages.extra);
    for (int id : added)
        if (addedPackageSql(id, "gen").empty())
            return id;
    return 0;
}

// The catalogue rows that the generated clients need in a domain made of
// the schema and seed rows alone (no product catalogue): the application
// types of their agents and the package-map rows of their packages on
// their operating system.
inline std::string catalogueSql(const ClientPackages& packages = {})
{
    std::string sql = R"sql(
INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System');
INSERT OR IGNORE INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');
INSERT OR IGNORE INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (1, 0, 33), (1, 1, 33);
)sql";
    std::vector<int> added = packages.everyClient;
    if (packages.extra != 0)
        added.push_back(packages.extra);
    for (int id : added) {
        if (id == 701)
            sql += "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (171, 'Console');\n";
        sql += "INSERT OR IGNORE INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (" +
               std::to_string(id) + ", 1, " + (id == 701 ? "171" : "33") + ");\n";
    }
    return sql;
}

// The rows of `clients` clients with ids from 1000 on, named
// clientName(1..clients), with the packages of `packages`: the rows an
// install of the file-system package leaves (properties, static
// information, activity controls, agent, default instance, backup set and
// subclient with its properties, the installed package and the kept
// request), and those of the other packages (addedPackageSql). The domain
// holds the catalogue rows they need (catalogueSql, or a service's product
// catalogue) and no client, instance, backup set nor subclient of those ids.
inline std::string clientsSql(int clients, const ClientPackages& packages = {})
{
    const std::string n = std::to_string(clients);
    std::string sql = R"sql(
CREATE TEMP TABLE gen (n INTEGER PRIMARY KEY);
WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < )sql" +
                      n + R"sql()
INSERT INTO gen SELECT n FROM c;
CREATE TEMP TABLE props (name TEXT, value TEXT);
INSERT INTO props VALUES ('Machine Byte Order', '0'), ('Binary Set Id', '1'), ('Host Name', ''),
    ('KEL OS Info', 'Windows:-5.2:-Any:-Any'), ('Instance Name', 'Instance001'), ('Build', 'BUILD80'),
    ('No Physical Machine Present', '0'), ('Client Encryption Settings', '0'), ('Virtual Client', '0'),
    ('Install Directory', 'N/A'), ('Install Directory Set', '1'), ('CPU Count', '1'), ('Version Info', '10'),
    ('Installed Platforms', '4'), ('Personal Workstation', '0');
CREATE TEMP TABLE subclientProps (name TEXT, value TEXT);
INSERT INTO subclientProps VALUES ('Max Number Of Streams', '0'), ('Max Number Of Streams For Snap Backup', '0'),
    ('Use Multiple Streams Within Drive', '1'), ('Use VSS', '1'), ('VSS Options', '2');
INSERT INTO APP_Client (id, name, kelOperatingSystemId, net_hostname, refTime, modified, hnHostName, jobResultDir,
                        nxdPort, evmgrcPort, releaseId, GUID, displayName)
SELECT 999 + n, printf('gen%06d', n), 1, printf('gen%06d.example', n), 1700000000, 1700000000, 'hub.example',
       'N/A', 8400, 8402, 16, printf('00000000-0000-4000-8000-%012d', n), printf('gen%06d', n) FROM gen;
INSERT INTO APP_ClientProp (clientId, attrName, attrVal, modified)
SELECT 999 + n, p.name, CASE p.name WHEN 'Host Name' THEN printf('gen%06d.example', n) ELSE p.value END, 1700000000
FROM gen, props p;
INSERT INTO APP_ClientStaticInfo (clientId, kelOperatingSystemId, osInfo, cpuCount, byteOrder, modified)
SELECT 999 + n, 1, 'Windows:-5.2:-Any:-Any', 1, 0, 1700000000 FROM gen;
INSERT INTO JM_ActivityControl (clientId, activityType, enabled, modified)
SELECT 999 + n, a.t, 1, 1700000000 FROM gen, (SELECT 1 AS t UNION ALL SELECT 2) a;
INSERT INTO JM_AgentActivityControl (clientId, appTypeId, activityType, enabled, modified)
SELECT 999 + n, 33, a.t, 1, 1700000000 FROM gen, (SELECT 1 AS t UNION ALL SELECT 2) a;
INSERT INTO UA_ClientState (clientId, uninstalled, modified) SELECT 999 + n, 0, 1700000000 FROM gen;
INSERT INTO APP_STXName (clientId, appTypeId, status, refTime, modified)
SELECT 999 + n, 33, 0, 1700000000, 1700000000 FROM gen;
INSERT INTO APP_InstanceName (id, clientId, appTypeId, name, isDefault, created, modified)
SELECT 999 + n, 999 + n, 33, 'DefaultInstanceName', 1, 1700000000, 1700000000 FROM gen;
INSERT INTO APP_BackupSetName (id, instanceId, name, isDefault, created, modified)
SELECT 999 + n, 999 + n, 'defaultBackupSet', 1, 1700000000, 1700000000 FROM gen;
INSERT INTO APP_Subclient (id, backupSetId, name, isDefault, created, modified)
SELECT 999 + n, 999 + n, 'default', 1, 1700000000, 1700000000 FROM gen;
INSERT INTO APP_SubclientProp (subclientId, attrName, attrVal, modified)
SELECT 999 + n, p.name, p.value, 1700000000 FROM gen, subclientProps p;
INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) SELECT 999 + n, 1, 'Install' FROM gen;
INSERT INTO KelXMLRequest (kind, origin, requestText, processed, created)
SELECT 999 + n, 1, printf('<NXInstallManager_ClientsComposition clientOperationType="0"><clientInfo><client>' ||
    '<clientEntity clientName="gen%06d" hostName="gen%06d.example"/></client></clientInfo>' ||
    '</NXInstallManager_ClientsComposition>', n, n), 1, 1700000000 FROM gen;
)sql";
    const auto added = [&sql](int id, const std::string& chosen) {
        sql += "INSERT INTO kelInstalledPackages (ClientId, kelPackageID, OpType) SELECT 999 + n, " +
               std::to_string(id) + ", 'Install' FROM " + chosen + ";\n" + addedPackageSql(id, chosen);
    };
    for (int id : packages.everyClient)
        added(id, "gen");
    if (packages.extra != 0 && packages.every > 0)
        added(packages.extra, "gen WHERE n % " + std::to_string(packages.every) + " = 0");
    sql += R"sql(DROP TABLE gen;
DROP TABLE props;
DROP TABLE subclientProps;
)sql";
    return sql;
}

// A new domain's generated rows: the catalogue rows and the clients.
inline std::string generatorSql(int clients, const ClientPackages& packages = {})
{
    if (int unknown = unknownPackage(packages))
        domainFailed("the generator knows no package " + std::to_string(unknown));
    return catalogueSql(packages) + clientsSql(clients, packages);
}

// Adds `clients` generated clients with `packages` to the domain database
// at `path`, which holds the product catalogue (a service made it) and
// which no process writes meanwhile, in one transaction; empty when done,
// else why not (nothing is added then).
inline std::string addClients(const std::string& path, int clients, const ClientPackages& packages = {})
{
    if (int unknown = unknownPackage(packages))
        return "the generator knows no package " + std::to_string(unknown);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        const std::string why = "cannot open " + path + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return why;
    }
    std::string why;
    if (!execSql(db, "PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000; BEGIN IMMEDIATE", why) ||
        !execSql(db, clientsSql(clients, packages), why) || !execSql(db, "COMMIT", why))
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return why;
}

#ifdef NX_BENCH_DATA_DIR
// The benchmarks' templates, kept where the benchmark programs say (the
// tests that include this header for its generator keep none). Their
// clients have the file system only (kClientPackages) unless `packages`
// says more: such a template has a name of its own.

inline std::string domainTemplate(int clients, const ClientPackages& packages = {})
{
    // domain-100000-p702-701x3-v2.db: package 702 on every client, 701 on
    // every third.
    std::string added;
    for (int id : packages.everyClient)
        added += (added.empty() ? "-p" : "-") + std::to_string(id);
    if (packages.extra != 0 && packages.every > 0)
        added += (added.empty() ? "-p" : "-") + std::to_string(packages.extra) + "x" + std::to_string(packages.every);
    return std::string(NX_BENCH_DATA_DIR) + "/domain-" + std::to_string(clients) + added + "-v" +
           std::to_string(kDomainVersion) + ".db";
}

// Makes the template of `clients` clients with `packages` unless it is
// there.
inline void ensureDomainTemplate(int clients, const ClientPackages& packages = {})
{
    const std::string path = domainTemplate(clients, packages);
    if (std::filesystem::exists(path)) {
        // Brings it to the current schema (new migrations) once, here.
        std::string error;
        if (NXDBOpenDomainDatabase(openOptions(path), &error) != NXDB_OK)
            domainFailed("cannot open " + path + ": " + error);
        NXDBCloseDomainDatabase();
        return;
    }
    std::fprintf(stderr, "Generating a domain of %d clients in %s (once)...\n", clients, path.c_str());
    const std::string building = path + ".new";
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(building + suffix);
    std::string error;
    if (NXDBOpenDomainDatabase(openOptions(building), &error) != NXDB_OK)
        domainFailed("cannot create " + building + ": " + error);
    NXDBCloseDomainDatabase();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(building.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        domainFailed("cannot open " + building);
    rawExec(db, "PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF; BEGIN");
    rawExec(db, generatorSql(clients, packages));
    rawExec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    syncFile(building);
    std::filesystem::rename(building, path);
    for (const char* suffix : {"-wal", "-shm"})
        std::filesystem::remove(building + suffix);
}
#endif

// Copies a template to `to` (a database file not in use).
inline void copyDomain(const std::string& from, const std::string& to)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(to + suffix);
    std::filesystem::copy_file(from, to);
    syncFile(to);
}

} // namespace nxbench
