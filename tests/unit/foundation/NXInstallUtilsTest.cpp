/*
 * Exercises a set of small helpers: conversions between values and text, splitters, SQL list
 * builders, directory creation, masking, time and name checks. Most tests walk a table of inputs
 * and expected results and print the row when it fails. Outputs start with a recognisable value,
 * so a helper that writes nothing, or writes before it fails, is noticed. Some helpers work on
 * state of the whole process, namely errno, the umask and permFlag, which the tests set just
 * before the call and put back where it matters.
 */
#include "foundation/NXInstallUtils.h"
#include "include/NXInstallManagerApi.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using NXInstallManagerConversion::BasicConversion;

namespace {

struct TextCase {
    const char* name;
    // Computed while the table is built, so a row holds a finished result and the loop only
    // compares.
    std::string actual;
    std::string expected;
};

// T selects the conversion under test. If toString wrote nothing, the result would be "unchanged"
// and the row would fail.
template <typename T>
std::string toText(T value)
{
    std::string text = "unchanged";
    BasicConversion::toString(value, text);
    return text;
}

template <typename T>
std::string toHexText(T value)
{
    std::string text = "unchanged";
    BasicConversion::toHexString(value, text);
    return text;
}

TEST(BasicConversion, ToStringAndToHexString)
{
    // The casts and suffixes decide the type and so the conversion: without its cast, -5 would
    // test int and not short. The two character types give the character itself, not its number.
    const TextCase cases[] = {
        {"bool true", toText(true), "1"},
        {"bool false", toText(false), "0"},
        {"char", toText('A'), "A"},
        {"unsigned char", toText(static_cast<unsigned char>('z')), "z"},
        {"short", toText(static_cast<short>(-5)), "-5"},
        {"unsigned short", toText(static_cast<unsigned short>(65535)), "65535"},
        {"int", toText(-42), "-42"},
        {"unsigned int", toText(4000000000u), "4000000000"},
        {"long min", toText(LONG_MIN), "-9223372036854775808"},
        {"unsigned long max", toText(ULONG_MAX), "18446744073709551615"},
        {"long long min", toText(LLONG_MIN), "-9223372036854775808"},
        {"unsigned long long max", toText(ULLONG_MAX), "18446744073709551615"},
        {"float", toText(1.5f), "1.500000"},
        {"double", toText(1.5), "1.500000"},
        // "%f" of 1e30 has 38 characters: the first 23 are kept.
        {"double 1e30 cut", toText(1e30), "10000000000000000198846"},
        {"hex unsigned short", toHexText(static_cast<unsigned short>(0xffff)), "0xffff"},
        {"hex unsigned int", toHexText(255u), "0xff"},
        {"hex unsigned long", toHexText(0xdeadbeefUL), "0xdeadbeef"},
        {"hex long long -1", toHexText(-1LL), "0xffffffffffffffff"},
        {"hex unsigned long long", toHexText(0x1234ULL), "0x1234"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

// Returns the parsed value, or start if the text leaves the target alone, which lets a test see
// the difference by choosing start.
template <typename T>
T parsed(T start, const char* text)
{
    BasicConversion::fromString(start, text);
    return start;
}

// The same for hexadecimal text, with or without "0x".
template <typename T>
T parsedHex(T start, const char* text)
{
    BasicConversion::fromHexString(start, text);
    return start;
}

TEST(BasicConversion, FromStringBoolAndCharacters)
{
    struct BoolCase {
        const char* text;
        bool expected;
    };
    // The rows fit a rule that looks at the start of the text: empty or beginning with '0' is
    // false, anything else is true. So "0x1" is false, and so "no" is true.
    for (const BoolCase& c : {BoolCase{"", false}, BoolCase{"0", false}, BoolCase{"0x1", false}, BoolCase{"1", true},
                              BoolCase{"no", true}}) {
        // Starts from the opposite of the expected value, so a conversion that does nothing fails
        // every row.
        EXPECT_EQ(parsed(!c.expected, c.text), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(parsed('q', "xy"), 'x');
    // Unlike the numbers below, an empty text does change the target here and gives a zero
    // character.
    EXPECT_EQ(parsed('q', ""), '\0');
    // The byte must arrive as 233 and not be extended to a negative number.
    EXPECT_EQ(parsed(static_cast<unsigned char>('q'), "\xe9"), 0xe9);
}

TEST(BasicConversion, FromStringNumbers)
{
    EXPECT_EQ(parsed(static_cast<short>(0), "-7"), -7);
    EXPECT_EQ(parsed(static_cast<unsigned short>(0), "65535"), 65535);
    EXPECT_EQ(parsed(0, "42"), 42);
    // Leading blanks are skipped and reading stops at the first character that does not belong to
    // the number; what follows is no error.
    EXPECT_EQ(parsed(0, " 12abc"), 12);
    EXPECT_EQ(parsed(99, "abc"), 99) << "a text that does not parse leaves the target";
    EXPECT_EQ(parsed(99, ""), 99);
    // Larger than the biggest int, so reading it as a signed number would not give this value.
    EXPECT_EQ(parsed(0u, "4000000000"), 4000000000u);
    EXPECT_EQ(parsed(0L, "-9223372036854775808"), LONG_MIN);
    EXPECT_EQ(parsed(0UL, "18446744073709551615"), ULONG_MAX);
    EXPECT_EQ(parsed(0LL, "-9223372036854775807"), -LLONG_MAX);
    EXPECT_EQ(parsed(0ULL, "18446744073709551615"), ULLONG_MAX);
    // 2.5, 1000 and 3.25 are exact in binary, which is why plain equality works here.
    EXPECT_EQ(parsed(0.0f, "2.5"), 2.5f);
    EXPECT_EQ(parsed(0.0, "1e3"), 1000.0);
    EXPECT_EQ(parsed(3.25, "x"), 3.25);
}

TEST(BasicConversion, FromHexString)
{
    EXPECT_EQ(parsedHex(0u, "ff"), 255u);
    EXPECT_EQ(parsedHex(0u, "0xff"), 255u);
    EXPECT_EQ(parsedHex(static_cast<unsigned short>(0), "ffff"), 0xffff);
    EXPECT_EQ(parsedHex(0UL, "deadbeef"), 0xdeadbeefUL);
    // Sixteen f digits set all 64 bits, which reads as -1 in a signed type.
    EXPECT_EQ(parsedHex(0LL, "ffffffffffffffff"), -1LL);
    EXPECT_EQ(parsedHex(0ULL, "10"), 16ULL);
    EXPECT_EQ(parsedHex(7UL, "zz"), 7UL);
}

// ---- splitters ------------------------------------------------------------

constexpr const char* kUntouched = "untouched";

// The bracketed part is the build, and the text before it is cut at its last point:
// "11.0.0(BUILD80)" gives "BUILD80" and "11.0".
struct RelCase {
    const char* text;
    // False does not mean that nothing was written. "11(" leaves both outputs alone, but "11(B80)"
    // has filled them before it fails.
    bool result;
    const char* build;
    const char* release;
};

TEST(UtilSplitRelAndBuild, Cases)
{
    const RelCase cases[] = {
        {"11.0.0(BUILD80)", true, "BUILD80", "11.0"},
        {"11.0.0", true, "", "11.0."},
        {"11(", false, kUntouched, kUntouched},
        {"", false, kUntouched, kUntouched},
        // Both outputs are written before the missing point is found.
        {"11(B80)", false, "B80", "11"},
        {"1.2.3()", true, "", "1.2"},
    };
    for (const RelCase& c : cases) {
        // Set anew for every row, so that a value from the row before cannot hide a missing write.
        std::string build = kUntouched, release = kUntouched;
        EXPECT_EQ(UtilSplitRelAndBuild(c.text, build, release), c.result) << c.text;
        EXPECT_EQ(build, c.build) << c.text;
        EXPECT_EQ(release, c.release) << c.text;
    }
}

// The members follow the order of the output parameters, which is not the order in the text: the
// first piece goes to the third output, the second to the first, the third to the second and the
// rest to the fourth.
struct OsCase {
    const char* text;
    bool result;
    const char* first;
    const char* second;
    const char* third;
    const char* fourth;
};

TEST(UtilSplitOsInformation, Cases)
{
    // A piece is written once the separator behind it is found. "A:-B" therefore stores only A,
    // "A:-B:-C" stores A and B and still fails, and only a third separator brings C and the rest.
    const OsCase cases[] = {
        {"A:-B:-C:-D", true, "B", "C", "A", "D"},
        {"A:-B:-C", false, "B", kUntouched, "A", kUntouched},
        {"A:-B", false, kUntouched, kUntouched, "A", kUntouched},
        {"A", false, kUntouched, kUntouched, kUntouched, kUntouched},
        {"", false, kUntouched, kUntouched, kUntouched, kUntouched},
        // Four or more separators: the fourth output takes the rest.
        {"A:-B:-C:-D:-E", true, "B", "C", "A", "D:-E"},
        {"A:-B:-C:-D:-E:-F", true, "B", "C", "A", "D:-E:-F"},
        {":-:-:-", true, "", "", "", ""},
        {"Linux:-x86_64:-6.1:-Debian 12", true, "x86_64", "6.1", "Linux", "Debian 12"},
        {"A:B-:-C", false, kUntouched, kUntouched, "A:B-", kUntouched},
    };
    // Different outputs are filled at different stages, so each needs its own starting value to
    // show how far the split got.
    for (const OsCase& c : cases) {
        std::string first = kUntouched, second = kUntouched, third = kUntouched, fourth = kUntouched;
        EXPECT_EQ(UtilSplitOsInformation(c.text, first, second, third, fourth), c.result) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(second, c.second) << c.text;
        EXPECT_EQ(third, c.third) << c.text;
        EXPECT_EQ(fourth, c.fourth) << c.text;
    }
}

struct PathCase {
    const char* path;
    bool result;
    const char* directory;
    const char* file;
};

// A backslash goes before '/': "C:\\dir/file" is split at the backslash although a slash comes
// later. There must be a file name behind the separator, and both outputs stay alone on failure.
// For "/file" the directory is the empty text, not "/".
TEST(UtilSplitDirAndFile, Cases)
{
    const PathCase cases[] = {
        {"C:\\dir/file", true, "C:", "dir/file"},
        {"/tmp/file.log", true, "/tmp", "file.log"},
        {"/file", true, "", "file"},
        {"/tmp/", false, kUntouched, kUntouched},
        {"C:\\dir\\", false, kUntouched, kUntouched},
        {"file", false, kUntouched, kUntouched},
        {"", false, kUntouched, kUntouched},
    };
    for (const PathCase& c : cases) {
        std::string directory = kUntouched, file = kUntouched;
        EXPECT_EQ(UtilSplitDirAndFile(c.path, directory, file), c.result) << c.path;
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(file, c.file) << c.path;
    }
}

// ---- SQL list builders ----------------------------------------------------

TEST(GetCommaSeperatedList, Ids)
{
    struct Case {
        std::vector<int> ids;
        int result;
        const char* text;
    };
    // An empty list gives 0 and leaves only "(", which no SQL statement can use, so callers must
    // check the result before they use the text.
    const Case cases[] = {
        {{1, 2, 3}, 1, "( 1, 2, 3)"},
        {{7}, 1, "( 7)"},
        {{-1, 0}, 1, "( -1, 0)"},
        {{}, 0, "("},
    };
    for (const Case& c : cases) {
        // The old content must be gone afterwards: the list replaces the text and is not appended
        // to it.
        std::string text = "old";
        EXPECT_EQ(GetCommaSeperatedList(c.ids, text), c.result) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

// A quote inside an item is doubled, so it cannot end the SQL text early. A single quote becomes
// four characters: the opening one, the doubled one and the closing one.
TEST(GetCommaSeperatedList, TextsDoubleTheirQuotes)
{
    struct Case {
        std::vector<std::string> items;
        int result;
        const char* text;
    };
    const Case cases[] = {
        {{"a", "b"}, 1, "('a','b')"},
        {{"O'Brien"}, 1, "('O''Brien')"},
        {{"'", "''x"}, 1, "('''','''''x')"},
        {{""}, 1, "('')"},
        {{}, 0, "("},
    };
    for (const Case& c : cases) {
        std::string text = "old";
        EXPECT_EQ(GetCommaSeperatedList(c.items, text), c.result) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

// ---- SetValueIfNotSet -----------------------------------------------------

TEST(SetValueIfNotSet, AssignsOnlyUnsetTargets)
{
    // Not set means empty for a text, zero for a number or character, and false for a flag. A zero
    // that was chosen on purpose cannot be told from an unset one and is replaced.
    std::string unsetText, setText = "kept";
    SetValueIfNotSet(unsetText, "value");
    SetValueIfNotSet(setText, "value");
    EXPECT_EQ(unsetText, "value");
    EXPECT_EQ(setText, "kept");

    int unsetInt = 0, setInt = 5;
    SetValueIfNotSet(unsetInt, -3);
    SetValueIfNotSet(setInt, -3);
    EXPECT_EQ(unsetInt, -3);
    EXPECT_EQ(setInt, 5);

    unsigned long unsetLong = 0, setLong = 9;
    SetValueIfNotSet(unsetLong, -1);
    SetValueIfNotSet(setLong, -1);
    EXPECT_EQ(unsetLong, ULONG_MAX) << "-1 is sign-extended: all bits set";
    EXPECT_EQ(setLong, 9UL);

    unsigned char unsetByte = 0, setByte = 'x';
    // The cast keeps the value an unsigned char, the same type as the target.
    SetValueIfNotSet(unsetByte, static_cast<unsigned char>('y'));
    SetValueIfNotSet(setByte, static_cast<unsigned char>('y'));
    EXPECT_EQ(unsetByte, 'y');
    EXPECT_EQ(setByte, 'x');

    bool unsetFlag = false, setFlag = true;
    SetValueIfNotSet(unsetFlag, true);
    // A flag that is true stays true, so this call can switch a flag on but never off.
    SetValueIfNotSet(setFlag, false);
    EXPECT_TRUE(unsetFlag);
    EXPECT_TRUE(setFlag);
}

// ---- CreateDirectoryRecursive ---------------------------------------------

class CreateDirectoryRecursiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so it needs a string it may write to, and the
        // finished name is read from the same string.
        std::string pattern = (std::filesystem::temp_directory_path() / "nxmkdirXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::string path(const std::string& relative) const { return root + "/" + relative; }
    static bool isDirectory(const std::string& p) { return std::filesystem::is_directory(p); }

    // Holds no '/' at its end; path() adds one, so path("") is the root with a trailing slash.
    std::string root;
};

TEST_F(CreateDirectoryRecursiveTest, CreatesMissingParents)
{
    struct Case {
        const char* relative;
        // Null skips the check, for the row whose directory is there from the start.
        const char* mustExist;
    };
    // All rows work on the same root in this order: "a/b/c" finds the "a" of the row before, and
    // its repeat at the end finds everything in place.
    const Case cases[] = {
        {"", nullptr},      // the existing root itself
        {"a", "a"},         // one level
        {"a/b/c", "a/b/c"}, // under the existing a
        {"x/y/", "x/y"},    // trailing '/', neither x nor x/y existing
        {"p//q", "p/q"},    // doubled separator
        {"a/b/c", "a/b/c"}, // again: exists already
    };
    for (const Case& c : cases) {
        // Cleared so that the number in a failure message comes from this call.
        errno = 0;
        EXPECT_EQ(CreateDirectoryRecursive(path(c.relative).c_str()), 0) << c.relative << " errno " << errno;
        if (c.mustExist) {
            EXPECT_TRUE(isDirectory(path(c.mustExist))) << c.relative;
        }
    }
}

TEST_F(CreateDirectoryRecursiveTest, UsesPermFlagAsMode)
{
    // mkdir removes the bits of the process's mask from the mode: under a mask of 077, 0750 would
    // come out as 0700. With no mask the directory shows exactly what was asked for.
    const mode_t mask = umask(0);
    const int saved = permFlag;
    permFlag = 0750;
    EXPECT_EQ(CreateDirectoryRecursive(path("m/n").c_str()), 0);
    // Both settings are put back before the first ASSERT, which could leave the test early. The
    // EXPECT above carries on after a failure, so these lines are always reached.
    permFlag = saved;
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(path("m").c_str(), &info), 0);
    // Drops the file type bits from st_mode. The parent is checked as well as the last directory,
    // since both are made by the one call.
    EXPECT_EQ(info.st_mode & 0777, 0750u);
    ASSERT_EQ(stat(path("m/n").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0750u);
}

// A path of `length` characters under the root, made of components short
// enough for any file system.
std::string longPath(const std::string& root, std::size_t length)
{
    std::string p = root;
    while (p.size() < length) {
        // At least 1 inside the loop, so left - 1 cannot wrap round.
        const std::size_t left = length - p.size();
        // One character is kept for the '/'. With 102 left, "/" and 100 letters leave 1, which
        // cannot hold a slash and a name, so the next pass adds a single letter to the last
        // component.
        const std::size_t component = std::min<std::size_t>(100, left - 1);
        // The last component must not be empty.
        if (left >= 2)
            p += "/" + std::string(component, 'd');
        else
            p += "e";
    }
    return p;
}

// 1,024 characters are the longest path accepted, and one more is refused before anything is made.
TEST_F(CreateDirectoryRecursiveTest, PathLengthLimit)
{
    const std::string atLimit = longPath(root, 1024);
    ASSERT_EQ(atLimit.size(), 1024u);
    EXPECT_EQ(CreateDirectoryRecursive(atLimit.c_str()), 0);
    EXPECT_TRUE(isDirectory(atLimit));

    // One character longer than the path created above and so a different directory, which keeps
    // the check for its absence meaningful.
    const std::string tooLong = longPath(root, 1025);
    ASSERT_EQ(tooLong.size(), 1025u);
    errno = 0;
    EXPECT_EQ(CreateDirectoryRecursive(tooLong.c_str()), -1);
    // System error numbers are positive, so this value can only come from the length check and not
    // from a failed mkdir.
    EXPECT_EQ(errno, -777);
    EXPECT_FALSE(std::filesystem::exists(tooLong));

    // A single component far too long for a file system. It must still give -777 and not the
    // system's own error, so the length is checked before mkdir is tried.
    const std::string veryLong(100000, 'x');
    errno = 0;
    EXPECT_EQ(CreateDirectoryRecursive(veryLong.c_str()), -1);
    EXPECT_EQ(errno, -777);
}

TEST_F(CreateDirectoryRecursiveTest, Failures)
{
    // A parent that is a regular file.
    ASSERT_TRUE(std::ofstream(path("file")).good());
    errno = 0;
    EXPECT_EQ(CreateDirectoryRecursive(path("file/sub").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // Two levels are missing below the regular file, so the failure to make the parent has to
    // reach the caller.
    EXPECT_EQ(CreateDirectoryRecursive(path("file/sub/deeper").c_str()), -1);

    // A relative name without any '/' whose mkdir fails with ENOENT.
    errno = 0;
    // With no '/' there is no parent to create, so the search for one must end here and report the
    // first error.
    EXPECT_EQ(CreateDirectoryRecursive(""), -1);
    EXPECT_EQ(errno, ENOENT);

    // Null has an error number of its own, distinct from the ENOENT of the empty path.
    errno = 0;
    EXPECT_EQ(CreateDirectoryRecursive(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

// ---- MaskInformation ------------------------------------------------------

TEST(MaskInformation, Cases)
{
    struct Case {
        const char* name;
        const char* text;
        // Contains the opening quote, so the mask starts with the first character of the value.
        // Case counts: "Password" is not matched.
        const char* marker;
        // The number of mask characters written, whatever the length of the value: with 8, "x",
        // "averylongvalue" and an empty value all look the same.
        unsigned long count;
        const char* expected;
    };
    // In the row with "*" as marker, the star itself stays and three more follow, which makes
    // four. The search has to go on behind the inserted mask, or it would keep finding its own
    // stars.
    const Case cases[] = {
        {"value followed by quote and blank", R"(<a password="abc" user="u"/>)", R"(password=")", 8,
         R"(<a password="********" user="u"/>)"},
        {"two close occurrences", R"(<a password="averylongvalue" password="x" b="c"/>)", R"(password=")", 8,
         R"(<a password="********" password="********" b="c"/>)"},
        {"value at end of text", R"(<a user="u" password="secret)", R"(password=")", 8,
         R"(<a user="u" password="********)"},
        {"last attribute: rest of text masked", R"(<a password="secret"/><b/>)", R"(password=")", 8,
         R"(<a password="********)"},
        {"empty value", R"(<a password="" b="c"/>)", R"(password=")", 8, R"(<a password="********" b="c"/>)"},
        {"case-sensitive marker", R"(<a Password="abc" b="c"/>)", R"(password=")", 8, R"(<a Password="abc" b="c"/>)"},
        {"marker absent", "<a/>", R"(password=")", 8, "<a/>"},
        {"other attributes", R"(<a clientPassword="p1" pAccess="p2" />)", R"(clientPassword=")", 8,
         R"(<a clientPassword="********" pAccess="p2" />)"},
        {"count 0", R"(<a password="abc" b="c"/>)", R"(password=")", 0, R"(<a password="" b="c"/>)"},
        {"count 1", R"(<a password="abc" b="c"/>)", R"(password=")", 1, R"(<a password="*" b="c"/>)"},
        {"empty marker masks nothing", R"(<a password="abc" b="c"/>)", "", 8, R"(<a password="abc" b="c"/>)"},
        {"marker made of the mask character", R"(a*b" c*d" )", "*", 3, R"(a****" c****" )"},
        {"empty text", "", R"(password=")", 8, ""},
    };
    for (const Case& c : cases) {
        // The function changes its argument in place, so each row works on a copy of the literal.
        std::string text = c.text;
        MaskInformation(text, c.marker, c.count);
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

// ---- time and portability -------------------------------------------------

TEST(getAtTimeForScheds, TimeOfDayToTheMinute)
{
    // A time stamp at local 13:45:59 on a date without a clock change.
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so this is 14 June 2023.
    local.tm_year = 2023 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 14;
    local.tm_hour = 13;
    local.tm_min = 45;
    local.tm_sec = 59;
    // Lets mktime find out whether summer time applies, so the test does not depend on the
    // machine's time zone.
    local.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&local);
    ASSERT_NE(stamp, static_cast<std::time_t>(-1));
    // No time of day is negative, so a result that was never written would be seen.
    int seconds = -5;
    EXPECT_EQ(getAtTimeForScheds(static_cast<unsigned long>(stamp), seconds), 0);
    // 13 * 3600 + 45 * 60 = 46800 + 2700 = 49500; the 59 seconds are dropped.
    EXPECT_EQ(seconds, 49500);

    local = {};
    local.tm_year = 2023 - 1900;
    // The month stays 0, which is January. The day has to be set, as day 0 would mean the last day
    // of the month before.
    local.tm_mday = 2;
    local.tm_isdst = -1;
    const std::time_t midnight = std::mktime(&local);
    EXPECT_EQ(getAtTimeForScheds(static_cast<unsigned long>(midnight), seconds), 0);
    EXPECT_EQ(seconds, 0);
}

TEST(mdTime, ReturnsAndStoresCurrentTime)
{
    const long before = static_cast<long>(std::time(nullptr));
    long stored = 0;
    const long now = mdTime(&stored);
    EXPECT_EQ(stored, now);
    EXPECT_GE(now, before);
    // Leaves room for a slow machine, but still catches a clock in another unit or with another
    // starting point.
    EXPECT_LE(now - before, 5);
    // The pointer may be null; the time is then only returned.
    EXPECT_GE(mdTime(nullptr), now);
}

TEST(Portability, ThreadIdAndLastError)
{
    EXPECT_EQ(GetCurrentThreadID(), static_cast<unsigned long>(pthread_self()));
    // Set directly before the call, because any library call in between could change errno.
    errno = ENOENT;
    EXPECT_EQ(GetLastError(), ENOENT);
}

TEST(Portability, CaseInsensitiveComparison)
{
    struct Case {
        const char* left;
        const char* right;
        int sign;
    };
    const Case cases[] = {
        {"Hubnode", "HUBNODE", 0}, {"abc", "abd", -1}, {"B", "a", 1}, {"", "", 0}, {"ab", "a", 1},
    };
    for (const Case& c : cases) {
        const int result = _stricmp(c.left, c.right);
        // Only the sign of the result is fixed, not its size, so it is reduced to -1, 0 or 1
        // before comparing.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.left << " / " << c.right;
        // The second function only answers equal or not, which has to agree with a sign of 0.
        EXPECT_EQ(FXString::MatchesNoCase(c.left, c.right), c.sign == 0) << c.left << " / " << c.right;
    }
}

TEST(FixedSwitches, Answers)
{
    EXPECT_TRUE(IsFocusExist("Instance001"));
    EXPECT_FALSE(IsCorvinaLessInstall("Instance001"));
    EXPECT_FALSE(isDebugLogLevelSet(3));
    // Goes two versions past either end of the supported range 14 to 16, so both limits are tested
    // from both sides.
    for (int version = 12; version <= 18; ++version) {
        // A copy, so the loop keeps its count whatever the call does with its argument.
        int v = version;
        EXPECT_EQ(IsPelorusVersionSupported(v), version >= 14 && version <= 16) << version;
    }
}

} // namespace

TEST(UtilCheckName, ControlCharactersAndMalformedUtf8AreRefused)
{
    using F = NXNameFault;
    struct Case {
        const char* what;
        // A std::string, because the row with a NUL needs an explicit length: a plain literal
        // would end at the zero byte and test only "a".
        std::string name;
        F fault;
    };
    // The rows sit on either side of each limit. C2 9F is U+009F, the last C1 control, and C2 A0
    // is the first character allowed after it; ED 9F BF and EE 80 80 enclose the surrogates. An
    // overlong form is refused although it could be decoded: C0 AF would give 0x2F, a '/', under a
    // second spelling.
    const Case cases[] = {
        {"plain ASCII", "srv-01.example.com", F::None},
        {"blank and punctuation", "Build Server (QA)_2", F::None},
        {"two-byte UTF-8", "z\xc3\xbcrich", F::None},
        {"three-byte UTF-8", "\xe6\x9d\xb1\xe4\xba\xac", F::None},
        {"four-byte UTF-8", "srv\xf0\x9f\x96\xa5", F::None},
        {"highest code points of each length", "\x7e\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf", F::None},
        {"U+00A0, just past the C1 controls", "a\xc2\xa0z", F::None},
        {"U+D7FF and U+E000 around the surrogates", "\xed\x9f\xbf\xee\x80\x80", F::None},
        {"empty, required", "", F::Empty},
        {"NUL", std::string("a\0b", 3), F::ControlCharacter},
        {"line feed", "host\nINFO forged line", F::ControlCharacter},
        {"carriage return", "host\r", F::ControlCharacter},
        {"tab", "\thost", F::ControlCharacter},
        {"escape", "\x1b[31mred", F::ControlCharacter},
        {"unit separator 0x1F", "a\x1f", F::ControlCharacter},
        {"DEL", "host\x7f", F::ControlCharacter},
        {"C1 control U+0080", "a\xc2\x80", F::ControlCharacter},
        {"C1 control U+0085 (next line)", "a\xc2\x85z", F::ControlCharacter},
        {"C1 control U+009F", "\xc2\x9f", F::ControlCharacter},
        {"lone continuation byte", "a\x80z", F::NotUtf8},
        {"Latin-1 byte", "z\xfcrich", F::NotUtf8},
        {"overlong two-byte '/'", "\xc0\xaf", F::NotUtf8},
        {"overlong two-byte via C1 lead", "\xc1\xbf", F::NotUtf8},
        {"overlong three-byte", "\xe0\x80\xaf", F::NotUtf8},
        {"overlong four-byte", "\xf0\x80\x80\xaf", F::NotUtf8},
        {"overlong NUL", "a\xc0\x80", F::NotUtf8},
        {"high surrogate", "\xed\xa0\x80", F::NotUtf8},
        {"low surrogate", "\xed\xbf\xbf", F::NotUtf8},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", F::NotUtf8},
        {"lead byte F5", "\xf5\x80\x80\x80", F::NotUtf8},
        {"byte FF", "\xff", F::NotUtf8},
        {"truncated two-byte at the end", "ab\xc3", F::NotUtf8},
        {"truncated three-byte at the end", "ab\xe6\x9d", F::NotUtf8},
        {"truncated four-byte at the end", "\xf0\x9f\x96", F::NotUtf8},
        {"sequence cut by ASCII", "\xe6\x9dz", F::NotUtf8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UtilCheckName(c.name, true), c.fault) << c.what;
    // An empty name passes where none is needed.
    EXPECT_EQ(UtilCheckName("", false), F::None);
    // The texts have no subject, so they read as the end of a sentence that names the faulty name.
    EXPECT_STREQ(UtilNameFaultText(F::ControlCharacter), "holds a control character");
    EXPECT_STREQ(UtilNameFaultText(F::NotUtf8), "not valid UTF-8");
}

// A new name is held to more than a name that may be recorded already: what
// makes it look like another name is refused, the joiners that some scripts
// need are kept in client names, and faults of the encoding come first.
TEST(UtilCheckName, NewNamesThatLookLikeOthersAreRefused)
{
    using F = NXNameFault;
    using U = NXNameUse;
    struct Case {
        const char* what;
        // Literals such as "srv" with a no-break space are split before "01", because a hex escape
        // would otherwise swallow the digits.
        std::string name;
        // Zero-width characters pass here, as some scripts need joiners inside words.
        F asClientName; // new client name
        // Stricter than the client name only for the zero-width characters; in the other rows both
        // columns agree.
        F asHostName;   // new host name
    };
    // White space counts only at the ends, so an inner blank or no-break space passes. The last
    // two rows fix the order of the checks: the whole name is searched for control characters and
    // malformed bytes first, so these win even when a bidirectional control or a blank stands
    // before them.
    const Case cases[] = {
        {"plain", "srv-01.example.com", F::None, F::None},
        {"inner blank", "Build Server", F::None, F::None},
        {"trailing space", "srv01 ", F::OuterSpace, F::OuterSpace},
        {"leading space", " srv01", F::OuterSpace, F::OuterSpace},
        {"only a space", " ", F::OuterSpace, F::OuterSpace},
        {"trailing no-break space U+00A0", "srv01\xc2\xa0", F::OuterSpace, F::OuterSpace},
        {"leading ideographic space U+3000", "\xe3\x80\x80srv01", F::OuterSpace, F::OuterSpace},
        {"inner no-break space",
         "srv\xc2\xa0"
         "01",
         F::None, F::None},
        {"right-to-left override U+202E",
         "srv\xe2\x80\xae"
         "10",
         F::BidiControl, F::BidiControl},
        {"left-to-right mark U+200E", "\xe2\x80\x8esrv", F::BidiControl, F::BidiControl},
        {"right-to-left isolate U+2067", "srv\xe2\x81\xa7", F::BidiControl, F::BidiControl},
        {"Arabic letter mark U+061C", "srv\xd8\x9c", F::BidiControl, F::BidiControl},
        {"zero-width space U+200B",
         "srv\xe2\x80\x8b"
         "01",
         F::None, F::ZeroWidth},
        {"zero-width non-joiner U+200C", "\xd9\x85\xe2\x80\x8c\xd9\x86", F::None, F::ZeroWidth},
        {"zero-width joiner U+200D", "\xe0\xa4\x95\xe2\x80\x8d\xe0\xa4\xb7", F::None, F::ZeroWidth},
        {"word joiner U+2060", "srv\xe2\x81\xa0", F::None, F::ZeroWidth},
        {"byte order mark U+FEFF", "\xef\xbb\xbfsrv", F::None, F::ZeroWidth},
        {"a bidi control before a control character", "\xe2\x80\xae\x01", F::ControlCharacter, F::ControlCharacter},
        {"outer space and malformed UTF-8", " srv\xff", F::NotUtf8, F::NotUtf8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UtilCheckName(c.name, true, U::NewClientName), c.asClientName) << c.what;
        EXPECT_EQ(UtilCheckName(c.name, true, U::NewHostName), c.asHostName) << c.what;
        // A name that may be recorded is found as it is: only the encoding
        // is checked.
        const F encoding = c.asHostName == F::ControlCharacter || c.asHostName == F::NotUtf8 ? c.asHostName : F::None;
        EXPECT_EQ(UtilCheckName(c.name, true), encoding) << c.what;
    }
    EXPECT_STREQ(UtilNameFaultText(F::BidiControl), "holds a bidirectional control");
    EXPECT_STREQ(UtilNameFaultText(F::OuterSpace), "begins or ends with white space");
    EXPECT_STREQ(UtilNameFaultText(F::ZeroWidth), "holds a zero-width character");
}
