// nxhubd against peers of many addresses that fill the frame budget with
// large frames, with or without filling the session cap: a table of attacker
// shapes, each against the honest probes (a small query from another
// address, the local socket, an honest frame of half the share), and each
// with its honest twin (the same shape from honest peers, every frame
// answered). The peers of many addresses are played from loopback addresses
// (127.0.0.0/8).
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/NXNetTestSupport.h"
#include "support/NXNetTlsPeer.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxWaitFor.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The service's small settings (networkSettings below).
constexpr unsigned kCap = 40;
constexpr unsigned kPerAddress = 4;
constexpr std::size_t kBudget = 1u << 20;
constexpr std::size_t kShare = 256u << 10;
constexpr std::size_t kMaxFrame = kShare;
constexpr std::size_t kMinRate = 4096;
constexpr auto kFrameTimeout = 2s;
constexpr auto kReceiveTimeout = 8s;
// The budget's divisor: addresses at their share that fill it.
constexpr unsigned kDivisor = kBudget / kShare;
// The honest frame: half the share. It finds room for all of it at once
// while the other addresses hold at most the budget less twice its size:
// up to this many attacker addresses, each at most at its share.
constexpr std::size_t kHonestFrame = kShare / 2;
constexpr unsigned kHonestCompletesUpTo = (kBudget - 2 * kHonestFrame) / kShare;
static_assert(kHonestCompletesUpTo == kDivisor - 1);

// What the peers of a shape do with their frames.
enum class Sending {
    Fast,            // frame after frame, as fast as the session takes them
    WholeHalfClosed, // one frame whole, then their sending side closed
    Trickled,        // one frame, at the minimum rate
};

struct Shape {
    const char* name;
    unsigned addresses;
    unsigned sessions; // each
    std::size_t announced;
    Sending sending;
};

// The bytes of a version query padded with blanks to `size` bytes, header
// included, as one frame; a frame announcing more than the largest frame
// carries only its header (it is refused on it).
std::string queryFrame(std::size_t size)
{
    auto request = nettest::versionQuery();
    std::string text;
    EXPECT_EQ(request.serialize(text), CN_CODEC_OK);
    text.resize(std::max(size - NXNET_FRAME_HEADER_SIZE, text.size()), ' ');
    std::string frame = nettest::frameBytes(NXNET_MSG_TYPE_SERVER_QUERY, text);
    if (size > kMaxFrame)
        frame.resize(NXNET_FRAME_HEADER_SIZE);
    return frame;
}

// The descriptors of process `pid`, but those of the database's pool, which
// opens connections as requests come together and keeps them (bounded by
// nMaxDbConnections).
int descriptorsOf(pid_t pid)
{
    int count = 0;
    std::error_code gone;
    for (auto entry = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", gone);
         !gone && entry != std::filesystem::directory_iterator(); entry.increment(gone)) {
        std::error_code unreadable;
        const auto target = std::filesystem::read_symlink(entry->path(), unreadable);
        if (unreadable || target.filename().string().rfind("hub.db", 0) != 0)
            ++count;
    }
    return count;
}

// Peers of one shape, each session on a thread of its own: attackers send
// until they are told to stop (Fast) or until their frame is done; honest
// peers send one frame each and read its answer.
class Crowd {
public:
    Crowd(unsigned port, const Shape& shape, bool honest, int firstAddress) : m_shape(shape), m_honest(honest)
    {
        // The honest twin of a trickled shape sends what the receive time
        // allows at the minimum rate; of a shape announcing beyond the
        // largest frame, the largest frame.
        std::size_t size = std::min(shape.announced, kMaxFrame);
        if (honest && shape.sending == Sending::Trickled)
            size = 6 * kMinRate;
        m_frame = queryFrame(honest ? size : shape.announced);
        for (unsigned a = 0; a < shape.addresses; ++a)
            for (unsigned s = 0; s < shape.sessions; ++s)
                m_peers.push_back(std::make_unique<Peer>());
        std::size_t index = 0;
        for (unsigned a = 0; a < shape.addresses; ++a) {
            const std::string source =
                "127.0." + std::to_string(firstAddress + a / 200) + "." + std::to_string(10 + a % 200);
            for (unsigned s = 0; s < shape.sessions; ++s) {
                Peer& peer = *m_peers[index++];
                peer.thread = std::thread([this, &peer, port, source] { run(peer, port, source); });
            }
        }
    }
    ~Crowd() { stop(); }

    // Sessions that finished their handshake and began to send.
    unsigned begun() const { return m_begun.load(); }
    // Honest peers whose frames were answered.
    unsigned answered() const { return m_answered.load(); }
    std::size_t size() const { return m_peers.size(); }
    // Waits for every honest peer, within the tests' bound.
    bool allDone()
    {
        return nxWaitUntil([this] { return m_done.load() == m_peers.size(); });
    }
    // The attackers leave: their sessions end from this side.
    void stop()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_running = false;
            for (auto& peer : m_peers)
                if (peer->fd >= 0)
                    ::shutdown(peer->fd, SHUT_RDWR);
        }
        for (auto& peer : m_peers)
            if (peer->thread.joinable())
                peer->thread.join();
    }

private:
    struct Peer {
        std::thread thread;
        int fd = -1; // under m_lock, while the session is open
    };

    void run(Peer& peer, unsigned port, const std::string& source)
    {
        nettest::TlsPeer tls(port, source);
        bool go = false;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            go = tls.ready() && m_running;
            if (go)
                peer.fd = tls.socket().fd();
        }
        if (go) {
            ++m_begun;
            send(tls);
        }
        // The session closes with `tls`: stop no longer shuts it down.
        std::lock_guard<std::mutex> guard(m_lock);
        peer.fd = -1;
        ++m_done;
    }

    void send(nettest::TlsPeer& tls)
    {
        switch (m_shape.sending) {
        case Sending::Fast:
            if (!m_honest) {
                while (m_running && tls.write(m_frame)) {
                }
                return;
            }
            if (!tls.write(m_frame))
                return;
            break;
        case Sending::WholeHalfClosed:
            if (!tls.write(m_frame))
                return;
            tls.socket().shutdownWrite();
            break;
        case Sending::Trickled:
            // A chunk of a second's minimum each second: the peer's own
            // pace, cut short when the service ends the session.
            for (std::size_t sent = 0; sent < m_frame.size() && m_running; sent += kMinRate) {
                if (sent > 0 && tls.endedWithin(1s))
                    return;
                if (!tls.write(m_frame.substr(sent, kMinRate)))
                    return;
            }
            break;
        }
        if (m_honest && tls.read(kNxWaitBound).find("hubnodeVersion") != std::string::npos)
            ++m_answered;
    }

    const Shape m_shape;
    const bool m_honest;
    std::string m_frame;
    std::vector<std::unique_ptr<Peer>> m_peers;
    std::mutex m_lock;
    std::atomic<bool> m_running{true};
    std::atomic<unsigned> m_begun{0};
    std::atomic<unsigned> m_done{0};
    std::atomic<unsigned> m_answered{0};
};

class NxHubdFrameBudgetTest : public NxHubE2ETest {
protected:
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = " + std::to_string(kCap) +
               "\nnMaxSessionsPerAddress = " + std::to_string(kPerAddress) +
               "\nnMaxHandshakesPerAddress = 4\nnHandshakeTimeout = 30\nnFirstFrameTimeout = 1\n"
               "nIdleTimeout = 60\nnFrameTimeout = 2\nnMinFrameRate = 4096\nnReceiveTimeout = 8\n"
               "nMaxFrameSize = 262144\nnFrameBudget = 1048576\nnFrameBudgetPerAddress = 262144\n";
    }

    void SetUp() override
    {
        // An attacker writes on until its session is ended: a write on a
        // session the service has closed fails, it does not end the tests.
        std::signal(SIGPIPE, SIG_IGN);
        NxHubE2ETest::SetUp();
        ASSERT_NO_FATAL_FAILURE(nettest::loadDomainTls(var("certs/domain-ca.pem"), m_tls));
        // The service's base: its threads and descriptors once a query over
        // each transport has been answered.
        ASSERT_TRUE(queryFrom("127.0.0.200") >= 0ms);
        ASSERT_TRUE(localQuery() >= 0ms);
        ASSERT_TRUE(nxWaitUntil([&] { return nettest::openSessionsIn(networkLog()) == 0; }));
        m_threads = nettest::threadsOf(m_hub->pid());
        m_descriptors = descriptorsOf(m_hub->pid());
    }

    std::string networkLog() const { return slurpFile(var("log/NxNetwork.log")); }
    // What the network log gained since the shape began.
    std::string shapeLog() const { return networkLog().substr(std::min(m_logFrom, networkLog().size())); }

    // How long a version query from `source` over TLS took to be answered;
    // negative when it was not.
    std::chrono::milliseconds queryFrom(const std::string& source)
    {
        const auto began = Clock::now();
        nettest::TlsSession session(m_hub->port, source, *m_tls);
        if (!session.ready())
            return -1ms;
        auto request = nettest::versionQuery();
        auto answer = session.client->ask(request);
        if (!answer || !nettest::refusalOf(*answer).empty())
            return -1ms;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    }
    std::chrono::milliseconds localQuery()
    {
        const auto began = Clock::now();
        nettest::Client local = nettest::Client::local(var("socket/nxhub.sock"), 20s);
        auto request = nettest::versionQuery();
        auto answer = local.ask(request);
        if (!answer || !nettest::refusalOf(*answer).empty())
            return -1ms;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    }

    // Whether the service is back at its base threads and descriptors.
    bool atBase()
    {
        return nxWaitUntil([&] {
            return nettest::threadsOf(m_hub->pid()) <= m_threads && descriptorsOf(m_hub->pid()) <= m_descriptors;
        });
    }

    // The lines of the network log that name `peer` ("127.0.0.201:").
    std::vector<std::string> linesOf(const std::string& peer) const
    {
        std::vector<std::string> found;
        std::istringstream log(shapeLog());
        for (std::string line; std::getline(log, line);)
            if (line.find(peer) != std::string::npos)
                found.push_back(line);
        return found;
    }

    // One shape: the attack with the probes, then its honest twin.
    void runShape(const Shape& shape)
    {
        SCOPED_TRACE(shape.name);
        const unsigned sessions = shape.addresses * shape.sessions;
        const bool capFull = sessions >= kCap;
        m_logFrom = networkLog().size();
        {
            Crowd attackers(m_hub->port, shape, false, 1);
            ASSERT_TRUE(nxWaitUntil([&] { return attackers.begun() == sessions; }))
                << attackers.begun() << " of " << sessions << " sessions began";
            // The budget is taken before the probes come: with more
            // addresses than the honest frame's bound sending frame after
            // frame, frames wait for room.
            if (shape.addresses > kHonestCompletesUpTo && shape.announced <= kMaxFrame &&
                shape.sending == Sending::Fast) {
                ASSERT_TRUE(nxWaitUntil([&] { return shapeLog().find("waits for room") != std::string::npos; }));
            }

            // A small query from another address: at once while the cap has
            // room, once a session gave way (its frame waited the frame's
            // time for room, or it was idle) when it is full.
            const auto small = queryFrom("127.0.0.200");
            EXPECT_GE(small.count(), 0) << "the small query was answered";
            // (Peers that keep every session busy at the minimum rate hold
            // the cap until their receive time.)
            EXPECT_LE(small, !capFull                             ? 5s
                             : shape.sending == Sending::Trickled ? kReceiveTimeout + 5s
                                                                  : kFrameTimeout + 5s)
                << "the small query's time";
            const auto local = localQuery();
            EXPECT_GE(local.count(), 0) << "the local socket answered";
            EXPECT_LE(local, 5s) << "the local socket's time";

            // The honest frame of half the share from another address.
            const auto began = Clock::now();
            auto honest = std::async(std::launch::async, [&] {
                nettest::TlsPeer peer(m_hub->port, "127.0.0.201");
                return peer.ready() && peer.write(queryFrame(kHonestFrame)) &&
                       peer.read(kNxWaitBound).find("hubnodeVersion") != std::string::npos;
            });
            ASSERT_EQ(honest.wait_for(kNxWaitBound), std::future_status::ready);
            const bool served = honest.get();
            const auto took = Clock::now() - began;
            std::string waited;
            for (const std::string& line : linesOf("127.0.0.201:"))
                if (line.find("waits for room") != std::string::npos)
                    waited = line;
            if (shape.addresses <= kHonestCompletesUpTo && !capFull) {
                EXPECT_TRUE(served) << "the honest frame was answered";
                EXPECT_EQ(waited, "") << "the honest frame found room at once";
                // A wall-clock bound kept: the row's claim is that the frame
                // found room at once, so it is read as fast as it is sent.
                EXPECT_LE(took, 10s) << "the honest frame's time";
            } else if (!served) {
                // Refused at its deadline, or given way to a newcomer: never
                // beyond its receive time (and the cap's give-way).
                bool reasoned = false;
                for (const std::string& line : linesOf("127.0.0.201:"))
                    reasoned = reasoned || line.find("bytes of a frame found room within 8 s") != std::string::npos ||
                               line.find("its frame has waited for room in the frame budget") != std::string::npos;
                EXPECT_TRUE(reasoned) << "the honest frame ended with its reason";
                // A wall-clock bound kept: the frame ends by the service's own
                // deadlines, which are what the row shows.
                EXPECT_LE(took, kReceiveTimeout + kFrameTimeout + 10s) << "the honest frame's time";
            }
            attackers.stop();
        }
        EXPECT_TRUE(atBase()) << nettest::threadsOf(m_hub->pid()) << " threads (" << m_threads << " before), "
                              << descriptorsOf(m_hub->pid()) << " descriptors (" << m_descriptors << " before)";

        // The honest twin: as many peers, each with one frame, all answered.
        {
            Crowd twins(m_hub->port, shape, true, 1);
            ASSERT_TRUE(twins.allDone());
            EXPECT_EQ(twins.answered(), sessions) << "frames of the honest twin answered";
        }
        EXPECT_TRUE(atBase()) << "after the honest twin: " << nettest::threadsOf(m_hub->pid()) << " threads ("
                              << m_threads << " before), " << descriptorsOf(m_hub->pid()) << " descriptors ("
                              << m_descriptors << " before), " << nettest::openSessionsIn(networkLog())
                              << " sessions open";
    }

    std::shared_ptr<const NXNetTlsContext> m_tls;
    int m_threads = 0;
    int m_descriptors = 0;
    std::size_t m_logFrom = 0;
};

TEST_F(NxHubdFrameBudgetTest, FewAddressesFillingTheBudgetKeepNoRequestWaiting)
{
    const Shape shapes[] = {
        {"1 address, 1 session, frames of the share as fast as they go", 1, 1, kShare, Sending::Fast},
        {"1 address, 4 sessions, frames of the share as fast as they go", 1, kPerAddress, kShare, Sending::Fast},
        {"2 addresses, 1 session, a frame of the share whole and half-closed", 2, 1, kShare, Sending::WholeHalfClosed},
        {"2 addresses, 4 sessions, frames announcing the whole budget as fast as they go", 2, kPerAddress, kBudget,
         Sending::Fast},
        {"4 addresses (the divisor), 1 session, frames of the share as fast as they go", kDivisor, 1, kShare,
         Sending::Fast},
        {"4 addresses, 4 sessions, a frame of the share whole and half-closed", kDivisor, kPerAddress, kShare,
         Sending::WholeHalfClosed},
    };
    for (const Shape& shape : shapes)
        runShape(shape);
}

TEST_F(NxHubdFrameBudgetTest, ManyAddressesFillingTheBudgetKeepNoSmallRequestWaiting)
{
    const Shape shapes[] = {
        {"24 addresses, 1 session, frames of the share as fast as they go", 24, 1, kShare, Sending::Fast},
        {"39 addresses (the cap less one), 1 session, frames of the share as fast as they go", kCap - 1, 1, kShare,
         Sending::Fast},
        {"39 addresses, 1 session, a frame of the share whole and half-closed", kCap - 1, 1, kShare,
         Sending::WholeHalfClosed},
    };
    for (const Shape& shape : shapes)
        runShape(shape);
}

TEST_F(NxHubdFrameBudgetTest, FramesTrickledAtTheMinimumRateKeepNoRequestWaiting)
{
    const Shape shapes[] = {
        {"1 address, 4 sessions, frames of the share trickled", 1, kPerAddress, kShare, Sending::Trickled},
        {"4 addresses, 1 session, a frame of the share trickled", kDivisor, 1, kShare, Sending::Trickled},
        {"39 addresses, 1 session, a frame of the share trickled", kCap - 1, 1, kShare, Sending::Trickled},
    };
    for (const Shape& shape : shapes)
        runShape(shape);
}

TEST_F(NxHubdFrameBudgetTest, AddressesFillingTheCapAndTheBudgetKeepNoNewcomerWaiting)
{
    const Shape shapes[] = {
        // Not a row: the cap full of sessions whose frames keep finding room
        // frame after frame. Those sessions are being served, and served
        // sessions never give way, so whether a newcomer gets in depends on
        // whether one of their frames waits its frame time for room, which
        // the machine's pace decides; the bound there is the cap.
        {"40 addresses, 1 session, a frame of the share whole and half-closed", kCap, 1, kShare,
         Sending::WholeHalfClosed},
        {"10 addresses, 4 sessions (the cap), a frame of the share trickled", kCap / kPerAddress, kPerAddress, kShare,
         Sending::Trickled},
    };
    for (const Shape& shape : shapes)
        runShape(shape);
}

} // namespace
