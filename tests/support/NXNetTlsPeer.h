#pragma once
// A TLS peer over a raw socket from a loopback address of the test's
// choosing, for tests that play hostile peers: it finishes the TLS handshake
// and then sends what the test wants, or nothing. It does not check the
// service's certificate.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "support/NXNetTestSupport.h"

namespace nettest {

class TlsPeer {
public:
    // Connects from `from` (127.0.0.2 and the like) to 127.0.0.1:`port` and
    // finishes the TLS handshake; ready() tells whether it did.
    TlsPeer(unsigned port, const std::string& from) : m_socket(RawSocket::tcp(port, from.c_str()))
    {
        if (!m_socket.connected())
            return;
        m_tls = SSL_new(context());
        if (m_tls == nullptr)
            return;
        SSL_set_fd(m_tls, m_socket.fd());
        m_ready = SSL_connect(m_tls) == 1;
    }
    TlsPeer(TlsPeer&& other) noexcept
        : m_socket(std::move(other.m_socket)), m_tls(std::exchange(other.m_tls, nullptr)),
          m_ready(std::exchange(other.m_ready, false))
    {
    }
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;
    ~TlsPeer()
    {
        if (m_tls != nullptr)
            SSL_free(m_tls);
    }

    bool ready() const { return m_ready; }
    // Sends `bytes` over the encrypted session.
    bool write(const std::string& bytes)
    {
        return m_ready &&
               SSL_write(m_tls, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    RawSocket& socket() { return m_socket; }
    // What the service sends next over the session (decrypted), waiting
    // `within` at most; empty when nothing came or the session ended.
    std::string read(std::chrono::milliseconds within)
    {
        if (!m_ready)
            return {};
        timeval limit{static_cast<time_t>(within.count() / 1000),
                      static_cast<suseconds_t>(within.count() % 1000 * 1000)};
        ::setsockopt(m_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        const int n = SSL_read(m_tls, buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }
    // True when the service ends the session within `within`; what it
    // sends before is left unread.
    bool endedWithin(std::chrono::milliseconds within)
    {
        pollfd entry{m_socket.fd(), POLLRDHUP, 0};
        return ::poll(&entry, 1, static_cast<int>(within.count())) > 0 &&
               (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    // True while the service keeps the connection open; what it sent (TLS
    // records the peer does not read) is read and dropped.
    bool open()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

private:
    static SSL_CTX* context()
    {
        static SSL_CTX* shared = [] {
            SSL_CTX* made = SSL_CTX_new(TLS_client_method());
            if (made != nullptr)
                SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
            return made;
        }();
        return shared;
    }

    RawSocket m_socket;
    SSL* m_tls = nullptr;
    bool m_ready = false;
};

} // namespace nettest
