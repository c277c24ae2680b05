// XML codec of messages, on pugixml.
//
// Reading: the text is checked for size and for a document type declaration
// (refused: no entity of a DTD is ever expanded), parsed by pugixml without
// expanding references, and walked against the schema. References in values
// are expanded here, strictly: the five predefined entities and character
// references other than NUL and surrogates; anything else is an error. What
// the schema does not know is kept as XML text, with its references checked
// but not expanded, and written back as it was (comments and processing
// instructions are not kept). Values keep their white space and line ends as
// written.
//
// Limits: besides size and depth, the attributes of one element, the
// elements of one message and the memory one decode holds (a multiple of the
// text's size) are bounded, so that no text within the size limit can hold a
// session thread or the host's memory for long. Every check is linear in the
// text.
//
// Error texts quote what the peer sent only escaped and cut short, and never
// a value of a secret field.
//
// Writing: the message is written directly as text in schema order, the
// unknown content after the known one.
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageStorage.h"

// The codec's access to the inside of a message.
class CNMessageCodec {
public:
    static CNFieldSlot* slots(CNMessageBase& message) { return message.slots(); }
    static const CNFieldSlot* slots(const CNMessageBase& message) { return message.m_slots; }
    static std::unique_ptr<CNUnknownContent>& unknown(CNMessageBase& message) { return message.m_unknown; }
    static const CNUnknownContent* unknown(const CNMessageBase& message) { return message.m_unknown.get(); }
    // Moves the content of `from` (a message of the same class) into `to`.
    static void takeContent(CNMessageBase& to, CNMessageBase& from)
    {
        to.moveSlotsFrom(from);
        to.m_unknown = std::move(from.m_unknown);
    }
};

namespace {

// ---- Memory of a decode ------------------------------------------------------------

// What the decode running on this thread may still take. pugixml allocates
// through the functions below, which charge the document to it; the decoder
// charges the message it builds itself.
struct DecodeBudget {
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

thread_local DecodeBudget* t_budget = nullptr;

// Every block carries its size in front, so that freeing gives it back to the
// budget of the decode (if any) of the freeing thread.
constexpr std::size_t kBlockHead = alignof(std::max_align_t);
// What the allocator itself adds to a block, counted with it.
constexpr std::size_t kAllocatorOverhead = 16;

void* pugiAllocate(std::size_t size)
{
    if (t_budget && !t_budget->take(size + kBlockHead + kAllocatorOverhead))
        return nullptr;
    void* block = std::malloc(size + kBlockHead);
    if (!block) {
        if (t_budget)
            t_budget->used -= size + kBlockHead + kAllocatorOverhead;
        return nullptr;
    }
    *static_cast<std::size_t*>(block) = size;
    return static_cast<char*>(block) + kBlockHead;
}

void pugiDeallocate(void* pointer)
{
    if (!pointer)
        return;
    void* block = static_cast<char*>(pointer) - kBlockHead;
    const std::size_t charged = *static_cast<std::size_t*>(block) + kBlockHead + kAllocatorOverhead;
    if (t_budget)
        t_budget->used -= std::min(charged, t_budget->used);
    std::free(block);
}

// Set before any document of the process exists (when the library loads).
const bool g_pugiHooks = [] {
    pugi::set_memory_management_functions(pugiAllocate, pugiDeallocate);
    return true;
}();

// The budget of one decode, for the decode's thread, while it lives.
class BudgetScope {
public:
    explicit BudgetScope(DecodeBudget& budget) : m_previous(t_budget) { t_budget = &budget; }
    ~BudgetScope() { t_budget = m_previous; }
    BudgetScope(const BudgetScope&) = delete;
    BudgetScope& operator=(const BudgetScope&) = delete;

private:
    DecodeBudget* m_previous;
};

// ---- Peer text in error texts ---------------------------------------------------------

// `text` for an error text: at most `max` bytes, control characters, quotes
// and backslashes as \xHH, "..." when cut.
std::string shown(std::string_view text, std::size_t max = 16)
{
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < max; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > max)
        out += "...";
    return out;
}

// Element and attribute names in error texts: longer ones are cut.
std::string shownName(std::string_view name)
{
    return shown(name, 64);
}

// ---- References ------------------------------------------------------------------

void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Length of the reference at the start of `s` (which begins with '&') and, in
// `cp`, the character it stands for; 0 when it is not an accepted reference.
std::size_t parseReference(std::string_view s, std::uint32_t& cp)
{
    static constexpr struct {
        std::string_view text;
        char ch;
    } entities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    for (const auto& e : entities)
        if (s.substr(0, e.text.size()) == e.text) {
            cp = static_cast<unsigned char>(e.ch);
            return e.text.size();
        }
    if (s.size() < 4 || s[1] != '#')
        return 0;
    bool hex = s[2] == 'x';
    std::size_t start = hex ? 3 : 2;
    std::size_t end = s.find(';', start);
    if (end == std::string_view::npos || end == start || end - start > 8)
        return 0;
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data() + start, s.data() + end, value, hex ? 16 : 10);
    if (ec != std::errc() || ptr != s.data() + end)
        return 0;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    cp = value;
    return end + 1;
}

// Expands the references of `raw` into `out` (or only checks them when `out`
// is null). On a bad reference returns false and puts it in `bad`.
bool expandReferences(std::string_view raw, std::string* out, std::string& bad)
{
    std::size_t amp = raw.find('&');
    if (amp == std::string_view::npos) {
        if (out)
            out->assign(raw);
        return true;
    }
    if (out)
        out->assign(raw.substr(0, amp));
    while (amp != std::string_view::npos) {
        std::uint32_t cp = 0;
        std::size_t length = parseReference(raw.substr(amp), cp);
        if (length == 0) {
            bad = std::string(raw.substr(amp, std::min<std::size_t>(raw.size() - amp, 16)));
            return false;
        }
        if (out)
            appendUtf8(*out, cp);
        std::size_t next = raw.find('&', amp + length);
        if (out)
            out->append(raw.substr(amp + length, (next == std::string_view::npos ? raw.size() : next) - amp - length));
        amp = next;
    }
    return true;
}

bool isWhiteSpace(std::string_view s)
{
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// ---- Reading -----------------------------------------------------------------------

// Parsed without reference expansion (done strictly here), without attribute
// white-space conversion (values are kept as written), keeping a lone
// white-space text (a text list item of blanks), and as a fragment so that
// text outside the top element shows (and is refused).
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_eol | pugi::parse_ws_pcdata_single | pugi::parse_fragment;

class Decoder {
public:
    Decoder(const CNDecodeOptions& options, CNMessageOrigin origin, DecodeBudget& budget)
        : m_options(options), m_origin(origin), m_budget(budget)
    {
    }

    // Reads the record of `node` into `message` (empty, of the node's class).
    bool record(pugi::xml_node node, CNMessageBase& message, unsigned depth);

    int code = CN_CODEC_OK;
    std::string text;

private:
    bool fail(int failure, std::string why)
    {
        code = failure;
        text = std::move(why);
        return false;
    }
    bool tooDeep(unsigned depth)
    {
        return depth > m_options.maxDepth &&
               !fail(CN_CODEC_TOO_DEEP, "elements nested deeper than " + std::to_string(m_options.maxDepth) + " levels");
    }
    // A reference is quoted only outside a secret value.
    bool badReference(const std::string& bad, std::string_view where, const char* element, bool secret)
    {
        return fail(CN_CODEC_BAD_CONTENT,
                    (secret ? std::string("invalid or undefined reference")
                            : "invalid or undefined reference '" + shown(bad) + "'") +
                        " in " + shownName(where) + " of <" + shownName(element) + ">");
    }
    // Counts one more element against the limit.
    bool oneMoreElement()
    {
        return ++m_elements <= m_options.maxElements ||
               fail(CN_CODEC_TOO_COMPLEX,
                    "more than " + std::to_string(m_options.maxElements) + " elements in the message");
    }
    // Charges memory the message being built takes.
    bool charge(std::size_t bytes)
    {
        return m_budget.take(bytes + kAllocatorOverhead) || overBudget();
    }
    // Charges the heap block of a text, if it has one.
    bool chargeText(const std::string& text)
    {
        return text.capacity() < sizeof(std::string) || charge(text.capacity() + 1);
    }
    bool checkAttributes(pugi::xml_node node);
    bool scalar(const CNFieldDef& field, CNFieldSlot& slot, const char* raw, const char* element);
    bool textItem(pugi::xml_node node, std::string& value);
    bool rawElement(pugi::xml_node node, std::string& out, unsigned depth, bool secret);
    bool rawAttributes(pugi::xml_node node, std::string* out, std::vector<std::pair<std::string, std::string>>* keep,
                       bool secret);
    bool keep(CNMessageBase& message, std::string element);

public:
    bool overBudget()
    {
        return fail(CN_CODEC_TOO_COMPLEX, "the message needs more memory to read than " +
                                              std::to_string(m_options.maxMemoryPerByte) +
                                              " bytes per byte of its text allow");
    }

private:
    const CNDecodeOptions& m_options;
    CNMessageOrigin m_origin;
    DecodeBudget& m_budget;
    std::size_t m_elements = 0;
    std::string m_scratch;
    std::vector<std::string_view> m_names; // scratch of checkAttributes
};

// Names are short: compared in line, without a library call per name.
bool sameName(const char* a, const char* b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// The field of that name and kind, or -1. The search starts at the field
// found last (`hint`): content mostly comes in schema order, and the items of
// a list one after the other.
int fieldIndex(const CNClassDef& cls, const char* name, bool scalar, int& hint)
{
    for (int n = 0, i = hint; n < cls.fieldCount; ++n, i = i + 1 == cls.fieldCount ? 0 : i + 1) {
        const CNFieldDef& f = cls.fields[i];
        if (f.name[0] == name[0] && f.isScalar() == scalar && sameName(f.name, name)) {
            hint = i;
            return i;
        }
    }
    return -1;
}

// How many elements from `node` on carry its name: the items of a list are
// counted once so that the list is allocated once.
std::size_t sameNamedSiblings(pugi::xml_node node)
{
    std::size_t count = 0;
    for (pugi::xml_node next = node; next; next = next.next_sibling(node.name()))
        ++count;
    return count;
}

// Memory of a new record of `cls`: the record and its field slots in one block.
std::size_t recordSize(const CNClassDef& cls)
{
    return sizeof(CNMessageBase) + alignof(CNFieldSlot) + cls.fieldCount * sizeof(CNFieldSlot);
}

// A decimal 64-bit integer, all of `text`.
bool parseInteger(std::string_view text, std::int64_t& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

bool Decoder::scalar(const CNFieldDef& field, CNFieldSlot& slot, const char* raw, const char* element)
{
    if (slot.present)
        return fail(CN_CODEC_BAD_CONTENT,
                    std::string("attribute ") + field.name + " given twice in <" + shownName(element) + ">");
    // Most values are short and hold no reference: they are taken as they
    // are, after one pass in line.
    const char* amp = raw;
    while (*amp && *amp != '&')
        ++amp;
    std::string_view value(raw, static_cast<std::size_t>(amp - raw));
    if (*amp) {
        std::string bad;
        value = std::string_view(raw, value.size() + std::strlen(amp));
        if (!expandReferences(value, &m_scratch, bad))
            return badReference(bad, field.name, element, field.isSecret());
        value = m_scratch;
    }
    switch (field.kind) {
    case CNFieldKind::Int64: {
        std::int64_t number = 0;
        if (!parseInteger(value, number))
            return fail(CN_CODEC_BAD_CONTENT,
                        std::string("attribute ") + field.name + " of <" + shownName(element) +
                            "> is not a 64-bit integer" +
                            (field.isSecret() ? std::string() : ": \"" + shown(value, 24) + "\""));
        slot.value = number;
        break;
    }
    case CNFieldKind::Text:
        if (!chargeText(slot.value.emplace<std::string>(value)))
            return false;
        break;
    case CNFieldKind::Password:
        if (!chargeText(slot.value.emplace<bstring>().str().assign(value)))
            return false;
        break;
    default:
        break;
    }
    slot.present = true;
    return true;
}

// The text of a list item: its text and CDATA, nothing else.
bool Decoder::textItem(pugi::xml_node node, std::string& value)
{
    if (node.first_attribute())
        return fail(CN_CODEC_BAD_CONTENT, std::string("text item <") + node.name() + "> carries attributes");
    if (!oneMoreElement())
        return false;
    std::string bad;
    for (pugi::xml_node part = node.first_child(); part; part = part.next_sibling()) {
        if (part.type() == pugi::node_cdata) {
            value += part.value();
        } else if (part.type() == pugi::node_pcdata) {
            if (!expandReferences(part.value(), &m_scratch, bad))
                return badReference(bad, "the text", node.name(), CNMessageRegistry::looksSecret(node.name()));
            value += m_scratch;
        } else if (part.type() == pugi::node_element) {
            return fail(CN_CODEC_BAD_CONTENT, std::string("text item <") + node.name() + "> holds an element");
        }
    }
    return chargeText(value);
}

// Checks the number of attributes of an element and that no name is given
// twice: a few are compared with each other, more are sorted by name (a wide
// element costs n log n, never n squared).
bool Decoder::checkAttributes(pugi::xml_node node)
{
    constexpr std::size_t kCompared = 8;
    std::size_t count = 0;
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute())
        if (++count > m_options.maxAttributes)
            return fail(CN_CODEC_TOO_COMPLEX, "more than " + std::to_string(m_options.maxAttributes) +
                                                  " attributes in <" + shownName(node.name()) + ">");
    const char* twice = nullptr;
    if (count <= kCompared) {
        for (pugi::xml_attribute attr = node.first_attribute(); attr && !twice; attr = attr.next_attribute())
            for (pugi::xml_attribute seen = node.first_attribute(); seen != attr && !twice;
                 seen = seen.next_attribute())
                if (std::strcmp(seen.name(), attr.name()) == 0)
                    twice = attr.name();
    } else {
        if (!charge(count * sizeof(std::string_view)))
            return false;
        m_names.clear();
        m_names.reserve(count);
        for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute())
            m_names.emplace_back(attr.name());
        std::sort(m_names.begin(), m_names.end());
        auto same = std::adjacent_find(m_names.begin(), m_names.end());
        if (same != m_names.end())
            twice = same->data();
    }
    if (twice)
        return fail(CN_CODEC_BAD_CONTENT,
                    "attribute " + shownName(twice) + " given twice in <" + shownName(node.name()) + ">");
    return true;
}

// Checks the attributes of an element kept as it was: references valid (see
// checkAttributes for the rest). Appends them to `out` (as XML) or to `keep`
// (name, value). Within a secret element (`secret`) no value is quoted in an
// error text.
bool Decoder::rawAttributes(pugi::xml_node node, std::string* out,
                            std::vector<std::pair<std::string, std::string>>* keep, bool secret)
{
    std::string bad;
    for (pugi::xml_attribute attr = node.first_attribute(); attr; attr = attr.next_attribute()) {
        std::string_view value = attr.value();
        if (!expandReferences(value, nullptr, bad))
            return badReference(bad, attr.name(), node.name(), secret || CNMessageRegistry::looksSecret(attr.name()));
        // The value was delimited by either quote; it is written back between
        // double quotes, so those inside (and a stray '<') become references.
        std::string quoted;
        quoted.reserve(value.size());
        for (char c : value) {
            if (c == '"')
                quoted += "&quot;";
            else if (c == '<')
                quoted += "&lt;";
            else
                quoted += c;
        }
        if (out) {
            *out += ' ';
            *out += attr.name();
            *out += "=\"";
            *out += quoted;
            *out += '"';
        } else {
            if (keep->size() == keep->capacity() && !charge(keep->size() * sizeof(keep->front()) + 64))
                return false;
            keep->emplace_back(attr.name(), std::move(quoted));
            if (!chargeText(keep->back().first) || !chargeText(keep->back().second))
                return false;
        }
    }
    return true;
}

// An element the schema does not know, as XML text.
bool Decoder::rawElement(pugi::xml_node node, std::string& out, unsigned depth, bool secret)
{
    if (tooDeep(depth) || !oneMoreElement() || !checkAttributes(node))
        return false;
    secret = secret || CNMessageRegistry::looksSecret(node.name());
    out += '<';
    out += node.name();
    if (!rawAttributes(node, &out, nullptr, secret))
        return false;
    if (!node.first_child()) {
        out += "/>";
        return true;
    }
    out += '>';
    std::string bad;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
        case pugi::node_element:
            if (!rawElement(child, out, depth + 1, secret))
                return false;
            break;
        case pugi::node_pcdata:
            if (!expandReferences(child.value(), nullptr, bad))
                return badReference(bad, "the text", node.name(), secret);
            out += child.value();
            break;
        case pugi::node_cdata:
            out += "<![CDATA[";
            out += child.value();
            out += "]]>";
            break;
        default:
            break;
        }
    }
    out += "</";
    out += node.name();
    out += '>';
    return true;
}

CNUnknownContent& unknownOf(CNMessageBase& message)
{
    auto& unknown = CNMessageCodec::unknown(message);
    if (!unknown)
        unknown = std::make_unique<CNUnknownContent>();
    return *unknown;
}

// Keeps an element (or text) the schema does not know in `message`.
bool Decoder::keep(CNMessageBase& message, std::string element)
{
    auto& unknown = CNMessageCodec::unknown(message);
    if (!unknown && !charge(sizeof(CNUnknownContent)))
        return false;
    auto& elements = unknownOf(message).elements;
    if (elements.size() == elements.capacity() && !charge((elements.size() + 1) * 2 * sizeof(std::string)))
        return false;
    elements.push_back(std::move(element));
    return chargeText(elements.back());
}

bool Decoder::record(pugi::xml_node node, CNMessageBase& message, unsigned depth)
{
    if (tooDeep(depth) || !oneMoreElement() || !checkAttributes(node))
        return false;
    message.setOrigin(m_origin);
    const CNClassDef& cls = message.messageClass();
    const char* element = node.name();
    CNFieldSlot* slots = nullptr;
    auto slotAt = [&](int index) -> CNFieldSlot& {
        if (!slots)
            slots = CNMessageCodec::slots(message);
        return slots[index];
    };

    // pugixml's accessors are calls into the library: the loops ask each
    // handle one question only where they can (an empty handle has an empty
    // name and a null type; an attribute's name is never empty).
    bool unknownAttributes = false;
    int hint = 0;
    for (pugi::xml_attribute attr = node.first_attribute();; attr = attr.next_attribute()) {
        const char* name = attr.name();
        if (!*name)
            break;
        int index = fieldIndex(cls, name, true, hint);
        if (index < 0)
            unknownAttributes = true;
        else if (!scalar(cls.fields[index], slotAt(index), attr.value(), element))
            return false;
    }
    if (unknownAttributes) {
        // Kept in their order; known ones are skipped here.
        std::vector<std::pair<std::string, std::string>> all;
        if (!rawAttributes(node, nullptr, &all, false))
            return false;
        if (!CNMessageCodec::unknown(message) && !charge(sizeof(CNUnknownContent)))
            return false;
        auto& kept = unknownOf(message).attributes;
        for (auto& attr : all)
            if (fieldIndex(cls, attr.first.c_str(), true, hint) < 0)
                kept.push_back(std::move(attr));
    }

    hint = 0;
    pugi::xml_node_type type;
    for (pugi::xml_node child = node.first_child(); (type = child.type()) != pugi::node_null;
         child = child.next_sibling()) {
        if (type == pugi::node_pcdata || type == pugi::node_cdata) {
            std::string_view value = child.value();
            if (type == pugi::node_pcdata && isWhiteSpace(value))
                continue;
            std::string bad;
            if (type == pugi::node_pcdata && !expandReferences(value, nullptr, bad))
                return badReference(bad, "the text", element, false);
            if (!keep(message, type == pugi::node_pcdata ? std::string(value)
                                                         : "<![CDATA[" + std::string(value) + "]]>"))
                return false;
            continue;
        }
        if (type != pugi::node_element)
            continue;
        int index = fieldIndex(cls, child.name(), false, hint);
        if (index < 0) {
            std::string raw;
            if (!rawElement(child, raw, depth + 1, false) || !keep(message, std::move(raw)))
                return false;
            continue;
        }
        const CNFieldDef& field = cls.fields[index];
        CNFieldSlot& slot = slotAt(index);
        switch (field.kind) {
        case CNFieldKind::Record: {
            if (slot.present)
                return fail(CN_CODEC_BAD_CONTENT,
                            std::string("element <") + field.name + "> given twice in <" + shownName(element) + ">");
            if (!charge(recordSize(field.child())))
                return false;
            auto& owned = slot.value.emplace<std::unique_ptr<CNMessageBase>>(field.child().create());
            slot.present = true;
            if (!record(child, *owned, depth + 1))
                return false;
            break;
        }
        case CNFieldKind::RecordList: {
            auto* list = std::get_if<CNMessageList>(&slot.value);
            if (!list) {
                const std::size_t count = sameNamedSiblings(child);
                if (!charge(count * sizeof(std::unique_ptr<CNMessageBase>)))
                    return false;
                list = &slot.value.emplace<CNMessageList>(field.child());
                list->reserve(count);
            }
            slot.present = true;
            if (!charge(recordSize(field.child())) || !record(child, list->append(), depth + 1))
                return false;
            break;
        }
        case CNFieldKind::TextList: {
            if (tooDeep(depth + 1))
                return false;
            auto* list = std::get_if<CNTextList>(&slot.value);
            if (!list) {
                const std::size_t count = sameNamedSiblings(child);
                if (!charge(count * sizeof(std::string)))
                    return false;
                list = &slot.value.emplace<CNTextList>();
                list->reserve(count);
            }
            slot.present = true;
            if (!textItem(child, list->emplace_back()))
                return false;
            break;
        }
        default:
            break;
        }
    }
    return true;
}

} // namespace

namespace {

// Whether the text holds "<!DOCTYPE". A '!' is rare in a message, so it is
// what the search looks for.
bool hasDoctype(std::string_view text)
{
    constexpr std::string_view doctype = "<!DOCTYPE";
    const char* begin = text.data();
    const char* end = begin + text.size();
    for (const char* p = begin + 1; p < end; ++p) {
        p = static_cast<const char*>(std::memchr(p, '!', static_cast<std::size_t>(end - p)));
        if (!p)
            return false;
        if (text.substr(static_cast<std::size_t>(p - begin - 1), doctype.size()) == doctype)
            return true;
    }
    return false;
}

int decodeMessage(CNMessageBase& target, std::string_view text, const CNDecodeOptions& options, std::string& why)
{
    if (text.size() > options.maxSize) {
        why = "message of " + std::to_string(text.size()) + " bytes is over the limit of " +
              std::to_string(options.maxSize) + " bytes";
        return CN_CODEC_TOO_LARGE;
    }
    if (hasDoctype(text)) {
        why = "document type declarations (<!DOCTYPE) are not accepted";
        return CN_CODEC_DOCTYPE;
    }
    // The document and the message read are charged to one budget; the
    // document goes before the budget does.
    DecodeBudget budget;
    budget.limit = std::max(options.minMemory, text.size() * std::size_t{options.maxMemoryPerByte});
    BudgetScope scope(budget);
    (void)g_pugiHooks;
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (parsed.status == pugi::status_out_of_memory) {
        if (budget.exceeded) {
            why = "the message needs more memory to read than " + std::to_string(options.maxMemoryPerByte) +
                  " bytes per byte of its text allow";
            return CN_CODEC_TOO_COMPLEX;
        }
        throw std::bad_alloc();
    }
    if (!parsed) {
        why = std::string("not well-formed XML: ") + parsed.description() + " at offset " +
              std::to_string(parsed.offset);
        return CN_CODEC_NOT_XML;
    }
    pugi::xml_node top;
    for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) {
            if (top) {
                why = "not well-formed XML: more than one top element";
                return CN_CODEC_NOT_XML;
            }
            top = node;
        } else if ((node.type() == pugi::node_pcdata && !isWhiteSpace(node.value())) ||
                   node.type() == pugi::node_cdata) {
            why = "not well-formed XML: text outside the top element";
            return CN_CODEC_NOT_XML;
        }
    }
    const CNClassDef& cls = target.messageClass();
    if (!top) {
        why = "not well-formed XML: no top element";
        return CN_CODEC_NOT_XML;
    }
    if (std::strcmp(top.name(), cls.xmlName) != 0) {
        why = "top element is <" + shownName(top.name()) + ">, expected <" + cls.xmlName + ">";
        return CN_CODEC_WRONG_TOP_ELEMENT;
    }
    // Read into a fresh message so that a failure leaves the target as it was.
    std::unique_ptr<CNMessageBase> read(cls.create());
    Decoder decoder(options, target.getOrigin(), budget);
    if (!decoder.record(top, *read, 1)) {
        why = decoder.text;
        return decoder.code;
    }
    CNMessageCodec::takeContent(target, *read);
    return CN_CODEC_OK;
}

// ---- Writing -----------------------------------------------------------------------

// What a character becomes in an attribute value (1) or in text (2): written
// as a reference. NUL cannot be written at all.
struct EscapeTable {
    unsigned char inAttribute[256] = {};
    unsigned char inText[256] = {};
    constexpr EscapeTable()
    {
        for (int c = 0; c < 0x20; ++c)
            inAttribute[c] = inText[c] = 1;
        inText[static_cast<int>('\t')] = inText[static_cast<int>('\n')] = 0;
        for (unsigned char c : {'&', '<', '"'})
            inAttribute[c] = 1;
        for (unsigned char c : {'&', '<', '>'})
            inText[c] = 1;
    }
};
constexpr EscapeTable kEscape;

class Encoder {
public:
    Encoder(std::string& out, const CNEncodeOptions& options) : m_out(out), m_options(options) {}

    bool record(const CNMessageBase& message, const char* element, unsigned depth);
    bool escapeText(std::string_view value) { return escaped(value, kEscape.inText, "text"); }

    std::string error;

private:
    bool escaped(std::string_view value, const unsigned char* table, const char* field);
    bool value(const CNFieldDef& field, const CNFieldSlot& slot);
    void lineStart(unsigned depth)
    {
        if (m_options.indent)
            m_out.append(2 * depth, ' ');
    }
    void lineEnd()
    {
        if (m_options.indent)
            m_out += '\n';
    }
    void masked(std::string_view raw);

    std::string& m_out;
    const CNEncodeOptions& m_options;
};

bool Encoder::escaped(std::string_view value, const unsigned char* table, const char* field)
{
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (!table[c])
            continue;
        m_out.append(value.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '&': m_out += "&amp;"; break;
        case '<': m_out += "&lt;"; break;
        case '>': m_out += "&gt;"; break;
        case '"': m_out += "&quot;"; break;
        case 0:
            error = std::string("field ") + field + " holds a NUL character, which XML cannot carry";
            return false;
        default:
            m_out += "&#";
            m_out += std::to_string(c);
            m_out += ';';
        }
    }
    m_out.append(value.data() + run, value.size() - run);
    return true;
}

bool Encoder::value(const CNFieldDef& field, const CNFieldSlot& slot)
{
    if (m_options.maskSecrets && field.isSecret()) {
        m_out += CN_MASKED_VALUE;
        return true;
    }
    if (const auto* number = std::get_if<std::int64_t>(&slot.value)) {
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, *number);
        m_out.append(buffer, result.ptr);
        return true;
    }
    if (const auto* text = std::get_if<std::string>(&slot.value))
        return escaped(*text, kEscape.inAttribute, field.name);
    if (const auto* password = std::get_if<bstring>(&slot.value))
        return escaped(password->str(), kEscape.inAttribute, field.name);
    return true;
}

// Kept XML with secrets masked on its parsed form (see CNMaskXmlText). The
// reader kept only well-formed content; anything else is not written at all.
void Encoder::masked(std::string_view raw)
{
    if (!CNMaskXmlText(raw, m_out))
        m_out += CN_MASKED_VALUE;
}

// Whether a present record, list or text list field writes any element.
bool hasContent(const CNFieldSlot& slot)
{
    if (const auto* child = std::get_if<std::unique_ptr<CNMessageBase>>(&slot.value))
        return *child != nullptr;
    if (const auto* list = std::get_if<CNMessageList>(&slot.value))
        return !list->empty();
    if (const auto* texts = std::get_if<CNTextList>(&slot.value))
        return !texts->empty();
    return false;
}

bool Encoder::record(const CNMessageBase& message, const char* element, unsigned depth)
{
    const CNClassDef& cls = message.messageClass();
    const CNFieldSlot* slots = CNMessageCodec::slots(message);
    const CNUnknownContent* unknown = CNMessageCodec::unknown(message);

    lineStart(depth);
    m_out += '<';
    m_out += element;
    bool children = unknown && !unknown->elements.empty();
    for (int i = 0; slots && i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        if (!slots[i].present)
            continue;
        if (!field.isScalar()) {
            children = children || hasContent(slots[i]);
            continue;
        }
        m_out += ' ';
        m_out += field.name;
        m_out += "=\"";
        if (!value(field, slots[i]))
            return false;
        m_out += '"';
    }
    if (unknown)
        for (const auto& [name, raw] : unknown->attributes) {
            m_out += ' ';
            m_out += name;
            m_out += "=\"";
            m_out += m_options.maskSecrets && CNMessageRegistry::looksSecret(name) ? CN_MASKED_VALUE : raw;
            m_out += '"';
        }
    if (!children) {
        m_out += "/>";
        lineEnd();
        return true;
    }
    m_out += '>';
    lineEnd();
    for (int i = 0; slots && i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        const CNFieldSlot& slot = slots[i];
        if (!slot.present || field.isScalar())
            continue;
        if (const auto* child = std::get_if<std::unique_ptr<CNMessageBase>>(&slot.value)) {
            if (*child && !record(**child, field.name, depth + 1))
                return false;
        } else if (const auto* list = std::get_if<CNMessageList>(&slot.value)) {
            for (const CNMessageBase& item : *list)
                if (!record(item, field.name, depth + 1))
                    return false;
        } else if (const auto* texts = std::get_if<CNTextList>(&slot.value)) {
            for (const std::string& text : *texts) {
                lineStart(depth + 1);
                m_out += '<';
                m_out += field.name;
                if (text.empty()) {
                    m_out += "/>";
                } else {
                    m_out += '>';
                    if (!escaped(text, kEscape.inText, field.name))
                        return false;
                    m_out += "</";
                    m_out += field.name;
                    m_out += '>';
                }
                lineEnd();
            }
        }
    }
    if (unknown)
        for (const std::string& raw : unknown->elements) {
            lineStart(depth + 1);
            if (m_options.maskSecrets)
                masked(raw);
            else
                m_out += raw;
            lineEnd();
        }
    lineStart(depth);
    m_out += "</";
    m_out += element;
    m_out += '>';
    lineEnd();
    return true;
}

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

// A value that carries a document of its own as escaped markup (a workflow's
// output XML holding a request, say) is masked as that document and written
// back escaped; one whose markup does not parse is masked whole. Each level
// of nesting takes one level of escaping, so the recursion ends.
void writeEmbeddedMasked(std::string& out, std::string_view value)
{
    pugi::xml_document holder;
    const std::string wrapped = "<v a=\"" + std::string(value) + "\"/>";
    std::string masked;
    if (!holder.load_buffer(wrapped.data(), wrapped.size(), pugi::parse_escapes | pugi::parse_eol,
                            pugi::encoding_utf8) ||
        !CNMaskXmlText(holder.first_child().first_attribute().value(), masked)) {
        out += CN_MASKED_VALUE;
        return;
    }
    for (char c : masked) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

void writeMasked(pugi::xml_node node, std::string& out, bool secret, unsigned depth)
{
    if (depth > kMaskDepth) {
        out += CN_MASKED_VALUE;
        return;
    }
    switch (node.type()) {
    case pugi::node_pcdata:
        out += secret ? CN_MASKED_VALUE : node.value();
        return;
    case pugi::node_cdata:
        out += "<![CDATA[";
        out += secret ? CN_MASKED_VALUE : node.value();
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
        else if (std::string_view(attr.value()).find("&lt;") != std::string_view::npos)
            writeEmbeddedMasked(out, attr.value());
        else
            writeAttributeValue(out, attr.value());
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

bool CNMaskXmlText(std::string_view xml, std::string& out)
{
    // Masking by name needs the secret names of every namespace.
    static const int ready = CNMessageBase::Initialize();
    (void)ready;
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

// ---- Entry points ------------------------------------------------------------------

int CNMessageBase::unserialize(std::string_view text)
{
    return unserialize(text, CNDecodeOptions{}, nullptr);
}

int CNMessageBase::unserialize(std::string_view text, const CNDecodeOptions& options, std::string* error)
{
    std::string why;
    int result;
    try {
        result = decodeMessage(*this, text, options, why);
    } catch (const std::bad_alloc&) {
        result = CN_CODEC_NO_MEMORY;
        why = "out of memory while reading the message";
    } catch (const std::exception& e) {
        result = CN_CODEC_BAD_CONTENT;
        why = std::string("message could not be read: ") + e.what();
    }
    if (error && result != CN_CODEC_OK)
        *error = std::move(why);
    return result;
}

int CNMessageBase::serialize(std::string& text) const
{
    return serialize(text, CNEncodeOptions{}, nullptr);
}

int CNMessageBase::serialize(std::string& text, const CNEncodeOptions& options, std::string* error) const
{
    if (options.maskSecrets) {
        // Masking by name needs the secret names of every namespace.
        static const int ready = Initialize();
        (void)ready;
    }
    std::string out;
    int result = CN_CODEC_OK;
    std::string why;
    try {
        out.reserve(4096);
        Encoder encoder(out, options);
        if (!encoder.record(*this, m_class->xmlName, 0)) {
            result = CN_CODEC_BAD_CONTENT;
            why = std::move(encoder.error);
        }
    } catch (const std::bad_alloc&) {
        result = CN_CODEC_NO_MEMORY;
        why = "out of memory while writing the message";
    }
    if (result == CN_CODEC_OK)
        text = std::move(out);
    else if (error)
        *error = std::move(why);
    return result;
}

bool CNEscapeXmlText(std::string_view value, std::string& out)
{
    std::string escaped;
    CNEncodeOptions options;
    Encoder encoder(escaped, options);
    if (!encoder.escapeText(value))
        return false;
    out += escaped;
    return true;
}
