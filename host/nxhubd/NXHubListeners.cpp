// The record of what a serving nxhubd listens on, and the test of a TCP
// address whose port is in use against it (NXHubListeners.h).
#include "host/nxhubd/NXHubListeners.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "host/nxhubd/NXHubSetup.h"

namespace {

constexpr const char* kRecordName = "/nxhubd.listen";

// An IP address and port, an IPv4 address mapped into IPv6 taken as IPv4.
struct Endpoint {
    int family = AF_UNSPEC;
    std::array<unsigned char, 16> bytes{};
    unsigned port = 0;

    std::size_t size() const { return family == AF_INET ? 4 : 16; }
    bool wildcard() const
    {
        for (std::size_t i = 0; i < size(); ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    }
    bool sameAddress(const Endpoint& other) const
    {
        return family == other.family && std::memcmp(bytes.data(), other.bytes.data(), size()) == 0;
    }
    // Whether a listener on the one keeps the other from being bound on
    // the same port: the same address, or a wildcard of its family; "::"
    // takes IPv4 as well (the listener does not make its sockets IPv6-only).
    bool overlaps(const Endpoint& other) const
    {
        if ((family == AF_INET6 && wildcard()) || (other.family == AF_INET6 && other.wildcard()))
            return true;
        return family == other.family && (wildcard() || other.wildcard() || sameAddress(other));
    }
};

// `bytes` (16 of an IPv6 address) as an endpoint; a mapped IPv4 address
// becomes IPv4.
Endpoint fromIpv6(const unsigned char* bytes, unsigned port)
{
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    Endpoint endpoint;
    endpoint.port = port;
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0) {
        endpoint.family = AF_INET;
        std::memcpy(endpoint.bytes.data(), bytes + 12, 4);
    } else {
        endpoint.family = AF_INET6;
        std::memcpy(endpoint.bytes.data(), bytes, 16);
    }
    return endpoint;
}

std::optional<Endpoint> fromSockaddr(const sockaddr* address)
{
    if (address->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        Endpoint endpoint;
        endpoint.family = AF_INET;
        endpoint.port = ntohs(in->sin_port);
        std::memcpy(endpoint.bytes.data(), &in->sin_addr, 4);
        return endpoint;
    }
    if (address->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        return fromIpv6(in6->sin6_addr.s6_addr, ntohs(in6->sin6_port));
    }
    return std::nullopt;
}

// "192.0.2.1:8410" or "[2001:db8::1]:8410", as the listener says where it
// listens.
std::optional<Endpoint> fromText(const std::string& text)
{
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 >= text.size())
        return std::nullopt;
    char* end = nullptr;
    const unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
    if (*end != '\0' || port > 65535)
        return std::nullopt;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned char bytes[16];
    Endpoint endpoint;
    if (::inet_pton(AF_INET, host.c_str(), bytes) == 1) {
        endpoint.family = AF_INET;
        endpoint.port = static_cast<unsigned>(port);
        std::memcpy(endpoint.bytes.data(), bytes, 4);
        return endpoint;
    }
    if (::inet_pton(AF_INET6, host.c_str(), bytes) == 1)
        return fromIpv6(bytes, static_cast<unsigned>(port));
    return std::nullopt;
}

// A socket that listens on TCP, and its inode number (as the descriptors of
// its process name it: "socket:[N]").
struct Listener {
    Endpoint at;
    unsigned long inode = 0;
};

// The sockets of this network that listen on TCP `port`, from the system's
// tables (/proc/net/tcp and tcp6, whose addresses are 32-bit words in hex,
// each in the machine's byte order); nothing when neither can be read.
std::optional<std::vector<Listener>> listenersOnPort(unsigned port)
{
    constexpr unsigned kListen = 0x0A;
    std::vector<Listener> found;
    bool read = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        if (!in)
            continue;
        read = true;
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            // sl local rem st tx:rx tr:when retransmits uid timeout inode
            char address[33] = {};
            unsigned localPort = 0;
            unsigned state = 0;
            unsigned long inode = 0;
            if (std::sscanf(line.c_str(), " %*s %32[0-9A-Fa-f]:%x %*s %x %*s %*s %*s %*s %*s %lu", address, &localPort,
                            &state, &inode) != 4 ||
                state != kListen || localPort != port)
                continue;
            const std::size_t words = std::strlen(address) / 8;
            if (words != 1 && words != 4)
                continue;
            unsigned char bytes[16] = {};
            for (std::size_t i = 0; i < words; ++i) {
                const std::string word(address + i * 8, 8);
                const auto value = static_cast<std::uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
                std::memcpy(bytes + i * 4, &value, 4);
            }
            Listener listener;
            listener.inode = inode;
            if (words == 1) {
                listener.at.family = AF_INET;
                listener.at.port = localPort;
                std::memcpy(listener.at.bytes.data(), bytes, 4);
            } else {
                listener.at = fromIpv6(bytes, localPort);
            }
            found.push_back(listener);
        }
    }
    if (!read)
        return std::nullopt;
    return found;
}

// The targets of the open descriptors of process `pid` (/proc/PID/fd), each
// given to `each` with the descriptor's path; false when they cannot be read
// (another user's process, or one that has ended).
template <typename Each>
bool forEachDescriptor(pid_t pid, Each each)
{
    const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = ::opendir(directory.c_str());
    if (!listing)
        return false;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = directory + "/" + entry->d_name;
        char target[128];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0)
            each(path, std::string(target, static_cast<std::size_t>(n)));
    }
    ::closedir(listing);
    return true;
}

// Whether process `pid` has the file of `key` open (the same device and
// inode), read from its descriptors.
bool holdsOpen(pid_t pid, const struct stat& key)
{
    bool open = false;
    forEachDescriptor(pid, [&](const std::string& path, const std::string&) {
        struct stat info {};
        open = open || (::stat(path.c_str(), &info) == 0 && info.st_dev == key.st_dev && info.st_ino == key.st_ino);
    });
    return open;
}

// The holder of a lock on the file of `key` as /proc/locks shows it, read
// and never taken: nothing when the table cannot be read; else whether one
// is held and the holder's process id (0 when the table does not show it,
// a process of another pid namespace). Its lines are "N: FLOCK ADVISORY
// WRITE PID MAJOR:MINOR:INODE START END", the device numbers in hex; a line
// with "->" is a process waiting for the lock. The device is the file
// system's own, which some file systems (subvolumes, overlays) show apart
// from what stat says: an inode that matches on another device counts when
// its holder has the key open.
std::optional<std::pair<bool, pid_t>> lockHolder(const struct stat& key)
{
    std::ifstream in("/proc/locks");
    if (!in)
        return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("->") != std::string::npos)
            continue;
        int pid = 0;
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line.c_str(), "%*d: %*s %*s %*s %d %x:%x:%lu", &pid, &major, &minor, &inode) != 4 ||
            inode != key.st_ino)
            continue;
        if (makedev(major, minor) == key.st_dev || (pid > 0 && holdsOpen(pid, key)))
            return std::pair<bool, pid_t>{true, pid > 0 ? pid : 0};
    }
    return std::pair<bool, pid_t>{false, 0};
}

// The inode numbers of the sockets that process `pid` has open; nothing
// when its descriptors cannot be read.
std::optional<std::set<unsigned long>> socketsOf(pid_t pid)
{
    std::set<unsigned long> sockets;
    const bool read = pid > 0 && forEachDescriptor(pid, [&sockets](const std::string&, const std::string& target) {
                          unsigned long inode = 0;
                          if (std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1)
                              sockets.insert(inode);
                      });
    if (!read)
        return std::nullopt;
    return sockets;
}

std::string recordPath(const NXPlatformSettings& settings)
{
    return settings.runDirectory + kRecordName;
}

} // namespace

bool NXHubRecordListeners(const NXPlatformSettings& settings, const NXHubListenRecord& record, std::string& error)
{
    const std::string path = recordPath(settings);
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    if (!record.tcpEndpoint.empty())
        text += "tcp " + record.tcpEndpoint + "\n";
    if (!record.socketPath.empty())
        text += "socket " + record.socketPath + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
    }
    return ok;
}

void NXHubForgetListeners(const NXPlatformSettings& settings)
{
    ::unlink(recordPath(settings).c_str());
}

std::optional<NXHubListenRecord> NXHubReadListeners(const NXPlatformSettings& settings)
{
    std::ifstream in(recordPath(settings));
    if (!in)
        return std::nullopt;
    NXHubListenRecord record;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("tcp ", 0) == 0)
            record.tcpEndpoint = line.substr(4);
        else if (line.rfind("socket ", 0) == 0)
            record.socketPath = line.substr(7);
    }
    return record;
}

bool NXHubHeldOnlyByRunning(const sockaddr* wanted, const NXHubListenRecord& running)
{
    const std::optional<Endpoint> want = fromSockaddr(wanted);
    const std::optional<Endpoint> held = fromText(running.tcpEndpoint);
    if (!want || !held || want->port != held->port || !want->overlaps(*held))
        return false;
    const auto listeners = listenersOnPort(want->port);
    if (!listeners)
        return true;
    // Every listener in the way is the running service's, and it is there.
    bool seen = false;
    for (const Listener& listener : *listeners) {
        if (!listener.at.overlaps(*want))
            continue;
        if (!listener.at.sameAddress(*held))
            return false;
        seen = true;
    }
    return seen;
}

NXHubRunningService NXHubFindRunningService(const NXPlatformSettings& settings)
{
    NXHubRunningService running;
    struct stat key {};
    if (::stat(settings.keyFile.c_str(), &key) != 0)
        return running;
    const auto holder = lockHolder(key);
    running.served = holder ? holder->first : NXHubDomainServed(settings);
    if (!running.served)
        return running;
    running.holder = holder ? holder->second : 0;
    running.record = NXHubReadListeners(settings);
    if (!running.record)
        running.holderSockets = socketsOf(running.holder);
    return running;
}

NXHubPortKeeper NXHubPortKeptBy(const sockaddr* wanted, const std::set<unsigned long>& sockets)
{
    const std::optional<Endpoint> want = fromSockaddr(wanted);
    const auto listeners = want ? listenersOnPort(want->port) : std::nullopt;
    if (!listeners)
        return NXHubPortKeeper::Unknown;
    // Every listener in the way is the holder's, and one is there; a port
    // in use with no listener in the way is kept by a socket of another
    // process that does not listen.
    bool seen = false;
    for (const Listener& listener : *listeners) {
        if (!listener.at.overlaps(*want))
            continue;
        if (sockets.count(listener.inode) == 0)
            return NXHubPortKeeper::Other;
        seen = true;
    }
    return seen ? NXHubPortKeeper::Holder : NXHubPortKeeper::Other;
}
