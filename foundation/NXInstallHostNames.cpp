// Host names given for a client as the Hubnode compares and connects to them:
// trailing dots, loopback names and addresses in disguise.
#include "foundation/NXInstallHostNames.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdint>

#include "platform/base/NxUtf8.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/net/CNxNetworkListener.h"

namespace {

constexpr std::uint32_t kLoopbackAddress = 0x7f000001; // 127.0.0.1

// The four bytes of an IPv4 address in network order, as a number.
std::uint32_t ipv4Of(const std::uint8_t* bytes)
{
    return (static_cast<std::uint32_t>(bytes[0]) << 24) | (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | bytes[3];
}

// `host` as compared: an IP address in the canonical form of its bytes
// (brackets and zone aside; IPv4 in any form the resolver takes), any other
// name in lower case without its trailing dots.
std::string comparedHostName(std::string_view host)
{
    std::string name = UtilHostNameWithoutTrailingDot(host);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    in_addr v4{};
    if (inet_aton(name.c_str(), &v4) != 0)
        return "4:" + std::to_string(ntohl(v4.s_addr));
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (const std::size_t zone = name.find('%'); zone != std::string::npos)
        name.erase(zone);
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            return "4:" + std::to_string(ipv4Of(v6.s6_addr + 12));
        char text[INET6_ADDRSTRLEN];
        return "6:" + std::string(inet_ntop(AF_INET6, &v6, text, sizeof text) ? text : name.c_str());
    }
    return name;
}

} // namespace

std::string UtilHostNameWithoutTrailingDot(std::string_view host)
{
    const std::size_t end = host.find_last_not_of('.');
    return std::string(end == std::string_view::npos ? host : host.substr(0, end + 1));
}

bool UtilIsLoopbackHostName(std::string_view host)
{
    std::string name = UtilHostNameWithoutTrailingDot(host);
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    constexpr std::string_view kLocalhost = "localhost";
    if (name == kLocalhost || (name.size() > kLocalhost.size() && name.ends_with(kLocalhost) &&
                               name[name.size() - kLocalhost.size() - 1] == '.'))
        return true;
    // The resolver takes the older IPv4 forms too ("127.1", "0x7f000001").
    in_addr v4{};
    if (inet_aton(name.c_str(), &v4) != 0) {
        const std::uint32_t address = ntohl(v4.s_addr);
        return address == kLoopbackAddress || address == 0;
    }
    // An IPv6 address, perhaps in brackets or with a zone.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    if (const std::size_t zone = name.find('%'); zone != std::string::npos)
        name.erase(zone);
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6))
        return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        const std::uint32_t address = ipv4Of(v6.s6_addr + 12);
        return address == kLoopbackAddress || address == 0;
    }
    return false;
}

bool UtilHostNameInDisguise(std::string_view host)
{
    const auto* at = reinterpret_cast<const unsigned char*>(host.data());
    const auto* const end = at + host.size();
    while (at < end) {
        char32_t code = 0;
        const std::size_t length = NxUtf8Decode(at, end, code);
        if (length == 0)
            return false;
        if ((code >= 0xFF01 && code <= 0xFF5E) || code == 0x3002 || code == 0xFF61)
            return true;
        at += length;
    }
    return false;
}

bool UtilIsListenAddress(std::string_view host)
{
    std::string listen = NXNetSettings::kDefaultTcpAddress;
    NXPlatformInfo::getString("Network", "sTcpAddress", listen);
    return !listen.empty() && !host.empty() && comparedHostName(host) == comparedHostName(listen);
}
