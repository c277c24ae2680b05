// The serving side of the install protocol: starting and stopping the
// listener, accepting connections and serving each session on its thread.
#include "platform/net/CNxNetworkListener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <system_error>
#include <utility>

#include "platform/base/NxFaultInjection.h"
#include "platform/net/CNxNetworkListenerInternal.h"
#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetSocket.h"

namespace {

using nxnet_listener::closeFd;
using nxnet_listener::signal;

void drain(int eventFd)
{
    std::uint64_t count = 0;
    while (::read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

std::string localPeerName(int socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return "local socket";
    return "local socket pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid);
}

} // namespace

CNxNetworkListener::CNxNetworkListener(NXNetSettings settings, SessionHandler handler)
    : m_settings(std::move(settings)), m_handler(std::move(handler))
{
}

CNxNetworkListener::~CNxNetworkListener()
{
    Stop();
}

bool CNxNetworkListener::Start(std::string& error)
{
    std::lock_guard<std::mutex> stopGuard(m_stopLock);
    if (m_started) {
        error = "the listener was started already";
        return false;
    }
    const NXNetSettings& s = m_settings;
    if (s.tcpAddress.empty() && s.socketPath.empty())
        error = "neither a TCP address nor a local socket is configured";
    else if (s.tcpPort > 65535)
        error = "TCP port " + std::to_string(s.tcpPort) + " is not a port number";
    else if (!s.tcpAddress.empty() && !s.tls && !s.plainTcp)
        error = "TCP sessions are encrypted, but no certificate is given for them";
    else if (s.tls && !s.tls->isServer())
        error = "the TLS context is not a serving side's";
    else if (!s.tcpAddress.empty() && s.maxTcpSessions == 0)
        error = "the TCP session cap is 0";
    else if (!s.tcpAddress.empty() && s.maxSessionsPerAddress == 0)
        error = "the cap of sessions per address is 0";
    else if (!s.tcpAddress.empty() && s.maxHandshakesPerAddress == 0)
        error = "the cap of handshakes per address is 0";
    else if (!s.tcpAddress.empty() && s.limits.handshakeTimeout <= s.limits.handshakeTimeout.zero())
        error = "the handshake time-out is 0";
    else if (!s.socketPath.empty() && s.maxLocalSessions == 0)
        error = "the local session cap is 0";
    else if (s.limits.maxFrameSize <= NXNET_FRAME_HEADER_SIZE || s.limits.maxFrameSize > UINT32_MAX)
        error = "maximum frame size of " + std::to_string(s.limits.maxFrameSize) + " bytes is out of range";
    else if (s.limits.maxAnswerSize <= NXNET_FRAME_HEADER_SIZE || s.limits.maxAnswerSize > UINT32_MAX)
        error = "answer limit of " + std::to_string(s.limits.maxAnswerSize) + " bytes is out of range";
    // One address holds at most half of the budget (the other half stays
    // free for other addresses), and at most its share: a largest frame
    // must fit in both.
    else if (s.frameBudget / 2 < s.limits.maxFrameSize)
        error = "the frame budget of " + std::to_string(s.frameBudget) +
                " bytes is less than twice the maximum frame size of " + std::to_string(s.limits.maxFrameSize) +
                " bytes";
    else if (s.frameBudgetPerAddress < s.limits.maxFrameSize)
        error = "the frame budget per address of " + std::to_string(s.frameBudgetPerAddress) +
                " bytes is smaller than the maximum frame size of " + std::to_string(s.limits.maxFrameSize) + " bytes";
    else if (s.limits.timeout <= std::chrono::milliseconds::zero())
        error = "the receive time-out is 0";
    else if (s.limits.idleTimeout < std::chrono::milliseconds::zero())
        error = "the idle time-out is negative";
    else if (s.ipv6PrefixLength == 0 || s.ipv6PrefixLength > 128)
        error = "the IPv6 prefix length of " + std::to_string(s.ipv6PrefixLength) + " is not between 1 and 128";
    if (!error.empty())
        return false;

    // Room kept for small frames: one for every TCP session, each reading
    // one frame at a time, so that small requests never wait behind the
    // larger frames of others.
    const std::size_t smallFrame = s.smallFrameSize();
    m_budget = std::make_unique<NXNetFrameBudget>(s.frameBudget, s.frameBudgetPerAddress, smallFrame,
                                                  s.tcpAddress.empty() ? 0 : smallFrame * s.maxTcpSessions);
    m_stopSignal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool ok = m_stopSignal >= 0 && m_wake >= 0;
    if (!ok)
        error = "cannot make the listener's signals: " + NxNetErrorText(errno);
    m_failedTransport.reset();
    if (ok && !s.tcpAddress.empty() && !openTcp(error)) {
        m_failedTransport = NXNetTransport::Tcp;
        ok = false;
    }
    if (ok && !s.socketPath.empty() && !openLocal(error)) {
        m_failedTransport = NXNetTransport::Local;
        ok = false;
    }
    if (ok) {
        try {
            m_acceptThread = std::thread(&CNxNetworkListener::acceptLoop, this);
        } catch (const std::system_error& e) {
            error = std::string("cannot start the listener's thread: ") + e.what();
            ok = false;
        }
    }
    if (!ok) {
        closeListeners();
        closeFd(m_stopSignal);
        closeFd(m_wake);
        return false;
    }
    m_started = true;
    std::string where;
    if (!m_tcpEndpoint.empty())
        where = "TCP " + m_tcpEndpoint + " (" +
                (!s.tls       ? "plain TCP"
                 : s.plainTcp ? "encrypted, plain TCP from loopback"
                              : "encrypted") +
                ", at most " + std::to_string(s.maxTcpSessions) + " sessions, " +
                std::to_string(s.maxSessionsPerAddress) + " per address, " + std::to_string(s.maxHandshakesPerAddress) +
                " in their handshake per address)";
    if (!s.socketPath.empty())
        where += (where.empty() ? "" : " and ") +
                 ("local socket " + s.socketPath + " (at most " + std::to_string(s.maxLocalSessions) + " sessions)");
    NxNetLog(0,
             "Serving install-protocol sessions on %s; frames being read take at most %zu bytes together, "
             "%zu from one TCP address, and frames of TCP peers of at most %zu bytes %zu more kept for them",
             where.c_str(), s.frameBudget, s.frameBudgetPerAddress, m_budget->smallFrame(), m_budget->kept());
    return true;
}

void CNxNetworkListener::acceptLoop()
{
    bool tcpAtCap = false;
    bool localAtCap = false;
    for (;;) {
        reap(false);
        bool tcpRoom;
        bool localRoom;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // With TLS, new connections are always taken: a handshake gives
            // way when they are at their cap, and an idle session when the
            // sessions are (endHandshake).
            tcpRoom = m_settings.tls != nullptr || m_activeTcp < m_settings.maxTcpSessions;
            localRoom = m_activeLocal < m_settings.maxLocalSessions;
        }
        if (m_tcpListener >= 0 && !tcpRoom && !tcpAtCap)
            NxNetLog(1, "%u TCP sessions are open, the most allowed; new TCP connections wait until one ends",
                     m_settings.maxTcpSessions);
        if (m_localListener >= 0 && !localRoom && !localAtCap)
            NxNetLog(1,
                     "%u local-socket sessions are open, the most allowed; new local connections wait until one ends",
                     m_settings.maxLocalSessions);
        tcpAtCap = !tcpRoom;
        localAtCap = !localRoom;

        // A transport at its cap is not watched: its new connections wait in
        // its listener's queue, and the other transport is served meanwhile.
        pollfd entries[4] = {{m_stopSignal, POLLIN, 0}, {m_wake, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (tcpRoom)
            entries[2].fd = m_tcpListener;
        if (localRoom)
            entries[3].fd = m_localListener;
        if (::poll(entries, 4, -1) < 0) {
            if (errno != EINTR) {
                NxNetLog(-1, "Waiting for connections failed: %s", NxNetErrorText(errno).c_str());
                ::usleep(100000);
            }
            continue;
        }
        if (entries[0].revents != 0)
            return;
        if (entries[1].revents != 0)
            drain(m_wake);
        if (entries[2].revents != 0)
            acceptOne(m_tcpListener, NXNetTransport::Tcp);
        if (entries[3].revents != 0)
            acceptOne(m_localListener, NXNetTransport::Local);
    }
}

void CNxNetworkListener::acceptOne(int listener, NXNetTransport transport)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (transport == NXNetTransport::Tcp ? !m_settings.tls && m_activeTcp >= m_settings.maxTcpSessions
                                             : m_activeLocal >= m_settings.maxLocalSessions)
            return;
    }
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
            return;
        NxNetLog(-1, "Cannot accept a connection: %s", NxNetErrorText(errno).c_str());
        // Out of descriptors or memory: give sessions a moment to end rather
        // than spin on a connection that cannot be taken.
        ::usleep(100000);
        return;
    }
    std::string peerName = transport == NXNetTransport::Tcp ? NxNetAddressText(reinterpret_cast<sockaddr*>(&peer), size)
                                                            : localPeerName(fd);
    auto session = std::make_unique<Session>();
    session->transport = transport;
    if (transport == NXNetTransport::Tcp) {
        // One address may not take every TCP session: a connection beyond
        // its cap is closed at once rather than left in the queue, where it
        // would hold up the connections of other addresses.
        session->address = NxNetAddressKey(reinterpret_cast<const sockaddr*>(&peer), size, m_settings.ipv6PrefixLength);
        session->loopback = NxNetIsLoopback(reinterpret_cast<const sockaddr*>(&peer)) &&
                            NxFaultInjection::check(NXNET_OP_LOOPBACK_PEER) == 0;
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_perAddress.find(session->address);
        if (found != m_perAddress.end() && found->second.sessions >= m_settings.maxSessionsPerAddress) {
            // Logged once while the address stays at its cap: a peer that
            // keeps connecting does not fill the log.
            NxNetLog(found->second.refusalLogged ? 2 : 1,
                     "Connection from %s closed: %u sessions from %s are open, the most allowed per address",
                     peerName.c_str(), m_settings.maxSessionsPerAddress, session->address.c_str());
            found->second.refusalLogged = true;
            ::close(fd);
            return;
        }
        // Nor may one address hold more than its few connections that have
        // not opened their sessions yet.
        if (m_settings.tls && found != m_perAddress.end() &&
            found->second.handshakes >= m_settings.maxHandshakesPerAddress) {
            NxNetLog(2,
                     "Connection from %s closed: %u connections from %s are in their handshake, the most allowed "
                     "per address",
                     peerName.c_str(), m_settings.maxHandshakesPerAddress, session->address.c_str());
            ::close(fd);
            return;
        }
        // The handshakes of all addresses together are at their cap: the
        // oldest of the address with the most gives way, so that a new peer
        // never waits behind the stalled handshakes of others.
        if (m_settings.tls && m_handshakes >= m_settings.maxTcpSessions)
            giveWayToNewHandshake(session->address);
        // Without a TLS context there is no handshake to wait for: the
        // session is served at once.
        session->handshaking = m_settings.tls != nullptr;
    }
    // The deadlines of a first frame and of a frame's rate are for remote
    // peers: the local socket's sessions are the operators'.
    NXNetLimits limits = m_settings.limits;
    if (transport == NXNetTransport::Local) {
        limits.firstFrameTimeout = limits.firstFrameTimeout.zero();
        limits.frameTimeout = limits.frameTimeout.zero();
    }
    session->network = std::make_unique<CNxNetwork>(fd, transport, true, std::move(peerName), limits, m_stopSignal,
                                                    m_budget.get(), session->address);
    Session* started = session.get();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        count(*session, true);
        m_sessions.push_back(std::move(session));
    }
    try {
        if (int rc = NxFaultInjection::check("CNxNetworkListener::startSession"))
            throw std::system_error(rc, std::generic_category());
        started->thread = std::thread(&CNxNetworkListener::serve, this, started);
    } catch (const std::system_error& e) {
        NxNetLog(-1, "Cannot start a thread for the session with %s: %s", started->network->GetPeerName().c_str(),
                 e.what());
        started->network->Fail(NXNET_IO_ERROR, "no thread to serve it");
        std::lock_guard<std::mutex> guard(m_lock);
        count(*started, false);
        started->done = true;
    }
}

void CNxNetworkListener::serve(Session* session)
{
    CNxNetwork* network = session->network.get();
    NxNetLog(2, "Session with %s started", network->GetPeerName().c_str());
    // A TCP peer speaks TLS, or plain TCP where that is allowed.
    std::string plainRefusal;
    if (!m_settings.plainTcp)
        plainRefusal = "a session in plain TCP is refused: this service takes TCP sessions encrypted only";
    else if (!session->loopback)
        plainRefusal = "a session in plain TCP is refused: plain TCP is taken from loopback addresses only";
    bool admitted =
        session->transport != NXNetTransport::Tcp || network->Negotiate(m_settings.tls.get(), plainRefusal) == NXNET_OK;
    // Only this thread changes the mark once the session is served.
    if (session->handshaking)
        admitted = endHandshake(*session, admitted) && admitted;
    // The handler is the host's code: nothing it throws may take the process
    // down with it.
    try {
        if (admitted)
            m_handler(network);
    } catch (const std::exception& e) {
        NxNetLog(-1, "The handler of the session with %s failed: %s", network->GetPeerName().c_str(), e.what());
    } catch (...) {
        NxNetLog(-1, "The handler of the session with %s failed", network->GetPeerName().c_str());
    }
    network->Fail(NXNET_CLOSED, "the session is over");
    network->EndFrame();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        count(*session, false);
        if (session->evictedFor != nullptr)
            session->evictedFor->victim = nullptr;
        session->evictedFor = nullptr;
        session->done = true;
    }
    signal(m_wake);
}

void CNxNetworkListener::reap(bool all)
{
    std::list<std::unique_ptr<Session>> ended;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            auto next = std::next(it);
            if (all || (*it)->done)
                ended.splice(ended.end(), m_sessions, it);
            it = next;
        }
    }
    for (auto& session : ended)
        if (session->thread.joinable())
            session->thread.join();
}

void CNxNetworkListener::Stop()
{
    std::lock_guard<std::mutex> stopGuard(m_stopLock);
    if (!m_started || m_stopped)
        return;
    m_stopped = true;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_tcpRoom.notify_all();
    signal(m_stopSignal);
    m_budget->stop();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    closeListeners();
    reap(true);
    closeFd(m_stopSignal);
    closeFd(m_wake);
    NxNetLog(0, "Stopped serving install-protocol sessions");
}

std::size_t CNxNetworkListener::GetSessionCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_activeTcp + m_handshakes + m_activeLocal;
}

std::size_t CNxNetworkListener::GetSessionsWaitingForPeer() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::size_t waiting = 0;
    std::chrono::steady_clock::time_point since;
    for (const auto& session : m_sessions)
        if (!session->done && session->transport == NXNetTransport::Tcp && !session->handshaking &&
            session->network->WaitsForPeer(since))
            ++waiting;
    return waiting;
}

std::size_t CNxNetworkListener::GetSessionsWaitingForRoom() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::size_t waiting = 0;
    std::chrono::steady_clock::time_point since;
    for (const auto& session : m_sessions)
        if (!session->done && session->transport == NXNetTransport::Tcp && !session->handshaking &&
            session->network->WaitsForRoom(since))
            ++waiting;
    return waiting;
}
