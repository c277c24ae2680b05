// The response's top-level error and the framed result summary of a client
// entry, exactly as they are written.
#include "intake/NXInstallManagerClientProcessor.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using nxcachetest::Entry;

// Shared by frame() and field(), which rebuild the expected summary by hand; the tests compare
// whole strings, so one changed space fails them.
const std::string kTabs = "\t\t\t\t\t\t";

// Adds no newline after body, so body must end with its own. The title lines are deliberately not
// evened out: they are 58 and 65 characters wide between rules of 64.
std::string frame(const std::string& body)
{
    return "\n" + kTabs + std::string(64, '-') + "\n" + kTabs + std::string(16, '-') +
           " R E S U L T  S U M M A R Y " + std::string(14, '-') + "\n" + body + kTabs + std::string(22, '-') +
           " E N D  S U M M A R Y " + std::string(21, '-') + "\n" + kTabs + std::string(64, '-') + "\n";
}

// The label is cut or padded to 20 characters and the colon to 5, so the value starts at offset 27
// after the tabs. The value itself is not padded; callers use pad() where the summary does so.
std::string field(const std::string& label, const std::string& value)
{
    char line[1024];
    std::snprintf(line, sizeof line, "%-20.20s %-5.5s %s", label.c_str(), ":", value.c_str());
    return kTabs + line + "\n";
}

// Cutting first keeps the unsigned subtraction from wrapping: 30 characters at width 25 become 25,
// and "host.example" gains 13 spaces.
std::string pad(const std::string& text, std::size_t width)
{
    std::string out = text.substr(0, width);
    return out + std::string(width - out.size(), ' ');
}

class ClientProcessorSummaryTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        m_request = nxcachetest::request(
            "operationType=\"2\" requestType=\"1\" hubnodeName=\"hub.example\" instanceName=\"Instance001\"",
            {Entry{.name = "n"}});
        m_processor = std::make_unique<NXInstallManagerClientProcessor>(m_request.get(), nullptr, "NxInstallMgr");
        m_processor->SetOperationType(NXInstallManager::GET_CLIENT_CONFIG);
        m_response.reset(m_processor->GetResponseData());
    }

    void TearDown() override
    {
        // The processor was built on m_request's raw pointer, so it goes first, before the base
        // fixture is torn down.
        m_processor.reset();
        NXSecurityTest::TearDown();
    }

    std::unique_ptr<ClientSetup> m_request;
    std::unique_ptr<NXInstallManagerClientProcessor> m_processor;
    std::unique_ptr<ClientSetup> m_response;
};

// SetUp stops short of InitializeAndValidateXML, so asking for a summary here yields no frame,
// only an error text.
TEST_F(ClientProcessorSummaryTest, NotBeforeValidation)
{
    EXPECT_EQ(m_processor->GetResultSummary(), "");
    EXPECT_FALSE(m_processor->GetError().empty());
}

TEST_F(ClientProcessorSummaryTest, SuccessAndFailureFrames)
{
    ASSERT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetError();
    NXCache& cache = m_processor->GetCache();
    const std::string longName(30, 'n');
    cache.SetClientName(longName);
    cache.SetClientHostName("host.example");

    const std::string head = field("Client Name", pad(longName, 25)) + field("Client Host Name", pad("host.example", 25)) +
                             field("Operation Type", pad("GET_CLIENT_CONFIG", 25)) + "\n";
    EXPECT_EQ(m_processor->GetResultSummary(), frame(head + field("Error Code", "0")));

    const std::string longText(450, 'x');
    // The code is printed as unsigned 64 bits, so -1 appears as 2^64 - 1, and of the 450
    // characters of text only 400 remain.
    cache.SetClientError(-1, longText.c_str(), 2);
    const std::string level = CNMessageBase::getEnumString(8, "KELErrorLevel", 2);
    EXPECT_EQ(m_processor->GetResultSummary(),
              frame(head + field("Error Code", "18446744073709551615") + field("Error Level", level) +
                    field("Error String", std::string(400, 'x'))));
}

TEST_F(ClientProcessorSummaryTest, GlobalErrorFields)
{
    m_processor->SetGlobalError(0, "", 0);
    // Fetched once and read again after each later call: SetGlobalError updates this same object
    // inside the response.
    const auto* error = m_response->getObjectAccessor(ClientSetup::error);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getint64(KELError::errorCode), 0);
    EXPECT_FALSE(error->isSet(KELError::errorLevel));
    EXPECT_FALSE(error->isSet(KELError::errorString));

    m_processor->SetGlobalError(-1, "failed", 2);
    EXPECT_EQ(error->getint64(KELError::errorCode), -1);
    EXPECT_EQ(error->getint64(KELError::errorLevel), 2);
    EXPECT_EQ(error->getstring(KELError::errorString), "failed");

    // Once a failure has set level and text, a zero code must overwrite both. Unlike the first
    // call, which left them unset, this one leaves them set to 0 and empty.
    m_processor->SetGlobalError(0, "", 0);
    EXPECT_EQ(error->getint64(KELError::errorCode), 0);
    EXPECT_TRUE(error->isSet(KELError::errorLevel));
    EXPECT_EQ(error->getint64(KELError::errorLevel), 0);
    EXPECT_EQ(error->getstring(KELError::errorString), "");

    m_processor->SetGlobalError(0x40002ec, "OEM", 2);
    EXPECT_EQ(error->getint64(KELError::errorCode), 0x40002ec);
    EXPECT_EQ(error->getint64(KELError::errorLevel), 2);
    EXPECT_EQ(error->getstring(KELError::errorString), "OEM");
}

} // namespace
