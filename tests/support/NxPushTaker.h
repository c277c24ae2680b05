#pragma once
// A client's listener at one loopback address that takes the responses the
// service pushes to it: it answers each, takes it without answering (the
// service waits for the answer), or closes the connection at once. It keeps
// the client name of each pushed response's first entry. Given a TLS context
// (a certificate of the domain, NxDomainCertificate.h) it takes encrypted
// sessions only, as a client of the domain does; without one, plain TCP.
//
// Beside it, a listener that takes what the service sends on each
// connection as bytes and answers nothing: the first TLS record or frame, as
// it came over the wire.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/message/AppMessages.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetFrame.h"
#include "platform/net/NXNetTls.h"
#include "support/NXNetTestSupport.h"
#include "support/NxDomainCertificate.h"

namespace nxpushtest {

class PushTaker {
public:
    enum class Mode { Answer, Hold, Drop };

    PushTaker(const std::string& dir, const std::string& address, unsigned port, Mode mode = Mode::Answer,
              std::shared_ptr<const NXNetTlsContext> tls = nullptr)
        : m_address(address), m_mode(mode)
    {
        m_listener = nettest::clientListener(
            dir, address, port, [this](CNxNetwork* session) { serve(session); }, m_started, std::move(tls));
    }
    ~PushTaker() { m_listener->Stop(); }
    PushTaker(const PushTaker&) = delete;
    PushTaker& operator=(const PushTaker&) = delete;

    bool started() const { return m_started; }
    unsigned port() const { return m_listener->GetTcpPort(); }
    const std::string& address() const { return m_address; }
    void setMode(Mode mode) { m_mode = mode; }

    int connections() const { return m_connections.load(); }
    // Pushes that came over TLS.
    int encryptedPushes() const { return m_encrypted.load(); }
    std::vector<std::string> pushedClients()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pushed;
    }

private:
    void serve(CNxNetwork* session)
    {
        ++m_connections;
        if (m_mode == Mode::Drop)
            return;
        nettest::serveLoop(session, [this](CNMessageBase& pushed, CNxNetwork& on) -> std::unique_ptr<CNMessageBase> {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_pushed.push_back(firstClientName(pushed));
            }
            if (on.IsEncrypted())
                ++m_encrypted;
            if (m_mode == Mode::Hold)
                return nullptr;
            return std::make_unique<NXInstallManager::ClientSetup>();
        });
    }

    // The client name of the pushed response's first entry; "?" when it has
    // none.
    static std::string firstClientName(const CNMessageBase& pushed)
    {
        const CNMessageList* clients = pushed.getlistobject(NXInstallManager::ClientSetup::clients);
        const CNMessageBase* info =
            clients && !clients->empty()
                ? (*clients)[0].getObjectAccessor(NXInstallManager::ClientsComposition::clientInfo)
                : nullptr;
        const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
        const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
        return entity ? entity->getstring(NxEntities::ClientEntity::clientName) : "?";
    }

    std::string m_address;
    std::unique_ptr<CNxNetworkListener> m_listener;
    bool m_started = false;
    std::atomic<Mode> m_mode;
    std::atomic<int> m_connections{0};
    std::atomic<int> m_encrypted{0};
    std::mutex m_mutex;
    std::vector<std::string> m_pushed;
};

// The TLS contexts of the domain's clients, by the host name their
// certificate names (a push checks the client's recorded host name, wherever
// it goes): each made once for a test, from the domain whose database is at
// `database`.
class ClientCertificates {
public:
    std::shared_ptr<const NXNetTlsContext> forHost(const std::string& database, const std::string& host)
    {
        std::shared_ptr<const NXNetTlsContext>& made = m_made[host];
        if (!made)
            made = nxDomainClientTls(database, {host});
        return made;
    }

private:
    std::map<std::string, std::shared_ptr<const NXNetTlsContext>> m_made;
};

// A listener at `address` (a free port) that reads the first record of each
// connection the service opens to it, a TLS record or a frame of the install
// protocol, whole, and then closes the connection: what an eavesdropper on
// the path would read first, and no answer.
class ByteTaker {
public:
    explicit ByteTaker(const std::string& address) : m_address(address)
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0 || ::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1 ||
            ::bind(m_socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(m_socket, 16) != 0)
            return;
        socklen_t size = sizeof at;
        if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] { acceptAll(); });
    }
    ~ByteTaker()
    {
        if (m_socket >= 0)
            // Ends the wait in accept().
            ::shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            ::close(m_socket);
    }
    ByteTaker(const ByteTaker&) = delete;
    ByteTaker& operator=(const ByteTaker&) = delete;

    bool started() const { return m_port != 0; }
    unsigned port() const { return m_port; }
    const std::string& address() const { return m_address; }

    // What each connection sent first, in the order they came.
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

    // Whether `bytes` is a TLS record that holds a ClientHello (a handshake
    // record, 0x16, whose first message is of type 1).
    static bool isClientHello(const std::string& bytes)
    {
        return bytes.size() > 5 && static_cast<unsigned char>(bytes[0]) == 0x16 &&
               static_cast<unsigned char>(bytes[1]) == 0x03 && static_cast<unsigned char>(bytes[5]) == 0x01;
    }

private:
    void acceptAll()
    {
        for (;;) {
            const int connection = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            std::string bytes = firstRecord(connection);
            ::close(connection);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.push_back(std::move(bytes));
        }
    }

    // The first TLS record (5 bytes of header and its length) or frame (its
    // header and its length) the connection sends, or what came of it
    // before the peer ended the connection or a minute passed.
    static std::string firstRecord(int connection)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::string bytes;
        const auto readUpTo = [&](std::size_t size) {
            char buffer[4096];
            while (bytes.size() < size) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd entry{connection, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                    return false;
                const ssize_t n = ::recv(connection, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
                if (n <= 0)
                    return false;
                bytes.append(buffer, static_cast<std::size_t>(n));
            }
            return true;
        };
        if (!readUpTo(5))
            return bytes;
        if (static_cast<unsigned char>(bytes[0]) == 0x16) {
            const std::size_t length =
                (static_cast<unsigned char>(bytes[3]) << 8) | static_cast<unsigned char>(bytes[4]);
            readUpTo(5 + length);
            return bytes;
        }
        if (!readUpTo(NXNET_FRAME_HEADER_SIZE))
            return bytes;
        const NXNetFrameHeader header =
            NXNetFrameHeader::decode(*reinterpret_cast<const unsigned char(*)[NXNET_FRAME_HEADER_SIZE]>(bytes.data()));
        readUpTo(NXNET_FRAME_HEADER_SIZE + std::min<std::size_t>(header.length, 1u << 20));
        return bytes;
    }

    std::string m_address;
    int m_socket = -1;
    unsigned m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_received;
};

} // namespace nxpushtest
