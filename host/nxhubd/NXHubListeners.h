#pragma once
// What a serving nxhubd listens on, as it records it in its run directory
// once it listens, and what `--check` on a served domain learns from it:
// whether a TCP address that cannot be bound because its port is in use is
// held by that service alone (and is then free at its restart) or by
// another process (which a restart would meet too).
#include <sys/socket.h>

#include <optional>
#include <string>

#include "platform/config/NXPlatformInfo.h"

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
