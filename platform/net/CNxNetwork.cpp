// One session of the install protocol: connecting, TLS, receiving frames within
// budget and deadlines, and sending.
#include "platform/net/CNxNetwork.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/NXNetFrameBuffer.h"
#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetSocket.h"
#include "platform/net/NXNetTls.h"

namespace {

using Clock = std::chrono::steady_clock;

// Most bytes of a frame read (and taken from the frame budget) at once.
constexpr std::size_t kReadChunk = 64u << 10;

// A frame's (or an upload's) average rate is judged once it is this old:
// before, its first bytes may still be on their way.
constexpr std::chrono::seconds kRateJudgedAfter{1};

// The largest plain text of one TLS record.
constexpr std::size_t kTlsRecordSize = SSL3_RT_MAX_PLAIN_LENGTH;

int makeNonBlocking(int socket)
{
    int flags = ::fcntl(socket, F_GETFL);
    return flags < 0 ? -1 : ::fcntl(socket, F_SETFL, flags | O_NONBLOCK);
}

// Connects the non-blocking `socket` to `address`, waiting until `deadline`.
// 0, or the errno value of the failure (ETIMEDOUT when the time ran out).
int connectWithin(int socket, const sockaddr* address, socklen_t length, Clock::time_point deadline)
{
    if (::connect(socket, address, length) == 0)
        return 0;
    if (errno != EINPROGRESS && errno != EINTR)
        return errno;
    for (;;) {
        pollfd entry{socket, POLLOUT, 0};
        int ready = ::poll(&entry, 1, NxNetPollTimeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return errno;
        if (ready == 0)
            return ETIMEDOUT;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return errno;
        return error;
    }
}

} // namespace

CNxNetwork::CNxNetwork(int socket, NXNetTransport transport, bool accepted, std::string peerName, NXNetLimits limits,
                       int stopSignal, NXNetFrameBudget* budget, std::string address)
    : m_socket(socket), m_transport(transport), m_accepted(accepted), m_peerName(std::move(peerName)), m_limits(limits),
      m_stopSignal(stopSignal), m_budget(budget), m_budgetAddress(std::move(address))
{
    // Only the local socket's frames go without a share: a TCP session whose
    // address is not known shares one with the others unknown.
    if (m_transport == NXNetTransport::Local)
        m_budgetAddress.clear();
    else if (m_budgetAddress.empty())
        m_budgetAddress = "?";
    if (m_socket < 0 || makeNonBlocking(m_socket) != 0) {
        Fail(NXNET_IO_ERROR, "no usable socket");
        return;
    }
    // A request and its answer are written whole, each as one frame: TCP
    // sends them at once instead of holding a small segment back until the
    // peer acknowledges the last one (which a peer delays, waiting for more).
    if (m_transport == NXNetTransport::Tcp) {
        const int on = 1;
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
}

CNxNetwork::~CNxNetwork()
{
    EndFrame();
    if (m_roomWake >= 0)
        ::close(m_roomWake);
    if (m_tls != nullptr) {
        // A session that ends well says so to its peer, without waiting.
        if (m_lastError == NXNET_OK || m_lastError == NXNET_CLOSED) {
            ERR_clear_error();
            SSL_shutdown(m_tls);
        }
        ERR_clear_error();
        SSL_free(m_tls);
    }
    if (m_socket >= 0)
        ::close(m_socket);
}

std::unique_ptr<CNxNetwork> CNxNetwork::ConnectTcp(const std::string& host, unsigned port, const NXNetLimits& limits,
                                                   std::string& error)
{
    const std::string target =
        (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    if (port == 0 || port > 65535) {
        error = "cannot connect to " + target + ": no such port";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
        error = "cannot connect to " + target + ": " + ::gai_strerror(rc);
        return nullptr;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    const Clock::time_point deadline = Clock::now() + limits.timeout;
    int lastError = EHOSTUNREACH;
    for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
        int socket = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (socket < 0) {
            lastError = errno;
            continue;
        }
        lastError = connectWithin(socket, at->ai_addr, at->ai_addrlen, deadline);
        if (lastError == 0)
            return std::make_unique<CNxNetwork>(socket, NXNetTransport::Tcp, false,
                                                NxNetAddressText(at->ai_addr, at->ai_addrlen), limits);
        ::close(socket);
        if (lastError == ETIMEDOUT)
            break;
    }
    error =
        "cannot connect to " + target + ": " +
        (lastError == ETIMEDOUT ? "no answer within " + NxNetDurationText(limits.timeout) : NxNetErrorText(lastError));
    return nullptr;
}

std::unique_ptr<CNxNetwork> CNxNetwork::ConnectTls(const std::string& host, unsigned port, const NXNetLimits& limits,
                                                   const NXNetTlsContext& tls, std::string& error)
{
    const Clock::time_point deadline = Clock::now() + limits.timeout;
    std::unique_ptr<CNxNetwork> session = ConnectTcp(host, port, limits, error);
    if (!session)
        return nullptr;
    if (session->startTls(tls, host, deadline) != NXNET_OK) {
        error = "cannot connect to " + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                std::to_string(port) + ": " + session->GetLastErrorText();
        return nullptr;
    }
    return session;
}

int CNxNetwork::StartClientTls(const NXNetTlsContext& tls, const std::string& host)
{
    if (m_lastError != NXNET_OK)
        return m_lastError;
    if (m_transport != NXNetTransport::Tcp || m_accepted || m_tls != nullptr || tls.isServer())
        return Fail(NXNET_BAD_ARGUMENT, "TLS can only be started by the side that opened a TCP session");
    return startTls(tls, host, Clock::now() + m_limits.timeout);
}

int CNxNetwork::startTls(const NXNetTlsContext& tls, const std::string& host, Clock::time_point deadline)
{
    ERR_clear_error();
    m_tls = SSL_new(tls.get());
    BIO* stream = m_tls != nullptr ? NXNetTlsSocketBio(m_socket) : nullptr;
    if (stream == nullptr) {
        if (m_tls != nullptr)
            SSL_free(m_tls);
        m_tls = nullptr;
        return Fail(NXNET_IO_ERROR, "cannot start TLS: " + NXNetTlsErrorText("no TLS connection could be made"));
    }
    SSL_set_bio(m_tls, stream, stream);
    if (tls.isServer()) {
        SSL_set_accept_state(m_tls);
    } else {
        // The certificate must name the host as it was given: a name as a
        // name (also sent to the service), an address as an address.
        unsigned char address[sizeof(in6_addr)];
        const bool numeric =
            inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
        const bool named =
            numeric ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_tls), host.c_str()) == 1
                    : SSL_set1_host(m_tls, host.c_str()) == 1 && SSL_set_tlsext_host_name(m_tls, host.c_str()) == 1;
        if (!named)
            return Fail(NXNET_CONNECT_FAILED, "cannot check the service's certificate against " + host);
        SSL_set_connect_state(m_tls);
    }
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(m_tls);
        if (result == 1)
            break;
        const int error = SSL_get_error(m_tls, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const long verified = SSL_get_verify_result(m_tls);
            std::string why;
            if (!tls.isServer() && verified != X509_V_OK)
                why =
                    std::string("the service's certificate is not trusted: ") + X509_verify_cert_error_string(verified);
            else if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN)
                why = "the peer ended the connection during the TLS handshake";
            else
                why = "the TLS handshake failed: " + NXNetTlsErrorText("no reason given");
            ERR_clear_error();
            return Fail(tls.isServer() ? NXNET_REFUSED : NXNET_CONNECT_FAILED, why);
        }
        switch (waitFor(error == SSL_ERROR_WANT_READ ? Wait::Read : Wait::Write, deadline, true)) {
        case NXNET_OK:
            continue;
        case NXNET_STOPPED:
            return Fail(NXNET_STOPPED, "the service is stopping");
        case NXNET_TIMED_OUT:
            return Fail(NXNET_TIMED_OUT,
                        "no TLS handshake within " +
                            NxNetDurationText(tls.isServer() ? m_limits.handshakeTimeout : m_limits.timeout));
        default:
            return Fail(NXNET_IO_ERROR, "cannot wait for the session: " + NxNetErrorText(errno));
        }
    }
    return NXNET_OK;
}

int CNxNetwork::Negotiate(const NXNetTlsContext* tls, const std::string& plainRefusal)
{
    if (m_lastError != NXNET_OK)
        return m_lastError;
    if (m_transport != NXNetTransport::Tcp || !m_accepted || m_tls != nullptr)
        return NXNET_OK;
    // Without a TLS context every session is taken as plain TCP (the frames
    // tell what is wrong with one that is not).
    if (tls == nullptr)
        return plainRefusal.empty() ? NXNET_OK : Fail(NXNET_REFUSED, plainRefusal);
    // The peer's first byte, left in the socket for what follows.
    const Clock::time_point deadline = Clock::now() + m_limits.handshakeTimeout;
    unsigned char first = 0;
    for (;;) {
        const ssize_t n = ::recv(m_socket, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0)
            break;
        if (n == 0)
            return Fail(NXNET_CLOSED, "the peer closed the session");
        if (errno == EINTR)
            continue;
        if (errno == ECONNRESET)
            return Fail(NXNET_CLOSED, "the peer reset the session");
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(NXNET_IO_ERROR, "cannot read from the session: " + NxNetErrorText(errno));
        switch (waitFor(Wait::Read, deadline, true)) {
        case NXNET_OK:
            continue;
        case NXNET_STOPPED:
            return Fail(NXNET_STOPPED, "the service is stopping");
        case NXNET_TIMED_OUT:
            return Fail(NXNET_TIMED_OUT, "no handshake within " + NxNetDurationText(m_limits.handshakeTimeout));
        default:
            return Fail(NXNET_IO_ERROR, "cannot wait for the session: " + NxNetErrorText(errno));
        }
    }
    // A frame begins with the first byte of its magic; a TLS handshake never
    // does.
    if (first == static_cast<unsigned char>(NXNET_FRAME_MAGIC >> 24)) {
        if (!plainRefusal.empty())
            return Fail(NXNET_REFUSED, plainRefusal);
        return NXNET_OK;
    }
    if (int rc = startTls(*tls, {}, deadline))
        return rc;
    NxNetLog(2, "Session with %s is encrypted (%s)", m_peerName.c_str(), SSL_get_version(m_tls));
    return NXNET_OK;
}

ssize_t CNxNetwork::tlsResult(int result)
{
    m_tlsWantsRead = false;
    m_tlsWantsWrite = false;
    if (result > 0)
        return result;
    switch (SSL_get_error(m_tls, result)) {
    case SSL_ERROR_WANT_READ:
        m_tlsWantsRead = true;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_WANT_WRITE:
        m_tlsWantsWrite = true;
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        // Without a system error the peer went away.
        if (errno == 0)
            return 0;
        m_tlsFailure.clear();
        return -1;
    default:
        m_tlsFailure = NXNetTlsErrorText("the TLS connection failed");
        errno = EPROTO;
        return -1;
    }
}

ssize_t CNxNetwork::readSome(char* into, std::size_t size)
{
    if (m_tls == nullptr)
        return ::recv(m_socket, into, size, MSG_DONTWAIT);
    ERR_clear_error();
    errno = 0;
    return tlsResult(SSL_read(m_tls, into, static_cast<int>(std::min<std::size_t>(size, INT32_MAX))));
}

ssize_t CNxNetwork::writeSome(const char* from, std::size_t size)
{
    if (m_tls == nullptr)
        return ::send(m_socket, from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    ERR_clear_error();
    errno = 0;
    const ssize_t n = tlsResult(SSL_write(m_tls, from, static_cast<int>(std::min<std::size_t>(size, INT32_MAX))));
    // A write that found the peer gone is a failed write, not an end.
    if (n == 0) {
        errno = EPIPE;
        return -1;
    }
    return n;
}

CNxNetwork::Wait CNxNetwork::pending(Wait wanted) const
{
    if (m_tls != nullptr && wanted == Wait::Read && m_tlsWantsWrite)
        return Wait::Write;
    if (m_tls != nullptr && wanted == Wait::Write && m_tlsWantsRead)
        return Wait::Read;
    return wanted;
}

std::string CNxNetwork::ioErrorText(int error) const
{
    if (m_tls != nullptr && error == EPROTO && !m_tlsFailure.empty())
        return m_tlsFailure;
    return NxNetErrorText(error);
}

std::unique_ptr<CNxNetwork> CNxNetwork::ConnectLocal(const std::string& path, const NXNetLimits& limits,
                                                     std::string& error)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        error = "cannot connect to the local socket " + path + ": the path is empty or too long";
        return nullptr;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int failure = socket < 0 ? errno
                             : connectWithin(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address,
                                             Clock::now() + limits.timeout);
    if (failure != 0) {
        if (socket >= 0)
            ::close(socket);
        // A local socket whose queue is full says EAGAIN: the service is busy.
        error =
            "cannot connect to the local socket " + path + ": " +
            (failure == EAGAIN ? std::string("the service takes no more connections now") : NxNetErrorText(failure));
        return nullptr;
    }
    return std::make_unique<CNxNetwork>(socket, NXNetTransport::Local, false, "local socket " + path, limits);
}

CNMessageOrigin CNxNetwork::GetOrigin() const
{
    return m_transport == NXNetTransport::Local ? CNMessageOrigin::LocalPeer : CNMessageOrigin::RemotePeer;
}

int CNxNetwork::Fail(int result, const std::string& why)
{
    if (m_lastError != NXNET_OK)
        return m_lastError;
    m_lastError = result == NXNET_OK ? NXNET_IO_ERROR : result;
    m_lastErrorText = why;
    // A session that gave way ends for that, whatever its last call saw of
    // its socket being shut down.
    if (m_activity.load() == kGaveWay) {
        m_lastError = NXNET_BUSY;
        m_lastErrorText =
            "it gave way to another peer: the TCP sessions, or the connections in their handshake, were at "
            "their cap";
    }
    const bool normalEnd = m_lastError == NXNET_CLOSED || m_lastError == NXNET_STOPPED;
    const bool gaveWay = m_activity.load() == kGaveWay;
    NxNetLog(gaveWay     ? m_gaveWayLevel.load()
             : normalEnd ? 2
                         : 1,
             "Session with %s ended: %s", m_peerName.c_str(), m_lastErrorText.c_str());
    // An encrypted session that ends well says so to its peer first, without
    // waiting.
    if (m_tls != nullptr && normalEnd && SSL_is_init_finished(m_tls)) {
        ERR_clear_error();
        SSL_shutdown(m_tls);
        ERR_clear_error();
    }
    if (m_socket >= 0)
        ::shutdown(m_socket, SHUT_RDWR);
    return m_lastError;
}

bool CNxNetwork::stopSignalled() const
{
    if (m_stopSignal < 0)
        return false;
    pollfd entry{m_stopSignal, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

int CNxNetwork::waitFor(Wait wait, Clock::time_point deadline, bool stoppable)
{
    pollfd entries[2] = {{m_socket, static_cast<short>(wait == Wait::Read ? POLLIN : POLLOUT), 0},
                         {m_stopSignal, POLLIN, 0}};
    const nfds_t count = stoppable && m_stopSignal >= 0 ? 2 : 1;
    for (;;) {
        int ready = ::poll(entries, count, NxNetPollTimeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return NXNET_IO_ERROR;
        // The stop signal wins over data that came at the same time: a frame
        // that has not begun is not served once the listener stops.
        if (count == 2 && entries[1].revents != 0)
            return NXNET_STOPPED;
        if (ready > 0)
            return NXNET_OK;
        if (Clock::now() >= deadline)
            return NXNET_TIMED_OUT;
    }
}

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
        setActivity(kBusy);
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
    // The frame's bytes wait in the socket, so that it is readable all the
    // while: only its peer's end (or failure) is watched there, until the
    // peer is known to have sent what it could.
    pollfd entries[3] = {
        {m_roomWake, POLLIN, 0}, {m_stopSignal, POLLIN, 0}, {m_peerSentAll ? -1 : m_socket, POLLRDHUP, 0}};
    for (;;) {
        const int ready = ::poll(entries, 3, NxNetPollTimeout(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return true; // the deadline: the budget looks again, and refuses
        if (entries[1].revents != 0) {
            m_roomWaitEnd = NXNET_STOPPED;
            return false;
        }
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
            return true;
        }
    }
}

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

void CNxNetwork::beginProgress()
{
    m_progressBegin.store(Clock::now().time_since_epoch().count());
    m_progressBytes.store(0);
}

bool CNxNetwork::setActivity(int activity)
{
    int current = m_activity.load();
    while (current != kGaveWay)
        if (m_activity.compare_exchange_weak(current, activity)) {
            m_activitySince.store(Clock::now().time_since_epoch().count());
            return true;
        }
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
    const auto silence =
        m_limits.frameTimeout > m_limits.frameTimeout.zero() ? m_limits.frameTimeout : m_limits.timeout;
    if (now - since >= silence)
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

bool CNxNetwork::GiveWay(bool always)
{
    for (;;) {
        int current = m_activity.load();
        Clock::time_point since;
        if (current == kGaveWay || (!always && !WaitsForPeer(since)))
            return false;
        if (m_activity.compare_exchange_weak(current, kGaveWay))
            break;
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
        // The buffer holds what arrived and the room of this read.
        if (have + taken > bytes.size())
            bytes.grow(have + taken);
        if (int rc = readFrameBytes(bytes.data() + have, taken, done, frameSize, deadline))
            return fail(rc);
        have += taken;
    }
    setActivity(kBusy);
    type = decoded.type;
    bytes.handTo(payload);
    return NXNET_OK;
}

int CNxNetwork::SendFrame(std::uint32_t type, std::string_view payload, std::chrono::milliseconds timeout)
{
    if (m_lastError != NXNET_OK)
        return m_lastError;
    if (NXNET_FRAME_HEADER_SIZE + payload.size() > m_limits.maxFrameSize)
        return Fail(NXNET_OVERSIZED, "a message of " + std::to_string(payload.size()) +
                                         " bytes is over the maximum frame size of " +
                                         std::to_string(m_limits.maxFrameSize) + " bytes and was not sent");
    NXNetFrameHeader header;
    header.type = type;
    header.length = static_cast<std::uint32_t>(payload.size());
    unsigned char headerBytes[NXNET_FRAME_HEADER_SIZE];
    header.encode(headerBytes);

    if (timeout <= std::chrono::milliseconds::zero())
        timeout = m_limits.timeout;
    const Clock::time_point deadline = Clock::now() + timeout;
    // A frame goes out as one write: a plain socket takes header and payload
    // in one sendmsg; over TLS the header and the payload's first bytes are
    // put together into one record, and the rest follows in full records. A
    // header in a record of its own would leave the peer waiting for the
    // record behind it, which TCP holds back until the header is acknowledged.
    iovec parts[2] = {{headerBytes, sizeof headerBytes}, {const_cast<char*>(payload.data()), payload.size()}};
    unsigned char firstRecord[kTlsRecordSize];
    std::size_t staged = 0;
    if (m_tls != nullptr) {
        const std::size_t head = std::min(payload.size(), sizeof firstRecord - sizeof headerBytes);
        std::memcpy(firstRecord, headerBytes, sizeof headerBytes);
        if (head > 0)
            std::memcpy(firstRecord + sizeof headerBytes, payload.data(), head);
        staged = sizeof headerBytes + head;
        parts[0] = {firstRecord, staged};
        parts[1] = {const_cast<char*>(payload.data()) + head, payload.size() - head};
    }
    // The staged copy may hold a password of the payload.
    struct Wipe {
        unsigned char* bytes;
        const std::size_t& size;
        ~Wipe()
        {
            if (size > 0)
                OPENSSL_cleanse(bytes, size);
        }
    } wipe{firstRecord, staged};
    iovec* next = parts;
    std::size_t left = 2;
    while (left > 0) {
        if (next->iov_len == 0) {
            ++next;
            --left;
            continue;
        }
        ssize_t n;
        if (m_tls != nullptr) {
            n = writeSome(static_cast<const char*>(next->iov_base), next->iov_len);
        } else {
            msghdr message{};
            message.msg_iov = next;
            message.msg_iovlen = left;
            n = ::sendmsg(m_socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (n >= 0) {
            auto sent = static_cast<std::size_t>(n);
            while (left > 0 && sent >= next->iov_len) {
                sent -= next->iov_len;
                ++next;
                --left;
            }
            if (left > 0) {
                next->iov_base = static_cast<char*>(next->iov_base) + sent;
                next->iov_len -= sent;
            }
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EPIPE || errno == ECONNRESET)
            return Fail(NXNET_CLOSED, "the peer closed the session before the message was sent");
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return Fail(NXNET_IO_ERROR, "cannot send on the session: " + ioErrorText(errno));
        int rc = waitFor(pending(Wait::Write), deadline, false);
        if (rc == NXNET_TIMED_OUT)
            return Fail(rc, "the peer took no message within " + NxNetDurationText(timeout));
        if (rc != NXNET_OK)
            return Fail(rc, "cannot wait for the session: " + NxNetErrorText(errno));
    }
    return NXNET_OK;
}

CZuError CNxNetwork::ReplyDisconnect(int timeoutSeconds, bool& disconnected)
{
    const auto timeout = std::chrono::seconds(timeoutSeconds > 0 ? timeoutSeconds : 1);
    int rc = SendFrame(NXNET_MSG_TYPE_DISCONNECT, {}, timeout);
    disconnected = rc == NXNET_OK;
    if (disconnected)
        return CZuError::Success();
    CZuError error(-rc);
    error.Push(FXCodeLocation(__FILE__, __func__, __LINE__), "%s", m_lastErrorText.c_str());
    return error;
}
