// One session of the install protocol: the session object, its end and its
// waits on the socket, connecting (TCP, TLS, the local socket) and sending.
#include "platform/net/CNxNetwork.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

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

int CNxNetwork::SendFrame(std::uint32_t type, std::string_view payload, std::chrono::milliseconds timeout)
{
    if (m_lastError != NXNET_OK)
        return m_lastError;
    if (NXNET_FRAME_HEADER_SIZE + payload.size() > m_limits.maxAnswerSize || payload.size() > UINT32_MAX)
        return Fail(NXNET_OVERSIZED, "a message of " + std::to_string(payload.size()) +
                                         " bytes is over the answer limit of " +
                                         std::to_string(m_limits.maxAnswerSize) + " bytes and was not sent");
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
