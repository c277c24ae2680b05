// What a session does, for the listener: its activity, whether it waits for
// its peer (and gives way), and the waits of a request that watch the peer.
#include "platform/net/CNxNetwork.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/NXNetSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A frame's (or an upload's) average rate is judged once it is this old:
// before, its first bytes may still be on their way.
constexpr std::chrono::seconds kRateJudgedAfter{1};

} // namespace

int CNxNetwork::WakeDescriptor()
{
    if (m_roomWake < 0)
        m_roomWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return m_roomWake;
}

int CNxNetwork::AwaitWhileServing(Clock::time_point deadline, bool idle)
{
    if (m_lastError != NXNET_OK)
        return m_lastError;
    if (idle && !setActivity(kIdle))
        return Fail(NXNET_BUSY, "the session gave way");
    // The request has come whole: only the peer's end (or failure) is
    // watched on the socket. A peer that shuts its side down has left: it
    // can send no further request, and its answer is not awaited.
    pollfd entries[3] = {{m_roomWake, POLLIN, 0}, {m_stopSignal, POLLIN, 0}, {m_socket, POLLRDHUP, 0}};
    int rc = NXNET_OK;
    for (;;) {
        const int ready = ::poll(entries, 3, NxNetPollTimeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            rc = Fail(NXNET_IO_ERROR, "cannot wait for the session: " + NxNetErrorText(errno));
            break;
        }
        if (ready == 0)
            break;
        if (entries[1].revents != 0) {
            rc = Fail(NXNET_STOPPED, "the service is stopping");
            break;
        }
        if (entries[2].revents != 0) {
            rc = Fail(NXNET_CLOSED, "the peer left while its request waited");
            break;
        }
        if (entries[0].revents != 0) {
            std::uint64_t count = 0;
            while (::read(m_roomWake, &count, sizeof count) < 0 && errno == EINTR) {
            }
            break;
        }
    }
    if (idle && !setActivity(kBusy) && rc == NXNET_OK)
        rc = Fail(NXNET_BUSY, "the session gave way");
    return rc;
}

void CNxNetwork::beginProgress()
{
    m_progressBegin.store(Clock::now().time_since_epoch().count());
    m_progressBytes.store(0);
}

bool CNxNetwork::setActivity(int activity)
{
    // The time first, so that whoever sees the new activity sees its time.
    m_activitySince.store(Clock::now().time_since_epoch().count());
    int current = m_activity.load();
    while (current != kGaveWay)
        if (m_activity.compare_exchange_weak(current, activity))
            return true;
    return false;
}

bool CNxNetwork::WaitsForPeer(Clock::time_point& since) const
{
    const int activity = m_activity.load();
    since = Clock::time_point(Clock::duration(m_activitySince.load()));
    if (activity == kIdle)
        return true;
    if (activity != kInFrame)
        return false;
    // A frame, or an upload (between its chunks too), has stalled when no
    // byte has come for the frame's time, or when it arrives below the
    // minimum rate on average since it began (judged once it is a second
    // old: its first bytes may still be on their way before).
    const Clock::time_point now = Clock::now();
    if (now - since >= silence())
        return true;
    if (m_limits.minFrameRate == 0)
        return false;
    const Clock::time_point begun(Clock::duration(m_progressBegin.load()));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - begun);
    if (elapsed < kRateJudgedAfter)
        return false;
    const auto bytes = static_cast<unsigned long long>(m_progressBytes.load());
    return bytes * 1000 <
           static_cast<unsigned long long>(m_limits.minFrameRate) * static_cast<unsigned long long>(elapsed.count());
}

bool CNxNetwork::WaitsForRoom(Clock::time_point& since) const
{
    if (m_activity.load() != kAwaitingRoom)
        return false;
    since = Clock::time_point(Clock::duration(m_activitySince.load()));
    return Clock::now() - since >= silence();
}

std::chrono::milliseconds CNxNetwork::silence() const
{
    return m_limits.frameTimeout > m_limits.frameTimeout.zero() ? m_limits.frameTimeout : m_limits.timeout;
}

bool CNxNetwork::GiveWay(bool always)
{
    int current = m_activity.load();
    for (;;) {
        Clock::time_point since;
        if (current == kGaveWay || (!always && !WaitsForPeer(since) && !WaitsForRoom(since)))
            return false;
        if (m_activity.compare_exchange_weak(current, kGaveWay))
            break;
    }
    // A wait for room may no longer watch the socket (its peer sent all it
    // will): it is woken through its own descriptor, made before the session
    // began to wait.
    if (current == kAwaitingRoom) {
        const std::uint64_t one = 1;
        while (::write(m_roomWake, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // A session that gave way under the session cap is told of at the
    // default level; a connection that gave way in its handshake only when
    // debugging (a flood of them would fill the log).
    m_gaveWayLevel.store(always ? 2 : 1);
    // The session's own thread, waiting on the socket, sees it end.
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
    return true;
}
