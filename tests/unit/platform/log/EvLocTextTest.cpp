#include "platform/log/EvLocText.h"

#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace {

const std::string kCatalogue = NX_SOURCE_DIR "/data/messages.tsv";

class LocTextTest : public ::testing::Test {
protected:
    void load(const std::string& content)
    {
        std::string error;
        ASSERT_TRUE(EvLoadMessageCatalogue(dir.write("messages.tsv", content), error)) << error;
    }
    PlatformTestDir dir;
};

enum class Colour { Red = 2 };

TEST_F(LocTextTest, ArgumentsAreShownByTheirOwnType)
{
    load("# test texts\n"
         "0x1\t0\tname %s id %d count %u mask %x pct 50%%\n"
         "0x2\t0\twide %ld %lu %lld %llu %lx %llx\n"
         "0x3\t0\t[%s] [%d]\n"
         "0x4\t0\tthree %s %s %s\n");
    const std::string client = "client7";
    struct Case {
        const char* what;
        std::string got;
        const char* expected;
    };
    auto format = [](unsigned long id, auto... args) {
        char buffer[256];
        EXPECT_EQ(EvGetLocText(id, buffer, sizeof buffer, 0, args...), EV_LOCTEXT_OK);
        return std::string(buffer);
    };
    const Case cases[] = {
        {"matching", format(0x1, "c1", -3, 7u, 255), "name c1 id -3 count 7 mask ff pct 50%"},
        {"length modifiers", format(0x2, -1L, 2UL, -3LL, 4ULL, 255L, 0x10ULL), "wide -1 2 -3 4 ff 10"},
        {"number for %s, text for %d", format(0x3, 42, "text"), "[42] [text]"},
        {"std::string and enum", format(0x3, client, Colour::Red), "[client7] [2]"},
        {"null text", format(0x3, static_cast<const char*>(nullptr), 1), "[(null)] [1]"},
        {"missing arguments", format(0x4, "one"), "three one (none) (none)"},
        {"extra arguments", format(0x3, "a", 1, "ignored", 2), "[a] [1]"},
        {"negative %u and %x at the argument's width", format(0x1, "n", 0, -1, static_cast<short>(-1)),
         "name n id 0 count 4294967295 mask ffff pct 50%"},
        {"64-bit negative %u", format(0x2, 0, 0, 0, -1LL, 0, 0), "wide 0 0 0 18446744073709551615 0 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST_F(LocTextTest, TheRequestedLocaleIsUsedElseTheDefaultOne)
{
    load("0x10\t0\tdefault %s\n0x10\t1031\tdeutsch %s\n");
    char buffer[64];
    EXPECT_EQ(EvGetLocText(0x10, buffer, sizeof buffer, 1031, "x"), EV_LOCTEXT_OK);
    EXPECT_STREQ(buffer, "deutsch x");
    EXPECT_EQ(EvGetLocText(0x10, buffer, sizeof buffer, 1036, "x"), EV_LOCTEXT_OK);
    EXPECT_STREQ(buffer, "default x");
}

TEST_F(LocTextTest, AnUnknownIdStillShowsTheIdAndTheArguments)
{
    load("0x10\t0\tknown\n");
    char buffer[128];
    EXPECT_EQ(EvGetLocText(0x4000999, buffer, sizeof buffer, 0, "c1", 42, -7L), EV_LOCTEXT_UNKNOWN_ID);
    EXPECT_STREQ(buffer, "Message 0x4000999: c1, 42, -7");
    EXPECT_EQ(EvGetLocText(0x4000999, buffer, sizeof buffer, 0), EV_LOCTEXT_UNKNOWN_ID);
    EXPECT_STREQ(buffer, "Message 0x4000999");
    EXPECT_EQ(EvGetLocText(0x4000999, buffer, 12, 0, "c1"), EV_LOCTEXT_UNKNOWN_ID);
    EXPECT_STREQ(buffer, "Message 0x4");
}

TEST_F(LocTextTest, OutputStaysInsideTheBufferAndIsTerminated)
{
    load("0x20\t0\tabcdefgh\n0x21\t0\t%s\n");
    struct Case {
        unsigned long id;
        const char* argument;
        std::size_t size;
        int result;
        const char* expected;
    } cases[] = {
        {0x20, "", 9, EV_LOCTEXT_OK, "abcdefgh"},
        {0x20, "", 8, EV_LOCTEXT_TRUNCATED, "abcdefg"},
        {0x20, "", 1, EV_LOCTEXT_TRUNCATED, ""},
        // A two-byte character that does not fit whole is left out.
        {0x21, "ab\xC3\xA4", 4, EV_LOCTEXT_TRUNCATED, "ab"},
        {0x21, "ab\xC3\xA4", 5, EV_LOCTEXT_OK, "ab\xC3\xA4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(EvGetLocText(c.id, buffer, c.size, 0, c.argument), c.result);
        EXPECT_STREQ(buffer, c.expected);
        for (std::size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "written beyond the buffer at " << i;
    }
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(EvGetLocText(0x20, buffer, 0, 0), EV_LOCTEXT_BAD_BUFFER);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(EvGetLocText(0x20, nullptr, 16, 0), EV_LOCTEXT_BAD_BUFFER);
}

TEST_F(LocTextTest, ACatalogueWithAFaultIsRefusedWhole)
{
    load("0x30\t0\tkept\n");
    const struct {
        const char* line;
        const char* fault;
    } cases[] = {
        {"0x31\t0\tfloat %f", "conversion"},    {"0x31\t0\twidth %5d", "conversion"},
        {"0x31\t0\tflag %-s", "conversion"},    {"0x31\t0\twrites %n", "conversion"},
        {"0x31\t0\twide %ls", "conversion"},    {"0x31\t0\tpointer %p", "conversion"},
        {"0x31\t0\tlong %lld%", "conversion"},  {"0x31\t0\ttoo long %llld", "conversion"},
        {"4000288\t0\tno prefix", "hex"},       {"0xZZ\t0\tbad", "bad id"},
        {"0x31 0 spaces", "tabs"},              {"0x31\ten\ttext", "bad locale"},
        {"0x31\t-1\ttext", "bad locale"},       {"0x31\t0\t", "empty text"},
        {"0x30\t0\tagain", "twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        std::string path = dir.write("bad.tsv", std::string("0x30\t0\tfirst\n# comment\n\n") + c.line + "\n");
        EXPECT_FALSE(EvLoadMessageCatalogue(path, error));
        EXPECT_NE(error.find(":4: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(EvLoadMessageCatalogue(dir.file("missing.tsv"), error));

    char buffer[16];
    EXPECT_EQ(EvGetLocText(0x30, buffer, sizeof buffer, 0), EV_LOCTEXT_OK);
    EXPECT_STREQ(buffer, "kept");
}

TEST(MessageCatalogue, ShippedCatalogueLoadsAndFormatsCommonTexts)
{
    std::string error;
    ASSERT_TRUE(EvLoadMessageCatalogue(kCatalogue, error)) << error;
    char buffer[2048];
    EXPECT_EQ(EvGetLocText(0x40002e8, buffer, sizeof buffer, 0, "INSTALL_CLIENT"), EV_LOCTEXT_OK);
    EXPECT_NE(std::strstr(buffer, "INSTALL_CLIENT"), nullptr) << buffer;
    EXPECT_EQ(EvGetLocText(0x40002d8, buffer, sizeof buffer, 0, "c1"), EV_LOCTEXT_OK);
    EXPECT_NE(std::strstr(buffer, "c1"), nullptr) << buffer;
    for (unsigned long id : {0x40002ecUL, 0x4000288UL, 0x4000352UL, 0x40002eeUL}) {
        EXPECT_EQ(EvGetLocText(id, buffer, sizeof buffer, 0), EV_LOCTEXT_OK) << std::hex << id;
        EXPECT_EQ(std::strstr(buffer, "(none)"), nullptr) << buffer;
    }
}

// Every message id that code passes to EvGetLocText as a literal has an
// entry in the shipped catalogue.
TEST(MessageCatalogue, CoversEveryIdTheSourcesLookUp)
{
    std::set<unsigned long> catalogued;
    std::ifstream catalogue(kCatalogue);
    for (std::string line; std::getline(catalogue, line);)
        if (line.rfind("0x", 0) == 0)
            catalogued.insert(std::stoul(line.substr(0, line.find('\t')), nullptr, 16));

    const std::string call = "EvGetLocText(";
    std::vector<std::string> missing;
    for (const char* area : {"platform", "foundation", "intake", "client", "application", "packages", "lifecycle",
                             "cluster", "include", "host", "tools"}) {
        std::filesystem::path root = std::filesystem::path(NX_SOURCE_DIR) / area;
        if (!std::filesystem::exists(root))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
                continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            std::string source = text.str();
            for (std::size_t at = source.find(call); at != std::string::npos; at = source.find(call, at + 1)) {
                std::size_t id = source.find_first_not_of(" \t\n", at + call.size());
                if (id == std::string::npos || source.compare(id, 2, "0x") != 0)
                    continue;
                std::size_t end = source.find_first_not_of("0123456789abcdefABCDEF", id + 2);
                std::string literal = source.substr(id, end - id);
                if (!catalogued.count(std::stoul(literal, nullptr, 16)))
                    missing.push_back(entry.path().string() + ": " + literal);
            }
        }
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

} // namespace
