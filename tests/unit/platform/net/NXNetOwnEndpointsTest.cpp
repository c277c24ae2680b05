// The service's own listening endpoints: which destinations a connection to
// a client refuses because they lead back to the service itself.
#include "platform/net/NXNetOwnEndpoints.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

namespace {

// "127.0.0.1" or "::1" at `port`, as a socket address.
sockaddr_storage endpoint(const std::string& address, unsigned short port, socklen_t& length)
{
    sockaddr_storage out{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else {
        EXPECT_EQ(::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr), 1) << address;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    }
    return out;
}

// One listening endpoint recorded for the life of the object.
class Listening {
public:
    Listening(const std::string& address, unsigned short port) : m_address(endpoint(address, port, m_length))
    {
        NxNetAddOwnEndpoint(reinterpret_cast<sockaddr*>(&m_address), m_length);
    }
    ~Listening() { NxNetRemoveOwnEndpoint(reinterpret_cast<sockaddr*>(&m_address), m_length); }

private:
    socklen_t m_length = 0;
    sockaddr_storage m_address;
};

bool own(const std::string& address, unsigned short port)
{
    socklen_t length = 0;
    sockaddr_storage to = endpoint(address, port, length);
    return NxNetIsOwnEndpoint(reinterpret_cast<sockaddr*>(&to), length);
}

constexpr unsigned short kPort = 18410;

TEST(NXNetOwnEndpointsTest, ADestinationIsOwnWhenItReachesAListeningEndpoint)
{
    const struct {
        const char* listen;
        const char* to;
        unsigned short port;
        bool own;
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", kPort, true},
        {"127.0.0.1", "::ffff:127.0.0.1", kPort, true},
        {"127.0.0.1", "0.0.0.0", kPort, true},
        {"127.0.0.1", "127.0.0.1", kPort + 1, false},
        {"127.0.0.1", "127.0.0.2", kPort, false},
        // A wildcard listener is reached at every address of this host, the
        // whole loopback network included, at its own port only.
        {"0.0.0.0", "127.0.0.5", kPort, true},
        {"0.0.0.0", "127.0.0.5", kPort + 1, false},
        {"0.0.0.0", "192.0.2.99", kPort, false},
        {"0.0.0.0", "::1", kPort, false},
        {"::", "127.0.0.5", kPort, true},
        {"::", "::1", kPort, true},
        {"::1", "::1", kPort, true},
        {"::1", "127.0.0.1", kPort, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listen) + " -> " + c.to + ":" + std::to_string(c.port));
        Listening listening(c.listen, kPort);
        EXPECT_EQ(own(c.to, c.port), c.own);
    }
}

TEST(NXNetOwnEndpointsTest, AnEndpointNoLongerListenedOnIsNoLongerOwn)
{
    {
        Listening listening("0.0.0.0", kPort);
        EXPECT_TRUE(own("127.0.0.1", kPort));
    }
    EXPECT_FALSE(own("127.0.0.1", kPort));
    EXPECT_FALSE(own("0.0.0.0", kPort));
}

} // namespace
