#pragma once
// Domain databases of a given number of clients for the benchmarks,
// generated once into the build tree and kept there: a new domain (schema
// and seed rows) with the catalogue rows of the file-system package and the
// rows of `clients` installed clients, each with its packages, properties,
// agent, instance, backup set and subclient, as an install leaves them.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/db/DBMigration.h"
#include "platform/db/DBResult.h"

namespace nxbench {

// Raised when the generated rows change: older templates are made anew.
inline constexpr int kDomainVersion = 2;

// The packages every generated client has.
inline constexpr int kClientPackages[] = {1};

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

inline std::string domainTemplate(int clients)
{
    return std::string(NX_BENCH_DATA_DIR) + "/domain-" + std::to_string(clients) + "-v" +
           std::to_string(kDomainVersion) + ".db";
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

inline void rawExec(sqlite3* db, const std::string& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string why = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        domainFailed(why + " in: " + sql.substr(0, 300));
    }
}

// The GUID of generated client n.
inline std::string clientGUID(int n)
{
    char guid[40];
    std::snprintf(guid, sizeof guid, "00000000-0000-4000-8000-%012d", n);
    return guid;
}

// The generated rows: `clients` clients with ids from 1000 on, named
// clientName(1..clients), each with the rows an install of the file-system
// package leaves: properties, static information, activity controls, agent,
// default instance, backup set and subclient with its properties, the
// installed package and the kept request.
inline std::string generatorSql(int clients)
{
    const std::string n = std::to_string(clients);
    return R"sql(
INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System');
INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');
INSERT OR IGNORE INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (1, 0, 33), (1, 1, 33);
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
DROP TABLE gen;
DROP TABLE props;
DROP TABLE subclientProps;
)sql";
}

// Makes the template of `clients` clients unless it is there.
inline void ensureDomainTemplate(int clients)
{
    const std::string path = domainTemplate(clients);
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
    rawExec(db, generatorSql(clients));
    rawExec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    syncFile(building);
    std::filesystem::rename(building, path);
    for (const char* suffix : {"-wal", "-shm"})
        std::filesystem::remove(building + suffix);
}

// Copies a template to `to` (a database file not in use).
inline void copyDomain(const std::string& from, const std::string& to)
{
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(to + suffix);
    std::filesystem::copy_file(from, to);
    syncFile(to);
}

} // namespace nxbench
