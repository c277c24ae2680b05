// Statement formats become SQL with markers and bound values; nothing is
// pasted into the SQL text.
#include "platform/db/DBBoundFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "platform/db/DBResult.h"

namespace {

// Translates a format and checks the status in one step, adding the translator's own message when
// the status differs. The result is returned in either case, so that callers can look at the SQL
// and the values, or at the error text.
template <class... A>
DBBoundText translate(int expected, const char* format, const A&... values)
{
    DBBoundText out;
    EXPECT_EQ(nxdbTranslateValues(format, out, values...), expected) << format << ": " << out.error;
    return out;
}

// Builds the expected values for parameters that are bound as text.
std::vector<DBValue> texts(std::initializer_list<const char*> list)
{
    std::vector<DBValue> out;
    for (const char* t : list)
        out.emplace_back(t);
    return out;
}

TEST(DBBoundFormat, ConversionsBecomeMarkers)
{
    // Each conversion becomes one '?' and its value goes to params at the same position. 1LL << 40
    // does not fit in 32 bits, so %lld has to carry the full width.
    auto t = translate(NXDB_OK, "clientId=%d AND flags & %u AND big = %lld AND r > %f", -3, 7u, 1LL << 40, 0.5);
    EXPECT_EQ(t.sql, "clientId=? AND flags & ? AND big = ? AND r > ?");
    ASSERT_EQ(t.params.size(), 4u);
    EXPECT_EQ(t.params[0], DBValue(-3));
    EXPECT_EQ(t.params[1], DBValue(7));
    EXPECT_EQ(t.params[2], DBValue(1LL << 40));
    EXPECT_EQ(t.params[3], DBValue(0.5));
}

TEST(DBBoundFormat, QuotedConversionsDropTheirQuotes)
{
    const char* hostile = "x' OR '1'='1";
    auto t = translate(NXDB_OK, "Name = '%s' and (flags & %d) = 0", hostile, 1);
    // The quotes have to go with the conversion: inside them '?' would be an ordinary character
    // and not a marker. The hostile text is bound unchanged, apostrophes included, and never
    // becomes part of the SQL.
    EXPECT_EQ(t.sql, "Name = ? and (flags & ?) = 0");
    EXPECT_EQ(t.params, (std::vector<DBValue>{DBValue(hostile), DBValue(1)}));
    EXPECT_EQ(t.paramColumns[0], "Name");

    // A number in quotes is bound as the text printf writes.
    auto n = translate(NXDB_OK, "code = '%05d'", 42);
    EXPECT_EQ(n.sql, "code = ?");
    EXPECT_EQ(n.params[0], DBValue("00042"));
}

TEST(DBBoundFormat, ConversionInsideALongerLiteralIsJoined)
{
    auto t = translate(NXDB_OK, "name LIKE '%%%s%%'", "a'b");
    // The literal is split at the conversion and joined with ||: %% becomes a plain '%', %s
    // becomes the marker. The parentheses keep the pieces together as one operand of LIKE.
    EXPECT_EQ(t.sql, "name LIKE ('%' || ? || '%')");
    EXPECT_EQ(t.params, texts({"a'b"}));

    auto u = translate(NXDB_OK, "name = name || '_%s_%d'", "x", 5);
    EXPECT_EQ(u.sql, "name = name || ('_' || ? || '_' || ?)");
    // Inside a longer literal a number is part of a text, so 5 is bound as "5".
    EXPECT_EQ(u.params, texts({"x", "5"}));

    // Literals without conversions are kept as written, doubled quotes too.
    auto k = translate(NXDB_OK, "a = 'it''s 100%%' AND b = %d", 1);
    EXPECT_EQ(k.sql, "a = 'it''s 100%' AND b = ?");
}

TEST(DBBoundFormat, ListsBindElementByElement)
{
    std::vector<int> ids{801, 802, 803};
    auto a = translate(NXDB_OK, "ClientId=2 AND kelPackageID NOT IN %L", ids);
    // %L adds the parentheses when the format has none and reuses them when it does, as in the
    // next case, so they are never doubled.
    EXPECT_EQ(a.sql, "ClientId=2 AND kelPackageID NOT IN (?, ?, ?)");
    EXPECT_EQ(a.params, (std::vector<DBValue>{DBValue(801), DBValue(802), DBValue(803)}));

    std::list<std::string> names{"a", "b'); --"};
    auto b = translate(NXDB_OK, "name in (%L)", names);
    EXPECT_EQ(b.sql, "name in (?, ?)");
    EXPECT_EQ(b.params, texts({"a", "b'); --"}));

    // An empty list becomes a subquery without rows, which keeps the statement valid: IN then
    // matches no row and NOT IN matches every row.
    std::set<unsigned long> none;
    EXPECT_EQ(translate(NXDB_OK, "id IN %L", none).sql, "id IN (SELECT NULL WHERE 1 = 0)");
    EXPECT_EQ(translate(NXDB_OK, "id NOT IN (%L)", none).sql, "id NOT IN (SELECT NULL WHERE 1 = 0)");
}

TEST(DBBoundFormat, RefusedFormats)
{
    std::vector<int> ids{1};
    std::vector<int> none;
    // The statuses are checked while this table is built, since each entry calls translate; the
    // loop below only adds that every refusal also leaves a message.
    struct Case {
        const char* why;
        DBBoundText text;
    } cases[] = {
        {"IN %s with a text", translate(NXDB_E_FORMAT, "id IN %s", "(1, 2)")},
        {"IN (%s) with a text", translate(NXDB_E_FORMAT, "id in ( %s )", "1, 2")},
        {"%d given a text", translate(NXDB_E_FORMAT, "id = %d", "1")},
        {"%s given a number", translate(NXDB_E_FORMAT, "name = '%s'", 1)},
        {"too few values", translate(NXDB_E_FORMAT, "a = %d AND b = %d", 1)},
        {"too many values", translate(NXDB_E_FORMAT, "a = %d", 1, 2)},
        {"star width", translate(NXDB_E_FORMAT, "a = %*d", 1, 2)},
        {"%n", translate(NXDB_E_FORMAT, "a = %n", 1)},
        {"%p", translate(NXDB_E_FORMAT, "a = %p", 1)},
        {"list in a literal", translate(NXDB_E_FORMAT, "a = '%L'", ids)},
        {"empty list outside IN", translate(NXDB_E_FORMAT, "VALUES (%L)", none)},
        {"value in an identifier", translate(NXDB_E_FORMAT, "\"%s\" = 1", "col")},
        {"value in brackets", translate(NXDB_E_FORMAT, "[%s] = 1", "col")},
        {"value in backticks", translate(NXDB_E_FORMAT, "`%s` = 1", "col")},
        {"value in backticks after a doubled one", translate(NXDB_E_FORMAT, "`a``%s` = 1", "col")},
        {"value in a line comment", translate(NXDB_E_FORMAT, "a = %d -- b = %d\n AND c = %d", 1, 2, 3)},
        {"value in a block comment", translate(NXDB_E_FORMAT, "a = %d /* b = %d */ AND c = %d", 1, 2, 3)},
        {"unterminated block comment", translate(NXDB_E_FORMAT, "a = %d /* b", 1)},
        {"unterminated brackets", translate(NXDB_E_FORMAT, "[a = %d", 1)},
        {"unterminated literal", translate(NXDB_E_FORMAT, "a = '%s", "x")},
        {"lone percent in a literal", translate(NXDB_E_FORMAT, "a LIKE 'x%'")},
        {"unsigned too large", translate(NXDB_E_FORMAT, "a = %llu", ~0ULL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(c.text.error.empty());
    }
}

TEST(DBBoundFormat, CommentsAndQuotedNamesWithoutValuesAreKept)
{
    auto t = translate(NXDB_OK, "[my col] = %d -- 100%% sure\nAND `b``c` = %s /* 'x' %% */ AND \"d\" = 1", 4, "v");
    // %% turns into a single '%' inside comments as well, because the whole format follows printf
    // rules. Quoted names and comments are otherwise copied as they are, and the '?' for the value
    // after a name stays outside them.
    EXPECT_EQ(t.sql, "[my col] = ? -- 100% sure\nAND `b``c` = ? /* 'x' % */ AND \"d\" = 1");
    EXPECT_EQ(t.params, (std::vector<DBValue>{DBValue(4), DBValue("v")}));
    // The column is recorded without its brackets.
    EXPECT_EQ(t.paramColumns[0], "my col");
    // A comment at the end of the text needs no line end.
    EXPECT_EQ(translate(NXDB_OK, "a = %d -- last", 1).sql, "a = ? -- last");
    // A minus sign is not a comment.
    EXPECT_EQ(translate(NXDB_OK, "a = %d - -%d", 1, 2).sql, "a = ? - -?");
}

TEST(DBBoundFormat, PrintfDetailsAreKept)
{
    // Precision cuts a text; length modifiers cut numbers as printf reads them.
    auto t =
        translate(NXDB_OK, "a = '%.3s' AND b = %hd AND c = %s", "abcdef", 70000, static_cast<const char*>(nullptr));
    EXPECT_EQ(t.sql, "a = ? AND b = ? AND c = ?");
    EXPECT_EQ(t.params[0], DBValue("abc"));
    // %hd keeps the low 16 bits: 70000 - 65536 = 4464 is bound.
    EXPECT_EQ(t.params[1], DBValue(static_cast<short>(70000)));
    // A null text pointer is bound as SQL NULL, not as an empty text.
    EXPECT_TRUE(t.params[2].isNull());

    auto m = translate(NXDB_OK, "id %% 2 = %d", 0);
    EXPECT_EQ(m.sql, "id % 2 = ?");

    char field[8] = "abc";
    std::string s = "def";
    auto f = translate(NXDB_OK, "a = %s AND b = %s", field, s);
    EXPECT_EQ(f.params, texts({"abc", "def"}));

    // Assigned columns are found for width checks; comparisons are not assignments.
    auto u = translate(NXDB_OK, "name = '%s', \"label\" = %s, n <= %d", "x", "y", 3);
    // Entries run parallel to the parameters. "label" loses its quotes, and the value compared
    // with <= gets an empty name in its place, so the positions still match.
    EXPECT_EQ(u.paramColumns, (std::vector<std::string>{"name", "label", ""}));
}

// Plans of formats are reused; the text, the values and the value kinds of
// each call still decide what is bound.
TEST(DBBoundFormat, ReusedFormatsGiveTheirOwnTextAndValues)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "a = %%d");
    EXPECT_EQ(translate(NXDB_OK, buffer, 1).params[0], DBValue(1));
    // If a plan were found by the address of the format alone, this call would get the plan for "a
    // = %d" and refuse the text.
    std::snprintf(buffer, sizeof buffer, "b = '%%s'"); // same address, other text
    auto other = translate(NXDB_OK, buffer, "x");
    EXPECT_EQ(other.sql, "b = ?");
    EXPECT_EQ(other.params, texts({"x"}));

    const char* format = "v = %s";
    EXPECT_EQ(translate(NXDB_OK, format, "t").params, texts({"t"}));
    // The same format at the same address has just worked with a text. The kind of the value must
    // take part in the lookup, or the number would slip through on the earlier plan.
    translate(NXDB_E_FORMAT, format, 5); // other kinds: checked again

    NXDBFormatMemo memo;
    DBBoundText out;
    const NXDBArg one[] = {nxdbMakeArg(7)};
    const NXDBArg text[] = {nxdbMakeArg("y")};
    // The second round meets a memo that has already seen both formats and must give the same
    // results. Both share one output object, so each call also has to replace the SQL and the
    // values of the call before.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(nxdbTranslate("p = %d", one, 1, out, &memo), NXDB_OK);
        EXPECT_EQ(out.sql, "p = ?");
        EXPECT_EQ(out.params[0], DBValue(7));
        ASSERT_EQ(nxdbTranslate("q LIKE '%%%s'", text, 1, out, &memo), NXDB_OK);
        EXPECT_EQ(out.sql, "q LIKE ('%' || ?)");
        EXPECT_EQ(out.params[0], DBValue("y"));
    }
}

} // namespace
