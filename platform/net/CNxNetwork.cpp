#include "platform/net/CNxNetwork.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// Most bytes of a frame read (and taken from the frame budget) at once.
constexpr std::size_t kReadChunk = 64u << 10;

// Grows `buffer` to `size` bytes. The old bytes are wiped before their memory
// is given back: a payload may hold a password.
void growWiped(std::string& buffer, std::size_t size)
{
    std::string bigger(size, '\0');
    std::memcpy(bigger.data(), buffer.data(), buffer.size());
    if (!buffer.empty())
        OPENSSL_cleanse(buffer.data(), buffer.size());
    buffer.swap(bigger);
}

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

CNxNetwork::CNxNetwork(int socket, NXNetTransport transport, bool accepted, std::string peerName,
                       NXNetLimits limits, int stopSignal, NXNetFrameBudget* budget, std::string address)
    : m_socket(socket), m_transport(transport), m_accepted(accepted), m_peerName(std::move(peerName)),
      m_limits(limits), m_stopSignal(stopSignal), m_budget(budget), m_budgetAddress(std::move(address))
{
    // Only the local socket's frames go without a share: a TCP session whose
    // address is not known shares one with the others unknown.
    if (m_transport == NXNetTransport::Local)
        m_budgetAddress.clear();
    else if (m_budgetAddress.empty())
        m_budgetAddress = "?";
    if (m_socket < 0 || makeNonBlocking(m_socket) != 0)
        Fail(NXNET_IO_ERROR, "no usable socket");
}

CNxNetwork::~CNxNetwork()
{
    EndFrame();
    if (m_socket >= 0)
        ::close(m_socket);
}

std::unique_ptr<CNxNetwork> CNxNetwork::ConnectTcp(const std::string& host, unsigned port, const NXNetLimits& limits,
                                                   std::string& error)
{
    const std::string target = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                               std::to_string(port);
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
    error = "cannot connect to " + target + ": " +
            (lastError == ETIMEDOUT ? "no answer within " + NxNetDurationText(limits.timeout)
                                    : NxNetErrorText(lastError));
    return nullptr;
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
        error = "cannot connect to the local socket " + path + ": " +
                (failure == EAGAIN ? std::string("the service takes no more connections now")
                                   : NxNetErrorText(failure));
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
    const bool normalEnd = result == NXNET_CLOSED || result == NXNET_STOPPED;
    NxNetLog(normalEnd ? 2 : 1, "Session with %s ended: %s", m_peerName.c_str(), why.c_str());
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
        return Fail(NXNET_IO_ERROR, "cannot read from the session: " + NxNetErrorText(errno));
    // A stop ends the wait whether or not a frame has begun: a peer that
    // sends a frame slowly does not hold the stop up.
    switch (waitFor(Wait::Read, deadline, true)) {
    case NXNET_OK:
        return NXNET_OK;
    case NXNET_STOPPED:
        if (done == 0)
            return Fail(NXNET_STOPPED, "the service is stopping");
        return Fail(NXNET_STOPPED, "the service is stopping; " + std::to_string(done) + " of " +
                                       std::to_string(frameSize) + " bytes of a frame had come");
    case NXNET_TIMED_OUT:
        if (done == 0)
            return Fail(NXNET_TIMED_OUT, "no message within " + NxNetDurationText(m_limits.idle()));
        return Fail(NXNET_TRUNCATED, "only " + std::to_string(done) + " of " + std::to_string(frameSize) +
                                         " bytes of a frame came within " + NxNetDurationText(m_limits.timeout));
    default:
        return Fail(NXNET_IO_ERROR, "cannot wait for the session: " + NxNetErrorText(errno));
    }
}

int CNxNetwork::readFrameBytes(char* into, std::size_t size, std::size_t frameDone, std::size_t frameSize,
                               Clock::time_point deadline)
{
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::recv(m_socket, into + got, size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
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
    const NXNetFrameBudget::Take result = m_budget->take(m_frame, wanted, deadline, taken, waiting);
    m_heldBytes += taken;
    if (result == NXNetFrameBudget::Take::Taken)
        return NXNET_OK;
    if (result == NXNetFrameBudget::Take::Stopped)
        return Fail(NXNET_STOPPED, "the service is stopping; " + std::to_string(frameDone) + " of " +
                                       std::to_string(frameSize) + " bytes of a frame had come");
    return Fail(NXNET_BUSY, "only " + std::to_string(m_heldBytes) + " of the " + std::to_string(frameSize) +
                                " bytes of a frame found room within " + NxNetDurationText(m_limits.timeout) + ": " +
                                reason(result));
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

    // The idle wait for a frame has the idle time-out; the frame itself has
    // the time-out, counted from its first byte.
    unsigned char header[NXNET_FRAME_HEADER_SIZE];
    char* const headerBytes = reinterpret_cast<char*>(header);
    if (int rc = readFrameBytes(headerBytes, 1, 0, NXNET_FRAME_HEADER_SIZE, Clock::now() + m_limits.idle()))
        return rc;
    const Clock::time_point deadline = Clock::now() + m_limits.timeout;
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
    std::string bytes;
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
        // The buffer grows by at least half of what it holds, so that a large
        // frame is copied a few times only, and never beyond what the header
        // announced: it stays within one and a half times what arrived.
        if (have + taken > bytes.size())
            growWiped(bytes, std::min<std::size_t>(decoded.length, std::max(have + taken, have + have / 2)));
        if (int rc = readFrameBytes(bytes.data() + have, taken, done, frameSize, deadline))
            return fail(rc);
        have += taken;
    }
    type = decoded.type;
    payload.swap(bytes);
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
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
    iovec parts[2] = {{headerBytes, sizeof headerBytes}, {const_cast<char*>(payload.data()), payload.size()}};
    iovec* next = parts;
    std::size_t left = 2;
    while (left > 0) {
        msghdr message{};
        message.msg_iov = next;
        message.msg_iovlen = left;
        ssize_t n = ::sendmsg(m_socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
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
            return Fail(NXNET_IO_ERROR, "cannot send on the session: " + NxNetErrorText(errno));
        int rc = waitFor(Wait::Write, deadline, false);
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
