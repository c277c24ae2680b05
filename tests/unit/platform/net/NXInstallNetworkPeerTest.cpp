// The address of a served session's peer, without its port: where the
// Hubnode may push the answer to a request of that peer.
#include <gtest/gtest.h>

#include <future>

#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"
#include "support/NXNetTestSupport.h"
#include "unit/platform/PlatformTestDir.h"

namespace {

using namespace std::chrono_literals;

TEST(NXInstallNetworkPeer, AServedSessionGivesItsRemotePeersAddressOnly)
{
    PlatformTestDir dir;
    const struct {
        const char* what;
        std::string listen; // the TCP address; empty: the local socket
        std::string expected;
    } cases[] = {
        {"IPv4", "127.0.0.1", "127.0.0.1"},
        {"IPv6, written in brackets with its port", "::1", "::1"},
        {"the local socket", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NXNetSettings settings = nettest::settingsIn(dir.path());
        if (c.listen.empty())
            settings.tcpAddress.clear();
        else {
            settings.tcpAddress = c.listen;
            settings.socketPath.clear();
        }
        std::promise<std::string> seen;
        CNxNetworkListener listener(
            settings, [&seen](CNxNetwork* session) { seen.set_value(NXInstallNetwork(session, 0).GetPeerAddress()); });
        std::string error;
        if (!listener.Start(error)) {
            // A machine without IPv6 on loopback has nothing to show here.
            EXPECT_EQ(c.listen, "::1") << error;
            continue;
        }
        NXNetLimits limits;
        limits.timeout = 5s;
        std::unique_ptr<CNxNetwork> client =
            c.listen.empty() ? CNxNetwork::ConnectLocal(settings.socketPath, limits, error)
                             : CNxNetwork::ConnectTcp(c.listen, listener.GetTcpPort(), limits, error);
        ASSERT_TRUE(client) << error;
        auto answer = seen.get_future();
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get(), c.expected);
        // The side that opened the session has no peer to push to.
        EXPECT_EQ(NXInstallNetwork(client.get(), 0).GetPeerAddress(), "");
        listener.Stop();
    }
}

} // namespace
