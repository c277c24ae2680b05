/*
 * Checks a bounded formatter and two process id functions. The formatter tests fill a buffer with
 * 'X' first, so a byte that was written can be told from one that was left alone. They then
 * compare the status and the text kept for fitting, cut, refused and unencodable input.
 */
#include "foundation/NXInstallLog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

struct PrintfCase {
    // Passed as the buffer size and also used as the index of the first byte that must stay 'X',
    // so it has to be below 32.
    std::size_t size;
    const char* text;
    int status;
    // With size 4, "abcdef" keeps "abc": the terminator takes the fourth byte.
    const char* kept;
};

TEST(StringCbPrintfA, KeepsAtMostSizeMinusOneCharacters)
{
    const PrintfCase cases[] = {
        {4, "abcdef", STRSAFE_E_INSUFFICIENT_BUFFER, "abc"}, {4, "abc", 0, "abc"},
        {4, "abcd", STRSAFE_E_INSUFFICIENT_BUFFER, "abc"},   {4, "", 0, ""},
        {1, "a", STRSAFE_E_INSUFFICIENT_BUFFER, ""},         {24, "short", 0, "short"},
    };
    for (const PrintfCase& c : cases) {
        char buffer[32];
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(StringCbPrintfA(buffer, c.size, "%s", c.text), c.status) << c.size << " " << c.text;
        EXPECT_STREQ(buffer, c.kept) << c.size << " " << c.text;
        // Nothing beyond the given size is touched.
        EXPECT_EQ(buffer[c.size], 'X') << c.size << " " << c.text;
    }
}

TEST(StringCbPrintfA, RefusesInvalidSizeAndLeavesBufferUntouched)
{
    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    // The two sizes lie just outside the accepted range, below 1 and above 0x7fffffff. The large
    // one must be refused before any write, since the buffer has only 8 bytes.
    for (std::size_t size : {std::size_t{0}, std::size_t{0x80000000}}) {
        EXPECT_EQ(StringCbPrintfA(buffer, size, "%s", "abc"), STRSAFE_E_INVALID_PARAMETER);
        for (char c : buffer)
            EXPECT_EQ(c, 'X');
    }
    EXPECT_EQ(STRSAFE_E_INVALID_PARAMETER, static_cast<int>(0x80070057u));
    EXPECT_EQ(STRSAFE_E_INSUFFICIENT_BUFFER, static_cast<int>(0x8007007Au));
}

TEST(StringCbPrintfA, FormatsArguments)
{
    char buffer[16];
    EXPECT_EQ(StringCbPrintfA(buffer, sizeof buffer, "[%d-%s]", 42, "x"), 0);
    EXPECT_STREQ(buffer, "[42-x]");
}

TEST(ProcessIds, AreParentAndOwnProcessId)
{
    EXPECT_EQ(GETCURRENTPROCESSID(), static_cast<int>(getppid()));
    EXPECT_EQ(GETCURRENTTHREADID(), static_cast<int>(getpid()));
}

} // namespace

namespace {

TEST(StringCbPrintfA, EncodingErrorLeavesBufferTerminated)
{
    // In the "C" locale a character outside ASCII cannot be encoded.
    char buffer[8];
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(StringCbPrintfA(buffer, sizeof buffer, "%ls", L"\u00e9t\u00e9"), STRSAFE_E_ENCODING);
    // Only the last byte is checked, because the text before it is not fixed after an encoding
    // error.
    EXPECT_EQ(buffer[sizeof buffer - 1], '\0');
}

} // namespace
