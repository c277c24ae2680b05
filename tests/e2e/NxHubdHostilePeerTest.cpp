// nxhubd against peers that try to lock others out or to pass for what they
// are not: connections that begin a TLS handshake and stall keep no other
// address out of the sessions; TLS 1.2 takes forward-secret suites only; a
// new client may not take the Hubnode's names nor names that look like
// another's; a refused request with bytes that are not UTF-8 leaves a log of
// valid UTF-8. After each test no secret of the run is in its logs
// (NxHubE2ETest).
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <chrono>
#include <sstream>
#include <vector>

#include "foundation/NXInstallUtils.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubE2ESupport.h"

namespace {

using namespace std::chrono_literals;
using NXInstallManager::ClientSetup;

class NxHubdHostilePeerTest : public NxHubE2ETest {
protected:
    // The service's own caps of TCP sessions (128, 16 per address, 4 in
    // their handshake per address), with a short handshake deadline (long
    // enough to outlast a query).
    std::string networkSettings() const override
    {
        return "nMaxTcpSessions = 128\nnMaxSessionsPerAddress = 16\nnMaxHandshakesPerAddress = 4\n"
               "nHandshakeTimeout = 6\n";
    }

    // Sends `xml` as a raw frame in plain TCP from loopback (a remote peer
    // that nothing identifies) and gives the answer's text.
    std::string sendRaw(const std::string& xml)
    {
        nettest::RawSocket raw = nettest::RawSocket::tcp(m_hub->port);
        EXPECT_TRUE(raw.connected());
        EXPECT_TRUE(raw.write(nettest::frameBytes(ClientSetup::classId, xml)));
        std::uint32_t type = 0;
        std::string payload;
        EXPECT_TRUE(raw.readFrame(type, payload, 60s));
        return payload;
    }
};

// 128 connections from 8 addresses that each open a TLS handshake and stall
// (one byte of it, or a whole record header) leave room for a peer of a
// ninth address: its query is answered at once, while each address still
// holds its first four handshakes (its cap) and its connections beyond them
// were closed. The stalled connections are closed by their handshake
// deadline.
TEST_F(NxHubdHostilePeerTest, StalledHandshakesKeepNoOtherAddressOut)
{
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"one byte of a handshake", std::string("\x16", 1)},
        {"a whole record header", std::string("\x16\x03\x01\x02\x00", 5)},
    };
    int firstAddress = 2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<nettest::RawSocket> stalled;
        // Addresses of their own for each case: those of the last one may
        // still be counted while their sessions end.
        for (int address = firstAddress; address < firstAddress + 8; ++address)
            for (int n = 0; n < 16; ++n) {
                stalled.push_back(nettest::RawSocket::tcp(m_hub->port, ("127.0.0." + std::to_string(address)).c_str()));
                if (stalled.back().connected())
                    stalled.back().write(c.bytes);
            }
        ToolRun run = nxinstall("query version --server 127.0.0.1:" + std::to_string(m_hub->port) + " --ca-file " +
                                var("certs/domain-ca.pem") + " --timeout 20");
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("hubnodeVersion="), std::string::npos) << run.out;
        // Answered while the handshakes within their address's cap are
        // still open, not after their deadline; those beyond were closed.
        for (std::size_t i = 0; i < stalled.size(); ++i) {
            if (i % 16 < 4)
                EXPECT_FALSE(stalled[i].readableWithin(0ms)) << "connection " << i << " is within its cap";
            else
                EXPECT_TRUE(!stalled[i].connected() || stalled[i].closedWithin(2s)) << "connection " << i;
        }
        firstAddress += 10;
        // Every stalled connection ends: beyond its address's cap at once,
        // within the cap at the handshake deadline.
        for (nettest::RawSocket& socket : stalled)
            EXPECT_TRUE(!socket.connected() || socket.closedWithin(15s));
    }
}

// TLS 1.2 takes forward-secret key exchanges only: a client that offers the
// plain-RSA suites alone is refused its handshake; one that offers ECDHE
// gets its session.
TEST_F(NxHubdHostilePeerTest, Tls12RefusesSuitesWithoutForwardSecrecy)
{
    const struct {
        const char* suites;
        bool taken;
    } cases[] = {
        {"AES128-GCM-SHA256", false},
        {"AES256-SHA256:AES128-SHA", false},
        {"ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suites);
        SSL_CTX* context = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(context, nullptr);
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
        ASSERT_EQ(SSL_CTX_set_cipher_list(context, c.suites), 1);
        nettest::RawSocket raw = nettest::RawSocket::tcp(m_hub->port);
        ASSERT_TRUE(raw.connected());
        SSL* tls = SSL_new(context);
        SSL_set_fd(tls, raw.fd());
        EXPECT_EQ(SSL_connect(tls) == 1, c.taken);
        SSL_free(tls);
        SSL_CTX_free(context);
    }
}

// A request whose text is not valid UTF-8 is refused: the reader takes no
// such text, and the session ends as for any malformed frame, with nothing
// recorded. The logs that say so stay valid UTF-8: every line passes the
// names check, which refuses control characters and malformed UTF-8, and the
// refusal names the byte instead of copying it.
TEST_F(NxHubdHostilePeerTest, ARefusedRequestWithInvalidUtf8LeavesTheLogValidUtf8)
{
    const std::string invalid = "bad\xff\xfe\xc0\xaf-name";
    nettest::RawSocket raw = nettest::RawSocket::tcp(m_hub->port);
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.write(
        nettest::frameBytes(ClientSetup::classId, nxInstallerRegistration(invalid, "bad\xed\xa0\x80.example", 8400, 0,
                                                                          stored("Not-UTF8-password-1")))));
    std::uint32_t type = 0;
    std::string payload;
    EXPECT_FALSE(raw.readFrame(type, payload, 60s)) << "no answer: the session ends";
    EXPECT_EQ(count("APP_Client WHERE name LIKE 'bad%'"), 0);

    const std::string network = slurpFile(var("log/NxNetwork.log"));
    EXPECT_NE(network.find("byte 0xFF that is not UTF-8"), std::string::npos) << network;
    int checked = 0;
    for (const char* file : {"log/NxNetwork.log", "log/NxInstallMgr.log"}) {
        std::istringstream lines(slurpFile(var(file)));
        std::string line;
        while (std::getline(lines, line)) {
            EXPECT_EQ(UtilCheckName(line, false), NXNameFault::None) << file << ": " << line;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// A new client may not take the Hubnode's names (the configured host name,
// and the host name of its client record), nor names that look like another
// client's; renames are held to the same. A name recorded before, with a
// trailing space, is still found as it is.
TEST_F(NxHubdHostilePeerTest, NewNamesMayNotBeTheHubnodesNorLookLikeOthers)
{
    const std::string hubnodeHost = text("SELECT net_hostname FROM APP_Client WHERE id = 2");
    ASSERT_FALSE(hubnodeHost.empty());
    const std::string notValid = "given for the client is empty, holds a control character or is not valid UTF-8";
    const struct {
        const char* what;
        std::string name;
        std::string host;
        std::string says;
    } cases[] = {
        // Refused as the rename query refuses them, or as the entry of a
        // recorded client that the requester is not admitted for.
        {"the configured host name", "taker-1", "HUB.example", ""},
        {"the recorded host name", "taker-2", hubnodeHost, ""},
        {"a trailing space", "taker-3 ", "taker-3.example", notValid},
        {"a leading space in the host name", "taker-4", " taker-4.example", notValid},
        {"a right-to-left override",
         "taker\xe2\x80\xae"
         "5",
         "taker-5.example", notValid},
        {"a zero-width space in the host name", "taker-6", "taker\xe2\x80\x8b-6.example", notValid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer =
            sendRaw(nxInstallerRegistration(c.name, c.host, 8400, 0, stored("Taker-password-1")));
        EXPECT_NE(nxAttributeOf(answer, "errorCode"), "0") << answer;
        EXPECT_NE(answer.find(c.says), std::string::npos) << answer;
        EXPECT_EQ(count("APP_Client WHERE name = '" + c.name + "'"), 0);
    }
    // A zero-width joiner stays allowed in a client name.
    const std::string joined = "\xe0\xa4\x95\xe2\x80\x8d\xe0\xa4\xb7";
    const std::string answer =
        sendRaw(nxInstallerRegistration(joined, "joined.example", 8400, 0, stored("Joined-pw-1")));
    EXPECT_EQ(nxAttributeOf(answer, "errorCode"), "0") << answer;

    // Renames by an operator: to the Hubnode's host name, or to a look-alike.
    ASSERT_TRUE(exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES "
                     "(40, 'legacy ', 'legacy.example', 1)"));
    const struct {
        std::string arguments;
        std::string says;
    } renames[] = {
        {"query rename-host --client 'legacy ' --host hub.example", "already has that host name"},
        {"query rename-host --client 'legacy ' --host 'legacy2.example '", "hostName given for the client"},
        {"query rename-client --client 'legacy\xe2\x80\x8f' --host legacy.example", "clientName given for the client"},
    };
    for (const auto& r : renames) {
        SCOPED_TRACE(r.arguments);
        ToolRun run = nxinstall(r.arguments + m_local);
        EXPECT_NE(run.out.find(r.says), std::string::npos) << run.out << run.err;
    }
    EXPECT_EQ(text("SELECT name || '|' || net_hostname FROM APP_Client WHERE id = 40"), "legacy |legacy.example");
    // The recorded name with its trailing space is found as it is.
    ToolRun found = nxinstall("query os --client 'legacy '" + m_local);
    EXPECT_EQ(found.exitCode, 0) << found.out << found.err;
}

} // namespace
