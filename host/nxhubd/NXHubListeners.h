#pragma once
// What a serving nxhubd listens on, as it records it in its run directory
// once it listens, and what `--check` on a served domain learns from it:
// whether a TCP address that cannot be bound because its port is in use is
// held by that service alone (and is then free at its restart) or by
// another process (which a restart would meet too). Also whether the
// listeners of a configuration can be opened, tried before the service
// listens and by `--check` (NXHubListenCheck.cpp).
#include <sys/socket.h>
#include <sys/types.h>

#include <optional>
#include <set>
#include <string>

#include "platform/config/NXPlatformInfo.h"
#include "platform/net/CNxNetworkListener.h"

struct NXHubListenRecord {
    std::string tcpEndpoint; // as bound: "127.0.0.1:8410", "[::]:8410"; empty: no TCP listener
    std::string socketPath;  // empty: no local socket
};

// Records what this process listens on (in the run directory, mode 0600;
// the file appears whole or not at all).
bool NXHubRecordListeners(const NXPlatformSettings& settings, const NXHubListenRecord& record, std::string& error);

// Removes the record: at start, before anything listens (a record a process
// that ended without its stop left behind), and at stop.
void NXHubForgetListeners(const NXPlatformSettings& settings);

// The record of the running service; nothing when there is none or it
// cannot be read (a check run by another user than the service's).
std::optional<NXHubListenRecord> NXHubReadListeners(const NXPlatformSettings& settings);

// Whether `wanted`, whose bind failed because its port is in use, is kept
// from it only by the TCP listener of `running`: that listener has the same
// port and the same or an overlapping address (a wildcard of its family, or
// "::", which also takes IPv4), and no other socket listening on the port
// overlaps `wanted` (the system's table of TCP sockets says; where it cannot
// be read, the recorded listener alone decides).
bool NXHubHeldOnlyByRunning(const sockaddr* wanted, const NXHubListenRecord& running);

// The service that serves the domain now, as a check of the configuration
// finds it: whether there is one, and its record of what it listens on
// (none when it cannot be read). A service of an older version records
// nothing: what it holds is then learnt from the process that holds the
// domain key's lock, its id (when the system's table of locks shows it) and
// the sockets among its open descriptors (their inode numbers, when they can
// be read).
struct NXHubRunningService {
    bool served = false;
    std::optional<NXHubListenRecord> record;
    pid_t holder = 0;
    std::optional<std::set<unsigned long>> holderSockets;
};

// The service that serves the domain of `settings` now. The holder of the
// domain key's lock is found by reading /proc/locks, never by taking the
// lock, so that a start at the same moment is not refused because of a
// check; only where that table cannot be read is the lock tried (and let go
// at once). Without a record, the holder's descriptors are read from
// /proc/PID/fd.
NXHubRunningService NXHubFindRunningService(const NXPlatformSettings& settings);

// Who keeps `wanted` (whose bind failed because its port is in use) from
// being bound, by the system's table of TCP sockets: only sockets of
// `sockets` (Holder), another one (Other), or unknown (the table cannot be
// read).
enum class NXHubPortKeeper { Holder, Other, Unknown };
NXHubPortKeeper NXHubPortKeptBy(const sockaddr* wanted, const std::set<unsigned long>& sockets);

// The settings behind a listener that could not be opened, and where the
// configuration sets them; empty when no listener failed.
std::string NXHubListenerSettings(std::optional<NXNetTransport> failed);

// Whether the TCP listener's address and port can be bound, before a
// certificate is issued for the address: an address that does not resolve
// or is not this host's, or a port held by another process, is refused here
// in the words of the listener. Nothing stays bound. For a check on a
// served domain (`running`), a port held by that service alone is free at
// its restart: no refusal, and `held` says so. A service that records
// nothing is proven the port's only holder by its sockets; where they
// cannot be read, the refusal says to stop it before checking.
bool NXHubCanListen(const NXNetSettings& settings, const NXHubRunningService& running, std::string& held,
                    std::string& error);

// Whether the local socket can be made where the configuration puts it, for
// a check: the start refuses a path too long for a socket, a file that is
// not a socket in its place, a socket that another service answers on, and
// a directory that it cannot make (it makes the socket's own directory, not
// a deeper tree), in the listener's words. The socket of the service that
// serves the domain now (by its record, or, without one, when the process
// that answers on it is the holder of the domain key's lock) is free at its
// restart: `held` then says so.
bool NXHubCanListenLocal(const NXNetSettings& settings, const NXHubRunningService& running, std::string& held,
                         std::string& error);
