#pragma once
// What nxhubd needs before it serves: its configuration file, its
// directories, the domain key, the message catalogue and the domain
// database. On the first start each missing piece is created; later starts
// reuse what is there.
//
// The keys of the configuration file, the platform's and the library's
// among them, are listed in NXHubConfiguration.cpp. The data root (the
// default of the Host section's paths) is fixed when nxhubd is built
// (NX_DATA_ROOT, the source tree). Relative paths are taken from the base
// directory.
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

// Creates the domain key (mode 0600) when missing and loads it.
bool NXHubLoadDomainKey(const NXPlatformSettings& settings, std::string& error);

// Opens the domain database, creating, migrating and seeding it as needed.
bool NXHubOpenDatabase(const NXHubPaths& paths, std::string& error);
