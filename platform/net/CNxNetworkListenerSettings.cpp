// The listener's settings: NXNetSettings read from the section "Network" of
// the configuration, and the per-address key of a peer address given as text.
#include "platform/net/CNxNetworkListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "platform/config/NXPlatformInfo.h"
#include "platform/net/NXNetSocket.h"

namespace {

constexpr const char* kSection = "Network";

} // namespace

std::string NxNetPeerAddressKey(const std::string& address)
{
    sockaddr_in ipv4{};
    if (::inet_pton(AF_INET, address.c_str(), &ipv4.sin_addr) == 1) {
        ipv4.sin_family = AF_INET;
        return NxNetAddressKey(reinterpret_cast<const sockaddr*>(&ipv4), sizeof ipv4, 128);
    }
    sockaddr_in6 ipv6{};
    if (::inet_pton(AF_INET6, address.c_str(), &ipv6.sin6_addr) == 1) {
        ipv6.sin6_family = AF_INET6;
        return NxNetAddressKey(reinterpret_cast<const sockaddr*>(&ipv6), sizeof ipv6,
                               NXNetSettings::FromConfiguration().ipv6PrefixLength);
    }
    return address;
}

std::size_t NxNetAnswerLimit()
{
    unsigned long limit = NXNetLimits::kDefaultMaxAnswerSize;
    NXPlatformInfo::getNumber(kSection, "nMaxAnswerSize", &limit);
    return limit;
}

NXNetSettings NXNetSettings::FromConfiguration()
{
    NXNetSettings settings;
    settings.serviceEndpoint = true;
    const NXPlatformSettings platform = NXPlatformInfo::GetPlatformSettings();
    NXPlatformInfo::getString(kSection, "sTcpAddress", settings.tcpAddress);
    std::string socketPath = platform.baseDirectory + "/" + NXNetSettings::kDefaultLocalSocket;
    if (NXPlatformInfo::getString(kSection, "sLocalSocket", socketPath) && !socketPath.empty() &&
        socketPath.front() != '/')
        socketPath = (std::filesystem::path(platform.baseDirectory) / socketPath).lexically_normal().string();
    settings.socketPath = socketPath;

    // A number too large for its setting is kept too large, so that Start
    // refuses it rather than a wrapped value being used.
    auto number = [](const char* key, unsigned long preset) {
        NXPlatformInfo::getNumber(kSection, key, &preset);
        return preset;
    };
    settings.tcpPort = static_cast<unsigned>(std::min<unsigned long>(number("nTcpPort", settings.tcpPort), UINT_MAX));
    settings.plainTcp = number("nPlainTcp", settings.plainTcp) != 0;
    auto cap = [&number](const char* key, unsigned preset) {
        return static_cast<unsigned>(std::min<unsigned long>(number(key, preset), UINT_MAX));
    };
    settings.maxTcpSessions = cap("nMaxTcpSessions", settings.maxTcpSessions);
    settings.maxLocalSessions = cap("nMaxLocalSessions", settings.maxLocalSessions);
    settings.maxSessionsPerAddress = cap("nMaxSessionsPerAddress", settings.maxSessionsPerAddress);
    settings.maxHandshakesPerAddress = cap("nMaxHandshakesPerAddress", settings.maxHandshakesPerAddress);
    settings.ipv6PrefixLength = cap("nIpv6PrefixLength", settings.ipv6PrefixLength);
    settings.limits.maxFrameSize = number("nMaxFrameSize", settings.limits.maxFrameSize);
    settings.limits.maxAnswerSize = NxNetAnswerLimit();
    settings.frameBudget = number("nFrameBudget", settings.frameBudget);
    settings.frameBudgetPerAddress = number("nFrameBudgetPerAddress", settings.frameBudgetPerAddress);
    settings.limits.maxUploadSize = number("nMaxUploadSize", settings.limits.maxUploadSize);
    settings.limits.maxUploadTotalSize = number("nMaxUploadTotalSize", settings.limits.maxUploadTotalSize);
    auto seconds = [&number](const char* key, unsigned long preset) {
        return std::chrono::seconds(std::min<unsigned long>(number(key, preset), INT_MAX));
    };
    // A session between messages has a shorter wait than one in the middle
    // of a message: idle peers give their sessions back sooner.
    settings.limits.idleTimeout = seconds("nIdleTimeout", NXNetSettings::kDefaultIdleTimeout.count());
    settings.limits.handshakeTimeout = seconds("nHandshakeTimeout", NXNetLimits::kDefaultHandshakeTimeout.count());
    // Past the handshake, a peer has a short time for its first message and
    // for each message once begun, more only while the message keeps
    // arriving.
    settings.limits.firstFrameTimeout = seconds("nFirstFrameTimeout", NXNetSettings::kDefaultFirstFrameTimeout.count());
    settings.limits.frameTimeout = seconds("nFrameTimeout", NXNetSettings::kDefaultFrameTimeout.count());
    settings.limits.minFrameRate = number("nMinFrameRate", NXNetSettings::kDefaultMinFrameRate);
    settings.limits.timeout = seconds(
        "nReceiveTimeout",
        static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::seconds>(settings.limits.timeout).count()));
    return settings;
}
