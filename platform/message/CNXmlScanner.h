#pragma once
// The XML reader under the message codec: one pass over the text, no
// document built, no copy of the text. It hands out start tags (name and
// attributes), end tags, text and CDATA sections in document order, as views
// into the text, and checks well-formedness as it goes: names, quoting,
// matching end tags, comments, processing instructions and CDATA sections
// closed, nothing but white space, comments and processing instructions
// outside the one top element, names of XML's name characters, no "]]>" in
// text, and every character UTF-8 of a character XML allows (checked as the
// runs of text, values and names are read, not in a pass of their own; a
// fault is named with its line and column). References are not
// expanded (the codec does that strictly); line ends are left as written and
// flagged (CR LF and a lone CR read as LF, see normalizeLineEnds). Comments
// and processing instructions are skipped. Used by the reader
// (CNMessageReader.cpp); the masking of log text (CNMessageMasking.cpp,
// CNMessageMaskingScan.cpp) uses its name-character checks.
//
// White-space-only text between elements is dropped, except as the only
// content of an element (a text item of blanks).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Memory one decode may still take: the reader's own tables and the message
// being built are charged to it.
struct CNDecodeBudget {
    std::size_t limit = 0;
    std::size_t used = 0;
    bool exceeded = false;

    bool take(std::size_t bytes)
    {
        if (exceeded || bytes > limit - used) {
            exceeded = true;
            return false;
        }
        used += bytes;
        return true;
    }
};

// What the allocator itself adds to a block, counted with it.
inline constexpr std::size_t kCNAllocatorOverhead = 16;

struct CNXmlAttribute {
    std::string_view name;
    std::string_view value; // as written between the quotes
};

class CNXmlScanner {
public:
    enum Token { End, Start, EndTag, Text, CData, Failed };

    // `maxKept`: most attributes of one start tag kept in `attributes` (the
    // rest are checked and counted only).
    CNXmlScanner(std::string_view input, std::size_t maxKept, CNDecodeBudget& budget)
        : m_begin(input.data()), m_at(input.data()), m_end(input.data() + input.size()), m_maxKept(maxKept),
          m_budget(budget)
    {
        if (input.size() >= 3 && std::memcmp(m_at, "\xEF\xBB\xBF", 3) == 0)
            m_at += 3;
    }

    // The next token; Failed (and `failure`, `why` set) on a fault of the
    // text or when the reader's memory is over the budget, and from then on.
    Token next();

    // Of the last Start: its name, attributes, how many it had and whether
    // it closed itself (no EndTag follows then).
    std::string_view name;
    std::vector<CNXmlAttribute> attributes;
    std::size_t attributeCount = 0;
    bool selfClosing = false;
    // Whether any attribute value of the last Start holds a CR, or a '&'.
    bool valuesHaveCR = false;
    bool valuesHaveAmp = false;
    // Of the last Text or CData: its content as written, and whether it holds a CR.
    std::string_view text;
    bool textHasCR = false;

    // Elements open now.
    std::size_t depth() const { return m_open.size(); }

    // After Failed: CN_CODEC_NOT_XML or CN_CODEC_TOO_COMPLEX, and what is wrong.
    bool overBudget = false;
    std::string why;
    // The first fault of the content outside the top element (text there, a
    // second top element), kept while the rest is checked; and whether a
    // top element was read.
    std::string outsideFault;
    bool sawTop = false;

private:
    Token fail(const char* what, const char* where);
    // The character at `p` checked: past it, or null (and failed) when it is
    // not UTF-8 of a character XML allows.
    const char* character(const char* p, char32_t& cp);
    bool checkRange(const char* from, const char* to);
    // The end of the name that starts at `start`, or null (and failed).
    // ASCII names are read in line; a name with other characters goes on
    // from `p`, its first one.
    const char* nameEnd(const char* start);
    const char* nameEndBeyondAscii(const char* start, const char* p);
    Token startTag();
    Token endTag();
    Token markup();
    bool push(std::string_view open);

    const char* m_begin;
    const char* m_at;
    const char* m_end;
    std::size_t m_maxKept;
    CNDecodeBudget& m_budget;
    std::vector<std::string_view> m_open; // names of the open elements
    bool m_hasChild = false;              // the innermost open element has content already
    bool m_failed = false;
};

// Whether XML allows character `cp` in a document: tab, line feed, carriage
// return and everything from U+0020 but surrogates, U+FFFE and U+FFFF.
inline bool cnIsXmlChar(std::uint32_t cp)
{
    if (cp < 0x20)
        return cp == '\t' || cp == '\n' || cp == '\r';
    return cp <= 0xD7FF || (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Whether `cp` may start a name, or continue one, as XML says.
bool CNXmlIsNameStartChar(char32_t cp);
bool CNXmlIsNameChar(char32_t cp);

// `raw` with CR LF and lone CR as LF, in `scratch` when it has to change.
std::string_view normalizeLineEndsIn(std::string_view raw, std::string& scratch);
inline std::string_view normalizeLineEnds(std::string_view raw, bool hasCR, std::string& scratch)
{
    return hasCR ? normalizeLineEndsIn(raw, scratch) : raw;
}
