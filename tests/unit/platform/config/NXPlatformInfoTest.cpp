/*
 * Checks how configuration files are parsed, looked up, replaced and turned into platform settings
 * and secrets. Tests write files into a directory of their own, load them with
 * NXPlatformInfo::LoadConfiguration and read them back through its static getters, which all work
 * on one store for the process. A successful load replaces that store as a whole and a refused one
 * leaves it alone. The password tests also need a key loaded into NXPassword before any secret can
 * be encrypted or read.
 */
#include "platform/config/NXPlatformInfo.h"

#include "platform/security/NXPassword.h"
#include "support/NXConfigurationGuard.h"
#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Each key stands for one way a value can be usable or unusable as a number; the table in the
// first test names the outcome of each.
const char* const kConfig = R"([UpdateFlags]
nMAXInstallRequestCount = 4
nHex = 0x1F
nBad = 12abc
nNegative = -1
nEmpty =
nHuge = 99999999999999999999999
sText = hello world
sEmpty =

[Dotted]
a.b = dotted
)";

class ConfigTest : public ::testing::Test {
protected:
    void load(const std::string& content, const std::string& name = "hub.conf")
    {
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(dir.write(name, content), error)) << error;
    }
    NXConfigurationGuard configuration;
    PlatformTestDir dir;
};

TEST_F(ConfigTest, ReadsKeepThePresetUnlessTheKeyHoldsAUsableValue)
{
    load(kConfig);
    // The getters return 1 when they wrote the output and 0 when they left it alone. A number must
    // be well formed to its end, so "12abc" fails as a number and still reads as text. An empty
    // value is a text but not a number, and only a missing key fails both ways. Section names are
    // case-sensitive: "updateflags" finds nothing.
    struct Case {
        const char* section;
        const char* key;
        int numberResult;
        unsigned long number; // after a preset of 77
        int stringResult;
        const char* text; // after a preset of "preset"
    } cases[] = {
        {"UpdateFlags", "nMAXInstallRequestCount", 1, 4, 1, "4"},
        {"UpdateFlags", "nHex", 1, 31, 1, "0x1F"},
        {"UpdateFlags", "nBad", 0, 77, 1, "12abc"},
        {"UpdateFlags", "nNegative", 0, 77, 1, "-1"},
        {"UpdateFlags", "nEmpty", 0, 77, 1, ""},
        {"UpdateFlags", "nHuge", 0, 77, 1, "99999999999999999999999"},
        {"UpdateFlags", "sText", 0, 77, 1, "hello world"},
        {"UpdateFlags", "sEmpty", 0, 77, 1, ""},
        {"UpdateFlags", "nMissing", 0, 77, 0, "preset"},
        {"updateflags", "nMAXInstallRequestCount", 0, 77, 0, "preset"},
        {"Session", "nNumberOfAsyncConnectionRetry", 0, 77, 0, "preset"},
        {"Dotted", "a.b", 0, 77, 1, "dotted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        // Both presets are set anew for each case, so a value left by an earlier case can't pass
        // for an untouched preset.
        unsigned long number = 77;
        std::string text = "preset";
        EXPECT_EQ(NXPlatformInfo::getNumber(c.section, c.key, &number), c.numberResult);
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(NXPlatformInfo::getString(c.section, c.key, text), c.stringResult);
        EXPECT_EQ(text, c.text);
    }
    // nHex holds a good number, so the 0 comes from the null output pointer alone.
    EXPECT_EQ(NXPlatformInfo::getNumber("UpdateFlags", "nHex", nullptr), 0);
}

TEST_F(ConfigTest, ABadFileIsRefusedAndTheStoreInUseStays)
{
    // This value has to survive every refused load below; it is read back at the end.
    load("[Hubnode]\nnAllowDuplicateHostName = 1\n");
    const struct {
        const char* name;
        const char* content;
        const char* says; // after "FILE:"
    } bad[] = {
        {"syntax.conf", "[Hubnode]\nthis line has no equals sign\n", "2: a line is [SECTION], KEY = VALUE"},
        {"duplicate-key.conf", "[Hubnode]\nnA = 1\nnA = 2\n", "3: key nA is given twice in [Hubnode]"},
        {"duplicate-section.conf", "[Hubnode]\nnA = 1\n[Hubnode]\nnB = 2\n", "3: section [Hubnode] is given twice"},
        {"open-section.conf", "[Hubnode\nnA = 1\n", "1: a section line is [NAME]"},
        {"key first.conf", "; a comment\nnA = 1\n", "2: key nA stands before the first section"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.name);
        std::string error;
        const std::string path = dir.write(b.name, b.content);
        EXPECT_FALSE(NXPlatformInfo::LoadConfiguration(path, error));
        EXPECT_EQ(error.rfind(path + ":" + b.says, 0), 0u) << error;
    }
    std::string error;
    EXPECT_FALSE(NXPlatformInfo::LoadConfiguration(dir.file("missing.conf"), error));
    EXPECT_FALSE(error.empty());

    unsigned long value = 0;
    EXPECT_EQ(NXPlatformInfo::getNumber("Hubnode", "nAllowDuplicateHostName", &value), 1);
    EXPECT_EQ(value, 1u);
}

TEST_F(ConfigTest, ASchemaChecksNumbersWarnsAboutWhatItDoesNotListAndFillsDefaults)
{
    // The fourth field is the default that fills a missing key. nStopPushWait has nullptr there
    // and its "5" only in the field after it, so the store gets no value for it.
    const std::vector<NXConfigKey> schema = {
        {"Network", "nTcpPort", NXConfigKind::Number, "8410", nullptr, "", 0, 65535},
        {"Network", "sTcpAddress", NXConfigKind::Text, "127.0.0.1", nullptr, ""},
        {"Network", "nIdleTimeout", NXConfigKind::Number, "60", nullptr, "", 0, 3600},
        {"Database", "pAccess", NXConfigKind::Secret, "", nullptr, ""},
        {"Host", "nStopPushWait", NXConfigKind::Number, nullptr, "5", "", 0, 3600},
    };
    // A ';' starts a comment at the value's start or after a space only.
    const std::string path = dir.write("hub.conf", "[Network]\nnTcpPort = 0x10 ; a port\nsTcpAddress = a;b\n"
                                                   "nIdleTimeout = ; none\nnTcpPrt = 1\n\n[Other]\nsX = 1\n");
    std::string error;
    std::vector<std::string> warnings;
    // The ';' right after "= " starts a comment and leaves nIdleTimeout empty. Under a schema an
    // empty number refuses the whole file, where a load without one accepts it and getNumber
    // merely returns 0.
    EXPECT_FALSE(NXPlatformInfo::LoadConfiguration(path, schema, error, warnings));
    EXPECT_EQ(error, path + ":4: the value of nIdleTimeout in [Network] is not a number: ''");

    dir.write("hub.conf", "[Network]\nnTcpPort = 0x10 ; a port\nsTcpAddress = a;b\nnTcpPrt = 1\n\n[Other]\nsX = 1\n");
    // The list is compared as a whole below, so nothing from the refused load may remain in it.
    warnings.clear();
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(path, schema, error, warnings)) << error;
    EXPECT_EQ(warnings, (std::vector<std::string>{path + ":4: unknown key nTcpPrt in [Network]: it is not read",
                                                  path + ":6: unknown section [Other]: its keys are not read"}));
    unsigned long number = 0;
    std::string text;
    EXPECT_EQ(NXPlatformInfo::getNumber("Network", "nTcpPort", &number), 1);
    EXPECT_EQ(number, 16u);
    EXPECT_EQ(NXPlatformInfo::getString("Network", "sTcpAddress", text), 1);
    EXPECT_EQ(text, "a;b");
    // What the file leaves out: the schema's default, or nothing where the
    // reader's preset applies.
    EXPECT_EQ(NXPlatformInfo::getNumber("Network", "nIdleTimeout", &number), 1);
    EXPECT_EQ(number, 60u);
    EXPECT_EQ(NXPlatformInfo::getString("Database", "pAccess", text), 1);
    EXPECT_EQ(text, "");
    // The 0 tells the reader to keep its own preset; the default of "" for pAccess, by contrast,
    // counts as a value and returns 1.
    EXPECT_EQ(NXPlatformInfo::getNumber("Host", "nStopPushWait", &number), 0);
}

TEST_F(ConfigTest, AReloadReplacesTheWholeStore)
{
    load("[A]\nsOne = 1\nsTwo = 2\n", "first.conf");
    load("[A]\nsTwo = second\n", "second.conf");
    std::string value = "preset";
    // sOne was only in the first file. Finding it here would mean that the second load had merged
    // into the store.
    EXPECT_EQ(NXPlatformInfo::getString("A", "sOne", value), 0);
    EXPECT_EQ(value, "preset");
    EXPECT_EQ(NXPlatformInfo::getString("A", "sTwo", value), 1);
    EXPECT_EQ(value, "second");
}

TEST_F(ConfigTest, ReadersDuringReloadsSeeOneFileOrTheOther)
{
    std::string first = dir.write("first.conf", "[A]\nsValue = first\n");
    std::string second = dir.write("second.conf", "[A]\nsValue = second\n");
    std::string error;
    // Loaded before the readers start, since a reader that found no sValue at all would count as a
    // failure.
    ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(first, error));

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                std::string value;
                // Each read must find the key and one whole value. An emptied store in the middle
                // of a reload would show as a result other than 1. The threads only count, and the
                // check is made after they have ended.
                if (NXPlatformInfo::getString("A", "sValue", value) != 1 || (value != "first" && value != "second"))
                    ++unexpected;
            }
        });
    // Odd rounds load the first file and even rounds the second, so each reload changes the value
    // the readers see.
    for (int i = 0; i < 200; ++i)
        NXPlatformInfo::LoadConfiguration(i % 2 ? first : second, error);
    // Has to be set before the joins, because the readers loop until they see it.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(unexpected, 0);
}

TEST_F(ConfigTest, PlatformPathsDefaultBelowTheConfigurationDirectory)
{
    load("[Hubnode]\nsClientName = hub\n");
    // Nothing is set under [Platform], so every path derives from the directory that holds
    // hub.conf.
    NXPlatformSettings settings = NXPlatformInfo::GetPlatformSettings();
    EXPECT_EQ(settings.baseDirectory, dir.path());
    EXPECT_EQ(settings.logDirectory, dir.file("log"));
    EXPECT_EQ(settings.keyFile, dir.file("domain.key"));
    EXPECT_EQ(settings.runDirectory, dir.file("run"));
    EXPECT_EQ(settings.debugLevel, 1);
}

TEST_F(ConfigTest, PlatformPathsFollowTheirSettings)
{
    load("[Platform]\nsBaseDirectory = service\nsLogDirectory = /var/log/nx\nsKeyFile = keys/k\n"
         "nDebugLevel = 3\n");
    // Relative paths resolve in two steps: sBaseDirectory against the directory of the
    // configuration file, then the others against that base. So "keys/k" becomes service/keys/k,
    // the unset run directory becomes service/run, and the absolute log directory stays as given.
    NXPlatformSettings settings = NXPlatformInfo::GetPlatformSettings();
    EXPECT_EQ(settings.baseDirectory, dir.file("service"));
    EXPECT_EQ(settings.logDirectory, "/var/log/nx");
    EXPECT_EQ(settings.keyFile, dir.file("service/keys/k"));
    EXPECT_EQ(settings.runDirectory, dir.file("service/run"));
    EXPECT_EQ(settings.debugLevel, 3);
}

// Secrets of the configuration come out in the version-3 form, whichever
// form the file holds.
class ConfigPasswordTest : public ConfigTest {
protected:
    void SetUp() override
    {
        std::string error;
        // The file must exist before it can be loaded, and the key must be loaded before run()
        // encrypts anything. A failed assertion in SetUp keeps the test body from running.
        ASSERT_EQ(NXPassword::CreateKeyFileIfMissing(dir.file("domain.key"), error), NXPW_E_NONE) << error;
        ASSERT_EQ(NXPassword::LoadKeyFile(dir.file("domain.key"), error), NXPW_E_NONE) << error;
    }
    // The key is loaded and unloaded by static calls and so outlives the fixture; it would
    // otherwise still be there for later tests.
    void TearDown() override { NXPassword::UnloadKey(); }

    // Passes one text through encrypt, encryptV8 or decrypt, which share a signature. These return
    // non-zero for success, while the key file calls compare with NXPW_E_NONE.
    static std::string run(int (NXPassword::*operation)(const char*, char*, unsigned long*), const std::string& in)
    {
        NXPassword password(0);
        char buffer[512] = {};
        // Offers 511 of the 512 zeroed bytes, which leaves a terminator for the string built from
        // the buffer.
        unsigned long length = sizeof buffer - 1;
        EXPECT_NE((password.*operation)(in.c_str(), buffer, &length), 0) << password.getLastError();
        return buffer;
    }
};

TEST_F(ConfigPasswordTest, StoredSecretsComeOutInVersion3Form)
{
    std::string v3 = run(&NXPassword::encrypt, "sa-secret");
    std::string v8 = run(&NXPassword::encryptV8, "exec-secret");
    load("[Database]\npACCESS = " + v3 + "\npEXECACCESS = " + v8 + "\npEmpty =\npPlain = not-encrypted\n");

    std::string value = "preset";
    ASSERT_EQ(NXPlatformInfo::getPasswordAsV3("Database", "pACCESS", value), 1);
    EXPECT_EQ(value.rfind("{NXPW3}", 0), 0u);
    // Decrypting shows that the secret itself is intact, which the prefix alone would not; for the
    // version-8 value below it also proves the conversion.
    EXPECT_EQ(run(&NXPassword::decrypt, value), "sa-secret");

    ASSERT_EQ(NXPlatformInfo::getPasswordAsV3("Database", "pEXECACCESS", value), 1);
    EXPECT_EQ(value.rfind("{NXPW3}", 0), 0u);
    EXPECT_EQ(run(&NXPassword::decrypt, value), "exec-secret");

    // An empty entry is a valid empty secret: the call succeeds and overwrites the value left from
    // the read before.
    EXPECT_EQ(NXPlatformInfo::getPasswordAsV3("Database", "pEmpty", value), 1);
    EXPECT_EQ(value, "");

    value = "preset";
    // Text that isn't encrypted is refused, not handed out as it stands, and the caller's value is
    // kept just as for a missing key.
    EXPECT_EQ(NXPlatformInfo::getPasswordAsV3("Database", "pPlain", value), 0);
    EXPECT_EQ(NXPlatformInfo::getPasswordAsV3("Database", "pMissing", value), 0);
    EXPECT_EQ(value, "preset");

    // pACCESS was readable above and is already in version-3 form, yet without the key it fails
    // too, and the preset stays.
    NXPassword::UnloadKey();
    EXPECT_EQ(NXPlatformInfo::getPasswordAsV3("Database", "pACCESS", value), 0);
    EXPECT_EQ(value, "preset");
}

} // namespace
