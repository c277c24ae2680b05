// The scan for secret names in text that may not parse (CNMaskMarkersInText),
// and the reading of references at any depth of escaping that it rests on.
//
// A value that shows no markup at any level is scanned for secret names
// written with a value (as attributes, settings or options) or as elements,
// in one pass that builds the masked copy as it goes.
#include <string>

#include "platform/base/NxUtf8.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageCodecAccess.h"
#include "platform/message/CNMessageMaskingInternal.h"
#include "platform/message/CNXmlScanner.h"

namespace cnmasking_detail {

// ---- References at any depth of escaping ----------------------------------------------

std::size_t referenceBody(std::string_view s, std::size_t at, char32_t& cp)
{
    static constexpr struct {
        std::string_view text;
        char ch;
    } entities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
    for (const auto& e : entities)
        if (s.compare(at, e.text.size(), e.text) == 0) {
            cp = static_cast<unsigned char>(e.ch);
            return e.text.size();
        }
    if (at >= s.size() || s[at] != '#')
        return 0;
    std::size_t i = at + 1;
    const bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
    if (hex)
        ++i;
    const std::size_t digits = i;
    std::uint32_t value = 0;
    for (; i < s.size() && i - digits < 12; ++i) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        if (value > 0x10FFFF)
            value = 0x110000; // out of range, kept out of it
    }
    if (i == digits || i >= s.size() || s[i] != ';')
        return 0;
    cp = value;
    return i + 1 - at;
}

bool isMarker(std::string_view name)
{
    return CNMessageRegistry::looksSecret(name) || (name.find(':') != std::string_view::npos &&
                                                    CNMessageRegistry::looksSecret(name.substr(name.rfind(':') + 1)));
}

} // namespace cnmasking_detail

using namespace cnmasking_detail;

namespace {

// Deeper chains of escaped ampersands are not followed: such a character is
// read as the '&' it starts with.
constexpr unsigned kMaxReferenceChain = 100;

// The character written at `at`: itself (a character beyond ASCII read from
// its UTF-8), or the character a reference there stands for, whatever the
// depth of its escaping ("&amp;#38;quot;" is a quote); its length in
// `length`. A byte that starts no character is read as itself.
char32_t characterAt(std::string_view s, std::size_t at, std::size_t& length)
{
    length = 1;
    const auto c = static_cast<unsigned char>(s[at]);
    if (c >= 0x80) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        char32_t cp = 0;
        if (const std::size_t n = NxUtf8Decode(p + at, p + s.size(), cp)) {
            length = n;
            return cp;
        }
        return c;
    }
    if (c != '&')
        return c;
    char32_t result = '&';
    std::size_t i = at + 1;
    for (unsigned level = 0; level < kMaxReferenceChain; ++level) {
        char32_t cp = 0;
        const std::size_t body = referenceBody(s, i, cp);
        if (body == 0)
            break;
        i += body;
        result = cp;
        length = i - at;
        // An escaped ampersand may start the next level's reference.
        if (cp != '&')
            break;
    }
    return result;
}

bool isBlank(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isQuote(char32_t c)
{
    return c == '"' || c == '\'';
}

// ---- The scan for secret names ---------------------------------------------------------

// Reads the name whose first character is at `at` (as read: written as it
// is or as references, beyond ASCII too) and appends it to `name`; with
// `toColon`, the name stops before a ':'. The position after it.
std::size_t readName(std::string_view s, std::size_t at, std::string& name, bool toColon)
{
    std::size_t i = at;
    while (i < s.size()) {
        std::size_t length = 0;
        const char32_t c = characterAt(s, i, length);
        if (!(i == at ? CNXmlIsNameStartChar(c) : CNXmlIsNameChar(c)) || (toColon && c == ':'))
            break;
        CNAppendUtf8(name, c);
        i += length;
    }
    return i;
}

// Whether a name starts at `at` (as read).
bool nameStartsAt(std::string_view s, std::size_t at)
{
    std::size_t length = 0;
    return at < s.size() && CNXmlIsNameStartChar(characterAt(s, at, length));
}

// The next `c` from `from` written exactly as `written`, read character by
// character (so a long written form is compared only where such a character
// stands); the end of the text when there is none.
std::size_t findWritten(std::string_view s, std::size_t from, char32_t c, std::string_view written)
{
    for (std::size_t i = from; i < s.size();) {
        std::size_t length = 0;
        if (characterAt(s, i, length) == c && s.compare(i, length, written) == 0)
            return i;
        i += length;
    }
    return s.size();
}

// The masked copy of a text: runs of the text as they stand, masks between
// them, appended as the scan goes.
class MaskedCopy {
public:
    MaskedCopy(std::string_view text, std::string& out) : m_text(text), m_out(out) {}
    // [from, to) is written as one mask; nothing before `from` changes any more.
    void mask(std::size_t from, std::size_t to)
    {
        m_out.append(m_text.substr(m_kept, from - m_kept));
        m_out += CN_MASKED_VALUE;
        m_kept = to;
    }
    void finish() { m_out.append(m_text.substr(m_kept)); }

private:
    std::string_view m_text;
    std::string& m_out;
    std::size_t m_kept = 0;
};

// The value after a marker name's '=' or ':' (or an option's blanks), from
// `at`: blanks, then a quoted value to its closing quote written the same
// way (or to the end), or a word to the next blank or markup. Masked; the
// position after it.
std::size_t maskValueAt(std::string_view s, std::size_t at, MaskedCopy& copy)
{
    std::size_t k = at;
    std::size_t length = 0;
    while (k < s.size() && isBlank(characterAt(s, k, length)))
        k += length;
    if (k >= s.size())
        return k;
    const char32_t first = characterAt(s, k, length);
    if (isQuote(first)) {
        const std::size_t start = k + length;
        const std::size_t close = findWritten(s, start, first, s.substr(k, length));
        copy.mask(start, close);
        return close;
    }
    std::size_t stop = k;
    for (;;) {
        if (stop >= s.size())
            break;
        const char32_t c = characterAt(s, stop, length);
        if (isBlank(c) || c == '<' || c == '>')
            break;
        stop += length;
    }
    if (stop > k)
        copy.mask(k, stop);
    return stop;
}

// The end of what a marker element holds, its name `name` ending at `from`
// and its '<' written as `lt`: the '/' of an empty-element tag, else the
// start of its matching end tag written the same way, or the end of the
// text when there is none.
std::size_t elementEnd(std::string_view s, std::size_t from, std::string_view lt, const std::string& name)
{
    std::size_t i = from;
    std::size_t length = 0;
    // The start tag: its attributes (quoted values passed over) to its '>'.
    while (i < s.size()) {
        const char32_t c = characterAt(s, i, length);
        if (isQuote(c)) {
            i = findWritten(s, i + length, c, s.substr(i, length));
            if (i >= s.size())
                return s.size();
            i += length;
            continue;
        }
        if (c == '/') {
            std::size_t next = 0;
            if (i + length < s.size() && characterAt(s, i + length, next) == '>')
                return i;
        }
        if (c == '>' || c == '<')
            break;
        i += length;
    }
    // The content, to the end tag that matches (elements of the same name
    // inside counted).
    unsigned depth = 1;
    std::string other;
    while (i < s.size()) {
        const char32_t c = characterAt(s, i, length);
        if (c != '<' || s.compare(i, length, lt) != 0) {
            i += length;
            continue;
        }
        const std::size_t tag = i;
        i += length;
        bool closing = false;
        if (i < s.size() && characterAt(s, i, length) == '/') {
            closing = true;
            i += length;
        }
        if (!nameStartsAt(s, i))
            continue;
        other.clear();
        i = readName(s, i, other, false);
        if (other != name)
            continue;
        if (!closing)
            ++depth;
        else if (--depth == 0)
            return tag;
    }
    return s.size();
}

} // namespace

namespace cnmasking_detail {

void scanMarkers(std::string_view text, std::string& out)
{
    MaskedCopy copy(text, out);
    std::string name;
    bool inWord = false; // the character before is part of a word
    char32_t before = 0; // the character before, as read
    unsigned dashes = 0; // '-' just before, at the start of a word
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        const char32_t c = characterAt(text, i, length);
        if (c == '<') {
            const std::size_t k = i + length;
            before = c;
            inWord = false;
            dashes = 0;
            if (!nameStartsAt(text, k)) {
                i = k;
                continue;
            }
            name.clear();
            const std::size_t end = readName(text, k, name, false);
            if (isMarker(name)) {
                // Its attributes and all it holds, to its end tag.
                const std::size_t stop = elementEnd(text, end, text.substr(i, length), name);
                copy.mask(end, stop);
                i = stop;
            } else {
                // Its attributes are looked at as any text is.
                i = end;
                inWord = true;
            }
            continue;
        }
        if (inWord || !CNXmlIsNameStartChar(c)) {
            if (c == '-' && !inWord && dashes < 2) {
                ++dashes;
            } else {
                inWord = CNXmlIsNameChar(c);
                dashes = 0;
            }
            before = c;
            i += length;
            continue;
        }
        // A name, read to its end part by part: `prefix:name` is one name,
        // while the ':' after a marker name starts its value. A part before
        // a ':' is no marker when the next one is read, so the last part
        // alone says whether the name is one (no secret word spans a ':').
        const bool option = dashes > 0;
        dashes = 0;
        const char32_t quoted = isQuote(before) ? before : 0;
        name.clear();
        std::size_t end = readName(text, i, name, true);
        bool colonValue = false;
        for (;;) {
            std::size_t l = 0;
            if (end >= text.size() || characterAt(text, end, l) != ':')
                break;
            if (isMarker(name)) {
                colonValue = true;
                end += l;
                break;
            }
            if (!nameStartsAt(text, end + l))
                break;
            name.clear();
            end = readName(text, end + l, name, true);
        }
        inWord = true;
        before = 'a';
        if (colonValue) {
            i = maskValueAt(text, end, copy);
            inWord = false;
            continue;
        }
        i = end;
        if (!isMarker(name))
            continue;
        // The marker's separator: '=' or ':' (after the quote that closes a
        // quoted name, and blanks), or blanks after an option.
        std::size_t k = end;
        if (quoted && k < text.size() && characterAt(text, k, length) == quoted)
            k += length;
        const std::size_t blanks = k;
        while (k < text.size() && isBlank(characterAt(text, k, length)))
            k += length;
        if (k >= text.size())
            continue;
        const char32_t separator = characterAt(text, k, length);
        if (separator == '=' || separator == ':') {
            i = maskValueAt(text, k + length, copy);
            inWord = false;
        } else if (option && k > blanks) {
            i = maskValueAt(text, k, copy);
            inWord = false;
        }
    }
    copy.finish();
}

} // namespace cnmasking_detail

void CNMaskMarkersInText(std::string& text)
{
    CNMessageBase::Initialize();
    std::string masked;
    masked.reserve(text.size());
    scanMarkers(text, masked);
    text.swap(masked);
}
