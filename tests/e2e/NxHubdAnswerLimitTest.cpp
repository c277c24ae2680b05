// nxhubd bounds what it sends by an answer limit of its own ([Network]
// nMaxAnswerSize), apart from the frame size that bounds what peers send: a
// client-setup answer over it is replaced by an answer that says so, on a
// session that goes on, and a push over it is not made and not tried again.
// Each row over the limit runs beside its twin under it. The client list is
// that of the shipped example request on a domain of 10 generated clients;
// its size is measured at the default limit, and the limits of its rows are
// that answer's frame and one byte less.
#include <pugixml.hpp>

#include <memory>
#include <optional>
#include <string>

#include "bench/BenchDomain.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/NXNetFrame.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxHubdDirectoryTest.h"
#include "support/NxPushTaker.h"
#include "support/NxStoredPassword.h"

namespace {

using NXInstallManager::ClientSetup;
using nxpushtest::PushTaker;

// The bit of requestFlags that asks for the clients' identities only.
constexpr long long kIdentitiesOnly = 0x80;

// How many times `part` is in `text`.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++found;
    return found;
}

// The client entries of the client-setup answer `xml`; -1 when it does not
// parse.
int entriesOf(const std::string& xml)
{
    pugi::xml_document document;
    if (!document.load_buffer(xml.data(), xml.size()))
        return -1;
    int entries = 0;
    for ([[maybe_unused]] pugi::xml_node entry : document.child("NXInstallManager_ClientSetup").children("clients"))
        ++entries;
    return entries;
}

// The beginning of a long text, for failure messages.
std::string headOf(const std::string& text)
{
    return text.size() <= 2000 ? text : text.substr(0, 2000) + "... (" + std::to_string(text.size()) + " bytes)";
}

class NxHubdAnswerLimitTest : public NxHubdDirectoryTest {
protected:
    // A response queued for the host's work queue would be tried again
    // within seconds, and a failed push after a short pause.
    std::string extraConfiguration() const override
    {
        return "[Host]\nnWorkQueueInterval = 1\nnWorkQueueRetry = 1\n"
               "[Session]\nnNumberOfAsyncConnectionRetry = 2\nnAsyncConnectTimeoutSeconds = 5\n";
    }

    void SetUp() override
    {
        NxHubdDirectoryTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        m_configuration = slurpFile(var("hub.conf"));
    }

    void TearDown() override
    {
        NxHubdDirectoryTest::TearDown();
        NXPassword::UnloadKey();
    }

    // Starts a run whose answer limit is `limit` bytes, the default when
    // none is given.
    bool startWithLimit(std::optional<std::size_t> limit)
    {
        std::string configuration = m_configuration;
        if (limit) {
            const std::string network = "[Network]\n";
            configuration.insert(configuration.find(network) + network.size(),
                                 "nMaxAnswerSize = " + std::to_string(*limit) + "\n");
        }
        std::ofstream(var("hub.conf"), std::ios::trunc) << configuration;
        return startHub();
    }

    std::string networkLog() const { return slurpFile(var("log/NxNetwork.log")); }
    std::string libraryLog() const { return slurpFile(var("log/NxInstallMgr.log")); }

    std::string m_configuration;
};

// The full list and the identities only, as the shipped example asks them.
std::string listRequest(bool identities)
{
    std::string request = slurpFile(NX_SOURCE_DIR "/data/examples/list-clients.xml");
    if (identities) {
        const std::string operation = "operationType=\"15\"";
        request.replace(request.find(operation), operation.size(),
                        operation + " requestFlags=\"" + std::to_string(kIdentitiesOnly) + "\"");
    }
    return request;
}

// Sends `request` on `session` and reads its answer; empty when none came.
std::string ask(nettest::RawSocket& session, const std::string& request)
{
    EXPECT_TRUE(session.write(nettest::frameBytes(ClientSetup::classId, request)));
    std::uint32_t type = 0;
    std::string answer;
    EXPECT_TRUE(session.readFrame(type, answer, kNxWaitBound));
    EXPECT_EQ(type, ClientSetup::classId);
    return answer;
}

TEST_F(NxHubdAnswerLimitTest, AListOverTheLimitIsAnsweredWithTheReasonAndTheSessionGoesOn)
{
    ASSERT_TRUE(startWithLimit(std::nullopt)) << m_hub->out() << m_hub->err();
    ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
    const std::string added = nxbench::addClients(var("hub.db"), 10, nxbench::ClientPackages{{702}, 701, 3});
    ASSERT_EQ(added, "");

    // The sizes at the default limit: the domain's 10 clients and the
    // Hubnode.
    ASSERT_TRUE(startWithLimit(std::nullopt)) << m_hub->out() << m_hub->err();
    std::string full, identities;
    {
        nettest::RawSocket session = nettest::RawSocket::local(var("socket/nxhub.sock"));
        ASSERT_TRUE(session.connected());
        full = ask(session, listRequest(false));
        identities = ask(session, listRequest(true));
    }
    ASSERT_EQ(entriesOf(full), 11) << headOf(full);
    ASSERT_EQ(entriesOf(identities), 11) << headOf(identities);
    ASSERT_LT(identities.size(), full.size());
    ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
    std::printf("[ figures  ] the full list of 11 clients is %zu bytes, their identities %zu bytes\n", full.size(),
                identities.size());

    // The limit counts the frame's header too.
    const std::size_t whole = NXNET_FRAME_HEADER_SIZE + full.size();
    const struct {
        const char* what;
        std::size_t limit;
        bool sent;
    } rows[] = {
        {"a limit one byte under the answer's frame: an answer that says why", whole - 1, false},
        {"a limit of exactly the answer's frame: the answer whole", whole, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(startWithLimit(row.limit)) << m_hub->out() << m_hub->err();
        const std::string why = "the answer of " + std::to_string(full.size()) + " bytes is over the answer limit of " +
                                std::to_string(row.limit) + " bytes (nMaxAnswerSize of [Network])";
        nettest::RawSocket session = nettest::RawSocket::local(var("socket/nxhub.sock"));
        ASSERT_TRUE(session.connected());
        // What the network log says from here on.
        const std::size_t logged = networkLog().size();
        const auto newLines = [&] { return networkLog().substr(logged); };
        const std::string answer = ask(session, listRequest(false));
        if (row.sent) {
            EXPECT_EQ(answer.size(), full.size());
            EXPECT_EQ(entriesOf(answer), 11) << headOf(answer);
            EXPECT_EQ(newLines().find("No answer sent to "), std::string::npos) << newLines();
        } else {
            EXPECT_EQ(entriesOf(answer), 0) << headOf(answer);
            EXPECT_EQ(nxAttributeOf(answer, "errorCode"), "-1") << headOf(answer);
            EXPECT_NE(answer.find(why), std::string::npos) << headOf(answer);
            ASSERT_TRUE(waitFor([&] {
                return newLines().find(": " + why + "; an answer that says so goes instead") != std::string::npos;
            })) << newLines();
            EXPECT_EQ(occurrences(newLines(), "No answer sent to local socket "), 1u) << newLines();
        }
        // The session answers its next request, whose answer is under the
        // limit.
        const std::string next = ask(session, listRequest(true));
        EXPECT_EQ(next.size(), identities.size());
        EXPECT_EQ(entriesOf(next), 11) << headOf(next);
        ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
    }
}

// An asynchronous registration of a client, its response pushed to the
// client's listener: over the limit it is not pushed and never tried again
// (its first attempt would be over it at every next one), neither by the
// push's own attempts nor by the host's work queue; under it, it is pushed.
TEST_F(NxHubdAnswerLimitTest, APushOverTheLimitIsNotTriedAgain)
{
    ASSERT_TRUE(startWithLimit(std::nullopt)) << m_hub->out() << m_hub->err();
    ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
    std::string error;
    ASSERT_EQ(NXPassword::LoadKeyFile(var("domain.key"), error), NXPW_E_NONE) << error;

    // A registration's response names the Hubnode and the client with its
    // credentials: some 600 bytes. Nothing goes back on the requester's
    // session (its response is pushed), so the limit bounds the push alone.
    constexpr std::size_t kSmallLimit = 256;
    const struct {
        const char* what;
        std::optional<std::size_t> limit;
        bool pushed;
    } rows[] = {
        {"a response over the limit: not pushed, not tried again", kSmallLimit, false},
        {"a response under the limit: pushed", std::nullopt, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = "limited-" + std::to_string(++n);
        // Its certificate names the host the registration records.
        PushTaker client(m_dir, "127.0.0.1", 0, PushTaker::Mode::Answer,
                         nxDomainClientTls(var("hub.db"), {"127.0.0.20"}));
        ASSERT_TRUE(client.started());
        // What the network log says from this run on.
        const std::size_t logged = networkLog().size();
        const auto newLines = [&] { return networkLog().substr(logged); };
        ASSERT_TRUE(startWithLimit(row.limit)) << m_hub->out() << m_hub->err();
        // A peer with no login registers a client at another loopback
        // host: its response goes only where the request came from, at the
        // port the request names.
        nettest::RawSocket requester = nettest::RawSocket::tcpFrom("127.0.0.1", m_hub->port);
        ASSERT_TRUE(requester.connected());
        ASSERT_TRUE(requester.write(
            nettest::frameBytes(ClientSetup::classId, nxInstallerRegistration(name, "127.0.0.20", client.port(),
                                                                              NXInstallManager::REQUEST_FLAG_ASYNC,
                                                                              nxStoredPassword("made-for-" + name)))));
        const std::string notAgain = "; it is not tried again";
        if (row.pushed) {
            ASSERT_TRUE(waitFor([&] { return client.pushedClients().size() == 1; })) << m_hub->err();
            EXPECT_EQ(client.pushedClients()[0], name);
            ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
            EXPECT_EQ(newLines().find(notAgain), std::string::npos) << newLines();
            continue;
        }
        // The registration's outcome is logged once its push has ended: by
        // then whatever would try it again is recorded.
        ASSERT_TRUE(waitFor([&] { return libraryLog().find("[" + name + "] succeeded") != std::string::npos; }))
            << libraryLog();
        const std::string clientId = text("SELECT id FROM APP_Client WHERE name = '" + name + "'");
        ASSERT_FALSE(clientId.empty());
        EXPECT_EQ(number("SELECT count(*) FROM WorkQueueRequest WHERE clientId = " + clientId), 0)
            << "the response was queued to be tried again";
        const std::string notPushed = "Response not pushed to client id " + clientId + ": the response of ";
        const std::string overLimit = " bytes is over the answer limit of " + std::to_string(kSmallLimit) +
                                      " bytes (nMaxAnswerSize of [Network])" + notAgain;
        ASSERT_TRUE(waitFor([&] { return newLines().find(notPushed) != std::string::npos; })) << newLines();
        ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
        const std::string log = newLines();
        EXPECT_NE(log.find(overLimit, log.find(notPushed)), std::string::npos) << log;
        // No attempt connected, and the line is there once.
        EXPECT_EQ(client.connections(), 0);
        EXPECT_EQ(occurrences(log, notPushed), 1u) << log;
    }
}

} // namespace
