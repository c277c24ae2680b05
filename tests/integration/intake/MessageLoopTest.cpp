// The library's network message loop served over real loopback sessions on a
// real domain database: each message type and what the loop does with it,
// and file uploads into the upload directory: what a remote peer presents to
// upload, and the directory's total cap.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "include/NXInstallManagerApi.h"
#include "platform/message/NxEntitiesMessages.h"

#include "foundation/NXRequestSemaphore.h"
#include "foundation/NXYLogin.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "intake/NXInstallManagerRequestPipeline.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/imdb/NxKelXMLRequest.h"
#include "platform/log/EvRequestLog.h"
#include "platform/message/AppMessages.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetFileTransfer.h"
#include "platform/security/NXLoginThrottle.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXNetTestSupport.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NXTlsTestSupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxInstallToolRun.h"
#include "support/NxWaitFor.h"

namespace {

using namespace std::chrono_literals;
using NXInstallManager::ClientSetup;
using NXInstallManager::KelServerQueryRequest;
using NXInstallManager::KelServerQueryResponse;

class MessageLoopTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
        m_uploadDir = m_dir + "/upload";
        ASSERT_NO_FATAL_FAILURE(loadConfiguration(""));
        NXResetRequestSemaphore();
        NXSetAsyncRetryPauseMs(10);
        startListener(nullptr);
    }

    // The test's configuration, with `platform` added to [Platform].
    void loadConfiguration(const std::string& platform)
    {
        const std::string config = m_dir + "/loop.conf";
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" NX_BINARY_DIR "\nsLogDirectory="
                              << m_logDir << "\nsUploadDirectory=" << m_uploadDir << "\n"
                              << platform << "[Hubnode]\nsHostName=hub.example\nsClientName=hub\nnOrbisId=2\n";
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }

    // Serves on loopback (plain TCP) and the local socket; with `tls`, TCP
    // sessions may be encrypted too.
    void startListener(std::shared_ptr<const NXNetTlsContext> tls)
    {
        NXNetSettings settings = nettest::settingsIn(m_dir);
        settings.limits.maxUploadSize = kUploadLimit;
        settings.limits.maxUploadTotalSize = kUploadTotalCap;
        settings.tls = std::move(tls);
        m_listener = nettest::startListener(settings, [this](CNxNetwork* session) {
            NXInstallManagerMessageHandler(session, nullptr);
            m_handlerReturns.fetch_add(1);
        });
    }

    // The service again, its TCP sessions encrypted or plain; gives the
    // client's TLS context that verifies it.
    std::shared_ptr<const NXNetTlsContext> restartWithTls()
    {
        m_listener->Stop();
        const tlstest::Domain domain = tlstest::makeDomain();
        m_secrets.push_back(domain.server.privateKey);
        startListener(tlstest::serverContext(domain.server));
        std::string error;
        auto client =
            NXNetTlsContext::ForClient(tlstest::writeCaFile(m_dir + "/ca.pem", domain.authority.certificate), error);
        EXPECT_TRUE(client) << error;
        return client;
    }

    void TearDown() override
    {
        m_listener->Stop();
        EXPECT_TRUE(NXWaitSavedRequestsIdle(20000));
        NXResetRequestSemaphore();
        NXSetAsyncRetryPauseMs(60000);
        NXSecurityTest::TearDown();
    }

    std::unique_ptr<CNxNetwork> connectTcp()
    {
        NXNetLimits limits;
        limits.timeout = 5s;
        std::string error;
        auto session = CNxNetwork::ConnectTcp("127.0.0.1", m_listener->GetTcpPort(), limits, error);
        EXPECT_TRUE(session) << error;
        return session;
    }

    std::unique_ptr<CNxNetwork> connectLocal()
    {
        NXNetLimits limits;
        limits.timeout = 5s;
        std::string error;
        auto session = CNxNetwork::ConnectLocal(m_listener->GetSocketPath(), limits, error);
        EXPECT_TRUE(session) << error;
        return session;
    }

    // The answer to a step of an upload sent in raw frames: the reply's
    // status and text; status -1 when no file reply came.
    struct Reply {
        int status = -1;
        std::string text;
    };
    static Reply awaitReply(CNxNetwork& session)
    {
        std::uint32_t type = 0;
        std::string payload;
        Reply reply;
        if (session.ReceiveFrame(type, payload) != NXNET_OK || type != NXNET_MSG_TYPE_FILE_REPLY || payload.size() < 4)
            return reply;
        reply.status = (static_cast<unsigned char>(payload[0]) << 24) | (static_cast<unsigned char>(payload[1]) << 16) |
                       (static_cast<unsigned char>(payload[2]) << 8) | static_cast<unsigned char>(payload[3]);
        reply.text = payload.substr(4);
        return reply;
    }
    // Announces a file of `size` bytes named `name`.
    static Reply announce(CNxNetwork& session, const std::string& name, std::uint64_t size)
    {
        nxsFilexferRequest record{};
        std::strncpy(record.fileName, name.c_str(), sizeof record.fileName - 1);
        NXFilexferSetSize(record, size);
        EXPECT_EQ(session.SendFrame(NXNET_MSG_TYPE_FILE_UPLOAD,
                                    std::string_view(reinterpret_cast<const char*>(&record), sizeof record)),
                  NXNET_OK);
        return awaitReply(session);
    }

    // The names in the upload directory, sorted.
    std::vector<std::string> uploadedNames() const
    {
        std::vector<std::string> names;
        std::error_code none;
        for (const auto& entry : std::filesystem::directory_iterator(m_uploadDir, none))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Sends a message and takes the next frame; its type, or 0 when none came.
    static std::uint32_t exchange(CNxNetwork& session, const CNMessageBase& message, std::string& payload)
    {
        std::string text;
        EXPECT_EQ(message.serialize(text), CN_CODEC_OK);
        EXPECT_EQ(session.SendFrame(message.getTagID(), text), NXNET_OK);
        std::uint32_t type = 0;
        return session.ReceiveFrame(type, payload) == NXNET_OK ? type : 0;
    }

    // Sends a disconnect and expects the disconnect answer as the next frame.
    static void expectDisconnectAnswered(CNxNetwork& session)
    {
        ASSERT_EQ(session.SendFrame(NXNET_MSG_TYPE_DISCONNECT, {}), NXNET_OK);
        std::uint32_t type = 0;
        std::string payload;
        ASSERT_EQ(session.ReceiveFrame(type, payload), NXNET_OK);
        EXPECT_EQ(type, NXNET_MSG_TYPE_DISCONNECT);
    }

    // Waits until `count` handler calls have returned.
    bool waitHandlerReturns(int count)
    {
        return nxWaitUntil([&] { return m_handlerReturns.load() >= count; });
    }

    void writeLocal(const std::string& name, const std::string& content)
    {
        std::ofstream(m_dir + "/" + name, std::ios::binary) << content;
    }

    // Puts the login of `user` with the stored form `storedForm` into the
    // authentication block of `block` (a request's, or a block of its own).
    static void presentLogin(NXInstallManager::ClientAuthentication& block, const std::string& user,
                             const std::string& storedForm)
    {
        auto* account =
            block.getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true);
        account->setstring(Common::UserPassword::userName, user);
        bstring password;
        password = storedForm;
        account->setpstringobject(Common::UserPassword::password, password);
    }
    static void presentLogin(ClientSetup& request, const std::string& user, const std::string& storedForm)
    {
        presentLogin(
            *request.getObjectAccessor<NXInstallManager::ClientAuthentication>(ClientSetup::clientAuthentication, true),
            user, storedForm);
    }

    static constexpr std::uint64_t kUploadLimit = 1000;
    static constexpr std::uint64_t kUploadTotalCap = 2500;
    std::string m_uploadDir;
    std::unique_ptr<CNxNetworkListener> m_listener;
    std::atomic<int> m_handlerReturns{0};
};

TEST_F(MessageLoopTest, ClientSetupRequestsAreAnsweredOneByOneAndDisconnectKeepsTheSession)
{
    auto session = connectTcp();
    ASSERT_TRUE(session);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto request = nxcachetest::request("operationType=\"3\" jobId=\"" + std::to_string(70 + round) + "\"",
                                            {nxcachetest::Entry{.name = "c1"}});
        std::string payload;
        ASSERT_EQ(exchange(*session, *request, payload), ClientSetup::classId);
        ClientSetup response;
        ASSERT_EQ(response.unserialize(payload), CN_CODEC_OK);
        // Each request gets its own answer (the default XML of its entry).
        EXPECT_EQ(response.getint64(ClientSetup::jobId), 70 + round) << payload;
        // A disconnect is answered, and the session is served on.
        expectDisconnectAnswered(*session);
    }
    EXPECT_EQ(m_handlerReturns.load(), 0);
    session.reset();
    EXPECT_TRUE(waitHandlerReturns(1)) << "a closed session ends the handler";
}

// A request's login is checked once, however many of its steps ask who the
// requester is: a wrong login counts one failure for its address and user,
// and writes one refusal line, with secure agent install on or off.
TEST_F(MessageLoopTest, AWrongLoginCountsOneFailureAndWritesOneRefusalLinePerRequest)
{
    createUser("owner", "owner-pw");
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    // A login is taken only over an encrypted session.
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls();
    ASSERT_TRUE(clientTls);
    // Each refused request's lines are written (at the tests' debug level
    // one refused request writes more than the default cap of an address).
    ASSERT_NO_FATAL_FAILURE(loadConfiguration("nMaxRefusedLogLinesPerAddress=100000\nnMaxRefusedLogLines=100000\n"));
    for (const char* secure : {"0", "1"}) {
        SCOPED_TRACE(std::string("secure agent install ") + secure);
        setParam(NX_GP_USE_SECURE_AGENT_INSTALL, secure);
        auto request = nxcachetest::request("operationType=\"0\"", {nxcachetest::Entry{.name = "wrong-login-client"}});
        presentLogin(*request, "owner", stored("not-the-owner-pw"));
        const unsigned addressBefore = throttle.AddressFailures("127.0.0.1");
        const unsigned userBefore = throttle.UserFailures("owner");
        const auto refusalsBefore = [&] {
            std::size_t count = 0;
            for (const std::string& line : logLines())
                count += line.find("Login of user [owner] failed") != std::string::npos ? 1 : 0;
            return count;
        };
        const std::size_t linesBefore = refusalsBefore();

        NXNetLimits limits;
        limits.timeout = 60s;
        std::string error;
        auto session = CNxNetwork::ConnectTls("127.0.0.1", m_listener->GetTcpPort(), limits, *clientTls, error);
        ASSERT_TRUE(session) << error;
        std::string payload;
        ASSERT_EQ(exchange(*session, *request, payload), ClientSetup::classId);
        EXPECT_EQ(throttle.AddressFailures("127.0.0.1"), addressBefore + 1);
        EXPECT_EQ(throttle.UserFailures("owner"), userBefore + 1);
        EXPECT_EQ(refusalsBefore(), linesBefore + 1);
    }
    // The right login forgets the failures of the other tests' runs.
    throttle.RecordSuccess("127.0.0.1", "owner");
}

// The lines of refused requests from TCP peers stay within the log's caps,
// per address and for all addresses together: past them a request's lines
// are left out whole, and one line a minute counts them by address. A
// request that succeeds, from an address past the caps or not, and a refused
// one on the local socket are logged as before.
TEST_F(MessageLoopTest, RefusedRequestsPastTheLogsCapsAreLeftOutAndCountedInOneLineAMinute)
{
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls();
    ASSERT_TRUE(clientTls);
    EvRefusedLogCap& cap = EvRefusedLogCap::Process();
    cap.EndMinute();
    // A list of clients asks a TCP peer for an authenticated user: refused
    // without one.
    auto refusedRequest = [] {
        return nxcachetest::request("operationType=\"15\"", {nxcachetest::Entry{.name = "capped-client"}});
    };
    auto refuse = [&](nettest::TlsSession& session) {
        auto request = refusedRequest();
        auto answer = session.client->ask(*request);
        ASSERT_TRUE(answer);
        EXPECT_NE(nettest::errorCodeOf(*answer), 0);
    };
    auto sessionFrom = [&](const std::string& address) {
        auto session = std::make_unique<nettest::TlsSession>(m_listener->GetTcpPort(), address, *clientTls);
        EXPECT_TRUE(session->ready());
        return session;
    };
    const auto count = [this](const std::string& what) {
        std::size_t found = 0;
        for (const std::string& line : logLines())
            found += line.find(what) != std::string::npos ? 1 : 0;
        return found;
    };
    const std::string summaryStart = "Lines about refused or unchecked requests past the log's caps";

    // The lines of one refused request, as a cap of one line counts them.
    ASSERT_NO_FATAL_FAILURE(loadConfiguration("nMaxRefusedLogLinesPerAddress=1\nnMaxRefusedLogLines=1\n"));
    {
        auto probe = sessionFrom("127.0.0.9");
        ASSERT_NO_FATAL_FAILURE(refuse(*probe));
    }
    const std::string probeSummary = cap.EndMinute();
    const std::size_t at = probeSummary.find("from 127.0.0.9 (");
    ASSERT_NE(at, std::string::npos) << probeSummary;
    const std::size_t lines = std::stoul(probeSummary.substr(at + 16));
    ASSERT_GT(lines, 1u);
    EXPECT_EQ(count("client-setup request of 127.0.0.9"), 0u);

    // An address writes one refused request a minute, all addresses three.
    ASSERT_NO_FATAL_FAILURE(loadConfiguration("nMaxRefusedLogLinesPerAddress=" + std::to_string(lines + lines / 2) +
                                              "\nnMaxRefusedLogLines=" + std::to_string(3 * lines + lines / 2) + "\n"));
    const auto of = [lines](std::size_t requests) {
        return std::to_string(requests * lines) + " lines of " + std::to_string(requests) + " requests";
    };

    // One address.
    {
        auto one = sessionFrom("127.0.0.2");
        for (int i = 0; i < 5; ++i)
            ASSERT_NO_FATAL_FAILURE(refuse(*one));
    }
    EXPECT_EQ(count("client-setup request of 127.0.0.2"), 1u) << "the first request is written whole";
    const std::size_t summariesBefore = count(summaryStart);
    const std::string oneSummary = cap.EndMinute();
    EXPECT_NE(oneSummary.find("in the last minute: " + of(4) + "; from 127.0.0.2 (" + of(4) + ")"), std::string::npos)
        << oneSummary;
    EXPECT_EQ(count(summaryStart), summariesBefore + 1);

    // Many addresses, two refused requests each: the first three addresses
    // write one each; then the cap of all leaves out the rest.
    for (int host = 3; host <= 8; ++host) {
        auto session = sessionFrom("127.0.0." + std::to_string(host));
        ASSERT_NO_FATAL_FAILURE(refuse(*session));
        ASSERT_NO_FATAL_FAILURE(refuse(*session));
    }
    for (int host = 3; host <= 8; ++host)
        EXPECT_EQ(count("client-setup request of 127.0.0." + std::to_string(host)), host <= 5 ? 1u : 0u) << host;
    // Past the caps, a query that succeeds is still logged, and so is a
    // refused request on the local socket.
    {
        auto other = sessionFrom("127.0.0.20");
        auto query = nettest::versionQuery();
        auto answer = other->client->ask(query);
        ASSERT_TRUE(answer);
        EXPECT_EQ(nettest::refusalOf(*answer), "");
    }
    EXPECT_EQ(count("Server query from 127.0.0.20"), 1u);
    const std::size_t localRefusals = count("The client-setup request of ");
    {
        nettest::Client local = nettest::Client::local(m_listener->GetSocketPath());
        auto request = nxcachetest::request("operationType=\"99\"", {nxcachetest::Entry{.name = "capped-client"}});
        auto answer = local.ask(*request);
        ASSERT_TRUE(answer);
        EXPECT_NE(nettest::errorCodeOf(*answer), 0);
    }
    EXPECT_EQ(count("The client-setup request of "), localRefusals + 1);

    const std::string manySummary = cap.EndMinute();
    EXPECT_NE(manySummary.find("in the last minute: " + of(9) + "; from 127.0.0.6 (" + of(2) + "), 127.0.0.7 (" +
                               of(2) + "), 127.0.0.8 (" + of(2) + "), 127.0.0.3 (" + of(1) + "), 127.0.0.4 (" + of(1) +
                               "), 127.0.0.5 (" + of(1) + ")"),
              std::string::npos)
        << manySummary;
    EXPECT_EQ(count(summaryStart), summariesBefore + 2) << "one summary line a minute";
}

TEST_F(MessageLoopTest, AsyncRequestAnsweredElsewhereSendsNothingOnTheSession)
{
    // The client is not known: the push fails and the response is queued
    // for it; the session gets nothing until the next message.
    auto session = connectTcp();
    ASSERT_TRUE(session);
    // The operation answers for the request's entries.
    NXSetDispatchOperationHook([](ClientSetup* request, ClientSetup* response) {
        if (const CNMessageList* clients = request->getlistobject(ClientSetup::clients))
            response->setlistobject(ClientSetup::clients, *clients);
    });
    auto request = nxcachetest::request("operationType=\"3\" requestFlags=\"" +
                                            std::to_string(NXInstallManager::REQUEST_FLAG_ASYNC) + "\"",
                                        {nxcachetest::Entry{.name = "async-client"}});
    std::string text;
    ASSERT_EQ(request->serialize(text), CN_CODEC_OK);
    ASSERT_EQ(session->SendFrame(ClientSetup::classId, text), NXNET_OK);
    expectDisconnectAnswered(*session);
    EXPECT_EQ(scalar("SELECT count(*) FROM WorkQueueRequest"), 1);
}

TEST_F(MessageLoopTest, ServerQueryIsAnsweredOnTheSession)
{
    auto session = connectTcp();
    ASSERT_TRUE(session);
    KelServerQueryRequest query;
    query.setint64(KelServerQueryRequest::queryType, NXInstallManager::QUERY_GET_HN_VERSION);
    query.getObjectAccessor(KelServerQueryRequest::client, true);
    std::string payload;
    ASSERT_EQ(exchange(*session, query, payload), KelServerQueryResponse::classId);
    KelServerQueryResponse response;
    ASSERT_EQ(response.unserialize(payload), CN_CODEC_OK);
    EXPECT_EQ(response.getstring(KelServerQueryResponse::hubnodeVersion), "11");
    EXPECT_EQ(
        response.getObjectAccessor(KelServerQueryResponse::error)->getint64(NXInstallManager::KELError::errorCode), 0);
}

TEST_F(MessageLoopTest, UnknownMessageTypeEndsTheHandlerAfterFreeingWhatCame)
{
    // A frame nobody knows (raw bytes) and a message of a class the loop does
    // not serve (a parsed object): both end the handler; the sanitizer's
    // leak check sees that what they produced was freed.
    App::Client parsed;
    parsed.setint64(App::Client::nxdPort, 8400);
    std::string parsedText;
    ASSERT_EQ(parsed.serialize(parsedText), CN_CODEC_OK);
    const struct {
        const char* name;
        std::uint32_t type;
        std::string payload;
    } cases[] = {
        {"raw bytes", 0x1234, "some bytes"},
        {"message object", App::Client::classId, parsedText},
    };
    int ended = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = connectTcp();
        ASSERT_TRUE(session);
        ASSERT_EQ(session->SendFrame(c.type, c.payload), NXNET_OK);
        std::uint32_t type = 0;
        std::string payload;
        EXPECT_EQ(session->ReceiveFrame(type, payload), NXNET_CLOSED) << "nothing is answered";
        EXPECT_TRUE(waitHandlerReturns(++ended));
    }
    const std::string logged = logs();
    EXPECT_NE(logged.find("Unknown message 0x1234 received."), std::string::npos);
}

TEST_F(MessageLoopTest, UploadsLandInTheUploadDirectoryByBaseNameWithoutOverwriting)
{
    writeLocal("small.txt", "first content");
    writeLocal("other.txt", "second content");
    writeLocal("large.bin", std::string(kUploadLimit + 1, 'x'));
    writeLocal("empty.txt", "");
    const struct {
        const char* name;
        std::string local;
        std::string given;
        int result;
        std::string stored; // or a part of the reason of a refusal
    } cases[] = {
        {"plain", "small.txt", "notes.txt", NXNET_OK, "notes.txt"},
        {"with directories", "small.txt", "dir/sub/report.log", NXNET_OK, "report.log"},
        {"climbing out", "small.txt", "../../escape.txt", NXNET_OK, "escape.txt"},
        {"windows path", "small.txt", "C:\\temp\\win.txt", NXNET_OK, "win.txt"},
        {"hidden", "small.txt", ".profile", NXNET_REFUSED, "hidden"},
        {"directory", "small.txt", "dir/..", NXNET_REFUSED, "names a directory"},
        {"no base name", "small.txt", "dir/", NXNET_REFUSED, "names no file"},
        {"too large", "large.bin", "large.bin", NXNET_REFUSED, "over the upload limit of 1000 bytes"},
        {"existing", "other.txt", "notes.txt", NXNET_OK, "notes.txt.1"},
        {"existing again", "other.txt", "notes.txt", NXNET_OK, "notes.txt.2"},
        {"empty file", "empty.txt", "empty.txt", NXNET_OK, "empty.txt"},
    };
    // One session for all: a refused upload leaves the session usable. An
    // operator's session: the local socket asks for no credential.
    auto session = connectLocal();
    ASSERT_TRUE(session);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stored, error;
        EXPECT_EQ(session->SendFile(m_dir + "/" + c.local, c.given, stored, error), c.result) << error;
        if (c.result == NXNET_OK) {
            EXPECT_EQ(stored, c.stored);
            EXPECT_EQ(slurpFile(m_uploadDir + "/" + stored), slurpFile(m_dir + "/" + c.local));
        } else {
            EXPECT_NE(error.find(c.stored), std::string::npos) << error;
        }
    }
    // The first file kept its content; nothing landed outside the directory
    // or under a hidden or temporary name.
    EXPECT_EQ(slurpFile(m_uploadDir + "/notes.txt"), "first content");
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/escape.txt"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_dir).parent_path() / "escape.txt"));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_uploadDir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty.txt", "escape.txt", "notes.txt", "notes.txt.1", "notes.txt.2",
                                               "report.log", "win.txt"}));
    struct stat info {};
    ASSERT_EQ(::stat((m_uploadDir + "/notes.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    expectDisconnectAnswered(*session);
}

// A name that cannot be stored as it was given is refused when the file is
// announced, before any of its bytes: bytes that are not UTF-8, a control
// character beyond ASCII, and a name over the file system's limit on one
// name (less the room of a suffix). The longest name taken is stored, also
// with a suffix, and a name of other scripts is stored as it was given.
TEST_F(MessageLoopTest, UploadNamesThatCannotBeStoredAsGivenAreRefusedWhenAnnounced)
{
    const std::string longest = std::string(NAME_MAX - 4 - 4, 'n') + ".txt";
    const struct {
        const char* what;
        std::string given;
        std::string refusal;
    } refused[] = {
        {"a byte that begins no character", "report\xff.txt", "not valid UTF-8"},
        {"an overlong form of a slash",
         "a\xc0\xaf"
         "b.txt",
         "not valid UTF-8"},
        {"a surrogate", "a\xed\xa0\x80.txt", "not valid UTF-8"},
        {"a character cut short", "report.tx\xe2\x82", "not valid UTF-8"},
        {"a C1 control",
         "a\xc2\x85"
         "b.txt",
         "control character"},
        {"one byte over the limit", "x" + longest, "longer than 251 bytes"},
        {"over the limit of the file system", std::string(NAME_MAX + 1, 'n'), "longer than 251 bytes"},
    };
    auto session = connectLocal();
    ASSERT_TRUE(session);
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const Reply reply = announce(*session, "dir/" + c.given, 10);
        EXPECT_EQ(reply.status, NXS_FILEXFER_REFUSED) << "refused before its bytes come";
        EXPECT_NE(reply.text.find(c.refusal), std::string::npos) << reply.text;
    }
    EXPECT_FALSE(std::filesystem::exists(m_uploadDir)) << "nothing was made for a refused name";

    writeLocal("small.txt", "content");
    const struct {
        const char* what;
        std::string given;
        std::string stored;
    } taken[] = {
        {"the longest name", longest, longest},
        {"the longest name again, with a suffix", longest, longest + ".1"},
        {"other scripts", "r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt",
         "r\xc3\xa9sum\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt"},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.what);
        std::string stored, error;
        EXPECT_EQ(session->SendFile(m_dir + "/small.txt", c.given, stored, error), NXNET_OK) << error;
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(slurpFile(m_uploadDir + "/" + c.stored), "content");
    }
    expectDisconnectAnswered(*session);
}

TEST_F(MessageLoopTest, UploadRecordsThatAreNotWholeEndTheSession)
{
    const struct {
        const char* name;
        std::string payload;
    } cases[] = {
        {"short record", std::string(100, 'a')},
        {"name without end",
         [] {
             nxsFilexferRequest record{};
             std::memset(record.fileName, 'a', sizeof record.fileName);
             return std::string(reinterpret_cast<const char*>(&record), sizeof record);
         }()},
        {"credential longer than announced",
         [] {
             nxsFilexferRequest record{};
             std::strcpy(record.fileName, "file.txt");
             NXFilexferSetCredentialSize(record, 4);
             return std::string(reinterpret_cast<const char*>(&record), sizeof record) + "<abcd>";
         }()},
        {"credential shorter than announced",
         [] {
             nxsFilexferRequest record{};
             std::strcpy(record.fileName, "file.txt");
             NXFilexferSetCredentialSize(record, 1000);
             return std::string(reinterpret_cast<const char*>(&record), sizeof record) + "<abcd/>";
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = connectTcp();
        ASSERT_TRUE(session);
        ASSERT_EQ(session->SendFrame(NXNET_MSG_TYPE_FILE_UPLOAD, c.payload), NXNET_OK);
        std::uint32_t type = 0;
        std::string payload;
        EXPECT_EQ(session->ReceiveFrame(type, payload), NXNET_CLOSED);
    }
    EXPECT_FALSE(std::filesystem::exists(m_uploadDir));
}

TEST_F(MessageLoopTest, UploadOfAPeerThatStopsHalfWayLeavesNoFile)
{
    auto session = connectLocal();
    ASSERT_TRUE(session);
    nxsFilexferRequest record{};
    std::strcpy(record.fileName, "partial.bin");
    NXFilexferSetSize(record, 500);
    ASSERT_EQ(session->SendFrame(NXNET_MSG_TYPE_FILE_UPLOAD,
                                 std::string_view(reinterpret_cast<const char*>(&record), sizeof record)),
              NXNET_OK);
    std::uint32_t type = 0;
    std::string payload;
    ASSERT_EQ(session->ReceiveFrame(type, payload), NXNET_OK);
    EXPECT_EQ(type, NXNET_MSG_TYPE_FILE_REPLY);
    ASSERT_EQ(session->SendFrame(NXNET_MSG_TYPE_FILE_DATA, std::string(200, 'p')), NXNET_OK);
    session.reset();
    ASSERT_TRUE(waitHandlerReturns(1));
    ASSERT_TRUE(std::filesystem::exists(m_uploadDir));
    EXPECT_TRUE(std::filesystem::is_empty(m_uploadDir)) << "neither the file nor its temporary copy stays";
}

// A peer that sends more of a file than its record announced is out of step
// with its session: the session ends without an answer, and neither the file
// nor its temporary copy stays.
TEST_F(MessageLoopTest, UploadOfAPeerThatSendsMoreThanItAnnouncedEndsItsSessionAndLeavesNoFile)
{
    const struct {
        const char* name;
        std::vector<std::size_t> frames; // bytes of each file-data frame; 500 announced
    } cases[] = {
        {"one frame beyond the size", {501}},
        {"the last frame crosses the size", {300, 300}},
        {"a frame beyond the size after the first", {200, 400}},
    };
    int ended = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = connectLocal();
        ASSERT_TRUE(session);
        nxsFilexferRequest record{};
        std::strcpy(record.fileName, "over.bin");
        NXFilexferSetSize(record, 500);
        ASSERT_EQ(session->SendFrame(NXNET_MSG_TYPE_FILE_UPLOAD,
                                     std::string_view(reinterpret_cast<const char*>(&record), sizeof record)),
                  NXNET_OK);
        std::uint32_t type = 0;
        std::string payload;
        ASSERT_EQ(session->ReceiveFrame(type, payload), NXNET_OK);
        ASSERT_EQ(type, NXNET_MSG_TYPE_FILE_REPLY);
        for (std::size_t bytes : c.frames)
            ASSERT_EQ(session->SendFrame(NXNET_MSG_TYPE_FILE_DATA, std::string(bytes, 'o')), NXNET_OK);
        EXPECT_EQ(session->ReceiveFrame(type, payload), NXNET_CLOSED) << "answered with type " << type;
        EXPECT_TRUE(waitHandlerReturns(++ended));
    }
    ASSERT_TRUE(std::filesystem::exists(m_uploadDir));
    EXPECT_TRUE(std::filesystem::is_empty(m_uploadDir)) << "neither the file nor its temporary copy stays";
    EXPECT_NE(logs().find("more bytes of a file than were announced"), std::string::npos);
}

TEST_F(MessageLoopTest, UploadOverTcpNeedsAClientsCredentialOrAnAuthenticatedUser)
{
    const std::string clientPassword = stored("upload-client-pw");
    exec("INSERT INTO APP_Client (id, name, net_hostname, client_password) VALUES (40, 'up-client', "
         "'up.example', '" +
         clientPassword + "')");
    const int owner = createUser("owner", "owner-pw");
    const std::string expired = issueToken(owner);
    exec("UPDATE SEC_SessionToken SET expires = 0");
    const std::string token = issueToken(owner);

    // What a peer presents: a client's name and password, a user's login.
    const auto present = [](const std::string& client, const std::string& password, const std::string& user = "",
                            const std::string& userPassword = "") {
        NXInstallManager::KelFileUploadRequest presented;
        using NXInstallManager::KelFileUploadRequest;
        if (!client.empty())
            presented.getObjectAccessor<NxEntities::ClientEntity>(KelFileUploadRequest::client, true)
                ->setstring(NxEntities::ClientEntity::clientName, client);
        bstring secret;
        if (!password.empty()) {
            secret = password;
            presented.setpstringobject(KelFileUploadRequest::clientPassword, secret);
        }
        if (!user.empty()) {
            auto* account = presented
                                .getObjectAccessor<NXInstallManager::ClientAuthentication>(
                                    KelFileUploadRequest::clientAuthentication, true)
                                ->getObjectAccessor<Common::UserPassword>(
                                    NXInstallManager::ClientAuthentication::userAccount, true);
            account->setstring(Common::UserPassword::userName, user);
            secret = userPassword;
            account->setpstringobject(Common::UserPassword::password, secret);
        }
        std::string text;
        EXPECT_EQ(presented.serialize(text), CN_CODEC_OK);
        return text;
    };
    const std::string notAdmitted = "only from a client with its credential or from an authenticated user";
    enum Via { Tls, PlainTcp, Local };
    const struct {
        const char* name;
        Via via;
        std::string credential;
        int result;
        std::string says; // a part of the reason of a refusal
    } cases[] = {
        {"nothing", Tls, "", NXNET_REFUSED, notAdmitted},
        {"an empty credential", Tls, present("", ""), NXNET_REFUSED, notAdmitted},
        // A named client is answered alike for a wrong credential, none, and
        // a client that is not recorded.
        {"a client name alone", Tls, present("up-client", ""), NXNET_REFUSED, "wrong credential for client up-client"},
        {"another password", Tls, present("up-client", stored("not-the-client-pw")), NXNET_REFUSED,
         "wrong credential for client up-client"},
        {"the password under another name", Tls, present("nobody", clientPassword), NXNET_REFUSED,
         "wrong credential for client nobody"},
        // A login that fails is answered as such, alike for a missing and a
        // wrong password.
        {"a stated user without a password", Tls, present("", "", "owner", ""), NXNET_REFUSED,
         "login failed for user owner"},
        {"a wrong user password", Tls, present("", "", "owner", stored("wrong-pw")), NXNET_REFUSED,
         "login failed for user owner"},
        {"an expired token", Tls, present("", "", "owner", "YSDK " + expired), NXNET_REFUSED, "Invalid YSDK token"},
        {"not a credential", Tls, "<NXInstallManager_KelFileUploadRequest", NXNET_REFUSED, "not valid"},
        {"the client's credential", Tls, present("up-client", clientPassword), NXNET_OK, ""},
        {"a user's login", Tls, present("", "", "owner", stored("owner-pw")), NXNET_OK, ""},
        {"a user's plain password", Tls, present("", "", "owner", "{NXPLAIN}owner-pw"), NXNET_OK, ""},
        {"a user's session token", Tls, present("", "", "anyone", "YSDK " + token), NXNET_OK, ""},
        // Over plain TCP a client's credential is taken, a person's secret
        // is not.
        {"the client's credential in plain TCP", PlainTcp, present("up-client", clientPassword), NXNET_OK, ""},
        {"a user's login in plain TCP", PlainTcp, present("", "", "owner", stored("owner-pw")), NXNET_REFUSED,
         NX_LOGIN_REFUSED},
        {"a plain password in plain TCP", PlainTcp, present("", "", "owner", "{NXPLAIN}owner-pw"), NXNET_REFUSED,
         NX_TRANSPORT_PASSWORD_REFUSED},
        {"a session token in plain TCP", PlainTcp, present("", "", "anyone", "YSDK " + token), NXNET_REFUSED,
         NX_LOGIN_REFUSED},
        {"an operator on the local socket", Local, "", NXNET_OK, ""},
    };
    writeLocal("report.txt", "uploaded report");
    // One session per transport: a refused upload leaves its session usable.
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls();
    ASSERT_TRUE(clientTls);
    NXNetLimits limits;
    limits.timeout = 5s;
    std::string error;
    std::unique_ptr<CNxNetwork> tls =
        CNxNetwork::ConnectTls("127.0.0.1", m_listener->GetTcpPort(), limits, *clientTls, error);
    ASSERT_TRUE(tls) << error;
    auto tcp = connectTcp();
    auto local = connectLocal();
    ASSERT_TRUE(tcp && local);
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "report-" + std::to_string(++number) + ".txt";
        std::string storedName, sendError;
        CNxNetwork& session = c.via == Tls ? *tls : c.via == PlainTcp ? *tcp : *local;
        EXPECT_EQ(session.SendFile(m_dir + "/report.txt", name, storedName, sendError, c.credential), c.result)
            << sendError;
        if (c.result == NXNET_OK) {
            EXPECT_EQ(storedName, name);
            EXPECT_EQ(slurpFile(m_uploadDir + "/" + name), "uploaded report");
        } else {
            EXPECT_NE(sendError.find(c.says), std::string::npos) << sendError;
            EXPECT_FALSE(std::filesystem::exists(m_uploadDir + "/" + name)) << "a refused file is not stored";
        }
    }
    EXPECT_EQ(uploadedNames().size(), 6u) << "only the admitted uploads, and no temporary file";
    expectDisconnectAnswered(*tls);
    expectDisconnectAnswered(*tcp);
    expectDisconnectAnswered(*local);
}

TEST_F(MessageLoopTest, UploadsBeyondTheUploadDirectorysCapAreRefusedAndLeaveNothing)
{
    // 1500 of the 2500 bytes are taken, in a subdirectory too.
    std::filesystem::create_directories(m_uploadDir + "/kept");
    std::ofstream(m_uploadDir + "/kept/old.bin", std::ios::binary) << std::string(800, 'k');
    std::ofstream(m_uploadDir + "/top.bin", std::ios::binary) << std::string(700, 't');
    writeLocal("thousand.bin", std::string(1000, 'f'));
    writeLocal("one.bin", "1");
    auto session = connectLocal();
    ASSERT_TRUE(session);
    std::string storedName, error;

    // Up to the cap a file is taken; one byte more is refused before it is
    // sent.
    EXPECT_EQ(session->SendFile(m_dir + "/thousand.bin", "fills.bin", storedName, error), NXNET_OK) << error;
    EXPECT_EQ(session->SendFile(m_dir + "/one.bin", "over.bin", storedName, error), NXNET_REFUSED);
    EXPECT_NE(error.find("holds 2500 bytes; the file of 1 bytes would take it over its cap of 2500 bytes"),
              std::string::npos)
        << error;
    EXPECT_FALSE(std::filesystem::exists(m_uploadDir + "/over.bin"));
    std::filesystem::remove(m_uploadDir + "/fills.bin");

    // Two uploads at once cannot pass the cap between them: the bytes of
    // the first are counted from its announcement on.
    auto other = connectLocal();
    ASSERT_TRUE(other);
    Reply first = announce(*session, "first.bin", 600);
    ASSERT_EQ(first.status, NXS_FILEXFER_READY) << first.text;
    writeLocal("six-hundred.bin", std::string(600, 's'));
    EXPECT_EQ(other->SendFile(m_dir + "/six-hundred.bin", "second.bin", storedName, error), NXNET_REFUSED);
    EXPECT_NE(error.find("holds 2100 bytes; the file of 600 bytes would take it over its cap"), std::string::npos)
        << error;
    ASSERT_EQ(session->SendFrame(NXNET_MSG_TYPE_FILE_DATA, std::string(600, 'a')), NXNET_OK);
    Reply stored = awaitReply(*session);
    EXPECT_EQ(stored.status, NXS_FILEXFER_STORED) << stored.text;
    EXPECT_EQ(stored.text, "first.bin");

    // A file that comes into the directory while an upload's bytes come:
    // the upload is refused once its bytes are in, and its file removed.
    Reply late = announce(*session, "late.bin", 300);
    ASSERT_EQ(late.status, NXS_FILEXFER_READY) << late.text;
    std::ofstream(m_uploadDir + "/meanwhile.bin", std::ios::binary) << std::string(200, 'm');
    ASSERT_EQ(session->SendFrame(NXNET_MSG_TYPE_FILE_DATA, std::string(300, 'l')), NXNET_OK);
    Reply refused = awaitReply(*session);
    EXPECT_EQ(refused.status, NXS_FILEXFER_REFUSED);
    EXPECT_NE(refused.text.find("holds 2300 bytes; the file of 300 bytes would take it over its cap of 2500 bytes"),
              std::string::npos)
        << refused.text;
    EXPECT_EQ(uploadedNames(), (std::vector<std::string>{"first.bin", "kept", "meanwhile.bin", "top.bin"}))
        << "neither the refused files nor their temporary copies stay";
    expectDisconnectAnswered(*session);
}

} // namespace

// ==== Saved requests and the logins they present ==========================

// A login of the test's own that waits out its address's back-off, as a
// session's would, until the test makes its peer leave.
class WaitingLogin {
public:
    WaitingLogin(const std::string& address, const std::string& user)
    {
        m_waiter.wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        m_waiter.await = [this](std::chrono::steady_clock::time_point deadline, bool) {
            m_waiting = true;
            pollfd entry{m_waiter.wake, POLLIN, 0};
            // Short slices, so that the leaving is seen soon.
            while (!m_left && std::chrono::steady_clock::now() < deadline && ::poll(&entry, 1, 20) == 0) {
            }
            return !m_left.load();
        };
        m_thread = std::thread(
            [this, address, user] { NXLoginAttempt attempt(NXLoginThrottle::Process(), address, user, &m_waiter); });
    }
    ~WaitingLogin()
    {
        m_left = true;
        m_thread.join();
        ::close(m_waiter.wake);
    }
    bool waiting() const { return m_waiting.load(); }

private:
    NXLoginWaiter m_waiter;
    std::atomic<bool> m_waiting{false}, m_left{false};
    std::thread m_thread;
};

// One table of saved requests (the save flag) from a TLS peer and the
// logins they present. A worker checks a login only for a request whose
// take-in identified its user, under the request's address, and never
// waits; a request whose login was not checked at take-in is not saved.
// The pool is held busy at its pause point until the row has set up what
// the worker meets; then secure agent install is on, so that the kept
// answer tells what became of the login.
TEST_F(MessageLoopTest, ASavedRequestsLoginIsCheckedOnceUnderItsAddressAndNeverWaitsInAWorker)
{
    const int owner = createUser("owner", "owner-pw");
    const std::string address = NxNetPeerAddressKey("127.0.0.1");
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls();
    ASSERT_TRUE(clientTls);
    const auto checksFailed = [&] {
        std::size_t count = 0;
        for (const std::string& line : logLines())
            count += line.find("Login of user [owner] failed") != std::string::npos ? 1 : 0;
        return count;
    };
    // Failures of the address enough for the longest back-off.
    const auto backOff = [&] {
        for (int n = 0; n < 10; ++n)
            throttle.RecordFailure(address, "guess");
    };
    struct Row {
        const char* what;
        const char* password;           // the password presented
        std::function<void()> atTakeIn; // before the request is sent
        std::function<void()> before;   // while the worker is held, before it goes on
        bool saved;
        const char* answer;           // a text the (kept or direct) answer holds
        int failuresCounted;          // by the worker, for the address
        std::size_t checksThatFailed; // password checks that failed, in all
    };
    std::unique_ptr<WaitingLogin> waiting;
    const Row rows[] = {
        {"(i) in back-off with a login waiting: not saved, answered at once",
         "owner-pw",
         [&] {
             backOff();
             waiting = std::make_unique<WaitingLogin>(address, "guess");
             ASSERT_TRUE(nxWaitUntil([&] { return waiting->waiting(); }));
         },
         {},
         false,
         "; this one was not checked",
         0,
         0},
        {"(ii) the login failed at take-in: the kept answer says so",
         "wrong-pw",
         {},
         {},
         true,
         "login failed for user owner",
         0,
         1},
        {"(iii) the login held, then the address in back-off: not checked",
         "owner-pw",
         {},
         backOff,
         true,
         "; this one was not checked",
         0,
         0},
        {"(iv) the login held, then the password changed: the failure counts for the address",
         "owner-pw",
         {},
         [&] { ASSERT_EQ(NXSecuritySetPassword(owner, "changed-pw", nullptr), NXDB_OK); },
         true,
         "login failed for user owner",
         1,
         1},
        {"(v) an honest saved request", "owner-pw", {}, {}, true, nullptr, 0, 0},
    };
    m_secrets.push_back("changed-pw");
    m_secrets.push_back("wrong-pw");
    int serial = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(NXSecuritySetPassword(owner, "owner-pw", nullptr), NXDB_OK);
        setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "0");
        const std::string marker = m_dir + "/taken-" + std::to_string(++serial);
        NxFaultInjection::armPause(NXIM_PAUSE_SAVED_REQUEST_TAKEN, marker);
        if (row.atTakeIn)
            row.atTakeIn();
        auto request = nxcachetest::request("operationType=\"0\" requestFlags=\"" +
                                                std::to_string(NXInstallManager::REQUEST_FLAG_SAVE_REQUEST) + "\"",
                                            {nxcachetest::Entry{.name = "saved-" + std::to_string(serial)}});
        presentLogin(*request, "owner", stored(row.password));
        const std::size_t checksBefore = checksFailed();
        const long long rowsBefore = scalar("SELECT count(*) FROM KelXMLRequest");

        NXNetLimits limits;
        limits.timeout = 60s;
        std::string error;
        auto session = CNxNetwork::ConnectTls("127.0.0.1", m_listener->GetTcpPort(), limits, *clientTls, error);
        ASSERT_TRUE(session) << error;
        std::string payload;
        ASSERT_EQ(exchange(*session, *request, payload), ClientSetup::classId);
        ClientSetup direct;
        ASSERT_EQ(direct.unserialize(payload), CN_CODEC_OK);
        const int id = static_cast<int>(direct.getint64(ClientSetup::xmlRequestId));
        std::string answer = payload;
        if (row.saved) {
            ASSERT_GT(id, 0) << payload;
            ASSERT_TRUE(nxWaitUntil([&] { return std::filesystem::exists(marker); }));
            if (row.before)
                row.before();
            setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
        } else {
            EXPECT_EQ(id, 0) << payload;
            EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest"), rowsBefore) << "a row was saved";
        }
        const unsigned failuresBefore = throttle.AddressFailures(address);
        NxFaultInjection::disarmPause();
        ASSERT_TRUE(NXWaitSavedRequestsIdle(static_cast<unsigned>(kNxWaitBound.count())));
        if (row.saved && id > 0) {
            EXPECT_EQ(NxKelXMLRequest(nullptr).GetXMLResponseByID(id, answer), 0);
        }
        if (row.answer) {
            EXPECT_NE(answer.find(row.answer), std::string::npos) << answer;
        } else {
            EXPECT_EQ(answer.find("login failed"), std::string::npos) << answer;
            EXPECT_EQ(answer.find("was not checked"), std::string::npos) << answer;
        }
        EXPECT_EQ(throttle.AddressFailures(address), failuresBefore + row.failuresCounted);
        EXPECT_EQ(checksFailed(), checksBefore + row.checksThatFailed);
        waiting.reset();
        throttle.RecordSuccess(address, "guess");
        throttle.RecordSuccess(address, "owner");
    }
}

// A login on a thread that holds a transaction, a database connection of
// its own (no transaction) or the request semaphore never waits: while
// another login of its address holds the turn, it is answered at once, not
// checked and counted for nobody (a session's login would wait for the
// turn).
TEST_F(MessageLoopTest, ALoginOnAThreadThatHoldsATransactionAConnectionOrTheSemaphoreNeverWaits)
{
    createUser("owner", "owner-pw");
    const std::string address = "192.0.2.40";
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    ASSERT_EQ(throttle.TakeTurn(address), NXLoginThrottle::Wait::Done);
    NXInstallManager::ClientAuthentication block;
    presentLogin(block, "owner", stored("owner-pw"));
    enum class Holds { Transaction, Connection, Semaphore };
    for (const Holds holds : {Holds::Transaction, Holds::Connection, Holds::Semaphore}) {
        SCOPED_TRACE(holds == Holds::Semaphore    ? "the request semaphore held"
                     : holds == Holds::Connection ? "a connection leased outside a transaction"
                                                  : "a transaction open");
        std::atomic<bool> done{false};
        bool loggedIn = true;
        std::string errorText;
        std::thread check([&] {
            NXLoginPeerScope peer(address);
            NXKelLog log("");
            DBtran tran(false);
            std::optional<NXRequestSemaphoreHold> hold;
            NXDBConnectionLease lease;
            std::string leaseError;
            if (holds == Holds::Semaphore) {
                hold.emplace(log);
            } else if (holds == Holds::Connection) {
                EXPECT_EQ(NXDBDatabase::acquireCurrent(lease, leaseError), NXDB_OK) << leaseError;
            } else {
                EXPECT_EQ(tran.startTran(), NXDB_OK);
            }
            NX_YSDKLogin login(&tran, 0);
            int userId = 0;
            std::string userName;
            loggedIn = login.WrapLoginToHN(&block, userId, userName, errorText);
            tran.rollbackTran();
            done = true;
        });
        const bool answeredAtOnce = nxWaitUntil([&] { return done.load(); });
        if (!answeredAtOnce)
            throttle.GiveTurn(address); // lets the waiting login go on
        check.join();
        EXPECT_TRUE(answeredAtOnce) << "the login waited for its turn";
        EXPECT_FALSE(loggedIn);
        EXPECT_NE(errorText.find("this one was not checked"), std::string::npos) << errorText;
        EXPECT_EQ(throttle.AddressFailures(address), 0u);
        EXPECT_EQ(throttle.UserFailures("owner"), 0u);
        if (!answeredAtOnce) {
            ASSERT_EQ(throttle.TakeTurn(address), NXLoginThrottle::Wait::Done);
        }
    }
    throttle.GiveTurn(address);
}

// A session's login that is not checked (its address in back-off, another
// of its logins waiting that out) counts for nobody: with the right
// password or a wrong one, the failures of the address and of the user are
// as they were, and the answer says it was not checked.
TEST_F(MessageLoopTest, ALoginNotCheckedUnderAPeerScopeCountsForNobody)
{
    createUser("owner", "owner-pw");
    m_secrets.push_back("wrong-pw");
    const std::string address = "192.0.2.44";
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    for (int n = 0; n < 10; ++n)
        throttle.RecordFailure(address, "guess");
    {
        WaitingLogin waiting(address, "guess");
        ASSERT_TRUE(nxWaitUntil([&] { return waiting.waiting(); }));
        for (const char* password : {"owner-pw", "wrong-pw"}) {
            SCOPED_TRACE(password);
            const unsigned addressBefore = throttle.AddressFailures(address);
            const unsigned userBefore = throttle.UserFailures("owner");
            NXInstallManager::ClientAuthentication block;
            presentLogin(block, "owner", stored(password));
            bool loggedIn = true;
            std::string errorText;
            {
                NXLoginPeerScope peer(address);
                NXLoginRequestScope request;
                NX_YSDKLogin login(nullptr, 0);
                int userId = 0;
                std::string userName;
                loggedIn = login.WrapLoginToHN(&block, userId, userName, errorText);
            }
            EXPECT_FALSE(loggedIn);
            EXPECT_NE(errorText.find("this one was not checked"), std::string::npos) << errorText;
            EXPECT_EQ(throttle.AddressFailures(address), addressBefore);
            EXPECT_EQ(throttle.UserFailures("owner"), userBefore);
        }
    }
    throttle.RecordSuccess(address, "guess");
}

// A remote peer's saved request is kept as identified only when its login
// identified a user: a valid authcode alone admits a requester but
// identifies nobody, and the row keeps it unidentified (its worker checks
// no password for it, and its push waits among the unidentified ones).
TEST_F(MessageLoopTest, ASavedRequestAdmittedByAnAuthcodeAloneIsKeptUnidentified)
{
    const std::string authcode = "ACME-authcode-8e20";
    m_secrets.push_back(authcode);
    exec("INSERT INTO APP_Company (id, name, authcode) VALUES (1, 'Acme', '" + stored(authcode) + "')");
    createUser("owner", "owner-pw");
    struct Case {
        const char* what;
        bool withAuthcode;
        bool withLogin;
        bool unidentified;
    };
    const Case cases[] = {
        {"an authcode alone", true, false, true},
        {"a login", false, true, false},
        {"an authcode and a login", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = nxcachetest::request("operationType=\"0\" requestFlags=\"" +
                                                std::to_string(NXInstallManager::REQUEST_FLAG_SAVE_REQUEST) + "\"",
                                            {nxcachetest::Entry{.name = "standing"}}, CNMessageOrigin::RemotePeer);
        if (c.withAuthcode)
            request->getObjectAccessor<NXInstallManager::OrganizationInfo>(ClientSetup::organization, true)
                ->setstring(NXInstallManager::OrganizationInfo::authcode, authcode);
        if (c.withLogin)
            presentLogin(*request, "owner", stored("owner-pw"));
        bool unidentified = !c.unidentified;
        const int id = isXMLRequestSaved(request.get(), nullptr, "192.0.2.45", &unidentified);
        ASSERT_GT(id, 0);
        EXPECT_EQ(unidentified, c.unidentified);
        EXPECT_EQ(scalar("SELECT unidentified FROM KelXMLRequest WHERE id = " + std::to_string(id)),
                  c.unidentified ? 1 : 0);
        exec("DELETE FROM KelXMLRequest");
    }
}

// At take-in, a saved request of an unidentified peer over its address's
// count is refused before it is written out, encrypted or stored: no write
// comes to the pool, and an insert armed to fail is not reached. The same
// request from an address under the count is saved.
TEST_F(MessageLoopTest, ASavedRequestOverItsAddresssCountIsRefusedBeforeAnyWrite)
{
    const std::string full = "192.0.2.47", room = "192.0.2.48";
    for (unsigned long n = 0; n < NXMaxSavedRequestsPerAddress(); ++n)
        exec("INSERT INTO KelXMLRequest (kind, origin, requestText, processed, created, peerAddress, unidentified) "
             "VALUES (0, " +
             std::to_string(static_cast<int>(CNMessageOrigin::RemotePeer)) + ", '', 0, 0, '" + full + "', 1)");
    const auto pool = NXDBDatabase::current();
    const auto saveFrom = [](const std::string& address) {
        auto request = nxcachetest::request("operationType=\"0\" requestFlags=\"" +
                                                std::to_string(NXInstallManager::REQUEST_FLAG_SAVE_REQUEST) + "\"",
                                            {nxcachetest::Entry{.name = "counted"}}, CNMessageOrigin::RemotePeer);
        bool unidentified = false;
        return isXMLRequestSaved(request.get(), nullptr, address, &unidentified);
    };
    {
        NxFaultInjection::ScopedArm insert(NXIM_OP_SAVE_XML_REQUEST, NXDB_E_ERROR);
        const std::uint64_t writes = pool->writesBegun();
        EXPECT_EQ(saveFrom(full), NX_SAVED_REQUEST_REFUSED);
        EXPECT_EQ(pool->writesBegun(), writes);
    }
    EXPECT_GT(saveFrom(room), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM KelXMLRequest WHERE peerAddress = '" + full + "'"),
              static_cast<long long>(NXMaxSavedRequestsPerAddress()));
}

// Saved requests picked up at start keep the standing their take-in gave
// them: a remote peer's request that nothing identified gets no password
// check, even with the right password (its login counts as failed), while
// one whose take-in identified its user is checked under its address.
TEST_F(MessageLoopTest, SavedRequestsPickedUpAtStartKeepTheirTakeInStanding)
{
    createUser("owner", "owner-pw");
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    const std::string address = "192.0.2.41";
    for (const bool identified : {false, true}) {
        SCOPED_TRACE(identified ? "identified at take-in" : "unidentified at take-in");
        auto request = nxcachetest::request("operationType=\"0\"", {nxcachetest::Entry{.name = "picked-up"}},
                                            CNMessageOrigin::RemotePeer);
        presentLogin(*request, "owner", stored(identified ? "not-the-owner-pw" : "owner-pw"));
        std::string text;
        ASSERT_EQ(request->serialize(text), CN_CODEC_OK);
        NxKelXMLRequest store(nullptr);
        int id = 0;
        ASSERT_EQ(store.SaveRemoteRequestInDB(address, identified, 16, text, id), 0);
        ASSERT_TRUE(ProcessSavedInstallRequests(nullptr));
        std::string answer;
        ASSERT_EQ(store.GetXMLResponseByID(id, answer), 0);
        EXPECT_NE(answer.find("login failed for user owner"), std::string::npos) << answer;
        // The unidentified row's right password was not checked; the
        // identified row's wrong one was, and counted for its address.
        EXPECT_EQ(throttle.AddressFailures(address), identified ? 1u : 0u);
        throttle.RecordSuccess(address, "owner");
    }
}

// A request's login answers again in the same request only for the same
// account with the same password: one table of the four cases, each in a
// request of its own whose first login was wrong.
TEST_F(MessageLoopTest, OnlyTheSameAccountWithTheSamePasswordGetsTheRequestsEarlierAnswer)
{
    createUser("owner", "owner-pw");
    createUser("other", "owner-pw");
    const std::string address = "192.0.2.43";
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    // One stored form per password, as a request holds it.
    const std::map<std::string, std::string> forms = {{"wrong-1", stored("wrong-1")}, {"wrong-2", stored("wrong-2")}};
    const auto block = [&forms](const std::string& user, const std::string& plain) {
        auto authentication = std::make_unique<NXInstallManager::ClientAuthentication>();
        presentLogin(*authentication, user, forms.at(plain));
        return authentication;
    };
    struct Case {
        const char* user;
        const char* password;
        unsigned checks; // failures counted for the address in the request
    };
    for (const Case& c : {Case{"owner", "wrong-1", 1}, Case{"owner", "wrong-2", 2}, Case{"other", "wrong-1", 2},
                          Case{"other", "wrong-2", 2}}) {
        SCOPED_TRACE(std::string(c.user) + " " + c.password);
        {
            NXLoginPeerScope peer(address);
            NXLoginRequestScope request;
            for (const auto& [user, plain] : {std::pair<std::string, std::string>{"owner", "wrong-1"},
                                              std::pair<std::string, std::string>{c.user, c.password}}) {
                auto authentication = block(user, plain);
                NX_YSDKLogin login(nullptr, 0);
                int userId = 0;
                std::string userName, errorText;
                EXPECT_FALSE(login.WrapLoginToHN(authentication.get(), userId, userName, errorText));
                EXPECT_EQ(errorText, "login failed for user " + user);
            }
        }
        EXPECT_EQ(throttle.AddressFailures(address), c.checks);
        for (const char* user : {"owner", "other"})
            throttle.RecordSuccess(address, user);
    }
}

// One session, two requests with the same wrong login: each request checks
// it, two failures (the earlier answer lasts one request, not the session).
TEST_F(MessageLoopTest, EachRequestOfASessionChecksItsLogin)
{
    createUser("owner", "owner-pw");
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls();
    ASSERT_TRUE(clientTls);
    const std::string address = NxNetPeerAddressKey("127.0.0.1");
    throttle.RecordSuccess(address, "owner");
    auto request = nxcachetest::request("operationType=\"0\"", {nxcachetest::Entry{.name = "twice"}});
    presentLogin(*request, "owner", stored("not-the-owner-pw"));
    NXNetLimits limits;
    limits.timeout = 60s;
    std::string error;
    auto session = CNxNetwork::ConnectTls("127.0.0.1", m_listener->GetTcpPort(), limits, *clientTls, error);
    ASSERT_TRUE(session) << error;
    for (unsigned n = 1; n <= 2; ++n) {
        std::string payload;
        ASSERT_EQ(exchange(*session, *request, payload), ClientSetup::classId);
        EXPECT_EQ(throttle.AddressFailures(address), n);
    }
    throttle.RecordSuccess(address, "owner");
}
