// Masking of secrets in XML text for logs: the text is parsed with pugixml
// as written and written back with the values of secret fields masked.
//
// A value or a text may carry markup of its own (a workflow's output holding
// a request, an error text quoting part of one), raw, in CDATA, or escaped
// any number of times. The levels of escaping are expanded in turn, into one
// pair of buffers, until the markup shows: markup that parses is masked as a
// document, markup that does not (a quoted piece, a stray '<', a reference
// the strict reader refuses on the way) is masked whole. A value that shows
// no markup at any level is scanned for secret names
// (CNMessageMaskingScan.cpp).
//
// For a log line only the part that is written is masked: a text is read up
// to a window of a few times the bytes wanted (the part before it is the
// context the masking needs; markup in it is parsed up to the cut, whether
// the cut falls in the text itself or in a value that carries a document),
// nothing more is written once the bytes wanted are there or once a text
// was cut, and the texts nested in values may hold together only a budget
// of a few windows (a deeper one is masked whole).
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

// No bound: the whole text is masked.
constexpr std::size_t kWhole = static_cast<std::size_t>(-1);

// The bytes of a text read to write `room` bytes of its masked form: twice
// as many (masks and dropped comments make a text shorter), and a little more
// for small rooms.
std::size_t windowFor(std::size_t room)
{
    return room >= kWhole / 4 ? kWhole : 2 * room + 256;
}

// The bytes that the texts of one masking for `room` bytes may hold at once.
std::size_t budgetFor(std::size_t room)
{
    const std::size_t window = windowFor(room);
    return window >= kWhole / 8 ? kWhole : 8 * window;
}

// ---- The masking's account ----------------------------------------------------------

thread_local CNMaskingAccount t_account;
thread_local std::size_t t_held = 0;

// Bytes of text that the masking holds while this lives, in the account.
class Held {
public:
    explicit Held(std::size_t bytes = 0) { set(bytes); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { t_held -= m_bytes; }
    void set(std::size_t bytes)
    {
        t_held = t_held - m_bytes + bytes;
        m_bytes = bytes;
        t_account.peakBytes = std::max(t_account.peakBytes, t_held);
    }

private:
    std::size_t m_bytes = 0;
};

// What one masking may still do: the bytes its nested texts may hold
// (`budget`); whether text was left out (`cut`), and whether nothing more is
// written (`stop`: the bytes wanted are there, or a nested text was cut, so
// what follows it would hide that a part is missing).
struct Bound {
    explicit Bound(std::size_t room) : budget(budgetFor(room)) { ++t_account.runs; }
    std::size_t budget;
    bool cut = false;
    bool stop = false;
};

// The first part of `text` that a masking for `room` bytes reads, cut
// between two characters; `bound.cut` when it is not the whole.
std::string_view windowOf(std::string_view text, std::size_t room, Bound& bound)
{
    const std::size_t window = windowFor(room);
    if (text.size() <= window)
        return text;
    bound.cut = true;
    return text.substr(0, NxUtf8CutLength(text.data(), text.size(), window));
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
    const Held held(2 * s.size());
    for (unsigned level = 0; level < kMaskDepth; ++level) {
        if (current.find('<') != std::string::npos)
            return true;
        if (current.find('&') == std::string::npos || !expandLeniently(current, next))
            return false;
        current.swap(next);
    }
    return true;
}

bool maskText(std::string_view xml, std::string& out, unsigned depth, std::size_t room, Bound& bound, bool prefix);

// `s` without a reference that a cut left unfinished at its end ("&quo"),
// when `prefix` (`s` is the first part of a longer text): the rest of a
// text cut short is read as far as it is whole.
std::string_view withoutCutReference(std::string_view s, bool prefix)
{
    if (!prefix)
        return s;
    const std::size_t amp = s.rfind('&');
    if (amp == std::string_view::npos || s.size() - amp > 16 || s.find(';', amp) != std::string_view::npos)
        return s;
    return s.substr(0, amp);
}

// `value` (a text as it reads, references expanded) masked into `out`, as it
// reads too; of the masked form at least the first `room` bytes. With
// `prefix`, `value` is the first part of a longer one (cut by a window): at
// each level it is read up to its cut, the markup inside parsed up to it.
//
// Each level of escaping is expanded into one of two buffers, in turn; the
// deepest level is masked, and written back escaped as many times, cut past
// `room` on each level (escaping turns each byte into bytes of its own, so
// the cut form begins as the whole one does). A value whose masked deepest
// level is as it read is written as it stood.
void maskValue(std::string_view value, std::string& out, unsigned depth, std::size_t room, Bound& bound,
               bool prefix = false)
{
    std::string buffers[2];
    Held held;
    std::string_view current = withoutCutReference(value, prefix);
    unsigned levels = 0;
    std::string masked;
    bool same = false;
    for (;;) {
        if (depth + levels > kMaskDepth) {
            masked = CN_MASKED_VALUE;
            break;
        }
        if (current.find('<') != std::string_view::npos) {
            if (!maskText(current, masked, depth + levels + 1, room, bound, prefix))
                masked = CN_MASKED_VALUE;
            break;
        }
        if (current.find('&') != std::string_view::npos) {
            // Escaped once more: the next level.
            std::string& next = buffers[levels % 2];
            if (CNExpandXmlReferences(current, next)) {
                current = withoutCutReference(next, prefix);
                ++levels;
                held.set(buffers[0].capacity() + buffers[1].capacity());
                continue;
            }
            // A reference the reader refuses: markup behind it cannot be read.
            if (showsMarkup(current))
                masked = CN_MASKED_VALUE;
            else
                scanMarkers(current, masked);
            break;
        }
        if (CNValueMayHoldMarkup(current))
            scanMarkers(current, masked);
        else
            same = true;
        break;
    }
    if (same || (levels > 0 && masked == current)) {
        out += value;
        return;
    }
    const std::size_t keep = room == kWhole ? kWhole : room + 1;
    std::string escaped;
    for (unsigned level = 0; level < levels; ++level) {
        if (masked.size() > keep)
            masked.resize(keep);
        escaped.clear();
        CNAppendXmlEscaped(escaped, masked, CNXmlEscape::Text);
        masked.swap(escaped);
        held.set(buffers[0].capacity() + buffers[1].capacity() + masked.capacity() + escaped.capacity());
    }
    out += masked;
}

// `raw` (as written in XML, references not expanded) masked into `out` for
// `where`: as it stood when nothing in it is secret. `prefix` as for
// maskValue.
void maskWritten(std::string& out, std::string_view raw, CNXmlEscape where, unsigned depth, std::size_t room,
                 Bound& bound, bool prefix = false)
{
    raw = withoutCutReference(raw, prefix);
    std::string value;
    std::string scanned;
    std::string_view masked = raw;
    if (!CNValueMayHoldMarkup(raw)) {
    } else if (CNExpandXmlReferences(raw, value)) {
        const Held heldValue(value.capacity());
        std::string inner;
        maskValue(value, inner, depth, room, bound, prefix);
        const Held heldInner(inner.capacity());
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

// Whether `attr` is a "key" or "name" attribute whose value (as it reads)
// names a secret.
bool namesTheSecret(pugi::xml_attribute attr)
{
    if (!isKeyAttribute(attr.name()))
        return false;
    std::string value;
    const std::string_view raw = attr.value();
    return CNMessageRegistry::looksSecret(expandLeniently(raw, value) ? std::string_view(value) : raw);
}

// The masked form of one document being written: `room` bytes wanted from
// `start` of `text` on.
struct Writer {
    std::string& text;
    std::size_t start;
    std::size_t room;
    Bound& bound;
    // The bytes still wanted.
    std::size_t left() const
    {
        const std::size_t written = text.size() - start;
        return written >= room ? 0 : room - written;
    }
    // Whether nothing more is written: the bytes wanted are there, or a
    // text before was cut.
    bool done()
    {
        if (room != kWhole && text.size() - start > room)
            bound.cut = bound.stop = true;
        return bound.stop;
    }
};

// `node` masked into `w`; `open` when the window cut the text inside it (its
// end tag is not written). False when a name in it is none as XML has it.
bool writeMasked(pugi::xml_node node, Writer& w, bool secret, unsigned depth, bool open)
{
    std::string& out = w.text;
    if (depth > kMaskDepth) {
        out += CN_MASKED_VALUE;
        return true;
    }
    switch (node.type()) {
    case pugi::node_pcdata:
        if (secret)
            out += CN_MASKED_VALUE;
        else
            maskWritten(out, node.value(), CNXmlEscape::Text, depth, w.left(), w.bound, open);
        return true;
    case pugi::node_cdata: {
        out += "<![CDATA[";
        std::string masked;
        if (!secret)
            maskValue(node.value(), masked, depth, w.left(), w.bound, open);
        out += secret || masked.find("]]>") != std::string::npos ? CN_MASKED_VALUE : masked;
        if (!open)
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
    const bool secretElement = !declaration && CNMessageRegistry::looksSecret(node.name());
    secret = secret || secretElement;
    // An element that its "key" or "name" attribute names as a secret
    // (`<add key="password" value="S"/>`) holds it as a secret element
    // does: its other attributes and its content are masked.
    bool keyed = false;
    for (pugi::xml_attribute attr = node.first_attribute(); attr && !declaration && !keyed;
         attr = attr.next_attribute())
        keyed = namesTheSecret(attr);
    out += declaration ? "<?" : "<";
    out += node.name();
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
        if (!isXmlName(attr.name()))
            return false;
        if (w.done())
            return true;
        out += ' ';
        out += attr.name();
        out += "=\"";
        if (secret || CNMessageRegistry::looksSecret(attr.name()) || (keyed && !namesTheSecret(attr)))
            out += CN_MASKED_VALUE;
        else
            maskWritten(out, attr.value(), CNXmlEscape::Attribute, depth, w.left(), w.bound);
        if (w.done())
            return true;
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
    if (secretElement || keyed) {
        // Whatever the element holds (text, elements) is its value.
        out += CN_MASKED_VALUE;
    } else {
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            if (w.done())
                return true;
            if (!writeMasked(child, w, secret, depth + 1, open && !child.next_sibling()))
                return false;
        }
    }
    if (open || w.done())
        return true;
    out += "</";
    out += node.name();
    out += '>';
    return true;
}

// How a text parsed: not at all, whole, or up to where it was cut, with
// elements left open there.
enum class Parsed { No, Whole, Open };

// Parses `xml` into `doc`; with `cut` (the text is the first part of a
// longer one), elements that the cut leaves open are taken.
Parsed parse(pugi::xml_document& doc, std::string_view xml, bool cut)
{
    const pugi::xml_parse_result result =
        doc.load_buffer(xml.data(), xml.size(), kMaskParseOptions, pugi::encoding_utf8);
    if (result)
        return Parsed::Whole;
    return cut && result.status == pugi::status_end_element_mismatch ? Parsed::Open : Parsed::No;
}

// `xml` masked as a document into `out`, at least the first `room` bytes of
// it; with `prefix`, `xml` is the first part of a longer text and parsed up
// to its cut as a part cut by the window is. False (and `out` as it was)
// when it does not parse, or when it would hold more than the masking's
// budget.
bool maskText(std::string_view xml, std::string& out, unsigned depth, std::size_t room, Bound& bound, bool prefix)
{
    const Bound before = bound;
    const std::string_view part = windowOf(xml, room, bound);
    if (bound.budget != kWhole && t_held + 2 * part.size() > bound.budget) {
        bound = before;
        return false;
    }
    const Held parsed(part.size());
    pugi::xml_document doc;
    // A cut text parses up to its cut when the cut falls between two tags
    // or inside a text: the cut before the last '<' of the part is tried
    // first when it keeps more than half of it, then the part as it is cut,
    // then the cut before the last '<' wherever it is (a tag longer than
    // the part is left out rather than masked as text that does not parse).
    const bool cut = prefix || part.size() < xml.size();
    const std::size_t lastTag = cut ? part.rfind('<') : std::string_view::npos;
    const bool tagInFirstHalf = lastTag != std::string_view::npos && lastTag <= part.size() / 2;
    Parsed how = Parsed::No;
    if (lastTag != std::string_view::npos && !tagInFirstHalf)
        how = parse(doc, part.substr(0, lastTag), true);
    if (how == Parsed::No)
        how = parse(doc, part, cut);
    if (how == Parsed::No && tagInFirstHalf && lastTag > 0)
        how = parse(doc, part.substr(0, lastTag), true);
    if (how == Parsed::No) {
        bound = before;
        return false;
    }
    const std::size_t mark = out.size();
    Writer w{out, mark, room, bound};
    for (pugi::xml_node node = doc.first_child(); node && !w.done(); node = node.next_sibling())
        if (!writeMasked(node, w, false, depth, how == Parsed::Open && !node.next_sibling())) {
            out.resize(mark);
            bound = before;
            return false;
        }
    // Nothing follows a text that was cut.
    bound.stop = bound.stop || cut;
    return true;
}

} // namespace

bool CNWriteEmbeddedMasked(std::string& out, std::string_view raw, std::size_t room)
{
    Bound bound(room);
    const std::string_view part = windowOf(raw, room, bound);
    maskWritten(out, part, CNXmlEscape::Attribute, 1, room, bound, part.size() < raw.size());
    return !bound.cut;
}

bool CNMaskValue(std::string_view value, std::string& out, std::size_t room)
{
    if (!CNValueMayHoldMarkup(value)) {
        out += value;
        return true;
    }
    Bound bound(room);
    const std::string_view part = windowOf(value, room, bound);
    maskValue(part, out, 1, room, bound, part.size() < value.size());
    return !bound.cut;
}

bool CNMaskXmlText(std::string_view xml, std::string& out)
{
    // Masking by name needs the secret names of every namespace.
    CNMessageBase::Initialize();
    Bound bound(kWhole);
    return maskText(xml, out, 1, kWhole, bound, false);
}

CNLogMasking CNMaskXmlTextForLog(std::string_view xml, std::size_t limit, std::string& out)
{
    CNMessageBase::Initialize();
    Bound bound(limit);
    CNLogMasking result;
    result.read = windowOf(xml, limit, bound).size();
    bound.cut = false;
    const std::size_t mark = out.size();
    result.parsed = maskText(xml, out, 1, limit, bound, false);
    result.cut = bound.cut || result.read < xml.size() || out.size() - mark > limit;
    return result;
}

CNMaskingAccount CNTakeMaskingAccount()
{
    const CNMaskingAccount account = t_account;
    t_account = CNMaskingAccount{};
    t_account.peakBytes = t_held;
    return account;
}

std::size_t CNLogXmlLimit()
{
    unsigned long limit = CN_LOG_XML_LIMIT;
    NXPlatformInfo::getNumber("Platform", "nMaxLogXmlBytes", &limit);
    return std::max<std::size_t>(limit, CN_LOG_XML_LIMIT_LEAST);
}
