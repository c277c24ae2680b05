// The library's network message loop served over real loopback sessions on a
// real domain database: each message type and what the loop does with it,
// and file uploads into the upload directory: what a remote peer presents to
// upload, and the directory's total cap.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "foundation/NXInstallMessageIds.h"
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
#include "platform/message/CNMessageCodec.h"
#include "platform/message/NXAnswerError.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXNetFileTransfer.h"
#include "platform/security/NXLoginThrottle.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXNetTestSupport.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NXTlsTestSupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxInstallToolRun.h"
#include "support/NxInstallerEntry.h"
#include "support/NxLogCapBound.h"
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
    // `adjust`, when given, changes the settings before the start.
    void startListener(std::shared_ptr<const NXNetTlsContext> tls,
                       const std::function<void(NXNetSettings&)>& adjust = {})
    {
        NXNetSettings settings = nettest::settingsIn(m_dir);
        settings.limits.maxUploadSize = kUploadLimit;
        settings.limits.maxUploadTotalSize = kUploadTotalCap;
        settings.tls = std::move(tls);
        if (adjust)
            adjust(settings);
        m_listener = nettest::startListener(settings, [this](CNxNetwork* session) {
            NXInstallManagerMessageHandler(session, nullptr);
            m_handlerReturns.fetch_add(1);
        });
    }

    // The service again, its TCP sessions encrypted or plain; gives the
    // client's TLS context that verifies it.
    std::shared_ptr<const NXNetTlsContext> restartWithTls(const std::function<void(NXNetSettings&)>& adjust = {})
    {
        m_listener->Stop();
        const tlstest::Domain domain = tlstest::makeDomain();
        m_secrets.push_back(domain.server.privateKey);
        startListener(tlstest::serverContext(domain.server), adjust);
        std::string error;
        auto client =
            NXNetTlsContext::ForClient(tlstest::writeCaFile(m_dir + "/ca.pem", domain.authority.certificate), error);
        EXPECT_TRUE(client) << error;
        return client;
    }

    // Whatever way a test ends, it leaves no dispatch hook and no pause for
    // the tests after it in the same process: a pause still armed is let go
    // first, so that the saved-request workers it holds can finish.
    void TearDown() override
    {
        if (m_listener)
            m_listener->Stop();
        NxFaultInjection::disarmPause();
        EXPECT_TRUE(NXWaitSavedRequestsIdle(20000));
        NXSetDispatchOperationHook({});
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
// per address and for all addresses together: a request is written whole
// while its address and all addresses are below their caps, and past them
// its lines are left out whole, and one line a minute counts them by
// address. So are those of a query that succeeds for a peer with no
// credential; a refused request on the local socket is logged as before.
TEST_F(MessageLoopTest, RefusedRequestsPastTheLogsCapsAreLeftOutAndCountedInOneLineAMinute)
{
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls();
    ASSERT_TRUE(clientTls);
    EvUnidentifiedLogCap& cap = EvUnidentifiedLogCap::Process();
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
    const std::string summaryStart = "Lines about requests of peers with no checked identity past the log's caps";

    // The lines of one refused request, as a cap of one line counts them:
    // the first request of the address is written whole all the same, the
    // second is left out and counted.
    ASSERT_NO_FATAL_FAILURE(loadConfiguration("nMaxRefusedLogLinesPerAddress=1\nnMaxRefusedLogLines=1\n"));
    cap.EndMinute();
    {
        auto probe = sessionFrom("127.0.0.9");
        ASSERT_NO_FATAL_FAILURE(refuse(*probe));
        ASSERT_NO_FATAL_FAILURE(refuse(*probe));
    }
    const std::string probeSummary = cap.EndMinute();
    const std::size_t at = probeSummary.find("from 127.0.0.9 (");
    ASSERT_NE(at, std::string::npos) << probeSummary;
    const std::size_t lines = std::stoul(probeSummary.substr(at + 16));
    ASSERT_GT(lines, 1u);
    EXPECT_NE(probeSummary.find("from 127.0.0.9 (" + std::to_string(lines) + " lines of 1 requests)"),
              std::string::npos)
        << probeSummary;
    EXPECT_EQ(count("client-setup request of 127.0.0.9"), 1u) << "the first request is written whole";

    // An address writes one refused request a minute, all addresses three:
    // each is written while the counts are below the caps.
    ASSERT_NO_FATAL_FAILURE(loadConfiguration("nMaxRefusedLogLinesPerAddress=" + std::to_string(lines) +
                                              "\nnMaxRefusedLogLines=" + std::to_string(2 * lines + lines / 2) + "\n"));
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
    // Past the caps, a query of a peer with no credential is left out and
    // counted although it succeeds; a refused request on the local socket
    // is logged.
    {
        // What room the cap of all has left, another address takes.
        const EvUnidentifiedLogCapSettings settings = EvUnidentifiedLogCapSettings::FromConfiguration();
        std::uint64_t minute = 0;
        while (cap.Take("198.51.100.9", 1, settings, minute)) {
        }
        auto other = sessionFrom("127.0.0.20");
        auto query = nettest::versionQuery();
        auto answer = other->client->ask(query);
        ASSERT_TRUE(answer);
        EXPECT_EQ(nettest::refusalOf(*answer), "");
    }
    EXPECT_EQ(count("Server query from 127.0.0.20"), 0u);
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
    EXPECT_NE(manySummary.find("127.0.0.6 (" + of(2) + "), 127.0.0.7 (" + of(2) + "), 127.0.0.8 (" + of(2) + "), "),
              std::string::npos)
        << manySummary;
    EXPECT_NE(manySummary.find("127.0.0.3 (" + of(1) + "), 127.0.0.4 (" + of(1) + "), 127.0.0.5 (" + of(1) + ")"),
              std::string::npos)
        << manySummary;
    EXPECT_NE(manySummary.find(" lines of 10 requests; from "), std::string::npos) << manySummary;
    EXPECT_NE(manySummary.find("127.0.0.20 ("), std::string::npos) << manySummary;
    EXPECT_EQ(count(summaryStart), summariesBefore + 2) << "one summary line a minute";
}

// An installer's request to install (register) the entries `entries`.
std::unique_ptr<ClientSetup> installerRequest(const std::string& entries)
{
    auto request = std::make_unique<ClientSetup>();
    EXPECT_EQ(request->unserialize("<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"1\" "
                                   "instanceName=\"Instance001\" remoteClient=\"1\" requestFlags=\"" +
                                   std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\">" + entries +
                                   "</NXInstallManager_ClientSetup>"),
              CN_CODEC_OK);
    return request;
}

// Takes the whole room of the log's caps for this minute, in a minute begun
// afresh: what a flood from other addresses leaves.
void fillTheLogsCaps()
{
    EvUnidentifiedLogCap& cap = EvUnidentifiedLogCap::Process();
    cap.EndMinute();
    const EvUnidentifiedLogCapSettings caps = EvUnidentifiedLogCapSettings::FromConfiguration();
    std::uint64_t minute = 0;
    for (unsigned host = 1; host < 250; ++host)
        if (!cap.Take("198.51.100." + std::to_string(host), caps.maxLinesPerAddress, caps, minute))
            break;
    for (unsigned long unit = 0; unit < caps.maxLines; ++unit)
        if (!cap.Take("198.51.100.250", 1, caps, minute))
            break;
}

// One table of requests by their peer's identity and their answer, each sent
// while the log's caps are full: a request whose peer proved who it is is
// logged whole, however long it waited; one from a peer with no checked
// identity is left out and counted whatever its answer, a change of the
// domain leaving one short line of its own.
TEST_F(MessageLoopTest, TheLogsCapsFollowThePeersIdentityNotTheRequestsAnswer)
{
    createUser("operator", "operator-pw");
    addFileSystemCatalogue();
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "0");
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls();
    ASSERT_TRUE(clientTls);
    ASSERT_NO_FATAL_FAILURE(loadConfiguration("nMaxRefusedLogLinesPerAddress=40\nnMaxRefusedLogLines=100\n"));
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    EvUnidentifiedLogCap& cap = EvUnidentifiedLogCap::Process();
    const std::string clientPassword = stored("logcap-client-pw");
    const auto count = [this](const std::string& what) {
        std::size_t found = 0;
        for (const std::string& line : logLines())
            found += line.find(what) != std::string::npos ? 1 : 0;
        return found;
    };
    // The address's logins wait out a back-off of more than five seconds
    // (after failures of other logins from it).
    const auto backOff = [&](const std::string& address) {
        for (int n = 0; n < 20 && throttle.DelayFor(address, "operator") < 5500ms; ++n)
            throttle.RecordFailure(address, "guess");
        ASSERT_GE(throttle.DelayFor(address, "operator"), 5500ms);
    };
    const auto versionQuery = [](std::size_t pad) {
        return [pad](nettest::TlsSession& session) -> std::unique_ptr<CNMessageBase> {
            KelServerQueryRequest query = nettest::versionQuery();
            if (pad == 0)
                return session.client->ask(query);
            if (session.client->session->SendFrame(KelServerQueryRequest::classId,
                                                   nxPaddedText(query, pad, "logcap-padded-")) != NXNET_OK)
                return nullptr;
            return session.client->receive();
        };
    };
    const auto clientSetup = [](std::function<std::unique_ptr<ClientSetup>()> make) {
        return [make](nettest::TlsSession& session) -> std::unique_ptr<CNMessageBase> {
            auto request = make();
            return session.client->ask(*request);
        };
    };
    struct Row {
        const char* what;
        const char* from;
        std::function<void(const std::string&)> before;
        std::function<std::unique_ptr<CNMessageBase>(nettest::TlsSession&)> ask;
        const char* sender;  // the request's first line
        const char* mark;    // a text of its dump
        bool whole;          // every line written, nothing counted
        const char* ownLine; // the line kept outside the caps (nullptr: none)
    };
    const Row rows[] = {
        {"identified: an operator's login that held after its address's back-off", "127.0.0.31", backOff,
         clientSetup([] {
             auto request = std::make_unique<ClientSetup>(
                 nettest::configurationRequest("logcap-read-client", "operator", "operator-pw"));
             return request;
         }),
         "Client-setup request from 127.0.0.31", "logcap-read-client", true, nullptr},
        {"identified: an operator's version query with its login",
         "127.0.0.32",
         {},
         [](nettest::TlsSession& session) -> std::unique_ptr<CNMessageBase> {
             KelServerQueryRequest query = nettest::versionQuery("operator", "operator-pw");
             return session.client->ask(query);
         },
         "Server query from 127.0.0.32",
         "QueryRequest",
         true,
         nullptr},
        {"unidentified: a version query",
         "127.0.0.33",
         {},
         versionQuery(0),
         "Server query from 127.0.0.33",
         "QueryRequest",
         false,
         nullptr},
        {"unidentified: a version query padded by 60,000 bytes",
         "127.0.0.34",
         {},
         versionQuery(60000),
         "Server query from 127.0.0.34",
         "logcap-padded-",
         false,
         nullptr},
        {"unidentified: a registration",
         "127.0.0.35",
         {},
         clientSetup(
             [&] { return installerRequest(nxInstallerEntry("logcap-new-client", "new.example", clientPassword)); }),
         "Client-setup request from 127.0.0.35",
         "new.example",
         false,
         "Domain changed by 127.0.0.35"},
        {"identified: the client's own credential, installing it again",
         "127.0.0.36",
         {},
         clientSetup(
             [&] { return installerRequest(nxInstallerEntry("logcap-new-client", "new.example", clientPassword)); }),
         "Client-setup request from 127.0.0.36",
         "new.example",
         true,
         nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.before) {
            ASSERT_NO_FATAL_FAILURE(row.before(row.from));
        }
        const std::size_t marksBefore = count(row.mark);
        ASSERT_NO_FATAL_FAILURE(fillTheLogsCaps());
        {
            nettest::TlsSession session(m_listener->GetTcpPort(), row.from, *clientTls);
            ASSERT_TRUE(session.ready());
            auto answer = row.ask(session);
            ASSERT_TRUE(answer);
            if (answer->getTagID() == ClientSetup::classId) {
                EXPECT_FALSE(NXAnswerErrorOf(*answer, ClientSetup::error).failed) << nettest::errorTextOf(*answer);
                const CNMessageList* entries = answer->getlistobject(ClientSetup::clients);
                const CNMessageBase* error =
                    entries && entries->size() > 0
                        ? (*entries)[0].getObjectAccessor(NXInstallManager::ClientsComposition::error)
                        : nullptr;
                EXPECT_EQ(error ? error->getint64(NXInstallManager::KELError::errorCode) : 0, 0);
            } else {
                EXPECT_EQ(nettest::refusalOf(*answer), "") << "answered";
            }
        }
        const std::string summary = cap.EndMinute();
        const std::string counted = "from " + std::string(row.from) + " (";
        if (row.whole) {
            EXPECT_EQ(count(row.sender), 1u);
            EXPECT_GT(count(row.mark), marksBefore) << "its dump";
            EXPECT_EQ(count("earlier lines of this request from " + std::string(row.from)), 0u);
            EXPECT_EQ(summary.find(counted), std::string::npos) << summary;
        } else {
            EXPECT_EQ(count(row.sender), 0u);
            EXPECT_EQ(count(row.mark), marksBefore);
            EXPECT_NE(summary.find(counted), std::string::npos) << summary;
        }
        if (row.ownLine) {
            EXPECT_EQ(count(row.ownLine), 1u);
        }
        throttle.RecordSuccess(row.from, "guess");
        throttle.RecordSuccess(row.from, "operator");
    }
    const std::vector<std::string> lines = logLines();
    const auto own = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Domain changed by 127.0.0.35") != std::string::npos;
    });
    ASSERT_NE(own, lines.end());
    EXPECT_NE(own->find("operation 0 (install or registration), clients [logcap-new-client] succeeded"),
              std::string::npos)
        << *own;
}

// A flood of version queries, padded and plain, from several addresses grows
// the logs by no more than the caps let it; an operator's requests during it
// are logged whole, and so is the short line of a registration by a peer
// with no checked identity.
TEST_F(MessageLoopTest, AFloodOfVersionQueriesGrowsTheLogsWithinTheCapsWhileAnOperatorIsLoggedWhole)
{
    createUser("operator", "operator-pw");
    addFileSystemCatalogue();
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "0");
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls();
    ASSERT_TRUE(clientTls);
    constexpr unsigned long kPerAddress = 20, kAll = 60;
    ASSERT_NO_FATAL_FAILURE(loadConfiguration("nMaxRefusedLogLinesPerAddress=" + std::to_string(kPerAddress) +
                                              "\nnMaxRefusedLogLines=" + std::to_string(kAll) + "\n"));
    EvUnidentifiedLogCap& cap = EvUnidentifiedLogCap::Process();
    const auto count = [this](const std::string& what) {
        std::size_t found = 0;
        for (const std::string& line : logLines())
            found += line.find(what) != std::string::npos ? 1 : 0;
        return found;
    };
    constexpr int kAddresses = 4, kSessions = 2, kQueries = 12;
    std::atomic<int> answered{0};
    const auto flood = [&] {
        std::vector<std::thread> peers;
        for (int host = 0; host < kAddresses; ++host)
            for (int n = 0; n < kSessions; ++n)
                peers.emplace_back([&, host] {
                    nettest::TlsSession session(m_listener->GetTcpPort(), "127.0.0." + std::to_string(60 + host),
                                                *clientTls);
                    if (!session.ready())
                        return;
                    for (int q = 0; q < kQueries; ++q) {
                        KelServerQueryRequest query = nettest::versionQuery();
                        const bool sent = q % 2 == 0 ? session.client->session->SendFrame(
                                                           KelServerQueryRequest::classId,
                                                           nxPaddedText(query, 60000, "logcap-flood-")) == NXNET_OK
                                                     : session.client->send(query);
                        auto answer = sent ? session.client->receive() : nullptr;
                        if (answer && nettest::refusalOf(*answer).empty())
                            answered.fetch_add(1);
                    }
                });
        return peers;
    };
    // What the caps let through in a minute, with each line's time and ids
    // and the one request that may overdraw the cap of all, and the minute's
    // summary line.
    const auto minutesBound = [&](std::chrono::steady_clock::duration took) {
        const auto minutes = 1 + std::chrono::duration_cast<std::chrono::minutes>(took).count();
        return static_cast<std::uintmax_t>(minutes) * (nxUnidentifiedLogBound(kAll, CNLogXmlLimit()) + 4096);
    };

    // The flood alone.
    cap.EndMinute();
    EvDebug::FlushAll();
    const std::uintmax_t before = nxLogFilesBytes(m_logDir);
    const auto start = std::chrono::steady_clock::now();
    for (std::thread& peer : flood())
        peer.join();
    const auto took = std::chrono::steady_clock::now() - start;
    EvDebug::FlushAll();
    const std::uintmax_t grown = nxLogFilesBytes(m_logDir) - before;
    EXPECT_EQ(answered.load(), kAddresses * kSessions * kQueries) << "every query is answered";
    // Each session's start and end in the network log are outside the caps.
    const std::uintmax_t sessionLines = kAddresses * kSessions * 2 * 512;
    // Bytes against the caps' minutes the flood took: not a wall-clock bound.
    EXPECT_LE(grown, minutesBound(took) + sessionLines) << "the logs grew by " << grown << " bytes";
    RecordProperty("logBytesGrown", std::to_string(grown));
    RecordProperty("floodMilliseconds",
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    const std::string summary = cap.EndMinute();
    EXPECT_NE(summary.find("Lines about requests of peers with no checked identity past the log's caps"),
              std::string::npos)
        << summary;

    // The flood again, with an operator and an unidentified installer beside.
    answered = 0;
    std::vector<std::thread> peers = flood();
    {
        nettest::TlsSession session(m_listener->GetTcpPort(), "127.0.0.70", *clientTls);
        ASSERT_TRUE(session.ready());
        for (int n = 0; n < 3; ++n) {
            const std::string client = "logcap-operator-read-" + std::to_string(n);
            ClientSetup request = nettest::configurationRequest(client, "operator", "operator-pw");
            auto answer = session.client->ask(request);
            ASSERT_TRUE(answer);
            EXPECT_FALSE(NXAnswerErrorOf(*answer, ClientSetup::error).failed);
            EXPECT_GT(count(client), 0u) << "its dump";
        }
        KelServerQueryRequest query = nettest::versionQuery("operator", "operator-pw");
        auto answer = session.client->ask(query);
        ASSERT_TRUE(answer);
        EXPECT_EQ(nettest::refusalOf(*answer), "");
    }
    {
        nettest::TlsSession session(m_listener->GetTcpPort(), "127.0.0.71", *clientTls);
        ASSERT_TRUE(session.ready());
        auto request = installerRequest(nxInstallerEntry("logcap-flood-client", "flood.example", stored("flood-pw")));
        auto answer = session.client->ask(*request);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(NXAnswerErrorOf(*answer, ClientSetup::error).failed);
    }
    for (std::thread& peer : peers)
        peer.join();
    EXPECT_EQ(count("Client-setup request from 127.0.0.70"), 3u);
    EXPECT_EQ(count("Server query from 127.0.0.70"), 1u);
    EXPECT_EQ(count("earlier lines of this request from 127.0.0.70"), 0u);
    EXPECT_EQ(count("Domain changed by 127.0.0.71"), 1u);
    EXPECT_EQ(count("a peer with no checked identity: operation 0 (install or registration), clients "
                    "[logcap-flood-client] succeeded"),
              1u);
    cap.EndMinute();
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

// The push of an asynchronous request's response that fails its first
// attempt holds no answer while it waits: the response waits in its record
// (and the session's copy is let go), each later attempt reads it back, a
// delivered one deletes the record, and one whose attempts all fail leaves
// it to its client's work item.
TEST_F(MessageLoopTest, AnAsyncResponseWaitsForItsNextPushInItsRecordNotInMemory)
{
    const struct {
        const char* name;
        int dropped;    // sessions the client closes unanswered before it answers
        bool delivered; // by a later attempt
    } cases[] = {
        {"the second attempt delivers", 1, true},
        {"every attempt fails", 3, false},
    };
    NXSetDispatchOperationHook([](ClientSetup* request, ClientSetup* response) {
        if (const CNMessageList* clients = request->getlistobject(ClientSetup::clients))
            response->setlistobject(ClientSetup::clients, *clients);
    });
    int clientId = 900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(
            loadConfiguration("[Session]\nnNumberOfAsyncConnectionRetry=3\nnPlainClientSessions=1\n"));
        exec("DELETE FROM WorkQueueRequest");
        std::atomic<int> sessions{0};
        std::mutex mutex;
        std::vector<std::int64_t> operations;
        NXNetSettings settings = nettest::settingsIn(m_dir + "/client" + std::to_string(clientId));
        settings.socketPath.clear();
        auto client = nettest::startListener(settings, [&](CNxNetwork* pushed) {
            if (sessions.fetch_add(1) < c.dropped)
                return;
            nettest::serveLoop(pushed, [&](CNMessageBase& response, CNxNetwork&) {
                std::lock_guard<std::mutex> lock(mutex);
                operations.push_back(response.getint64(ClientSetup::operationType));
                return std::unique_ptr<CNMessageBase>(new ClientSetup());
            });
        });
        ++clientId;
        const std::string name = "async-" + std::to_string(clientId);
        exec("INSERT INTO APP_Client (id, name, net_hostname, nxdPort) VALUES (" + std::to_string(clientId) + ", '" +
             name + "', '127.0.0.1', " + std::to_string(client->GetTcpPort()) + ")");
        // Long enough that the record is looked at during the first pause.
        NXSetAsyncRetryPauseMs(1500);
        auto session = connectTcp();
        ASSERT_TRUE(session);
        auto request = nxcachetest::request(
            "operationType=\"3\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_ASYNC) + "\"",
            {nxcachetest::Entry{.name = name, .entityExtra = "clientId=\"" + std::to_string(clientId) + "\""}});
        std::string text;
        ASSERT_EQ(request->serialize(text), CN_CODEC_OK);
        ASSERT_EQ(session->SendFrame(ClientSetup::classId, text), NXNET_OK);
        const std::string kept = "SELECT count(*) FROM KelXMLRequest WHERE kind = " + std::to_string(clientId) +
                                 " AND requestText = '' AND responseText IS NOT NULL";
        // The first attempt failed: the response is in its record.
        ASSERT_TRUE(nxWaitUntil([&] { return sessions.load() >= 1 && scalar(kept) == 1; }));
        expectDisconnectAnswered(*session);
        ASSERT_TRUE(nxWaitUntil([&] { return sessions.load() >= std::min(c.dropped + 1, 3); }));
        if (c.delivered) {
            ASSERT_TRUE(nxWaitUntil([&] { return scalar(kept) == 0; })) << "the delivered record goes";
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(operations, std::vector<std::int64_t>{NXInstallManager::SEND_ASYNC_INSTALL_RESPONSE});
            EXPECT_EQ(scalar("SELECT count(*) FROM WorkQueueRequest"), 0);
        } else {
            ASSERT_TRUE(nxWaitUntil([&] { return scalar("SELECT count(*) FROM WorkQueueRequest") == 1; }));
            EXPECT_EQ(scalar(kept), 1) << "the record stays for its work item";
            EXPECT_EQ(sessions.load(), 3);
        }
        client->Stop();
    }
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
// take-in identified its user, under the request's address; that login
// held at take-in, so its check is never answered "not checked" (not for
// the address's back-off either), and its failure counts for the address,
// never for the user; a request whose login was not checked at take-in is
// not saved. The pool is held busy at its pause point until the row has set
// up what the worker meets; then secure agent install is on, so that the
// kept answer tells what became of the login.
TEST_F(MessageLoopTest, ASavedRequestsLoginIsCheckedOnceUnderItsAddressAndNeverWaitsInAWorker)
{
    // The rows count the lines of failed checks, in the workers too, whose
    // requests' peers the caps would count past their room.
    ASSERT_NO_FATAL_FAILURE(loadConfiguration("nMaxRefusedLogLinesPerAddress=100000\nnMaxRefusedLogLines=100000\n"));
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
        {"(iii) the login held, then the address in back-off by another user's failures: processed",
         "owner-pw",
         {},
         backOff,
         true,
         nullptr,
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
        {"(vi) the login held, then failures for its user from another address: processed",
         "owner-pw",
         {},
         [&] {
             for (int n = 0; n < 4; ++n)
                 throttle.RecordFailure("192.0.2.46", "owner");
         },
         true,
         nullptr,
         0,
         0},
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
        const unsigned userFailuresBefore = throttle.UserFailures("owner");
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
        EXPECT_EQ(throttle.UserFailures("owner"), userFailuresBefore) << "the worker counted for the user";
        EXPECT_EQ(checksFailed(), checksBefore + row.checksThatFailed);
        waiting.reset();
        throttle.RecordSuccess(address, "guess");
        throttle.RecordSuccess(address, "owner");
    }
}

// A session's login that waits out its address's back-off, through the
// message loop's own waiter, waits for nothing of the service: its session
// counts as idle and gives way like one. With the cap as small as the
// guessing addresses (one), a stranger of another address is answered while
// the guesser's login waits out a minute of back-off; that wait ends at
// once, unchecked and counted for nobody.
TEST_F(MessageLoopTest, ASessionWhoseLoginWaitsOutABackOffGivesWayToAStranger)
{
    createUser("owner", "owner-pw");
    m_secrets.push_back("guessed-pw");
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    const std::string guesser = NxNetPeerAddressKey("127.0.0.2");
    for (int n = 0; n < 10; ++n)
        throttle.RecordFailure(guesser, "owner");
    const unsigned failures = throttle.AddressFailures(guesser);
    ASSERT_GT(throttle.BackOffLeft(guesser), 30s);
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls([](NXNetSettings& settings) {
        settings.maxTcpSessions = 1;
        settings.maxSessionsPerAddress = 1;
        settings.limits.idleTimeout = 60s;
        settings.limits.timeout = 60s;
        settings.limits.firstFrameTimeout = 1s;
        settings.limits.frameTimeout = 60s;
    });
    ASSERT_TRUE(clientTls);

    nettest::TlsSession guessing(m_listener->GetTcpPort(), "127.0.0.2", *clientTls);
    ASSERT_TRUE(guessing.ready());
    std::promise<bool> guessAnswered;
    std::thread guess([&] {
        KelServerQueryRequest query = nettest::versionQuery("owner", "guessed-pw");
        guessAnswered.set_value(guessing.client->ask(query) != nullptr);
    });
    const bool pausing = nxWaitUntil([&] { return throttle.Pausing(guesser); });
    EXPECT_TRUE(pausing) << "the guesser's login waits out its back-off";
    EXPECT_TRUE(nxWaitUntil([&] { return m_listener->GetSessionsWaitingForPeer() == 1; }))
        << "the session of a login waiting out its back-off is not idle";

    nettest::TlsSession stranger(m_listener->GetTcpPort(), "127.0.0.3", *clientTls);
    ASSERT_TRUE(stranger.ready());
    KelServerQueryRequest version = nettest::versionQuery();
    auto answer = stranger.client->ask(version);
    EXPECT_TRUE(answer) << "a peer of another address is served";
    if (answer) {
        EXPECT_EQ(nettest::refusalOf(*answer), "");
    }

    std::future<bool> guessed = guessAnswered.get_future();
    const bool ended = guessed.wait_for(kNxWaitBound) == std::future_status::ready;
    if (!ended)
        guessing.leave();
    guess.join();
    EXPECT_TRUE(ended) << "the guesser's wait went on";
    EXPECT_TRUE(guessing.closedByService()) << "the guesser's session gave way";
    EXPECT_FALSE(throttle.Pausing(guesser));
    EXPECT_EQ(throttle.AddressFailures(guesser), failures) << "the login given up was counted";
    throttle.RecordSuccess(guesser, "owner");
}

// With secure agent install on, a new client's install whose login was not
// checked (its address in back-off, another of its logins waiting) is
// refused with the login's own text, not as if no login had been given; one
// that gives no login at all keeps that text, and the right login from the
// same address once the back-off is over passes.
TEST_F(MessageLoopTest, AnInstallRefusedBecauseItsLoginWasNotCheckedSaysSo)
{
    createUser("owner", "owner-pw");
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "1");
    const std::string address = NxNetPeerAddressKey("127.0.0.1");
    NXLoginThrottle& throttle = NXLoginThrottle::Process();
    const std::shared_ptr<const NXNetTlsContext> clientTls = restartWithTls();
    ASSERT_TRUE(clientTls);
    constexpr const char* kNeedsALogin = "needs a login of a user with the right";
    constexpr const char* kNotChecked = "; this one was not checked";
    // The code stays the refusal's own whatever the login's state: an
    // authcode that is not valid is answered 0x4000352 (on which installers
    // ask for a new one), a missing user 0x4000288.
    struct Row {
        const char* what;
        bool inBackOff;
        bool withLogin;
        bool badAuthcode;
        const char* says;                 // a text the answer holds; null: none
        std::vector<const char*> saysNot; // texts it must not hold
        unsigned long code;               // the entry's error code; 0: no error
    };
    const Row rows[] = {
        {"the login not checked",
         true,
         true,
         false,
         kNotChecked,
         {kNeedsALogin, "no authorised user was given"},
         NX_MSG_NO_USER},
        {"the login not checked, an authcode that is not valid",
         true,
         true,
         true,
         kNotChecked,
         {kNeedsALogin, "no authorised user was given"},
         NX_MSG_INVALID_AUTHCODE},
        {"no login given", false, false, false, kNeedsALogin, {kNotChecked}, NX_MSG_NO_USER},
        {"no login given, an authcode that is not valid",
         false,
         false,
         true,
         "no authorised user was given",
         {kNotChecked},
         NX_MSG_INVALID_AUTHCODE},
        {"the right login", false, true, false, nullptr, {kNeedsALogin, kNotChecked, "login failed"}, 0},
    };
    int serial = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<WaitingLogin> waiting;
        if (row.inBackOff) {
            for (int n = 0; n < 10; ++n)
                throttle.RecordFailure(address, "guess");
            waiting = std::make_unique<WaitingLogin>(address, "guess");
            ASSERT_TRUE(nxWaitUntil([&] { return waiting->waiting(); }));
        }
        const std::string name = "unchecked-" + std::to_string(++serial);
        auto request = nxcachetest::request("operationType=\"0\"", {nxcachetest::Entry{.name = name}});
        if (row.withLogin)
            presentLogin(*request, "owner", stored("owner-pw"));
        if (row.badAuthcode)
            request->getObjectAccessor<NXInstallManager::OrganizationInfo>(ClientSetup::organization, true)
                ->setstring(NXInstallManager::OrganizationInfo::authcode, "no-such-code");
        NXNetLimits limits;
        limits.timeout = 60s;
        std::string error;
        auto session = CNxNetwork::ConnectTls("127.0.0.1", m_listener->GetTcpPort(), limits, *clientTls, error);
        ASSERT_TRUE(session) << error;
        std::string payload;
        ASSERT_EQ(exchange(*session, *request, payload), ClientSetup::classId);
        if (row.says) {
            EXPECT_NE(payload.find(row.says), std::string::npos) << payload;
        }
        for (const char* text : row.saysNot)
            EXPECT_EQ(payload.find(text), std::string::npos) << payload;
        if (row.code != 0) {
            EXPECT_NE(payload.find("errorCode=\"" + std::to_string(row.code) + "\""), std::string::npos) << payload;
        }
        waiting.reset();
        throttle.RecordSuccess(address, "guess");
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
                hold.emplace(log, NXRequestLine::First);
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
        ASSERT_EQ(store.SaveRemoteRequestInDB(address, identified, 16, 0, text, id), 0);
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
