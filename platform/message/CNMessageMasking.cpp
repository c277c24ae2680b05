// Masking of secrets in XML text for logs: the text is parsed with pugixml
// as written and written back with the values of secret fields masked.
#include <pugixml.hpp>

#include <cstring>
#include <string>

#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageCodecAccess.h"

namespace {

// ---- Masking XML text ---------------------------------------------------------------

// Parsed as written: references and line ends as they stand, blank text kept
// so the layout stays, as a fragment.
constexpr unsigned kMaskParseOptions =
    pugi::parse_cdata | pugi::parse_ws_pcdata | pugi::parse_fragment | pugi::parse_declaration;

void writeAttributeValue(std::string& out, std::string_view value)
{
    // A value may have stood between single quotes.
    for (char c : value) {
        if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
}

// Deeper content is written as one mask (it also bounds the recursion).
constexpr unsigned kMaskDepth = 200;

// Text or CDATA content that carries markup of its own is masked as that
// markup; `raw` is the content as written (references not expanded in text).
// False when it carries none that parses: then it is written as it stood.
bool writeEmbeddedContent(std::string& out, std::string_view raw, bool cdata)
{
    std::string decoded;
    if (cdata)
        decoded.assign(raw);
    else if (raw.find('&') == std::string_view::npos || !CNExpandXmlReferences(raw, decoded))
        return false;
    std::string masked;
    if (decoded.find('<') == std::string::npos || !CNMaskXmlText(decoded, masked))
        return false;
    if (!cdata) {
        CNEscapeXmlText(masked, out);
        return true;
    }
    if (masked.find("]]>") != std::string::npos)
        out += CN_MASKED_VALUE;
    else
        out += masked;
    return true;
}

void writeMasked(pugi::xml_node node, std::string& out, bool secret, unsigned depth)
{
    if (depth > kMaskDepth) {
        out += CN_MASKED_VALUE;
        return;
    }
    switch (node.type()) {
    case pugi::node_pcdata:
        if (secret)
            out += CN_MASKED_VALUE;
        else if (!writeEmbeddedContent(out, node.value(), false))
            out += node.value();
        return;
    case pugi::node_cdata:
        out += "<![CDATA[";
        if (secret)
            out += CN_MASKED_VALUE;
        else if (!writeEmbeddedContent(out, node.value(), true))
            out += node.value();
        out += "]]>";
        return;
    case pugi::node_declaration:
    case pugi::node_element:
        break;
    default:
        return;
    }
    const bool declaration = node.type() == pugi::node_declaration;
    const bool secretElement = !declaration && CNMessageRegistry::looksSecret(node.name());
    secret = secret || secretElement;
    out += declaration ? "<?" : "<";
    out += node.name();
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
        out += ' ';
        out += attr.name();
        out += "=\"";
        if (secret || CNMessageRegistry::looksSecret(attr.name()))
            out += CN_MASKED_VALUE;
        else
            CNWriteEmbeddedMasked(out, attr.value());
        out += '"';
    }
    if (declaration) {
        out += "?>";
        return;
    }
    if (!node.first_child()) {
        out += "/>";
        return;
    }
    out += '>';
    if (secretElement) {
        // Whatever the element holds (text, elements) is its value.
        out += CN_MASKED_VALUE;
    } else {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
            writeMasked(child, out, secret, depth + 1);
    }
    out += "</";
    out += node.name();
    out += '>';
}

} // namespace

// A value that carries a document of its own as markup (a workflow's output
// XML holding a request, say), escaped (&lt; or &#60;) or with a raw '<' that
// a lenient parser took, is masked as that document and written back
// escaped; one whose markup does not parse is masked whole. A value without
// markup is written as it stood. Each level of nesting takes one level of
// escaping, so the recursion ends; markup escaped twice is left to the log's
// scan for names.
void CNWriteEmbeddedMasked(std::string& out, std::string_view raw)
{
    std::string decoded;
    if (!CNExpandXmlReferences(raw, decoded) || decoded.find('<') == std::string::npos) {
        writeAttributeValue(out, raw);
        return;
    }
    std::string masked;
    if (!CNMaskXmlText(decoded, masked)) {
        out += CN_MASKED_VALUE;
        return;
    }
    // Masked markup was parsed, so it holds no NUL.
    CNAppendXmlEscaped(out, masked, CNXmlEscape::Attribute);
}

bool CNMaskXmlText(std::string_view xml, std::string& out)
{
    // Masking by name needs the secret names of every namespace.
    CNMessageBase::Initialize();
    pugi::xml_document doc;
    if (!doc.load_buffer(xml.data(), xml.size(), kMaskParseOptions, pugi::encoding_utf8))
        return false;
    std::string masked;
    masked.reserve(xml.size());
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling())
        writeMasked(node, masked, false, 1);
    out += masked;
    return true;
}
