// nxhubd on the shipped defaults of its log (the debug level, and the caps
// on the lines of requests of peers with no checked identity): what the log
// keeps of installers that register a client over TLS with no credential,
// under the open install policy, each from a loopback address of its own:
// one registration, one refused for its host name, and several from one
// address within a minute; and how far version queries padded to a long
// dump grow the logs, beside an operator's request with its login. The
// service is stopped before its logs are read, so that they hold all it
// wrote, the minute's count of lines left out among it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/net/NXNetTls.h"
#include "support/NXNetTestSupport.h"
#include "support/NxHubTlsPeers.h"
#include "support/NxHubdDirectoryTest.h"
#include "support/NxLogCapBound.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::KelServerQueryRequest;

class NxHubdLogDefaultsTest : public NxHubdDirectoryTest {
protected:
    // Only where the login library lives: the log keeps its defaults.
    std::string platformSettings() const override { return "sBaseHome = " NX_BINARY_DIR "\n"; }

    void SetUp() override
    {
        NxHubdDirectoryTest::SetUp();
        ASSERT_EQ(CNMessageBase::Initialize(), 0);
        ASSERT_TRUE(startHub()) << m_hub->out() << m_hub->err();
        ASSERT_NO_FATAL_FAILURE(nettest::loadDomainTls(var("certs/domain-ca.pem"), m_tls));
    }

    // The README's install example, for client `name` on `host`.
    static std::string installExample(const std::string& name, const std::string& host)
    {
        std::string text = slurpFile(NX_SOURCE_DIR "/data/examples/install-new-client.xml");
        const auto replace = [&text](const std::string& from, const std::string& to) {
            const std::size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                text.replace(at, from.size(), to);
        };
        replace("hostName=\"new-client.example\"", "hostName=\"" + host + "\"");
        replace("clientName=\"new-client\"", "clientName=\"" + name + "\"");
        return text;
    }

    // Sends `text` as a frame of `type` over TLS from the loopback address
    // `source`; the answer, or null.
    std::unique_ptr<CNMessageBase> ask(std::uint32_t type, const std::string& text, const std::string& source)
    {
        nettest::TlsSession session(m_hub->port, source, *m_tls);
        EXPECT_TRUE(session.ready()) << source;
        if (!session.ready() || session.client->session->SendFrame(type, text) != NXNET_OK)
            return nullptr;
        return session.client->receive();
    }

    // The error code of a client-setup answer's first entry (its request's
    // when it has none).
    static long long entryErrorOf(const CNMessageBase& answer)
    {
        const CNMessageList* entries = answer.getlistobject(ClientSetup::clients);
        const CNMessageBase* error = entries && entries->size() > 0
                                         ? (*entries)[0].getObjectAccessor(NXInstallManager::ClientsComposition::error)
                                         : nullptr;
        return error ? error->getint64(NXInstallManager::KELError::errorCode) : nettest::errorCodeOf(answer);
    }

    // Stops the service (which writes the minute's count of lines left out)
    // and reads its request log.
    void stopAndRead()
    {
        ASSERT_EQ(stopHub(), std::optional<int>(0)) << m_hub->err();
        m_log = slurpFile(var("log/NxInstallMgr.log"));
    }
    std::size_t occurrences(const std::string& what) const
    {
        std::size_t found = 0;
        for (std::size_t at = m_log.find(what); at != std::string::npos; at = m_log.find(what, at + 1))
            ++found;
        return found;
    }
    // Whether one line of the log holds every text of `texts`.
    bool hasLine(const std::vector<std::string>& texts) const
    {
        for (std::size_t start = 0; start < m_log.size();) {
            const std::size_t end = std::min(m_log.find('\n', start), m_log.size());
            const std::string_view line(m_log.data() + start, end - start);
            bool all = true;
            for (const std::string& text : texts)
                all = all && line.find(text) != std::string_view::npos;
            if (all)
                return true;
            start = end + 1;
        }
        return false;
    }
    // The minute's count of lines left out from `source`: "N lines of M
    // requests", empty when no count names that address.
    std::string leftOutFrom(const std::string& source) const
    {
        const std::string from = " " + source + " (";
        for (std::size_t at = m_log.find("past the log's caps"); at != std::string::npos;
             at = m_log.find("past the log's caps", at + 1)) {
            const std::size_t end = std::min(m_log.find('\n', at), m_log.size());
            const std::size_t named = m_log.find(from, at);
            if (named < end)
                return m_log.substr(named + from.size(), m_log.find(')', named) - named - from.size());
        }
        return {};
    }
    // The line that counts the lines left out, for a failure's message.
    std::string summaryLine() const
    {
        const std::size_t at = m_log.find("past the log's caps");
        if (at == std::string::npos)
            return "(no count of lines left out)";
        const std::size_t start = m_log.rfind('\n', at) + 1;
        return m_log.substr(start, m_log.find('\n', at) - start);
    }

    std::shared_ptr<const NXNetTlsContext> m_tls;
    std::string m_log;
};

// One table of registrations by installers with no credential, each from its
// own address: a registration and a refused one are written whole, their
// dump, their sender and every step with the answer; of five from one
// address within a minute the first is written whole and the others are
// left out and counted, each success with its short line all the same.
TEST_F(NxHubdLogDefaultsTest, AnInstallersRegistrationWithNoCredentialIsWrittenWholeOnTheShippedDefaults)
{
    struct Row {
        const char* what;
        const char* source;
        std::vector<std::string> names; // one registration each, in turn
        const char* host;               // of each client; "" for NAME.example
        bool registered;
        const char* reason; // a text of the refusal's line
    };
    const Row rows[] = {
        {"a new client", "127.0.0.41", {"honest-new"}, "", true, nullptr},
        {"a new client whose host name is refused", "127.0.0.42", {"honest-refused"}, "localhost", false, "localhost"},
        {"five new clients from one address",
         "127.0.0.43",
         {"batch-1", "batch-2", "batch-3", "batch-4", "batch-5"},
         "",
         true,
         nullptr},
    };
    for (const Row& row : rows)
        for (const std::string& name : row.names) {
            SCOPED_TRACE(std::string(row.what) + ": " + name);
            const std::string host = *row.host ? row.host : name + ".example";
            auto answer = ask(ClientSetup::classId, installExample(name, host), row.source);
            ASSERT_TRUE(answer);
            EXPECT_EQ(entryErrorOf(*answer) == 0, row.registered) << nettest::errorTextOf(*answer);
            EXPECT_EQ(number("SELECT count(*) FROM APP_Client WHERE name = '" + name + "'"), row.registered ? 1 : 0);
        }
    ASSERT_NO_FATAL_FAILURE(stopAndRead());

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string source = row.source;
        const std::string& first = row.names.front();
        // The first registration of the address: its sender, its dump and
        // every step up to its answer, nothing of it counted as left out.
        EXPECT_EQ(occurrences("Client-setup request from " + source + ":"), 1u);
        EXPECT_EQ(occurrences("XML Request :"), 3u) << "one dump for each address";
        EXPECT_NE(m_log.find("clientName=\"" + first + "\" hostName=\"" + (*row.host ? row.host : first + ".example")),
                  std::string::npos)
            << "its dump";
        if (row.registered) {
            EXPECT_NE(m_log.find("Installation of " + first + " succeeded."), std::string::npos);
            EXPECT_NE(m_log.find("Install client/packages [SUCCEEDED] for client [" + first + "]"), std::string::npos);
        } else {
            EXPECT_NE(m_log.find("The client-setup request of " + source), std::string::npos) << "its refusal";
            EXPECT_NE(m_log.find(row.reason), std::string::npos) << "with its reason";
        }
        // Each success keeps its short line, written or left out.
        for (const std::string& name : row.names)
            EXPECT_EQ(hasLine({"Domain changed by " + source + ":", "clients [" + name + "] succeeded"}),
                      row.registered)
                << name;
        const std::string leftOut = leftOutFrom(source);
        if (row.names.size() == 1) {
            EXPECT_EQ(leftOut, "") << "nothing of it was left out";
            continue;
        }
        // The others of the address: left out whole, and counted.
        for (std::size_t n = 1; n < row.names.size(); ++n)
            EXPECT_EQ(m_log.find("clientName=\"" + row.names[n] + "\" hostName"), std::string::npos)
                << row.names[n] << ": its dump";
        EXPECT_NE(leftOut.find(" lines of " + std::to_string(row.names.size() - 1) + " requests"), std::string::npos)
            << leftOut;
    }
}

// Version queries padded by 60,000 bytes, from two addresses, grow the logs
// within what the README says two addresses may write in a minute; an
// operator's query with the administrator's login among them is written
// whole.
TEST_F(NxHubdLogDefaultsTest, PaddedQueriesFromTwoAddressesGrowTheLogsWithinTheReadmesBoundBesideAWholeOperator)
{
    std::string adminPassword = slurpFile(var("admin.password"));
    while (!adminPassword.empty() && std::isspace(static_cast<unsigned char>(adminPassword.back())))
        adminPassword.pop_back();
    ASSERT_FALSE(adminPassword.empty());
    constexpr int kQueries = 20;
    const std::vector<std::string> sources = {"127.0.0.51", "127.0.0.52"};
    const std::uintmax_t before = nxLogFilesBytes(var("log")); // the start of the run, written out when it listened
    for (int n = 0; n < kQueries; ++n) {
        for (const std::string& source : sources) {
            auto answer = ask(KelServerQueryRequest::classId, nxPaddedText(nettest::versionQuery(), 60000), source);
            ASSERT_TRUE(answer) << source << " " << n;
            EXPECT_EQ(nettest::refusalOf(*answer), "") << "answered";
        }
        if (n == kQueries / 2) {
            KelServerQueryRequest query = nettest::versionQuery("admin", adminPassword);
            std::string text;
            ASSERT_EQ(query.serialize(text), CN_CODEC_OK);
            auto answer = ask(KelServerQueryRequest::classId, text, "127.0.0.53");
            ASSERT_TRUE(answer);
            EXPECT_EQ(nettest::refusalOf(*answer), "");
        }
    }
    ASSERT_NO_FATAL_FAILURE(stopAndRead());
    const std::uintmax_t grown = nxLogFilesBytes(var("log")) - before;

    // The flood's lines, in all logs: what two addresses may write in a
    // minute at the defaults, plus the lines of each session's start and
    // end, the operator's request and the stop.
    const std::uintmax_t bound = sources.size() * nxUnidentifiedLogBound(100, CNLogXmlLimit()) +
                                 (sources.size() * kQueries + 1) * 2 * 512 + 64 * 1024;
    EXPECT_LE(grown, bound) << "the logs grew by " << grown << " bytes";
    RecordProperty("logBytesGrown", std::to_string(grown));
    EXPECT_LT(grown, sources.size() * kQueries * 60000u / 2) << "most of the flood was left out";
    for (const std::string& source : sources)
        EXPECT_NE(leftOutFrom(source), "") << source << ": " << summaryLine();

    EXPECT_EQ(occurrences("Server query from 127.0.0.53"), 1u) << "the operator's query";
    EXPECT_EQ(occurrences("earlier lines of this request from 127.0.0.53"), 0u);
    EXPECT_EQ(leftOutFrom("127.0.0.53"), "");
}

} // namespace
