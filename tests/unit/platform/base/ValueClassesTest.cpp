// Time span, error value and utility string.
#include "platform/base/CTimeInterval.h"
#include "platform/base/CZuError.h"
#include "platform/base/CZuString.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

// Units are a ten-millionth of a second: 300 seconds are 3'000'000'000 units, so a millisecond is
// 10'000 of them. The cases sit on both sides of that step. Truncation drops the remainder
// whatever the sign, so -19'999 units give -1, where rounding down would give -2.
TEST(CTimeInterval, MillisecondsAreTruncatedTowardZero)
{
    struct Case {
        CTimeInterval span;
        long long milliseconds;
    };
    const Case cases[] = {
        {CTimeInterval::FromSeconds(300), 300'000},
        {CTimeInterval::FromSeconds(0), 0},
        {CTimeInterval::FromSeconds(-2), -2'000},
        {CTimeInterval(9'999), 0},
        {CTimeInterval(-9'999), 0},
        {CTimeInterval(10'000), 1},
        {CTimeInterval(-10'000), -1},
        {CTimeInterval(-19'999), -1},
        {CTimeInterval(29'999), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.span.AsMilliseconds(), c.milliseconds) << "units " << c.span.Units();
    EXPECT_EQ(CTimeInterval::FromSeconds(300).Units(), 3'000'000'000LL);
}

TEST(CZuError, NegativeCodesAreErrors)
{
    struct Case {
        int code;
        bool isError;
    };
    // Only the sign decides: 0 and positive codes such as 5 are no errors, yet GetErrorCode still
    // returns them unchanged. INT_MIN and INT_MAX hold the rule at both ends of the range.
    const Case cases[] = {{-1, true}, {INT_MIN, true}, {0, false}, {5, false}, {INT_MAX, false}};
    for (const Case& c : cases) {
        CZuError error(c.code);
        EXPECT_EQ(error.IsError(), c.isError) << c.code;
        EXPECT_EQ(error.GetErrorCode(), c.code);
    }
    EXPECT_FALSE(CZuError().IsError());
    EXPECT_EQ(CZuError::Success().GetErrorCode(), 0);
}

TEST(CZuError, TextWithoutMessagesNamesTheOutcome)
{
    EXPECT_EQ(CZuError::Success().AsString(), "Success");
    EXPECT_EQ(CZuError(-3).AsString(), "Error -3");
}

TEST(CZuError, PushedMessagesCarryTheirLocationInOrder)
{
    CZuError error(-2);
    // The directory of the location is cut, so "/src/platform/base/Loader.cpp" shows up as
    // "Loader.cpp". The message takes printf conversions, unlike CZuString::Format with its
    // numbered placeholders.
    error.Push(FXCodeLocation("/src/platform/base/Loader.cpp", "Load", 41), "cannot load %s (%d)", "libx.so", 7);
    error.Push(FXCodeLocation("Caller.cpp", "Start", 9), "start failed");
    // Messages are joined with "; " in the order of the pushes, each followed by its function,
    // file and line. Once there are messages the text no longer names the code, which GetErrorCode
    // still gives.
    EXPECT_EQ(error.AsString(), "cannot load libx.so (7) (Load, Loader.cpp:41); start failed (Start, Caller.cpp:9)");
    EXPECT_EQ(error.GetErrorCode(), -2);
}

TEST(CZuError, AssignmentCopiesTheCodeAndSharesTheDetail)
{
    CZuError original(-5);
    original.Push(FXCodeLocation("a.cpp", "f", 1), "first");
    CZuError copy;
    copy = original;
    EXPECT_EQ(copy.GetErrorCode(), -5);
    // This push comes after the assignment and goes through the original only, so "second" can
    // reach the copy's text only if both refer to the same detail.
    original.Push(FXCodeLocation("a.cpp", "f", 2), "second");
    EXPECT_EQ(copy.AsString(), original.AsString());
    EXPECT_NE(copy.AsString().find("second"), std::string::npos);

    // Assigning a new value lets go of the shared detail without clearing it: the copy reads
    // "Success" while the original keeps its messages.
    copy = CZuError::Success();
    EXPECT_EQ(copy.AsString(), "Success");
    EXPECT_NE(original.AsString().find("first"), std::string::npos);
}

TEST(CZuString, EmptyStringReadsAsEmptyText)
{
    CZuString none;
    EXPECT_STREQ(none.c_str(), "");
    EXPECT_EQ(none.length(), 0u);
    // The cast gives the null a pointer type, which selects the constructor for C strings; a null
    // pointer there reads as empty text.
    EXPECT_STREQ(CZuString(static_cast<const char*>(nullptr)).c_str(), "");

    CAutoMemory<char> block;
    EXPECT_EQ(block.Ptr_const(), nullptr);
    ASSERT_TRUE(block.Allocate(4));
    EXPECT_NE(block.Ptr_const(), nullptr);
    CAutoMemory<char> copy(block);
    // Copying allocates a second block with the same element count, so the two objects never hold
    // the same pointer.
    EXPECT_NE(copy.Ptr_const(), block.Ptr_const());
    EXPECT_EQ(copy.Count(), 4u);
}

TEST(CZuString, CopiesAreIndependent)
{
    CZuString a("abc");
    CZuString b(a);
    // Format replaces the whole content of a, and b was copied before that. If the two shared a
    // buffer, b would now read "changed".
    a.Format("%1", "changed");
    EXPECT_STREQ(b.c_str(), "abc");
    EXPECT_STREQ(a.c_str(), "changed");
    EXPECT_EQ(a.length(), 7u);
}

TEST(CZuString, FormatReplacesNumberedPlaceholders)
{
    // Twelve arguments make %12 a valid reference. All digits after '%' belong to the number:
    // "%12/%1" gives "L/a", where reading a single digit would give "a2/a".
    const std::vector<CZuString> twelve = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "L"};
    struct Case {
        const char* pattern;
        std::vector<CZuString> arguments;
        const char* expected;
    };
    const Case cases[] = {
        {"%1", {"a"}, "a"},
        {"x%1y%2z", {"a", "b"}, "xaybz"},
        {"%2-%1-%2", {"a", "b"}, "b-a-b"},
        {"no placeholders", {"a"}, "no placeholders"},
        {"%12/%1", twelve, "L/a"},
        {"100%%", {}, "100%"},
        {"%%1", {"a"}, "%1"},
        // A placeholder that names no argument stays as written.
        {"%3 of %1", {"a", "b"}, "%3 of a"},
        {"%0", {"a"}, "%0"},
        {"%1", {}, "%1"},
        {"%99999999999999999999999999", {"a"}, "%99999999999999999999999999"},
        // Anything else after '%' is kept; printf conversions are not applied.
        {"%s %d %n", {"a"}, "%s %d %n"},
        {"end%", {"a"}, "end%"},
        // Arguments are inserted as they are, never expanded again.
        {"%1", {"%2"}, "%2"},
        {"", {"a"}, ""},
    };
    for (const Case& c : cases) {
        // The old content shows that Format starts afresh: none of it may remain, not even for the
        // empty pattern.
        CZuString text("old");
        EXPECT_STREQ(text.Format(c.pattern, c.arguments).c_str(), c.expected) << "pattern \"" << c.pattern << "\"";
    }
    CZuString fromNull("old");
    EXPECT_STREQ(fromNull.Format(nullptr, std::vector<CZuString>{"a"}).c_str(), "");
}

TEST(CZuString, OneAndTwoArgumentFormatsPassTheirArgumentsInOrder)
{
    CZuString text;
    EXPECT_STREQ(text.Format("client [%1]", "alpha").c_str(), "client [alpha]");
    EXPECT_STREQ(text.Format("%2 before %1", "first", std::string("second")).c_str(), "second before first");
    // An empty argument still takes its place in the numbering, so %1 becomes nothing and "x"
    // stays the second argument.
    EXPECT_STREQ(text.Format("%1%2", CZuString(), "x").c_str(), "x");
}
