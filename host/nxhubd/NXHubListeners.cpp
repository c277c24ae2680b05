// The record of what a serving nxhubd listens on, and the test of a TCP
// address whose port is in use against it (NXHubListeners.h).
#include "host/nxhubd/NXHubListeners.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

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

// The sockets of this network that listen on TCP `port`, from the system's
// tables (/proc/net/tcp and tcp6, whose addresses are 32-bit words in hex,
// each in the machine's byte order); nothing when neither can be read.
std::optional<std::vector<Endpoint>> listenersOnPort(unsigned port)
{
    constexpr unsigned kListen = 0x0A;
    std::vector<Endpoint> found;
    bool read = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        if (!in)
            continue;
        read = true;
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            char address[33] = {};
            unsigned localPort = 0;
            unsigned state = 0;
            if (std::sscanf(line.c_str(), " %*s %32[0-9A-Fa-f]:%x %*s %x", address, &localPort, &state) != 3 ||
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
            if (words == 1) {
                Endpoint endpoint;
                endpoint.family = AF_INET;
                endpoint.port = localPort;
                std::memcpy(endpoint.bytes.data(), bytes, 4);
                found.push_back(endpoint);
            } else {
                found.push_back(fromIpv6(bytes, localPort));
            }
        }
    }
    if (!read)
        return std::nullopt;
    return found;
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
    const std::optional<std::vector<Endpoint>> listeners = listenersOnPort(want->port);
    if (!listeners)
        return true;
    // Every listener in the way is the running service's, and it is there.
    bool seen = false;
    for (const Endpoint& listener : *listeners) {
        if (!listener.overlaps(*want))
            continue;
        if (!listener.sameAddress(*held))
            return false;
        seen = true;
    }
    return seen;
}
