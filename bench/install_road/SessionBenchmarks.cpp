#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/CNxNetwork.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetTls.h"

#include "bench/install_road/InstallRoad.h"

namespace installroad {

// ---- Requests in a row over one session ----------------------------------------

std::size_t g_queryBytes = 0;
std::size_t g_answerBytes = 0;

namespace {

std::string versionQuery()
{
    NXInstallManager::KelServerQueryRequest request;
    request.setint64(NXInstallManager::KelServerQueryRequest::queryType, NXInstallManager::QUERY_GET_HN_VERSION);
    std::string text;
    if (request.serialize(text) != CN_CODEC_OK)
        die("cannot write a version query");
    return text;
}

} // namespace

// Version queries in a row over one established session to the service
// (range 0: 1 TLS over loopback TCP, 0 the local socket), the threads left to
// the scheduler.
void QueriesInARow(benchmark::State& state)
{
    const bool tls = state.range(0) == 1;
    Served& served = serve(kSmall);
    std::string error;
    NXNetLimits limits;
    std::unique_ptr<CNxNetwork> session =
        tls ? CNxNetwork::ConnectTls("127.0.0.1", served.listener->GetTcpPort(), limits, *g_clientTls, error)
            : CNxNetwork::ConnectLocal(served.listener->GetSocketPath(), limits, error);
    if (!session)
        die("cannot connect: " + error);
    const std::string query = versionQuery();
    std::uint32_t type = 0;
    std::string answer;
    for (auto _ : state) {
        if (session->SendFrame(NXInstallManager::KelServerQueryRequest::classId, query) != NXNET_OK ||
            session->ReceiveFrame(type, answer) != NXNET_OK ||
            type != NXInstallManager::KelServerQueryResponse::classId) {
            state.SkipWithError(("version query failed: " + session->GetLastErrorText()).c_str());
            break;
        }
    }
    g_queryBytes = query.size();
    g_answerBytes = answer.size();
}

namespace {

// A bare OpenSSL peer over a blocking loopback TCP socket: frames are written
// whole in one SSL_write and read back by their header's length.
struct BareTls {
    int socket = -1;
    SSL* tls = nullptr;

    ~BareTls()
    {
        if (tls != nullptr) {
            SSL_shutdown(tls);
            SSL_free(tls);
        }
        if (socket >= 0)
            ::close(socket);
    }
    bool start(SSL_CTX* context, bool server)
    {
        tls = SSL_new(context);
        if (tls == nullptr || SSL_set_fd(tls, socket) != 1)
            return false;
        return (server ? SSL_accept(tls) : SSL_connect(tls)) == 1;
    }
    bool read(char* into, std::size_t size)
    {
        for (std::size_t got = 0; got < size;) {
            const int n = SSL_read(tls, into + got, static_cast<int>(size - got));
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads a frame's header and payload; false when the peer ended.
    bool readFrame(std::string& payload)
    {
        unsigned char header[NXNET_FRAME_HEADER_SIZE];
        if (!read(reinterpret_cast<char*>(header), sizeof header))
            return false;
        payload.resize(NXNetFrameHeader::decode(header).length);
        return read(payload.data(), payload.size());
    }
    bool writeFrame(const std::string& frame)
    {
        return SSL_write(tls, frame.data(), static_cast<int>(frame.size())) == static_cast<int>(frame.size());
    }
};

std::string frameOf(std::uint32_t type, std::size_t payloadSize)
{
    NXNetFrameHeader header;
    header.type = type;
    header.length = static_cast<std::uint32_t>(payloadSize);
    unsigned char bytes[NXNET_FRAME_HEADER_SIZE];
    header.encode(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes) + std::string(payloadSize, 'x');
}

} // namespace

// The version query's exchange between a bare OpenSSL client and server over
// loopback TCP, under the service's certificate: each request frame is
// answered with a frame of the answer's size. The threads are left to the
// scheduler, as for the service's queries.
void BareTlsExchange(benchmark::State& state)
{
    if (g_queryBytes == 0 || g_answerBytes == 0) {
        state.SkipWithError("no version query measured before");
        return;
    }
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0 || ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        die(std::string("bare TLS server: ") + std::strerror(errno));
    std::thread server([listening] {
        BareTls peer;
        peer.socket = ::accept(listening, nullptr, nullptr);
        if (peer.socket < 0 || !peer.start(g_serverTls->get(), true))
            return;
        const std::string answer = frameOf(NXInstallManager::KelServerQueryResponse::classId, g_answerBytes);
        std::string request;
        while (peer.readFrame(request) && peer.writeFrame(answer)) {
        }
    });
    BareTls client;
    client.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client.socket < 0 || ::connect(client.socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !client.start(g_clientTls->get(), false))
        die("bare TLS client: " + NXNetTlsErrorText("cannot connect"));
    const std::string query = frameOf(NXInstallManager::KelServerQueryRequest::classId, g_queryBytes);
    std::string answer;
    for (auto _ : state) {
        if (!client.writeFrame(query) || !client.readFrame(answer)) {
            state.SkipWithError("bare TLS exchange failed");
            break;
        }
    }
    ::shutdown(client.socket, SHUT_RDWR);
    server.join();
    ::close(listening);
}

} // namespace installroad
