// nxhubd against peers that finish their TLS handshake and then hold their
// sessions: sessions that send nothing or stall in a frame give way to a peer
// of another address when the sessions are full; handshakes that stall from
// many addresses give way to new connections; a session whose frame waits
// for room in the frame budget ends as soon as its peer leaves. The peers of
// several addresses are played from loopback addresses (127.0.0.0/8).
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/NXNetFileTransfer.h"
#include "support/NXNetTestSupport.h"
#include "support/NXNetTlsPeer.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxWaitFor.h"

namespace {

using namespace std::chrono_literals;
using NXInstallManager::KelFileUploadRequest;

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

// Small caps: eight TCP sessions. A session past its first message waits
// ten minutes for its next; a peer has a second for its first message; a
// frame (or upload) has three seconds without a byte, and 200 bytes a
// second on average.
class NxHubdSessionCapTest : public NxHubE2ETest {
protected:
    // A login (of the uploads) goes through the SDK library, built beside
    // the tests.
    std::string platformSettings() const override { return "sBaseHome = " NX_BINARY_DIR "\n"; }
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = 8\nnMaxSessionsPerAddress = 4\nnMaxHandshakesPerAddress = 4\n"
               "nFirstFrameTimeout = 1\nnIdleTimeout = 600\nnReceiveTimeout = 600\nnFrameTimeout = 3\n"
               "nMinFrameRate = 200\n";
    }
    std::string securitySettings() const override { return "nPasswordHashIterations = 1000\n"; }

    void SetUp() override
    {
        NxHubE2ETest::SetUp();
        ASSERT_NO_FATAL_FAILURE(nettest::loadDomainTls(var("certs/domain-ca.pem"), m_tls));
    }

    // A session from `source` that has asked a query and been answered: it
    // is idle after its message.
    std::shared_ptr<nettest::TlsSession> idleSessionFrom(const std::string& source)
    {
        auto session = std::make_shared<nettest::TlsSession>(m_hub->port, source, *m_tls);
        EXPECT_TRUE(session->ready()) << source;
        if (!session->ready() || !answered(*session))
            ADD_FAILURE() << "the query from " << source << " was not answered";
        return session;
    }

    static bool answered(nettest::TlsSession& session)
    {
        auto request = nettest::versionQuery();
        auto answer = session.client->ask(request);
        return answer && nettest::refusalOf(*answer).empty();
    }

    // The bytes of a version query padded with blanks to `size` bytes, as
    // one frame.
    static std::string queryFrame(std::size_t size)
    {
        auto request = nettest::versionQuery();
        std::string text;
        EXPECT_EQ(request.serialize(text), CN_CODEC_OK);
        text.resize(std::max(size, text.size()), ' ');
        return nettest::frameBytes(NXNET_MSG_TYPE_SERVER_QUERY, text);
    }

    std::shared_ptr<const NXNetTlsContext> m_tls;
};

// As many addresses as the cap, each with one session idle after a query:
// a peer of one more address is answered, the session idle longest giving
// way, whatever its address. An address holding one more session than the
// newcomer's gives way no sooner than any other; one holding two more gives
// way first, although others have been idle longer. A session idle between
// two messages lives on past the first-frame time.
TEST_F(NxHubdSessionCapTest, AnIdleSessionGivesWayToANewcomerWhateverTheAddresses)
{
    // 127.0.0.3 holds two sessions, the others one each; 127.0.0.5 has been
    // idle the longest.
    std::map<std::string, std::vector<std::shared_ptr<nettest::TlsSession>>> held;
    for (const char* source :
         {"127.0.0.5", "127.0.0.4", "127.0.0.6", "127.0.0.7", "127.0.0.3", "127.0.0.3", "127.0.0.8", "127.0.0.9"})
        held[source].push_back(idleSessionFrom(source));

    // A newcomer from 127.0.0.4 (one session): 127.0.0.3 holds only one more.
    {
        nettest::TlsSession newcomer(m_hub->port, "127.0.0.4", *m_tls);
        ASSERT_TRUE(newcomer.ready());
        EXPECT_TRUE(answered(newcomer)) << "the newcomer is served";
        EXPECT_TRUE(nxWaitUntil([&] { return held["127.0.0.5"][0]->closedByService(); }))
            << "the session idle longest gave way";
        for (const auto& session : held["127.0.0.3"])
            EXPECT_FALSE(session->closedByService()) << "an address holding one more kept its sessions";
        newcomer.leave();
    }
    EXPECT_NE(slurpFile(var("log/NxNetwork.log")).find("has waited for its peer the longest"), std::string::npos);

    // The cap full again, and a newcomer of an address holding none:
    // 127.0.0.3 holds two more, and its oldest session gives way.
    ASSERT_TRUE(nxWaitUntil([&] { return nettest::openSessionsIn(slurpFile(var("log/NxNetwork.log"))) == 7; }));
    held["127.0.0.10"].push_back(idleSessionFrom("127.0.0.10"));
    {
        nettest::TlsSession newcomer(m_hub->port, "127.0.0.11", *m_tls);
        ASSERT_TRUE(newcomer.ready());
        EXPECT_TRUE(answered(newcomer)) << "the newcomer is served";
        EXPECT_TRUE(nxWaitUntil([&] { return held["127.0.0.3"][0]->closedByService(); }))
            << "the oldest session of the address holding two more gave way";
    }
    for (const char* source : {"127.0.0.4", "127.0.0.6", "127.0.0.7"})
        EXPECT_FALSE(held[source][0]->closedByService()) << source << " was idle longer but kept its session";

    // Idle for longer than the first-frame time, a session is served again:
    // a silent peer that came after its last answer is cut for that time
    // first.
    ASSERT_TRUE(nxWaitUntil([&] { return nettest::openSessionsIn(slurpFile(var("log/NxNetwork.log"))) == 7; }));
    {
        nettest::TlsPeer silent(m_hub->port, "127.0.0.12");
        ASSERT_TRUE(silent.ready());
        EXPECT_TRUE(silent.endedWithin(kNxWaitBound)) << "a peer that sends nothing is cut at the first-frame time";
    }
    EXPECT_FALSE(held["127.0.0.6"][0]->closedByService());
    EXPECT_TRUE(answered(*held["127.0.0.6"][0])) << "an idle session lives until the idle time-out";
}

// With the cap full of idle sessions, a frame and an upload from one
// address holding two sessions arrive in chunks at three times the minimum
// rate, 1.5 s apart, while newcomers of other addresses come: neither is
// cut (idle sessions give way instead); a frame that then stops for the
// frame time-out is cut.
TEST_F(NxHubdSessionCapTest, FramesAndUploadsThatKeepTheRateAreNeverCut)
{
    std::vector<std::shared_ptr<nettest::TlsSession>> holders;
    for (int n = 2; n <= 7; ++n)
        holders.push_back(idleSessionFrom("127.0.0.1" + std::to_string(n)));

    constexpr auto kGap = std::chrono::milliseconds(1500);
    constexpr std::size_t kChunk = 900; // 600 bytes a second: three times the minimum
    // The frame: a padded query in four chunks, over a raw TLS peer.
    nettest::TlsPeer framePeer(m_hub->port, "127.0.0.8");
    ASSERT_TRUE(framePeer.ready());
    // The upload, over the session layer with the operator's login.
    nettest::TlsSession uploader(m_hub->port, "127.0.0.8", *m_tls);
    ASSERT_TRUE(uploader.ready());

    std::atomic<bool> frameCut{false}, uploadCut{false};
    std::atomic<int> chunksSent{0};
    std::atomic<bool> uploadBegun{false};
    std::thread frameSender([&] {
        const std::string frame = queryFrame(4 * kChunk - NXNET_FRAME_HEADER_SIZE);
        for (std::size_t sent = 0; sent < frame.size(); sent += kChunk) {
            // The peer's own pace: a chunk every 1.5 s, unless the service
            // ends the session meanwhile.
            if (sent > 0 && framePeer.endedWithin(kGap)) {
                frameCut = true;
                break;
            }
            if (!framePeer.write(frame.substr(sent, kChunk))) {
                frameCut = true;
                break;
            }
            ++chunksSent;
        }
        chunksSent = 4;
    });
    std::string uploadError;
    std::thread uploadSender([&] {
        CNxNetwork& session = *uploader.client->session;
        KelFileUploadRequest credential;
        auto* account =
            credential
                .getObjectAccessor<NXInstallManager::ClientAuthentication>(KelFileUploadRequest::clientAuthentication,
                                                                           true)
                ->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
        account->setstring(Common::UserPassword::userName, "admin");
        bstring secret;
        secret = std::string(NX_TRANSPORT_PASSWORD_TAG) + m_adminPassword;
        account->setpstringobject(Common::UserPassword::password, secret);
        std::string credentialText;
        credential.serialize(credentialText);
        nxsFilexferRequest record{};
        std::strcpy(record.fileName, "paced.txt");
        NXFilexferSetSize(record, 4 * kChunk);
        NXFilexferSetCredentialSize(record, credentialText.size());
        std::string announcement(reinterpret_cast<const char*>(&record), sizeof record);
        announcement += credentialText;
        std::uint32_t type = 0;
        std::string reply;
        const bool taken = session.SendFrame(NXNET_MSG_TYPE_FILE_UPLOAD, announcement) == NXNET_OK &&
                           session.ReceiveFrame(type, reply) == NXNET_OK && type == NXNET_MSG_TYPE_FILE_REPLY;
        uploadBegun = true;
        if (!taken) {
            uploadError = "the upload was not taken: " + session.GetLastErrorText();
            return;
        }
        for (int chunk = 0; chunk < 4; ++chunk) {
            pollfd entry{uploader.socket, POLLRDHUP, 0};
            if (chunk > 0 && ::poll(&entry, 1, static_cast<int>(kGap.count())) > 0) {
                uploadCut = true;
                return;
            }
            if (session.SendFrame(NXNET_MSG_TYPE_FILE_DATA, std::string(kChunk, 'u')) != NXNET_OK) {
                uploadCut = true;
                return;
            }
        }
        if (session.ReceiveFrame(type, reply) != NXNET_OK)
            uploadCut = true;
        else if (reply.find("paced.txt") == std::string::npos)
            uploadError = "the upload was not stored: " + reply;
    });

    // Newcomers while the frame and the upload arrive, one after each chunk
    // but the last, each staying: an idle session gives way to each.
    std::vector<std::shared_ptr<nettest::TlsSession>> newcomers;
    EXPECT_TRUE(nxWaitUntil([&] { return uploadBegun.load(); }));
    for (int n = 0; n < 3; ++n) {
        EXPECT_TRUE(nxWaitUntil([&] { return chunksSent > n; }));
        newcomers.push_back(
            std::make_shared<nettest::TlsSession>(m_hub->port, "127.0.0.3" + std::to_string(n), *m_tls));
        EXPECT_TRUE(newcomers.back()->ready());
        EXPECT_TRUE(newcomers.back()->ready() && answered(*newcomers.back())) << "newcomer " << n + 1;
    }
    frameSender.join();
    uploadSender.join();
    EXPECT_FALSE(frameCut) << "the frame that kept the rate was cut";
    EXPECT_FALSE(uploadCut) << "the upload that kept the rate was cut";
    EXPECT_EQ(uploadError, "");
    EXPECT_NE(framePeer.read(kNxWaitBound).find("hubnodeVersion"), std::string::npos) << "the frame was answered";
    EXPECT_FALSE(framePeer.endedWithin(0ms)) << "and its session goes on";

    // A frame that stops for the frame time-out is cut.
    const std::string frame = queryFrame(4 * kChunk - NXNET_FRAME_HEADER_SIZE);
    ASSERT_TRUE(framePeer.write(frame.substr(0, kChunk)));
    EXPECT_TRUE(framePeer.socket().closedWithin(kNxWaitBound));
    EXPECT_NE(slurpFile(var("log/NxNetwork.log")).find("no byte of a frame came for 3 s"), std::string::npos);
}

} // namespace
