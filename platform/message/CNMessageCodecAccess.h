#pragma once
// The codec's access to the inside of a message, shared by the reader and
// the writer of message XML (CNMessageReader.cpp, CNMessageEncoder.cpp), and
// what the reader, the writer and the masking of log text share
// (CNMessageMasking.cpp, CNMessageMaskingScan.cpp).
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/message/CNMessageBase.h"
#include "platform/message/CNMessageStorage.h"

// The codec's access to the inside of a message.
class CNMessageCodec {
public:
    static CNFieldSlot* slots(CNMessageBase& message) { return message.m_slots ? message.m_slots : message.slots(); }
    static const CNFieldSlot* slots(const CNMessageBase& message) { return message.m_slots; }
    static const std::uint8_t* slotStates(const CNMessageBase& message)
    {
        return message.m_slots ? cnSlotStates(message.m_slots, message.m_class->fieldCount) : nullptr;
    }
    static std::unique_ptr<CNUnknownContent>& unknown(CNMessageBase& message) { return message.m_unknown; }
    static const CNUnknownContent* unknown(const CNMessageBase& message) { return message.m_unknown.get(); }
    // Moves the content of `from` (a message of the same class) into `to`.
    static void takeContent(CNMessageBase& to, CNMessageBase& from)
    {
        to.moveSlotsFrom(from);
        to.m_unknown = std::move(from.m_unknown);
    }
};

// Where an escaped value is written: an attribute value (quote, ampersand,
// less-than and control characters as references) or element text
// (ampersand, less-than, greater-than and control characters but tab and
// line feed).
enum class CNXmlEscape { Attribute, Text };

// Appends `value` to `out` escaped for `where`, as the writer of message XML
// escapes it; false at a NUL, which XML cannot carry (`out` then holds the
// part before it).
bool CNAppendXmlEscaped(std::string& out, std::string_view value, CNXmlEscape where);

// Expands the references of `raw` (text as written in XML) into `out`,
// strictly as the reader does; false when one is not accepted.
bool CNExpandXmlReferences(std::string_view raw, std::string& out);

// Masks, in text that may not parse, the values written after a name that
// looks secret (prefixed or not, written with character references at any
// depth of escaping, whatever the parts of a reference are written with, or
// with letters beyond ASCII; the blanks, the separators and the quotes
// written as they are or as references). A name is read wherever a
// character that cannot start one stands before it (".password",
// "--password", "2FApassword", "ARGS:--password"); whether it names a
// secret is the one rule of CNMessageRegistry::looksSecret ("Secretariat",
// "tokenUrl", "non-secret" and "password-length" name none).
// - an attribute or a setting (`name="value"`, `name: value`, `"name":
//   "value"`, any mix of blanks and ':', '=', '-', '>' between them, as in
//   `name := value` or `'name' => 'value'`, or a tab right after the name;
//   a name in brackets or quotes in brackets, or with an index,
//   `obj["name"] = value`, `name[0]=value`): a quoted value to its closing
//   quote written the same way, or to the end of the text; a value without
//   a quote to the next blank or markup;
// - `name:word`, read both ways: the word after the colon (to a blank,
//   markup, '=' or an arrow glued to it), and a value after separators that
//   follow it (`password:S -silent` masks the option too, `secret:key =
//   value` masks `key` and the value, `password:old->value` masks `old` and
//   the value: more than needed, never less);
// - an option (`-name value`, `--name value`): the next word;
// - the password of a URL's user part (`scheme://user:password@host`): from
//   the first ':' after "//" to the last '@' before a '/', '?', '#', a blank
//   or the end;
// - an element (`<name ...>`, the '<' in any written form): its attributes
//   and content, to its matching end tag written the same way outside
//   comments, CDATA sections and attribute values, or to the end of the
//   text;
// - an element whose "key" or "name" attribute's value is a secret name
//   (`<add key="password" value="S"/>`, `<param name="token">S</param>`):
//   the values of its other attributes and its content, as above; that
//   attribute's own value, and whatever in the tag is no name="value" pair,
//   are read as running text (a tag left open holds no content: the words
//   after its pairs are running text).
// The text is read once and the masked copy built as it goes, so the cost
// grows with the text's length.
void CNMaskMarkersInText(std::string& text);

// Appends the value `raw` (as written, references not expanded) to `out` for
// a log, masked as CNMaskXmlText masks a value: as it stood when it holds
// nothing secret. Only as far as `room` bytes of the masked form are wanted
// (see CNMaskXmlTextForLog): false when text was left out, and what was
// appended is then the start of the masked value.
bool CNWriteEmbeddedMasked(std::string& out, std::string_view raw, std::size_t room = static_cast<std::size_t>(-1));

// Appends `value` (a text as it reads, references expanded) to `out` masked
// for a log the same way, as it reads too; with `room` as above.
bool CNMaskValue(std::string_view value, std::string& out, std::size_t room = static_cast<std::size_t>(-1));

// Whether a value may hold markup or a secret name written with its value
// (after one of '=', ':', '-', '>', a tab, or as an option; a URL's user
// part after its ':'): only such values are looked at by the masking.
inline bool CNValueMayHoldMarkup(std::string_view value)
{
    for (char c : value)
        if (c == '<' || c == '&' || c == '=' || c == ':' || c == '-' || c == '>' || c == '\t')
            return true;
    return false;
}

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF) to `out`.
void CNAppendUtf8(std::string& out, char32_t cp);
