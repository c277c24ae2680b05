// The key table of nxhubd's configuration: every number key has a range that
// holds its default, and the loader refuses a value just outside either end,
// naming the file, the line and the key.
#include "host/nxhubd/NXHubConfiguration.h"

#include "support/NXConfigurationGuard.h"
#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

#include <climits>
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

TEST_F(NXHubConfigurationTest, TheWrittenConfigurationSaysEachNumberKeysRange)
{
    std::string text = NXHubDefaultConfiguration();
    // The comment lines as one text.
    for (std::size_t at; (at = text.find("\n; ")) != std::string::npos;)
        text.replace(at, 3, " ");
    EXPECT_NE(text.find("Takes 0 to 10.\nnDebugLevel = 1"), std::string::npos) << text;
    EXPECT_NE(text.find("Takes 0 to 65535.\nnTcpPort = 8410"), std::string::npos) << text;
}

} // namespace
