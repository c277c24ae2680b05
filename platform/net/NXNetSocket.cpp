// Small helpers of the session layer's socket code: address, duration and error
// texts, and poll time-outs from deadlines.
#include "platform/net/NXNetSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <cstring>

std::string NxNetAddressText(const sockaddr* address, socklen_t length)
{
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    // The family is checked before the lookup, so a local socket's address gives "?". The numeric
    // flags keep getnameinfo from asking a name server, which could block the session.
    if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6) ||
        ::getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    // The brackets part the address's own colons from the port's. An IPv4 address mapped into IPv6
    // takes this branch too and keeps its IPv6 form.
    if (address->sa_family == AF_INET6)
        return std::string("[") + host + "]:" + port;
    return std::string(host) + ":" + port;
}

std::string NxNetDurationText(std::chrono::milliseconds duration)
{
    long long ms = duration.count();
    if (ms % 1000 == 0)
        return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

std::string NxNetErrorText(int error)
{
    char buffer[256];
    // The GNU strerror_r gives the text, which may or may not be in `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

int NxNetPollTimeout(std::chrono::steady_clock::time_point deadline)
{
    // Rounding up matters: with 0.4 ms left, a 0 would make poll return at once and its caller
    // spin until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return 0;
    // Clamped because a cast that wrapped to a negative number would make poll wait forever.
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// `address` must not be null, and must be as long as its family requires: neither is checked here.
bool NxNetIsLoopback(const sockaddr* address)
{
    if (address->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
    if (address->sa_family != AF_INET6)
        return false;
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&ip) || (IN6_IS_ADDR_V4MAPPED(&ip) && ip.s6_addr[12] == 127);
}

std::string NxNetAddressKey(const sockaddr* address, socklen_t length, unsigned ipv6PrefixLength)
{
    char host[INET6_ADDRSTRLEN];
    if (address == nullptr)
        return "?";
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in)))
        return ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, host, sizeof host) ? host
                                                                                                                 : "?";
    if (address->sa_family != AF_INET6 || length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
        return "?";
    in6_addr ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    // Must come before the masking: a prefix of 64 would clear the IPv4 bytes and give all mapped
    // peers one key.
    if (IN6_IS_ADDR_V4MAPPED(&ip))
        return ::inet_ntop(AF_INET, &ip.s6_addr[12], host, sizeof host) ? host : "?";
    const unsigned prefix = std::min(ipv6PrefixLength, 128u);
    // Clears the host bits, so that all addresses of a network give the same text. With a prefix
    // of 60, bits 60 to 63 clear the low half of byte 7, and bytes 8 to 15 become 0; at 128
    // nothing is cleared.
    for (unsigned bit = prefix; bit < 128; ++bit)
        ip.s6_addr[bit / 8] &= static_cast<unsigned char>(~(0x80u >> (bit % 8)));
    if (::inet_ntop(AF_INET6, &ip, host, sizeof host) == nullptr)
        return "?";
    return prefix == 128 ? std::string(host) : std::string(host) + "/" + std::to_string(prefix);
}
