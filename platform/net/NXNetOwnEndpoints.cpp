// The service's own listening endpoints and the check that keeps the
// Hubnode's connections to clients away from them.
#include "platform/net/NXNetOwnEndpoints.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

const char* const kNxNetOwnEndpointText =
    "that address leads back to this Hubnode, which would connect to itself in the client's name";

namespace {

// An endpoint as compared: IPv4 addresses (mapped into IPv6 or not) as the
// last four bytes of an IPv6 one, so that both written forms match.
struct Endpoint {
    std::array<unsigned char, 16> address{};
    bool v4 = false;
    unsigned short port = 0;
    bool wildcard = false;
    bool operator==(const Endpoint&) const = default;
};

bool toEndpoint(const sockaddr* address, socklen_t length, Endpoint& out)
{
    out = Endpoint{};
    if (address == nullptr)
        return false;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        std::memcpy(out.address.data() + 12, &in->sin_addr, 4);
        out.v4 = true;
        out.port = ntohs(in->sin_port);
        out.wildcard = in->sin_addr.s_addr == htonl(INADDR_ANY);
        return true;
    }
    if (address->sa_family != AF_INET6 || length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
        return false;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    out.port = ntohs(in6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        std::memcpy(out.address.data() + 12, in6->sin6_addr.s6_addr + 12, 4);
        out.v4 = true;
        out.wildcard = std::all_of(out.address.begin() + 12, out.address.end(), [](unsigned char b) { return b == 0; });
        return true;
    }
    std::memcpy(out.address.data(), in6->sin6_addr.s6_addr, 16);
    out.wildcard = IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
    return true;
}

// Whether `address` is an address of this host: a socket binds to it (the
// port is set to 0 for the probe, so no port is taken).
bool isLocalAddress(const sockaddr* address, socklen_t length)
{
    sockaddr_storage probe{};
    std::memcpy(&probe, address, std::min<std::size_t>(length, sizeof probe));
    if (probe.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&probe)->sin_port = 0;
    else
        reinterpret_cast<sockaddr_in6*>(&probe)->sin6_port = 0;
    const int fd = ::socket(probe.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&probe), length) == 0;
    ::close(fd);
    return bound;
}

struct Registry {
    std::mutex lock;
    std::vector<Endpoint> endpoints;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void NxNetAddOwnEndpoint(const sockaddr* address, socklen_t length)
{
    Endpoint endpoint;
    if (!toEndpoint(address, length, endpoint))
        return;
    std::lock_guard<std::mutex> hold(registry().lock);
    registry().endpoints.push_back(endpoint);
}

void NxNetRemoveOwnEndpoint(const sockaddr* address, socklen_t length)
{
    Endpoint endpoint;
    if (!toEndpoint(address, length, endpoint))
        return;
    std::lock_guard<std::mutex> hold(registry().lock);
    auto& endpoints = registry().endpoints;
    if (auto at = std::find(endpoints.begin(), endpoints.end(), endpoint); at != endpoints.end())
        endpoints.erase(at);
}

bool NxNetIsOwnEndpoint(const sockaddr* address, socklen_t length)
{
    Endpoint wanted;
    if (!toEndpoint(address, length, wanted))
        return false;
    bool wildcardAtPort = false;
    {
        std::lock_guard<std::mutex> hold(registry().lock);
        for (const Endpoint& own : registry().endpoints) {
            if (own.port != wanted.port)
                continue;
            // The unspecified address reaches the local host.
            if (wanted.wildcard)
                return true;
            if (own.wildcard && (own.v4 == wanted.v4 || !own.v4))
                wildcardAtPort = true;
            else if (!own.wildcard && own.address == wanted.address)
                return true;
        }
    }
    // A wildcard listener is reached at every address of this host.
    return wildcardAtPort && isLocalAddress(address, length);
}
