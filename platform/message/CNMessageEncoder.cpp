// XML codec of messages: the writer. The message is written directly as
// text in schema order, the unknown content after the known one; secrets are
// masked when the options ask, in one walk of the message: secret fields and
// attributes by name, and what a value or kept content carries inside
// (markup, escaped at any depth, or secret names written as attributes) as
// the masking of XML text for logs masks it. A masked encoding may be bounded
// for a log line: each value is masked only as far as the bound, and the
// text ends once past it; the rest is neither masked nor written.
#include <charconv>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/base/NxUtf8.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageCodecAccess.h"
#include "platform/message/CNMessageStorage.h"

namespace {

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
    bool escapeText(std::string_view value) { return escaped(value, CNXmlEscape::Text, "text"); }
    // Once past the bound, or once a value was masked only in part, the
    // text is cut at the bound and ends; called between values.
    void cut();

    std::string error;

private:
    bool escaped(std::string_view value, CNXmlEscape where, const char* field);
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
    // A list written as text: the text itself, or for a log its count and
    // size only (what it holds was written from the domain's rows, and is
    // not scanned).
    void written(const CNMessageList& list, const char* element, unsigned depth);
    // Whether what values carry inside is masked: with maskSecrets, until
    // the bound is reached.
    bool masking() const { return m_options.maskSecrets && !m_past; }
    // The bytes of masked text still wanted before the bound.
    std::size_t room() const
    {
        if (m_options.limit == 0)
            return static_cast<std::size_t>(-1);
        return m_out.size() >= m_options.limit ? 0 : m_options.limit - m_out.size();
    }
    // Notes that a masking left text out (`whole` false).
    void maskedWhole(bool whole) { m_shortened = m_shortened || !whole; }

    std::string& m_out;
    const CNEncodeOptions& m_options;
    bool m_past = false;      // the bound was reached: nothing more is written
    bool m_shortened = false; // a value was masked only in part
};

} // namespace

bool CNAppendXmlEscaped(std::string& out, std::string_view value, CNXmlEscape where)
{
    const unsigned char* table = where == CNXmlEscape::Attribute ? kEscape.inAttribute : kEscape.inText;
    std::size_t run = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(value[i]);
        if (!table[c])
            continue;
        out.append(value.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case 0:
            return false;
        default:
            out += "&#";
            out += std::to_string(c);
            out += ';';
        }
    }
    out.append(value.data() + run, value.size() - run);
    return true;
}

namespace {

void Encoder::cut()
{
    if (!m_options.maskSecrets || m_options.limit == 0 || m_past)
        return;
    if (m_out.size() <= m_options.limit && !m_shortened)
        return;
    // Between two characters, at the bound or just before it.
    m_out.resize(NxUtf8CutLength(m_out.data(), m_out.size(), m_options.limit));
    m_past = true;
    if (m_options.leftOut)
        *m_options.leftOut = true;
}

bool Encoder::escaped(std::string_view value, CNXmlEscape where, const char* field)
{
    // A bounded masked text ends at its bound: a long value is written only
    // as far as it (escaping turns each byte into bytes of its own).
    if (m_options.maskSecrets && m_options.limit != 0 && value.size() > room())
        value = value.substr(0, room() + 1);
    if (CNAppendXmlEscaped(m_out, value, where))
        return true;
    error = std::string("field ") + field + " holds a NUL character, which XML cannot carry";
    return false;
}

bool Encoder::value(const CNFieldDef& field, const CNFieldSlot& slot)
{
    if (m_options.maskSecrets && field.isSecret()) {
        m_out += CN_MASKED_VALUE;
        return true;
    }
    switch (field.kind) {
    case CNFieldKind::Int64: {
        char buffer[24];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, slot.as<CNFieldKind::Int64>());
        m_out.append(buffer, result.ptr);
        return true;
    }
    case CNFieldKind::Text: {
        const std::string& text = slot.as<CNFieldKind::Text>();
        // A value that carries markup or a secret name is masked for them.
        if (masking() && CNValueMayHoldMarkup(text)) {
            std::string masked;
            maskedWhole(CNMaskValue(text, masked, room()));
            return escaped(masked, CNXmlEscape::Attribute, field.name);
        }
        return escaped(text, CNXmlEscape::Attribute, field.name);
    }
    case CNFieldKind::Password:
        return escaped(slot.as<CNFieldKind::Password>()->str(), CNXmlEscape::Attribute, field.name);
    default:
        return true;
    }
}

// Kept XML with secrets masked on its parsed form (see CNMaskXmlText). The
// reader kept only well-formed content; anything else is not written at all.
void Encoder::masked(std::string_view raw)
{
    if (!masking()) {
        m_out += raw;
        return;
    }
    const CNLogMasking result = CNMaskXmlTextForLog(raw, room(), m_out);
    if (!result.parsed)
        m_out += CN_MASKED_VALUE;
    maskedWhole(!result.cut);
}

void Encoder::written(const CNMessageList& list, const char* element, unsigned depth)
{
    if (!m_options.maskSecrets) {
        m_out += list.writtenText();
        return;
    }
    lineStart(depth);
    m_out += "<!-- ";
    m_out += std::to_string(list.writtenCount());
    m_out += ' ';
    m_out += element;
    m_out += " entries more, written from the domain's rows: ";
    m_out += std::to_string(list.writtenText().size());
    m_out += " bytes -->";
    lineEnd();
    cut();
}

// Whether a present record, list or text list field writes any element.
bool hasContent(const CNFieldSlot& slot, CNFieldKind kind)
{
    switch (kind) {
    case CNFieldKind::Record:
        return slot.as<CNFieldKind::Record>() != nullptr;
    case CNFieldKind::RecordList:
        return !slot.as<CNFieldKind::RecordList>().empty() || slot.as<CNFieldKind::RecordList>().isWritten();
    case CNFieldKind::TextList:
        return !slot.as<CNFieldKind::TextList>().empty();
    default:
        return false;
    }
}

bool Encoder::record(const CNMessageBase& message, const char* element, unsigned depth)
{
    const CNClassDef& cls = message.messageClass();
    const CNFieldSlot* slots = CNMessageCodec::slots(message);
    const std::uint8_t* states = CNMessageCodec::slotStates(message);
    const CNUnknownContent* unknown = CNMessageCodec::unknown(message);

    if (m_past)
        return true;
    lineStart(depth);
    m_out += '<';
    m_out += element;
    bool children = unknown && !unknown->elements.empty();
    for (int i = 0; slots && i < cls.fieldCount; ++i) {
        const CNFieldDef& field = cls.fields[i];
        if (!(states[i] & kCNSlotPresent))
            continue;
        if (!field.isScalar()) {
            children = children || hasContent(slots[i], field.kind);
            continue;
        }
        m_out += ' ';
        m_out += field.name;
        m_out += "=\"";
        if (!value(field, slots[i]))
            return false;
        m_out += '"';
        cut();
        if (m_past)
            return true;
    }
    if (unknown)
        for (const auto& [name, raw] : unknown->attributes) {
            m_out += ' ';
            m_out += name;
            m_out += "=\"";
            if (!m_options.maskSecrets)
                m_out += raw;
            else if (CNMessageRegistry::looksSecret(name))
                m_out += CN_MASKED_VALUE;
            else if (!masking())
                m_out += raw;
            else
                maskedWhole(CNWriteEmbeddedMasked(m_out, raw, room()));
            m_out += '"';
            cut();
            if (m_past)
                return true;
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
        if (!(states[i] & kCNSlotPresent) || field.isScalar())
            continue;
        if (field.kind == CNFieldKind::Record) {
            const auto& child = slot.as<CNFieldKind::Record>();
            if (child && !record(*child, field.name, depth + 1))
                return false;
        } else if (field.kind == CNFieldKind::RecordList) {
            const CNMessageList& list = slot.as<CNFieldKind::RecordList>();
            for (const CNMessageBase& item : list)
                if (!record(item, field.name, depth + 1))
                    return false;
            if (list.isWritten()) {
                written(list, field.name, depth + 1);
                if (m_past)
                    return true;
            }
        } else if (field.kind == CNFieldKind::TextList) {
            for (const std::string& text : slot.as<CNFieldKind::TextList>()) {
                lineStart(depth + 1);
                m_out += '<';
                m_out += field.name;
                if (text.empty()) {
                    m_out += "/>";
                } else {
                    m_out += '>';
                    // Masked when it may carry a secret; a masked form that
                    // is empty (a value that was only a comment) is written
                    // as a mask, never as the value stood.
                    std::string masked;
                    const bool mask = masking() && CNValueMayHoldMarkup(text);
                    if (mask) {
                        maskedWhole(CNMaskValue(text, masked, room()));
                        if (masked.empty())
                            masked = CN_MASKED_VALUE;
                    }
                    if (!escaped(mask ? std::string_view(masked) : std::string_view(text), CNXmlEscape::Text,
                                 field.name))
                        return false;
                    m_out += "</";
                    m_out += field.name;
                    m_out += '>';
                }
                lineEnd();
                cut();
                if (m_past)
                    return true;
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
            cut();
            if (m_past)
                return true;
        }
    if (m_past)
        return true;
    lineStart(depth);
    m_out += "</";
    m_out += element;
    m_out += '>';
    lineEnd();
    return true;
}

} // namespace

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
        encoder.cut();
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

int CNAppendRecordXml(std::string& out, const CNMessageBase& record, const char* element)
{
    const std::size_t before = out.size();
    const CNEncodeOptions options;
    try {
        Encoder encoder(out, options);
        if (encoder.record(record, element, 1))
            return CN_CODEC_OK;
    } catch (const std::bad_alloc&) {
        out.resize(before);
        return CN_CODEC_NO_MEMORY;
    }
    out.resize(before);
    return CN_CODEC_BAD_CONTENT;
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
