// The library's logger: levels, the fallback file, masked XML dumps, markers
// and concurrent writers, on real files.
#include "foundation/NXInstallLog.h"

#include "foundation/NXInstallUtils.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvDebug.h"
#include "platform/message/CNMessageCodecAccess.h"
#include "platform/message/CNMessageSchema.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "support/NxLogFile.h"
#include "support/TempDirTest.h"

#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, std::size_t),
                                                         void (*)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#endif
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path)
{
    EvDebug::FlushAll(); // the platform log's gathered lines
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class KelLogTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        m_logDir = m_dir + "/log";
        m_fallbackDir = m_dir + "/fallback";
        fs::create_directory(m_logDir);
        fs::create_directory(m_fallbackDir);
        NXKelLog::SetFallbackDirectory(m_fallbackDir);
        NXPI_Focus::setFocus("");
        EvDebug::Configure(m_logDir, 1);
    }
    void TearDown() override
    {
        NXPI_Focus::setFocus("");
        EvDebug::Configure("", 1);
        NXKelLog::SetFallbackDirectory("");
        TempDirTest::TearDown();
    }

    // An installation instance is current: loggers set up the platform log.
    void usePlatformLog(int debugLevel = 1) { useLog(true, debugLevel); }

    // The platform log (an instance is current) or the fallback file (none is).
    void useLog(bool platform, int debugLevel = 1)
    {
        NXPI_Focus::setFocus(platform ? "Instance001" : "");
        EvDebug::Configure(m_logDir, debugLevel);
    }
    std::vector<std::string> texts(bool platform) const { return platform ? platformTexts() : fallbackTexts(); }

    std::string fallbackFile() const { return m_fallbackDir + "/NxInstallMgrPreInstall.log"; }

    // Texts of the platform log's lines (after time, process, thread, level
    // and job id).
    std::vector<std::string> platformTexts(const std::string& file = "NxInstallMgr.log") const
    {
        std::vector<std::string> texts;
        for (const std::string& line : nxLogLines(m_logDir + "/" + file)) {
            std::size_t at = 0;
            for (int field = 0; field < 6 && at != std::string::npos; ++field)
                at = line.find(' ', at) + 1;
            texts.push_back(line.substr(at));
        }
        return texts;
    }

    // Texts of the fallback file's records, each checked for its head.
    std::vector<std::string> fallbackTexts() const
    {
        const std::string head = std::to_string(getppid()) + "  " + std::to_string(getpid()) + "  ";
        std::vector<std::string> texts;
        for (const std::string& line : nxLogLines(fallbackFile())) {
            EXPECT_EQ(line.compare(0, head.size(), head), 0) << line;
            texts.push_back(line.size() > head.size() + 20 ? line.substr(head.size() + 20) : "");
        }
        return texts;
    }

    // [Platform] nMaxLogXmlBytes set to `bound` until the guard returned goes.
    std::shared_ptr<void> useLogXmlLimit(std::size_t bound)
    {
        std::shared_ptr<void> restore(nullptr, [saved = NXPlatformInfo::CurrentConfiguration()](void*) {
            NXPlatformInfo::RestoreConfiguration(saved);
        });
        std::string error;
        EXPECT_TRUE(NXPlatformInfo::LoadConfiguration(
            writeFile("bound.conf", "[Platform]\nnMaxLogXmlBytes = " + std::to_string(bound) + "\n"), error))
            << error;
        EXPECT_EQ(CNLogXmlLimit(), bound);
        return restore;
    }

    static bool contains(const std::vector<std::string>& texts, const std::string& text)
    {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    std::string m_logDir;
    std::string m_fallbackDir;
};

TEST_F(KelLogTest, LevelsAndTheDisabledFlagDecideWhatIsWritten)
{
    const struct {
        bool platform;
        bool disabled;
        int debugLevel;
        int level;
        bool written;
    } cases[] = {
        {true, false, 1, 0, true}, {true, false, 1, 2, false}, {true, false, 3, 3, true},  {true, false, 1, -1, true},
        {true, true, 3, 0, false}, {true, true, 3, 2, false},  {true, true, 3, -1, true},  {true, true, 4, 0, true},
        {true, true, 4, -1, true}, {false, false, 1, 3, true}, {false, true, 3, 0, false}, {false, true, 3, -1, true},
        {false, true, 4, 2, true},
    };
    int number = 0;
    for (const auto& c : cases) {
        const std::string text = "case " + std::to_string(++number);
        SCOPED_TRACE(text);
        useLog(c.platform, c.debugLevel);
        NXKelLog log("");
        log.SetLoggingDisabled(c.disabled);
        log.LogMessageV("LevelTest", c.level, "%s", text.c_str());
        EXPECT_EQ(log.isInitialized(), c.platform && !(c.disabled && c.level != -1 && c.debugLevel <= 3));
        EXPECT_EQ(contains(texts(c.platform), text), c.written);
    }
}

TEST_F(KelLogTest, WithoutAnInstanceLinesGoToTheFallbackFile)
{
    NXKelLog log("NxInstallMgr");
    log.LogMessageV("Fallback", 0, "client [%s] has %d packages", "c1", 3);
    log.LogMessage("Fallback", 2, "100% done, no format read");
    EXPECT_FALSE(log.isInitialized());

    auto lines = nxLogLines(fallbackFile());
    ASSERT_EQ(lines.size(), 2u);
    // "<parent pid>  <pid>  yyyy/mm/dd hh:mm:ss <text>"
    const std::string head = std::to_string(getppid()) + "  " + std::to_string(getpid()) + "  ";
    ASSERT_EQ(lines[0].compare(0, head.size(), head), 0) << lines[0];
    const std::string stamp = lines[0].substr(head.size(), 20);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const char shape = "dddd/dd/dd dd:dd:dd "[i];
        EXPECT_TRUE(shape == 'd' ? std::isdigit(static_cast<unsigned char>(stamp[i])) != 0 : stamp[i] == shape)
            << lines[0];
    }
    EXPECT_EQ(fallbackTexts(), (std::vector<std::string>{"client [c1] has 3 packages", "100% done, no format read"}));

    struct stat st {};
    ASSERT_EQ(::stat(fallbackFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KelLogTest, AFallbackLineKeepsAtMost20279Characters)
{
    NXKelLog log("");
    const std::size_t lengths[] = {20278, 20279, 20280, 30000};
    for (std::size_t length : lengths)
        log.LogMessageV("Long", 0, "%s", std::string(length, 'a' + static_cast<char>(length % 7)).c_str());
    auto texts = fallbackTexts();
    ASSERT_EQ(texts.size(), std::size(lengths));
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], std::string(std::min<std::size_t>(lengths[i], 20279), 'a' + lengths[i] % 7)) << lengths[i];
}

// The fallback file lies in a directory others may write to: whatever is
// found there under its name and is not our own regular file is not written.
TEST_F(KelLogTest, TheFallbackFileIsNeverALinkAFifoOrAnotherUsersFile)
{
    const std::string target = m_dir + "/target";
    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    const Case cases[] = {
        {"link to a file of ours", [&] { ASSERT_EQ(::symlink(target.c_str(), fallbackFile().c_str()), 0); }},
        {"fifo without a reader", [&] { ASSERT_EQ(::mkfifo(fallbackFile().c_str(), 0600), 0); }},
        {"directory", [&] { ASSERT_EQ(::mkdir(fallbackFile().c_str(), 0700), 0); }},
        {"file of another user",
         [&] {
             std::ofstream(fallbackFile()) << "theirs\n";
             if (::chown(fallbackFile().c_str(), 65534, 65534) != 0)
                 GTEST_SKIP() << "cannot give a file to another user here";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(target, std::ios::trunc) << "target\n";
        fs::remove_all(fallbackFile());
        c.prepare();
        if (HasFatalFailure() || IsSkipped())
            return;
        NXKelLog log("");
        auto done = std::async(std::launch::async, [&] { log.LogMessage("Refused", -1, "must not be written"); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the write hangs";
        EXPECT_EQ(readAll(target), "target\n");
        if (fs::is_regular_file(fallbackFile())) {
            EXPECT_EQ(readAll(fallbackFile()).find("must not be written"), std::string::npos);
        }
        EXPECT_EQ(log.LogMessagePreInstall("direct\n"), 0);
    }
}

TEST_F(KelLogTest, WithAnInstanceLinesGoToThePlatformLogWithTheJobId)
{
    usePlatformLog();
    {
        NXKelLog log("");
        log.SetJobID(4711);
        log.LogMessageV("Platform", 0, "client [%s]", "c1");
        EXPECT_TRUE(log.isInitialized());
        // Set up once: a new name takes no effect any more.
        log.SetLogFileName("Other");
        log.LogMessage("Platform", -1, "second");
    }
    auto lines = nxLogLines(m_logDir + "/NxInstallMgr.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" 0 4711 client [c1]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" -1 4711 second"), std::string::npos) << lines[1];
    EXPECT_FALSE(fs::exists(m_logDir + "/Other.log"));
    EXPECT_FALSE(fs::exists(fallbackFile()));

    NXKelLog named("NxCustom");
    named.LogMessage("Platform", 0, "custom");
    EXPECT_EQ(platformTexts("NxCustom.log"), std::vector<std::string>{"custom"});
}

TEST_F(KelLogTest, SetUpIsRetriedUntilThePlatformLogCanBeUsed)
{
    NXKelLog log("");
    log.LogMessage("Retry", 0, "before");
    EXPECT_FALSE(log.isInitialized());
    // An instance, but the platform has no log directory yet.
    NXPI_Focus::setFocus("Instance001");
    EvDebug::Configure("", 1);
    log.LogMessage("Retry", 0, "refused");
    EXPECT_FALSE(log.isInitialized());
    EXPECT_EQ(fallbackTexts(), (std::vector<std::string>{"before", "refused"}));

    usePlatformLog();
    log.LogMessage("Retry", 0, "after");
    EXPECT_TRUE(log.isInitialized());
    // The name kept from the failed attempts is the fallback path; its file
    // name is used inside the log directory.
    EXPECT_EQ(platformTexts("NxInstallMgrPreInstall.log"), std::vector<std::string>{"after"});
}

// ---- XML dumps -----------------------------------------------------------------

TEST_F(KelLogTest, XmlTextIsMaskedAtEveryMarker)
{
    usePlatformLog();
    const struct {
        const char* what;
        const char* xml;
        const char* logged;
    } cases[] = {
        {"password before another attribute", R"(<a password="secret" name="x"/>)",
         R"(<a password="********" name="x"/>)"},
        {"two passwords, the first long, the second close after it",
         R"(<a password="abcdefghijklmnop" password="p2" b="c"/>)",
         R"(<a password="********" password="********" b="c"/>)"},
        {"passwords in two elements", R"(<a password="longer-than-eight" x="1"/><b password="p2" y="2"/>)",
         R"(<a password="********" x="1"/><b password="********" y="2"/>)"},
        {"password last", R"(<a name="x" password="secret"/><b c="d">tail</b>)",
         R"(<a name="x" password="********"/><b c="d">tail</b>)"},
        {"empty value", R"(<a password="" b="c"/>)", R"(<a password="********" b="c"/>)"},
        {"clientPassword, pAccess, pExecAccess", R"(<a clientPassword="k1" pAccess="k2" pExecAccess="k3" z="1"/>)",
         R"(<a clientPassword="********" pAccess="********" pExecAccess="********" z="1"/>)"},
        {"secret fields of the schema", R"(<o authcode="AC-1234" n="1"/><e GUID="1f0e-22" m="2"/>)",
         R"(<o authcode="********" n="1"/><e GUID="********" m="2"/>)"},
        {"names that look secret, in any case", R"(<a Password="v1" apiToken="v2" dbSecret="v3" b="c"/>)",
         R"(<a Password="********" apiToken="********" dbSecret="********" b="c"/>)"},
        {"single quotes and blanks around =", R"(<a password = 'secret' b="c"/><d pAccess='k'/>)",
         R"(<a password="********" b="c"/><d pAccess="********"/>)"},
        // A text that holds a marker attribute has its value masked, to the
        // end of the text when its quote does not close.
        {"a marker inside text does not uncover the secret",
         R"(<ext><note> password="</note><cred password="TOPSECRET-1"/></ext>)",
         R"(<ext><note> password="********</note><cred password="********"/></ext>)"},
        {"secrets in element form", R"(<c><password>x1</password><authToken><v>x2</v></authToken><n>y</n></c>)",
         R"(<c><password>********</password><authToken>********</authToken><n>y</n></c>)"},
        {"every value inside a secret element", R"(<credential user="u" pin="1"/>)",
         R"(<credential user="********" pin="********"/>)"},
        {"not well-formed: masked by scanning", R"(<a password="secret" b="c">)", R"(<a password="********" b="c">)"},
        {"not well-formed, single quotes and blanks around =", R"(<a password = 'secret' b="c"><d pAccess='k'>)",
         R"(<a password = '********' b="c"><d pAccess='********'>)"},
        {"not well-formed, a single-quoted value without its end", R"(<a n="1"><b clientPassword ='tail-secret)",
         R"(<a n="1"><b clientPassword ='********)"},
        {"a document held escaped in a value",
         R"(<o outputXML="&lt;r password=&quot;p1&quot; n=&quot;a&amp;amp;b&quot;/&gt;" k="1"/>)",
         R"(<o outputXML="&lt;r password=&quot;********&quot; n=&quot;a&amp;amp;b&quot;/>" k="1"/>)"},
        {"escaped markup that does not parse is masked whole", R"(<o v="&lt;r password=&quot;p1" k="1"/>)",
         R"(<o v="********" k="1"/>)"},
    };
    NXKelLog log("");
    for (const auto& c : cases)
        EXPECT_EQ(log.LogXMLString("Mask", c.xml, 0, NX_XML_PLAIN), 0) << c.what;
    auto texts = platformTexts();
    ASSERT_EQ(texts.size(), std::size(cases));
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], cases[i].logged) << cases[i].what;
}

TEST_F(KelLogTest, XmlDumpsCarryThePrefixOfTheirKind)
{
    const struct {
        int kind;
        const char* prefix;
    } kinds[] = {{NX_XML_REQUEST, "XML Request :"},
                 {NX_XML_RESPONSE, "XML Response :"},
                 {NX_XML_PLAIN, ""},
                 {NX_XML_SP_INPUT, "Stored Procedure Input :"},
                 {NX_XML_SP_OUTPUT, "Stored Procedure Output :"},
                 {9, ""}};
    for (bool platform : {true, false}) {
        SCOPED_TRACE(platform ? "platform log" : "fallback file");
        useLog(platform);
        NXKelLog log("");
        for (const auto& k : kinds)
            log.LogXMLString("Kinds", "<k n=\"" + std::to_string(k.kind) + "\"/>\n", 0, k.kind);
        auto written = texts(platform);
        ASSERT_EQ(written.size(), std::size(kinds));
        for (std::size_t i = 0; i < written.size(); ++i)
            EXPECT_EQ(written[i], std::string(kinds[i].prefix) + "<k n=\"" + std::to_string(kinds[i].kind) + "\"/>");
    }
}

TEST_F(KelLogTest, LogXmlOfAMessage)
{
    usePlatformLog(3);
    NXKelLog log("");
    NXInstallManager::ClientSetup request;
    request.setstring(NXInstallManager::ClientSetup::hubnodeName, "hub01");
    // Level 3 dumps are not written.
    EXPECT_EQ(log.LogXML("Msg", &request, 3, NX_XML_REQUEST), 0);
    EXPECT_TRUE(platformTexts().empty());

    EXPECT_EQ(log.LogXML("Msg", &request, 2, NX_XML_REQUEST), 0);
    EXPECT_EQ(log.LogXML("Msg", static_cast<const CNMessageBase*>(nullptr), 2, NX_XML_REQUEST), -1);
    EXPECT_EQ(log.LogXML("Msg", static_cast<const char*>(nullptr), 2, NX_XML_REQUEST), -1);
    // XML cannot carry a NUL character: the encoder refuses the message.
    request.setstring(NXInstallManager::ClientSetup::instanceName, std::string("a\0b", 3));
    EXPECT_EQ(log.LogXML("Msg", &request, 2, NX_XML_REQUEST), -1);

    EXPECT_EQ(platformTexts(),
              (std::vector<std::string>{"XML Request :<NXInstallManager_ClientSetup hubnodeName=\"hub01\"/>",
                                        "Invalid input XML", "Invalid input XML",
                                        "Failed to serialize XML, check XML format error " +
                                            std::to_string(CN_CODEC_BAD_CONTENT)}));
}

// A request that carries every kind of secret is dumped as a message and as
// text, to the platform log and to the fallback file: no secret reaches any
// file.
TEST_F(KelLogTest, NoSecretOfARequestReachesAnyLogFile)
{
    const std::vector<std::string> secrets = {
        "SECRET-client-password", "SECRET-account-password", "SECRET-authcode",    "SECRET-sql-access",
        "SECRET-sql-exec-access", "SECRET-document-access",  "SECRET-client-guid", "SECRET-unknown-client-password",
        "SECRET-kept-element",    "SECRET-single-quoted",    "SECRET-evasion",     "SECRET-element-form",
    };
    const std::string xml =
        "<NXInstallManager_ClientSetup operationType=\"0\" hubnodeName=\"hub01\">"
        "<clientAuthentication><userAccount userName=\"installer\" password=\"SECRET-account-password\"/>"
        "</clientAuthentication>"
        "<hubnodeInfo><sqlInfo instanceName=\"sql1\" pAccess=\"SECRET-sql-access\" "
        "pExecAccess=\"SECRET-sql-exec-access\"/>"
        "<documentDbInfo instanceName=\"doc1\" pAccess=\"SECRET-document-access\" port=\"27017\"/></hubnodeInfo>"
        "<clients clientOperationType=\"0\" clientPassword=\"SECRET-unknown-client-password\">"
        "<clientInfo><client password=\"SECRET-client-password\">"
        "<clientEntity clientName=\"web01\" GUID=\"SECRET-client-guid\"/></client></clientInfo>"
        "<vault password=\"SECRET-kept-element\" note=\"n\"/><legacy password='SECRET-single-quoted'/>"
        "<ext><note> password=\"</note><cred password=\"SECRET-evasion\"/></ext>"
        "<password>SECRET-element-form</password>"
        "</clients>"
        "<organization authcode=\"SECRET-authcode\"/>"
        "</NXInstallManager_ClientSetup>";
    NXInstallManager::ClientSetup request;
    std::string error;
    ASSERT_EQ(request.unserialize(xml, {}, &error), CN_CODEC_OK) << error;

    for (bool platform : {true, false}) {
        useLog(platform, 4);
        NXKelLog log("");
        EXPECT_EQ(log.LogXML("Secrets", &request, 2, NX_XML_REQUEST), 0);
        EXPECT_EQ(log.LogXML("Secrets", &request, -1, NX_XML_RESPONSE), 0);
        EXPECT_EQ(log.LogXMLString("Secrets", xml, 2, NX_XML_REQUEST), 0);
        EXPECT_EQ(log.LogXML("Secrets", xml.c_str(), 0, NX_XML_PLAIN), 0);
    }

    std::size_t files = 0;
    bool sawPlainValue = false;
    for (const auto& entry : fs::recursive_directory_iterator(m_dir)) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        const std::string content = readAll(entry.path().string());
        sawPlainValue = sawPlainValue || content.find("hubnodeName=\"hub01\"") != std::string::npos;
        EXPECT_NE(content.find("********"), std::string::npos) << entry.path();
        for (const std::string& secret : secrets)
            EXPECT_EQ(content.find(secret), std::string::npos) << secret << " in " << entry.path();
    }
    EXPECT_EQ(files, 2u);
    EXPECT_TRUE(sawPlainValue) << "the dumps kept the request's other values";
}

// Markup carried inside a value or a text holds secrets that a parse sees
// only as text: each embedding and each escaping, logged as text and as a
// message, and in the codec's masked encoding itself, leaves no secret in the
// log.
TEST_F(KelLogTest, SecretsInMarkupCarriedInsideValuesAreMaskedOnEveryPath)
{
    const std::string top = "NXInstallManager_ClientSetup";
    const struct {
        const char* what;
        std::string attributes; // of the top element, after its plain one
        std::string content;    // of the top element
    } cases[] = {
        {"escaped document in a field value", R"( instanceName="&lt;b password=&quot;SECRET-1&quot;/&gt;")", ""},
        {"escaped document in an attribute the schema does not know",
         R"( notes="&lt;b password=&quot;SECRET-2&quot;/&gt;")", ""},
        {"references by number", R"( instanceName="&#60;b password=&#34;SECRET-3&#34;/&#62;")", ""},
        {"element text", "", R"(<a>&lt;b password=&quot;SECRET-4&quot;/&gt;</a>)"},
        {"CDATA", "", R"(<a><![CDATA[<b password="SECRET-5"/>]]></a>)"},
        {"element form in CDATA", "", R"(<a><![CDATA[<password>SECRET-6</password>]]></a>)"},
        {"element form escaped in text", "", R"(<a>&lt;password&gt;SECRET-7&lt;/password&gt;</a>)"},
        {"escaped twice", R"( instanceName="&amp;lt;b password=&amp;quot;SECRET-8&amp;quot;/&amp;gt;")", ""},
        {"escaped twice in text", "", R"(<a>&amp;lt;b clientPassword=&amp;quot;SECRET-9&amp;quot;/&amp;gt;</a>)"},
        {"raw '<' inside a value", R"( notes="<b password='SECRET-10'/>")", ""},
    };
    for (bool platform : {true, false}) {
        useLog(platform, 4);
        NXKelLog log("");
        for (const auto& c : cases) {
            const std::string xml = "<" + top + " hubnodeName=\"hub01\"" + c.attributes +
                                    (c.content.empty() ? "/>" : ">" + c.content + "</" + top + ">");
            EXPECT_EQ(log.LogXMLString("Embedded", xml, 0, NX_XML_REQUEST), 0) << c.what;
            NXInstallManager::ClientSetup request;
            std::string error;
            ASSERT_EQ(request.unserialize(xml, {}, &error), CN_CODEC_OK) << c.what << ": " << error;
            EXPECT_EQ(log.LogXML("Embedded", &request, 0, NX_XML_REQUEST), 0) << c.what;
            std::string masked;
            ASSERT_EQ(request.serialize(masked, {.maskSecrets = true, .indent = false}, nullptr), CN_CODEC_OK);
            EXPECT_EQ(masked.find("SECRET-"), std::string::npos) << c.what << ": " << masked;
        }
    }
    for (bool platform : {true, false}) {
        const std::vector<std::string> written = texts(platform);
        EXPECT_EQ(written.size(), 2 * std::size(cases));
        for (const std::string& line : written) {
            EXPECT_EQ(line.find("SECRET-"), std::string::npos) << line;
            EXPECT_NE(line.find("hub01"), std::string::npos) << "the rest stays readable: " << line;
        }
    }
}

// ---- Secrets carried inside values and texts ------------------------------------------

// XML escaping of a text, as content (`quotes` false) or as an attribute value.
std::string escaped(const std::string& text, bool quotes = true)
{
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"' && quotes)
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// The same, every character written as a reference by number (ampersands
// too, so a second escaping gives "&#38;#60;").
std::string escapedByNumber(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&' || c == '<' || c == '>' || c == '"')
            out += "&#" + std::to_string(static_cast<int>(c)) + ";";
        else
            out += c;
    }
    return out;
}

// The same, with blanks (tab, line end, CR) written as references, as the
// masking writes them when it re-escapes a document.
std::string escapedWithBlanks(const std::string& text)
{
    std::string out;
    for (char c : escaped(text)) {
        if (c == '\t')
            out += "&#9;";
        else if (c == '\n')
            out += "&#10;";
        else if (c == '\r')
            out += "&#13;";
        else
            out += c;
    }
    return out;
}

// How a carried document stands in the value that carries it.
enum class CarriedForm {
    AsIs,
    Once,
    Twice,
    ByNumber,
    StrayLess,
    RefusedReference,
    BlankReferences,
    Prefixed,
    CutShort,
    // Secrets that the scan of text that does not parse must find: an
    // element's content whatever it holds, names written with references or
    // letters beyond ASCII, and names with their values written without
    // markup.
    CDataInText,
    ElementInside,
    CommentBefore,
    EscapedLessInside,
    HexUpperElement,
    HexLowerElement,
    NameByReference,
    NameByHexReference,
    NonAsciiName,
    OnlyAComment,
    OptionWithEquals,
    SettingWithColon,
    JsonMember,
    DoubleDashOption
};

// A piece of a request holding secret `s` as marker attributes and marker
// elements (names the schema marks secret, names the logger masks, names
// that look secret), `prefix` on every name.
std::string carriedDocument(const std::string& s, const std::string& prefix = "", const std::string& blank = "")
{
    const std::string p = prefix.empty() ? "" : prefix + ":";
    return "<" + p + "q" + (prefix.empty() ? "" : " xmlns:" + prefix + "=\"urn:x\"") + " n=\"1\" " + p +
           "userPassword" + blank + "=" + blank + "\"" + s + "-a\" " + p + "pAccess=\"" + s + "-b\"><" + p +
           "password>" + s + "-c</" + p + "password><" + p + "sessionToken>" + s + "-d</" + p + "sessionToken><" + p +
           "authcode>" + s + "-e</" + p + "authcode></" + p + "q>";
}

// The value (as it reads) that carries `s` in the form `form`.
std::string carriedValue(CarriedForm form, const std::string& s)
{
    const std::string document = carriedDocument(s);
    switch (form) {
    case CarriedForm::AsIs:
        return document;
    case CarriedForm::Once:
        return escaped(document);
    case CarriedForm::Twice:
        return escaped(escaped(document));
    case CarriedForm::ByNumber:
        return escapedByNumber(escapedByNumber(document));
    case CarriedForm::StrayLess:
        return escaped(document) + " refused: 1 < 2";
    case CarriedForm::RefusedReference:
        return escaped(document) + " &nbsp;&#0;";
    case CarriedForm::BlankReferences:
        return escaped(escapedWithBlanks(carriedDocument(s, "", "\t\n")));
    case CarriedForm::Prefixed:
        return escaped(escaped(carriedDocument(s, "b")));
    case CarriedForm::CutShort:
        return escaped(document.substr(0, document.size() - 12));
    case CarriedForm::CDataInText:
        return "Workflow output: <password><![CDATA[" + s + "]]></password> and 1 < 2";
    case CarriedForm::ElementInside:
        return "<password><v>" + s + "</v></password> and 1 < 2";
    case CarriedForm::CommentBefore:
        return "<password><!-- the new one -->" + s + "</password> and 1 < 2";
    case CarriedForm::EscapedLessInside:
        return "<password>ab&lt;" + s + "</password> and 1 < 2";
    case CarriedForm::HexUpperElement:
        return "&#x3C;password&#x3E;" + s + "&#x3C;/password&#x3E; and 1 < 2";
    case CarriedForm::HexLowerElement:
        return "&#x3c;authcode&#x3e;" + s + "&#x3c;/authcode&#x3e; and 1 < 2";
    case CarriedForm::NameByReference:
        return "pass&#119;ord=\"" + s + "\" and 1 < 2";
    case CarriedForm::NameByHexReference:
        return "passw&#x4F;rd=\"" + s + "\" and 1 < 2";
    case CarriedForm::NonAsciiName:
        return "<\u00e9authcode>" + s + "</\u00e9authcode> and 1 < 2";
    case CarriedForm::OnlyAComment:
        return "<!-- password=\"" + s + "\" -->";
    case CarriedForm::OptionWithEquals:
        return "setup -password=" + s + " -v";
    case CarriedForm::SettingWithColon:
        return "password: " + s + " was refused";
    case CarriedForm::JsonMember:
        return "{\"user\": \"u\", \"password\": \"" + s + "\"}";
    case CarriedForm::DoubleDashOption:
        return "setup --authcode " + s + " --quiet";
    }
    return {};
}

// Where the carrying value stands in a client-setup request.
enum class Carrier { Attribute, ElementText, CData, UnknownAttribute, ErrorText, TextItem };

// A request whose `carrier` holds `value` (as it reads); the rest of the
// request stays readable in the log.
std::string requestCarrying(Carrier carrier, const std::string& value)
{
    const std::string top = "NXInstallManager_ClientSetup";
    std::string attributes = " hubnodeName=\"hub01\"";
    std::string content;
    switch (carrier) {
    case Carrier::Attribute:
        attributes += " instanceName=\"" + escaped(value) + "\"";
        break;
    case Carrier::UnknownAttribute:
        attributes += " notes=\"" + escaped(value) + "\"";
        break;
    case Carrier::ElementText:
        content = "<note>" + escaped(value, false) + "</note>";
        break;
    case Carrier::CData:
        content = "<note><![CDATA[" + value + "]]></note>";
        break;
    case Carrier::ErrorText:
        content = "<error errorCode=\"5\" errorString=\"request refused: " + escaped(value) + " (cut)\"/>";
        break;
    case Carrier::TextItem:
        content = "<clients><clientInfo><client><ipAddresses>" + escaped(value, false) +
                  "</ipAddresses></client></clientInfo></clients>";
        break;
    }
    return "<" + top + attributes + (content.empty() ? "/>" : ">" + content + "</" + top + ">");
}

constexpr Carrier kCarriers[] = {Carrier::Attribute,        Carrier::ElementText, Carrier::CData,
                                 Carrier::UnknownAttribute, Carrier::ErrorText,   Carrier::TextItem};
constexpr CarriedForm kForms[] = {CarriedForm::AsIs,
                                  CarriedForm::Once,
                                  CarriedForm::Twice,
                                  CarriedForm::ByNumber,
                                  CarriedForm::StrayLess,
                                  CarriedForm::RefusedReference,
                                  CarriedForm::BlankReferences,
                                  CarriedForm::Prefixed,
                                  CarriedForm::CutShort,
                                  CarriedForm::CDataInText,
                                  CarriedForm::ElementInside,
                                  CarriedForm::CommentBefore,
                                  CarriedForm::EscapedLessInside,
                                  CarriedForm::HexUpperElement,
                                  CarriedForm::HexLowerElement,
                                  CarriedForm::NameByReference,
                                  CarriedForm::NameByHexReference,
                                  CarriedForm::NonAsciiName,
                                  CarriedForm::OnlyAComment,
                                  CarriedForm::OptionWithEquals,
                                  CarriedForm::SettingWithColon,
                                  CarriedForm::JsonMember,
                                  CarriedForm::DoubleDashOption};

// Every carrier of a request, with a document in every form: logged as text
// and as the decoded message, in the message's masked encoding, and logged
// as text cut short (text that does not parse, masked by the scan), no part
// of a secret remains, and the rest of the request does.
TEST_F(KelLogTest, SecretsQuotedInsideValuesAndTextsStayOutOfEveryPath)
{
    usePlatformLog(4);
    NXKelLog log("");
    std::size_t rows = 0;
    for (Carrier carrier : kCarriers)
        for (CarriedForm form : kForms) {
            const std::string secret = "SECRET" + std::to_string(rows) + "X";
            const std::string value = carriedValue(form, secret);
            // CDATA cannot carry its own end.
            if (carrier == Carrier::CData && value.find("]]>") != std::string::npos)
                continue;
            ++rows;
            const std::string xml = requestCarrying(carrier, value);
            SCOPED_TRACE(xml);
            ASSERT_EQ(log.LogXMLString("Carried", xml, 0, NX_XML_REQUEST), 0);
            NXInstallManager::ClientSetup request;
            std::string error;
            ASSERT_EQ(request.unserialize(xml, {}, &error), CN_CODEC_OK) << error;
            ASSERT_EQ(log.LogXML("Carried", &request, 0, NX_XML_REQUEST), 0);
            std::string masked;
            ASSERT_EQ(request.serialize(masked, {.maskSecrets = true, .indent = false}, nullptr), CN_CODEC_OK);
            EXPECT_EQ(masked.find(secret), std::string::npos) << masked;
            EXPECT_NE(masked.find("hub01"), std::string::npos) << masked;
            ASSERT_EQ(log.LogXMLString("Carried", xml.substr(0, xml.size() - 2), 0, NX_XML_REQUEST), 0);
        }
    const std::vector<std::string> written = platformTexts();
    EXPECT_EQ(written.size(), 3 * rows);
    for (const std::string& line : written) {
        EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
        EXPECT_NE(line.find("hub01"), std::string::npos) << line;
    }
}

// Documents generated from a fixed seed: a secret under a random marker
// name (written with a reference or a letter beyond ASCII now and then), in
// a random form (attribute, element with or without content around it, a
// setting, a JSON member, an option), through a random chain of escapings
// and damages, and carried in every carrier, never reaches the masked text,
// the masked encoding, or the scan of the same text cut short (text that
// does not parse).
TEST_F(KelLogTest, GeneratedCarriedSecretsAreFoundInNoMaskedOutput)
{
    std::mt19937 random(20260517u);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    const char* names[] = {"password", "clientPassword", "pAccess",      "pExecAccess", "authcode",
                           "GUID",     "userPassword",   "sessionToken", "dbSecret",    "apiCredential"};
    const char* prefixes[] = {"", "b", "x1"};
    const char* blanks[] = {" ", "\t", "\n", "\r"};
    std::size_t checked[std::size(kCarriers)] = {};
    for (int round = 0; round < 600; ++round) {
        const std::string secret = "S" + std::to_string(round) + "Q";
        const std::string prefix = prefixes[pick(std::size(prefixes))];
        const std::string p = prefix.empty() ? "" : prefix + ":";
        std::string local = names[pick(std::size(names))];
        switch (pick(6)) {
        case 0:
            // A letter beyond ASCII, where the name still reads as secret
            // (by a secret word in it, not by the schema's exact names).
            if (CNMessageRegistry::looksSecret("\u00e9" + local))
                local = "\u00e9" + local;
            break;
        case 1: {
            // One letter as a reference: decimal, or hexadecimal in lower or
            // upper case.
            const std::size_t at = pick(local.size());
            const auto letter = static_cast<unsigned char>(local[at]);
            char hex[8];
            std::snprintf(hex, sizeof hex, pick(2) ? "%x" : "%X", letter);
            const std::string reference =
                pick(3) == 0 ? "&#" + std::to_string(letter) + ";" : std::string("&#x") + hex + ";";
            local = local.substr(0, at) + reference + local.substr(at + 1);
            break;
        }
        default:
            break;
        }
        const std::string name = p + local;
        std::string blank;
        for (std::size_t n = pick(3); n > 0; --n)
            blank += blanks[pick(std::size(blanks))];
        const std::string someBlank = blank.empty() ? " " : blank;
        const char quote = pick(2) ? '"' : '\'';
        const std::string q(1, quote);
        // The secret among plain content.
        std::string document = "<" + p + "r" + (prefix.empty() ? "" : " xmlns:" + prefix + "=\"u\"") + " k=\"v\">";
        switch (pick(7)) {
        case 0:
            document += "<" + p + "e a=\"1\" " + name + blank + "=" + blank + q + secret + q + "/>";
            break;
        case 1:
            document += "<" + name + ">" + secret + "</" + name + ">";
            break;
        case 2: {
            const std::string around[][2] = {{"<v>", "</v>"}, {"<!-- c -->", ""}, {"<![CDATA[", "]]>"}, {"ab&lt;", ""}};
            const auto& a = around[pick(std::size(around))];
            document += "<" + name + ">" + a[0] + secret + a[1] + "</" + name + ">";
            break;
        }
        case 3:
            document += " " + name + blank + "=" + blank + secret + someBlank;
            break;
        case 4:
            document += " " + name + ":" + blank + secret + someBlank;
            break;
        case 5:
            document += " {" + q + name + q + ":" + blank + q + secret + q + "} ";
            break;
        default:
            document += std::string(pick(2) ? " -" : " --") + name + someBlank + secret + someBlank;
            break;
        }
        document += "t</" + p + "r>";
        // A chain of escapings and damages.
        std::string value = document;
        for (std::size_t steps = pick(4); steps > 0; --steps) {
            switch (pick(6)) {
            case 0:
                value = escaped(value);
                break;
            case 1:
                value = escapedByNumber(value);
                break;
            case 2:
                value = escapedWithBlanks(value);
                break;
            case 3:
                value += " 1 < 2";
                break;
            case 4:
                value = escaped(value) + " &nbsp;";
                break;
            default: {
                // Cut short, never into the secret.
                const std::size_t after = value.size() - value.find(secret) - secret.size();
                if (after > 0)
                    value.resize(value.size() - pick(after));
                break;
            }
            }
        }
        for (std::size_t c = 0; c < std::size(kCarriers); ++c) {
            const Carrier carrier = kCarriers[c];
            if (carrier == Carrier::CData && value.find("]]>") != std::string::npos)
                continue;
            const std::string xml = requestCarrying(carrier, value);
            SCOPED_TRACE(xml);
            std::string masked;
            ASSERT_TRUE(CNMaskXmlText(xml, masked));
            EXPECT_EQ(masked.find(secret), std::string::npos) << masked;
            NXInstallManager::ClientSetup request;
            std::string error;
            ASSERT_EQ(request.unserialize(xml, {}, &error), CN_CODEC_OK) << error;
            std::string encoded;
            ASSERT_EQ(request.serialize(encoded, {.maskSecrets = true, .indent = false}, nullptr), CN_CODEC_OK);
            EXPECT_EQ(encoded.find(secret), std::string::npos) << encoded;
            // Cut before its end, the text does not parse: the scan masks it.
            std::string cut = xml.substr(0, xml.size() - 2);
            CNMaskMarkersInText(cut);
            EXPECT_EQ(cut.find(secret), std::string::npos) << cut;
            ++checked[c];
        }
    }
    for (std::size_t c = 0; c < std::size(kCarriers); ++c)
        EXPECT_GT(checked[c], 500u) << "carrier " << c;
}

// The scan of text that does not parse, case by case: what it masks of each
// written form of a secret name, and the plain texts it leaves readable.
TEST(MaskMarkersInText, EveryWrittenFormOfASecretNameAndPlainTextsStayReadable)
{
    const struct {
        const char* what;
        const char* text;
        const char* masked;
    } cases[] = {
        {"an element to its end tag, CDATA inside", "out: <password><![CDATA[S1]]></password> and 1 < 2",
         "out: <password********</password> and 1 < 2"},
        {"an element holding an element", "<password><v>S2</v></password> 1 < 2", "<password********</password> 1 < 2"},
        {"an element of the same name inside", "<password><password>a</password>S3</password> 1 < 2",
         "<password********</password> 1 < 2"},
        {"a comment before the secret", "<password><!-- c -->S4</password> <", "<password********</password> <"},
        {"an escaped '<' inside", "<password>ab&lt;S5</password> <", "<password********</password> <"},
        {"no end tag: to the end", "<password>S6 and the rest", "<password********"},
        {"an empty-element tag", "<password a=\"S7\"/> password policy <", "<password********/> password policy <"},
        {"an end tag written otherwise does not end it", "&lt;password&gt;S8</password>S9&lt;/password&gt; <",
         "&lt;password********&lt;/password&gt; <"},
        {"'<' in upper-case hexadecimal", "&#x3C;password&#x3E;S10&#x3C;/password&#x3E; <",
         "&#x3C;password********&#x3C;/password&#x3E; <"},
        {"'<' in lower-case hexadecimal", "&#x3c;authcode&#x3e;S11&#x3c;/authcode&#x3e; <",
         "&#x3c;authcode********&#x3c;/authcode&#x3e; <"},
        {"a name with a decimal reference", "<a pass&#119;ord=\"S12\" n=\"1\">",
         "<a pass&#119;ord=\"********\" n=\"1\">"},
        {"a name with a hexadecimal reference", "<a passw&#x4F;rd=&quot;S13&quot; n=\"1\">",
         "<a passw&#x4F;rd=&quot;********&quot; n=\"1\">"},
        {"a name with a letter beyond ASCII", "<\u00e9authcode>S14</\u00e9authcode> <",
         "<\u00e9authcode********</\u00e9authcode> <"},
        {"an option with '='", "setup -password=S15 -v", "setup -password=******** -v"},
        {"a setting with ':'", "password: S16 was refused", "password: ******** was refused"},
        {"a JSON member", "{\"user\": \"u\", \"password\": \"S17\"}", "{\"user\": \"u\", \"password\": \"********\"}"},
        {"an option and its word", "setup --authcode S18 --quiet", "setup --authcode ******** --quiet"},
        {"an unquoted value ends at markup", "<a>token=S19</a>", "<a>token=********</a>"},
        {"a prefixed name with ':'", "b:password: S20 x", "b:password: ******** x"},
        {"plain: an ampersand", "R&D", "R&D"},
        {"plain: a name, then other words", "password policy: 8 characters", "password policy: 8 characters"},
        {"plain: a name, then a word and '='", "token count = 5", "token count = 5"},
        {"plain: an option without a secret name", "setup --verbose -v 2", "setup --verbose -v 2"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        CNMaskMarkersInText(text);
        EXPECT_EQ(text, c.masked) << c.what;
    }
}

// The plain texts stay readable on every path of the log: as text that does
// not parse, as a value of XML text, and as a value of a message.
TEST_F(KelLogTest, PlainTextsStayReadableOnEveryPath)
{
    usePlatformLog();
    NXKelLog log("");
    const std::string plain[] = {"R&D", "password policy: 8 characters", "token count = 5"};
    std::vector<std::string> expected;
    for (const std::string& text : plain) {
        log.LogXMLString("Plain", text, 0, NX_XML_PLAIN);
        expected.push_back(text);
        log.LogXMLString("Plain", "<a note=\"" + escaped(text) + "\"/>", 0, NX_XML_PLAIN);
        expected.push_back("<a note=\"" + escaped(text) + "\"/>");
        NXInstallManager::ClientSetup request;
        request.setstring(NXInstallManager::ClientSetup::instanceName, text);
        log.LogXML("Plain", &request, 0, NX_XML_PLAIN);
        expected.push_back("<NXInstallManager_ClientSetup instanceName=\"" + escaped(text) + "\"/>");
    }
    EXPECT_EQ(platformTexts(), expected);
}

// A dump longer than the bound of a log line is cut between two characters
// and says that it left text out (not how much: the length of a secret past
// the cut stays unknown); a secret that straddles the bound shows no part of
// itself.
TEST_F(KelLogTest, ALongDumpIsCutAtTheBoundAndSaysWhatItLeftOut)
{
    const std::size_t bound = 4096;
    const auto restore = useLogXmlLimit(bound);
    std::string error;
    const std::string secret = "QZSECRETQZ";
    // A text and a message whose secret stands just before the bound, and a
    // message cut inside a letter beyond ASCII.
    const std::string top = "NXInstallManager_ClientSetup";
    const std::string filler(bound - 80, 'a');
    const std::string text = "<" + top + " hubnodeName=\"" + filler + "\" notes=\"x password=&quot;" + secret + secret +
                             secret + "&quot; y\" tail=\"" + std::string(3000, 'b') + "\"/>";
    NXInstallManager::ClientSetup request;
    ASSERT_EQ(request.unserialize(text, {}, &error), CN_CODEC_OK) << error;
    NXInstallManager::ClientSetup wide;
    const std::size_t before = ("<" + top + " hubnodeName=\"").size();
    const std::string wideValue = std::string(bound - before - 1, 'a') + "\u00e9\u00e9\u00e9\u00e9";
    wide.setstring(NXInstallManager::ClientSetup::hubnodeName, wideValue);
    const std::string wideText = "<" + top + " hubnodeName=\"" + wideValue + "\"/>";
    std::string wholeText;
    ASSERT_TRUE(CNMaskXmlText(text, wholeText));
    std::string wholeMessage;
    ASSERT_EQ(request.serialize(wholeMessage, {.maskSecrets = true, .indent = false}, nullptr), CN_CODEC_OK);
    std::string wholeWide;
    ASSERT_EQ(wide.serialize(wholeWide, {.maskSecrets = true, .indent = false}, nullptr), CN_CODEC_OK);

    for (bool platform : {true, false}) {
        SCOPED_TRACE(platform ? "platform log" : "fallback file");
        useLog(platform);
        NXKelLog log("");
        log.LogXMLString("Bound", text, 0, NX_XML_PLAIN);
        log.LogXML("Bound", &request, 0, NX_XML_PLAIN);
        log.LogXML("Bound", &wide, 0, NX_XML_PLAIN);
        log.LogXMLString("Bound", wideText, 0, NX_XML_PLAIN);
        log.LogXMLString("Bound", "<a b=\"c\"/>", 0, NX_XML_PLAIN);
        const std::vector<std::string> written = texts(platform);
        ASSERT_EQ(written.size(), 5u);
        const std::string wholes[] = {wholeText, wholeMessage, wholeWide, wholeWide};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::string& line = written[i];
            EXPECT_EQ(line.find("QZ"), std::string::npos) << line;
            const std::size_t note = line.rfind(" [");
            ASSERT_NE(note, std::string::npos) << line;
            const std::size_t kept = note;
            EXPECT_LE(kept, bound);
            EXPECT_GE(kept, bound - 3);
            EXPECT_EQ(line.substr(0, kept), wholes[i].substr(0, kept));
            EXPECT_EQ(line.substr(note), " [text left out]");
            EXPECT_EQ(line.find("\\x"), std::string::npos) << "cut between two characters";
        }
        for (std::size_t i : {2, 3})
            EXPECT_EQ(written[i].rfind(" ["), bound - 1) << i << ": the cut falls before the letter it would split";
        EXPECT_EQ(written[4], "<a b=\"c\"/>");
    }
}

// A text dump read only as far as its line needs, the read part ending
// inside a tag far longer than the line: it is masked as parsed up to that
// tag (a quoted piece of markup in a value masked whole), not as text that
// does not parse (where a piece of a secret name would let its value show).
TEST_F(KelLogTest, ADumpReadOnlyInPartIsMaskedAsParsedUpToTheTagItCuts)
{
    usePlatformLog();
    const std::size_t bound = 4096;
    const auto restore = useLogXmlLimit(bound);
    std::string filler;
    while (filler.size() < bound)
        filler += "<c>x</c>";
    const std::string text = "<top><a note=\"&lt;b ssword=&quot;QZSECRETQZ&quot;\"/>" + filler + "<d v=\"" +
                             std::string(8 * bound, 'v') + "\"/></top>";
    NXKelLog log("");
    EXPECT_EQ(log.LogXMLString("Part", text, 1, NX_XML_PLAIN), 0);
    const std::vector<std::string> lines = platformTexts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("QZ"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].rfind("<top><a note=\"********\"/><c>x</c>", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" [text left out]")) << lines[0];
}

// A document carried in a value and longer than the value's window is read
// up to the cut, as the dump's own text is: the line shows the document's
// first part, masked where it is secret, and says text was left out (not
// the whole value as one mask). The value is an attribute the schema does
// not know and a text field of a message, and element text of a text dump;
// the cut falls inside a reference too.
TEST_F(KelLogTest, AValueCutByItsWindowIsMaskedAsParsedUpToItsCut)
{
    usePlatformLog();
    const std::size_t bound = 4096;
    const auto restore = useLogXmlLimit(bound);
    const std::string top = "NXInstallManager_ClientSetup";
    const std::string item = "<item password=\"QZSECRETQZ\" v=\"k\">x</item>";
    const std::string maskedItem = "<item password=\"********\" v=\"k\">x</item>";
    // As the masking writes a document back: in an attribute '<', '&' and
    // '"' escaped, in a text '<', '&' and '>'.
    auto written = [](const std::string& text, bool attribute) {
        std::string out;
        for (const char c : text)
            out += c == '<'                 ? "&lt;"
                   : c == '&'               ? "&amp;"
                   : c == '"' && attribute  ? "&quot;"
                   : c == '>' && !attribute ? "&gt;"
                                            : std::string(1, c);
        return out;
    };
    // Each document a byte longer at its start, so that the cuts fall in
    // turn inside "&quot;" and the other references.
    for (std::size_t shift = 0; shift < 6; ++shift) {
        SCOPED_TRACE("shifted by " + std::to_string(shift));
        const std::string head = "<doc l=\"" + std::string(shift, 'l') + "\">";
        std::string document = head;
        while (document.size() < 140000)
            document += item;
        document += "</doc>";
        const std::string shown = head + maskedItem + maskedItem;
        std::string error;
        NXInstallManager::ClientSetup unknown;
        ASSERT_EQ(unknown.unserialize("<" + top + " zNote=\"" + escaped(document) + "\"/>", {}, &error), CN_CODEC_OK)
            << error;
        NXInstallManager::ClientSetup field;
        field.setstring(NXInstallManager::ClientSetup::instanceName, document);
        NXKelLog log("");
        const std::size_t before = platformTexts().size();
        EXPECT_EQ(log.LogXML("Cut", &unknown, 0, NX_XML_PLAIN), 0);
        EXPECT_EQ(log.LogXML("Cut", &field, 0, NX_XML_PLAIN), 0);
        EXPECT_EQ(log.LogXMLString("Cut", "<top><note>" + escaped(document) + "</note></top>", 0, NX_XML_PLAIN), 0);
        const std::vector<std::string> lines = platformTexts();
        ASSERT_EQ(lines.size(), before + 3);
        const std::string starts[] = {"<" + top + " zNote=\"" + written(shown, true),
                                      "<" + top + " instanceName=\"" + written(shown, true),
                                      "<top><note>" + written(shown, false)};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string& line = lines[before + i];
            SCOPED_TRACE(line.substr(0, 300) + " ... " +
                         line.substr(line.size() - std::min<std::size_t>(line.size(), 80)));
            EXPECT_EQ(line.find("QZ"), std::string::npos);
            EXPECT_EQ(line.rfind(starts[i], 0), 0u);
            EXPECT_GE(line.size(), bound - 64);
            EXPECT_LE(line.size(), bound + 64);
            EXPECT_TRUE(line.ends_with(" [text left out]"));
        }
    }
}

// A text nested in a value that its window cut ends the line: what follows
// it in the dump is not written, so that the line does not hide that a part
// is missing (a nested document whose content is masked whole leaves room
// for more).
TEST_F(KelLogTest, TheLineEndsWhereANestedTextWasCut)
{
    usePlatformLog();
    const std::size_t bound = 4096;
    const auto restore = useLogXmlLimit(bound);
    const std::string nested = "<password>" + std::string(2000, 'x') + "</password>";
    const std::string text =
        "<top v=\"" + std::string(bound - 200, 'v') + "\"><a>" + escaped(nested) + "</a><z>TAIL</z></top>";
    NXKelLog log("");
    EXPECT_EQ(log.LogXMLString("Nested", text, 0, NX_XML_PLAIN), 0);
    // Its honest twin: a nested text within its window is followed by the rest.
    const std::string whole = "<top><a>" + escaped("<password>xx</password>") + "</a><z>TAIL</z></top>";
    EXPECT_EQ(log.LogXMLString("Nested", whole, 0, NX_XML_PLAIN), 0);
    const std::vector<std::string> lines = platformTexts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "<top v=\"" + std::string(bound - 200, 'v') + "\"><a>&lt;password&gt;******** [text left out]");
    EXPECT_EQ(lines[1], "<top><a>&lt;password&gt;********&lt;/password&gt;</a><z>TAIL</z></top>");
}

// The heap's peak above where it stood, while `run` runs: counted from the
// sanitizer's allocation hooks (what every allocation of the process takes,
// the parser's nodes included); -1 in a build without them.
#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> g_heapTracking{false};
std::atomic<long long> g_heapNow{0};
std::atomic<long long> g_heapPeak{0};

void onHeapAllocation(const volatile void*, std::size_t size)
{
    if (!g_heapTracking.load(std::memory_order_relaxed))
        return;
    const long long now = g_heapNow += static_cast<long long>(size);
    long long peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void onHeapRelease(const volatile void* block)
{
    if (block != nullptr && g_heapTracking.load(std::memory_order_relaxed))
        g_heapNow -= static_cast<long long>(__sanitizer_get_allocated_size(block));
}
#endif

long long heapPeakWhile(const std::function<void()>& run)
{
#if defined(__SANITIZE_ADDRESS__)
    static const int installed = __sanitizer_install_malloc_and_free_hooks(onHeapAllocation, onHeapRelease);
    EXPECT_NE(installed, 0);
    g_heapNow = 0;
    g_heapPeak = 0;
    g_heapTracking = true;
    run();
    g_heapTracking = false;
    return g_heapPeak.load();
#else
    run();
    return -1;
#endif
}

// `text` escaped as an attribute value `times` times over.
std::string escapedTimes(std::string text, int times)
{
    for (int i = 0; i < times; ++i)
        text = escaped(text);
    return text;
}

// The dump of a large request costs what its line writes, not a copy of a
// value per level of escaping or of a document per level of nesting: a value
// escaped 97 times over in an attribute the schema does not know, and a
// document nested in itself 40 times, in a request of a MiB, each dumped as
// a message and as text. The heap's peak and the masking's own account stay
// within a few times the bound of a line, no secret planted at the bottom
// shows, and a dump at a level that is not written is not masked at all.
TEST_F(KelLogTest, ADumpCostsWhatItsLineWritesHoweverDeepItsEscapingOrNesting)
{
    usePlatformLog(1);
    const std::size_t bound = 4096;
    const auto restore = useLogXmlLimit(bound);
    const std::string top = "NXInstallManager_ClientSetup";
    const std::size_t size = 1 << 20;
    const std::string planted = "<b password=\"QZSECRETQZ\">x</b>";

    std::string deepValue;
    for (const std::string unit = escapedTimes(planted, 97); deepValue.size() < size;)
        deepValue += unit;
    std::string nested = "<a password=\"QZSECRETQZ\">" + std::string(size, 'f') + "</a>";
    for (int level = 0; level < 40; ++level)
        nested = "<a>" + escaped(nested, false) + "</a>";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a value escaped 97 times", "<" + top + " hubnodeName=\"hub\" xNote=\"" + deepValue + "\"/>"},
        {"a document nested in itself 40 times", "<" + top + " hubnodeName=\"hub\">" + nested + "</" + top + ">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NXInstallManager::ClientSetup request;
        std::string error;
        ASSERT_EQ(request.unserialize(c.text, {}, &error), CN_CODEC_OK) << error;
        const std::function<void(NXKelLog&, int)> dumps[] = {
            [&](NXKelLog& log, int level) { EXPECT_EQ(log.LogXML("Deep", &request, level, NX_XML_REQUEST), 0); },
            [&](NXKelLog& log, int level) { EXPECT_EQ(log.LogXMLString("Deep", c.text, level, NX_XML_PLAIN), 0); },
            [&](NXKelLog& log, int level) { EXPECT_EQ(log.LogXML("Deep", c.text.c_str(), level, NX_XML_PLAIN), 0); },
        };
        for (std::size_t d = 0; d < std::size(dumps); ++d) {
            SCOPED_TRACE(d == 0 ? "message" : d == 1 ? "text" : "C text");
            NXKelLog log("");
            const std::size_t linesBefore = platformTexts().size();
            CNTakeMaskingAccount();
            // At level 2, not written at level 1: not masked. The logger's
            // set-up on its first use is not the dump's cost: done before.
            dumps[d](log, 2);
            const long long idle = heapPeakWhile([&] { dumps[d](log, 2); });
            EXPECT_EQ(CNTakeMaskingAccount().runs, 0u);
            EXPECT_LE(idle, static_cast<long long>(bound)) << "bytes taken by a dump not written";
            const long long peak = heapPeakWhile([&] { dumps[d](log, 1); });
            const CNMaskingAccount account = CNTakeMaskingAccount();
            EXPECT_GT(account.runs, 0u);
            EXPECT_LE(account.peakBytes, 16 * bound) << "bytes of text the masking held";
            EXPECT_LE(peak, static_cast<long long>(64 * bound)) << "the heap's peak while dumping";
            const std::vector<std::string> lines = platformTexts();
            ASSERT_EQ(lines.size(), linesBefore + 1);
            const std::string& line = lines.back();
            EXPECT_EQ(line.find("QZ"), std::string::npos) << line;
            EXPECT_LE(line.size(), bound + 64) << line;
            EXPECT_TRUE(line.ends_with(" [text left out]")) << line;
            std::cout << c.what << " / " << d << ": heap peak " << peak << ", masking's peak " << account.peakBytes
                      << "\n";
        }
    }
}

// A value escaped several times whose every level fills its window (a
// document of plain text, which escaping does not lengthen): its deepest
// level is masked and escaped back level by level, each level cut to the
// room still wanted, so the masked value is about the room wanted and the
// masking holds about the expanded levels and that room, not a window's
// worth more per level. Measured on the masking's own account.
TEST(MaskingAccount, AValueEscapedBackIsCutToTheRoomWantedAtEachLevel)
{
    const std::size_t room = 4096;
    const std::size_t window = 2 * room + 256;
    for (int levels : {2, 5, 20}) {
        SCOPED_TRACE(std::to_string(levels) + " levels");
        std::string value = "<r><b password=\"QZSECRETQZ\"/>" + std::string(8 * room, 'f') + "</r>";
        for (int level = 1; level < levels; ++level)
            value = escaped(value);
        std::string out;
        CNTakeMaskingAccount();
        EXPECT_FALSE(CNMaskValue(value, out, room)) << "the value was cut";
        const CNMaskingAccount account = CNTakeMaskingAccount();
        EXPECT_EQ(out.find("QZ"), std::string::npos) << out.substr(0, 200);
        EXPECT_NE(out.find("password="), std::string::npos) << out.substr(0, 200);
        EXPECT_GE(out.size(), room);
        EXPECT_LE(out.size(), room + 64 * static_cast<std::size_t>(levels));
        // Two buffers of expanded levels, the window's part of the deepest
        // level parsed, and the masked value escaped back.
        EXPECT_LE(account.peakBytes, 3 * window + 4 * room) << "bytes of text the masking held";
        std::cout << levels << " levels: masked value " << out.size() << " bytes, masking's peak " << account.peakBytes
                  << "\n";
    }
}

// The masking costs as much as the text is long: sixteen times the text,
// about sixteen times the CPU time of the masking thread, not 256 times, on a
// value dense with secret names (what grew with the square of its size while
// each mask was put in place).
TEST_F(KelLogTest, MaskingCostGrowsWithTheTextNotItsSquare)
{
    auto threadSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    // `unit` repeated to about `size` bytes.
    auto dense = [](const std::string& unit, std::size_t size) {
        std::string value;
        while (value.size() < size)
            value += unit;
        return value;
    };
    const struct {
        const char* what;
        const char* unit;
        std::function<void(const std::string&)> mask;
    } paths[] = {
        {"the masking of XML text", "GUID=&quot;&quot;",
         [](const std::string& value) {
             std::string out;
             CNMaskXmlText("<a notes=\"" + value + "\"/>", out);
         }},
        {"the scan of text that does not parse", "GUID=&quot;&quot;",
         [](const std::string& value) {
             std::string text = "<a notes=\"" + value;
             CNMaskMarkersInText(text);
         }},
        {"the masked encoding of a message (its decoding included)", "GUID=&quot;&quot;",
         [](const std::string& value) {
             NXInstallManager::ClientSetup request;
             std::string out;
             if (request.unserialize("<NXInstallManager_ClientSetup notes=\"" + value + "\"/>") == CN_CODEC_OK)
                 request.serialize(out, {.maskSecrets = true, .indent = false}, nullptr);
             EXPECT_FALSE(out.empty());
         }},
        {"MaskInformation", "password=\"\" ",
         [](const std::string& value) {
             std::string text = value;
             MaskInformation(text, "password=\"", 8);
         }},
        // Texts that the rules of secret names and of keyed tags read at
        // length: start tags left open after a key that names a secret, one
        // long name of secret and property words, dashes after "name:word".
        {"the scan: keyed start tags left open", "&lt;add key=&quot;password&quot; is empty; run --password x ",
         [](const std::string& value) {
             std::string text = value;
             CNMaskMarkersInText(text);
         }},
        {"the scan: one name of secret and property words", "passwordPolicyTokenUrl",
         [](const std::string& value) {
             std::string text = "x " + value + ": y";
             CNMaskMarkersInText(text);
         }},
        {"the scan: dashes after name:word", "password:old-----",
         [](const std::string& value) {
             std::string text = value + ">S";
             CNMaskMarkersInText(text);
         }},
        {"the scan: keyed start tags nested in quoted words", "x",
         [](const std::string& value) {
             // As many levels as the size holds, each quoted by a quote
             // written its own way, so that each tag's end lies past the
             // tags inside it.
             std::vector<std::string> quotes;
             std::size_t size = 0;
             for (int ampersands = 0; ampersands < 100 && size < value.size(); ++ampersands)
                 for (int form = 0; form < 40 && size < value.size(); ++form) {
                     std::string quote = "&";
                     for (int n = 0; n < ampersands; ++n)
                         quote += "amp;";
                     const int zeros = form % 10;
                     quote += (form / 10) % 2 ? "#x" + std::string(zeros, '0') + (form < 20 ? "22" : "27")
                                              : "#" + std::string(zeros, '0') + (form < 20 ? "34" : "39");
                     quote += ';';
                     size += 2 * quote.size() + 22;
                     quotes.push_back(std::move(quote));
                 }
             std::string text;
             for (const std::string& quote : quotes)
                 text += "<a key=\"password\" " + quote + " ";
             text += "password=x";
             for (auto quote = quotes.rbegin(); quote != quotes.rend(); ++quote)
                 text += " " + *quote + ">";
             CNMaskMarkersInText(text);
         }},
        {"the masking of XML text: names of secret and property words", "tokenUrl",
         [](const std::string& value) {
             std::string out;
             CNMaskXmlText("<a " + value + "=\"1\" name=\"" + value + "\">" + value + "</a>", out);
         }},
    };
    // Sixteen times the text costs 12 to 25 times the time, measured in the
    // sanitizer build and in the optimised one; its square would cost 256
    // times: the bound lies between, four times from each. The large text
    // stays below the codec's limit on a message and within what the
    // generator of nested quotes above fills, and the sanitizer build runs
    // the test in a few seconds.
    const std::size_t small = 128 * 1024;
    const std::size_t times = 16;
    const double bound = 64;
    // What a masking frees stays in the heap for the next one, its pages
    // taken. glibc gives a freed block above its mmap threshold, and the top
    // of its heap past its trim threshold, back to the system, and the page
    // faults of taking the memory again count in the thread's time at some
    // sizes and not at others: in an optimised build up to five times the
    // masking's own cost (which made a linear masking's ratio 35). A block of
    // 30 MiB given back raises both thresholds past what the maskings hold,
    // as glibc does once it gives back any block of that size; a block of
    // 28 MiB written and freed then leaves the heap's top with its pages.
    {
        char* volatile raised = static_cast<char*>(std::malloc(30 << 20));
        std::free(raised);
        char* volatile taken = static_cast<char*>(std::malloc(28 << 20));
        std::memset(taken, 1, 28 << 20);
        std::free(taken);
    }
    // The thread's processor time of the best of `runs` maskings of `value`,
    // stopping at the first that takes less than `enough`.
    const auto best = [&threadSeconds](const auto& mask, const std::string& value, int runs, double enough) {
        double seconds = 1e9;
        for (int run = 0; run < runs && seconds >= enough; ++run) {
            const double start = threadSeconds();
            mask(value);
            seconds = std::min(seconds, threadSeconds() - start);
        }
        return seconds;
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.what);
        const double smallSeconds = best(path.mask, dense(path.unit, small), 3, 0);
        // A large text within the bound once is enough; one that a busy
        // machine slowed is tried again.
        const double largeSeconds = best(path.mask, dense(path.unit, times * small), 3, bound * smallSeconds);
        // A ratio of processor times: not a wall-clock bound.
        EXPECT_LT(largeSeconds, bound * smallSeconds) << smallSeconds << " s for " << small / 1024 << " KiB, "
                                                      << largeSeconds << " s for " << times * small / 1024 << " KiB";
        std::cout << path.what << ": " << largeSeconds / smallSeconds << " times the time for " << times
                  << " times the text\n";
    }
}

// A text with line ends or other control characters stays one line in either
// log, so that no caller's text can forge a line.
TEST_F(KelLogTest, ControlCharactersCannotForgeALine)
{
    for (bool platform : {true, false}) {
        SCOPED_TRACE(platform ? "platform log" : "fallback file");
        useLog(platform);
        NXKelLog log("");
        log.LogMessage("Forge", NX_LOG_INFO, "peer said [x\n2025/01/01 00:00:00.000 1 1 0 0 FORGED\r\x1b[2J]");
        log.LogXMLString("Forge", "<a b=\"1\n0 0 FORGED\"/>", 0, NX_XML_PLAIN);
        EXPECT_EQ(texts(platform),
                  (std::vector<std::string>{"peer said [x\\n2025/01/01 00:00:00.000 1 1 0 0 FORGED\\r\\x1b[2J]",
                                            "<a b=\"1\\n0 0 FORGED\"/>"}));
    }
}

// ---- Markers -------------------------------------------------------------------

TEST_F(KelLogTest, ClientMarkersHaveOneTextPerOperationType)
{
    usePlatformLog();
    const struct {
        int type;
        const char* logged;
    } cases[] = {
        {0, "Install client/packages [STARTED] for client [c1]"},
        {11, "Install client/packages [STARTED] for client [c1]"},
        {14, "Install client/packages [STARTED] for client [c1]"},
        {1, "Checks install requirements [STARTED] for client [c1]"},
        {2, "get configuration of installed client / packages [STARTED] for client [c1]"},
        {3, "get default XML for user [STARTED] for client [c1]"},
        {5, "check uninstall requirements [STARTED] for client [c1]"},
        {6, "Agent Uninstall [STARTED] for client [c1]"},
        {8, "Agent Uninstall [STARTED] for client [c1]"},
        {7, "Client Uninstall [STARTED] for client [c1]"},
        {10, "Client Uninstall [STARTED] for client [c1]"},
        {9, "MA Uninstall [STARTED] for client [c1]"},
        {15, "get client list for silent install [STARTED] for client [c1]"},
        {16, "synchronize package information [STARTED] for client [c1]"},
        {19, "Deactivate Client [STARTED] for client [c1]"},
        {20, "Bulk Client Install [STARTED] for client [c1]"},
        {21, "synchronize OS Info With Client [STARTED] for client [c1]"},
        {31, "Send Job status [STARTED] for client [c1]"},
        {33, "Update SP version [STARTED] for client [c1]"},
        {36, "Send async install response [STARTED] for client [c1]"},
        {38, "Update third party patch level [STARTED] for client [c1]"},
        {4, "Invalid operation type [4]"},
        {39, "Invalid operation type [39]"},
        {-1, "Invalid operation type [-1]"},
        {22, "Invalid operation type [22]"},
    };
    NXKelLog log("");
    for (const auto& c : cases)
        log.AddClientMarker("c1", "STARTED", c.type);
    auto texts = platformTexts();
    ASSERT_EQ(texts.size(), std::size(cases));
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], cases[i].logged) << cases[i].type;
}

TEST_F(KelLogTest, PlatformAndPhaseMarkersAndTheirCut)
{
    usePlatformLog();
    NXKelLog log("");
    log.AddPhaseMarker("Copy", "SUCCEEDED");
    log.AddPlatformMarker("Upgrade", "FAILED");
    const std::string longName(2000, 'n');
    log.AddClientMarker(longName, "STARTED", 0);
    log.AddPhaseMarker(longName, "STARTED");
    log.AddPlatformMarker(longName, "STARTED");

    auto texts = platformTexts();
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "Phase [Copy]is [SUCCEEDED]");
    EXPECT_EQ(texts[1], "Operation [Upgrade] is [FAILED]");
    const std::string cut[] = {"Install client/packages [STARTED] for client [" + longName, "Phase [" + longName,
                               "Operation [" + longName};
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(texts[2 + i], cut[i].substr(0, 1023));
}

// ---- Concurrency ---------------------------------------------------------------

// Two threads log 10,000 lines each through one logger, to the platform log
// and to the fallback file: no line is lost and none is broken up.
TEST_F(KelLogTest, TwoThreadsLoseNoLineAndInterleaveNone)
{
    constexpr int kLines = 10000;
    const std::string padding(300, '.');
    for (bool platform : {true, false}) {
        SCOPED_TRACE(platform ? "platform log" : "fallback file");
        useLog(platform);
        NXKelLog log("");
        std::atomic<int> ready{0};
        auto writer = [&](int thread) {
            ++ready;
            while (ready < 2)
                std::this_thread::yield();
            for (int i = 0; i < kLines; ++i)
                log.LogMessageV("Threads", 0, "thread %d line %d %s end", thread, i, padding.c_str());
        };
        std::thread first(writer, 1);
        std::thread second(writer, 2);
        first.join();
        second.join();

        auto written = texts(platform);
        ASSERT_EQ(written.size(), 2u * kLines);
        int next[3] = {0, 0, 0};
        for (const std::string& text : written) {
            const int thread = text.compare(0, 9, "thread 1 ") == 0 ? 1 : 2;
            ASSERT_EQ(text, "thread " + std::to_string(thread) + " line " + std::to_string(next[thread]) + " " +
                                padding + " end");
            ++next[thread];
        }
        EXPECT_EQ(next[1], kLines);
        EXPECT_EQ(next[2], kLines);
    }
}

} // namespace
