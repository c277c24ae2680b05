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

#include "platform/config/NXPlatformInfo.h"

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

// Makes the log directory (mode 0750: the service's group reads the logs)
// and the run directory (mode 0700), and configures the debug log and the
// named mutexes with them.
bool NXHubPrepareDirectories(const NXPlatformSettings& settings, std::string& error);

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

// Loads the domain key; creates it (mode 0600) first when `makeNew`.
bool NXHubLoadDomainKey(const NXPlatformSettings& settings, bool makeNew, std::string& error);

// Opens the domain database, migrating it as needed; when `makeNew`, creates
// and seeds it first. A missing database is an error otherwise.
bool NXHubOpenDatabase(const NXHubPaths& paths, bool makeNew, std::string& error);

// The file that a new domain writes its administrator's generated password
// to ([Security] sAdminPasswordFile from the base directory).
std::string NXHubAdminPasswordFile(const NXPlatformSettings& settings);
