#include "platform/message/CNXmlScanner.h"

// The scanning loops are short and run for every byte: each starts on a
// 32-byte boundary, so that none straddles a 64-byte fetch block whatever
// place the linker gives this file (which otherwise moved decode times by
// several percent from one build to the next).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("align-loops=32")
#endif

namespace {

// Classes of bytes, one table lookup per byte.
enum : std::uint8_t {
    kSpace = 1,     // white space: blank, tab, CR, LF
    kNameStart = 2, // may start a name: letters, '_', ':', any byte of a multi-byte character
    kName = 4,      // may continue a name: the above, digits, '-', '.'
    kTextStop = 8,  // ends a run of text or marks it: '<', CR
    kValueStop = 16 // ends a run of an attribute value or marks it: quotes, CR, '&'
};

struct CharTable {
    std::uint8_t of[256] = {};
    constexpr CharTable()
    {
        for (int c : {' ', '\t', '\r', '\n'})
            of[c] |= kSpace;
        for (int c = 0; c < 256; ++c)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80)
                of[c] |= kNameStart | kName;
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

} // namespace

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
            if (kChars.is(c, kTextStop)) {
                if (c == '<')
                    break;
                cr = true;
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
    if (kChars.is(c, kNameStart))
        return startTag();
    if (c == '/')
        return endTag();
    if (c == '?') {
        // A processing instruction (or declaration): a target name, then
        // anything up to "?>".
        const char* p = m_at + 2;
        if (p == m_end || !kChars.is(*p, kNameStart))
            return fail("bad processing instruction", p);
        while (p < m_end && kChars.is(*p, kName))
            ++p;
        const char* close = find(p, m_end, "?>");
        if (!close)
            return fail("processing instruction not closed", p);
        m_at = close + 2;
        return End;
    }
    if (c == '!') {
        const std::string_view rest(m_at, static_cast<std::size_t>(m_end - m_at));
        if (rest.starts_with("<!--")) {
            const char* close = find(m_at + 4, m_end, "-->");
            if (!close)
                return fail("comment not closed", m_at);
            m_at = close + 3;
            return End;
        }
        if (rest.starts_with("<![CDATA[")) {
            const char* start = m_at + 9;
            const char* close = find(start, m_end, "]]>");
            if (!close)
                return fail("CDATA section not closed", m_at);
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
    p = skipClass(p, m_end, kName);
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
        if (!separated || !kChars.is(*p, kNameStart))
            return fail(separated ? "bad start tag" : "bad attribute", p);
        // name = "value" or 'value'
        const char* attrName = p;
        p = skipClass(p, m_end, kName);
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
            if (*p == '\r')
                valuesHaveCR = true;
            else if (*p == '&')
                valuesHaveAmp = true;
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
    p = skipClass(p, m_end, kName);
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
