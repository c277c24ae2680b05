#pragma once
// The start of nxhubd up to its library: what the pieces of the process
// share (exit codes, log name, the operator's lines) and the preparation of
// configuration, domain, directories, catalogue, database and administrator.
#include <string>
#include <vector>

constexpr int kExitStopped = 0;
constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

constexpr const char* kLogName = "nxhubd";

// Logs a line and says it on stdout. The line and every log line gathered
// before it are written out first, so that whoever has read the announcement
// finds them in the logs; the last one, at stop, writes what the stop logged.
__attribute__((format(printf, 1, 2))) void NXHubAnnounce(const char* format, ...);

// Prepares everything up to the library; on failure `error` says what. A
// missing configuration and a new domain are made only when `mayCreate`
// (--init). Once the log directory is set, `build` (the program's version
// and commit) is the first line written to the log.
bool NXHubPrepare(const std::string& configPath, bool mayCreate, const std::string& build, std::string& error);

// Loads the configuration of a domain that must be there already (for
// `option`, --check or --store-secret): false with why in `why` when the
// file is missing or cannot be read (the system's reason), or when the
// domain key belongs to another user than this process's; where the file,
// its directory or the key belongs to another user, `why` names that user
// and the command that runs `option` as it (runuser -u USER -- ...). The
// loader's warnings go to `warnings`.
bool NXHubLoadExistingConfiguration(const std::string& configPath, const char* option, std::string& why,
                                    std::vector<std::string>& warnings);

// Whether the secret settings of the loaded configuration are usable: each
// in its stored form under the domain key (the key loaded), and
// pAdminPassword, when present, not empty. False with `error` naming the
// file and line.
bool NXHubCheckSecrets(const std::string& configPath, std::string& error);
