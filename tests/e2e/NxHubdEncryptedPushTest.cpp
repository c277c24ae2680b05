// The responses nxhubd pushes to clients go encrypted, as every session it
// opens to a client does: TLS under the domain's authority, the client's
// certificate naming its recorded host. A listener that only reads what
// comes sees a TLS ClientHello and nothing of the response (the client's
// credential least of all); a client holding the domain's certificate takes
// the push; one holding a certificate of another authority gets no frame.
// Plain TCP goes only to loopback, and only when the configuration asks.
// The requests come from peers with no login over plain TCP on loopback,
// each from the address its client listens on (its pushes go there).
#include <memory>
#include <string>
#include <vector>

#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "support/NXNetTestSupport.h"
#include "support/NXTlsTestSupport.h"
#include "support/NxHubE2ESupport.h"
#include "support/NxHubdDirectoryTest.h"
#include "support/NxPushTaker.h"
#include "support/NxStoredPassword.h"

namespace {

using namespace std::chrono_literals;
using NXInstallManager::ClientSetup;
using nxpushtest::ByteTaker;
using nxpushtest::PushTaker;

constexpr long long kSaved = NXInstallManager::REQUEST_FLAG_SAVE_REQUEST;
constexpr long long kAsync = NXInstallManager::REQUEST_FLAG_ASYNC;

class NxHubdEncryptedPushTest : public NxHubdDirectoryTest {
protected:
    // One attempt a push, so that a failed one is given up (a saved
    // request's) or queued (a session's) at once; the work queue tries a
    // queued response every second. Sessions to clients keep their shipped
    // default: encrypted.
    std::string extraConfiguration() const override
    {
        return "[Host]\nnWorkQueueInterval = 1\nnWorkQueueRetry = 1\n"
               "[Session]\nnNumberOfAsyncConnectionRetry = 1\nnAsyncConnectTimeoutSeconds = 5\n";
    }

    void SetUp() override
    {
        NxHubdDirectoryTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
        std::string error;
        ASSERT_EQ(NXPassword::LoadKeyFile(var("domain.key"), error), NXPW_E_NONE) << error;
    }

    void TearDown() override
    {
        NxHubdDirectoryTest::TearDown();
        m_open.clear();
        NXPassword::UnloadKey();
    }

    // Registers the new client `name` on `host`, reached at `port`, with
    // `flags`, as a peer with no login at `host`: the answer's text for a
    // saved request (its record id and token), nothing for an asynchronous
    // one (its session stays open).
    std::string registerFrom(const std::string& host, unsigned port, const std::string& name, long long flags)
    {
        nettest::RawSocket raw = nettest::RawSocket::tcpFrom(host, m_hub->port);
        EXPECT_TRUE(raw.connected()) << host;
        EXPECT_TRUE(raw.write(nettest::frameBytes(
            ClientSetup::classId, nxInstallerRegistration(name, host, port, flags, nxStoredPassword("made-" + name)))));
        if ((flags & kSaved) == 0) {
            m_open.push_back(std::move(raw));
            return {};
        }
        std::uint32_t type = 0;
        std::string answer;
        EXPECT_TRUE(raw.readFrame(type, answer, 120s));
        return answer;
    }

    std::string log(const std::string& name) const { return slurpFile(var("log/" + name)); }
    std::string clientIdOf(const std::string& name) const
    {
        return text("SELECT id FROM APP_Client WHERE name = '" + name + "'");
    }
    // The client's queued work item and the stored response it delivers.
    long long queuedFor(const std::string& name) const
    {
        const std::string id = clientIdOf(name);
        return number("SELECT count(*) FROM WorkQueueRequest WHERE token = 37 AND clientId = " + id) +
               number("SELECT count(*) FROM KelXMLRequest WHERE requestText = '' AND kind = " + id);
    }

    // Sets nPlainClientSessions for the next run.
    void setPlainClientSessions(int value)
    {
        std::string configuration = slurpFile(var("hub.conf"));
        configuration += "nPlainClientSessions = " + std::to_string(value) + "\n";
        std::ofstream(var("hub.conf"), std::ios::trunc) << configuration;
    }

    std::vector<nettest::RawSocket> m_open;
};

// What the client at the pushed-to address holds.
enum class Client {
    Eavesdropper,   // reads the first record, answers nothing
    DomainClient,   // the domain's certificate for its host
    OtherAuthority, // a certificate for its host that another authority signed
};

TEST_F(NxHubdEncryptedPushTest, APushIsEncryptedAndTakenOnlyByAHolderOfTheDomainsCertificate)
{
    enum class Road { Saved, Session, WorkItem };
    const struct {
        const char* what;
        Road road;
        Client client;
    } rows[] = {
        {"a saved declaration's push, read on the path", Road::Saved, Client::Eavesdropper},
        {"a saved declaration's push, to the domain's client", Road::Saved, Client::DomainClient},
        {"a saved declaration's push, to another authority's certificate", Road::Saved, Client::OtherAuthority},
        {"a session's push, read on the path", Road::Session, Client::Eavesdropper},
        {"a session's push, to the domain's client", Road::Session, Client::DomainClient},
        {"a work item's delivery, read on the path", Road::WorkItem, Client::Eavesdropper},
        {"a work item's delivery, to the domain's client", Road::WorkItem, Client::DomainClient},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ++n;
        const std::string host = "127.0.0." + std::to_string(110 + n);
        const std::string name = "pushed-" + std::to_string(n);
        const long long flags = row.road == Road::Saved ? kSaved : kAsync;

        if (row.client == Client::Eavesdropper) {
            ByteTaker path(host);
            ASSERT_TRUE(path.started());
            const std::string answer = registerFrom(host, path.port(), name, flags);
            // The session's push, then the work item's delivery of what it
            // could not deliver.
            const std::size_t connections = row.road == Road::WorkItem ? 2 : 1;
            ASSERT_TRUE(waitFor([&] { return path.received().size() >= connections; })) << m_hub->err();
            for (const std::string& bytes : path.received()) {
                EXPECT_TRUE(ByteTaker::isClientHello(bytes)) << bytes.substr(0, 64);
                EXPECT_EQ(bytes.find("{NXPW"), std::string::npos);
                EXPECT_EQ(bytes.find("NXIP"), std::string::npos);
                EXPECT_EQ(bytes.find("NXInstallManager_ClientSetup"), std::string::npos);
            }
            if (row.road == Road::Saved) {
                // The attempt failed: the record stays, for a fetch.
                const std::string id = nxAttributeOf(answer, "xmlRequestId");
                ASSERT_TRUE(waitFor([&] {
                    return log("NxInstallMgr.log").find("Unable to send reponse with ID [" + id + "]") !=
                           std::string::npos;
                })) << log("NxInstallMgr.log");
                EXPECT_EQ(number("SELECT count(*) FROM KelXMLRequest WHERE id = " + id), 1);
            }
            continue;
        }

        const std::shared_ptr<const NXNetTlsContext> tls =
            row.client == Client::DomainClient
                ? nxDomainClientTls(var("hub.db"), {host})
                : tlstest::serverContext(tlstest::makeServer(nullptr, {}, {host}, -3600, 24 * 3600));
        // The work item's client closes the session's push, then takes the
        // queued delivery.
        PushTaker client(m_dir, host, 0, row.road == Road::WorkItem ? PushTaker::Mode::Drop : PushTaker::Mode::Answer,
                         tls);
        ASSERT_TRUE(client.started());
        const std::string answer = registerFrom(host, client.port(), name, flags);
        if (row.client == Client::OtherAuthority) {
            const std::string refused =
                " at " + host + ":" + std::to_string(client.port()) + ": the service's certificate is not trusted";
            ASSERT_TRUE(waitFor([&] { return log("NxNetwork.log").find(refused) != std::string::npos; }))
                << log("NxNetwork.log");
            EXPECT_EQ(client.connections(), 0);
            EXPECT_TRUE(client.pushedClients().empty());
            continue;
        }
        if (row.road == Road::WorkItem) {
            ASSERT_TRUE(waitFor([&] { return client.connections() >= 1 && queuedFor(name) > 0; })) << m_hub->err();
            client.setMode(PushTaker::Mode::Answer);
        }
        ASSERT_TRUE(waitFor([&] { return client.pushedClients().size() == 1; })) << m_hub->err();
        EXPECT_EQ(client.pushedClients()[0], name);
        EXPECT_EQ(client.encryptedPushes(), 1);
        // Delivered: nothing is left to deliver again.
        if (row.road == Road::Saved) {
            const std::string id = nxAttributeOf(answer, "xmlRequestId");
            ASSERT_GT(std::stoll("0" + id), 0) << answer;
            EXPECT_TRUE(waitFor([&] { return number("SELECT count(*) FROM KelXMLRequest WHERE id = " + id) == 0; }));
        } else {
            EXPECT_TRUE(waitFor([&] { return queuedFor(name) == 0; })) << m_hub->err();
        }
    }
}

// nPlainClientSessions = 1 lets a push go in plain TCP to a loopback client,
// and to no other address; without it a plain client gets no frame.
TEST_F(NxHubdEncryptedPushTest, PlainTcpGoesOnlyToLoopbackAndOnlyWhenTheConfigurationAsks)
{
    const struct {
        const char* what;
        int plain;
        bool pushed;
    } rows[] = {
        {"shipped default: a plain client gets no frame", 0, false},
        {"nPlainClientSessions = 1: a loopback client takes a plain push", 1, true},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.plain == 1) {
            ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
            setPlainClientSessions(1);
            ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
        }
        const std::string host = "127.0.0." + std::to_string(130 + ++n);
        const std::string name = "plain-" + std::to_string(n);
        PushTaker client(m_dir, host, 0);
        ASSERT_TRUE(client.started());
        registerFrom(host, client.port(), name, kAsync);
        if (row.pushed) {
            ASSERT_TRUE(waitFor([&] { return client.pushedClients().size() == 1; })) << m_hub->err();
            EXPECT_EQ(client.encryptedPushes(), 0);
            continue;
        }
        // It was offered a TLS handshake, which it does not speak.
        const auto failed = [&] {
            return "Response not pushed to client id " + clientIdOf(name) + " at " + host + ":";
        };
        ASSERT_TRUE(waitFor([&] { return log("NxNetwork.log").find(failed()) != std::string::npos; }))
            << log("NxNetwork.log");
        EXPECT_GE(client.connections(), 1);
        EXPECT_TRUE(client.pushedClients().empty());
    }

    // Plain TCP never leaves this host: an operator's client recorded at
    // another address is not connected to at all.
    nettest::RawSocket local = nettest::RawSocket::local(var("socket/nxhub.sock"));
    ASSERT_TRUE(local.connected());
    ASSERT_TRUE(local.write(
        nettest::frameBytes(ClientSetup::classId, nxInstallerRegistration("remote-plain", "198.51.100.7", 8400, kAsync,
                                                                          nxStoredPassword("made-remote")))));
    ASSERT_TRUE(waitFor([&] {
        return log("NxNetwork.log").find(" at 198.51.100.7:8400: plain TCP goes to loopback addresses only") !=
               std::string::npos;
    })) << log("NxNetwork.log");
}

} // namespace
