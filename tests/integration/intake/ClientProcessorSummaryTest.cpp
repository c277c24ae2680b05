// The response's top-level error and the framed result summary of a client
// entry, exactly as they are written.
#include "intake/NXInstallManagerClientProcessor.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using nxcachetest::Entry;

// The summary's fixed lines, written out as they must appear.
constexpr const char* kHead = "\n"
                              "\t\t\t\t\t\t----------------------------------------------------------------\n"
                              "\t\t\t\t\t\t---------------- R E S U L T  S U M M A R Y --------------\n";
// Starts without a line break because the line before it, the error code or the error string,
// already ends with one.
constexpr const char* kTail = "\t\t\t\t\t\t---------------------- E N D  S U M M A R Y ---------------------\n"
                              "\t\t\t\t\t\t----------------------------------------------------------------\n";
// A 30-character client name is cut to its first 25 characters; shorter
// values are padded to 25.
constexpr const char* kClient = "\t\t\t\t\t\tClient Name          :     nnnnnnnnnnnnnnnnnnnnnnnnn\n"
                                "\t\t\t\t\t\tClient Host Name     :     host.example             \n"
                                "\t\t\t\t\t\tOperation Type       :     GET_CLIENT_CONFIG        \n"
                                "\n";

// Holds one processor with its request and response, so the tests can go straight to the summary
// or the top-level error. Validation is left to the test, since one of them checks the state
// before it.
class ClientProcessorSummaryTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        // The single entry is called "n", but the frame test puts its own client names into the
        // cache, and those are what the summary shows.
        m_request = nxcachetest::request(
            "operationType=\"2\" requestType=\"1\" hubnodeName=\"hub.example\" instanceName=\"Instance001\"",
            {Entry{.name = "n"}});
        m_processor = std::make_unique<NXInstallManagerClientProcessor>(m_request.get(), nullptr, "NxInstallMgr");
        m_processor->SetOperationType(NXInstallManager::GET_CLIENT_CONFIG);
        // The fixture owns the response, while the processor keeps writing into it, which is how
        // GlobalErrorFields can read the outcome of SetGlobalError.
        m_response.reset(m_processor->GetResponseData());
    }

    // Members would otherwise live until the fixture is destroyed, after the base TearDown. The
    // processor's destructor can still undo a transaction, so it has to run while the base fixture
    // is up.
    void TearDown() override
    {
        m_processor.reset();
        NXSecurityTest::TearDown();
    }

    // Declared before the processor, which holds a raw pointer to it, so that it is also destroyed
    // after it.
    std::unique_ptr<ClientSetup> m_request;
    std::unique_ptr<NXInstallManagerClientProcessor> m_processor;
    std::unique_ptr<ClientSetup> m_response;
};

// Without InitializeAndValidateXML the summary is an empty string, not an empty frame, and
// GetError has a text.
TEST_F(ClientProcessorSummaryTest, NotBeforeValidation)
{
    EXPECT_EQ(m_processor->GetResultSummary(), "");
    EXPECT_FALSE(m_processor->GetError().empty());
}

TEST_F(ClientProcessorSummaryTest, SuccessAndFailureFrames)
{
    // Needed first, since the summary stays empty until validation has passed.
    ASSERT_TRUE(m_processor->InitializeAndValidateXML()) << m_processor->GetError();
    NXCache& cache = m_processor->GetCache();
    const std::string longName(30, 'n');
    // 30 characters are five more than the column holds, so the line shows 25. "host.example" has
    // 12 and gets 13 spaces.
    cache.SetClientName(longName);
    cache.SetClientHostName("host.example");

    // With code 0 the frame ends after the code; the level and string lines appear only for an
    // error.
    EXPECT_EQ(m_processor->GetResultSummary(),
              std::string(kHead) + kClient + "\t\t\t\t\t\tError Code           :     0\n" + kTail);

    // Code -1 prints as the largest unsigned 64-bit value; the level by its
    // name in the message model; the text padded and cut at 400 characters.
    const std::string longText = std::string(400, 'x') + std::string(50, 'y');
    // The text is 400 times x followed by 50 times y, so a single y in the output would show that
    // the cut came too late.
    cache.SetClientError(-1, longText.c_str(), 2);
    EXPECT_EQ(m_processor->GetResultSummary(), std::string(kHead) + kClient +
                                                   "\t\t\t\t\t\tError Code           :     18446744073709551615\n"
                                                   "\t\t\t\t\t\tError Level          :     KEL_ERROR_LEVEL_ERROR\n"
                                                   "\t\t\t\t\t\tError String         :     " +
                                                   std::string(400, 'x') + "\n" + kTail);

    // A short text is padded to 400 characters.
    cache.ClearClientError();
    // The code is printed in decimal: 0x40002ec is 67109612. "OEM" takes 3 of the 400 characters,
    // which leaves 397 spaces.
    cache.SetClientError(0x40002ec, "OEM", 1);
    EXPECT_EQ(m_processor->GetResultSummary(), std::string(kHead) + kClient +
                                                   "\t\t\t\t\t\tError Code           :     67109612\n"
                                                   "\t\t\t\t\t\tError Level          :     KEL_ERROR_LEVEL_WARNING\n"
                                                   "\t\t\t\t\t\tError String         :     OEM" +
                                                   std::string(397, ' ') + "\n" + kTail);
}

// The calls build on each other. The first one meets an untouched error, the third one an error
// with level and text already set, and the same arguments give different results in the two.
TEST_F(ClientProcessorSummaryTest, GlobalErrorFields)
{
    m_processor->SetGlobalError(0, "", 0);
    // Fetched once and read again after each later call, so SetGlobalError must update this object
    // in place and not replace it.
    const auto* error = m_response->getObjectAccessor(ClientSetup::error);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->getint64(KELError::errorCode), 0);
    EXPECT_FALSE(error->isSet(KELError::errorLevel));
    EXPECT_FALSE(error->isSet(KELError::errorString));

    // Here -1 stays a signed -1, unlike in the summary, where it prints as an unsigned value.
    m_processor->SetGlobalError(-1, "failed", 2);
    EXPECT_EQ(error->getint64(KELError::errorCode), -1);
    EXPECT_EQ(error->getint64(KELError::errorLevel), 2);
    EXPECT_EQ(error->getstring(KELError::errorString), "failed");

    // Level and text were set by the previous call, so they are overwritten with 0 and an empty
    // string. They do not return to the unset state the first call left.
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
