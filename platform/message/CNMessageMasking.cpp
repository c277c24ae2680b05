// Masking of secrets in XML text for logs: the text is parsed with pugixml
// as written and written back with the values of secret fields masked.
//
// A value or a text may carry markup of its own (a workflow's output holding
// a request, an error text quoting part of one), raw, in CDATA, or escaped
// any number of times. Each level of escaping is expanded in turn until the
// markup shows: markup that parses is masked as a document, markup that does
// not (a quoted piece, a stray '<', a reference the strict reader refuses on
// the way) is masked whole. A value that shows no markup at any level is
// scanned for secret names written as attributes.
#include <pugixml.hpp>

#include <cstring>
#include <string>

#include "platform/base/NxUtf8.h"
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

bool isAsciiNameStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isAsciiNameChar(char c)
{
    return isAsciiNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The body of one reference at `at` (after its '&'): a predefined entity or a
// character reference of any code point. Its length (with the ';') and its
// character in `cp`; 0 when there is none.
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

// The character written at `at`: itself, or the character a reference there
// stands for, whatever the depth of its escaping ("&amp;#38;quot;" is a
// quote); its length in `length`.
char32_t characterAt(std::string_view s, std::size_t at, std::size_t& length)
{
    length = 1;
    if (s[at] != '&')
        return static_cast<unsigned char>(s[at]);
    char32_t result = '&';
    std::size_t i = at + 1;
    for (;;) {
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

// Whether a name (prefixed or not) is one whose value is masked.
bool isMarker(std::string_view name)
{
    return CNMessageRegistry::looksSecret(name) || (name.find(':') != std::string_view::npos &&
                                                    CNMessageRegistry::looksSecret(name.substr(name.rfind(':') + 1)));
}

// ---- The scan for secret names ---------------------------------------------------------

// Masks in `text` (as written, at any depth of escaping) the values of
// attributes with a secret name (blanks, the '=' and the quotes in any
// written form; the value runs to the same quote again, or to the end) and
// the content of elements with one (to the next '<' in any form, or to the
// end).
void scanMarkers(std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '<' || c == '&') {
            std::size_t length = 0;
            const char32_t ch = characterAt(text, i, length);
            if (ch != '<') {
                i += length;
                continue;
            }
            std::size_t k = i + length;
            if (k >= text.size() || !isAsciiNameStart(text[k])) {
                i = k;
                continue;
            }
            std::size_t end = k;
            while (end < text.size() && isAsciiNameChar(text[end]))
                ++end;
            if (!isMarker(std::string_view(text).substr(k, end - k))) {
                i = k; // its attributes are looked at as any text is
                continue;
            }
            // The element's attributes and content, to the next '<'.
            std::size_t stop = end;
            while (stop < text.size()) {
                if (text[stop] == '<')
                    break;
                if (text[stop] == '&') {
                    std::size_t l = 0;
                    if (characterAt(text, stop, l) == '<')
                        break;
                    stop += l;
                } else {
                    ++stop;
                }
            }
            text.replace(end, stop - end, CN_MASKED_VALUE);
            i = end + std::strlen(CN_MASKED_VALUE);
            continue;
        }
        if (!isAsciiNameStart(c) || (i > 0 && isAsciiNameChar(text[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isAsciiNameChar(text[end]))
            ++end;
        if (!isMarker(std::string_view(text).substr(i, end - i))) {
            i = end;
            continue;
        }
        // name = "value", in any written form
        std::size_t k = end;
        std::size_t length = 0;
        while (k < text.size() && isBlank(characterAt(text, k, length)))
            k += length;
        if (k >= text.size() || characterAt(text, k, length) != '=') {
            i = end;
            continue;
        }
        k += length;
        while (k < text.size() && isBlank(characterAt(text, k, length)))
            k += length;
        const char32_t quote = k < text.size() ? characterAt(text, k, length) : 0;
        if (quote != '"' && quote != '\'') {
            i = end;
            continue;
        }
        const std::string written = text.substr(k, length);
        const std::size_t start = k + length;
        std::size_t close = text.find(written, start);
        if (close == std::string::npos)
            close = text.size();
        text.replace(start, close - start, CN_MASKED_VALUE);
        i = start + std::strlen(CN_MASKED_VALUE);
    }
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
        char buffer[4];
        std::size_t n = 0;
        if (cp < 0x80) {
            buffer[n++] = static_cast<char>(cp);
        } else if (cp < 0x800) {
            buffer[n++] = static_cast<char>(0xC0 | (cp >> 6));
            buffer[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            buffer[n++] = static_cast<char>(0xE0 | (cp >> 12));
            buffer[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            buffer[n++] = static_cast<char>(0xF0 | (cp >> 18));
            buffer[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        out.append(buffer, n);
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
    } else if (value.find('=') == std::string_view::npos) {
        out += value;
        return;
    }
    std::string scanned(value);
    scanMarkers(scanned);
    out += scanned;
}

// Whether `s` holds a character that may start markup or a marker.
bool mayHoldMarkup(std::string_view s)
{
    for (char c : s)
        if (c == '<' || c == '&' || c == '=')
            return true;
    return false;
}

// `raw` (as written in XML, references not expanded) masked into `out` for
// `where`: as it stood when nothing in it is secret.
void maskWritten(std::string& out, std::string_view raw, CNXmlEscape where, unsigned depth)
{
    std::string value;
    std::string scanned;
    std::string_view masked = raw;
    if (!mayHoldMarkup(raw)) {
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
        scanned.assign(raw);
        scanMarkers(scanned);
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
    if (!mayHoldMarkup(value))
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
    scanMarkers(text);
}
