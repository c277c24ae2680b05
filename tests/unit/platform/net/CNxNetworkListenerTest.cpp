// Sessions of the install protocol over real sockets on loopback: a listener
// serving a message loop shaped like the library's, and clients.
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetFileTransfer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvDebug.h"
#include "platform/message/AppMessages.h"
#include "platform/net/NXNetSocket.h"
#include "platform/net/NXTransportPassword.h"
#include "platform/security/NXLoginThrottle.h"
#include "platform/security/NXPassword.h"
#include "support/NXConfigurationGuard.h"
#include "support/NXNetTestSupport.h"
#include "support/NXNetTlsPeer.h"
#include "support/NXTlsTestSupport.h"
#include "support/NxWaitFor.h"
#include "unit/platform/PlatformTestDir.h"

namespace {

using namespace nettest;

const char* originName(CNMessageOrigin origin)
{
    switch (origin) {
    case CNMessageOrigin::Internal:
        return "internal";
    case CNMessageOrigin::LocalPeer:
        return "local peer";
    case CNMessageOrigin::RemotePeer:
        return "remote peer";
    }
    return "?";
}

// What the service's handler saw of one request.
struct Seen {
    std::int64_t jobId;
    CNMessageOrigin origin;
    CNMessageOrigin childOrigin; // of the first nested record, Internal when none
    std::string password;        // of the account, when there is one
};

const CNMessageBase* firstChild(const CNMessageBase& request)
{
    if (const CNMessageBase* error = request.getObjectAccessor(ClientSetup::error))
        return error;
    const CNMessageBase* login = request.getObjectAccessor(ClientSetup::clientAuthentication);
    return login ? login->getObjectAccessor(NXInstallManager::ClientAuthentication::userAccount) : nullptr;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        EvDebug::Configure(dir.file("log"), 2);
        settings = settingsIn(dir.path());
    }
    void TearDown() override
    {
        setHolding(false);
        listener.reset();
        NXPassword::UnloadKey();
        NxFaultInjection::disarmAll();
    }

    // Starts the service: every request is answered with its job id, error
    // code 0 and the origin it arrived with as the error text. The first
    // `gather` requests are each held until all of them have arrived, so that
    // that many sessions have a request in hand at once.
    void start(std::size_t gather = 0)
    {
        listener = startListener(settings, [this, gather](CNxNetwork* session) {
            serveLoop(session, [this, gather](CNMessageBase& request, CNxNetwork&) {
                record(request);
                if (gather > 0) {
                    std::unique_lock<std::mutex> guard(lock);
                    if (!arrived.wait_for(guard, kNxWaitBound, [&] { return seenRequests.size() >= gather; }))
                        ADD_FAILURE() << "only " << seenRequests.size() << " of " << gather
                                      << " requests came together";
                }
                return makeResponse(request.getint64(ClientSetup::jobId), 0, originName(request.getOrigin()));
            });
        });
        ASSERT_NE(listener->GetTcpPort(), 0u);
    }

    // Starts a service that answers each frame with its first 8 bytes; a frame
    // that begins with "hold" is kept (as if decoding) while the test holds
    // (setHolding).
    void startHolding()
    {
        setHolding(true);
        listener = startListener(settings, [this](CNxNetwork* session) {
            std::uint32_t type = 0;
            std::string payload;
            while (session->ReceiveFrame(type, payload) == NXNET_OK) {
                if (payload.starts_with("hold")) {
                    std::unique_lock<std::mutex> guard(holdLock);
                    holdChanged.wait(guard, [this] { return !holding; });
                }
                session->EndFrame();
                session->SendFrame(type, payload.substr(0, 8));
            }
        });
    }
    void setHolding(bool hold)
    {
        std::lock_guard<std::mutex> guard(holdLock);
        holding = hold;
        holdChanged.notify_all();
    }

    void record(const CNMessageBase& request)
    {
        Seen seen{request.getint64(ClientSetup::jobId), request.getOrigin(), CNMessageOrigin::Internal, ""};
        if (const CNMessageBase* child = firstChild(request)) {
            seen.childOrigin = child->getOrigin();
            seen.password = child->getpstringobject(Common::UserPassword::password).str();
        }
        std::lock_guard<std::mutex> guard(lock);
        seenRequests.push_back(seen);
        arrived.notify_all();
    }

    std::vector<Seen> seen()
    {
        std::lock_guard<std::mutex> guard(lock);
        return seenRequests;
    }

    std::string log() const
    {
        EvDebug::FlushAll();
        std::ifstream in(dir.file("log/NxNetwork.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // True when the listener serves `count` sessions (within the tests'
    // bound).
    bool sessionCountBecomes(std::size_t count)
    {
        return nxWaitUntil([&] { return listener->GetSessionCount() == count; });
    }

    // True when the frame budget holds `bytes` (with `atLeast`, `bytes` or
    // more), within the tests' bound.
    bool bytesInUseBecome(std::size_t bytes, bool atLeast = false)
    {
        return nxWaitUntil([&] {
            const std::size_t inUse = listener->GetFrameBytesInUse();
            return atLeast ? inUse >= bytes : inUse == bytes;
        });
    }

    // True when the log shows `text` (within the tests' bound).
    bool logShows(const std::string& text)
    {
        return nxWaitUntil([&] { return log().find(text) != std::string::npos; });
    }

    void loadKey()
    {
        std::string error;
        ASSERT_EQ(NXPassword::CreateKeyFileIfMissing(dir.file("domain.key"), error), NXPW_E_NONE) << error;
        ASSERT_EQ(NXPassword::LoadKeyFile(dir.file("domain.key"), error), NXPW_E_NONE) << error;
    }

    // The serving side's TLS context of a test domain, made once per test
    // (with the domain key), and the CA file that verifies it.
    std::shared_ptr<const NXNetTlsContext> tlsContext()
    {
        if (!serverTls) {
            loadKey();
            domain = tlstest::makeDomain();
            serverTls = tlstest::serverContext(domain.server);
            std::string error;
            clientTls = NXNetTlsContext::ForClient(
                tlstest::writeCaFile(dir.file("ca.pem"), domain.authority.certificate), error);
            EXPECT_TRUE(clientTls) << error;
        }
        return serverTls;
    }
    // A client over TLS, verifying the service.
    Client tlsClient(std::chrono::milliseconds timeout = 5s)
    {
        NXNetLimits limits;
        limits.timeout = timeout;
        std::string error;
        Client client(CNxNetwork::ConnectTls("127.0.0.1", listener->GetTcpPort(), limits, *clientTls, error));
        EXPECT_TRUE(client.session) << error;
        return client;
    }

    Client clientOver(NXNetTransport transport, std::chrono::milliseconds timeout = 5s)
    {
        return transport == NXNetTransport::Tcp ? Client::tcp(listener->GetTcpPort(), timeout)
                                                : Client::local(listener->GetSocketPath(), timeout);
    }
    RawSocket rawOver(NXNetTransport transport)
    {
        return transport == NXNetTransport::Tcp ? RawSocket::tcp(listener->GetTcpPort())
                                                : RawSocket::local(listener->GetSocketPath());
    }

    PlatformTestDir dir;
    NXNetSettings settings;
    tlstest::Domain domain;
    std::shared_ptr<const NXNetTlsContext> serverTls;
    std::shared_ptr<const NXNetTlsContext> clientTls;
    std::unique_ptr<CNxNetworkListener> listener;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Seen> seenRequests;
    // Whether frames that begin with "hold" are kept (startHolding).
    std::mutex holdLock;
    std::condition_variable holdChanged;
    bool holding = true;
};

TEST_F(SessionTest, MessagesRoundTripAndCarryTheOriginOfTheirTransport)
{
    start();
    const struct {
        NXNetTransport transport;
        CNMessageOrigin origin;
    } cases[] = {{NXNetTransport::Tcp, CNMessageOrigin::RemotePeer},
                 {NXNetTransport::Local, CNMessageOrigin::LocalPeer}};
    std::int64_t jobId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(originName(c.origin));
        Client client = clientOver(c.transport);
        // Two turns on one session: the loop waits again after answering.
        for (int turn = 0; turn < 2; ++turn) {
            ClientSetup request = makeRequest(++jobId);
            request.getObjectAccessor(ClientSetup::error, true)->setint64(NXInstallManager::KELError::errorCode, 5);
            auto response = client.ask(request);
            ASSERT_NE(response, nullptr) << client.session->GetLastErrorText();
            EXPECT_EQ(response->getTagID(), ClientSetup::classId);
            EXPECT_EQ(response->getint64(ClientSetup::jobId), jobId);
            EXPECT_EQ(errorTextOf(*response), originName(c.origin));
            Seen last = seen().back();
            EXPECT_EQ(last.origin, c.origin);
            EXPECT_EQ(last.childOrigin, c.origin) << "nested records carry the session's origin too";
        }
    }
    EXPECT_EQ(seen().size(), 4u);
}

TEST_F(SessionTest, DisconnectIsAnsweredAndTheSessionGoesOn)
{
    start();
    Client client = Client::tcp(listener->GetTcpPort());
    ASSERT_EQ(client.session->SendFrame(NXNET_MSG_TYPE_DISCONNECT, {}), NXNET_OK);
    std::uint32_t type = 0;
    std::string payload = "x";
    ASSERT_EQ(client.session->ReceiveFrame(type, payload), NXNET_OK) << client.session->GetLastErrorText();
    EXPECT_EQ(type, NXNET_MSG_TYPE_DISCONNECT);
    EXPECT_EQ(payload, "");
    EXPECT_TRUE(client.roundTrip(11));
}

TEST_F(SessionTest, MessagesOfOtherTypesArriveAsTheirBytes)
{
    struct Received {
        unsigned long type = 0;
        bool hadMessage = true;
        std::string bytes;
        int firstFree = 1, secondFree = 1;
    };
    std::promise<Received> done;
    settings.socketPath.clear();
    listener = startListener(settings, [&done](CNxNetwork* session) {
        NXInstallNetwork network(session, 0);
        Received received;
        CNMessageBase* message = nullptr;
        nxsDatabuf_v2* buffer = nullptr;
        EXPECT_EQ(network.ReceiveMessageAndWait(message, buffer, received.type), 0);
        received.hadMessage = message != nullptr;
        if (buffer != nullptr) {
            received.bytes.assign(buffer->getDataBuffer(), buffer->getDataLength());
            received.firstFree = network.FreeMessage(0, buffer);
            received.secondFree = network.FreeMessage(0, buffer);
        }
        done.set_value(received);
    });
    RawSocket raw = RawSocket::tcp(listener->GetTcpPort());
    // A file-upload record: it arrives as its bytes, without the destination
    // and the reply mark that only the serving side sets.
    nxsFilexferRequest record{};
    std::strcpy(record.fileName, "upload");
    std::strcpy(record.destination, "/etc");
    record.replyMark = 7;
    const std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
    ASSERT_TRUE(raw.write(frameBytes(NXNET_MSG_TYPE_FILE_UPLOAD, bytes)));
    Received received = done.get_future().get();
    EXPECT_EQ(received.type, NXNET_MSG_TYPE_FILE_UPLOAD);
    EXPECT_FALSE(received.hadMessage);
    nxsFilexferRequest expected{};
    std::strcpy(expected.fileName, "upload");
    EXPECT_EQ(received.bytes, std::string(reinterpret_cast<const char*>(&expected), sizeof expected));
    EXPECT_EQ(received.firstFree, 0);
    EXPECT_EQ(received.secondFree, -1) << "a buffer is released once";
    EXPECT_TRUE(raw.closedWithin(2s)) << "the session closes when its handler returns";
}

TEST_F(SessionTest, BadFramesEndOnlyTheirOwnSession)
{
    settings.limits.maxFrameSize = 64u << 10;
    settings.limits.timeout = 1500ms;
    start();
    const std::string request = [] {
        std::string text;
        makeRequest(1).serialize(text);
        return text;
    }();
    const std::string good = frameBytes(ClientSetup::classId, request);
    const struct {
        const char* name;
        NXNetTransport transport;
        std::string bytes;
        bool closeWriting; // the peer closes its side after the bytes
        const char* logged;
    } cases[] = {
        {"garbage", NXNetTransport::Tcp, "GET / HTTP/1.0\r\n\r\n", false, "not a frame of the install protocol"},
        {"garbage on the local socket", NXNetTransport::Local, std::string(40, '\xff'), false,
         "not a frame of the install protocol"},
        {"other version", NXNetTransport::Tcp, frameBytes(ClientSetup::classId, request, 2), false,
         "protocol version 2"},
        {"unknown flags", NXNetTransport::Tcp, frameBytes(ClientSetup::classId, request, 1, 0x8000), false,
         "unknown flags 0x8000"},
        {"oversized", NXNetTransport::Tcp, frameBytes(ClientSetup::classId, std::string(64u << 10, ' ')).substr(0, 16),
         false, "is over the maximum frame size of 65536 bytes"},
        {"short header", NXNetTransport::Tcp, good.substr(0, 5), true, "in the middle of a frame (5 of 16 bytes)"},
        {"truncated payload", NXNetTransport::Tcp, good.substr(0, good.size() - 3), true, "in the middle of a frame"},
        {"stalled payload", NXNetTransport::Tcp, good.substr(0, good.size() - 3), false,
         "bytes of a frame came within 1500 ms"},
        {"not XML", NXNetTransport::Tcp, frameBytes(ClientSetup::classId, "<<<not xml"), false,
         "is not a valid <NXInstallManager_ClientSetup>: not well-formed XML"},
        {"another class", NXNetTransport::Local, frameBytes(ClientSetup::classId, "<App_Client/>"), false,
         "top element is <App_Client>"},
    };
    std::int64_t jobId = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client neighbour = Client::tcp(listener->GetTcpPort());
        ASSERT_TRUE(neighbour.roundTrip(++jobId));
        RawSocket bad = rawOver(c.transport);
        ASSERT_TRUE(bad.connected());
        ASSERT_TRUE(bad.write(c.bytes));
        if (c.closeWriting)
            bad.shutdownWrite();
        EXPECT_TRUE(neighbour.roundTrip(++jobId)) << "served while the bad session is open";
        EXPECT_TRUE(bad.closedWithin(settings.limits.timeout + 2s));
        EXPECT_TRUE(Client::tcp(listener->GetTcpPort()).roundTrip(++jobId));
        EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
    EXPECT_TRUE(sessionCountBecomes(0)) << "every session ended";
}

TEST_F(SessionTest, FiftyConcurrentSessionsEachGetTheirOwnAnswers)
{
    constexpr int kSessions = 50;
    constexpr int kTurns = 3;
    start(kSessions);
    std::promise<void> go;
    const std::shared_future<void> goSignal = go.get_future().share();
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kSessions; ++i) {
        clients.emplace_back([&, i] {
            const NXNetTransport transport = i % 2 ? NXNetTransport::Local : NXNetTransport::Tcp;
            // The first answer waits for the other sessions' first requests.
            Client client = clientOver(transport, kNxWaitBound);
            // Every session is being served before any request goes out.
            goSignal.wait();
            for (int turn = 0; turn < kTurns; ++turn) {
                const std::int64_t jobId = 1000 * (i + 1) + turn;
                ClientSetup request = makeRequest(jobId);
                auto response = client.ask(request);
                const char* origin = transport == NXNetTransport::Tcp ? "remote peer" : "local peer";
                if (!response || response->getint64(ClientSetup::jobId) != jobId || errorTextOf(*response) != origin)
                    ++wrong;
            }
        });
    }
    EXPECT_TRUE(sessionCountBecomes(kSessions)) << "all sessions served at once";
    go.set_value();
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(seen().size(), static_cast<std::size_t>(kSessions * kTurns));
}

// A person's secrets (a password in transport form, a login, a session
// token) are taken on confidential sessions only: the local socket and TLS.
TEST_F(SessionTest, APersonsSecretsAreTakenOnlyOnTheLocalSocketAndOverTls)
{
    settings.tls = tlsContext();
    start();
    const std::string stored = [] {
        NXPassword password;
        unsigned long length = 0;
        password.encrypt("kept", nullptr, &length);
        std::string text(length + 1, '\0');
        password.encrypt("kept", text.data(), &length);
        text.resize(length);
        return text;
    }();
    enum class Via { PlainTcp, Tls, Local };
    const struct {
        const char* name;
        Via via;
        bool withKey;
        std::string password;
        const char* refusal; // null when the request is served
        const char* plain;   // what the served password decrypts to; null when kept as sent
    } cases[] = {
        {"plain over plain TCP", Via::PlainTcp, true, "{NXPLAIN}s3cret", NX_TRANSPORT_PASSWORD_REFUSED, nullptr},
        {"plain over TLS", Via::Tls, true, "{NXPLAIN}s3cret", nullptr, "s3cret"},
        {"plain over the local socket", Via::Local, true, "{NXPLAIN}s3cret", nullptr, "s3cret"},
        {"plain without a domain key", Via::Local, false, "{NXPLAIN}s3cret",
         "The password could not be stored: no domain key is loaded", nullptr},
        {"a login over plain TCP", Via::PlainTcp, true, stored, NX_LOGIN_REFUSED, nullptr},
        {"a login over TLS", Via::Tls, true, stored, nullptr, nullptr},
        {"a session token over plain TCP", Via::PlainTcp, true, "YSDK 5e55104aa", NX_LOGIN_REFUSED, nullptr},
        {"a session token over TLS", Via::Tls, true, "ysdk 5e55104aa", nullptr, nullptr},
        {"unmarked text over TLS", Via::Tls, true, "3a9f00c1e2", nullptr, nullptr},
    };
    std::int64_t jobId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withKey)
            loadKey();
        else
            NXPassword::UnloadKey();
        const std::size_t before = seen().size();
        Client client = c.via == Via::Tls        ? tlsClient()
                        : c.via == Via::PlainTcp ? clientOver(NXNetTransport::Tcp)
                                                 : clientOver(NXNetTransport::Local);
        ClientSetup request = makeRequest(++jobId, c.password);
        auto response = client.ask(request);
        ASSERT_NE(response, nullptr) << client.session->GetLastErrorText();
        if (c.refusal) {
            EXPECT_EQ(errorCodeOf(*response), -1);
            EXPECT_EQ(errorTextOf(*response), c.refusal);
            EXPECT_EQ(response->getint64(ClientSetup::jobId), 0) << "the answer repeats nothing of the request";
            EXPECT_EQ(client.receive(), nullptr);
            EXPECT_EQ(client.session->GetLastError(), NXNET_CLOSED) << "the session ends after the refusal";
            EXPECT_EQ(seen().size(), before) << "a refused request never reaches the handler";
            EXPECT_NE(log().find(std::string("message refused: ") + c.refusal), std::string::npos);
            continue;
        }
        EXPECT_EQ(errorCodeOf(*response), 0);
        ASSERT_EQ(seen().size(), before + 1);
        const Seen last = seen().back();
        if (!c.plain) {
            EXPECT_EQ(last.password, c.password);
            continue;
        }
        EXPECT_TRUE(last.password.starts_with("{NXPW3}")) << "stored on arrival";
        NXPassword password;
        unsigned long length = 0;
        ASSERT_TRUE(password.decrypt(last.password.c_str(), nullptr, &length));
        std::string plain(length + 1, '\0');
        ASSERT_TRUE(password.decrypt(last.password.c_str(), plain.data(), &length));
        plain.resize(length);
        EXPECT_EQ(plain, c.plain);
    }
    EXPECT_EQ(log().find("s3cret"), std::string::npos) << "no password in the log";
    EXPECT_EQ(log().find("5e55104aa"), std::string::npos) << "no token in the log";
}

// Frames of every size cross an encrypted session whole, both ways, also
// when they span many TLS records and the peer reads them slowly.
TEST_F(SessionTest, FramesOfEverySizeCrossATlsSession)
{
    settings.tls = tlsContext();
    start();
    Client client = tlsClient(30s);
    ASSERT_TRUE(client.session);
    EXPECT_TRUE(client.session->IsEncrypted());
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{16383}, std::size_t{16385}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        ClientSetup request = makeRequest(static_cast<std::int64_t>(size) + 1);
        request.setstring(ClientSetup::hubnodeName, std::string(size, 'h'));
        auto response = client.ask(request);
        ASSERT_NE(response, nullptr) << client.session->GetLastErrorText();
        EXPECT_EQ(response->getint64(ClientSetup::jobId), static_cast<std::int64_t>(size) + 1);
        EXPECT_EQ(errorTextOf(*response), "remote peer");
    }
}

// A frame goes out in as few TLS records as its size allows: the header
// shares the first record with the payload. Were the header a record of its
// own, the peer would wait for the record behind it until TCP gave up holding
// it back for the header's acknowledgement. A bare OpenSSL server counts the
// records of application data that the session's frames arrive in.
TEST_F(SessionTest, AFrameOverTlsTakesAsFewRecordsAsItsSizeAllows)
{
    auto serving = tlsContext();
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 1), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size), 0);

    auto connected = std::async(std::launch::async, [&] {
        std::string error;
        NXNetLimits limits;
        limits.timeout = 30s;
        auto session = CNxNetwork::ConnectTls("127.0.0.1", ntohs(address.sin_port), limits, *clientTls, error);
        EXPECT_TRUE(session) << error;
        return session;
    });
    const int accepted = ::accept(listening, nullptr, nullptr);
    ::close(listening);
    ASSERT_GE(accepted, 0);
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(serving->get()), &SSL_free);
    ASSERT_TRUE(tls);
    SSL_set_fd(tls.get(), accepted);
    // Records of application data that arrive, counted by their headers.
    int records = 0;
    SSL_set_msg_callback_arg(tls.get(), &records);
    SSL_set_msg_callback(tls.get(),
                         [](int written, int, int type, const void* bytes, std::size_t length, SSL*, void* count) {
                             if (!written && type == SSL3_RT_HEADER && length > 0 &&
                                 static_cast<const unsigned char*>(bytes)[0] == SSL3_RT_APPLICATION_DATA)
                                 ++*static_cast<int*>(count);
                         });
    ASSERT_EQ(SSL_accept(tls.get()), 1);
    std::unique_ptr<CNxNetwork> session = connected.get();
    ASSERT_TRUE(session);

    constexpr std::size_t record = 16384;
    const struct {
        std::size_t payload;
        int records;
    } cases[] = {
        {0, 1},
        {300, 1},
        {record - NXNET_FRAME_HEADER_SIZE, 1},
        {record - NXNET_FRAME_HEADER_SIZE + 1, 2},
        {3 * record - NXNET_FRAME_HEADER_SIZE, 3},
        {3 * record, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        std::string payload(c.payload, 'p');
        if (!payload.empty())
            payload.back() = 'z';
        records = 0;
        ASSERT_EQ(session->SendFrame(NXNET_MSG_TYPE_FILE_UPLOAD, payload), NXNET_OK);
        const std::string expected = frameBytes(NXNET_MSG_TYPE_FILE_UPLOAD, payload);
        std::string received(expected.size(), '\0');
        for (std::size_t got = 0; got < received.size();) {
            const int n = SSL_read(tls.get(), received.data() + got, static_cast<int>(received.size() - got));
            ASSERT_GT(n, 0);
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(received, expected);
        EXPECT_EQ(records, c.records);
    }
    SSL_shutdown(tls.get());
    ::close(accepted);
}

// Plain TCP is taken only when the settings ask for it, and then only from
// loopback; an encrypted session is taken from any address.
TEST_F(SessionTest, PlainTcpIsTakenOnlyFromLoopbackWhenAllowed)
{
    settings.tls = tlsContext();
    const struct {
        const char* name;
        bool plainTcp;
        bool loopbackPeer;
        const char* refusal; // null when plain TCP is served
    } cases[] = {
        {"allowed, from loopback", true, true, nullptr},
        {"allowed, from another address", true, false,
         "a session in plain TCP is refused: plain TCP is taken from loopback addresses only"},
        {"not allowed", false, true,
         "a session in plain TCP is refused: this service takes TCP sessions encrypted only"},
    };
    std::int64_t jobId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.plainTcp = c.plainTcp;
        start();
        if (!c.loopbackPeer)
            NxFaultInjection::arm(NXNET_OP_LOOPBACK_PEER, 1, 2);
        Client plain = clientOver(NXNetTransport::Tcp);
        EXPECT_EQ(plain.roundTrip(++jobId), c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_TRUE(logShows(std::string("ended: ") + c.refusal));
        }
        EXPECT_TRUE(tlsClient().roundTrip(++jobId)) << "an encrypted session is served";
        NxFaultInjection::disarmAll();
        listener.reset();
    }
}
TEST(NXTransportPasswordTest, FoundInEveryRecordAndWipedWhenTheyCannotBeStored)
{
    // The login's password, and passwords of accounts deep in the client
    // entries: one marked, one in another form.
    ClientSetup request = makeRequest(1, "{NXPLAIN}first");
    CNMessageList* clients = request.getlistobject(ClientSetup::clients, true);
    for (const char* password : {"{NXPLAIN}second", "3a9f00c1e2"}) {
        CNMessageBase& entry = clients->append();
        CNMessageBase* account = entry.getObjectAccessor(NXInstallManager::ClientsComposition::clientInfo, true)
                                     ->getObjectAccessor(App::ClientInfo::client, true)
                                     ->getObjectAccessor(App::Client::jobResultsDir, true)
                                     ->getObjectAccessor(App::FilePath::userAccount, true);
        bstring text;
        text = password;
        account->setpstringobject(Common::UserPassword::password, text);
    }
    // An installer's new client password, and a text field of another
    // name, in the last entry.
    CNMessageBase* client = (*clients)[clients->size() - 1]
                                .getObjectAccessor(NXInstallManager::ClientsComposition::clientInfo, true)
                                ->getObjectAccessor(App::ClientInfo::client, true);
    client->setstring(App::Client::password, "{NXPLAIN}third");
    client->setstring(App::Client::installDirectory, "{NXPLAIN}not a password");
    std::vector<std::string*> found = NXTransportPassword::Find(request);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(*found[0], "{NXPLAIN}first");
    EXPECT_EQ(*found[1], "{NXPLAIN}second");
    EXPECT_EQ(*found[2], "{NXPLAIN}third");

    std::string why;
    EXPECT_FALSE(NXTransportPassword::ConvertToStoredForm(found, why));
    EXPECT_EQ(why, "no domain key is loaded");
    EXPECT_EQ(*found[0], "") << "no plain text stays behind";
    EXPECT_EQ(*found[1], "");
    EXPECT_EQ(*found[2], "");
}

// A request frame for a raw socket.
std::string requestFrame(std::int64_t jobId)
{
    std::string request;
    makeRequest(jobId).serialize(request);
    return frameBytes(ClientSetup::classId, request);
}

std::int64_t answeredJob(RawSocket& socket, std::chrono::milliseconds within)
{
    std::uint32_t type = 0;
    std::string answer;
    if (!socket.readFrame(type, answer, within))
        return -1;
    ClientSetup response;
    return response.unserialize(answer) == 0 ? response.getint64(ClientSetup::jobId) : -2;
}

// TCP and the local socket have caps of their own: remote peers that take
// every TCP session do not take the operators' sessions on the local socket.
TEST_F(SessionTest, TcpAndTheLocalSocketHaveCapsOfTheirOwn)
{
    settings.maxTcpSessions = 2;
    settings.maxLocalSessions = 1;
    start();
    std::vector<RawSocket> idleTcp;
    for (int i = 0; i < 2; ++i)
        idleTcp.push_back(RawSocket::tcp(listener->GetTcpPort()));
    ASSERT_TRUE(sessionCountBecomes(2));

    RawSocket waitingTcp = RawSocket::tcp(listener->GetTcpPort());
    ASSERT_TRUE(waitingTcp.connected()) << "a connection over the cap waits in the queue";
    ASSERT_TRUE(waitingTcp.write(requestFrame(3)));
    EXPECT_FALSE(waitingTcp.readableWithin(400ms)) << "not served while two TCP sessions are open";

    auto local = std::make_unique<Client>(Client::local(listener->GetSocketPath()));
    EXPECT_TRUE(local->roundTrip(1)) << "the local socket is served while TCP is full";
    RawSocket waitingLocal = RawSocket::local(listener->GetSocketPath());
    ASSERT_TRUE(waitingLocal.write(requestFrame(4)));
    EXPECT_FALSE(waitingLocal.readableWithin(400ms)) << "the local socket has its own cap";

    idleTcp.pop_back();
    EXPECT_EQ(answeredJob(waitingTcp, 3s), 3) << "served once a TCP session ended";
    local.reset();
    EXPECT_EQ(answeredJob(waitingLocal, 3s), 4) << "served once the local session ended";
    EXPECT_NE(log().find("2 TCP sessions are open, the most allowed"), std::string::npos);
    EXPECT_NE(log().find("1 local-socket sessions are open, the most allowed"), std::string::npos);
}

TEST_F(SessionTest, OneAddressCannotTakeEveryTcpSession)
{
    settings.maxTcpSessions = 10;
    settings.maxSessionsPerAddress = 2;
    start();
    std::vector<RawSocket> open;
    for (int i = 0; i < 2; ++i)
        open.push_back(RawSocket::tcp(listener->GetTcpPort()));
    ASSERT_TRUE(sessionCountBecomes(2));
    for (int i = 0; i < 3; ++i) {
        RawSocket beyond = RawSocket::tcp(listener->GetTcpPort());
        EXPECT_TRUE(beyond.closedWithin(2s)) << "closed at once, not queued";
    }
    EXPECT_EQ(listener->GetSessionCount(), 2u);
    const std::string text = log();
    const std::string refusal = "sessions from 127.0.0.1 are open, the most allowed per address";
    ASSERT_NE(text.find(refusal), std::string::npos) << text;

    open.pop_back();
    ASSERT_TRUE(sessionCountBecomes(1));
    EXPECT_TRUE(Client::tcp(listener->GetTcpPort()).roundTrip(5)) << "served again once one ended";
}

// A session waits less for its next message than for the rest of a message
// that has begun.
TEST_F(SessionTest, IdleSessionsEndSoonerThanSlowFrames)
{
    settings.limits.idleTimeout = 300ms;
    // Beyond every wait of the test: a session that ends within one ended
    // at its idle time-out.
    settings.limits.timeout = 2 * kNxWaitBound;
    start();
    RawSocket idle = RawSocket::tcp(listener->GetTcpPort());
    EXPECT_TRUE(idle.closedWithin(kNxWaitBound));

    RawSocket slow = RawSocket::tcp(listener->GetTcpPort());
    const std::string frame = requestFrame(6);
    ASSERT_TRUE(slow.write(frame.substr(0, 20)));
    // A session opened after the frame began ends at its idle time-out; by
    // then the frame has waited longer than that.
    RawSocket later = RawSocket::tcp(listener->GetTcpPort());
    EXPECT_TRUE(later.closedWithin(kNxWaitBound));
    ASSERT_TRUE(slow.write(frame.substr(20)));
    EXPECT_EQ(answeredJob(slow, kNxWaitBound), 6) << "a frame that has begun has the longer time-out";
    EXPECT_NE(log().find("no message within 300 ms"), std::string::npos);
}

// Frames being read and decoded share a budget, and the frames from one
// address at most its share of it: a frame over its address's share waits for
// that address's frames to be done, and is refused when none is done in time;
// other addresses and the local socket are not held back meanwhile.
TEST_F(SessionTest, FramesShareABudgetOfBytesAndEachAddressItsShare)
{
    settings.limits.maxFrameSize = 4096;
    settings.frameBudget = 16384;
    settings.frameBudgetPerAddress = 4096;
    settings.limits.timeout = 2s;
    // Each frame is answered with its own first bytes; a frame that begins
    // with "hold" is kept (as if decoding) until the test lets it go.
    startHolding();
    auto answerOf = [](RawSocket& socket, std::chrono::milliseconds within) {
        std::uint32_t type = 0;
        std::string answer;
        return socket.readFrame(type, answer, within) ? answer : "<none>";
    };
    const std::string overShare = "the frames from 127.0.0.1 hold its share of 4096 bytes of the frame budget";

    RawSocket holder = RawSocket::tcp(listener->GetTcpPort());
    ASSERT_TRUE(holder.write(frameBytes(1, "hold" + std::string(2996, 'h'))));
    ASSERT_TRUE(bytesInUseBecome(3016));
    RawSocket waiting = RawSocket::tcp(listener->GetTcpPort());
    ASSERT_TRUE(waiting.write(frameBytes(1, "waiting-" + std::string(1992, 'w'))));
    ASSERT_TRUE(logShows("A frame of 2016 bytes from 127.0.0.1:")) << log();
    EXPECT_NE(log().find("waits for room: " + overShare), std::string::npos) << log();
    EXPECT_EQ(listener->GetFrameBytesInUse(), 4096u) << "the waiting frame took the rest of the share";
    RawSocket other = RawSocket::tcp(listener->GetTcpPort(), "127.0.0.2");
    ASSERT_TRUE(other.write(frameBytes(1, "another-" + std::string(1992, 'o'))));
    EXPECT_EQ(answerOf(other, 2s), "another-") << "another address is not held back";
    RawSocket local = RawSocket::local(listener->GetSocketPath());
    ASSERT_TRUE(local.write(frameBytes(1, "localfr-" + std::string(1992, 'l'))));
    EXPECT_EQ(answerOf(local, 2s), "localfr-") << "the local socket is not held back";
    // Frames sent after it were answered; the waiting one still is not.
    EXPECT_FALSE(waiting.readableWithin(0ms)) << "no room while the held frame is decoded";
    setHolding(false);
    EXPECT_EQ(answerOf(holder, 2s), "hold" + std::string(4, 'h'));
    EXPECT_EQ(answerOf(waiting, 2s), "waiting-") << "served once the held frame was done";
    ASSERT_TRUE(bytesInUseBecome(0));

    setHolding(true);
    ASSERT_TRUE(holder.write(frameBytes(1, "hold" + std::string(2996, 'h'))));
    ASSERT_TRUE(bytesInUseBecome(3016));
    RawSocket refused = RawSocket::tcp(listener->GetTcpPort());
    ASSERT_TRUE(refused.write(frameBytes(1, "refused-" + std::string(1992, 'r'))));
    // The log line below says it was the 2 s time-out; this bound only
    // keeps a broken listener from holding the test.
    EXPECT_TRUE(refused.closedWithin(60s)) << "refused when no room came in time";
    EXPECT_NE(log().find("only 1080 of the 2016 bytes of a frame found room within 2 s: " + overShare),
              std::string::npos)
        << log();
    EXPECT_TRUE(bytesInUseBecome(3016)) << "the refused frame's bytes came back";
    setHolding(false);
    EXPECT_EQ(answerOf(holder, 2s), "hold" + std::string(4, 'h')) << "only the refused session ended";
    ASSERT_TRUE(bytesInUseBecome(0));
}

// Peers that announce large frames and send most of them, or nothing after
// the header, hold only what they sent, the frames from one address no more
// than its share, and every address leaves as much free as it holds: a small
// request from another address is served meanwhile, not after their time-out.
TEST_F(SessionTest, PeersHoldingLargeFramesDoNotStallOtherAddresses)
{
    settings.limits.maxFrameSize = 64u << 10;
    settings.frameBudget = 256u << 10;
    settings.frameBudgetPerAddress = 64u << 10;
    settings.limits.timeout = 60s;
    start();
    // Frames of the largest size, whose last byte never comes.
    const std::string large = frameBytes(ClientSetup::classId, std::string((64u << 10) - NXNET_FRAME_HEADER_SIZE, ' '));
    const std::string most = large.substr(0, large.size() - 1);
    const std::string header = large.substr(0, NXNET_FRAME_HEADER_SIZE);
    const std::vector<const char*> fourAddresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    const std::vector<const char*> oneAddress(4, "127.0.0.2");
    const struct {
        const char* name;
        const std::vector<const char*>& from;
        const std::string& sent;
        std::size_t held; // by the four, once each took what it may
    } cases[] = {
        // Three hold what they sent; 65539 bytes are then free, which the
        // last byte of each of them needs (as much free as its address
        // holds, and the byte): the fourth takes nothing until one of them
        // has come whole.
        {"four addresses sending most of their frames", fourAddresses, most, 3 * most.size()},
        // The first holds what it sent; the rest of the share is kept for
        // the rest of its frame.
        {"four connections of one address sending most of their frames", oneAddress, most, most.size()},
        {"four addresses sending nothing after the header", fourAddresses, header, 4 * header.size()},
    };
    std::int64_t jobId = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RawSocket> peers;
        for (std::size_t i = 0; i < c.from.size(); ++i) {
            peers.push_back(RawSocket::tcp(listener->GetTcpPort(), c.from[i]));
            ASSERT_TRUE(peers.back().write(c.sent));
            // Each peer's frame has taken what it may before the next: the
            // budget holds what the peers sent so far, or all they may hold.
            ASSERT_TRUE(bytesInUseBecome(std::min(c.held, (i + 1) * c.sent.size()), true))
                << listener->GetFrameBytesInUse() << " bytes in use";
        }
        // The client waits 5 s at most, the peers' frames a minute.
        EXPECT_TRUE(Client::tcp(listener->GetTcpPort()).roundTrip(++jobId))
            << "a small request from another address is served meanwhile";
        EXPECT_TRUE(bytesInUseBecome(c.held)) << listener->GetFrameBytesInUse() << " bytes in use, not " << c.held;
        peers.clear();
        EXPECT_TRUE(bytesInUseBecome(0)) << "given back as the sessions end";
    }
}

TEST_F(SessionTest, StopEndsWaitingSessionsAndFinishesRunningRequests)
{
    // Beyond every wait of the test: a session that ends within one did not
    // wait for its time-out.
    settings.limits.timeout = 2 * kNxWaitBound;
    // Request 99 runs until the test lets it finish (the tests' wait bound at
    // most).
    std::promise<void> running, finish;
    std::shared_future<void> finished = finish.get_future().share();
    listener = startListener(settings, [&running, finished](CNxNetwork* session) {
        serveLoop(session, [&running, finished](CNMessageBase& request, CNxNetwork&) {
            const std::int64_t jobId = request.getint64(ClientSetup::jobId);
            if (jobId == 99) {
                running.set_value();
                finished.wait_for(kNxWaitBound);
            }
            return makeResponse(jobId, 0, "done");
        });
    });
    Client idleTcp = Client::tcp(listener->GetTcpPort());
    Client idleLocal = Client::local(listener->GetSocketPath());
    ASSERT_TRUE(idleTcp.roundTrip(1));
    ASSERT_TRUE(idleLocal.roundTrip(2));
    Client busy = Client::tcp(listener->GetTcpPort());
    ClientSetup request = makeRequest(99);
    ASSERT_TRUE(busy.send(request));
    running.get_future().wait();

    const auto began = std::chrono::steady_clock::now();
    std::thread stopper([this] { listener->Stop(); });
    // The stop ends the waiting sessions while the request still runs; the
    // request then finishes and is answered before its session ends.
    for (Client* client : {&idleTcp, &idleLocal}) {
        EXPECT_EQ(client->receive(), nullptr);
        EXPECT_EQ(client->session->GetLastError(), NXNET_CLOSED) << client->session->GetLastErrorText();
    }
    finish.set_value();
    auto response = busy.receive();
    EXPECT_NE(response, nullptr) << "the running request is answered";
    if (response) {
        EXPECT_EQ(response->getint64(ClientSetup::jobId), 99);
    }
    EXPECT_EQ(busy.receive(), nullptr);
    EXPECT_EQ(busy.session->GetLastError(), NXNET_CLOSED) << busy.session->GetLastErrorText();
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, kNxWaitBound) << "no session waits for its time-out";
    EXPECT_EQ(listener->GetSessionCount(), 0u);

    std::string error;
    EXPECT_EQ(CNxNetwork::ConnectTcp("127.0.0.1", listener->GetTcpPort(), NXNetLimits{}, error), nullptr);
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(listener->GetSocketPath())) << "the socket file goes with the listener";
    EXPECT_NE(log().find("the service is stopping"), std::string::npos);
}

// A peer in the middle of a frame does not hold the stop up until its
// time-out.
TEST_F(SessionTest, StopEndsASessionInTheMiddleOfAFrameAtOnce)
{
    // Beyond every wait of the test.
    settings.limits.timeout = 2 * kNxWaitBound;
    start();
    RawSocket sender = RawSocket::tcp(listener->GetTcpPort());
    const std::string frame = requestFrame(7);
    ASSERT_TRUE(sender.write(frame.substr(0, frame.size() / 2)));
    ASSERT_TRUE(sessionCountBecomes(1));
    // The service has taken in what came of the frame.
    ASSERT_TRUE(bytesInUseBecome(frame.size() / 2)) << listener->GetFrameBytesInUse() << " bytes in use";

    const auto began = std::chrono::steady_clock::now();
    listener->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - began, kNxWaitBound);
    EXPECT_TRUE(sender.closedWithin(kNxWaitBound));
    EXPECT_NE(log().find("the service is stopping; " + std::to_string(frame.size() / 2) + " of " +
                         std::to_string(frame.size()) + " bytes of a frame had come"),
              std::string::npos)
        << log();
}

TEST_F(SessionTest, LocalSocketIsForTheServicesUserAndGroupOnly)
{
    // The socket's directory is made for it, open to the group; the socket
    // file left by a service that is gone is replaced.
    settings.socketPath = dir.file("socket/hub.sock");
    start();
    listener.reset();
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, settings.socketPath.c_str(), sizeof address.sun_path - 1);
        int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    start();
    struct stat info {};
    ASSERT_EQ(::stat(settings.socketPath.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    ASSERT_EQ(::stat(dir.file("socket").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_TRUE(Client::local(settings.socketPath).roundTrip(1));
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("socket")))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".nxsock")) << "no private directory is left";

    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    // A user of the service's group reaches the socket through the
    // directories open to the group; a user outside it does not.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0750), 0);
    const gid_t serviceGroup = ::getegid();
    constexpr uid_t kOtherUser = 65534;
    EXPECT_EQ(connectLocalAs(settings.socketPath, kOtherUser, serviceGroup), 0) << "a member of the service's group";
    EXPECT_EQ(connectLocalAs(settings.socketPath, kOtherUser, 65534), EACCES) << "a user outside the group";
}

TEST_F(SessionTest, StartFailuresSayWhatFailed)
{
    start();
    dir.write("file.sock", "not a socket");
    const struct {
        const char* name;
        std::function<void(NXNetSettings&)> change;
        const char* says;
    } cases[] = {
        {"port in use", [this](NXNetSettings& s) { s.tcpPort = listener->GetTcpPort(), s.socketPath.clear(); },
         "Address already in use"},
        {"socket in use", [](NXNetSettings& s) { s.tcpAddress.clear(); }, "another service is listening on it"},
        {"file in the way", [this](NXNetSettings& s) { s.tcpAddress.clear(), s.socketPath = dir.file("file.sock"); },
         "a file that is not a socket is in the way"},
        {"no directory",
         [this](NXNetSettings& s) { s.tcpAddress.clear(), s.socketPath = dir.file("no/such/hub.sock"); },
         "No such file or directory"},
        {"address of another host",
         [this](NXNetSettings& s) { s.tcpAddress = "192.0.2.1", s.socketPath.clear(), s.tls = tlsContext(); },
         "cannot listen on 192.0.2.1:0: Cannot assign requested address"},
        {"no certificate", [](NXNetSettings& s) { s.plainTcp = false, s.socketPath.clear(); },
         "TCP sessions are encrypted, but no certificate is given for them"},
        {"plain TCP beyond loopback", [](NXNetSettings& s) { s.tcpAddress = "0.0.0.0", s.socketPath.clear(); },
         "cannot listen on 0.0.0.0:0: without a certificate, plain TCP is served only on a loopback address"},
        {"nothing to listen on", [](NXNetSettings& s) { s.tcpAddress.clear(), s.socketPath.clear(); },
         "neither a TCP address nor a local socket"},
        {"no port", [](NXNetSettings& s) { s.tcpPort = 70000; }, "TCP port 70000 is not a port number"},
        {"no TCP sessions", [](NXNetSettings& s) { s.maxTcpSessions = 0; }, "the TCP session cap is 0"},
        {"no local sessions", [](NXNetSettings& s) { s.maxLocalSessions = 0; }, "the local session cap is 0"},
        {"no sessions per address", [](NXNetSettings& s) { s.maxSessionsPerAddress = 0; },
         "the cap of sessions per address is 0"},
        {"budget under two frames", [](NXNetSettings& s) { s.frameBudget = 2 * s.limits.maxFrameSize - 1; },
         "is less than twice the maximum frame size"},
        {"share under a frame", [](NXNetSettings& s) { s.frameBudgetPerAddress = s.limits.maxFrameSize - 1; },
         "the frame budget per address of 16777215 bytes is smaller than the maximum frame size"},
        {"tiny frames", [](NXNetSettings& s) { s.limits.maxFrameSize = 16; }, "maximum frame size of 16 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NXNetSettings other = settings;
        c.change(other);
        CNxNetworkListener second(other, [](CNxNetwork*) {});
        std::string error;
        EXPECT_FALSE(second.Start(error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    EXPECT_EQ(PlatformTestDir::readLines(dir.file("file.sock")), std::vector<std::string>{"not a socket"});
    EXPECT_TRUE(Client::local(settings.socketPath).roundTrip(1)) << "the running listener keeps its socket";
}

TEST_F(SessionTest, SessionWithoutAThreadIsClosedAndTheNextIsServed)
{
    start();
    NxFaultInjection::ScopedArm refuse("CNxNetworkListener::startSession", EAGAIN);
    RawSocket first = RawSocket::tcp(listener->GetTcpPort());
    EXPECT_TRUE(first.closedWithin(2s));
    EXPECT_TRUE(Client::tcp(listener->GetTcpPort()).roundTrip(1));
    EXPECT_NE(log().find("Cannot start a thread for the session with 127.0.0.1:"), std::string::npos);
}

// Past its handshake a session has a short wait for its first message, and
// a message once begun must keep arriving: a peer that sends too slowly
// loses its session long before the receive time-out, one that keeps
// sending is served although its message takes longer than the frame's own
// time.
TEST_F(SessionTest, FirstFramesAndSlowFramesHaveShortDeadlines)
{
    settings.tls = tlsContext();
    settings.limits.idleTimeout = 60s;
    settings.limits.timeout = 60s;
    settings.limits.firstFrameTimeout = 300ms;
    settings.limits.frameTimeout = 500ms;
    settings.limits.minFrameRate = 100;
    start();

    // A session idle after its first message waits for the next one the
    // idle time, not the first-frame time: it is served again once the
    // silent peer below, which began to wait after it, has had its
    // first-frame time.
    Client between = tlsClient();
    ASSERT_TRUE(between.roundTrip(1));
    ASSERT_TRUE(nxWaitUntil([&] { return listener->GetSessionsWaitingForPeer() == 1; }));
    TlsPeer silent(listener->GetTcpPort(), "127.0.0.2");
    ASSERT_TRUE(silent.ready());
    EXPECT_TRUE(silent.socket().closedWithin(10s)) << "no first message";
    EXPECT_TRUE(logShows("no message within 300 ms")) << log();
    EXPECT_TRUE(between.roundTrip(2)) << "idle between two messages, it lives on past the first-frame time";

    const std::string frame = requestFrame(8);
    const struct {
        const char* what;
        std::size_t bytes; // sent at once, every 40 ms
        bool served;
    } cases[] = {
        {"250 bytes a second", 10, true},
        {"25 bytes a second", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawSocket slow = RawSocket::tcp(listener->GetTcpPort());
        bool closed = false;
        // The peer's own pace: a piece every 40 ms.
        for (std::size_t sent = 0; sent < frame.size() && !closed; sent += c.bytes) {
            closed = !slow.write(frame.substr(sent, c.bytes)) || slow.readableWithin(40ms);
        }
        if (c.served) {
            EXPECT_EQ(answeredJob(slow, 10s), 8) << "answered although the frame took over 500 ms";
        } else {
            EXPECT_TRUE(closed || slow.closedWithin(10s));
            EXPECT_TRUE(logShows("bytes of a frame came within")) << log();
        }
    }
}

// What a peer does once its handshake is done.
enum class PeerKind { Silent, StalledInAFrame, BurstThenStall, IdleAfterAMessage };

// When the TCP sessions are full, an idle session of the address that holds
// the most gives way to a peer of another address, whether it sent nothing
// after its handshake, stalled in a frame (a few bytes, or a burst above the
// minimum rate and then nothing, whose average falls below it), or waits for
// its next message; of two, the one that has waited the longest (each holder
// begins once the one before waits for its peer, so that the order is the
// events', not the scheduler's); sessions whose requests are being served do
// not.
TEST_F(SessionTest, IdleSessionsGiveWayToAnotherAddressWhenTheSessionsAreFull)
{
    settings.tls = tlsContext();
    settings.maxTcpSessions = 2;
    settings.maxSessionsPerAddress = 2;
    settings.limits.idleTimeout = 60s;
    settings.limits.timeout = 60s;
    settings.limits.firstFrameTimeout = 60s;
    settings.limits.frameTimeout = 60s;
    // A frame stalled in its header is below the minimum rate a second
    // after it began.
    settings.limits.minFrameRate = 100;
    const struct {
        const char* what;
        PeerKind kind;
    } cases[] = {
        {"nothing sent after the handshake", PeerKind::Silent},
        {"stalled in a frame header", PeerKind::StalledInAFrame},
        {"a burst of 150 bytes, then nothing", PeerKind::BurstThenStall},
        {"idle after a message", PeerKind::IdleAfterAMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        std::vector<TlsPeer> holders;
        for (std::size_t i = 0; i < 2; ++i) {
            holders.emplace_back(listener->GetTcpPort(), "127.0.0.2");
            ASSERT_TRUE(holders.back().ready());
            if (c.kind == PeerKind::StalledInAFrame) {
                ASSERT_TRUE(holders.back().write(requestFrame(1).substr(0, 5)));
            }
            if (c.kind == PeerKind::BurstThenStall) {
                ASSERT_TRUE(holders.back().write(frameBytes(1, std::string(1000, ' ')).substr(0, 150)));
            }
            if (c.kind == PeerKind::IdleAfterAMessage) {
                ASSERT_TRUE(holders.back().write(requestFrame(1)));
                ASSERT_TRUE(holders.back().socket().readableWithin(kNxWaitBound)) << "answered";
            }
            ASSERT_TRUE(nxWaitUntil([&] { return listener->GetSessionsWaitingForPeer() == i + 1; }))
                << "holder " << i << " waits for its peer";
        }
        ASSERT_TRUE(sessionCountBecomes(2));
        // The client waits 5 s at most; the holders' waits are a minute.
        Client stranger = tlsClient();
        EXPECT_TRUE(stranger.roundTrip(2)) << "a peer of another address is served";
        EXPECT_TRUE(holders[0].socket().closedWithin(5s)) << "the session waiting the longest gave way";
        EXPECT_TRUE(holders[1].open()) << "the other one did not";
        EXPECT_TRUE(logShows("gives way to 127.0.0.1:")) << log();
        listener.reset();
    }

    // Sessions whose requests are being served keep their places.
    std::promise<void> letGo;
    std::shared_future<void> released = letGo.get_future().share();
    listener = startListener(settings, [released](CNxNetwork* session) {
        serveLoop(session, [released](CNMessageBase& request, CNxNetwork&) {
            released.wait_for(60s);
            return makeResponse(request.getint64(ClientSetup::jobId), 0, "done");
        });
    });
    std::vector<TlsPeer> busy;
    for (int i = 0; i < 2; ++i) {
        busy.emplace_back(listener->GetTcpPort(), "127.0.0.2");
        ASSERT_TRUE(busy.back().ready());
        ASSERT_TRUE(busy.back().write(requestFrame(3)));
    }
    ASSERT_TRUE(sessionCountBecomes(2));
    RawSocket waiting = RawSocket::tcp(listener->GetTcpPort());
    ASSERT_TRUE(waiting.write(requestFrame(4)));
    EXPECT_FALSE(waiting.readableWithin(1500ms)) << "no session gives way while it is being served";
    letGo.set_value();
    EXPECT_EQ(answeredJob(waiting, 10s), 4) << "served once a session is idle";
    for (TlsPeer& peer : busy)
        EXPECT_TRUE(peer.socket().readableWithin(5s)) << "the served requests were answered";
}

// A login that waits out its address's back-off waits for nothing of the
// service: its session counts as idle and gives way like one. With the cap
// as small as the guessing addresses (one), a stranger of another address
// is answered while the guesser's login waits out a minute of back-off, and
// that wait ends at once (its peer gone).
TEST_F(SessionTest, ASessionWhoseLoginWaitsOutABackOffGivesWayLikeAnIdleOne)
{
    settings.tls = tlsContext();
    settings.maxTcpSessions = 1;
    settings.maxSessionsPerAddress = 1;
    settings.limits.idleTimeout = 60s;
    settings.limits.timeout = 60s;
    settings.limits.firstFrameTimeout = 1s;
    settings.limits.frameTimeout = 60s;
    NXLoginThrottleSettings throttling;
    throttling.freeFailures = 0;
    NXLoginThrottle throttle(throttling);
    std::promise<NXLoginThrottle::Wait> pauseEnded;
    std::atomic<bool> pausing{false};
    listener = startListener(settings, [&](CNxNetwork* session) {
        serveLoop(session, [&](CNMessageBase& request, CNxNetwork& served) {
            const std::int64_t job = request.getint64(ClientSetup::jobId);
            if (job == 1) {
                // The login's wait as the message loop makes it.
                NXLoginWaiter waiter;
                waiter.wake = served.WakeDescriptor();
                waiter.await = [&served](std::chrono::steady_clock::time_point deadline, bool idle) {
                    return served.AwaitWhileServing(deadline, idle) == NXNET_OK;
                };
                pausing = true;
                pauseEnded.set_value(throttle.Pause("127.0.0.2", 60s, &waiter));
            }
            return makeResponse(job, 0, "done");
        });
    });
    ASSERT_NE(listener->GetTcpPort(), 0u);
    TlsPeer guesser(listener->GetTcpPort(), "127.0.0.2");
    ASSERT_TRUE(guesser.ready());
    ASSERT_TRUE(guesser.write(requestFrame(1)));
    ASSERT_TRUE(nxWaitUntil([&] { return pausing.load() && listener->GetSessionsWaitingForPeer() == 1; }))
        << "the login waits out its back-off";
    Client stranger = tlsClient(kNxWaitBound);
    EXPECT_TRUE(stranger.roundTrip(2)) << "a peer of another address is served";
    std::future<NXLoginThrottle::Wait> ended = pauseEnded.get_future();
    ASSERT_EQ(ended.wait_for(kNxWaitBound), std::future_status::ready) << "the wait went on";
    EXPECT_EQ(ended.get(), NXLoginThrottle::Wait::PeerLeft);
    EXPECT_TRUE(guesser.socket().closedWithin(kNxWaitBound)) << "the guesser's session gave way";
    EXPECT_TRUE(logShows("it has waited for its peer the longest")) << log();
}

// As many addresses as the cap, each holding idle sessions (one address
// two): a newcomer of an address holding one session is answered, the
// session idle longest giving way although the address holding two holds
// one more; once it left, a newcomer of an address holding none is
// answered, the oldest session of the address holding two more giving way
// although another has been idle longer. Each holder asks once and begins once the one before
// waits for its peer.
TEST_F(SessionTest, TheAddressHoldingTwoMoreGivesWayFirstElseTheSessionIdleLongest)
{
    settings.tls = tlsContext();
    settings.maxTcpSessions = 4;
    settings.maxSessionsPerAddress = 4;
    settings.limits.idleTimeout = 60s;
    settings.limits.timeout = 60s;
    settings.limits.firstFrameTimeout = 1s;
    settings.limits.frameTimeout = 60s;
    start();
    auto answeredFrom = [this](const std::string& source, std::int64_t jobId) {
        auto peer = std::make_unique<TlsPeer>(listener->GetTcpPort(), source);
        EXPECT_TRUE(peer->ready() && peer->write(requestFrame(jobId)));
        EXPECT_TRUE(peer->socket().readableWithin(kNxWaitBound)) << source << " answered";
        return peer;
    };
    std::vector<std::pair<std::string, std::unique_ptr<TlsPeer>>> held;
    for (const char* source : {"127.0.0.5", "127.0.0.4", "127.0.0.3", "127.0.0.3"}) {
        held.emplace_back(source, answeredFrom(source, 1));
        ASSERT_TRUE(nxWaitUntil([&] { return listener->GetSessionsWaitingForPeer() == held.size(); })) << source;
    }
    auto gaveWay = [&](std::size_t holder) { return held[holder].second->socket().closedWithin(kNxWaitBound); };

    auto first = answeredFrom("127.0.0.4", 2);
    EXPECT_TRUE(gaveWay(0)) << "127.0.0.5, idle the longest, gave way";
    EXPECT_TRUE(logShows("it has waited for its peer the longest")) << log();
    for (std::size_t holder : {1, 2, 3})
        EXPECT_TRUE(held[holder].second->open()) << held[holder].first << " kept its session";

    // The newcomer leaves, and a session of another address takes its place.
    first.reset();
    ASSERT_TRUE(sessionCountBecomes(3));
    held.emplace_back("127.0.0.7", answeredFrom("127.0.0.7", 3));
    ASSERT_TRUE(nxWaitUntil([&] { return listener->GetSessionsWaitingForPeer() == 4; }));
    auto second = answeredFrom("127.0.0.6", 4);
    EXPECT_TRUE(gaveWay(2)) << "the oldest session of 127.0.0.3, which holds two more, gave way";
    EXPECT_TRUE(logShows("and 2 of them are from 127.0.0.3")) << log();
    EXPECT_TRUE(held[1].second->open()) << "127.0.0.4 was idle longer but kept its session";
    EXPECT_TRUE(held[3].second->open());
}

// A frame's rate is judged once it is a second old: a frame whose first
// bytes have just come, of an address holding two sessions more than a
// newcomer's, keeps its session while the newcomer waits, and is served.
TEST_F(SessionTest, AFrameJustBegunKeepsItsSessionWhenTheSessionsAreFull)
{
    settings.tls = tlsContext();
    settings.maxTcpSessions = 2;
    settings.maxSessionsPerAddress = 2;
    settings.limits.idleTimeout = 60s;
    settings.limits.timeout = 60s;
    settings.limits.firstFrameTimeout = 60s;
    settings.limits.frameTimeout = 60s;
    settings.limits.minFrameRate = NXNetSettings::kDefaultMinFrameRate;
    startHolding();
    TlsPeer busy(listener->GetTcpPort(), "127.0.0.2");
    ASSERT_TRUE(busy.ready());
    ASSERT_TRUE(busy.write(frameBytes(1, "hold-busy")));
    ASSERT_TRUE(bytesInUseBecome(NXNET_FRAME_HEADER_SIZE + 9)) << "its request is being served";
    TlsPeer begun(listener->GetTcpPort(), "127.0.0.2");
    ASSERT_TRUE(begun.ready());
    ASSERT_TRUE(nxWaitUntil([&] { return listener->GetSessionsWaitingForPeer() == 1; })) << "waits for a frame";
    const std::string frame = frameBytes(1, "begun-frame");
    ASSERT_TRUE(begun.write(frame.substr(0, NXNET_FRAME_HEADER_SIZE)));
    ASSERT_TRUE(nxWaitUntil([&] { return listener->GetSessionsWaitingForPeer() == 0; })) << "its frame has begun";

    TlsPeer newcomer(listener->GetTcpPort(), "127.0.0.1");
    ASSERT_TRUE(newcomer.ready());
    ASSERT_TRUE(newcomer.write(frameBytes(1, "newcomer")));
    ASSERT_TRUE(logShows("new sessions wait until one ends or an idle one gives way")) << log();
    ASSERT_TRUE(begun.write(frame.substr(NXNET_FRAME_HEADER_SIZE)));
    EXPECT_NE(begun.read(kNxWaitBound).find("begun-fr"), std::string::npos) << "the frame was served";
    // Idle once answered, it gives way.
    EXPECT_NE(newcomer.read(kNxWaitBound).find("newcomer"), std::string::npos);
    EXPECT_TRUE(begun.endedWithin(kNxWaitBound));
}

// With the cap full of sessions whose frames wait for room in the frame
// budget, a newcomer of another address is answered: a frame that has
// waited the frame time gives way, of the address holding the most of the
// budget; its wait ends at once, even when its peer has sent its whole frame
// and closed its side (its wait no longer watches the socket), and even when
// it waits behind its own address's frames. An honest frame that waits
// behind them, of an address holding less, is not chosen, and is served
// once room comes.
TEST_F(SessionTest, FramesWaitingForRoomGiveWayWhenTheSessionsAreFull)
{
    settings.tls = tlsContext();
    settings.maxTcpSessions = 4;
    settings.maxSessionsPerAddress = 4;
    settings.limits.maxFrameSize = 4096;
    settings.frameBudget = 16384;
    settings.frameBudgetPerAddress = 4096;
    settings.limits.idleTimeout = 60s;
    settings.limits.timeout = 60s;
    settings.limits.firstFrameTimeout = 60s;
    settings.limits.frameTimeout = 1s;
    settings.limits.minFrameRate = 0;
    startHolding();
    auto waitsForRoom = [this](std::size_t frames) {
        return nxWaitUntil([&] {
            const std::string text = log();
            std::size_t found = 0;
            for (std::size_t at = text.find("waits for room"); at != std::string::npos;
                 at = text.find("waits for room", at + 1))
                ++found;
            return found == frames;
        });
    };
    // The operators' frames on the local socket take their bytes at once,
    // beyond the budget if need be.
    std::vector<RawSocket> operators;
    auto holdLocally = [&](std::size_t bytes) {
        operators.push_back(RawSocket::local(listener->GetSocketPath()));
        return operators.back().write(frameBytes(1, "hold" + std::string(bytes - NXNET_FRAME_HEADER_SIZE - 4, 'o')));
    };
    ASSERT_TRUE(holdLocally(4000) && holdLocally(4000));
    ASSERT_TRUE(bytesInUseBecome(8000));
    // 127.0.0.2: a frame being served holds 3000 bytes of its share; two
    // more wait, the first holding the rest of the share, the second sent
    // whole, its peer's side then closed.
    TlsPeer served(listener->GetTcpPort(), "127.0.0.2");
    ASSERT_TRUE(served.ready() && served.write(frameBytes(1, "hold" + std::string(2980, 's'))));
    ASSERT_TRUE(bytesInUseBecome(11000));
    std::vector<TlsPeer> attackers;
    for (int i = 0; i < 2; ++i) {
        attackers.emplace_back(listener->GetTcpPort(), "127.0.0.2");
        ASSERT_TRUE(attackers.back().ready() && attackers.back().write(frameBytes(1, std::string(1984, 'a'))));
        ASSERT_TRUE(waitsForRoom(i + 1));
    }
    attackers.back().socket().shutdownWrite();
    ASSERT_TRUE(bytesInUseBecome(12096)) << "the first waiting frame holds the rest of the share";
    // The budget nearly full, the honest frame of 127.0.0.3 takes a little
    // and waits behind them.
    ASSERT_TRUE(holdLocally(4000));
    ASSERT_TRUE(bytesInUseBecome(16096));
    TlsPeer honest(listener->GetTcpPort(), "127.0.0.3");
    ASSERT_TRUE(honest.ready() && honest.write(frameBytes(1, "honest-f" + std::string(1976, 'h'))));
    ASSERT_TRUE(waitsForRoom(3));
    ASSERT_TRUE(sessionCountBecomes(4 + operators.size()));

    // Two newcomers, one after the other: each is answered once a frame of
    // 127.0.0.2 gave way.
    std::vector<TlsPeer> newcomers;
    for (const char* source : {"127.0.0.1", "127.0.0.4"}) {
        SCOPED_TRACE(source);
        newcomers.emplace_back(listener->GetTcpPort(), source);
        ASSERT_TRUE(newcomers.back().ready() && newcomers.back().write(frameBytes(1, "newcomer")));
        EXPECT_NE(newcomers.back().read(kNxWaitBound).find("newcomer"), std::string::npos) << log();
    }
    for (TlsPeer& attacker : attackers)
        EXPECT_TRUE(attacker.socket().closedWithin(kNxWaitBound)) << "a waiting frame of 127.0.0.2 gave way";
    EXPECT_FALSE(honest.endedWithin(0ms)) << "the honest frame kept its session";
    EXPECT_TRUE(logShows("its frame has waited for room in the frame budget for")) << log();
    EXPECT_TRUE(logShows("the frames from 127.0.0.2 holding")) << log();

    setHolding(false);
    EXPECT_NE(honest.read(kNxWaitBound).find("honest-f"), std::string::npos) << "served once room came";
    EXPECT_NE(served.read(kNxWaitBound).find("holdssss"), std::string::npos);
}

// What sits beside frames waiting for room in the frame budget when a
// newcomer comes and the sessions are full.
enum class BesideWaits { Busy, Idle, NotYetTheirTime, WokenNowAndThen };

// Frames waiting for room give way to a newcomer only once they have waited
// the frame time, whatever wakes their waits meanwhile, after idle sessions,
// and of the address holding the most of the budget first: an honest frame
// that has waited past its time, of an address holding less, keeps its
// session. The budget is held by operators' frames on the local socket; a
// frame of 127.0.0.2 holds most of the rest, an honest one of 127.0.0.3
// half of what it left.
TEST_F(SessionTest, FramesWaitingForRoomGiveWayInTheirOrderOnceTheyHaveWaitedTheirTime)
{
    settings.tls = tlsContext();
    settings.maxTcpSessions = 4;
    settings.maxSessionsPerAddress = 4;
    settings.limits.maxFrameSize = 4096;
    settings.frameBudget = 16384;
    settings.frameBudgetPerAddress = 4096;
    settings.limits.idleTimeout = 60s;
    settings.limits.timeout = 60s;
    settings.limits.firstFrameTimeout = 1s;
    settings.limits.minFrameRate = 0;
    const struct {
        const char* name;
        BesideWaits beside;
    } cases[] = {
        {"past their time, beside served sessions", BesideWaits::Busy},
        {"past their time, beside an idle session", BesideWaits::Idle},
        {"not yet waited their time", BesideWaits::NotYetTheirTime},
        {"past their time, their waits woken now and then", BesideWaits::WokenNowAndThen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.limits.frameTimeout = c.beside == BesideWaits::NotYetTheirTime ? 60s : 1s;
        const std::size_t logFrom = log().size();
        auto waitsForRoom = [&](std::size_t frames) {
            return nxWaitUntil([&] {
                const std::string text = log().substr(logFrom);
                std::size_t found = 0;
                for (std::size_t at = text.find("waits for room"); at != std::string::npos;
                     at = text.find("waits for room", at + 1))
                    ++found;
                return found == frames;
            });
        };
        startHolding();
        std::vector<RawSocket> operators;
        for (int i = 0; i < 3; ++i) {
            operators.push_back(RawSocket::local(listener->GetSocketPath()));
            ASSERT_TRUE(operators.back().write(frameBytes(1, "hold" + std::string(3976, 'o'))));
        }
        ASSERT_TRUE(bytesInUseBecome(3 * (NXNET_FRAME_HEADER_SIZE + 3980)))
            << listener->GetFrameBytesInUse() << " bytes in use";
        TlsPeer attacker(listener->GetTcpPort(), "127.0.0.2");
        ASSERT_TRUE(attacker.ready() && attacker.write(frameBytes(1, std::string(3984, 'a'))));
        ASSERT_TRUE(waitsForRoom(1));
        TlsPeer honest(listener->GetTcpPort(), "127.0.0.3");
        ASSERT_TRUE(honest.ready() && honest.write(frameBytes(1, "honest-f" + std::string(1976, 'h'))));
        ASSERT_TRUE(waitsForRoom(2));
        // The two others: served (held), or idle after their answers, of
        // an address holding two more than the newcomer's (candidates
        // whatever their idle time).
        std::vector<TlsPeer> others;
        for (int i = 0; i < 2; ++i) {
            others.emplace_back(listener->GetTcpPort(), "127.0.0.4");
            ASSERT_TRUE(others.back().ready());
            if (c.beside == BesideWaits::Idle) {
                ASSERT_TRUE(others.back().write(frameBytes(1, "idle-ses")));
                ASSERT_NE(others.back().read(kNxWaitBound).find("idle-ses"), std::string::npos);
                ASSERT_TRUE(nxWaitUntil([&] { return listener->GetSessionsWaitingForPeer() == others.size(); }));
            } else {
                ASSERT_TRUE(others.back().write(frameBytes(1, "hold-busy")));
            }
        }
        ASSERT_TRUE(sessionCountBecomes(4 + operators.size()));
        // Their waits woken, again and again, by operators' frames that end.
        std::atomic<bool> waking{c.beside == BesideWaits::WokenNowAndThen};
        std::thread waker([&] {
            RawSocket local = RawSocket::local(listener->GetSocketPath());
            std::uint32_t type = 0;
            std::string answer;
            while (waking && local.write(frameBytes(1, "wake-up!")) && local.readFrame(type, answer, 10s)) {
            }
        });
        if (c.beside != BesideWaits::NotYetTheirTime) {
            // Past it (a wait woken meanwhile counts from its beginning).
            EXPECT_TRUE(nxWaitUntil([&] { return listener->GetSessionsWaitingForRoom() == 2; }, 20s))
                << "both frames have waited their time";
        }

        TlsPeer newcomer(listener->GetTcpPort(), "127.0.0.1");
        ASSERT_TRUE(newcomer.ready() && newcomer.write(frameBytes(1, "newcomer")));
        if (c.beside == BesideWaits::NotYetTheirTime) {
            // The newcomer was looked at and waits; then the held frames
            // are done, and a session idle after its answer gives way.
            ASSERT_TRUE(logShows("new sessions wait until one ends or an idle one gives way")) << log();
            setHolding(false);
        }
        EXPECT_NE(newcomer.read(20s).find("newcomer"), std::string::npos) << "the newcomer was served";
        waking = false;
        waker.join();
        const std::string text = log().substr(logFrom);
        switch (c.beside) {
        case BesideWaits::Busy:
        case BesideWaits::WokenNowAndThen:
            EXPECT_TRUE(attacker.socket().closedWithin(kNxWaitBound)) << "the frame of 127.0.0.2 gave way";
            EXPECT_TRUE(honest.open()) << "the honest frame, of an address holding less, kept its session";
            EXPECT_NE(text.find("the frames from 127.0.0.2 holding"), std::string::npos) << text;
            break;
        case BesideWaits::Idle:
            EXPECT_TRUE(others.front().socket().closedWithin(kNxWaitBound)) << "an idle session gave way";
            EXPECT_TRUE(attacker.open()) << "no waiting frame gave way";
            EXPECT_TRUE(honest.open());
            EXPECT_EQ(text.find("its frame has waited for room"), std::string::npos) << text;
            break;
        case BesideWaits::NotYetTheirTime:
            EXPECT_EQ(text.find("its frame has waited for room"), std::string::npos) << text;
            EXPECT_TRUE(attacker.open()) << "no frame gave way before its time";
            EXPECT_TRUE(honest.open());
            break;
        }
        setHolding(false);
        listener.reset();
        setHolding(true);
    }
}

// Each address may hold its few connections in their handshake: beyond
// them a connection is closed at once, the first ones stay.
TEST_F(SessionTest, AnAddressHoldsItsCapOfHandshakesAndNoMore)
{
    settings.tls = tlsContext();
    settings.maxHandshakesPerAddress = 2;
    settings.limits.handshakeTimeout = 60s;
    start();
    std::vector<RawSocket> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(RawSocket::tcp(listener->GetTcpPort(), "127.0.0.2"));
        ASSERT_TRUE(stalled.back().write(std::string("\x16", 1)));
    }
    EXPECT_TRUE(stalled[2].closedWithin(10s)) << "the third is beyond the cap";
    EXPECT_FALSE(stalled[0].readableWithin(0ms)) << "the first two stay in their handshake";
    EXPECT_FALSE(stalled[1].readableWithin(0ms));
    EXPECT_TRUE(sessionCountBecomes(2));
}

// The listener keeps taking connections while handshakes stall: when the
// handshakes are at their cap, the oldest of the address with the most gives
// way, and a stranger's session is served.
TEST_F(SessionTest, StalledHandshakesGiveWayToNewConnections)
{
    settings.tls = tlsContext();
    settings.maxTcpSessions = 4;
    settings.maxHandshakesPerAddress = 2;
    settings.limits.handshakeTimeout = 60s;
    start();
    std::vector<RawSocket> stalled;
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"}) {
        stalled.push_back(RawSocket::tcp(listener->GetTcpPort(), from));
        ASSERT_TRUE(stalled.back().write(std::string("\x16", 1)));
    }
    ASSERT_TRUE(sessionCountBecomes(4));
    Client stranger = tlsClient();
    EXPECT_TRUE(stranger.roundTrip(1)) << "served within its 5 s, not after the handshakes' minute";
    EXPECT_TRUE(stalled[0].closedWithin(5s)) << "the oldest handshake of an address with the most gave way";
    for (std::size_t i = 1; i < stalled.size(); ++i)
        EXPECT_FALSE(stalled[i].readableWithin(0ms)) << "handshake " << i << " is still open";
}

// A session whose frame waits for room in the frame budget ends as soon as
// its peer leaves, giving its bytes back; a peer that has sent its whole
// frame and only closed its side is served once room comes.
TEST_F(SessionTest, AFrameWaitingForRoomEndsWhenItsPeerLeaves)
{
    settings.limits.maxFrameSize = 4096;
    settings.frameBudget = 16384;
    settings.frameBudgetPerAddress = 4096;
    settings.limits.timeout = 60s;
    startHolding();
    RawSocket holder = RawSocket::tcp(listener->GetTcpPort());
    ASSERT_TRUE(holder.write(frameBytes(1, "hold" + std::string(2996, 'h'))));
    ASSERT_TRUE(bytesInUseBecome(3016));

    const struct {
        const char* what;
        std::size_t sent; // of the waiting frame's 2016 bytes
        bool closeWhole;
    } cases[] = {
        {"closes in the middle of its frame", 1500, true},
        {"closes its sending side in the middle of its frame", 1500, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawSocket waiting = RawSocket::tcp(listener->GetTcpPort());
        ASSERT_TRUE(waiting.write(frameBytes(1, "waiting-" + std::string(1992, 'w')).substr(0, c.sent)));
        ASSERT_TRUE(bytesInUseBecome(4096)) << "the waiting frame took the rest of the share";
        ASSERT_TRUE(sessionCountBecomes(2));
        if (c.closeWhole) {
            RawSocket gone = std::move(waiting);
        } else {
            waiting.shutdownWrite();
            EXPECT_TRUE(waiting.closedWithin(5s));
        }
        EXPECT_TRUE(sessionCountBecomes(1)) << "freed long before the minute of its frame";
        EXPECT_TRUE(bytesInUseBecome(3016)) << "its bytes came back";
    }
    EXPECT_TRUE(logShows("the peer left while its frame waited for room in the frame budget")) << log();

    // Its whole frame sent, the peer may close its side and wait.
    RawSocket whole = RawSocket::tcp(listener->GetTcpPort());
    ASSERT_TRUE(whole.write(frameBytes(1, "whole-f-" + std::string(1992, 'w'))));
    ASSERT_TRUE(bytesInUseBecome(4096));
    whole.shutdownWrite();
    EXPECT_FALSE(whole.readableWithin(500ms)) << "still waiting for room";
    setHolding(false);
    std::uint32_t type = 0;
    std::string answer;
    EXPECT_TRUE(whole.readFrame(type, answer, 10s));
    EXPECT_EQ(answer, "whole-f-");
}

// A frame's waits for room in the frame budget are the service's, not its
// peer's: a frame that waited longer than its own time and than the second
// before its rate is judged, its peer sending as fast as it could, has not
// fallen below the minimum rate once room came, and is served.
TEST_F(SessionTest, AFrameThatWaitedForRoomLongerThanItsTimeIsServed)
{
    settings.limits.maxFrameSize = 4096;
    settings.frameBudget = 16384;
    settings.frameBudgetPerAddress = 4096;
    settings.limits.timeout = 60s;
    settings.limits.frameTimeout = 1s;
    settings.limits.minFrameRate = NXNetSettings::kDefaultMinFrameRate;
    // The test's clock: a connection that sends nothing ends after this.
    settings.limits.firstFrameTimeout = 2s;
    startHolding();
    RawSocket holder = RawSocket::tcp(listener->GetTcpPort());
    ASSERT_TRUE(holder.write(frameBytes(1, "hold" + std::string(2996, 'h'))));
    // Its session ends once it is answered.
    holder.shutdownWrite();
    ASSERT_TRUE(bytesInUseBecome(3016));

    // The first part of the frame: what fits in the share is read, the rest
    // waits for room, for longer than the two seconds of a connection
    // opened now that sends nothing.
    RawSocket waiting = RawSocket::tcp(listener->GetTcpPort());
    const std::string frame = frameBytes(1, "waiting-" + std::string(1992, 'w'));
    ASSERT_TRUE(waiting.write(frame.substr(0, 1500)));
    ASSERT_TRUE(bytesInUseBecome(4096));
    RawSocket clock = RawSocket::tcp(listener->GetTcpPort());
    EXPECT_TRUE(clock.closedWithin(kNxWaitBound));
    EXPECT_FALSE(waiting.readableWithin(0ms)) << "no room while the held frame is decoded";
    setHolding(false);
    std::uint32_t type = 0;
    std::string answer;
    EXPECT_TRUE(holder.readFrame(type, answer, 10s));
    ASSERT_TRUE(sessionCountBecomes(1)) << "the holder's and the clock's sessions ended";
    // Room came, and what came of the frame is read: its rate, judged
    // without its wait, is not below the minimum.
    ASSERT_TRUE(bytesInUseBecome(1500));
    ASSERT_TRUE(waiting.peerReadAllWithin(kNxWaitBound));
    EXPECT_EQ(listener->GetSessionsWaitingForPeer(), 0u) << "the wait for room was counted against its rate";
    // The peer sends the rest at once.
    ASSERT_TRUE(waiting.write(frame.substr(1500)));
    EXPECT_TRUE(waiting.readFrame(type, answer, 10s)) << log();
    EXPECT_EQ(answer, "waiting-");
}

// Every per-address bound counts an IPv4 peer by its address and an IPv6
// peer by its network: the addresses of one /64 share a key, another /64
// has its own.
TEST(NXNetAddressKeyTest, CountsAnIpv6PeerByItsNetwork)
{
    auto key = [](const char* text, unsigned prefix = 64) {
        sockaddr_in6 v6{};
        sockaddr_in v4{};
        if (::inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
            v4.sin_family = AF_INET;
            v4.sin_port = htons(4711);
            return NxNetAddressKey(reinterpret_cast<sockaddr*>(&v4), sizeof v4, prefix);
        }
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(4711);
        EXPECT_EQ(::inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
        return NxNetAddressKey(reinterpret_cast<sockaddr*>(&v6), sizeof v6, prefix);
    };
    const struct {
        const char* address;
        unsigned prefix;
        const char* key;
    } cases[] = {
        {"192.0.2.7", 64, "192.0.2.7"},
        {"::ffff:192.0.2.7", 64, "192.0.2.7"},
        {"2001:db8:1:2::1", 64, "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", 64, "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", 64, "2001:db8:1:3::/64"},
        {"2001:db8:1:3::1", 48, "2001:db8:1::/48"},
        {"2001:db8:1:3::1", 60, "2001:db8:1::/60"},
        {"2001:db8:1:13::1", 60, "2001:db8:1:10::/60"},
        {"2001:db8:1:3::1", 128, "2001:db8:1:3::1"},
        {"::1", 64, "::/64"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key(c.address, c.prefix), c.key) << c.address << "/" << c.prefix;
    EXPECT_EQ(key("2001:db8:1:2::1"), key("2001:db8:1:2:8000::9")) << "one /64 shares every bound";
    EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1")) << "another /64 does not";
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    EXPECT_EQ(NxNetAddressKey(reinterpret_cast<sockaddr*>(&local), sizeof local, 64), "?");
}

// The logins and the saved requests of a session count its peer, given as the
// text of its address, by the same key, with the configured prefix length.
TEST(NXNetAddressKeyTest, APeerWrittenAsTextIsCountedByTheSameKey)
{
    NXConfigurationGuard configuration;
    PlatformTestDir dir;
    std::string error;
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(dir.write("hub.conf", "[Platform]\nsRunDirectory=run\n"), error));
    EXPECT_EQ(NxNetPeerAddressKey("192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(NxNetPeerAddressKey("2001:db8:1:2::1"), NxNetPeerAddressKey("2001:db8:1:2:8000::9"));
    EXPECT_EQ(NxNetPeerAddressKey("2001:db8:1:2::1"), "2001:db8:1:2::/64");
    EXPECT_NE(NxNetPeerAddressKey("2001:db8:1:2::1"), NxNetPeerAddressKey("2001:db8:1:3::1"));
    EXPECT_EQ(NxNetPeerAddressKey(""), "") << "the local socket has no address";

    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(
        dir.write("hub.conf", "[Platform]\nsRunDirectory=run\n[Network]\nnIpv6PrefixLength=48\n"), error));
    EXPECT_EQ(NxNetPeerAddressKey("2001:db8:1:3::1"), "2001:db8:1::/48");
}

TEST(NXNetSettingsTest, ComeFromTheNetworkSectionWithDefaults)
{
    NXConfigurationGuard configuration;
    PlatformTestDir dir;
    std::string error;
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(dir.write("hub.conf", "[Platform]\nsRunDirectory=run\n"), error));
    NXNetSettings defaults = NXNetSettings::FromConfiguration();
    EXPECT_EQ(defaults.tcpAddress, "127.0.0.1");
    EXPECT_EQ(defaults.tcpPort, 8410u);
    EXPECT_FALSE(defaults.plainTcp) << "TCP sessions are encrypted";
    EXPECT_EQ(defaults.socketPath, dir.file("socket/nxhub.sock")) << "not in the private run directory";
    EXPECT_EQ(defaults.maxTcpSessions, 128u);
    EXPECT_EQ(defaults.maxLocalSessions, 16u);
    EXPECT_EQ(defaults.maxSessionsPerAddress, 16u);
    EXPECT_EQ(defaults.limits.maxFrameSize, 16u << 20);
    EXPECT_EQ(defaults.frameBudget, 64u << 20);
    EXPECT_EQ(defaults.frameBudgetPerAddress, 16u << 20);
    EXPECT_EQ(defaults.limits.timeout, std::chrono::seconds(300));
    EXPECT_EQ(defaults.limits.idleTimeout, std::chrono::seconds(60));
    EXPECT_EQ(defaults.limits.firstFrameTimeout, std::chrono::seconds(10));
    EXPECT_EQ(defaults.limits.frameTimeout, std::chrono::seconds(10));
    EXPECT_EQ(defaults.limits.minFrameRate, 16384u);
    EXPECT_EQ(defaults.ipv6PrefixLength, 64u);
    EXPECT_EQ(defaults.limits.maxUploadSize, 256u << 20);
    EXPECT_EQ(defaults.limits.maxUploadTotalSize, std::uint64_t{4} << 30);

    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(dir.write("hub.conf", "[Network]\n"
                                                                        "sTcpAddress=\n"
                                                                        "nTcpPort=9000\n"
                                                                        "nPlainTcp=1\n"
                                                                        "sLocalSocket=sock/hub.sock\n"
                                                                        "nMaxTcpSessions=7\n"
                                                                        "nMaxLocalSessions=3\n"
                                                                        "nMaxSessionsPerAddress=2\n"
                                                                        "nMaxFrameSize=0x10000\n"
                                                                        "nFrameBudget=0x40000\n"
                                                                        "nFrameBudgetPerAddress=0x20000\n"
                                                                        "nIdleTimeout=10\n"
                                                                        "nReceiveTimeout=30\n"
                                                                        "nFirstFrameTimeout=3\n"
                                                                        "nFrameTimeout=4\n"
                                                                        "nMinFrameRate=0\n"
                                                                        "nIpv6PrefixLength=56\n"
                                                                        "nMaxUploadSize=5000\n"
                                                                        "nMaxUploadTotalSize=0x2540be400\n"),
                                                  error));
    NXNetSettings set = NXNetSettings::FromConfiguration();
    EXPECT_EQ(set.tcpAddress, "") << "no TCP listener";
    EXPECT_EQ(set.tcpPort, 9000u);
    EXPECT_TRUE(set.plainTcp);
    EXPECT_EQ(set.socketPath, dir.file("sock/hub.sock"));
    EXPECT_EQ(set.maxTcpSessions, 7u);
    EXPECT_EQ(set.maxLocalSessions, 3u);
    EXPECT_EQ(set.maxSessionsPerAddress, 2u);
    EXPECT_EQ(set.limits.maxFrameSize, 0x10000u);
    EXPECT_EQ(set.frameBudget, 0x40000u);
    EXPECT_EQ(set.frameBudgetPerAddress, 0x20000u);
    EXPECT_EQ(set.limits.idleTimeout, std::chrono::seconds(10));
    EXPECT_EQ(set.limits.timeout, std::chrono::seconds(30));
    EXPECT_EQ(set.limits.firstFrameTimeout, std::chrono::seconds(3));
    EXPECT_EQ(set.limits.frameTimeout, std::chrono::seconds(4));
    EXPECT_EQ(set.limits.minFrameRate, 0u);
    EXPECT_EQ(set.ipv6PrefixLength, 56u);
    EXPECT_EQ(set.limits.maxUploadSize, 5000u);
    EXPECT_EQ(set.limits.maxUploadTotalSize, 10000000000u) << "a cap beyond 32 bits";
}

} // namespace
