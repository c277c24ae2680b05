// `nxinstall send FILE` against a small service built here on the session
// layer, its TCP sessions encrypted under a test domain's certificate: the
// built tool is run as a person would run it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <tuple>

#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/NXPassword.h"
#include "support/NXNetTestSupport.h"
#include "support/NXTlsTestSupport.h"
#include "support/NxInstallToolRun.h"
#include "support/TempDirTest.h"

namespace {

using namespace nettest;

// What the service does with a session.
using Behaviour = std::function<void(CNxNetwork* session)>;

class NxInstallSendTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        std::string error;
        ASSERT_EQ(NXPassword::CreateKeyFileIfMissing(m_dir + "/domain.key", error), NXPW_E_NONE) << error;
        ASSERT_EQ(NXPassword::LoadKeyFile(m_dir + "/domain.key", error), NXPW_E_NONE) << error;
        domain = tlstest::makeDomain();
        caFile = tlstest::writeCaFile(m_dir + "/domain-ca.pem", domain.authority.certificate);
        NXNetSettings settings = settingsIn(m_dir);
        settings.plainTcp = false;
        settings.tls = tlstest::serverContext(domain.server);
        // Room to send a frame over the largest one the tool receives.
        settings.limits.maxAnswerSize = 2 * NXNetLimits::kDefaultMaxAnswerSize;
        listener = startListener(settings, [this](CNxNetwork* session) {
            Behaviour now;
            {
                std::lock_guard<std::mutex> guard(lock);
                now = behaviour;
            }
            now(session);
        });
        behave(answering(0, "done"));
    }
    void TearDown() override
    {
        release();
        listener.reset();
        NXPassword::UnloadKey();
        TempDirTest::TearDown();
    }

    void behave(Behaviour next)
    {
        std::lock_guard<std::mutex> guard(lock);
        behaviour = std::move(next);
    }

    // Answers every request with its job id and this error.
    static Behaviour answering(std::int64_t errorCode, std::string text)
    {
        return [errorCode, text](CNxNetwork* session) {
            serveLoop(session, [&](CNMessageBase& request, CNxNetwork&) {
                return makeResponse(request.getint64(ClientSetup::jobId), errorCode, text);
            });
        };
    }
    // Takes the request, then answers with one frame of this type and text.
    static Behaviour answeringFrame(std::uint32_t type, std::string payload)
    {
        return [type, payload](CNxNetwork* session) {
            std::uint32_t received = 0;
            std::string request;
            if (session->ReceiveFrame(received, request) == NXNET_OK)
                session->SendFrame(type, payload);
        };
    }
    // Takes the request and answers nothing until the test is over.
    Behaviour silent()
    {
        return [this](CNxNetwork* session) {
            std::uint32_t type = 0;
            std::string request;
            session->ReceiveFrame(type, request);
            std::unique_lock<std::mutex> guard(lock);
            released.wait_for(guard, std::chrono::seconds(30), [this] { return isReleased; });
        };
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        isReleased = true;
        released.notify_all();
    }

    ToolRun run(const std::string& arguments) { return runNxInstall(m_dir, arguments); }

    std::string request(std::int64_t jobId, const std::string& password = "")
    {
        std::string text;
        makeRequest(jobId, password).serialize(text);
        return writeFile("request.xml", text);
    }
    std::string overTcp() const
    {
        return " --server 127.0.0.1:" + std::to_string(listener->GetTcpPort()) + " --ca-file " + caFile;
    }
    std::string overSocket() const { return " --socket " + listener->GetSocketPath(); }

    static void expectOneLine(const ToolRun& result, const std::string& says, int exitCode = 3)
    {
        EXPECT_EQ(result.exitCode, exitCode);
        EXPECT_EQ(result.out, "");
        ASSERT_FALSE(result.err.empty());
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_EQ(result.err.rfind("nxinstall: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(says), std::string::npos) << result.err;
    }

    tlstest::Domain domain;
    std::string caFile;
    std::unique_ptr<CNxNetworkListener> listener;
    std::mutex lock;
    Behaviour behaviour;
    std::condition_variable released;
    bool isReleased = false;
};

TEST_F(NxInstallSendTest, ResponseIsPrintedAndAFailureIsTheExitCodeAndOneLine)
{
    for (const std::string& over : {overTcp(), overSocket()}) {
        SCOPED_TRACE(over);
        behave(answering(0, "done"));
        ToolRun ok = run("send " + request(41) + over);
        EXPECT_EQ(ok.exitCode, 0) << ok.err;
        EXPECT_EQ(ok.err, "");
        EXPECT_EQ(ok.out.rfind("<NXInstallManager_ClientSetup jobId=\"41\">\n  <error errorCode=\"0\" "
                               "errorString=\"done\"/>\n",
                               0),
                  0u)
            << ok.out;

        behave(answering(0x40002E8, "operation failed"));
        ToolRun failed = run("send " + request(42) + over + " --timeout 5");
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_NE(failed.out.find("errorCode=\"67109608\" errorString=\"operation failed\""), std::string::npos)
            << failed.out;
        // The failure's text is the one line on stderr.
        EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << failed.err;
        EXPECT_NE(failed.err.find("the request failed (error 0x40002e8): operation failed"), std::string::npos)
            << failed.err;
    }
}

TEST_F(NxInstallSendTest, AnswersWithoutAnErrorElementAreNoFailure)
{
    // A saved request's acknowledgement and a redirect to another Hubnode
    // carry no error element; an error element without a code is a failure.
    ClientSetup acknowledgement;
    acknowledgement.setint64(ClientSetup::xmlRequestId, 12);
    ClientSetup redirect;
    redirect.getObjectAccessor<NXInstallManager::HubnodeInfo>(ClientSetup::hubnodeInfo, true)
        ->getObjectAccessor<NxEntities::ClientEntity>(NXInstallManager::HubnodeInfo::hubnodeClient, true)
        ->setstring(NxEntities::ClientEntity::hostName, "hub5.example");
    ClientSetup noCode;
    noCode.getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true)
        ->setstring(NXInstallManager::KELError::errorString, "went wrong");
    const struct {
        const char* name;
        const ClientSetup& answer;
        int exitCode;
        std::string err;
    } cases[] = {
        {"acknowledgement", acknowledgement, 0, ""},
        {"redirect", redirect, 0, ""},
        {"error without a code", noCode, 1, "the request failed (error without a code): went wrong\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        c.answer.serialize(text);
        behave(answeringFrame(ClientSetup::classId, text));
        ToolRun sent = run("send " + request(43) + overTcp());
        EXPECT_EQ(sent.exitCode, c.exitCode) << sent.err;
        EXPECT_NE(sent.out.find("<NXInstallManager_ClientSetup"), std::string::npos) << sent.out;
        if (c.err.empty())
            EXPECT_EQ(sent.err, "");
        else
            EXPECT_NE(sent.err.find(c.err), std::string::npos) << sent.err;
    }
}

TEST_F(NxInstallSendTest, AFailedEntryIsSaidWithItsClientAndAMisspeltAttributeIsWarnedAbout)
{
    // The request-level error says only its code; the reason is in the
    // first entry that failed, which the line names with its client.
    ClientSetup answer;
    auto* clients = answer.getlistobject(ClientSetup::clients, true);
    for (const auto& [name, code, text] : {std::tuple<const char*, int, const char*>{"fine-client", 0, ""},
                                           {"", 7, ""},
                                           {"bad-client", 64, "The package is not known.\nsecond line"},
                                           {"late-client", 65, "Not this one."}}) {
        auto& entry = clients->append();
        entry.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, true)
            ->getObjectAccessor<App::Client>(App::ClientInfo::client, true)
            ->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true)
            ->setstring(NxEntities::ClientEntity::clientName, name);
        auto* error =
            entry.getObjectAccessor<NXInstallManager::KELError>(NXInstallManager::ClientsComposition::error, true);
        error->setint64(NXInstallManager::KELError::errorCode, code);
        error->setstring(NXInstallManager::KELError::errorString, text);
    }
    answer.getObjectAccessor<NXInstallManager::KELError>(ClientSetup::error, true)
        ->setint64(NXInstallManager::KELError::errorCode, -1);
    std::string text;
    answer.serialize(text);
    behave(answeringFrame(ClientSetup::classId, text));
    ToolRun failed = run("send " + request(44) + overTcp());
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.err, "nxinstall: 127.0.0.1:" + std::to_string(listener->GetTcpPort()) +
                              ": the request failed: client bad-client: The package is not known. (error 0x40)\n");

    // An attribute the schema does not know is sent as it is, after a
    // warning that names it. One that is a near miss of a known attribute
    // (a misspelt operationType would run an install) refuses the request,
    // unless --force asks to send it anyway.
    behave(answering(0, "done"));
    const std::string unknown =
        writeFile("unknown.xml", "<NXInstallManager_ClientSetup jobId=\"45\" vendorNote=\"1\"/>");
    ToolRun sent = run("send " + unknown + overTcp());
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_EQ(sent.err,
              "nxinstall: " + unknown + ": warning: NXInstallManager_ClientSetup: unknown attribute 'vendorNote'\n");
    EXPECT_NE(sent.out.find("jobId=\"45\""), std::string::npos) << sent.out;

    const struct {
        const char* attribute;
        const char* known;
    } nearMisses[] = {
        {"requestTyp", "requestType"}, {"operationTyep", "operationType"}, {"OPERATIONTYPES", "operationType"}};
    for (const auto& miss : nearMisses) {
        const std::string misspelt = writeFile(
            "misspelt.xml", std::string("<NXInstallManager_ClientSetup jobId=\"46\" ") + miss.attribute + "=\"7\"/>");
        // One line names the near miss, refused or sent.
        const std::string said = "nxinstall: " + misspelt + ": NXInstallManager_ClientSetup: '" + miss.attribute +
                                 "' is not an attribute of the request: did you mean '" + miss.known + "'?";
        ToolRun refused = run("send " + misspelt + overTcp());
        EXPECT_EQ(refused.exitCode, 1) << miss.attribute;
        EXPECT_EQ(refused.err, said + " (--force sends it as it is)\n");
        EXPECT_EQ(refused.out, "") << "nothing is sent";

        ToolRun forced = run("send " + misspelt + " --force" + overTcp());
        EXPECT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_EQ(forced.err, "nxinstall: " + misspelt + ": warning: NXInstallManager_ClientSetup: '" + miss.attribute +
                                  "' is not an attribute of the request: did you mean '" + miss.known + "'?\n");
        EXPECT_NE(forced.out.find("jobId=\"46\""), std::string::npos) << forced.out;

        ToolRun checked = run("check " + misspelt);
        EXPECT_EQ(checked.exitCode, 0) << checked.err;
        EXPECT_EQ(checked.err, forced.err);
    }
}

// On the local socket the service does not check a login that comes with a
// client-setup request: a user given with --user there is warned about in
// one line, and the request goes as it is.
TEST_F(NxInstallSendTest, AUserOnTheLocalSocketIsSaidToGoUnchecked)
{
    const std::string password = writeFile("admin.password", "secret\n");
    ToolRun local = run("send " + request(61) + " --user admin --password-file " + password + overSocket());
    EXPECT_EQ(local.exitCode, 0) << local.err;
    EXPECT_EQ(local.err, "nxinstall: warning: the local socket " + listener->GetSocketPath() +
                             " does not check the login of --user: its peers are operators; the request is sent as "
                             "it is\n");
    EXPECT_NE(local.out.find("jobId=\"61\""), std::string::npos) << local.out;
    ToolRun tcp = run("send " + request(62) + " --user admin --password-file " + password + overTcp());
    EXPECT_EQ(tcp.exitCode, 0) << tcp.err;
    EXPECT_EQ(tcp.err, "");
}

TEST_F(NxInstallSendTest, PlainPasswordIsTakenOverTlsAndTheLocalSocket)
{
    // The service takes a person's password as it arrives, turned into its
    // stored form, on both; the answer shows what the request came with.
    std::string seen;
    behave([&seen](CNxNetwork* session) {
        serveLoop(session, [&seen](CNMessageBase& request, CNxNetwork&) {
            request.serialize(seen);
            return makeResponse(request.getint64(ClientSetup::jobId), 0, "");
        });
    });
    for (const std::string& over : {overTcp(), overSocket()}) {
        SCOPED_TRACE(over);
        seen.clear();
        ToolRun sent = run("send " + request(7, "{NXPLAIN}s3cret") + over);
        EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
        EXPECT_EQ(seen.find("s3cret"), std::string::npos) << seen;
        EXPECT_NE(seen.find("password=\"{NXPW3}"), std::string::npos) << seen;
    }
}

// The tool sends nothing to a service that it cannot verify: one line says
// why, and the service never sees the request.
TEST_F(NxInstallSendTest, AServiceThatCannotBeVerifiedIsRefused)
{
    const tlstest::Domain other = tlstest::makeDomain();
    const std::string otherCa = tlstest::writeCaFile(m_dir + "/other-ca.pem", other.authority.certificate);
    const std::vector<std::string> loopback{"127.0.0.1", "::1"};
    const struct {
        const char* name;
        tlstest::Pair server; // the certificate the service presents
        std::string caFile;   // the tool's
        std::string host;
        std::string says;
    } cases[] = {
        {"a CA file of another domain", domain.server, otherCa, "127.0.0.1", "unable to get local issuer certificate"},
        {"an expired certificate", tlstest::makeServer(&domain.authority, {"localhost"}, loopback, -7200, -3600),
         caFile, "127.0.0.1", "certificate has expired"},
        {"a certificate of another authority",
         tlstest::makeServer(&other.authority, {"localhost"}, loopback, -60, 3600), caFile, "127.0.0.1",
         "the service's certificate is not trusted"},
        {"a self-signed certificate", tlstest::makeServer(nullptr, {"localhost"}, loopback, -60, 3600), caFile,
         "127.0.0.1", "self-signed certificate"},
        {"a certificate for another address",
         tlstest::makeServer(&domain.authority, {"hub.example"}, {"192.0.2.7"}, -60, 3600), caFile, "127.0.0.1",
         "IP address mismatch"},
        {"a certificate for another name",
         tlstest::makeServer(&domain.authority, {"hub.example"}, {"127.0.0.1"}, -60, 3600), caFile, "localhost",
         "hostname mismatch"},
        {"no CA file", domain.server, m_dir + "/none.pem", "127.0.0.1",
         "cannot read the CA certificate file " + m_dir + "/none.pem: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NXNetSettings settings = settingsIn(m_dir);
        settings.socketPath.clear();
        settings.plainTcp = false;
        settings.tls = tlstest::serverContext(c.server);
        bool served = false;
        auto service = startListener(settings, [&served](CNxNetwork* session) {
            std::uint32_t type = 0;
            std::string request;
            served = session->ReceiveFrame(type, request) == NXNET_OK;
        });
        const std::string target = " --server " + c.host + ":" + std::to_string(service->GetTcpPort());
        expectOneLine(run("send " + request(9) + target + " --ca-file " + c.caFile), c.says);
        service.reset();
        EXPECT_FALSE(served);
    }
}

// The exit code tells an answer that came but cannot be read (4) from no
// answer (3); either is one line on stderr. The answers the tool reads are
// the service's own: a list of clients over the limits of what a peer may
// send is read whole.
TEST_F(NxInstallSendTest, EveryFailureIsOneLineAndItsExitCodeTellsWhetherAnAnswerCame)
{
    // A port nobody listens on: bound, then let go.
    const unsigned freePort = closedLoopbackPort(m_dir);
    // A list of clients over both the frame size and the count of elements
    // that a peer's message may have.
    const std::string hostPadding(200, 'h');
    auto list = makeResponse(9, 0, "done");
    auto* clients = list->getlistobject(ClientSetup::clients, true);
    constexpr int kListed = 60000;
    for (int n = 1; n <= kListed; ++n) {
        auto* entity = clients->append()
                           .getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, true)
                           ->getObjectAccessor<App::Client>(App::ClientInfo::client, true)
                           ->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true);
        entity->setstring(NxEntities::ClientEntity::clientName, "client-" + std::to_string(n));
        entity->setstring(NxEntities::ClientEntity::hostName, "client-" + std::to_string(n) + "." + hostPadding);
    }
    std::string listText;
    ASSERT_EQ(list->serialize(listText), CN_CODEC_OK);
    list.reset();
    ASSERT_GT(listText.size(), NXNetLimits::kDefaultMaxFrameSize);
    ASSERT_GT(3 * kListed, static_cast<int>(CNDecodeOptions{}.maxElements));
    // Elements nested deeper than any message is read.
    std::string deep;
    for (int level = 0; level < 200; ++level)
        deep = "<x>" + deep + "</x>";
    deep = "<NXInstallManager_ClientSetup>" + deep + "</NXInstallManager_ClientSetup>";
    // Takes the request and answers with a frame one byte over the largest
    // the tool receives.
    const Behaviour tooLarge = [](CNxNetwork* session) {
        std::uint32_t type = 0;
        std::string request;
        if (session->ReceiveFrame(type, request) == NXNET_OK)
            session->SendFrame(ClientSetup::classId,
                               std::string(NXNetLimits::kDefaultMaxAnswerSize - NXNET_FRAME_HEADER_SIZE + 1, ' '));
    };
    const struct {
        const char* name;
        Behaviour behaviour;
        std::string target;
        int exitCode;
        std::string says;         // on stderr; on stdout for a success
        std::string command = {}; // empty: send a request
    } cases[] = {
        // No answer came.
        {"refused", answering(0, ""), " --server 127.0.0.1:" + std::to_string(freePort) + " --ca-file " + caFile, 3,
         "cannot connect to 127.0.0.1:" + std::to_string(freePort) +
             ": Connection refused (is the service running and listening on 127.0.0.1:" + std::to_string(freePort) +
             " (sTcpAddress and nTcpPort in [Network] of its configuration)?)"},
        {"no socket", answering(0, ""), " --socket " + m_dir + "/none.sock", 3,
         "cannot connect to the local socket " + m_dir +
             "/none.sock: No such file or directory (is the service running (make run, or nxhubd --config FILE), "
             "and is this its socket?"},
        {"time-out", silent(), overTcp() + " --timeout 1", 3, "no answer from 127.0.0.1:"},
        {"closed",
         [](CNxNetwork* session) {
             std::uint32_t type = 0;
             std::string request;
             session->ReceiveFrame(type, request);
         },
         overSocket(), 3, "closed the session without answering"},
        // An answer came that cannot be read.
        {"not XML", answeringFrame(ClientSetup::classId, "<<<"), overTcp(), 4, "malformed answer from 127.0.0.1:"},
        {"another top element", answeringFrame(ClientSetup::classId, "<NXInstallManager_KELError/>"), overSocket(), 4,
         "is not a valid <NXInstallManager_ClientSetup>"},
        {"nested deeper than the reader takes", answeringFrame(ClientSetup::classId, deep), overTcp(), 4,
         "elements nested deeper than"},
        {"another message", answeringFrame(NXInstallManager::KELError::classId, "<NXInstallManager_KELError/>"),
         overTcp(), 4, "instead of a client-setup response"},
        {"no message", answeringFrame(0x1234567, "text"), overSocket(), 4,
         "a message of type 0x1234567 instead of a client-setup response"},
        {"an upload answered with no file reply",
         answeringFrame(ClientSetup::classId, "<NXInstallManager_ClientSetup/>"), overSocket(), 4,
         "the answer to a file upload is not a file reply", "upload " + writeFile("up.txt", "data")},
        {"a frame over the receive limit", tooLarge, overSocket(), 4,
         "is over the maximum frame size of " + std::to_string(NXNetLimits::kDefaultMaxAnswerSize) + " bytes"},
        // Their twins that are read.
        {"an answer", answering(0, "done"), overTcp(), 0, "<error errorCode=\"0\" errorString=\"done\"/>"},
        {"a list over a peer's limits", answeringFrame(ClientSetup::classId, listText), overTcp(), 0,
         "clientName=\"client-" + std::to_string(kListed) + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        behave(c.behaviour);
        ToolRun result = run((c.command.empty() ? "send " + request(9) : c.command) + c.target);
        if (c.exitCode != 0) {
            expectOneLine(result, c.says, c.exitCode);
            continue;
        }
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out.rfind("<NXInstallManager_ClientSetup jobId=\"9\">", 0), 0u) << result.out.substr(0, 200);
        EXPECT_NE(result.out.find(c.says), std::string::npos) << c.says;
    }
}

TEST_F(NxInstallSendTest, BadArgumentsAndFiles)
{
    // A usage error is one line that points to the command's help.
    const struct {
        std::string arguments;
        std::string says;
    } wrong[] = {
        {"send", "send takes one FILE"},
        {"send " + request(1) + overTcp() + overSocket(), "give either --server HOST:PORT or --socket PATH"},
        {"send " + request(1) + " --server localhost", "--server takes HOST:PORT, not 'localhost'"},
        {"send " + request(1) + overTcp() + " --timeout 0", "--timeout takes a number of seconds"},
        {"send " + request(1) + overTcp() + " --timeout", "--timeout needs a value"},
        {"send " + request(1) + overTcp() + " --help=yes", "--help takes no value"},
        {"send a b" + overTcp(), "send takes one FILE"},
        {"send --verbose" + overTcp(), "unknown option '--verbose'"},
        {"send " + request(1) + " --client c" + overTcp(), "--client is not an option of send"},
    };
    for (const auto& w : wrong) {
        SCOPED_TRACE(w.arguments);
        ToolRun result = run(w.arguments);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("nxinstall: " + w.says, 0), 0u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
        EXPECT_NE(result.err.find("(see 'nxinstall send --help')"), std::string::npos) << result.err;
    }
    ToolRun bad = run("send " + writeFile("bad.xml", "<App_Client/>") + overTcp());
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, "nxinstall: " + m_dir +
                           "/bad.xml: top element is <App_Client>, expected "
                           "<NXInstallManager_ClientSetup>\n");
    // The help of send names the CA file that verifies the service over TCP.
    ToolRun help = run("send --help");
    EXPECT_NE(help.out.find("[--server HOST:PORT [--ca-file FILE] | --socket PATH]"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--ca-file FILE"), std::string::npos) << help.out;
}

TEST_F(NxInstallSendTest, OptionsTakeTheirValueAfterAnEqualsSignAndTheDefaultSocket)
{
    ToolRun joined = run("send " + request(51) + " --server=127.0.0.1:" + std::to_string(listener->GetTcpPort()) +
                         " --ca-file=" + caFile + " --timeout=5");
    EXPECT_EQ(joined.exitCode, 0) << joined.err;
    EXPECT_NE(joined.out.find("jobId=\"51\""), std::string::npos) << joined.out;

    // Without --server or --socket: the service's default local socket,
    // var/socket/nxhub.sock below the current directory.
    const std::string here = m_dir + "/operator";
    std::filesystem::create_directories(here + "/var/socket");
    std::filesystem::create_symlink(listener->GetSocketPath(), here + "/var/socket/nxhub.sock");
    const std::string file = request(52);
    ToolRun local = runNxInstallIn(here, m_dir, "send " + file);
    EXPECT_EQ(local.exitCode, 0) << local.err;
    EXPECT_NE(local.out.find("jobId=\"52\""), std::string::npos) << local.out;

    // Over TCP without --ca-file: var/certs/domain-ca.pem below the current
    // directory, the file the service writes with its defaults.
    std::filesystem::create_directories(here + "/var/certs");
    std::filesystem::copy_file(caFile, here + "/var/certs/domain-ca.pem");
    ToolRun tcp = runNxInstallIn(
        here, m_dir, "send " + request(53) + " --server 127.0.0.1:" + std::to_string(listener->GetTcpPort()));
    EXPECT_EQ(tcp.exitCode, 0) << tcp.err;
    EXPECT_NE(tcp.out.find("jobId=\"53\""), std::string::npos) << tcp.out;
}

} // namespace
