#pragma once
// Helpers of the session tests: a listener on loopback and a temp directory,
// a message loop in the shape of the library's, clients over the session
// layer and over raw sockets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/message/CommonMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"
#include "support/NxWaitFor.h"

namespace nettest {

using namespace std::chrono_literals;
using NXInstallManager::ClientSetup;

// Settings of a test listener: loopback on a free port (plain TCP, as the
// configuration may ask for on loopback), the local socket in `dir`, a short
// time-out.
inline NXNetSettings settingsIn(const std::string& dir)
{
    NXNetSettings settings;
    settings.tcpAddress = "127.0.0.1";
    settings.plainTcp = true;
    settings.tcpPort = 0;
    settings.socketPath = dir + "/hub.sock";
    settings.maxTcpSessions = 64;
    settings.maxLocalSessions = 64;
    settings.maxSessionsPerAddress = 64;
    settings.limits.timeout = 5s;
    return settings;
}

inline std::unique_ptr<CNxNetworkListener> startListener(const NXNetSettings& settings,
                                                         CNxNetworkListener::SessionHandler handler)
{
    auto listener = std::make_unique<CNxNetworkListener>(settings, std::move(handler));
    std::string error;
    EXPECT_TRUE(listener->Start(error)) << error;
    return listener;
}

// A message loop as the library's: each message is answered with what
// `answer` makes of it (nothing when it makes null), a disconnect is answered
// and the loop goes on, a message of an unknown type or a failed receive ends
// it.
using Answer = std::function<std::unique_ptr<CNMessageBase>(CNMessageBase& request, CNxNetwork& session)>;

inline void serveLoop(CNxNetwork* session, const Answer& answer)
{
    NXInstallNetwork network(session, 0);
    for (;;) {
        CNMessageBase* request = nullptr;
        nxsDatabuf_v2* buffer = nullptr;
        unsigned long type = 0;
        if (network.ReceiveMessageAndWait(request, buffer, type) != 0)
            return;
        if (type == NXNET_MSG_TYPE_DISCONNECT) {
            bool disconnected = false;
            network.GetSessionPtr()->ReplyDisconnect(120, disconnected);
            network.FreeMessage(static_cast<int>(type), buffer);
            continue;
        }
        if (request == nullptr) {
            network.FreeMessage(static_cast<int>(type), buffer);
            return;
        }
        std::unique_ptr<CNMessageBase> owned(request);
        if (std::unique_ptr<CNMessageBase> response = answer(*owned, *session))
            network.SendMessage(*response, nullptr, 0);
    }
}

// A request that names itself by its job id, with an account when a password
// is given.
inline ClientSetup makeRequest(std::int64_t jobId, const std::string& password = "")
{
    ClientSetup request;
    request.setint64(ClientSetup::jobId, jobId);
    if (!password.empty()) {
        auto* login =
            request.getObjectAccessor<NXInstallManager::ClientAuthentication>(ClientSetup::clientAuthentication, true);
        auto* account =
            login->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
        account->setstring(Common::UserPassword::userName, "admin");
        bstring text;
        text = password;
        account->setpstringobject(Common::UserPassword::password, text);
    }
    return request;
}

// A response carrying the request's job id and the given error.
inline std::unique_ptr<CNMessageBase> makeResponse(std::int64_t jobId, std::int64_t errorCode,
                                                   const std::string& errorText)
{
    auto response = std::make_unique<ClientSetup>();
    response->setXmlWriteFlag(true);
    response->setint64(ClientSetup::jobId, jobId);
    auto* error = response->getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true);
    error->setint64(NXInstallManager::KELError::errorCode, errorCode);
    error->setstring(NXInstallManager::KELError::errorString, errorText);
    return response;
}

inline std::int64_t errorCodeOf(const CNMessageBase& response)
{
    const CNMessageBase* error = response.getObjectAccessor(ClientSetup::error);
    return error ? error->getint64(NXInstallManager::KELError::errorCode) : -999;
}

inline std::string errorTextOf(const CNMessageBase& response)
{
    const CNMessageBase* error = response.getObjectAccessor(ClientSetup::error);
    return error ? error->getstring(NXInstallManager::KELError::errorString) : "";
}

// A client on the session layer.
struct Client {
    static Client tcp(unsigned port, std::chrono::milliseconds timeout = 5s)
    {
        NXNetLimits limits;
        limits.timeout = timeout;
        std::string error;
        Client client(CNxNetwork::ConnectTcp("127.0.0.1", port, limits, error));
        EXPECT_TRUE(client.session) << error;
        return client;
    }
    static Client local(const std::string& path, std::chrono::milliseconds timeout = 5s)
    {
        NXNetLimits limits;
        limits.timeout = timeout;
        std::string error;
        Client client(CNxNetwork::ConnectLocal(path, limits, error));
        EXPECT_TRUE(client.session) << error;
        return client;
    }
    explicit Client(std::unique_ptr<CNxNetwork> opened)
        : session(std::move(opened)), network(std::make_unique<NXInstallNetwork>(session.get(), 0))
    {
    }

    bool send(CNMessageBase& message) { return session && network->SendMessage(message, nullptr, 0) == 0; }
    // The next message, or null (the session's error tells why).
    std::unique_ptr<CNMessageBase> receive()
    {
        CNMessageBase* message = nullptr;
        nxsDatabuf_v2* buffer = nullptr;
        unsigned long type = 0;
        if (!session || network->ReceiveMessageAndWait(message, buffer, type) != 0)
            return nullptr;
        return std::unique_ptr<CNMessageBase>(message);
    }
    std::unique_ptr<CNMessageBase> ask(CNMessageBase& request) { return send(request) ? receive() : nullptr; }
    // True when the request with `jobId` is answered with that job id and
    // error code 0.
    bool roundTrip(std::int64_t jobId)
    {
        ClientSetup request = makeRequest(jobId);
        auto response = ask(request);
        return response && response->getint64(ClientSetup::jobId) == jobId && errorCodeOf(*response) == 0;
    }

    std::unique_ptr<CNxNetwork> session;
    std::unique_ptr<NXInstallNetwork> network;
};

// The bytes of a frame; the header's fields may be given wrong on purpose.
inline std::string frameBytes(std::uint32_t type, const std::string& payload, std::uint16_t version = 1,
                              std::uint16_t flags = 0, std::uint32_t magic = NXNET_FRAME_MAGIC)
{
    NXNetFrameHeader header;
    header.magic = magic;
    header.version = version;
    header.flags = flags;
    header.type = type;
    header.length = static_cast<std::uint32_t>(payload.size());
    unsigned char bytes[NXNET_FRAME_HEADER_SIZE];
    header.encode(bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes) + payload;
}

// A plain socket, for bytes that the session layer would never send.
class RawSocket {
public:
    // To 127.0.0.1:`port`; from the loopback address `from` when given (all
    // of 127.0.0.0/8 is the loopback's), so that a test plays peers of
    // several addresses.
    static RawSocket tcp(unsigned port, const char* from = nullptr)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (from != nullptr && ::inet_pton(AF_INET, from, &source.sin_addr) != 1) {
            ADD_FAILURE() << from << " is not an IPv4 address";
            from = nullptr;
        }
        return RawSocket(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address,
                         from != nullptr ? reinterpret_cast<sockaddr*>(&source) : nullptr, sizeof source);
    }
    // From the loopback address `source` (127.0.0.2 and the like): a peer
    // of another address.
    // From the loopback address `source` (127.0.0.2 and the like): a peer
    // of another address.
    static RawSocket tcpFrom(const std::string& source, unsigned port) { return tcp(port, source.c_str()); }
    static RawSocket local(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return RawSocket(AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    RawSocket(RawSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    ~RawSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool connected() const { return m_fd >= 0; }
    // The socket, for a test that speaks over it itself (TLS); stays owned.
    int fd() const { return m_fd; }
    // True when something (data or the end of the session) can be read
    // within `within`.
    bool readableWithin(std::chrono::milliseconds within)
    {
        pollfd entry{m_fd, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(within.count())) > 0;
    }
    // Reads one frame within `within`; false when none came whole.
    bool readFrame(std::uint32_t& type, std::string& payload, std::chrono::milliseconds within)
    {
        auto deadline = std::chrono::steady_clock::now() + within;
        std::string header;
        if (!readExactly(header, NXNET_FRAME_HEADER_SIZE, deadline))
            return false;
        NXNetFrameHeader decoded =
            NXNetFrameHeader::decode(*reinterpret_cast<const unsigned char(*)[NXNET_FRAME_HEADER_SIZE]>(header.data()));
        type = decoded.type;
        return readExactly(payload, decoded.length, deadline);
    }
    bool write(const std::string& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    void shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }
    // True when the serving end of this loopback TCP connection has read
    // everything sent to it within `within`: its receive queue, as the
    // kernel's table of TCP sockets (/proc/net/tcp) shows it, is empty.
    bool peerReadAllWithin(std::chrono::milliseconds within)
    {
        sockaddr_in mine{}, peer{};
        socklen_t size = sizeof mine;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&mine), &size) != 0)
            return false;
        size = sizeof peer;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0)
            return false;
        // The table writes an address as the 32-bit value in host order and
        // a port as a number, both in hex.
        char serving[32], client[32];
        std::snprintf(serving, sizeof serving, "%08X:%04X", static_cast<unsigned>(peer.sin_addr.s_addr),
                      static_cast<unsigned>(ntohs(peer.sin_port)));
        std::snprintf(client, sizeof client, "%08X:%04X", static_cast<unsigned>(mine.sin_addr.s_addr),
                      static_cast<unsigned>(ntohs(mine.sin_port)));
        return nxWaitUntil(
            [&] {
                std::ifstream table("/proc/net/tcp");
                std::string line;
                while (std::getline(table, line)) {
                    char local[64] = {}, remote[64] = {};
                    unsigned state = 0, sendQueue = 0, receiveQueue = 0;
                    if (std::sscanf(line.c_str(), " %*u: %63s %63s %x %x:%x", local, remote, &state, &sendQueue,
                                    &receiveQueue) == 5 &&
                        std::strcmp(local, serving) == 0 && std::strcmp(remote, client) == 0 && receiveQueue == 0)
                        return true;
                }
                return false;
            },
            within, std::chrono::milliseconds(10));
    }
    // True when the peer ends the session within `within` (whatever it sends
    // before is read and dropped).
    bool closedWithin(std::chrono::milliseconds within)
    {
        auto deadline = std::chrono::steady_clock::now() + within;
        char buffer[4096];
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return false;
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
        }
    }

private:
    bool readExactly(std::string& into, std::size_t size, std::chrono::steady_clock::time_point deadline)
    {
        into.assign(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                return false;
            ssize_t n = ::recv(m_fd, into.data() + got, size - got, 0);
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    RawSocket(int family, const sockaddr* address, socklen_t size, const sockaddr* from = nullptr,
              socklen_t fromSize = 0)
        : m_fd(::socket(family, SOCK_STREAM, 0))
    {
        const bool bound = m_fd >= 0 && (from == nullptr || ::bind(m_fd, from, fromSize) == 0);
        if (m_fd >= 0 && (!bound || ::connect(m_fd, address, size) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    int m_fd = -1;
};

// Connects to the local socket at `path` from a child process that runs as
// `uid` with the single group `gid` (the caller is root): 0 when it
// connected, else the errno value of the failure.
inline int connectLocalAs(const std::string& path, uid_t uid, gid_t gid)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(255);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

// ---- A loopback port where nothing listens: bound by a probe listener, then
// let go (connections to it are refused).
inline unsigned closedLoopbackPort(const std::string& dir)
{
    NXNetSettings settings = settingsIn(dir);
    settings.socketPath.clear();
    CNxNetworkListener probe(settings, [](CNxNetwork*) {});
    std::string error;
    EXPECT_TRUE(probe.Start(error)) << error;
    return probe.GetTcpPort();
}

// ---- A client's listener at `address`:`port` (TCP only, a generous receive
// time-out) that serves each session with `serve`; `started` says whether it
// listens. With `tls` it takes encrypted sessions only, under that context,
// as a client of the domain does; without, plain TCP.
inline std::unique_ptr<CNxNetworkListener> clientListener(const std::string& dir, const std::string& address,
                                                          unsigned port, CNxNetworkListener::SessionHandler serve,
                                                          bool& started,
                                                          std::shared_ptr<const NXNetTlsContext> tls = nullptr)
{
    NXNetSettings settings = settingsIn(dir);
    settings.socketPath.clear();
    settings.tcpAddress = address;
    settings.tcpPort = port;
    settings.plainTcp = tls == nullptr;
    settings.tls = std::move(tls);
    settings.limits.timeout = std::chrono::seconds(300);
    auto listener = std::make_unique<CNxNetworkListener>(settings, std::move(serve));
    std::string error;
    started = listener->Start(error);
    return listener;
}

} // namespace nettest
