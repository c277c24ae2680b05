// The TLS of a session: the handshake of either side (ConnectTls,
// StartClientTls, Negotiate), and reading and writing over it or plain TCP.
#include "platform/net/CNxNetwork.h"

#include <sys/socket.h>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>

#include "platform/net/NXNetLog.h"
#include "platform/net/NXNetSocket.h"
#include "platform/net/NXNetTls.h"

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Only the opening side of a plain TCP session gets past the checks, and an error already recorded
// on the session is returned before anything is touched. The whole handshake shares one deadline,
// fixed here from the general time-out.
int CNxNetwork::StartClientTls(const NXNetTlsContext& tls, const std::string& host)
{
    if (m_lastError != NXNET_OK)
        return m_lastError;
    if (m_transport != NXNetTransport::Tcp || m_accepted || m_tls != nullptr || tls.isServer())
        return Fail(NXNET_BAD_ARGUMENT, "TLS can only be started by the side that opened a TCP session");
    return startTls(tls, host, Clock::now() + m_limits.timeout);
}

// Runs the handshake for both sides: the context decides between accepting and connecting, and
// host is read only when connecting. The socket calls do not block, so the loop alternates
// handshake steps with waits until success, failure, a stop or the deadline.
int CNxNetwork::startTls(const NXNetTlsContext& tls, const std::string& host, Clock::time_point deadline)
{
    ERR_clear_error();
    m_tls = SSL_new(tls.get());
    // The stream is made only when the connection object exists, so the one null test below covers
    // both failures.
    BIO* stream = m_tls != nullptr ? NXNetTlsSocketBio(m_socket) : nullptr;
    if (stream == nullptr) {
        if (m_tls != nullptr)
            SSL_free(m_tls);
        m_tls = nullptr;
        return Fail(NXNET_IO_ERROR, "cannot start TLS: " + NXNetTlsErrorText("no TLS connection could be made"));
    }
    // The connection takes over the stream here, the same one for reading and writing, and frees
    // it with itself. Before this line a failure has only the connection to free.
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
        // SSL_get_error also looks at the thread's error queue, so an entry left by earlier work
        // could make a mere wait look like a failure.
        ERR_clear_error();
        const int result = SSL_do_handshake(m_tls);
        if (result == 1)
            break;
        const int error = SSL_get_error(m_tls, result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
            const long verified = SSL_get_verify_result(m_tls);
            std::string why;
            // The verification result is looked at first, because a rejected certificate otherwise
            // shows up only as a general handshake failure.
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
        // Either side may need to read or write at any step, so the direction comes from the
        // handshake and not from the role. The deadline is absolute: further rounds do not extend
        // it.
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

// Settles how an accepted TCP session goes on: plain, encrypted or refused. Sessions of another
// transport, opened by this side or already encrypted pass through unchanged with NXNET_OK.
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
        // The peek leaves the byte queued: the handshake or the first frame must still find it at
        // the start of the stream.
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
    // The deadline is the one that began before the first byte: with a time-out of 10 seconds and
    // a first byte after 4, the handshake has 6 left.
    if (int rc = startTls(*tls, {}, deadline))
        return rc;
    NxNetLog(2, "Session with %s is encrypted (%s)", m_peerName.c_str(), SSL_get_version(m_tls));
    return NXNET_OK;
}

// Turns an OpenSSL result into the convention of recv and send: a positive count, 0 for the peer's
// end, or -1 with errno set. Callers such as noFrameBytes can then treat TLS and plain TCP alike.
// It must directly follow the OpenSSL call, with the error queue and errno cleared before it.
ssize_t CNxNetwork::tlsResult(int result)
{
    // Both flags describe the latest call only; pending reads them to choose what to wait for.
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
        // An older TLS text must not be shown for this system error, should its errno happen to be
        // EPROTO.
        m_tlsFailure.clear();
        return -1;
    default:
        m_tlsFailure = NXNetTlsErrorText("the TLS connection failed");
        // EPROTO is the mark by which ioErrorText knows to give the stored TLS text.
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
    // SSL_read takes an int, so a larger size is cut down and gives a short read; readFrameBytes
    // loops until it has everything.
    return tlsResult(SSL_read(m_tls, into, static_cast<int>(std::min<std::size_t>(size, INT32_MAX))));
}

ssize_t CNxNetwork::writeSome(const char* from, std::size_t size)
{
    // MSG_NOSIGNAL makes a write to a departed peer fail with EPIPE instead of raising SIGPIPE,
    // which by default ends the process.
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

// A TLS read can be held up by a record that must first be written, and a write by one that must
// first be read. Waiting for the wanted direction could then last until the deadline, so the
// direction that the last call asked for replaces it.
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
