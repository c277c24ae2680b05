/*
 * Checks the message catalogue from three sides: the texts made from it, the way a text leads back
 * to its id, and the ids the program's sources use. The fixture writes small tab-separated
 * catalogues and loads them; the MessageCatalogue tests read the shipped one. A loaded catalogue
 * is state behind the calls, not an object passed to them, so a test that formats or looks up a
 * text has to load first. The last part is a small scanner of C++ text: messageIdsUsed finds calls
 * by name, splits their arguments and takes hex literals from them, and the final test compares
 * the result with the catalogue's ids.
 */
#include "platform/log/EvLocText.h"

#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <vector>

namespace {

// The macro has to be a string literal, because it is joined with the path by literal
// concatenation.
const std::string kCatalogue = NX_SOURCE_DIR "/data/messages.tsv";

class LocTextTest : public ::testing::Test {
protected:
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper:
    // the calling test goes on with whatever catalogue was loaded before.
    void load(const std::string& content)
    {
        std::string error;
        ASSERT_TRUE(EvLoadMessageCatalogue(dir.write("messages.tsv", content), error)) << error;
    }
    PlatformTestDir dir;
};

// A scoped enum has no implicit conversion to a number, so the "[2]" expected below has to come
// from the formatter's own handling of enums.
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
    // Taking the arguments by value turns string literals into plain pointers but keeps a short a
    // short, which the "ffff" case needs. The check is an EXPECT because an ASSERT cannot be used
    // in a lambda that returns a value.
    auto format = [](unsigned long id, auto... args) {
        char buffer[256];
        EXPECT_EQ(EvGetLocText(id, buffer, sizeof buffer, 0, args...), EV_LOCTEXT_OK);
        return std::string(buffer);
    };
    // The argument's type decides how it is shown, not the letter of the conversion: 42 fills %s
    // and a text fills %d. The width is the argument's too: -1 as a 32-bit int under %u gives
    // 4294967295, as a 64-bit value 18446744073709551615, and as a 16-bit short under %x ffff.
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
    // One id may have a row for each locale. 1031 has its own row here; 1036 has none and falls
    // back to the row of locale 0.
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
    // Twelve bytes hold eleven characters and the terminator, which is just "Message 0x4". The
    // result stays EV_LOCTEXT_UNKNOWN_ID although the text was cut.
    EXPECT_EQ(EvGetLocText(0x4000999, buffer, 12, 0, "c1"), EV_LOCTEXT_UNKNOWN_ID);
    EXPECT_STREQ(buffer, "Message 0x4");
}

TEST_F(LocTextTest, OutputStaysInsideTheBufferAndIsTerminated)
{
    load("0x20\t0\tabcdefgh\n0x21\t0\t%s\n");
    // The eight letters of 0x20 need nine bytes with the terminator, so size 9 fits, size 8 loses
    // the last letter and size 1 leaves room for the terminator alone. For 0x21 the argument is
    // four bytes long: size 5 takes it whole, while size 4 would split the last character.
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
        // The real buffer is larger than every size passed, and the filler in the rest shows a
        // write past the stated size.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(EvGetLocText(c.id, buffer, c.size, 0, c.argument), c.result);
        EXPECT_STREQ(buffer, c.expected);
        for (std::size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "written beyond the buffer at " << i;
    }
    // With a size of 0 there is no room even for a terminator, so the first byte must stay as it
    // was.
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(EvGetLocText(0x20, buffer, 0, 0), EV_LOCTEXT_BAD_BUFFER);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(EvGetLocText(0x20, nullptr, 16, 0), EV_LOCTEXT_BAD_BUFFER);
}

TEST_F(LocTextTest, ACatalogueWithAFaultIsRefusedWhole)
{
    // This catalogue has to outlive every refused load below; the last lines of the test ask for
    // its text.
    load("0x30\t0\tkept\n");
    const struct {
        const char* line;
        const char* fault;
    } cases[] = {
        {"0x31\t0\tfloat %f", "conversion"},
        {"0x31\t0\twidth %5d", "conversion"},
        {"0x31\t0\tflag %-s", "conversion"},
        {"0x31\t0\twrites %n", "conversion"},
        {"0x31\t0\twide %ls", "conversion"},
        {"0x31\t0\tpointer %p", "conversion"},
        {"0x31\t0\tlong %lld%", "conversion"},
        {"0x31\t0\ttoo long %llld", "conversion"},
        {"4000288\t0\tno prefix", "hex"},
        {"0xZZ\t0\tbad", "bad id"},
        {"0x31 0 spaces", "tabs"},
        {"0x31\ten\ttext", "bad locale"},
        {"0x31\t-1\ttext", "bad locale"},
        {"0x31\t0\t", "empty text"},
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

// A text made from the catalogue leads back to the message it was made
// from: the code's own when its text gives it, else the one that fixes most
// of it; a text no message gives, or only a bare conversion, leads nowhere.
TEST_F(LocTextTest, ATextLeadsBackToTheMessageItWasMadeFrom)
{
    // The texts overlap on purpose. 0x1 fits any text, 0x5 fits whatever 0x4 makes, 0x7 has two
    // conversions with nothing between them, and its second locale has a text of its own under the
    // same id.
    load("0x1\t0\t%s\n"
         "0x2\t0\twrong credential for client %s\n"
         "0x3\t0\tThe user is not allowed to install software on this client.\n"
         "0x4\t0\tPackage %d (%s) cannot be installed: %s.\n"
         "0x5\t0\tPackage %d %s\n"
         "0x6\t0\t%s failed at 100%%\n"
         "0x7\t0\t%s%s and %s\n"
         "0x7\t1\tLes %s et %s\n");
    struct Case {
        const char* what;
        std::string text;
        unsigned long code;
        unsigned long expected;
    };
    // "Package 1 (a) cannot be installed: b." fits 0x4 and 0x5. 0x4 fixes 34 characters of it, 0x5
    // only 9, so 0x4 is found unless the code asked under is 0x5 itself. Cut after "cannot be",
    // the text lacks the literal end of 0x4 and only 0x5 is left. An expected 0x0 means that no
    // message is named.
    const Case cases[] = {
        {"the code's own text", "The user is not allowed to install software on this client.", 0x3, 0x3},
        {"another message's text", "wrong credential for client c1", 0x3, 0x2},
        {"an empty argument", "wrong credential for client ", 0x3, 0x2},
        {"an argument that holds the next literal", "Package 1 (a) (b) cannot be installed: x (y) cannot be.", 0x3,
         0x4},
        {"the code's own text though another fixes more", "Package 1 (a) cannot be installed: b.", 0x5, 0x5},
        {"the one that fixes most", "Package 1 (a) cannot be installed: b.", 0x3, 0x4},
        {"a literal percent", "copy failed at 100%", 0x3, 0x6},
        {"a text cut short", "Package 1 (a) cannot be", 0x3, 0x5},
        {"the end must match", "The user is not allowed to install software on this client. Now", 0x2, 0x0},
        {"the start must match", "a wrong credential for client c1", 0x3, 0x0},
        {"adjacent conversions", "ab and c", 0x3, 0x7},
        {"another locale's text", "Les a et b", 0x3, 0x7},
        {"only a bare conversion gives it", "something else", 0x3, 0x0},
        {"the code is the bare conversion", "something else", 0x1, 0x1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EvFindLocTextId(c.text, c.code), c.expected) << c.what;
}

// Every text of the shipped catalogue, made with generated arguments (words
// of the catalogue's own texts among them, so that an argument can hold the
// literal that follows it), leads back to its message.
TEST(MessageCatalogue, EveryTextMadeWithGeneratedArgumentsLeadsBack)
{
    std::string error;
    ASSERT_TRUE(EvLoadMessageCatalogue(kCatalogue, error)) << error;
    // The file is read a second time as plain text to get the list of ids. An id with rows for
    // several locales is listed once for each row, which only repeats its check.
    std::ifstream in(kCatalogue);
    std::vector<unsigned long> ids;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("0x"))
            ids.push_back(std::stoul(line.substr(0, line.find('\t')), nullptr, 16));
    // Without this a catalogue read as empty would pass, as the loops below would check nothing.
    ASSERT_GT(ids.size(), 100u);
    const char* const pieces[] = {"", "c1", "a b", "(x)", " failed", "is not", ":", "%", "client", "Package 7"};
    // The fixed seed gives the same arguments on every run, so a failure can be repeated. The
    // plain remainder is used with it because the results of the standard distributions differ
    // between libraries.
    std::mt19937 random(20261218);
    for (int round = 0; round < 5; ++round) {
        for (unsigned long id : ids) {
            // Each argument is made of none, one or two pieces, so empty ones occur. All six are
            // passed to every message, since arguments beyond a text's conversions are ignored.
            std::string args[6];
            for (std::string& arg : args)
                for (int n = static_cast<int>(random() % 3); n > 0; --n)
                    arg += pieces[random() % std::size(pieces)];
            // The buffer is large because a text cut short loses its literal end and may no longer
            // lead back to its message.
            char text[4096];
            EvGetLocText(id, text, sizeof text, 0, args[0], args[1], args[2], args[3], args[4], args[5]);
            EXPECT_EQ(EvFindLocTextId(text, id), id) << std::hex << id << ": " << text;
            // Asked under a code of no message, it still names one.
            EXPECT_NE(EvFindLocTextId(text, 0), 0u) << std::hex << id << ": " << text;
        }
    }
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
    // These ids are asked for without arguments. A conversion in their text would show as
    // "(none)", so the check holds their texts to having none.
    for (unsigned long id : {0x40002ecUL, 0x4000288UL, 0x4000352UL, 0x40002eeUL}) {
        EXPECT_EQ(EvGetLocText(id, buffer, sizeof buffer, 0), EV_LOCTEXT_OK) << std::hex << id;
        EXPECT_EQ(std::strstr(buffer, "(none)"), nullptr) << buffer;
    }
}

// The message ids a source text passes to the calls that take one: the
// literal in the id's argument, or, when the argument is a variable, the
// literals the file assigns to that variable.
struct IdCall {
    const char* name;
    // Counted from 0. For SendEventToConsole it is 1, as the locale comes before the id.
    std::size_t idArgument;
};

// A function that takes a message id is scanned only if it is listed here. The order of the rows
// is also the order of the ids that messageIdsUsed returns.
constexpr IdCall kIdCalls[] = {
    {"EvGetLocText", 0}, {"SendEventToConsole", 1}, {"SetClientError", 0}, {"SetGlobalError", 0},
    {"InfoEvent", 0},    {"CriticalEvent", 0},      {"evPrintf", 0},
};

// The cast is needed because isalnum is undefined for negative values, which a plain char can hold
// for bytes outside ASCII.
bool isIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The arguments of the call whose '(' is at `open`, split at its top-level
// commas; empty when the parenthesis is not closed.
std::vector<std::string> callArguments(const std::string& source, std::size_t open)
{
    // It starts with one empty argument, so "f()" gives a list of one empty text, distinct from
    // the empty list of an unclosed call.
    std::vector<std::string> arguments(1);
    int depth = 0;
    char quote = 0;
    for (std::size_t i = open + 1; i < source.size(); ++i) {
        char c = source[i];
        // Inside a string or character literal, commas and brackets are plain text: the "(,)" in
        // f(0x4000099, "(,)") neither splits an argument nor changes the depth.
        if (quote) {
            if (c == '\\')
                arguments.back() += source[i++];
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            // The three kinds of bracket share one depth, so the commas of a nested call or
            // initialiser stay within their argument. Only a ')' met at depth 0 ends the call.
            ++depth;
        } else if ((c == ')' || c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ')') {
            return arguments;
        } else if (c == ',' && depth == 0) {
            arguments.emplace_back();
            continue;
        }
        arguments.back() += c;
    }
    return {};
}

// The hex literal that starts at `at`, or an empty text.
std::string hexLiteralAt(const std::string& text, std::size_t at)
{
    // The length is tested first, so the reads after it stay inside the text. A literal may not
    // continue a name or number: the 0x1 in "a0x1" is refused.
    if (at + 2 >= text.size() || text[at] != '0' || (text[at + 1] != 'x' && text[at + 1] != 'X') ||
        (at > 0 && isIdentifierChar(text[at - 1])))
        return {};
    std::size_t end = at + 2;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
        ++end;
    // Refuses "0x" without digits and digits that run on into other identifier characters, so
    // 0x12L gives an empty text.
    if (end == at + 2 || (end < text.size() && isIdentifierChar(text[end])))
        return {};
    return text.substr(at, end - at);
}

// Every '0' is tried as a start. Those inside a literal give nothing, as no x follows them, so
// "failed ? 0x4000005 : 0x4000006" gives exactly its two ids.
std::vector<std::string> hexLiterals(const std::string& text)
{
    std::vector<std::string> found;
    for (std::size_t at = text.find('0'); at != std::string::npos; at = text.find('0', at + 1))
        if (std::string literal = hexLiteralAt(text, at); !literal.empty())
            found.push_back(literal);
    return found;
}

// The argument as a plain variable name, or an empty text.
std::string variableName(const std::string& argument)
{
    std::size_t first = argument.find_first_not_of(" \t\n");
    std::size_t last = argument.find_last_not_of(" \t\n");
    // A blank argument and a number such as 2048 are no variable names.
    if (first == std::string::npos || std::isdigit(static_cast<unsigned char>(argument[first])))
        return {};
    std::string name = argument.substr(first, last - first + 1);
    // Anything but a single name ends here: "long long id" has blanks inside, so the parameter of
    // a declaration is not taken for a variable to look up.
    for (char c : name)
        if (!isIdentifierChar(c))
            return {};
    return name;
}

// The literals that `source` gives `variable` as "variable = 0x..",
// "variable(0x..)" or "variable{0x..}".
std::vector<std::string> assignedLiterals(const std::string& source, const std::string& variable)
{
    // The whole source is searched without regard to scope, so variables of the same name in
    // different functions all add their literals.
    std::vector<std::string> found;
    for (std::size_t at = source.find(variable); at != std::string::npos; at = source.find(variable, at + 1)) {
        // Only whole names count: looking for "id" must not stop at "eventId" or "id2".
        if ((at > 0 && isIdentifierChar(source[at - 1])) ||
            (at + variable.size() < source.size() && isIdentifierChar(source[at + variable.size()])))
            continue;
        std::size_t sign = source.find_first_not_of(" \t\n", at + variable.size());
        if (sign == std::string::npos || (source[sign] != '=' && source[sign] != '(' && source[sign] != '{'))
            continue;
        // The literal has to follow the sign directly. In a comparison "id == 0x1" the second '='
        // stands there, so nothing is found.
        std::size_t value = source.find_first_not_of(" \t\n", sign + 1);
        if (value == std::string::npos)
            continue;
        if (std::string literal = hexLiteralAt(source, value); !literal.empty())
            found.push_back(literal);
    }
    return found;
}

// Calls are found by name alone, whatever object or class stands before them, and declarations
// match as well; those add nothing as long as their parameter holds no hex literal and is no plain
// name. Ids used twice are returned twice.
std::vector<std::string> messageIdsUsed(const std::string& source)
{
    std::vector<std::string> ids;
    for (const IdCall& call : kIdCalls) {
        const std::string name = call.name;
        for (std::size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
            if (at > 0 && isIdentifierChar(source[at - 1]))
                continue;
            // The parenthesis may stand after blanks or on the next line. This check also drops
            // longer names: after "EvGetLocText" in "EvGetLocTextLike" comes an 'L'.
            std::size_t open = source.find_first_not_of(" \t\n", at + name.size());
            if (open == std::string::npos || source[open] != '(')
                continue;
            auto arguments = callArguments(source, open);
            // Covers calls with too few arguments and unclosed ones, for which callArguments
            // returns an empty list.
            if (arguments.size() <= call.idArgument)
                continue;
            const std::string& argument = arguments[call.idArgument];
            // Literals in the argument itself come first; the variable's assignments are searched
            // only when there are none.
            auto literals = hexLiterals(argument);
            if (std::string variable = variableName(argument); literals.empty() && !variable.empty())
                literals = assignedLiterals(source, variable);
            ids.insert(ids.end(), literals.begin(), literals.end());
        }
    }
    return ids;
}

TEST(MessageCatalogue, TheIdScannerFindsIdsInEveryKindOfCall)
{
    // The delimiter "src" lets the text hold quotes and parentheses without ending the raw string.
    const std::string source = R"src(
        EvGetLocText(0x4000001, buffer, 2048, locale, name);
        EvGetLocText (
            0x4000002, buffer, sizeof buffer, locale);
        long long eventId = 0x4000003;
        log.SendEventToConsole(localeId, eventId, 1, "%s %s", group.c_str(), node.c_str());
        cache->SetClientError(0x4000004, text, 2);
        SetGlobalError(failed ? 0x4000005 : 0x4000006, text, 2);
        event.InfoEvent(0x4000007, -1, 0);
        event.CriticalEvent(0x4000008, -1, 0);
        EvEvent::evPrintf(0x4000009, buffer, 1023, locale);
        long long otherId{0x400000a};
        log.SendEventToConsole(localeId, otherId, 2, "%s", f(0x4000099, "(,)"));
        EvGetLocTextLike(0x4000098);
        int SetClientError(long long id, const char* text, int level);
    )src";
    // The order is that of kIdCalls, not of the source, so 0x400000a comes before 0x4000004.
    // 0x4000099 is missing because it stands in a later argument, 0x4000098 because the called
    // name is a longer one.
    const std::vector<std::string> expected = {"0x4000001", "0x4000002", "0x4000003", "0x400000a", "0x4000004",
                                               "0x4000005", "0x4000006", "0x4000007", "0x4000008", "0x4000009"};
    EXPECT_EQ(messageIdsUsed(source), expected);
}

// Every message id that the sources pass to a call that takes one has an
// entry in the shipped catalogue.
TEST(MessageCatalogue, CoversEveryIdTheSourcesUse)
{
    std::set<unsigned long> catalogued;
    std::ifstream catalogue(kCatalogue);
    for (std::string line; std::getline(catalogue, line);)
        if (line.rfind("0x", 0) == 0)
            catalogued.insert(std::stoul(line.substr(0, line.find('\t')), nullptr, 16));

    // All gaps are collected before the check, so one run names every file and id that needs an
    // entry.
    std::vector<std::string> missing;
    // Only these directories are scanned. The tests are not among them, so the made-up ids in this
    // source need no entry.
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
            for (const std::string& literal : messageIdsUsed(text.str())) {
                // The ids are compared as numbers, so letter case and leading zeros make no
                // difference.
                if (!catalogued.count(std::stoul(literal, nullptr, 16)))
                    missing.push_back(entry.path().string() + ": " + literal);
            }
        }
    }
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

} // namespace
