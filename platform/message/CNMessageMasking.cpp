// Masking of secrets in XML text for logs: the text is parsed with pugixml
// as written and written back with the values of secret fields masked.
//
// A value or a text may carry markup of its own (a workflow's output holding
// a request, an error text quoting part of one), raw, in CDATA, or escaped
// any number of times. Each level of escaping is expanded in turn until the
// markup shows: markup that parses is masked as a document, markup that does
// not (a quoted piece, a stray '<', a reference the strict reader refuses on
// the way) is masked whole. A value that shows no markup at any level is
// scanned for secret names (CNMessageMaskingScan.cpp).
#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/NxUtf8.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageCodecAccess.h"
#include "platform/message/CNMessageMaskingInternal.h"
#include "platform/message/CNXmlScanner.h"

using namespace cnmasking_detail;

namespace {

// Parsed as written: references and line ends as they stand, blank text kept
// so the layout stays, as a fragment.
constexpr unsigned kMaskParseOptions =
    pugi::parse_cdata | pugi::parse_ws_pcdata | pugi::parse_fragment | pugi::parse_declaration;

// Deeper content, or more levels of escaping, is written as one mask (it
// also bounds the recursion).
constexpr unsigned kMaskDepth = 100;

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

std::size_t CNLogXmlLimit()
{
    unsigned long limit = CN_LOG_XML_LIMIT;
    NXPlatformInfo::getNumber("Platform", "nMaxLogXmlBytes", &limit);
    return std::max<std::size_t>(limit, CN_LOG_XML_LIMIT_LEAST);
}
