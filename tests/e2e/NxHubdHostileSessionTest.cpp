// nxhubd against peers that finish their TLS handshake and then hold their
// sessions: sessions that send nothing or stall in a frame give way to a peer
// of another address when the sessions are full; handshakes that stall from
// many addresses give way to new connections; a session whose frame waits
// for room in the frame budget ends as soon as its peer leaves. The peers of
// several addresses are played from loopback addresses (127.0.0.0/8).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/NXNetTestSupport.h"
#include "support/NXNetTlsPeer.h"
#include "support/NxHubE2ESupport.h"

namespace {

using namespace std::chrono_literals;

class NxHubdHostileSessionTest : public NxHubE2ETest {
protected:
    // The service's own caps of TCP sessions (128, 16 per address), and
    // waits long enough that only a session giving way lets a stranger in
    // within the test's bounds (past a session's handshake, longer than
    // every wait of the tests). A small frame budget, so that a frame waits
    // for room.
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = 128\nnMaxSessionsPerAddress = 16\nnMaxHandshakesPerAddress = 8\n"
               "nHandshakeTimeout = 30\nnFirstFrameTimeout = 600\nnFrameTimeout = 600\nnIdleTimeout = 600\n"
               "nReceiveTimeout = 1200\nnMaxFrameSize = 65536\nnFrameBudget = 131072\n"
               "nFrameBudgetPerAddress = 65536\n";
    }

    // A query from 127.0.0.1 over TLS, which waits 20 s at most.
    ToolRun queryVersion()
    {
        return nxinstall("query version --server 127.0.0.1:" + std::to_string(m_hub->port) + " --ca-file " +
                         var("certs/domain-ca.pem") + " --timeout 20");
    }

    // 128 sessions from 8 addresses, 16 each (the caps), that finish their
    // handshake and then send `sent`; a query from a ninth address is
    // answered, and one of them gave way to it.
    void holdEverySessionThenQuery(const std::string& sent)
    {
        std::vector<nettest::TlsPeer> holders;
        holders.reserve(128);
        for (int address = 2; address <= 9; ++address)
            for (int n = 0; n < 16; ++n) {
                holders.emplace_back(m_hub->port, "127.0.0." + std::to_string(address));
                ASSERT_TRUE(holders.back().ready()) << "session " << holders.size();
                if (!sent.empty()) {
                    ASSERT_TRUE(holders.back().write(sent));
                }
            }
        ToolRun run = queryVersion();
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("hubnodeVersion="), std::string::npos) << run.out;
        int closed = 0;
        for (nettest::TlsPeer& holder : holders)
            closed += holder.open() ? 0 : 1;
        EXPECT_EQ(closed, 1) << "one session gave way, the others are open";
    }
};

std::string frameHeader(std::uint32_t payloadLength)
{
    return nettest::frameBytes(NXNET_MSG_TYPE_SERVER_QUERY, std::string(payloadLength, ' '))
        .substr(0, NXNET_FRAME_HEADER_SIZE);
}

TEST_F(NxHubdHostileSessionTest, SessionsStalledInAFrameHeaderKeepNoOtherAddressOut)
{
    holdEverySessionThenQuery(frameHeader(100).substr(0, 1));
}

TEST_F(NxHubdHostileSessionTest, SessionsThatSendNothingKeepNoOtherAddressOut)
{
    holdEverySessionThenQuery("");
}

// 256 connections from 64 addresses that each send one byte of a TLS
// handshake and stall, twice the handshakes' cap: the listener keeps
// accepting, the oldest handshakes of the busiest addresses give way, and a
// stranger's session is served long before the handshakes' deadline.
TEST_F(NxHubdHostileSessionTest, OneByteHandshakesFromManyAddressesKeepNoStrangerOut)
{
    std::vector<nettest::RawSocket> stalled;
    for (int address = 1; address <= 64; ++address)
        for (int n = 0; n < 4; ++n) {
            stalled.push_back(nettest::RawSocket::tcp(m_hub->port, ("127.0.1." + std::to_string(address)).c_str()));
            ASSERT_TRUE(stalled.back().connected());
            ASSERT_TRUE(stalled.back().write(std::string("\x16", 1)));
        }
    ToolRun run = queryVersion();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("hubnodeVersion="), std::string::npos) << run.out;
    // Each new connection beyond the cap made the oldest handshake of an
    // address with the most give way: of each address's four, the two
    // oldest gave way, and one more handshake gave way to the stranger.
    int open = 0;
    for (std::size_t i = 0; i < stalled.size(); ++i) {
        if (i % 4 < 2)
            EXPECT_TRUE(stalled[i].closedWithin(5s)) << "handshake " << i;
        else
            open += stalled[i].readableWithin(0ms) ? 0 : 1;
    }
    EXPECT_EQ(open, 127);
}

// A session whose frame waits for room in the frame budget ends as soon as
// its peer leaves, not at the frame's deadline; the session whose frame holds
// the room goes on.
TEST_F(NxHubdHostileSessionTest, ASessionWaitingForRoomEndsWhenItsPeerLeaves)
{
    // The first frame of the address holds most of its share, and the rest
    // of it is kept for that frame's last bytes.
    nettest::TlsPeer holder(m_hub->port, "127.0.0.2");
    ASSERT_TRUE(holder.ready());
    ASSERT_TRUE(holder.write(frameHeader(60000) + std::string(50000, ' ')));
    ASSERT_TRUE(holder.socket().peerReadAllWithin(20s)) << "the service took the holder's bytes";

    nettest::TlsPeer waiting(m_hub->port, "127.0.0.2");
    ASSERT_TRUE(waiting.ready());
    ASSERT_TRUE(waiting.write(frameHeader(60000) + std::string(20000, ' ')));
    waiting.socket().shutdownWrite();
    // The frame's own deadline is beyond every wait of the tests.
    EXPECT_TRUE(waiting.socket().closedWithin(kNxWaitBound)) << "the service ended the session";
    EXPECT_TRUE(holder.open()) << "the holder's session goes on";

    ToolRun run = queryVersion();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

} // namespace
