// A printf-style statement format and its values turned into SQL text with
// parameter markers and the values to bind, with a cache of the plans.
#include "platform/db/DBBoundFormat.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "platform/db/DBResult.h"

namespace {

// One parsed conversion: "%" flags width precision length conv.
struct Conversion {
    std::string flags;
    std::string width;
    std::string precision; // with its '.', empty when none
    std::string length;    // hh h l ll j z t q
    char conv = 0;
};

// How one parameter is made from the values: enough to bind the values of a
// later call with the same format without parsing it again.
struct Recipe {
    std::size_t arg;
    Conversion cv;
    bool inLiteral; // bound as the text printf writes
};

struct Plan {
    std::string sql;
    std::vector<std::string> columns;
    std::vector<Recipe> recipes;
    bool reusable = true; // false when a list made the SQL text
};

bool isIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Translator {
public:
    Translator(const char* format, const NXDBArg* args, std::size_t count, DBBoundText& out)
        : m_p(format), m_args(args), m_count(count), m_out(out)
    {
    }

    const std::vector<Recipe>& recipes() const { return m_recipes; }
    bool reusable() const { return m_reusable; }

    // The value of a parameter, made as its recipe says.
    bool value(const Recipe& r, const NXDBArg& arg, DBValue& out)
    {
        return r.inLiteral ? textValue(r.cv, arg, out) : outsideValue(r.cv, arg, out);
    }

    int run()
    {
        m_out.plan = nullptr;
        m_out.sql.clear();
        m_out.params.clear();
        m_out.paramColumns.clear();
        m_out.error.clear();
        if (!m_p)
            return fail("no statement format");
        while (*m_p) {
            char c = *m_p;
            if (c == '\'') {
                if (!literal())
                    return NXDB_E_FORMAT;
            } else if (c == '"' || c == '`' || c == '[') {
                if (!quotedIdentifier())
                    return NXDB_E_FORMAT;
            } else if ((c == '-' && m_p[1] == '-') || (c == '/' && m_p[1] == '*')) {
                if (!comment())
                    return NXDB_E_FORMAT;
            } else if (c == '%') {
                if (m_p[1] == '%') {
                    m_out.sql += '%';
                    m_p += 2;
                    continue;
                }
                Conversion cv;
                if (!parse(cv) || !outsideConversion(cv))
                    return NXDB_E_FORMAT;
            } else {
                m_out.sql += c;
                ++m_p;
            }
        }
        if (m_next != m_count)
            return fail("more values than conversions in the format");
        return NXDB_OK;
    }

private:
    int fail(const std::string& why)
    {
        if (m_out.error.empty())
            m_out.error = why;
        return NXDB_E_FORMAT;
    }

    // Parses the conversion at m_p (which points at '%') and moves past it.
    bool parse(Conversion& cv)
    {
        const char* start = m_p;
        ++m_p;
        while (*m_p && std::strchr("-+ #0'", *m_p))
            cv.flags += *m_p++;
        if (*m_p == '*')
            return fail("'*' widths are not supported"), false;
        while (std::isdigit(static_cast<unsigned char>(*m_p)))
            cv.width += *m_p++;
        if (*m_p == '.') {
            cv.precision += *m_p++;
            if (*m_p == '*')
                return fail("'*' precisions are not supported"), false;
            while (std::isdigit(static_cast<unsigned char>(*m_p)))
                cv.precision += *m_p++;
        }
        while (*m_p && std::strchr("hljztq", *m_p))
            cv.length += *m_p++;
        cv.conv = *m_p;
        if (!cv.conv || !std::strchr("diuoxXcsfFeEgGaAL", cv.conv))
            return fail("unsupported conversion in \"" + std::string(start, m_p + (*m_p ? 1 : 0)) + "\""), false;
        ++m_p;
        return true;
    }

    const NXDBArg* nextArg()
    {
        if (m_next >= m_count) {
            fail("fewer values than conversions in the format");
            return nullptr;
        }
        return &m_args[m_next++];
    }

    // Integer value of a numeric conversion, cut to the width its length
    // modifier names, as printf would read it.
    bool integerValue(const Conversion& cv, const NXDBArg& arg, long long& out)
    {
        unsigned long long bits;
        if (arg.kind == NXDBArg::Int)
            bits = static_cast<unsigned long long>(arg.i);
        else if (arg.kind == NXDBArg::UInt)
            bits = arg.u;
        else
            return fail(std::string("%") + cv.conv + " needs a number"), false;
        bool isSigned = cv.conv == 'd' || cv.conv == 'i';
        const std::string& l = cv.length;
        // (No conditional operator here: it would turn the signed forms unsigned.)
        if (l == "hh") {
            if (isSigned)
                out = static_cast<signed char>(bits);
            else
                out = static_cast<unsigned char>(bits);
        } else if (l == "h") {
            if (isSigned)
                out = static_cast<short>(bits);
            else
                out = static_cast<unsigned short>(bits);
        } else if (l.empty() || cv.conv == 'c') {
            if (isSigned)
                out = static_cast<int>(bits);
            else
                out = static_cast<unsigned int>(bits);
        } else if (!isSigned && bits > static_cast<unsigned long long>(LLONG_MAX))
            return fail("unsigned value too large to bind"), false;
        else
            out = static_cast<long long>(bits);
        return true;
    }

    std::string spec(const Conversion& cv, const char* length, char conv)
    {
        return "%" + cv.flags + cv.width + cv.precision + length + conv;
    }

    template <class V>
    static std::string print(const std::string& fmt, V value)
    {
        int n = std::snprintf(nullptr, 0, fmt.c_str(), value);
        std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
        if (n > 0)
            std::snprintf(text.data(), text.size() + 1, fmt.c_str(), value);
        return text;
    }

    // The text printf would write for the conversion (for %s a null text
    // gives a null value).
    bool textValue(const Conversion& cv, const NXDBArg& arg, DBValue& out)
    {
        switch (cv.conv) {
        case 's': {
            if (arg.kind != NXDBArg::Text)
                return fail("%s needs a text"), false;
            if (!arg.s) {
                out = DBValue();
                return true;
            }
            std::string text(arg.s, arg.len);
            if (!cv.flags.empty() || !cv.width.empty() || !cv.precision.empty())
                text = print(spec(cv, "", 's'), text.c_str());
            out = DBValue(std::move(text));
            return true;
        }
        case 'c': {
            long long v;
            if (!integerValue(cv, arg, v))
                return false;
            out = DBValue(print(spec(cv, "", 'c'), static_cast<int>(v)));
            return true;
        }
        case 'L':
            return fail("a list (%L) cannot stand inside a literal"), false;
        default:
            break;
        }
        if (std::strchr("fFeEgGaA", cv.conv)) {
            double v;
            if (arg.kind == NXDBArg::Real)
                v = arg.d;
            else if (arg.kind == NXDBArg::Int)
                v = static_cast<double>(arg.i);
            else if (arg.kind == NXDBArg::UInt)
                v = static_cast<double>(arg.u);
            else
                return fail(std::string("%") + cv.conv + " needs a number"), false;
            out = DBValue(print(spec(cv, "", cv.conv), v));
            return true;
        }
        long long v;
        if (!integerValue(cv, arg, v))
            return false;
        bool isSigned = cv.conv == 'd' || cv.conv == 'i';
        out = DBValue(isSigned ? print(spec(cv, "ll", cv.conv), v)
                               : print(spec(cv, "ll", cv.conv), static_cast<unsigned long long>(v)));
        return true;
    }

    // Position in the SQL text before trailing blanks.
    std::size_t skipBlanksBack(std::size_t end) const
    {
        while (end > 0 && std::isspace(static_cast<unsigned char>(m_out.sql[end - 1])))
            --end;
        return end;
    }

    // True when the SQL text so far ends in "IN" or "IN (" (any case).
    bool afterIn(bool& openParen) const
    {
        std::size_t end = skipBlanksBack(m_out.sql.size());
        openParen = end > 0 && m_out.sql[end - 1] == '(';
        if (openParen)
            end = skipBlanksBack(end - 1);
        if (end < 2)
            return false;
        const char* s = m_out.sql.data();
        return std::toupper(static_cast<unsigned char>(s[end - 2])) == 'I' &&
               std::toupper(static_cast<unsigned char>(s[end - 1])) == 'N' && (end == 2 || !isIdentChar(s[end - 3]));
    }

    // The column a value is assigned to when the SQL text so far ends in
    // "column =" (not "<=", ">=", "!=").
    std::string assignedColumn() const
    {
        std::size_t end = skipBlanksBack(m_out.sql.size());
        if (end == 0 || m_out.sql[end - 1] != '=')
            return {};
        --end;
        if (end > 0 && std::strchr("<>!=", m_out.sql[end - 1]))
            return {};
        end = skipBlanksBack(end);
        char close = end > 0 ? m_out.sql[end - 1] : 0;
        if (close == '"' || close == ']') {
            char open = close == '"' ? '"' : '[';
            std::size_t start = m_out.sql.rfind(open, end - 2);
            if (start == std::string::npos)
                return {};
            return m_out.sql.substr(start + 1, end - start - 2);
        }
        std::size_t start = end;
        while (start > 0 && isIdentChar(m_out.sql[start - 1]))
            --start;
        return m_out.sql.substr(start, end - start);
    }

    void addParam(DBValue value, std::string column)
    {
        m_out.params.push_back(std::move(value));
        m_out.paramColumns.push_back(std::move(column));
    }

    bool outsideConversion(const Conversion& cv)
    {
        const NXDBArg* arg = nextArg();
        if (!arg)
            return false;
        bool openParen = false;
        bool inList = afterIn(openParen);
        if (cv.conv == 'L')
            return listConversion(*arg, inList, openParen);
        if (cv.conv == 's' && inList)
            return fail("IN %s given a text: pass the values as a list (%L)"), false;

        std::string column = assignedColumn();
        DBValue value;
        if (!outsideValue(cv, *arg, value))
            return false;
        m_out.sql += '?';
        m_recipes.push_back({static_cast<std::size_t>(arg - m_args), cv, false});
        addParam(std::move(value), std::move(column));
        return true;
    }

    bool outsideValue(const Conversion& cv, const NXDBArg& arg, DBValue& value)
    {
        if (cv.conv == 's' || cv.conv == 'c')
            return textValue(cv, arg, value);
        if (std::strchr("fFeEgGaA", cv.conv)) {
            if (arg.kind == NXDBArg::Real)
                value = DBValue(arg.d);
            else if (arg.kind == NXDBArg::Int)
                value = DBValue(static_cast<double>(arg.i));
            else if (arg.kind == NXDBArg::UInt)
                value = DBValue(static_cast<double>(arg.u));
            else
                return fail(std::string("%") + cv.conv + " needs a number"), false;
            return true;
        }
        long long v;
        if (!integerValue(cv, arg, v))
            return false;
        value = DBValue(v);
        return true;
    }

    bool listConversion(const NXDBArg& arg, bool inList, bool openParen)
    {
        if (arg.kind != NXDBArg::List)
            return fail("%L needs a list of values"), false;
        m_reusable = false;
        if (arg.list.empty()) {
            if (!inList)
                return fail("an empty list (%L) is only allowed after IN"), false;
            // A subquery without rows: "x IN" it matches nothing, "x NOT IN"
            // it matches everything.
            m_out.sql += openParen ? "SELECT NULL WHERE 1 = 0" : "(SELECT NULL WHERE 1 = 0)";
            return true;
        }
        if (!openParen)
            m_out.sql += '(';
        for (std::size_t i = 0; i < arg.list.size(); ++i) {
            m_out.sql += i ? ", ?" : "?";
            addParam(arg.list[i], {});
        }
        if (!openParen)
            m_out.sql += ')';
        return true;
    }

    // A quoted literal starting at m_p.
    bool literal()
    {
        struct Part {
            bool isValue;
            std::string text; // literal text as written (quotes doubled)
            DBValue value;
        };
        std::vector<Part> parts;
        std::string column = assignedColumn();
        ++m_p;
        std::string text;
        for (;;) {
            char c = *m_p;
            if (!c)
                return fail("unterminated literal in the format"), false;
            if (c == '\'') {
                if (m_p[1] == '\'') {
                    text += "''";
                    m_p += 2;
                    continue;
                }
                ++m_p;
                break;
            }
            if (c == '%') {
                if (m_p[1] == '%') {
                    text += '%';
                    m_p += 2;
                    continue;
                }
                Conversion cv;
                if (!parse(cv))
                    return false;
                const NXDBArg* arg = nextArg();
                if (!arg)
                    return false;
                DBValue value;
                if (!textValue(cv, *arg, value))
                    return false;
                m_recipes.push_back({static_cast<std::size_t>(arg - m_args), cv, true});
                if (!text.empty())
                    parts.push_back({false, std::move(text), {}});
                text.clear();
                parts.push_back({true, {}, std::move(value)});
                continue;
            }
            text += c;
            ++m_p;
        }
        if (!text.empty() || parts.empty())
            parts.push_back({false, std::move(text), {}});

        if (parts.size() == 1 && !parts[0].isValue) {
            m_out.sql += '\'' + parts[0].text + '\'';
            return true;
        }
        if (parts.size() == 1) {
            m_out.sql += '?';
            addParam(std::move(parts[0].value), std::move(column));
            return true;
        }
        m_out.sql += '(';
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i)
                m_out.sql += " || ";
            if (parts[i].isValue) {
                m_out.sql += '?';
                addParam(std::move(parts[i].value), {});
            } else {
                m_out.sql += '\'' + parts[i].text + '\'';
            }
        }
        m_out.sql += ')';
        return true;
    }

    // At a '%' inside a part that takes no value (`where`): "%%" is copied as
    // one percent sign, a conversion is refused.
    bool keptPercent(const char* where)
    {
        if (m_p[1] != '%')
            return fail(std::string("a value cannot stand inside ") + where), false;
        m_out.sql += '%';
        m_p += 2;
        return true;
    }

    // A quoted identifier ("name", `name` or [name]): copied as written; no
    // value may stand in it, since a marker there would be a name, not a
    // value.
    bool quotedIdentifier()
    {
        const char close = *m_p == '[' ? ']' : *m_p;
        const bool doubled = close != ']'; // "" and `` stand for the quote itself
        m_out.sql += *m_p++;
        for (;;) {
            char c = *m_p;
            if (!c)
                return fail("unterminated quoted identifier in the format"), false;
            if (c == '%') {
                if (!keptPercent("a quoted identifier"))
                    return false;
                continue;
            }
            m_out.sql += c;
            ++m_p;
            if (c == close) {
                if (doubled && *m_p == close) {
                    m_out.sql += *m_p++;
                    continue;
                }
                return true;
            }
        }
    }

    // A comment ("-- ..." to the end of its line, "/* ... */"): copied as
    // written. A conversion in it is refused: the database never sees its
    // marker, so every later value would go to the wrong place.
    bool comment()
    {
        const bool line = *m_p == '-';
        m_out.sql += m_p[0];
        m_out.sql += m_p[1];
        m_p += 2;
        for (;;) {
            char c = *m_p;
            if (!c) {
                if (line)
                    return true;
                return fail("unterminated comment in the format"), false;
            }
            if (c == '%') {
                if (!keptPercent("a comment"))
                    return false;
                continue;
            }
            m_out.sql += c;
            ++m_p;
            if (line && c == '\n')
                return true;
            if (!line && c == '*' && *m_p == '/') {
                m_out.sql += *m_p++;
                return true;
            }
        }
    }

    std::vector<Recipe> m_recipes;
    bool m_reusable = true;
    const char* m_p;
    const NXDBArg* m_args;
    std::size_t m_count;
    std::size_t m_next = 0;
    DBBoundText& m_out;
};

} // namespace

namespace {

// Plans of the formats a thread used, by the format's address (formats are
// mostly literals); an entry counts only when the text and the value kinds
// are the same as when it was made.
struct CachedPlan {
    std::string format;
    std::string kinds;
    Plan plan;
};

constexpr std::size_t kMaxPlans = 512;

bool sameKinds(const std::string& kinds, const NXDBArg* args, std::size_t count)
{
    if (kinds.size() != count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (kinds[i] != static_cast<char>(args[i].kind))
            return false;
    return true;
}

} // namespace

namespace {

bool usable(const CachedPlan* entry, const char* format, const NXDBArg* args, std::size_t count)
{
    return entry && entry->format == format && sameKinds(entry->kinds, args, count);
}

int applyPlan(const CachedPlan& entry, const char* format, const NXDBArg* args, std::size_t count, DBBoundText& out)
{
    const Plan& plan = entry.plan;
    // The text and columns are the plan's already when it was applied last.
    if (out.plan != &entry) {
        out.sql = plan.sql;
        out.paramColumns = plan.columns;
        out.plan = &entry;
    }
    out.error.clear();
    out.params.resize(plan.recipes.size());
    Translator values(format, args, count, out);
    for (std::size_t i = 0; i < plan.recipes.size(); ++i)
        if (!values.value(plan.recipes[i], args[plan.recipes[i].arg], out.params[i]))
            return NXDB_E_FORMAT;
    return NXDB_OK;
}

} // namespace

int nxdbTranslate(const char* format, const NXDBArg* args, std::size_t count, DBBoundText& out, NXDBFormatMemo* memo)
{
    // The plan `out` was made from stays alive only while the caller's memo
    // holds it: without a memo, `out` is remade in full.
    if (!memo)
        out.plan = nullptr;
    if (memo) {
        auto* entry = static_cast<const CachedPlan*>(memo->plan.get());
        if (format && usable(entry, format, args, count))
            return applyPlan(*entry, format, args, count, out);
    }
    thread_local std::unordered_map<const char*, std::shared_ptr<const CachedPlan>> plans;
    if (format) {
        auto it = plans.find(format);
        if (it != plans.end() && usable(it->second.get(), format, args, count)) {
            if (memo)
                memo->plan = it->second;
            return applyPlan(*it->second, format, args, count, out);
        }
    }
    Translator translator(format, args, count, out);
    int rc = translator.run();
    if (rc != NXDB_OK || !translator.reusable() || translator.recipes().size() != out.params.size())
        return rc;
    if (plans.size() >= kMaxPlans)
        plans.clear();
    auto entry = std::make_shared<CachedPlan>();
    entry->format = format;
    for (std::size_t i = 0; i < count; ++i)
        entry->kinds += static_cast<char>(args[i].kind);
    entry->plan.sql = out.sql;
    entry->plan.columns = out.paramColumns;
    entry->plan.recipes = translator.recipes();
    out.plan = entry.get();
    if (memo)
        memo->plan = entry;
    plans[format] = std::move(entry);
    return NXDB_OK;
}
