// The XML reader under the message codec: one pass over the text, handing out
// tags, text and CDATA sections in document order.
#include "platform/message/CNXmlScanner.h"

#include <cstdio>

#include "platform/base/NxUtf8.h"

// The scanning loops are short and run for every byte: each starts on a
// 32-byte boundary, so that none straddles a 64-byte fetch block whatever
// place the linker gives this file (which otherwise moved decode times by
// several percent from one build to the next).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("align-loops=32")
#endif

namespace {

// Classes of bytes, one table lookup per byte. Bytes of multi-byte
// characters and control characters stop every run: they are read as
// characters and checked there, so the one pass checks the text's characters
// as well.
enum : std::uint8_t {
    kSpace = 1,      // white space: blank, tab, CR, LF
    kNameStart = 2,  // may start a name: ASCII letters, '_', ':'
    kName = 4,       // may continue a name: the above, digits, '-', '.'
    kTextStop = 8,   // ends a run of text or marks it: '<', ']', CR, the bytes to check
    kValueStop = 16, // ends a run of an attribute value or marks it: quotes, CR, '&', the bytes to check
    kCheck = 32      // a control character or a byte of a multi-byte character
};

struct CharTable {
    std::uint8_t of[256] = {};
    constexpr CharTable()
    {
        for (int c : {' ', '\t', '\r', '\n'})
            of[c] |= kSpace;
        for (int c = 0; c < 256; ++c)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':')
                of[c] |= kNameStart | kName;
        for (int c = 0; c < 256; ++c)
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x80)
                of[c] |= kCheck | kTextStop | kValueStop;
        of[static_cast<int>(']')] |= kTextStop;
        for (int c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '-', '.'})
            of[c] |= kName;
        of[static_cast<int>('<')] |= kTextStop;
        of[static_cast<int>('\r')] |= kTextStop | kValueStop;
        of[static_cast<int>('"')] |= kValueStop;
        of[static_cast<int>('\'')] |= kValueStop;
        of[static_cast<int>('&')] |= kValueStop;
    }
    bool is(char c, std::uint8_t what) const { return (of[static_cast<unsigned char>(c)] & what) != 0; }
};
constexpr CharTable kChars;

// The first byte from `p` that is not of class `what`, or `end`. Names run
// for a few bytes: four are looked at per round.
inline const char* skipClass(const char* p, const char* end, std::uint8_t what)
{
    while (end - p >= 4) {
        if (!kChars.is(p[0], what))
            return p;
        if (!kChars.is(p[1], what))
            return p + 1;
        if (!kChars.is(p[2], what))
            return p + 2;
        if (!kChars.is(p[3], what))
            return p + 3;
        p += 4;
    }
    while (p < end && kChars.is(*p, what))
        ++p;
    return p;
}

// The first occurrence of `what` in [from, end), or null.
const char* find(const char* from, const char* end, std::string_view what)
{
    if (end - from < static_cast<std::ptrdiff_t>(what.size()))
        return nullptr;
    const std::string_view rest(from, static_cast<std::size_t>(end - from));
    const std::size_t at = rest.find(what);
    return at == std::string_view::npos ? nullptr : from + at;
}

// Whether `cp` may start a name, or continue one, as XML says.
bool isNameStartChar(char32_t cp)
{
    if (cp < 0x80)
        return kChars.is(static_cast<char>(cp), kNameStart);
    return (cp >= 0xC0 && cp <= 0xD6) || (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) ||
           (cp >= 0x370 && cp <= 0x37D) || (cp >= 0x37F && cp <= 0x1FFF) || (cp >= 0x200C && cp <= 0x200D) ||
           (cp >= 0x2070 && cp <= 0x218F) || (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) ||
           (cp >= 0xF900 && cp <= 0xFDCF) || (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

bool isNameChar(char32_t cp)
{
    if (cp < 0x80)
        return kChars.is(static_cast<char>(cp), kName);
    return isNameStartChar(cp) || cp == 0xB7 || (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x203F && cp <= 0x2040);
}

} // namespace

bool CNXmlIsNameStartChar(char32_t cp)
{
    return isNameStartChar(cp);
}

bool CNXmlIsNameChar(char32_t cp)
{
    return isNameChar(cp);
}

std::string_view normalizeLineEndsIn(std::string_view raw, std::string& scratch)
{
    scratch.clear();
    scratch.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
            scratch += raw[i];
            continue;
        }
        scratch += '\n';
        if (i + 1 < raw.size() && raw[i + 1] == '\n')
            ++i;
    }
    return scratch;
}

CNXmlScanner::Token CNXmlScanner::fail(const char* what, const char* where)
{
    if (!m_failed) {
        m_failed = true;
        // The place as an editor shows it: line and column from 1, the
        // column in characters (bytes that continue a UTF-8 sequence do
        // not count).
        std::size_t line = 1;
        std::size_t column = 1;
        for (const char* p = m_begin; p < where && p < m_end; ++p) {
            if (*p == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) {
                ++column;
            }
        }
        why = std::string(what) + " at line " + std::to_string(line) + ", column " + std::to_string(column);
    }
    return Failed;
}

const char* CNXmlScanner::character(const char* p, char32_t& cp)
{
    const auto* at = reinterpret_cast<const unsigned char*>(p);
    const std::size_t length = NxUtf8Decode(at, reinterpret_cast<const unsigned char*>(m_end), cp);
    char what[64];
    if (length == 0) {
        std::snprintf(what, sizeof what, "byte 0x%02X that is not UTF-8", static_cast<unsigned>(*at));
    } else if (!cnIsXmlChar(cp)) {
        std::snprintf(what, sizeof what, "character U+%04X%s, which XML does not allow", static_cast<unsigned>(cp),
                      cp == 0 ? " (NUL)" : "");
    } else {
        return p + length;
    }
    fail(what, p);
    return nullptr;
}

bool CNXmlScanner::checkRange(const char* from, const char* to)
{
    char32_t cp = 0;
    for (const char* p = from; p < to;) {
        if (!kChars.is(*p, kCheck)) {
            ++p;
            continue;
        }
        if (!(p = character(p, cp)))
            return false;
    }
    return true;
}

const char* CNXmlScanner::nameEndBeyondAscii(const char* start, const char* p)
{
    char32_t cp = 0;
    for (;;) {
        if (p == m_end || static_cast<unsigned char>(*p) < 0x80)
            break;
        const char* after = character(p, cp);
        if (!after)
            return nullptr;
        if (!(p == start ? isNameStartChar(cp) : isNameChar(cp))) {
            // Nothing but a name character may follow a name's first one
            // where a byte of a multi-byte character stands.
            char what[64];
            std::snprintf(what, sizeof what, "character U+%04X in a name, which XML does not allow",
                          static_cast<unsigned>(cp));
            fail(what, p);
            return nullptr;
        }
        p = skipClass(after, m_end, kName);
    }
    return p;
}

inline const char* CNXmlScanner::nameEnd(const char* start)
{
    const char* p = skipClass(start, m_end, kName);
    if (p < m_end && static_cast<unsigned char>(*p) >= 0x80) [[unlikely]]
        return nameEndBeyondAscii(start, p);
    return p;
}

bool CNXmlScanner::push(std::string_view open)
{
    if (m_open.size() == m_open.capacity()) {
        const std::size_t grown = m_open.empty() ? 16 : 2 * m_open.size();
        if (!m_budget.take(grown * sizeof(std::string_view) + kCNAllocatorOverhead)) {
            overBudget = true;
            m_failed = true;
            return false;
        }
        m_open.reserve(grown);
    }
    m_open.push_back(open);
    return true;
}

CNXmlScanner::Token CNXmlScanner::next()
{
    if (m_failed)
        return Failed;
    for (;;) {
        if (m_at == m_end) {
            if (!m_open.empty())
                return fail("element not closed at the end of the text", m_at);
            return End;
        }
        if (*m_at == '<') {
            const Token token = markup();
            if (token != End)
                return token;
            continue; // a comment or processing instruction
        }
        // Text up to the next markup.
        const char* start = m_at;
        bool blank = true;
        bool cr = false;
        const char* p = m_at;
        for (; p < m_end; ++p) {
            const char c = *p;
            if (kChars.is(c, kTextStop)) [[unlikely]] {
                if (c == '<')
                    break;
                if (c == '\r') {
                    cr = true;
                    continue;
                }
                blank = false;
                if (c == ']') {
                    // "]]>" ends a CDATA section; XML allows it nowhere else.
                    if (m_end - p >= 3 && p[1] == ']' && p[2] == '>')
                        return fail("\"]]>\" in text", p);
                    continue;
                }
                char32_t cp = 0;
                const char* after = character(p, cp);
                if (!after)
                    return Failed;
                p = after - 1;
                continue;
            }
            blank = blank && kChars.is(c, kSpace);
        }
        m_at = p;
        if (m_open.empty()) {
            if (!blank && outsideFault.empty())
                outsideFault = "text outside the top element";
            continue;
        }
        // Blanks count only as the whole content of an element.
        if (blank && (m_hasChild || m_end - p < 2 || p[1] != '/'))
            continue;
        m_hasChild = true;
        text = std::string_view(start, static_cast<std::size_t>(p - start));
        textHasCR = cr;
        return Text;
    }
}

// At a '<': a tag, or a comment, CDATA section or processing instruction
// (those give End: nothing to hand out).
CNXmlScanner::Token CNXmlScanner::markup()
{
    if (m_end - m_at < 2)
        return fail("unrecognised tag", m_at);
    const char c = m_at[1];
    if (kChars.is(c, kNameStart) || static_cast<unsigned char>(c) >= 0x80)
        return startTag();
    if (c == '/')
        return endTag();
    if (c == '?') {
        // A processing instruction (or declaration): a target name, then
        // anything up to "?>".
        const char* p = m_at + 2;
        if (p == m_end || !(kChars.is(*p, kNameStart) || static_cast<unsigned char>(*p) >= 0x80))
            return fail("bad processing instruction", p);
        if (!(p = nameEnd(p)))
            return Failed;
        const char* close = find(p, m_end, "?>");
        if (!close)
            return fail("processing instruction not closed", p);
        if (!checkRange(p, close))
            return Failed;
        m_at = close + 2;
        return End;
    }
    if (c == '!') {
        const std::string_view rest(m_at, static_cast<std::size_t>(m_end - m_at));
        if (rest.starts_with("<!--")) {
            const char* close = find(m_at + 4, m_end, "-->");
            if (!close)
                return fail("comment not closed", m_at);
            if (!checkRange(m_at + 4, close))
                return Failed;
            m_at = close + 3;
            return End;
        }
        if (rest.starts_with("<![CDATA[")) {
            const char* start = m_at + 9;
            const char* close = find(start, m_end, "]]>");
            if (!close)
                return fail("CDATA section not closed", m_at);
            if (!checkRange(start, close))
                return Failed;
            m_at = close + 3;
            if (m_open.empty()) {
                if (outsideFault.empty())
                    outsideFault = "text outside the top element";
                return End;
            }
            m_hasChild = true;
            text = std::string_view(start, static_cast<std::size_t>(close - start));
            textHasCR = std::memchr(start, '\r', text.size()) != nullptr;
            return CData;
        }
    }
    return fail("unrecognised tag", m_at);
}

CNXmlScanner::Token CNXmlScanner::startTag()
{
    const char* p = m_at + 1;
    const char* nameStart = p;
    if (!(p = nameEnd(p)))
        return Failed;
    name = std::string_view(nameStart, static_cast<std::size_t>(p - nameStart));
    attributes.clear();
    attributeCount = 0;
    valuesHaveCR = false;
    valuesHaveAmp = false;
    bool separated = false; // white space since the name or the last value
    for (;;) {
        while (p < m_end && kChars.is(*p, kSpace)) {
            ++p;
            separated = true;
        }
        if (p == m_end)
            return fail("start tag not closed", p);
        if (*p == '>') {
            selfClosing = false;
            ++p;
            break;
        }
        if (*p == '/') {
            if (p + 1 == m_end || p[1] != '>')
                return fail("bad start tag", p);
            selfClosing = true;
            p += 2;
            break;
        }
        if (!separated || !(kChars.is(*p, kNameStart) || static_cast<unsigned char>(*p) >= 0x80))
            return fail(separated ? "bad start tag" : "bad attribute", p);
        // name = "value" or 'value'
        const char* attrName = p;
        if (!(p = nameEnd(p)))
            return Failed;
        const std::string_view attr(attrName, static_cast<std::size_t>(p - attrName));
        while (p < m_end && kChars.is(*p, kSpace))
            ++p;
        if (p == m_end || *p != '=')
            return fail("bad attribute", p);
        ++p;
        while (p < m_end && kChars.is(*p, kSpace))
            ++p;
        if (p == m_end || (*p != '"' && *p != '\''))
            return fail("bad attribute", p);
        const char quote = *p++;
        const char* value = p;
        for (; p < m_end; ++p) {
            if (!kChars.is(*p, kValueStop))
                continue;
            if (*p == quote)
                break;
            if (*p == '\r') {
                valuesHaveCR = true;
            } else if (*p == '&') {
                valuesHaveAmp = true;
            } else if (kChars.is(*p, kCheck)) {
                char32_t cp = 0;
                const char* after = character(p, cp);
                if (!after)
                    return Failed;
                p = after - 1;
            }
        }
        if (p == m_end)
            return fail("attribute value not closed", value);
        if (attributeCount++ < m_maxKept) {
            if (attributes.size() == attributes.capacity()) {
                const std::size_t grown = attributes.empty() ? 8 : 2 * attributes.size();
                if (!m_budget.take(grown * sizeof(CNXmlAttribute) + kCNAllocatorOverhead)) {
                    overBudget = true;
                    m_failed = true;
                    return Failed;
                }
                attributes.reserve(grown);
            }
            attributes.push_back({attr, std::string_view(value, static_cast<std::size_t>(p - value))});
        }
        ++p;
        separated = false;
    }
    m_at = p;
    if (m_open.empty()) {
        if (sawTop && outsideFault.empty())
            outsideFault = "more than one top element";
        sawTop = true;
    }
    if (selfClosing) {
        m_hasChild = true;
    } else {
        if (!push(name))
            return Failed;
        m_hasChild = false;
    }
    return Start;
}

CNXmlScanner::Token CNXmlScanner::endTag()
{
    const char* p = m_at + 2;
    const char* nameStart = p;
    if (!(p = nameEnd(p)))
        return Failed;
    const std::string_view closing(nameStart, static_cast<std::size_t>(p - nameStart));
    if (m_open.empty() || closing != m_open.back())
        return fail("end tag does not match the start tag", m_at);
    while (p < m_end && kChars.is(*p, kSpace))
        ++p;
    if (p == m_end || *p != '>')
        return fail("bad end tag", p);
    m_at = p + 1;
    m_open.pop_back();
    m_hasChild = true;
    return EndTag;
}
