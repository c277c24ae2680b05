#pragma once
// What nxhubd does once its options are read, one file each: serve
// (NXHubServe.cpp), --check (NXHubCheck.cpp), --store-secret
// (NXHubStoreSecret.cpp). Each gives the process's exit code.
#include <string>

// Serves the domain of the configuration at `configPath` (made first when
// `init` asks and none is there) until SIGTERM or SIGINT, SIGHUP reopening
// the log files; then stops and gives the exit code. `build` (what --version
// says) is the first line the start writes to the log.
int NXHubServe(const std::string& configPath, bool init, const std::string& build);

// --check: reads the configuration and the domain as a start would, without
// writing anything (no directory, no log, no database change) and without
// serving, and says what it found (stdout) or what is wrong (stderr). 0 when
// a start would serve, 1 when not. A domain being served now is said; it is
// not an error, as checking a changed configuration before a restart is
// what the option is for. Its listen address is tried all the same: a port
// that only the serving process holds (by its record, or, for a service
// that records nothing, by the sockets of the process holding the domain
// key's lock) is said to be free at its restart; anything else that a start
// would refuse is an error. Run as another user than the domain key's, it
// says whose the domain is and how to run it as that user.
int NXHubCheckConfiguration(const std::string& configPath);

// --store-secret: reads a secret on stdin (its first line) and prints its
// stored form under the domain key of the configuration, for a secret
// setting. Writes nothing; the plain text is wiped once encrypted.
int NXHubPrintStoredSecret(const std::string& configPath);
