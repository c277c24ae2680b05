// The serving side of the install protocol: its settings, listening sockets,
// accepting and serving sessions, handshakes and giving way.
#include "platform/net/CNxNetworkListener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetSocket.h"

namespace {

constexpr const char* kSection = "Network";

void signal(int eventFd)
{
    const std::uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void drain(int eventFd)
{
    std::uint64_t count = 0;
    while (::read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool fillAddress(sockaddr_un& address, const std::string& path)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a service answers on the local socket at `path`.
bool answersOn(const std::string& path)
{
    sockaddr_un address;
    if (!fillAddress(address, path))
        return false;
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    bool answers = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return answers;
}

// How often a session that waits for room under the session cap looks again
// for a session that has become idle or stalled meanwhile.
constexpr std::chrono::milliseconds kLookAgain{250};

std::string localPeerName(int socket)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return "local socket";
    return "local socket pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid);
}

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

NXNetSettings NXNetSettings::FromConfiguration()
{
    NXNetSettings settings;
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

struct CNxNetworkListener::Session {
    std::unique_ptr<CNxNetwork> network;
    std::thread thread;
    NXNetTransport transport = NXNetTransport::Tcp;
    std::string address;   // TCP: the peer's address, the key of its cap and of its share of the frame budget
    bool loopback = false; // TCP: the peer's address is a loopback address
    // Guarded by the listener's m_lock:
    bool handshaking = false;       // TCP: in its handshake (or waiting for room after it)
    bool handshakeReleased = false; // TCP: no longer counted among the handshakes (it gave way)
    bool gaveWay = false;           // TCP: another peer took its place
    Session* victim = nullptr;      // TCP, waiting for room: the session that gives way to it
    Session* evictedFor = nullptr;  // TCP: the session waiting for room that it gives way to
    bool done = false;
};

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

    m_budget = std::make_unique<NXNetFrameBudget>(s.frameBudget, s.frameBudgetPerAddress);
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
             "%zu from one TCP address",
             where.c_str(), s.frameBudget, s.frameBudgetPerAddress);
    return true;
}

bool CNxNetworkListener::openTcp(std::string& error)
{
    const std::string& host = m_settings.tcpAddress;
    const std::string wanted =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(m_settings.tcpPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), std::to_string(m_settings.tcpPort).c_str(), &hints, &found); rc != 0) {
        error = "cannot listen on " + wanted + ": " + ::gai_strerror(rc);
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // Without encryption the TCP listener stays on loopback.
    if (!m_settings.tls && !NxNetIsLoopback(found->ai_addr)) {
        error = "cannot listen on " + wanted +
                ": without a certificate, plain TCP is served only on a loopback "
                "address";
        return false;
    }
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, found->ai_protocol);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        error = "cannot listen on " + wanted + ": " + NxNetErrorText(errno);
        closeFd(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
    m_tcpEndpoint = NxNetAddressText(reinterpret_cast<sockaddr*>(&bound), size);
    m_tcpPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    m_tcpListener = fd;
    return true;
}

bool CNxNetworkListener::openLocal(std::string& error)
{
    namespace fs = std::filesystem;
    const std::string& path = m_settings.socketPath;
    const std::string prefix = "cannot create the local socket " + path + ": ";
    sockaddr_un address;
    if (!fillAddress(address, path)) {
        error = prefix + "the path is too long";
        return false;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = prefix + "a file that is not a socket is in the way";
            return false;
        }
        if (answersOn(path)) {
            error = prefix + "another service is listening on it";
            return false;
        }
    }

    // The socket's own directory is made when missing, open to the
    // service's group (which may then reach the socket) and to nobody else.
    // Its own parent must exist: no deeper tree is made on a guess.
    std::string parent = fs::path(path).parent_path().string();
    if (!parent.empty() && ::mkdir(parent.c_str(), 0750) == 0) {
        if (::chmod(parent.c_str(), 0750) != 0) {
            error = prefix + NxNetErrorText(errno);
            return false;
        }
    } else if (!parent.empty() && errno != EEXIST) {
        error = prefix + NxNetErrorText(errno);
        return false;
    }

    // The socket is made in a private directory beside its path, given its
    // mode there and then moved into place, so that it never appears with
    // other rights, whatever the process's umask.
    std::string privateDir = (parent.empty() ? std::string(".") : parent) + "/.nxsock.XXXXXX";
    if (::mkdtemp(privateDir.data()) == nullptr) {
        error = prefix + NxNetErrorText(errno);
        return false;
    }
    const std::string madePath = privateDir + "/s";
    int fd = -1;
    bool ok = fillAddress(address, madePath);
    if (!ok)
        error = prefix + "the path is too long";
    if (ok) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::chmod(madePath.c_str(), 0660) == 0 && ::listen(fd, SOMAXCONN) == 0 &&
             ::rename(madePath.c_str(), path.c_str()) == 0;
        if (!ok)
            error = prefix + NxNetErrorText(errno);
    }
    ::unlink(madePath.c_str());
    ::rmdir(privateDir.c_str());
    struct stat made {};
    if (ok && ::lstat(path.c_str(), &made) != 0) {
        error = prefix + NxNetErrorText(errno);
        ok = false;
    }
    if (!ok) {
        closeFd(fd);
        return false;
    }
    m_socketDevice = made.st_dev;
    m_socketInode = made.st_ino;
    m_localListener = fd;
    return true;
}

void CNxNetworkListener::closeListeners()
{
    closeFd(m_tcpListener);
    if (m_localListener >= 0) {
        // The file goes only when it is still the one this listener made.
        struct stat current {};
        const std::string& path = m_settings.socketPath;
        if (::lstat(path.c_str(), &current) == 0 && current.st_dev == m_socketDevice && current.st_ino == m_socketInode)
            ::unlink(path.c_str());
    }
    closeFd(m_localListener);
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

void CNxNetworkListener::count(const Session& session, bool in)
{
    auto change = [in](auto& counter) { in ? ++counter : --counter; };
    if (session.transport == NXNetTransport::Local) {
        change(m_activeLocal);
        return;
    }
    AddressCount& perAddress = m_perAddress[session.address];
    if (session.handshaking) {
        if (!session.handshakeReleased) {
            change(m_handshakes);
            change(perAddress.handshakes);
        }
    } else {
        change(m_activeTcp);
        change(perAddress.active);
        if (!in) {
            m_tcpRoom.notify_all();
            if (m_activeTcp < m_settings.maxTcpSessions)
                m_capLogged = false;
        }
    }
    change(perAddress.sessions);
    if (perAddress.sessions == 0)
        m_perAddress.erase(session.address);
    else if (perAddress.sessions < m_settings.maxSessionsPerAddress)
        perAddress.refusalLogged = false;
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

bool CNxNetworkListener::endHandshake(Session& session, bool admitted)
{
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The session cap is full only when sessions past their handshake
        // fill it. The session keeps its place among the handshakes while
        // it waits for room: an idle session of an address holding more
        // gives way to it, or one ends; the sessions of the addresses that
        // hold the fewest go first.
        if (admitted && !session.gaveWay) {
            m_waitingForRoom.push_back(&session);
            const std::size_t cap = m_settings.maxTcpSessions;
            for (;;) {
                if (m_stopping || session.gaveWay)
                    break;
                const std::size_t room = m_activeTcp < cap ? cap - m_activeTcp : 0;
                if (room > 0 && inLine(session, room))
                    break;
                if (room == 0 && !m_capLogged) {
                    m_capLogged = true;
                    NxNetLog(1,
                             "%u TCP sessions are open, the most allowed; new sessions wait until one ends or an "
                             "idle one gives way",
                             m_settings.maxTcpSessions);
                }
                if (room == 0 && session.victim == nullptr)
                    makeRoomFor(session);
                // Sessions become idle or stall as time passes: looked at
                // again now and then.
                m_tcpRoom.wait_for(guard, kLookAgain);
            }
            m_waitingForRoom.remove(&session);
            if (session.victim != nullptr)
                session.victim->evictedFor = nullptr;
            session.victim = nullptr;
        }
        admitted = admitted && !session.gaveWay;
        count(session, false);
        session.handshaking = false;
        count(session, true);
        // The others in line look again.
        m_tcpRoom.notify_all();
    }
    // Room for another handshake: the accept loop looks again.
    signal(m_wake);
    if (!admitted)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_stopping;
}

unsigned CNxNetworkListener::activeFrom(const std::string& address) const
{
    auto found = m_perAddress.find(address);
    return found == m_perAddress.end() ? 0 : found->second.active;
}

bool CNxNetworkListener::inLine(const Session& session, std::size_t room) const
{
    const unsigned mine = activeFrom(session.address);
    std::size_t ahead = 0;
    bool before = true;
    for (const Session* other : m_waitingForRoom) {
        if (other == &session) {
            before = false;
            continue;
        }
        const unsigned theirs = activeFrom(other->address);
        if (theirs < mine || (theirs == mine && before))
            ++ahead;
    }
    return ahead < room;
}

CNxNetworkListener::Session* CNxNetworkListener::makeRoomFor(Session& waiting)
{
    using Clock = std::chrono::steady_clock;
    // First an address that holds at least two sessions more than the
    // waiting peer's (two addresses never trade places); where none does,
    // any session that has waited for its peer at least the first-frame
    // time, whatever its address: peers that each hold a session or two
    // never keep a newcomer out.
    const unsigned mine = activeFrom(waiting.address);
    const Clock::time_point now = Clock::now();
    struct Candidate {
        Session* session;
        Clock::time_point since;
        bool fromBusiestAddress; // its address holds two more than the waiting peer's
    };
    std::vector<Candidate> candidates;
    for (const auto& owned : m_sessions) {
        Session* other = owned.get();
        if (other->done || other->transport != NXNetTransport::Tcp || other->handshaking || other->gaveWay)
            continue;
        Clock::time_point since;
        if (!other->network->WaitsForPeer(since))
            continue;
        const bool busiest = activeFrom(other->address) >= mine + 2;
        if (busiest || now - since >= m_settings.limits.firstFrameTimeout)
            candidates.push_back({other, since, busiest});
    }
    // The address holding the most first, and of it the session that has
    // waited for its peer the longest; then the one that has waited the
    // longest of all.
    std::sort(candidates.begin(), candidates.end(), [this](const Candidate& a, const Candidate& b) {
        if (a.fromBusiestAddress != b.fromBusiestAddress)
            return a.fromBusiestAddress;
        const unsigned countA = a.fromBusiestAddress ? activeFrom(a.session->address) : 0;
        const unsigned countB = b.fromBusiestAddress ? activeFrom(b.session->address) : 0;
        return countA != countB ? countA > countB : a.since < b.since;
    });
    for (const Candidate& candidate : candidates) {
        Session* victim = candidate.session;
        if (!victim->network->GiveWay())
            continue;
        victim->gaveWay = true;
        victim->evictedFor = &waiting;
        waiting.victim = victim;
        if (candidate.fromBusiestAddress)
            NxNetLog(1, "Session with %s gives way to %s: the TCP sessions are full, and %u of them are from %s",
                     victim->network->GetPeerName().c_str(), waiting.network->GetPeerName().c_str(),
                     activeFrom(victim->address), victim->address.c_str());
        else
            NxNetLog(1,
                     "Session with %s gives way to %s: the TCP sessions are full, and it has waited for its peer "
                     "the longest (%s)",
                     victim->network->GetPeerName().c_str(), waiting.network->GetPeerName().c_str(),
                     NxNetDurationText(std::chrono::duration_cast<std::chrono::milliseconds>(now - candidate.since))
                         .c_str());
        return victim;
    }
    return nullptr;
}

void CNxNetworkListener::giveWayToNewHandshake(const std::string& newAddress)
{
    auto handshakesOf = [&](const std::string& address) {
        auto found = m_perAddress.find(address);
        const unsigned counted = found == m_perAddress.end() ? 0 : found->second.handshakes;
        return counted + (address == newAddress ? 1 : 0);
    };
    unsigned most = 0;
    for (const auto& owned : m_sessions)
        if (owned->handshaking && !owned->handshakeReleased && !owned->done)
            most = std::max(most, handshakesOf(owned->address));
    // The oldest handshake of an address that holds the most (the sessions
    // are kept in the order they came).
    for (const auto& owned : m_sessions) {
        Session& oldest = *owned;
        if (!oldest.handshaking || oldest.handshakeReleased || oldest.done || handshakesOf(oldest.address) != most)
            continue;
        NxNetLog(2,
                 "Connection from %s gives way to a new connection: %u connections are in their handshake, the most "
                 "allowed, and %u of them are from %s",
                 oldest.network->GetPeerName().c_str(), m_settings.maxTcpSessions, handshakesOf(oldest.address),
                 oldest.address.c_str());
        --m_handshakes;
        --m_perAddress[oldest.address].handshakes;
        oldest.handshakeReleased = true;
        oldest.gaveWay = true;
        oldest.network->GiveWay(true);
        m_tcpRoom.notify_all();
        return;
    }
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
