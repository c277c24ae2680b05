// Receiving a frame on a session: its bytes as they arrive, taken from the
// frame budget (waiting for room there), within the frame's deadlines and rate.
#include "platform/net/CNxNetwork.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>

#include "platform/net/NXNetFrameBuffer.h"
#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Most bytes of a frame read (and taken from the frame budget) at once.
constexpr std::size_t kReadChunk = 64u << 10;

} // namespace

int CNxNetwork::noFrameBytes(ssize_t n, std::size_t done, std::size_t frameSize, Clock::time_point deadline)
{
    // A frame that has begun has until its deadline, which the bytes that
    // came push on.
    if (done > 0)
        deadline = frameDeadline(done);
    if (n == 0) {
        if (done == 0)
            return Fail(NXNET_CLOSED, "the peer closed the session");
        return Fail(NXNET_TRUNCATED, "the peer closed the session in the middle of a frame (" + std::to_string(done) +
                                         " of " + std::to_string(frameSize) + " bytes)");
    }
    if (errno == EINTR)
        return NXNET_OK;
    if (errno == ECONNRESET && done == 0)
        return Fail(NXNET_CLOSED, "the peer reset the session");
    if (errno == ECONNRESET)
        return Fail(NXNET_TRUNCATED, "the peer reset the session in the middle of a frame");
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return Fail(NXNET_IO_ERROR, "cannot read from the session: " + ioErrorText(errno));
    // A stop ends the wait whether or not a frame has begun: a peer that
    // sends a frame slowly does not hold the stop up.
    switch (waitFor(pending(Wait::Read), deadline, true)) {
    case NXNET_OK:
        return NXNET_OK;
    case NXNET_STOPPED:
        if (done == 0)
            return Fail(NXNET_STOPPED, "the service is stopping");
        return Fail(NXNET_STOPPED, "the service is stopping; " + std::to_string(done) + " of " +
                                       std::to_string(frameSize) + " bytes of a frame had come");
    case NXNET_TIMED_OUT:
        if (done == 0)
            return Fail(NXNET_TIMED_OUT, "no message within " + NxNetDurationText(m_idleWait));
        {
            // A frame that went without a byte for the frame's time.
            const Clock::time_point lastByte(Clock::duration(m_activitySince.load()));
            if (m_limits.frameTimeout > m_limits.frameTimeout.zero() && deadline >= lastByte + m_limits.frameTimeout &&
                deadline < m_frameStart + m_limits.timeout)
                return Fail(NXNET_TRUNCATED, "no byte of a frame came for " + NxNetDurationText(m_limits.frameTimeout) +
                                                 " (" + std::to_string(done) + " of " + std::to_string(frameSize) +
                                                 " bytes had come)");
            // At the ceiling, the receive time-out; else the frame's own
            // time, with what its bytes and its waits for room added.
            const bool ceiling = deadline >= m_frameStart + m_limits.timeout;
            const auto span = ceiling ? m_limits.timeout
                                      : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - m_frameStart);
            std::string rate;
            if (!ceiling)
                rate = " (a frame has " + NxNetDurationText(m_limits.frameTimeout) +
                       (m_limits.minFrameRate > 0 ? ", and one more second for every " +
                                                        std::to_string(m_limits.minFrameRate) + " bytes that came"
                                                  : std::string()) +
                       ")";
            return Fail(NXNET_TRUNCATED, "only " + std::to_string(done) + " of " + std::to_string(frameSize) +
                                             " bytes of a frame came within " + NxNetDurationText(span) + rate);
        }
    default:
        return Fail(NXNET_IO_ERROR, "cannot wait for the session: " + NxNetErrorText(errno));
    }
}

int CNxNetwork::readFrameBytes(char* into, std::size_t size, std::size_t frameDone, std::size_t frameSize,
                               Clock::time_point deadline)
{
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = readSome(into + got, size - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            m_activitySince.store(Clock::now().time_since_epoch().count());
            m_progressBytes.fetch_add(static_cast<std::size_t>(n));
            continue;
        }
        if (int rc = noFrameBytes(n, frameDone + got, frameSize, deadline))
            return rc;
    }
    return NXNET_OK;
}

int CNxNetwork::awaitFrameBytes(std::size_t& available, std::size_t frameDone, std::size_t frameSize,
                                Clock::time_point deadline)
{
    while (m_tls != nullptr) {
        // Decrypted bytes waiting in the TLS connection, else the next
        // record's (a peek reads and decrypts one record, or tells that the
        // peer closed or failed).
        if (const int buffered = SSL_pending(m_tls); buffered > 0) {
            available = static_cast<std::size_t>(buffered);
            return NXNET_OK;
        }
        char first = 0;
        ERR_clear_error();
        errno = 0;
        const ssize_t n = tlsResult(SSL_peek(m_tls, &first, 1));
        if (n > 0) {
            available = static_cast<std::size_t>(std::max(SSL_pending(m_tls), 1));
            return NXNET_OK;
        }
        if (int rc = noFrameBytes(n, frameDone, frameSize, deadline))
            return rc;
    }
    for (;;) {
        int queued = 0;
        const bool counted = ::ioctl(m_socket, FIONREAD, &queued) == 0;
        if (counted && queued > 0) {
            available = static_cast<std::size_t>(queued);
            return NXNET_OK;
        }
        // Nothing has come (or the count is not known): the peek tells
        // whether the peer closed or failed, or waits for bytes.
        char first = 0;
        ssize_t n = ::recv(m_socket, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0 && !counted) {
            available = 1;
            return NXNET_OK;
        }
        if (n > 0)
            continue;
        if (int rc = noFrameBytes(n, frameDone, frameSize, deadline))
            return rc;
    }
}

int CNxNetwork::takeFrameBytes(std::size_t wanted, std::size_t& taken, std::size_t frameDone, std::size_t frameSize,
                               Clock::time_point deadline)
{
    if (m_budget == nullptr) {
        taken = wanted;
        m_heldBytes += taken;
        return NXNET_OK;
    }
    auto reason = [this](NXNetFrameBudget::Take why) {
        if (why == NXNetFrameBudget::Take::OverShare)
            return "the frames from " + m_budgetAddress + " hold its share of " + std::to_string(m_budget->share()) +
                   " bytes of the frame budget";
        return "the frame budget of " + std::to_string(m_budget->size()) + " bytes is held by frames of other sessions";
    };
    // Told once a frame: a frame that waits for room is worth a line, each
    // of its chunks is not.
    auto waiting = [&](NXNetFrameBudget::Take why) {
        if (m_waitLogged)
            return;
        m_waitLogged = true;
        NxNetLog(2, "A frame of %zu bytes from %s waits for room: %s", frameSize, m_peerName.c_str(),
                 reason(why).c_str());
    };
    // The session waits in its own way for room, watching its peer: a peer
    // that leaves while its frame waits gives the session back at once.
    if (m_roomWake < 0 && !m_budgetAddress.empty())
        m_roomWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    NXNetFrameBudget::Waiter waiter;
    waiter.wake = m_roomWake;
    waiter.await = [&](Clock::time_point until) {
        // The wait counts from its beginning, whatever wakes it meanwhile:
        // a frame that has waited the frame's time may give way when the
        // sessions are full.
        if (m_activity.load() != kAwaitingRoom && !setActivity(kAwaitingRoom)) {
            m_roomWaitEnd = NXNET_BUSY;
            return false;
        }
        return awaitRoom(until, frameDone, frameSize);
    };
    m_peerSentAll = false;
    m_roomWaitEnd = NXNET_OK;
    const Clock::time_point asked = Clock::now();
    const NXNetFrameBudget::Take result =
        m_budget->take(m_frame, wanted, deadline, taken, waiting, m_roomWake >= 0 ? &waiter : nullptr);
    // The wait for room is the service's, not the peer's: the frame's rate
    // counts without it.
    const Clock::duration waited = Clock::now() - asked;
    m_frameBegin += waited;
    m_progressBegin.fetch_add(waited.count());
    setActivity(kInFrame);
    m_heldBytes += taken;
    if (result == NXNetFrameBudget::Take::Taken)
        return NXNET_OK;
    if (result == NXNetFrameBudget::Take::Stopped ||
        (result == NXNetFrameBudget::Take::Abandoned && m_roomWaitEnd == NXNET_STOPPED))
        return Fail(NXNET_STOPPED, "the service is stopping; " + std::to_string(frameDone) + " of " +
                                       std::to_string(frameSize) + " bytes of a frame had come");
    // (A session that gave way ends for that: Fail says so.)
    if (result == NXNetFrameBudget::Take::Abandoned)
        return Fail(NXNET_TRUNCATED, "the peer left while its frame waited for room in the frame budget (" +
                                         std::to_string(frameDone) + " of " + std::to_string(frameSize) +
                                         " bytes had come)");
    return Fail(NXNET_BUSY, "only " + std::to_string(m_heldBytes) + " of the " + std::to_string(frameSize) +
                                " bytes of a frame found room within " + NxNetDurationText(m_limits.timeout) + ": " +
                                reason(result));
}

bool CNxNetwork::awaitRoom(Clock::time_point deadline, std::size_t frameDone, std::size_t frameSize)
{
    // A session that gave way ends its wait at once (GiveWay writes to the
    // session's descriptor, and shuts its socket down).
    auto gaveWay = [this] {
        if (m_activity.load() != kGaveWay)
            return false;
        m_roomWaitEnd = NXNET_BUSY;
        return true;
    };
    // The frame's bytes wait in the socket, so that it is readable all the
    // while: only its peer's end (or failure) is watched there, until the
    // peer is known to have sent what it could.
    pollfd entries[3] = {
        {m_roomWake, POLLIN, 0}, {m_stopSignal, POLLIN, 0}, {m_peerSentAll ? -1 : m_socket, POLLRDHUP, 0}};
    while (!gaveWay()) {
        const int ready = ::poll(entries, 3, NxNetPollTimeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return true; // the deadline: the budget looks again, and refuses
        if (entries[1].revents != 0) {
            m_roomWaitEnd = NXNET_STOPPED;
            return false;
        }
        if (gaveWay())
            return false;
        if ((entries[2].revents & (POLLHUP | POLLERR)) != 0) {
            m_roomWaitEnd = NXNET_TRUNCATED;
            return false;
        }
        if ((entries[2].revents & POLLRDHUP) != 0) {
            // The peer sent all it will: the frame can still come whole when
            // the rest of it waits in the socket (over TLS, the bytes there
            // are more than what they carry).
            int queued = 0;
            if (::ioctl(m_socket, FIONREAD, &queued) != 0)
                queued = 0;
            const std::size_t buffered = m_tls != nullptr ? static_cast<std::size_t>(SSL_pending(m_tls)) : 0;
            if (static_cast<std::size_t>(queued) + buffered < frameSize - frameDone) {
                m_roomWaitEnd = NXNET_TRUNCATED;
                return false;
            }
            m_peerSentAll = true;
            entries[2].fd = -1;
        }
        if (entries[0].revents != 0) {
            std::uint64_t count = 0;
            while (::read(m_roomWake, &count, sizeof count) < 0 && errno == EINTR) {
            }
            return !gaveWay();
        }
    }
    return false;
}

Clock::time_point CNxNetwork::frameDeadline(std::size_t done) const
{
    const Clock::time_point ceiling = m_frameStart + m_limits.timeout;
    if (m_limits.frameTimeout <= m_limits.frameTimeout.zero())
        return ceiling;
    auto allowed = m_limits.frameTimeout;
    if (m_limits.minFrameRate > 0)
        allowed += std::chrono::milliseconds(static_cast<std::int64_t>(
            done / m_limits.minFrameRate * 1000 + done % m_limits.minFrameRate * 1000 / m_limits.minFrameRate));
    // Nor may a frame go without a byte for the frame's time, whatever came
    // before (a wait for room in the frame budget counts as a byte).
    const Clock::time_point lastByte(Clock::duration(m_activitySince.load()));
    return std::min({ceiling, m_frameBegin + allowed, lastByte + m_limits.frameTimeout});
}

void CNxNetwork::EndFrame()
{
    if (m_budget != nullptr)
        m_budget->end(m_frame);
    m_heldBytes = 0;
    m_waitLogged = false;
}

int CNxNetwork::ReceiveFrame(std::uint32_t& type, std::string& payload)
{
    EndFrame();
    if (m_lastError != NXNET_OK)
        return m_lastError;
    if (stopSignalled())
        return Fail(NXNET_STOPPED, "the service is stopping");

    // The wait for a frame has the idle time-out (the first frame of a
    // session its own, shorter one); the frame itself has its deadline,
    // counted from its first byte. Meanwhile the session waits for its peer:
    // idle, or in the middle of a frame.
    if (!setActivity(m_inTransfer ? kInFrame : kIdle))
        return Fail(NXNET_BUSY, "the session gave way");
    m_idleWait = !m_framesBegun && m_limits.firstFrameTimeout > m_limits.firstFrameTimeout.zero()
                     ? m_limits.firstFrameTimeout
                     : m_limits.idle();
    unsigned char header[NXNET_FRAME_HEADER_SIZE];
    char* const headerBytes = reinterpret_cast<char*>(header);
    if (int rc = readFrameBytes(headerBytes, 1, 0, NXNET_FRAME_HEADER_SIZE, Clock::now() + m_idleWait))
        return rc;
    if (!setActivity(kInFrame))
        return Fail(NXNET_BUSY, "the session gave way");
    m_framesBegun = true;
    m_frameStart = m_frameBegin = Clock::now();
    // A frame's rate counts from its first byte; an upload's from its
    // beginning, over all its chunks.
    if (!m_inTransfer) {
        beginProgress();
        m_progressBytes.store(1);
    }
    const Clock::time_point deadline = m_frameStart + m_limits.timeout;
    if (int rc = readFrameBytes(headerBytes + 1, sizeof header - 1, 1, NXNET_FRAME_HEADER_SIZE, deadline))
        return rc;
    const NXNetFrameHeader decoded = NXNetFrameHeader::decode(header);
    std::string why;
    if (int rc = decoded.check(m_limits.maxFrameSize, why))
        return Fail(rc, why);

    // The frame's bytes are taken from the frame budget as they arrive, the
    // header's first, and the payload's buffer grows with what arrived: a
    // header that announces much and sends little holds only what it sent,
    // in the budget and in memory.
    const std::size_t frameSize = NXNET_FRAME_HEADER_SIZE + decoded.length;
    if (m_budget != nullptr)
        m_frame = m_budget->begin(m_budgetAddress, frameSize);
    for (std::size_t taken = 0; m_heldBytes < NXNET_FRAME_HEADER_SIZE;)
        if (int rc = takeFrameBytes(NXNET_FRAME_HEADER_SIZE - m_heldBytes, taken, NXNET_FRAME_HEADER_SIZE, frameSize,
                                    deadline)) {
            EndFrame();
            return rc;
        }
    NXNetFrameBuffer bytes;
    auto fail = [this, &bytes](int rc) {
        if (!bytes.empty())
            OPENSSL_cleanse(bytes.data(), bytes.size());
        EndFrame();
        return rc;
    };
    std::size_t have = 0;
    while (have < decoded.length) {
        const std::size_t done = NXNET_FRAME_HEADER_SIZE + have;
        std::size_t arrived = 0;
        if (int rc = awaitFrameBytes(arrived, done, frameSize, deadline))
            return fail(rc);
        std::size_t taken = 0;
        if (int rc = takeFrameBytes(std::min({arrived, decoded.length - have, kReadChunk}), taken, done, frameSize,
                                    deadline))
            return fail(rc);
        // The buffer holds what arrived and the room of this read (more on
        // the heap, where it grows geometrically, never beyond the frame).
        if (have + taken > bytes.size())
            bytes.grow(have + taken, decoded.length);
        if (int rc = readFrameBytes(bytes.data() + have, taken, done, frameSize, deadline))
            return fail(rc);
        have += taken;
    }
    setActivity(kBusy);
    type = decoded.type;
    bytes.handTo(payload);
    return NXNET_OK;
}
