// Masking of secrets in XML text for logs: the text is parsed with pugixml
// as written and written back with the values of secret fields masked.
//
// A value or a text may carry markup of its own (a workflow's output holding
// a request, an error text quoting part of one), raw, in CDATA, or escaped
// any number of times. Each level of escaping is expanded in turn until the
// markup shows: markup that parses is masked as a document, markup that does
// not (a quoted piece, a stray '<', a reference the strict reader refuses on
// the way) is masked whole. A value that shows no markup at any level is
// scanned for secret names written with a value (as attributes, settings or
// options) or as elements, in one pass that builds the masked copy as it
// goes.
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/NxUtf8.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageCodecAccess.h"
#include "platform/message/CNXmlScanner.h"

namespace {

// Parsed as written: references and line ends as they stand, blank text kept
// so the layout stays, as a fragment.
constexpr unsigned kMaskParseOptions =
    pugi::parse_cdata | pugi::parse_ws_pcdata | pugi::parse_fragment | pugi::parse_declaration;

// Deeper content, or more levels of escaping, is written as one mask (it
// also bounds the recursion).
constexpr unsigned kMaskDepth = 100;

// ---- References at any depth of escaping ----------------------------------------------

// Deeper chains of escaped ampersands are not followed: such a character is
// read as the '&' it starts with.
constexpr unsigned kMaxReferenceChain = 100;

// The body of one reference at `at` (after its '&'): a predefined entity or a
// character reference of any code point, in decimal or in hexadecimal of
// either case. Its length (with the ';') and its character in `cp`; 0 when
// there is none.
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

// Whether a name (prefixed or not) is one whose value is masked.
bool isMarker(std::string_view name)
{
    return CNMessageRegistry::looksSecret(name) || (name.find(':') != std::string_view::npos &&
                                                    CNMessageRegistry::looksSecret(name.substr(name.rfind(':') + 1)));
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

// Masks `text` (as written, at any depth of escaping) into `out` (see
// CNMaskMarkersInText), in one pass.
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

// ---- Values -------------------------------------------------------------------------

// References expanded where they are accepted and left as written where not;
// false when nothing changed.
bool expandLeniently(std::string_view s, std::string& out)
{
    out.clear();
    bool changed = false;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        const std::size_t body = s[i] == '&' ? referenceBody(s, i + 1, cp) : 0;
        if (body == 0 || cp == 0 || cp > 0x10FFFF) {
            out += s[i++];
            continue;
        }
        CNAppendUtf8(out, cp);
        i += 1 + body;
        changed = true;
    }
    return changed;
}

// Whether `s` shows a '<' at some level of escaping, the references that
// the strict reader refuses left as they stand.
bool showsMarkup(std::string_view s)
{
    std::string current(s);
    std::string next;
    for (unsigned level = 0; level < kMaskDepth; ++level) {
        if (current.find('<') != std::string::npos)
            return true;
        if (current.find('&') == std::string::npos || !expandLeniently(current, next))
            return false;
        current.swap(next);
    }
    return true;
}

bool maskText(std::string_view xml, std::string& out, unsigned depth);

// `value` (a text as it reads, references expanded) masked into `out`, as it
// reads too.
void maskValue(std::string_view value, std::string& out, unsigned depth)
{
    if (depth > kMaskDepth) {
        out += CN_MASKED_VALUE;
        return;
    }
    if (value.find('<') != std::string_view::npos) {
        std::string masked;
        if (maskText(value, masked, depth + 1))
            out += masked;
        else
            out += CN_MASKED_VALUE;
        return;
    }
    if (value.find('&') != std::string_view::npos) {
        // Escaped once more: the next level.
        std::string expanded;
        if (CNExpandXmlReferences(value, expanded)) {
            std::string masked;
            maskValue(expanded, masked, depth + 1);
            if (masked == expanded)
                out += value;
            else
                CNAppendXmlEscaped(out, masked, CNXmlEscape::Text);
            return;
        }
        // A reference the reader refuses: markup behind it cannot be read.
        if (showsMarkup(value)) {
            out += CN_MASKED_VALUE;
            return;
        }
    } else if (!CNValueMayHoldMarkup(value)) {
        out += value;
        return;
    }
    scanMarkers(value, out);
}

// `raw` (as written in XML, references not expanded) masked into `out` for
// `where`: as it stood when nothing in it is secret.
void maskWritten(std::string& out, std::string_view raw, CNXmlEscape where, unsigned depth)
{
    std::string value;
    std::string scanned;
    std::string_view masked = raw;
    if (!CNValueMayHoldMarkup(raw)) {
    } else if (CNExpandXmlReferences(raw, value)) {
        std::string inner;
        maskValue(value, inner, depth);
        if (inner != value) {
            CNAppendXmlEscaped(out, inner, where);
            return;
        }
    } else if (showsMarkup(raw)) {
        out += CN_MASKED_VALUE;
        return;
    } else {
        scanMarkers(raw, scanned);
        masked = scanned;
    }
    // Written as it stood, but well-formed where it goes: a value may have
    // stood between single quotes or held a raw '<' a lenient parser took,
    // a text may hold "]]>".
    for (std::size_t i = 0; i < masked.size(); ++i) {
        const char c = masked[i];
        if (where == CNXmlEscape::Attribute && c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>' && i >= 2 && masked[i - 1] == ']' && masked[i - 2] == ']')
            out += "&gt;";
        else
            out += c;
    }
}

// Whether `name` is a name as XML has it.
bool isXmlName(const char* name)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    const auto* end = p + std::strlen(name);
    bool first = true;
    while (p < end) {
        char32_t cp = 0;
        const std::size_t length = NxUtf8Decode(p, end, cp);
        if (length == 0 || !(first ? CNXmlIsNameStartChar(cp) : CNXmlIsNameChar(cp)))
            return false;
        p += length;
        first = false;
    }
    return !first;
}

bool writeMasked(pugi::xml_node node, std::string& out, bool secret, unsigned depth)
{
    if (depth > kMaskDepth) {
        out += CN_MASKED_VALUE;
        return true;
    }
    switch (node.type()) {
    case pugi::node_pcdata:
        if (secret)
            out += CN_MASKED_VALUE;
        else
            maskWritten(out, node.value(), CNXmlEscape::Text, depth);
        return true;
    case pugi::node_cdata: {
        out += "<![CDATA[";
        std::string masked;
        if (!secret)
            maskValue(node.value(), masked, depth);
        out += secret || masked.find("]]>") != std::string::npos ? CN_MASKED_VALUE : masked;
        out += "]]>";
        return true;
    }
    case pugi::node_declaration:
    case pugi::node_element:
        break;
    default:
        return true;
    }
    const bool declaration = node.type() == pugi::node_declaration;
    if (!isXmlName(node.name()))
        return false;
    const bool secretElement = !declaration && isMarker(node.name());
    secret = secret || secretElement;
    out += declaration ? "<?" : "<";
    out += node.name();
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
        if (!isXmlName(attr.name()))
            return false;
        out += ' ';
        out += attr.name();
        out += "=\"";
        if (secret || isMarker(attr.name()))
            out += CN_MASKED_VALUE;
        else
            maskWritten(out, attr.value(), CNXmlEscape::Attribute, depth);
        out += '"';
    }
    if (declaration) {
        out += "?>";
        return true;
    }
    if (!node.first_child()) {
        out += "/>";
        return true;
    }
    out += '>';
    if (secretElement) {
        // Whatever the element holds (text, elements) is its value.
        out += CN_MASKED_VALUE;
    } else {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            if (!writeMasked(child, out, secret, depth + 1))
                return false;
    }
    out += "</";
    out += node.name();
    out += '>';
    return true;
}

bool maskText(std::string_view xml, std::string& out, unsigned depth)
{
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), kMaskParseOptions, pugi::encoding_utf8))
        return false;
    std::string masked;
    masked.reserve(xml.size());
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling())
        if (!writeMasked(node, masked, false, depth))
            return false;
    out += masked;
    return true;
}

} // namespace

void CNWriteEmbeddedMasked(std::string& out, std::string_view raw)
{
    maskWritten(out, raw, CNXmlEscape::Attribute, 1);
}

void CNMaskValue(std::string_view value, std::string& out)
{
    if (!CNValueMayHoldMarkup(value))
        out += value;
    else
        maskValue(value, out, 1);
}

bool CNMaskXmlText(std::string_view xml, std::string& out)
{
    // Masking by name needs the secret names of every namespace.
    CNMessageBase::Initialize();
    return maskText(xml, out, 1);
}

void CNMaskMarkersInText(std::string& text)
{
    CNMessageBase::Initialize();
    std::string masked;
    masked.reserve(text.size());
    scanMarkers(text, masked);
    text.swap(masked);
}

std::size_t CNLogXmlLimit()
{
    unsigned long limit = CN_LOG_XML_LIMIT;
    NXPlatformInfo::getNumber("Platform", "nMaxLogXmlBytes", &limit);
    return std::max<std::size_t>(limit, CN_LOG_XML_LIMIT_LEAST);
}
