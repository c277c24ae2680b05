#pragma once
// What nxhubd needs before it serves: its configuration file, its
// directories, the domain key, the message catalogue and the domain
// database. On the first start each missing piece is created; later starts
// reuse what is there.
//
// The keys of the configuration file, the platform's and the library's
// among them, are listed in NXHubConfiguration.cpp. The defaults of the Host
// section's paths: the install-manager library beside the platform library
// that the program loaded (its own library directory), and the data files
// under share/nxinstallmgr of an installed copy (the directory beside that
// lib directory), else in the source tree the build came from (NX_DATA_ROOT).
// Relative paths are taken from the base directory.
#include <string>
#include <vector>

#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBMigration.h"

struct NXHubPaths {
    std::string library;
    std::string schemaDirectory;
    std::string seedDirectory;
    std::string messageCatalogue;
    std::string productCatalogue;
    std::string database;
};

// Writes the configuration file at `path` with its defaults when no file is
// there and `mayCreate` (with its directory, mode 0750 when made here: the
// service's group passes it to reach the local socket); an existing file is
// left as it is, and a missing one without `mayCreate` is an error. The file
// appears whole or not at all. `created` tells whether this call wrote it.
bool NXHubCreateConfigurationIfMissing(const std::string& path, bool mayCreate, bool& created, std::string& error);

// The paths of nxhubd from the loaded configuration, resolved.
NXHubPaths NXHubGetPaths(const NXPlatformSettings& settings);

// The key `key` of `section` as an operator finds it: "sLibrary of [Host]
// at FILE:LINE", or "sLibrary of [Host], not set in FILE" for a default.
std::string NXHubKeyName(const char* section, const char* key);

// A directory that the service makes when it is missing, and its key.
struct NXHubDirectory {
    const char* key;
    std::string path;
};
// The directories of [Platform] that the service makes when missing: the
// logs, the run-time files, the uploads, the pre-image documents and the
// certificates.
std::vector<NXHubDirectory> NXHubDirectories(const NXPlatformSettings& settings);

// Makes the log directory (mode 0750: the service's group reads the logs),
// the run directory (mode 0700), the upload and pre-image directories (mode
// 0700) and the certificate directory (mode 0750), and configures the debug
// log and the named mutexes with them. On an existing domain
// (`existingDomain`) a directory that has to be made is most likely a
// mistyped key: each one made gets a line in `warnings` naming its key and
// path.
bool NXHubPrepareDirectories(const NXPlatformSettings& settings, bool existingDomain,
                             std::vector<std::string>& warnings, std::string& error);

// Checks that the files and directories that the paths name are there, of
// their kind: the library, the schema and the message catalogue always, the
// seed rows and the product catalogue for a new domain (`newDomain`). The
// error names the key, its place in the configuration and the path.
bool NXHubCheckPaths(const NXHubPaths& paths, bool newDomain, std::string& error);

// Whether another process serves the domain of `settings` now, and the
// hold that marks this one as its server: Hold takes it (false with `error`
// when another process has it), and it is kept until the process ends.
bool NXHubDomainServed(const NXPlatformSettings& settings);
bool NXHubHoldDomain(const NXPlatformSettings& settings, std::string& error);

// Loads the message catalogue.
bool NXHubLoadCatalogue(const NXHubPaths& paths, std::string& error);

// Whether a new domain is to be made here: the domain key is the mark of a
// domain. With the key there, the database must be there too (a missing one
// is an error that names it: a mistyped path never starts an empty domain
// beside the real one) and `makeNew` is false. Without it, a new domain is
// made only when `init` asks and no file of a domain is there (database,
// administrator password file, CA file), which a new one would write over.
bool NXHubCheckDomain(const NXPlatformSettings& settings, const NXHubPaths& paths, bool init, bool& makeNew,
                      std::string& error);

// Adds to `warnings` a line for each file of the domain database (the
// database, its -wal and -shm files) that others than the service's user
// and group may read, a copy put back with the modes it had elsewhere for
// one: its mode, owner and group, and that the operator makes it private.
// No mode is changed. (A domain key open to others is refused when loaded.)
void NXHubDomainFileWarnings(const NXHubPaths& paths, std::vector<std::string>& warnings);

// Loads the domain key; creates it (mode 0600) first when `makeNew`.
bool NXHubLoadDomainKey(const NXPlatformSettings& settings, bool makeNew, std::string& error);

// Opens the domain database, migrating it as needed; when `makeNew`, creates
// and seeds it first. A missing database is an error otherwise. `migrated`
// gets the schema versions before and after.
bool NXHubOpenDatabase(const NXHubPaths& paths, bool makeNew, NXDBSchemaChange& migrated, std::string& error);

// The file that a new domain writes its administrator's generated password
// to ([Security] sAdminPasswordFile from the base directory).
std::string NXHubAdminPasswordFile(const NXPlatformSettings& settings);

// Reads the domain database without writing to it (the file is opened
// read-only, and never created): its schema version against the newest
// schema file, its clients and the administrator account. What it finds is
// added to `found`, one line each; false with `error` when the database
// cannot be read or is newer than this program.
bool NXHubInspectDatabase(const NXHubPaths& paths, std::vector<std::string>& found, std::string& error);
