// XML codec of messages: the reader. The writer is CNMessageEncoder.cpp,
// the masking of XML text for logs CNMessageMasking.cpp and
// CNMessageMaskingScan.cpp.
//
// Reading: the text is checked for size and for a document type declaration
// (refused: no entity of a DTD is ever expanded), and read in one pass by
// CNXmlScanner straight into the message, against the schema; no document is
// built. References in values are expanded here, strictly: the five
// predefined entities and character references to characters that XML
// allows in a document (no control character but tab, line feed and
// carriage return, no surrogate, neither U+FFFE nor U+FFFF); anything else is
// an error. The text itself must be UTF-8 of such characters: a byte sequence
// that is not, or a forbidden character written raw, refuses the message
// with its line and column (the scanner checks them as it reads). Names must
// be of XML's name characters, and text may not hold "]]>", so that what is
// kept is written back well-formed. What the schema does not know is
// kept as XML text, with its references checked but not expanded, and written
// back as it was (comments and processing instructions are not kept). Values
// keep their white space and line ends as written (a CR LF reads as LF).
//
// A text that is not well-formed is refused as such even when the schema
// finds fault with it earlier: after a fault the rest of the text is still
// checked.
//
// Limits: besides size and depth, the attributes of one element, the
// elements of one message and the memory one decode holds (a multiple of the
// text's size) are bounded, so that no text within the size limit can hold a
// session thread or the host's memory for long. Every check is linear in the
// text.
//
// Error texts quote what the peer sent only escaped and cut short, and never
// a value of a secret field.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageCodecAccess.h"
#include "platform/message/CNMessageStorage.h"
#include "platform/message/CNXmlScanner.h"

namespace {

constexpr std::size_t kAllocatorOverhead = kCNAllocatorOverhead;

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
    if (!cnIsXmlChar(value))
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
            CNAppendUtf8(*out, cp);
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

using Token = CNXmlScanner::Token;

// Whether `size` bytes at `a` and `b` are the same. Names are short: compared
// in line, without a library call; up to 16 bytes as two words that may
// overlap, with no loop.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, std::size_t size)
{
    if (size >= 8) {
        std::uint64_t x, y, u, v;
        if (size > 16) {
            for (std::size_t k = 0; k + 8 < size; k += 8) {
                std::memcpy(&x, a + k, 8);
                std::memcpy(&y, b + k, 8);
                if (x != y)
                    return false;
            }
        } else {
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            if (x != y)
                return false;
        }
        // The last eight bytes, overlapping the ones compared.
        std::memcpy(&u, a + size - 8, 8);
        std::memcpy(&v, b + size - 8, 8);
        return u == v;
    }
    if (size >= 4) {
        std::uint32_t x, y, u, v;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        std::memcpy(&u, a + size - 4, 4);
        std::memcpy(&v, b + size - 4, 4);
        return ((x ^ y) | (u ^ v)) == 0;
    }
    for (std::size_t k = 0; k < size; ++k)
        if (a[k] != b[k])
            return false;
    return true;
}

inline bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && sameBytes(a.data(), b.data(), a.size());
}

// The field of that name and kind, or -1. The search starts at `start`:
// content mostly comes in schema order, and the items of a list one after
// the other. Names are unique within a class, so a name of the other kind is
// no field.
[[gnu::always_inline]] inline int fieldIndex(const CNClassDef& cls, std::string_view name, bool scalar, int start)
{
    const char* want = name.data();
    const std::size_t size = name.size();
    const int count = cls.fieldCount;
    int i = start >= 0 && start < count ? start : 0;
    for (int n = 0; n < count; ++n, i = i + 1 == count ? 0 : i + 1) {
        const CNFieldDef& f = cls.fields[i];
        if (f.nameSize != 0) {
            if (f.nameSize != size || !sameBytes(f.name, want, size))
                continue;
        } else if (name != f.name) {
            continue;
        }
        return f.isScalar() == scalar ? i : -1;
    }
    return -1;
}

class Decoder {
public:
    Decoder(CNXmlScanner& scanner, const CNDecodeOptions& options, CNMessageOrigin origin, CNDecodeBudget& budget)
        : m_in(scanner), m_options(options), m_origin(origin), m_budget(budget)
    {
    }

    // Reads the element whose start tag the scanner has just read into
    // `message` (empty, of the element's class).
    bool record(CNMessageBase& message, unsigned depth);

    int code = CN_CODEC_OK;
    std::string text;

    [[gnu::noinline]] bool fail(int failure, std::string why)
    {
        code = failure;
        text = std::move(why);
        return false;
    }
    [[gnu::noinline]] bool overBudget()
    {
        return fail(CN_CODEC_TOO_COMPLEX, "the message needs more memory to read than " +
                                              std::to_string(m_options.maxMemoryPerByte) +
                                              " bytes per byte of its text allow");
    }

private:
    [[gnu::always_inline]] bool tooDeep(unsigned depth)
    {
        return depth > m_options.maxDepth &&
               !fail(CN_CODEC_TOO_DEEP,
                     "elements nested deeper than " + std::to_string(m_options.maxDepth) + " levels");
    }
    // A reference is quoted only outside a secret value.
    bool badReference(const std::string& bad, std::string_view where, std::string_view element, bool secret)
    {
        return fail(CN_CODEC_BAD_CONTENT, (secret ? std::string("invalid or undefined reference")
                                                  : "invalid or undefined reference '" + shown(bad) + "'") +
                                              " in " + shownName(where) + " of <" + shownName(element) + ">");
    }
    // Counts one more element against the limit.
    [[gnu::always_inline]] bool oneMoreElement()
    {
        return ++m_elements <= m_options.maxElements ||
               fail(CN_CODEC_TOO_COMPLEX,
                    "more than " + std::to_string(m_options.maxElements) + " elements in the message");
    }
    // Charges memory the message being built takes.
    [[gnu::always_inline]] bool charge(std::size_t bytes)
    {
        return m_budget.take(bytes + kAllocatorOverhead) || overBudget();
    }
    // Charges the heap block of a text, if it has one.
    bool chargeText(const std::string& value)
    {
        return value.capacity() < sizeof(std::string) || charge(value.capacity() + 1);
    }
    // The value of an attribute of the last start tag, line ends read.
    std::string_view valueOf(const CNXmlAttribute& attr)
    {
        return normalizeLineEnds(attr.value, m_in.valuesHaveCR, m_lineEnds);
    }
    bool tooManyAttributes();
    bool attributeTwice(std::string_view name);
    bool checkAttributes();
    bool indexAttributes(const CNClassDef& cls, int* indices);
    bool scalar(const CNFieldDef& field, CNFieldSlot& slot, std::uint8_t& state, std::string_view raw,
                std::string_view element);
    bool textItem(std::string& value);
    bool rawElement(std::string& out, unsigned depth, bool secret);
    bool rawAttribute(const CNXmlAttribute& attr, std::string_view element, std::string* out,
                      std::vector<std::pair<std::string, std::string>>* keep, bool secret);
    bool keep(CNMessageBase& message, std::string element);

    CNXmlScanner& m_in;
    const CNDecodeOptions& m_options;
    CNMessageOrigin m_origin;
    CNDecodeBudget& m_budget;
    std::size_t m_elements = 0;
    std::string m_scratch;
    std::string m_lineEnds;
    std::vector<std::string_view> m_names; // scratch of checkAttributes
};

// Memory charged for a new record of `cls`: the record and its field slots in
// one block. Each field is charged 56 bytes, more than its slot and state
// take: the memory limit of a decode was set with that charge.
constexpr std::size_t kChargedFieldBytes = 56;
static_assert(kChargedFieldBytes >= sizeof(CNFieldSlot) + 1);
std::size_t recordSize(const CNClassDef& cls)
{
    return sizeof(CNMessageBase) + alignof(CNFieldSlot) + cls.fieldCount * kChargedFieldBytes;
}

// Makes the value of a slot of a field of kind K. A slot of a new record
// holds none yet, and the value is built in it directly; one made before is
// ended first. The arguments are made by the caller: a failed allocation
// leaves the slot as it was.
template <CNFieldKind K, class... Args>
typename CNSlotType<K>::type& fill(CNFieldSlot& slot, std::uint8_t& state, Args&&... args)
{
    if (state & kCNSlotMade) [[unlikely]] {
        cnMarkEnded(state);
        std::destroy_at(&slot.as<K>());
    }
    auto& value = slot.make<K>(std::forward<Args>(args)...);
    cnMarkMade(state, K);
    return value;
}

// A decimal 64-bit integer, all of `text`.
bool parseInteger(std::string_view text, std::int64_t& value)
{
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty();
}

[[gnu::always_inline]] inline bool Decoder::scalar(const CNFieldDef& field, CNFieldSlot& slot, std::uint8_t& state,
                                                   std::string_view raw, std::string_view element)
{
    if (state & kCNSlotPresent)
        return fail(CN_CODEC_BAD_CONTENT,
                    std::string("attribute ") + field.name + " given twice in <" + shownName(element) + ">");
    // Most values are short and hold no reference: they are taken as they are.
    std::string_view value = raw;
    if (m_in.valuesHaveAmp && std::memchr(raw.data(), '&', raw.size())) {
        std::string bad;
        if (!expandReferences(raw, &m_scratch, bad))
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
        fill<CNFieldKind::Int64>(slot, state, number);
        break;
    }
    case CNFieldKind::Text:
        if (!chargeText(fill<CNFieldKind::Text>(slot, state, value)))
            return false;
        break;
    case CNFieldKind::Password:
        if (!chargeText(fill<CNFieldKind::Password>(slot, state, std::make_unique<bstring>())->str().assign(value)))
            return false;
        break;
    default:
        break;
    }
    state |= kCNSlotPresent;
    return true;
}

// The text of a list item (its start tag just read): its text and CDATA,
// nothing else.
bool Decoder::textItem(std::string& value)
{
    const std::string_view element = m_in.name;
    if (m_in.attributeCount > 0)
        return fail(CN_CODEC_BAD_CONTENT, "text item <" + std::string(element) + "> carries attributes");
    if (!oneMoreElement())
        return false;
    std::string bad;
    for (bool open = !m_in.selfClosing; open;) {
        switch (m_in.next()) {
        case Token::Text:
            if (!expandReferences(normalizeLineEnds(m_in.text, m_in.textHasCR, m_lineEnds), &m_scratch, bad))
                return badReference(bad, "the text", element, CNMessageRegistry::looksSecret(element));
            value += m_scratch;
            break;
        case Token::CData:
            value += normalizeLineEnds(m_in.text, m_in.textHasCR, m_lineEnds);
            break;
        case Token::Start:
            return fail(CN_CODEC_BAD_CONTENT, "text item <" + std::string(element) + "> holds an element");
        case Token::EndTag:
            open = false;
            break;
        default:
            return false;
        }
    }
    return chargeText(value);
}

bool Decoder::tooManyAttributes()
{
    return fail(CN_CODEC_TOO_COMPLEX, "more than " + std::to_string(m_options.maxAttributes) + " attributes in <" +
                                          shownName(m_in.name) + ">");
}

bool Decoder::attributeTwice(std::string_view name)
{
    return fail(CN_CODEC_BAD_CONTENT,
                "attribute " + shownName(name) + " given twice in <" + shownName(m_in.name) + ">");
}

// The attributes of one start tag that are compared with each other; more
// are sorted by name.
constexpr std::size_t kComparedAttributes = 8;

// Checks the number of attributes of the last start tag and that no name is
// given twice: a few are compared with each other, more are sorted by name (a
// wide element costs n log n, never n squared).
bool Decoder::checkAttributes()
{
    const std::size_t count = m_in.attributeCount;
    if (count > m_options.maxAttributes)
        return tooManyAttributes();
    const auto& attrs = m_in.attributes;
    std::string_view twice;
    if (count <= kComparedAttributes) {
        for (std::size_t i = 1; i < count && twice.empty(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (sameName(attrs[j].name, attrs[i].name)) {
                    twice = attrs[i].name;
                    break;
                }
    } else {
        if (!charge(count * sizeof(std::string_view)))
            return false;
        m_names.clear();
        m_names.reserve(count);
        for (const CNXmlAttribute& attr : attrs)
            m_names.push_back(attr.name);
        std::sort(m_names.begin(), m_names.end());
        auto same = std::adjacent_find(m_names.begin(), m_names.end());
        if (same != m_names.end())
            twice = *same;
    }
    return twice.empty() || attributeTwice(twice);
}

// checkAttributes for the start tag of a record of `cls` (of at most 64
// fields) with at most kComparedAttributes attributes, which also puts the
// field of each in `indices` (-1 for a name the schema does not know). A
// known name given twice is told by a bit per field; only the unknown names
// are compared with each other. The first name given a second time is the
// one named, as there.
bool Decoder::indexAttributes(const CNClassDef& cls, int* indices)
{
    const std::size_t count = m_in.attributeCount;
    if (count > m_options.maxAttributes)
        return tooManyAttributes();
    const auto& attrs = m_in.attributes;
    std::uint64_t seen = 0;
    int last = -1;
    for (std::size_t i = 0; i < count; ++i) {
        const int index = fieldIndex(cls, attrs[i].name, true, last + 1);
        indices[i] = index;
        if (index >= 0) {
            const std::uint64_t bit = std::uint64_t{1} << index;
            if (seen & bit)
                return attributeTwice(attrs[i].name);
            seen |= bit;
            last = index;
            continue;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (indices[j] < 0 && sameName(attrs[j].name, attrs[i].name))
                return attributeTwice(attrs[i].name);
    }
    return true;
}

// Checks an attribute kept as it was: references valid. Appends it to `out`
// (as XML) or to `keep` (name, value). Within a secret element (`secret`) no
// value is quoted in an error text.
bool Decoder::rawAttribute(const CNXmlAttribute& attr, std::string_view element, std::string* out,
                           std::vector<std::pair<std::string, std::string>>* keep, bool secret)
{
    const std::string_view value = valueOf(attr);
    std::string bad;
    if (!expandReferences(value, nullptr, bad))
        return badReference(bad, attr.name, element, secret || CNMessageRegistry::looksSecret(attr.name));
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
        *out += attr.name;
        *out += "=\"";
        *out += quoted;
        *out += '"';
        return true;
    }
    if (keep->size() == keep->capacity() && !charge(keep->size() * sizeof(keep->front()) + 64))
        return false;
    keep->emplace_back(attr.name, std::move(quoted));
    return chargeText(keep->back().first) && chargeText(keep->back().second);
}

// An element the schema does not know (its start tag just read), as XML text.
bool Decoder::rawElement(std::string& out, unsigned depth, bool secret)
{
    if (tooDeep(depth) || !oneMoreElement() || !checkAttributes())
        return false;
    const std::string_view element = m_in.name;
    secret = secret || CNMessageRegistry::looksSecret(element);
    out += '<';
    out += element;
    for (const CNXmlAttribute& attr : m_in.attributes)
        if (!rawAttribute(attr, element, &out, nullptr, secret))
            return false;
    if (m_in.selfClosing) {
        out += "/>";
        return true;
    }
    std::string bad;
    for (bool first = true;; first = false) {
        const Token token = m_in.next();
        if (token == Token::EndTag) {
            if (first) {
                out += "/>";
            } else {
                out += "</";
                out += element;
                out += '>';
            }
            return true;
        }
        if (first)
            out += '>';
        switch (token) {
        case Token::Start:
            if (!rawElement(out, depth + 1, secret))
                return false;
            break;
        case Token::Text: {
            const std::string_view value = normalizeLineEnds(m_in.text, m_in.textHasCR, m_lineEnds);
            if (!expandReferences(value, nullptr, bad))
                return badReference(bad, "the text", element, secret);
            out += value;
            break;
        }
        case Token::CData:
            out += "<![CDATA[";
            out += normalizeLineEnds(m_in.text, m_in.textHasCR, m_lineEnds);
            out += "]]>";
            break;
        default:
            return false;
        }
    }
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

bool Decoder::record(CNMessageBase& message, unsigned depth)
{
    if (tooDeep(depth) || !oneMoreElement())
        return false;
    const CNClassDef& cls = message.messageClass();
    // The field of each attribute, found once, for a start tag of a few.
    int indices[kComparedAttributes];
    const bool indexed = m_in.attributeCount <= kComparedAttributes && cls.fieldCount <= 64;
    if (indexed ? !indexAttributes(cls, indices) : !checkAttributes())
        return false;
    message.setOrigin(m_origin);
    const std::string_view element = m_in.name;
    CNFieldSlot* slots = nullptr;
    std::uint8_t* states = nullptr;
    auto slotAt = [&](int index) -> CNFieldSlot& {
        if (!slots) {
            slots = CNMessageCodec::slots(message);
            states = cnSlotStates(slots, cls.fieldCount);
        }
        return slots[index];
    };
    const auto& attrs = m_in.attributes;
    auto attributeField = [&](std::size_t i) {
        return indexed ? indices[i] : fieldIndex(cls, attrs[i].name, true, -1);
    };

    // Known attributes first, then the unknown ones, kept in their order.
    bool unknownAttributes = false;
    for (std::size_t i = 0; i < attrs.size(); ++i) {
        const int index = attributeField(i);
        if (index < 0) {
            unknownAttributes = true;
            continue;
        }
        CNFieldSlot& slot = slotAt(index);
        if (!scalar(cls.fields[index], slot, states[index], valueOf(attrs[i]), element))
            return false;
    }
    if (unknownAttributes) {
        if (!CNMessageCodec::unknown(message) && !charge(sizeof(CNUnknownContent)))
            return false;
        auto& kept = unknownOf(message).attributes;
        for (std::size_t i = 0; i < attrs.size(); ++i)
            if (attributeField(i) < 0 && !rawAttribute(attrs[i], element, nullptr, &kept, false))
                return false;
    }
    if (m_in.selfClosing)
        return true;

    int last = -1; // the field of the last child element
    for (;;) {
        const Token token = m_in.next();
        if (token == Token::EndTag)
            return true;
        if (token == Token::Text || token == Token::CData) {
            const std::string_view value = normalizeLineEnds(m_in.text, m_in.textHasCR, m_lineEnds);
            if (token == Token::Text) {
                if (isWhiteSpace(value))
                    continue;
                std::string bad;
                if (!expandReferences(value, nullptr, bad))
                    return badReference(bad, "the text", element, false);
            }
            if (!keep(message, token == Token::Text ? std::string(value) : "<![CDATA[" + std::string(value) + "]]>"))
                return false;
            continue;
        }
        if (token != Token::Start)
            return false; // the scanner failed
        const int index = fieldIndex(cls, m_in.name, false, last);
        if (index < 0) {
            std::string raw;
            if (!rawElement(raw, depth + 1, false) || !keep(message, std::move(raw)))
                return false;
            continue;
        }
        last = index;
        const CNFieldDef& field = cls.fields[index];
        CNFieldSlot& slot = slotAt(index);
        std::uint8_t& state = states[index];
        switch (field.kind) {
        case CNFieldKind::Record: {
            if (state & kCNSlotPresent)
                return fail(CN_CODEC_BAD_CONTENT,
                            std::string("element <") + field.name + "> given twice in <" + shownName(element) + ">");
            const CNClassDef& child = field.child();
            if (!charge(recordSize(child)))
                return false;
            auto& owned = fill<CNFieldKind::Record>(slot, state, child.create());
            state |= kCNSlotPresent;
            if (!record(*owned, depth + 1))
                return false;
            break;
        }
        case CNFieldKind::RecordList: {
            CNMessageList* list = state & kCNSlotMade ? &slot.as<CNFieldKind::RecordList>()
                                                      : &fill<CNFieldKind::RecordList>(slot, state, field.child());
            state |= kCNSlotPresent;
            // The list's table grows by doubling, charged as it grows.
            const std::size_t size = list->size();
            if (size == 0 || (size >= 4 && (size & (size - 1)) == 0)) {
                const std::size_t grown = size == 0 ? 4 : 2 * size;
                if (!charge(grown * sizeof(std::unique_ptr<CNMessageBase>)))
                    return false;
                list->reserve(grown);
            }
            if (!charge(recordSize(list->itemClass())) || !record(list->append(), depth + 1))
                return false;
            break;
        }
        case CNFieldKind::TextList: {
            if (tooDeep(depth + 1))
                return false;
            CNTextList* list =
                state & kCNSlotMade ? &slot.as<CNFieldKind::TextList>() : &fill<CNFieldKind::TextList>(slot, state);
            state |= kCNSlotPresent;
            if (list->size() == list->capacity()) {
                const std::size_t grown = list->empty() ? 4 : 2 * list->size();
                if (!charge(grown * sizeof(std::string)))
                    return false;
                list->reserve(grown);
            }
            if (!textItem(list->emplace_back()))
                return false;
            break;
        }
        default:
            break;
        }
    }
}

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
    CNDecodeBudget budget;
    budget.limit = std::max(options.minMemory, text.size() * std::size_t{options.maxMemoryPerByte});
    // Attributes past the limit are only counted.
    CNXmlScanner scanner(text, std::size_t{options.maxAttributes} + 1, budget);
    const CNClassDef& cls = target.messageClass();
    Decoder decoder(scanner, options, target.getOrigin(), budget);
    // Read into a fresh message so that a failure leaves the target as it was.
    std::unique_ptr<CNMessageBase> read;
    Token token;
    while ((token = scanner.next()) != Token::Start && token != Token::End && token != Token::Failed) {
    }
    bool readOk = false;
    if (token == Token::Start) {
        if (scanner.name != cls.xmlName) {
            decoder.fail(CN_CODEC_WRONG_TOP_ELEMENT,
                         "top element is <" + shownName(scanner.name) + ">, expected <" + cls.xmlName + ">");
        } else if (!budget.take(recordSize(cls) + kAllocatorOverhead)) {
            decoder.overBudget();
        } else {
            read.reset(cls.create());
            readOk = decoder.record(*read, 1);
        }
        // The rest of the text is checked whatever the schema found.
        while ((token = scanner.next()) != Token::End && token != Token::Failed) {
        }
    }
    if (token == Token::Failed) {
        if (scanner.overBudget) {
            why = "the message needs more memory to read than " + std::to_string(options.maxMemoryPerByte) +
                  " bytes per byte of its text allow";
            return CN_CODEC_TOO_COMPLEX;
        }
        why = "not well-formed XML: " + scanner.why;
        return CN_CODEC_NOT_XML;
    }
    if (!scanner.outsideFault.empty()) {
        why = "not well-formed XML: " + scanner.outsideFault;
        return CN_CODEC_NOT_XML;
    }
    if (!scanner.sawTop) {
        why = "not well-formed XML: no top element";
        return CN_CODEC_NOT_XML;
    }
    if (!readOk) {
        why = decoder.text;
        return decoder.code;
    }
    CNMessageCodec::takeContent(target, *read);
    return CN_CODEC_OK;
}

} // namespace

void CNAppendUtf8(std::string& out, char32_t cp)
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

// ---- The service's own text --------------------------------------------------------

namespace {

// No element of XML text is shorter than "<a/>".
constexpr std::size_t kLeastElementBytes = 4;
// Reading memory per byte of the service's own text that is allowed, by the
// decoder's account: a client list takes about 13 bytes a byte, and the
// worst shape the writer can produce (a long run of empty list items) about
// 75.
constexpr unsigned kOwnTextMemoryPerByte = 128;
// What a list of clients, the largest text the service writes, takes to
// read, measured (12.4 bytes a byte): the estimate of accounts.
constexpr std::size_t kOwnTextTypicalMemoryPerByte = 16;
// Nesting the service adds around what it read (a request's kept elements
// inside a client entry of a list).
constexpr unsigned kOwnTextExtraDepth = 16;

} // namespace

CNDecodeOptions CNOwnTextDecodeOptions(std::size_t size)
{
    CNDecodeOptions options;
    options.maxSize = std::max(options.maxSize, size);
    options.maxElements = static_cast<unsigned>(
        std::min<std::size_t>(UINT_MAX, std::max<std::size_t>(options.maxElements, size / kLeastElementBytes + 1)));
    options.maxMemoryPerByte = kOwnTextMemoryPerByte;
    options.maxDepth += kOwnTextExtraDepth;
    return options;
}

std::size_t CNOwnTextReadingMemory(std::size_t size)
{
    return size * kOwnTextTypicalMemoryPerByte;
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

bool CNExpandXmlReferences(std::string_view raw, std::string& out)
{
    std::string bad;
    return expandReferences(raw, &out, bad);
}
