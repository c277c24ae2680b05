// The key table of nxhubd's configuration: every number key has a range that
// holds its default, and the loader refuses a value just outside either end,
// naming the file, the line and the key.
#include "host/nxhubd/NXHubConfiguration.h"

#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/NxMemoryTurns.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/log/EvRequestLog.h"
#include "platform/message/CNMessageCodec.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/security/NXLoginThrottle.h"
#include "platform/security/NXPasswordHash.h"
#include "platform/workflow/WorkflowControler.h"
#include "support/NXConfigurationGuard.h"
#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

class NXHubConfigurationTest : public ::testing::Test {
protected:
    // Loads a file that sets only `key` of `section` to `value`, on its
    // third line; the error, empty when it was taken.
    std::string load(const NXConfigKey& entry, const std::string& value)
    {
        const std::string path = dir.write("hub.conf", std::string("; one key\n[") + entry.section + "]\n" + entry.key +
                                                           " = " + value + "\n");
        std::string error;
        std::vector<std::string> warnings;
        const bool loaded = NXPlatformInfo::LoadConfiguration(path, NXHubConfigurationKeys(), error, warnings);
        EXPECT_EQ(loaded, error.empty());
        return error;
    }
    std::string outOfRange(const NXConfigKey& entry, const std::string& value) const
    {
        return dir.file("hub.conf") + ":3: the value of " + entry.key + " in [" + entry.section +
               "] is out of range: '" + value + "' (it takes " + std::to_string(entry.minimum) + " to " +
               std::to_string(entry.maximum) + ")";
    }

    NXConfigurationGuard configuration;
    PlatformTestDir dir;
};

TEST_F(NXHubConfigurationTest, EveryNumberKeyTakesItsRangeAndRefusesWhatLiesOutside)
{
    int numbers = 0;
    for (const NXConfigKey& entry : NXHubConfigurationKeys()) {
        if (entry.kind != NXConfigKind::Number)
            continue;
        ++numbers;
        SCOPED_TRACE(std::string(entry.section) + "." + entry.key);
        ASSERT_LE(entry.minimum, entry.maximum);
        ASSERT_GE(entry.minimum, 0) << "no reader of the configuration takes a sign";
        // What the key takes when the file leaves it out lies in its range.
        for (const char* preset : {entry.defaultValue, entry.presetValue}) {
            if (!preset)
                continue;
            const long long value = std::stoll(preset, nullptr, 0);
            EXPECT_GE(value, entry.minimum) << preset;
            EXPECT_LE(value, entry.maximum) << preset;
        }
        EXPECT_EQ(load(entry, std::to_string(entry.minimum)), "");
        EXPECT_EQ(load(entry, std::to_string(entry.maximum)), "");
        unsigned long read = 0;
        EXPECT_EQ(NXPlatformInfo::getNumber(entry.section, entry.key, &read), 1);
        EXPECT_EQ(read, static_cast<unsigned long>(entry.maximum));

        const std::string below = std::to_string(entry.minimum - 1);
        EXPECT_EQ(load(entry, below), outOfRange(entry, below));
        if (entry.maximum < LLONG_MAX) {
            const std::string above = std::to_string(entry.maximum + 1);
            EXPECT_EQ(load(entry, above), outOfRange(entry, above));
        }
        // Past every 64-bit number, in decimal and in hex: not wrapped.
        for (const std::string huge : {"18446744073709551616", "0x10000000000000000"})
            EXPECT_EQ(load(entry, huge), outOfRange(entry, huge));
    }
    EXPECT_GT(numbers, 30);
}

TEST_F(NXHubConfigurationTest, TheRequestSemaphoreCountTakesNoValueThatWouldWrap)
{
    // The count becomes an int when the semaphore is made: 2^31 would turn
    // negative and 2^32 would wrap to 0. 0 itself gives each semaphore its
    // default.
    const NXConfigKey* count = nullptr;
    for (const NXConfigKey& entry : NXHubConfigurationKeys())
        if (std::string(entry.key) == "nMAXInstallRequestCount")
            count = &entry;
    ASSERT_NE(count, nullptr);
    for (const std::string value : {"-1", "2147483648", "4294967296", "0x100000000"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(load(*count, value), outOfRange(*count, value));
    }
    EXPECT_EQ(load(*count, "0x7fffffff"), "");
    EXPECT_EQ(load(*count, "0"), "");
    // What is no number at all is said as such.
    for (const std::string value : {"four", "+4", "-", "0x", "4 4"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(load(*count, value), dir.file("hub.conf") +
                                           ":3: the value of nMAXInstallRequestCount in [UpdateFlags] is not a "
                                           "number: '" +
                                           value + "'");
    }
}

// Every key the table gives a value for (a default or a preset) is either
// read by the platform, whose reader then takes, from a file that leaves the
// key out, the value the table shows; or read by the host from the table
// itself; or read by the library, or has no preset of its own beside the
// table's default.
TEST_F(NXHubConfigurationTest, EveryPlatformPresetIsTheValueItsKeyTableRowShows)
{
    ASSERT_TRUE([&] {
        std::string error;
        return NXPlatformInfo::LoadConfiguration(dir.write("empty.conf", "; no keys\n"), error);
    }());
    const std::string base = dir.path();
    const auto below = [&base](const std::string& name) { return base + "/" + name; };
    const auto number = [](auto value) { return std::to_string(value); };
    const auto seconds = [](auto duration) {
        return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
    };
    const NXPlatformSettings platform = NXPlatformInfo::GetPlatformSettings();
    const NXNetSettings net = NXNetSettings::FromConfiguration();
    const NXLoginThrottleSettings throttle = NXLoginThrottleSettings::FromConfiguration();
    const NXWorkflowSettings workflow = NXWorkflowSettings::FromConfiguration();
    const EvUnidentifiedLogCapSettings logCap = EvUnidentifiedLogCapSettings::FromConfiguration();
    int oemId = -1;
    ASSERT_TRUE(NXPI_OEM().getOEMID(0, oemId, nullptr));

    // Key, what the platform's reader takes without it, and how the table's
    // text reads as that (a path below the base directory, or as it stands).
    struct Row {
        const char* key;
        std::string read;
        bool path = false;
    };
    const std::vector<Row> platformRows = {
        {"nDebugLevel", number(platform.debugLevel)},
        {"sLogDirectory", platform.logDirectory, true},
        {"sKeyFile", platform.keyFile, true},
        {"sRunDirectory", platform.runDirectory, true},
        {"sUploadDirectory", platform.uploadDirectory, true},
        {"sPreImageDirectory", platform.preImageDirectory, true},
        {"sCertificateDirectory", platform.certificateDirectory, true},
        {"nMaxLogXmlBytes", number(CNLogXmlLimit())},
        {"nMaxRefusedLogLinesPerAddress", number(logCap.maxLinesPerAddress)},
        {"nMaxRefusedLogLines", number(logCap.maxLines)},
        {"sTcpAddress", net.tcpAddress},
        {"nTcpPort", number(net.tcpPort)},
        {"nPlainTcp", number(net.plainTcp ? 1 : 0)},
        {"sLocalSocket", net.socketPath, true},
        {"nMaxTcpSessions", number(net.maxTcpSessions)},
        {"nMaxSessionsPerAddress", number(net.maxSessionsPerAddress)},
        {"nMaxHandshakesPerAddress", number(net.maxHandshakesPerAddress)},
        {"nHandshakeTimeout", seconds(net.limits.handshakeTimeout)},
        {"nMaxLocalSessions", number(net.maxLocalSessions)},
        {"nMaxFrameSize", number(net.limits.maxFrameSize)},
        {"nMaxAnswerSize", number(net.limits.maxAnswerSize)},
        {"nFrameBudget", number(net.frameBudget)},
        {"nFrameBudgetPerAddress", number(net.frameBudgetPerAddress)},
        {"nIdleTimeout", seconds(net.limits.idleTimeout)},
        {"nReceiveTimeout", seconds(net.limits.timeout)},
        {"nFirstFrameTimeout", seconds(net.limits.firstFrameTimeout)},
        {"nFrameTimeout", seconds(net.limits.frameTimeout)},
        {"nMinFrameRate", number(net.limits.minFrameRate)},
        {"nIpv6PrefixLength", number(net.ipv6PrefixLength)},
        {"nMaxUploadSize", number(net.limits.maxUploadSize)},
        {"nMaxUploadTotalSize", number(net.limits.maxUploadTotalSize)},
        // The session layer's readers are inside it; their presets are the
        // class's constants.
        {"nAsyncConnectTimeoutSeconds", number(NXInstallNetwork::kDefaultAsyncConnectSeconds)},
        {"nAsyncAnswerTimeoutSeconds", number(NXInstallNetwork::kDefaultAsyncAnswerSeconds)},
        {"nPushAnswerDeadlineSeconds", number(NXInstallNetwork::kDefaultPushAnswerDeadlineSeconds)},
        {"nClientConnectTimeoutSeconds", number(NXInstallNetwork::kDefaultClientConnectSeconds)},
        {"nClientAnswerTimeoutSeconds", number(NXInstallNetwork::kDefaultClientAnswerSeconds)},
        {"nPlainClientSessions", number(NXInstallNetwork::kDefaultPlainClientSessions)},
        {"nListMemoryBudget", number(NxMemoryTurns::kDefaultBudget)},
        {"sDirectory", workflow.directory, true},
        {"nTimeoutSeconds", number(workflow.timeoutSeconds)},
        // The configured own domain is the seeded one.
        {"nOrbisId", number(NX_LOCAL_ORBIS_ID)},
        {"nOemId", number(oemId)},
        {"nPasswordHashIterations", number(NX_PASSWORD_HASH_DEFAULT_ITERATIONS)},
        {"nLoginFreeFailures", number(throttle.freeFailures)},
        {"nLoginFailureDelay", seconds(throttle.firstDelay)},
        {"nLoginFailureDelayMax", seconds(throttle.maxDelay)},
        {"nLoginUserFailureDelayMax", seconds(throttle.userMaxDelay)},
        {"nLoginFailureMemory", seconds(throttle.memory)},
        // Read by the host into the database's options, whose preset it keeps.
        {"nMaxDbConnections", number(NXDBOpenOptions().maxConnections)},
    };
    // Read by the host from the table (NXHubKeyPreset, the work queue's
    // settings), by the library, or a default that the table alone gives:
    // the platform reads those as configured.
    const std::set<std::string> elsewhere = {"Host.nStopPushWait",
                                             "Host.nWorkQueueInterval",
                                             "Host.nWorkQueueRetry",
                                             "Host.nWorkQueueMaxAttempts",
                                             "Security.sAdminLogin",
                                             "Security.sAdminPasswordFile",
                                             "Database.sInstance",
                                             "Database.pAccess",
                                             "Database.pExecAccess",
                                             "Session.nNumberOfAsyncConnectionRetry",
                                             "Session.nAllowOlderClients",
                                             "UpdateFlags.nMaxSavedRequestsPerAddress",
                                             "UpdateFlags.nSavedRequestWorkerThreads",
                                             "UpdateFlags.nMaxThirdPartyPackagesPerClient",
                                             "Hubnode.nAllowDuplicateHostName",
                                             "Hubnode.nBlockClientOverride",
                                             "Hubnode.dForceClientOverride",
                                             "Hubnode.dAllowLaptopRepurposeByAdmin",
                                             "Platform.sInstance",
                                             "Platform.sBaseDirectory",
                                             "Hubnode.sClientName",
                                             "Hubnode.sHostName"};

    std::set<std::string> tied;
    for (const NXConfigKey& entry : NXHubConfigurationKeys()) {
        const char* shown = entry.defaultValue ? entry.defaultValue : entry.presetValue;
        const std::string name = std::string(entry.section) + "." + entry.key;
        if (!shown || elsewhere.count(name))
            continue;
        SCOPED_TRACE(name);
        const Row* row = nullptr;
        for (const Row& candidate : platformRows)
            if (candidate.key == std::string(entry.key))
                row = &candidate;
        ASSERT_NE(row, nullptr) << "a key with a value in the table and no reader tied to it";
        EXPECT_EQ(row->read, row->path ? below(shown) : std::string(shown));
        tied.insert(entry.key);
    }
    EXPECT_EQ(tied.size(), platformRows.size()) << "a row of the test names no key of the table";
}

TEST_F(NXHubConfigurationTest, TheWrittenConfigurationSaysEachNumberKeysRange)
{
    std::string text = NXHubDefaultConfiguration();
    // The comment lines as one text.
    for (std::size_t at; (at = text.find("\n; ")) != std::string::npos;)
        text.replace(at, 3, " ");
    EXPECT_NE(text.find("Takes 0 to 10.\nnDebugLevel = 1"), std::string::npos) << text;
    EXPECT_NE(text.find("Takes 0 to 65535.\nnTcpPort = 8410"), std::string::npos) << text;
    // A cut dump's line ends with a note and no count: the help says so.
    const std::size_t help = text.find("Bytes of one request, response or other XML dump");
    ASSERT_NE(help, std::string::npos) << text;
    const std::string logBound = text.substr(help, text.find("nMaxLogXmlBytes =", help) - help);
    EXPECT_NE(logBound.find("ends with \"[text left out]\""), std::string::npos) << logBound;
    EXPECT_EQ(logBound.find("how many"), std::string::npos) << logBound;
}

} // namespace
