// The scan for secret names in text that may not parse (CNMaskMarkersInText),
// and the reading of references at any depth of escaping that it rests on.
//
// A value that shows no markup at any level is scanned for secret names
// written with a value (as attributes, settings or options) or as elements,
// and for the passwords of URLs, in one pass that builds the masked copy as
// it goes.
#include <algorithm>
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

} // namespace cnmasking_detail

using namespace cnmasking_detail;

namespace {

// Deeper chains of escaped ampersands are not followed: such a character is
// read as the '&' it starts with.
constexpr unsigned kMaxReferenceChain = 100;

// The longest body a reference has: "#x", twelve digits and ';'.
constexpr std::size_t kMaxReferenceBody = 16;

char32_t readCharacter(std::string_view s, std::size_t at, unsigned levels, std::size_t& length, unsigned* depth);

// Whether `c` may stand in the body of a reference.
bool isBodyCharacter(char32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' || c == ';';
}

// The body of a reference (after its '&') at `at`, its characters written
// `level` levels of escaping deep: each as it is or as a chain of references
// of at most that depth ("&#38;&#35;60;" is a '<' whose '#' is a reference
// too). Its length as written and its character in `cp`; 0 when there is none.
std::size_t bodyAt(std::string_view s, std::size_t at, unsigned level, char32_t& cp)
{
    if (const std::size_t raw = referenceBody(s, at, cp); raw != 0 || level == 0)
        return raw;
    // Written otherwise only when a reference stands where the body as it is
    // stops.
    std::size_t stop = at;
    while (stop < s.size() && stop - at <= kMaxReferenceBody && isBodyCharacter(s[stop]))
        ++stop;
    if (stop >= s.size() || s[stop] != '&')
        return 0;
    char body[kMaxReferenceBody];
    std::size_t ends[kMaxReferenceBody]; // where each character's writing ends
    std::size_t n = 0;
    for (std::size_t i = at; i < s.size() && n < kMaxReferenceBody;) {
        std::size_t length = 0;
        const char32_t c = readCharacter(s, i, level, length, nullptr);
        if (!isBodyCharacter(c))
            break;
        body[n] = static_cast<char>(c);
        i += length;
        ends[n++] = i;
        if (c == ';')
            break;
    }
    const std::size_t read = referenceBody(std::string_view(body, n), 0, cp);
    return read == 0 ? 0 : ends[read - 1] - at;
}

// The character written at `at`, read through at most `levels` levels of
// escaping: itself (a character beyond ASCII read from its UTF-8), or the
// character a chain of references there stands for ("&amp;#38;quot;" is a
// quote); its length in `length` and the number of references in its chain
// in `depth`. A byte that starts no character is read as itself.
char32_t readCharacter(std::string_view s, std::size_t at, unsigned levels, std::size_t& length, unsigned* depth)
{
    length = 1;
    if (depth)
        *depth = 0;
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
    for (unsigned level = 0; level < levels; ++level) {
        char32_t cp = 0;
        const std::size_t body = bodyAt(s, at + length, level, cp);
        if (body == 0)
            break;
        length += body;
        result = cp;
        if (depth)
            *depth = level + 1;
        // An escaped ampersand may start the next level's reference.
        if (cp != '&')
            break;
    }
    return result;
}

// The character written at `at`, whatever the depth of its escaping.
char32_t characterAt(std::string_view s, std::size_t at, std::size_t& length, unsigned* depth = nullptr)
{
    return readCharacter(s, at, kMaxReferenceChain, length, depth);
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

// Reads the name characters from `at` (as read: written as they are or as
// references, beyond ASCII too) and appends them to `name`; with `toColon`,
// the name stops before a ':'. The position after it.
std::size_t readName(std::string_view s, std::size_t at, std::string& name, bool toColon)
{
    std::size_t i = at;
    while (i < s.size()) {
        std::size_t length = 0;
        const char32_t c = characterAt(s, i, length);
        if (!CNXmlIsNameChar(c) || (toColon && c == ':'))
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

bool equalsIgnoringCase(std::string_view word, std::string_view lower)
{
    if (word.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
        if (c != lower[i])
            return false;
    }
    return true;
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

// The value after a marker name and its separators, from `at`: blanks, then
// a quoted value to its closing quote written the same way (or to the end),
// or a word to the next blank or markup. Masked; the position after it.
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

// From `i`, inside a tag after its name: its attributes (quoted values
// passed over) to the '>' that ends it (the position after it, the '>' at
// `closing` when given), or to a '<' or the end of the text (that
// position). An empty-element tag ends at the '/' of its "/>", `empty` set.
std::size_t tagEnd(std::string_view s, std::size_t i, bool& empty, std::size_t* closing = nullptr)
{
    empty = false;
    if (closing)
        *closing = std::string_view::npos;
    std::size_t length = 0;
    while (i < s.size()) {
        const char32_t c = characterAt(s, i, length);
        if (isQuote(c)) {
            i = findWritten(s, i + length, c, s.substr(i, length));
            if (i < s.size())
                i += length;
            continue;
        }
        std::size_t next = 0;
        if (c == '/' && i + length < s.size() && characterAt(s, i + length, next) == '>') {
            empty = true;
            return i;
        }
        if (c == '>') {
            if (closing)
                *closing = i;
            return i + length;
        }
        if (c == '<')
            return i;
        i += length;
    }
    return s.size();
}

// After the "<!" of a comment or a CDATA section at `i`: the position after
// its end ("-->" or "]]>", its '>' written as deep in escaping as the '<'
// that opened it, `depth`), or the end of the text. Anything else after "<!"
// is left where it stands (`i`).
std::size_t sectionEnd(std::string_view s, std::size_t i, unsigned depth)
{
    std::size_t length = 0;
    std::size_t at = i;
    auto opens = [&](std::string_view what) {
        at = i;
        for (const char w : what) {
            if (at >= s.size() || characterAt(s, at, length) != static_cast<unsigned char>(w))
                return false;
            at += length;
        }
        return true;
    };
    char32_t close = '-';
    if (!opens("--")) {
        if (!opens("[CDATA["))
            return i;
        close = ']';
    }
    char32_t before[2] = {0, 0};
    while (at < s.size()) {
        unsigned written = 0;
        const char32_t c = characterAt(s, at, length, &written);
        at += length;
        if (c == '>' && written == depth && before[0] == close && before[1] == close)
            return at;
        before[0] = before[1];
        before[1] = c;
    }
    return s.size();
}

// The end of what a marker element holds, its name `name` ending at `from`
// and its '<' written as `lt`: the '/' of an empty-element tag, else the
// start of its matching end tag written the same way, or the end of the
// text when there is none. An end tag inside a comment, a CDATA section or
// an attribute value of an element inside does not end it.
std::size_t elementEnd(std::string_view s, std::size_t from, std::string_view lt, const std::string& name)
{
    std::size_t length = 0;
    unsigned ltDepth = 0;
    characterAt(lt, 0, length, &ltDepth);
    bool empty = false;
    std::size_t i = tagEnd(s, from, empty);
    if (empty)
        return i;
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
        const char32_t next = i < s.size() ? characterAt(s, i, length) : 0;
        if (next == '!') {
            i = sectionEnd(s, i + length, ltDepth);
            continue;
        }
        const bool closing = next == '/';
        if (closing)
            i += length;
        if (!nameStartsAt(s, i))
            continue;
        other.clear();
        i = readName(s, i, other, false);
        if (closing) {
            if (other == name && --depth == 0)
                return tag;
            continue;
        }
        i = tagEnd(s, i, empty);
        if (other == name && !empty)
            ++depth;
    }
    return s.size();
}

// One attribute of a start tag: its value as written (quotes left out),
// where it ends, and whether it is named "key" or "name".
struct Attribute {
    bool key = false;
    bool hasValue = false;
    std::size_t valueFrom = 0;
    std::size_t valueTo = 0;
};

// The attribute whose name starts at `at`, its name read into `name`, into
// `a`: with a value when '=' follows the name (blanks around it allowed),
// the value quoted or not. The position after it.
std::size_t attributeAt(std::string_view s, std::size_t at, std::string& name, Attribute& a)
{
    std::size_t length = 0;
    name.clear();
    at = readName(s, at, name, false);
    a = Attribute{};
    a.key = isKeyAttribute(name);
    std::size_t k = at;
    while (k < s.size() && isBlank(characterAt(s, k, length)))
        k += length;
    if (k >= s.size() || characterAt(s, k, length) != '=')
        return at;
    k += length;
    while (k < s.size() && isBlank(characterAt(s, k, length)))
        k += length;
    a.hasValue = true;
    const char32_t first = k < s.size() ? characterAt(s, k, length) : 0;
    if (isQuote(first)) {
        a.valueFrom = k + length;
        a.valueTo = findWritten(s, a.valueFrom, first, s.substr(k, length));
        return a.valueTo < s.size() ? a.valueTo + length : s.size();
    }
    a.valueFrom = k;
    while (k < s.size()) {
        const char32_t c = characterAt(s, k, length);
        std::size_t next = 0;
        if (isBlank(c) || isQuote(c) || c == '<' || c == '>' ||
            (c == '/' && k + length < s.size() && characterAt(s, k + length, next) == '>'))
            break;
        k += length;
    }
    a.valueTo = k;
    return k;
}

// Reads the attribute of a start tag at or after `at` (passing over blanks,
// and over anything else that is no name as the tag's end does: a quoted
// piece to its closing quote) into `a`, `at` after it. False at the tag's
// end ("/>", '>', a '<' or the end of the text), `at` there.
bool readAttribute(std::string_view s, std::size_t& at, std::string& name, Attribute& a)
{
    std::size_t length = 0;
    for (;;) {
        if (at >= s.size())
            return false;
        const char32_t c = characterAt(s, at, length);
        std::size_t next = 0;
        if (c == '>' || c == '<' || (c == '/' && at + length < s.size() && characterAt(s, at + length, next) == '>'))
            return false;
        if (nameStartsAt(s, at))
            break;
        if (isQuote(c)) {
            at = findWritten(s, at + length, c, s.substr(at, length));
            if (at < s.size())
                at += length;
            continue;
        }
        at += length;
    }
    at = attributeAt(s, at, name, a);
    return true;
}

// Whether the value of attribute `a` (as read) names a secret.
bool valueNamesSecret(std::string_view s, const Attribute& a, std::string& value)
{
    value.clear();
    for (std::size_t i = a.valueFrom; i < a.valueTo;) {
        std::size_t length = 0;
        CNAppendUtf8(value, characterAt(s, i, length));
        i += length;
    }
    return CNMessageRegistry::looksSecret(value);
}

// How deep scans nest: the naming value of a keyed element, and what its tag
// holds besides name="value" pairs, are scanned one level deeper than the
// tag; a text nested deeper than this is masked whole.
constexpr unsigned kMaxScanDepth = 16;

std::size_t scanStep(std::string_view text, std::size_t i, char32_t& before, unsigned depth, std::string& name,
                     MaskedCopy& copy);

// Scans `text` (the masked copy's text, or the first part of it) as running
// text from `i`, `depth` levels deep.
void scanText(std::string_view text, std::size_t i, unsigned depth, MaskedCopy& copy)
{
    std::string name;
    char32_t before = 0; // the character before, as read
    while (i < text.size())
        i = scanStep(text, i, before, depth, name, copy);
}

// A start tag (its name `name` ending at `from`, its '<' written as `lt`)
// whose "key" or "name" attribute names a secret (`<add key="password"
// value="S"/>`, `<param name="token">S</param>`): the values of its other
// attributes and what it holds are masked, as a secret element's are. The
// naming attribute's own value is scanned as running text
// (`key="password:S"`), and so is whatever in the tag is no name="value"
// pair: a tag left open (no '>' before the next '<' or the end of the text)
// holds no content, and its words after the pairs are read as running text
// (`<add key="password" is empty; run setup --password S`). The position
// where the scan goes on; npos when no such attribute names a secret.
std::size_t maskKeyedElement(std::string_view text, std::size_t from, std::string_view lt, const std::string& name,
                             unsigned depth, MaskedCopy& copy)
{
    std::string attribute;
    std::string value;
    Attribute a;
    bool keyed = false;
    for (std::size_t at = from; !keyed && readAttribute(text, at, attribute, a);)
        keyed = a.key && a.hasValue && valueNamesSecret(text, a, value);
    if (!keyed)
        return std::string_view::npos;
    bool empty = false;
    std::size_t closing = std::string_view::npos;
    const std::size_t content = tagEnd(text, from, empty, &closing);
    const bool open = !empty && closing == std::string_view::npos;
    const std::size_t end = empty || open ? content : closing;
    const std::string_view tag = text.substr(0, end);
    std::string word;
    char32_t before = 'a';
    for (std::size_t at = from; at < end;) {
        if (nameStartsAt(tag, at)) {
            const std::size_t after = attributeAt(tag, at, attribute, a);
            if (a.hasValue) {
                if (a.key && valueNamesSecret(tag, a, value))
                    scanText(tag.substr(0, a.valueTo), a.valueFrom, depth + 1, copy);
                else
                    copy.mask(a.valueFrom, a.valueTo);
                at = after;
                before = 'a';
                continue;
            }
        }
        at = scanStep(tag, at, before, depth + 1, word, copy);
    }
    if (empty || open)
        return end;
    const std::size_t stop = elementEnd(text, from, lt, name);
    copy.mask(content, stop);
    return stop;
}

// The tag whose '<' (written as `length` bytes) is at `i`: a marker element
// masked to its end; an end tag's name passed over; the name of any other
// element passed over, its attributes looked at as any text is. The
// position where the scan goes on.
std::size_t scanTag(std::string_view text, std::size_t i, std::size_t length, unsigned depth, std::string& name,
                    MaskedCopy& copy)
{
    std::size_t at = i + length;
    std::size_t l = 0;
    const bool closing = at < text.size() && characterAt(text, at, l) == '/';
    if (closing)
        at += l;
    if (!nameStartsAt(text, at))
        return at;
    name.clear();
    const std::size_t end = readName(text, at, name, false);
    if (closing)
        return end;
    if (!CNMessageRegistry::looksSecret(name)) {
        const std::size_t stop = maskKeyedElement(text, end, text.substr(i, length), name, depth, copy);
        return stop == std::string_view::npos ? end : stop;
    }
    const std::size_t stop = elementEnd(text, end, text.substr(i, length), name);
    copy.mask(end, stop);
    return stop;
}

// Whether `c` stands between a secret name and its value ("password = S",
// "password: S", "token -> S", "secret ==> S").
bool isSeparator(char32_t c)
{
    return c == ':' || c == '=' || c == '-' || c == '>';
}

// From `k`, after a name: the closing ']' of a bracket the name stands in
// ("cfg[password]", "obj['password']") and the indexes after it
// ("password[0]"), each short and on one line. The position after them.
std::size_t subscriptsEnd(std::string_view text, std::size_t k)
{
    constexpr std::size_t kMaxIndex = 64;
    std::size_t length = 0;
    if (k < text.size() && characterAt(text, k, length) == ']')
        k += length;
    while (k < text.size() && characterAt(text, k, length) == '[') {
        std::size_t at = k + length;
        for (std::size_t n = 0; at < text.size() && n <= kMaxIndex; ++n) {
            const char32_t c = characterAt(text, at, length);
            if (c == ']' || c == '[' || isBlank(c) || c == '<' || c == '>')
                break;
            at += length;
        }
        if (at >= text.size() || characterAt(text, at, length) != ']')
            break;
        k = at + length;
    }
    return k;
}

// From `k`: any mix of blanks and separators, and the value after them
// masked when a separator was among them (or, for an option, a blank; or a
// tab right at `k`, as in tab-separated settings). `tagEnd` is whether a
// '>' right at `k` ends a tag rather than stands for a separator. The
// position where the scan goes on.
std::size_t maskAfterSeparators(std::string_view text, std::size_t k, bool option, bool tagEnd, MaskedCopy& copy)
{
    const std::size_t separators = k;
    bool separator = false;
    bool blank = false;
    std::size_t length = 0;
    while (k < text.size()) {
        const char32_t c = characterAt(text, k, length);
        if (c == '\t' && k == separators)
            separator = true;
        else if (isBlank(c))
            blank = true;
        else if (isSeparator(c) && (c != '>' || k > separators || !tagEnd))
            separator = true;
        else
            break;
        k += length;
    }
    if (k < text.size() && (separator || (option && blank)))
        return maskValueAt(text, k, copy);
    return separators;
}

// From `i`, in the word after "name:": the position where the word ends (a
// blank, markup, an '=', the quote `quoted` the name stands in, or an arrow
// "->", "-->" glued to it).
std::size_t wordAfterColonEnd(std::string_view text, std::size_t i, char32_t quoted)
{
    std::size_t length = 0;
    while (i < text.size()) {
        const char32_t c = characterAt(text, i, length);
        if (isBlank(c) || c == '<' || c == '>' || c == '=' || (quoted && c == quoted))
            break;
        if (c == '-') {
            // A run of '-' that a '>' ends is an arrow; any other is part
            // of the word (passed over whole, so it is read once).
            std::size_t run = i + length;
            while (run < text.size() && characterAt(text, run, length) == '-')
                run += length;
            if (run < text.size() && characterAt(text, run, length) == '>')
                break;
            i = run;
            continue;
        }
        i += length;
    }
    return i;
}

// A URL at `colon` (the ':' after its scheme) whose user part holds a
// password ("https://bob:S@host/", "smb://CORP;bob:S@srv"): the password,
// from the first ':' after "//" to the last '@' before a '/', '?', '#', a
// blank or the end of the text, is masked, the user and the host left
// readable. The position of that '@'; npos when there is no such URL.
std::size_t maskUrlPassword(std::string_view text, std::size_t colon, MaskedCopy& copy)
{
    std::size_t length = 0;
    std::size_t at = colon + 1;
    for (int slash = 0; slash < 2; ++slash) {
        if (at >= text.size() || characterAt(text, at, length) != '/')
            return std::string_view::npos;
        at += length;
    }
    std::size_t password = std::string_view::npos;
    std::size_t lastAt = std::string_view::npos;
    while (at < text.size()) {
        const char32_t c = characterAt(text, at, length);
        if (c == '/' || c == '?' || c == '#' || isBlank(c))
            break;
        if (c == ':' && password == std::string_view::npos)
            password = at + length;
        else if (c == '@')
            lastAt = at;
        at += length;
    }
    if (password == std::string_view::npos || lastAt == std::string_view::npos || lastAt < password)
        return std::string_view::npos;
    copy.mask(password, lastAt);
    return lastAt;
}

// The name whose first character `first` is at `i` (any character that may
// continue a name: ".password", "--password", "2FApassword"), `before` the
// character before it; `prefix:name` is read as one name. When it names a
// secret, its value is masked after any mix of blanks and separators (a '>'
// right after the name ends a tag, unless a '-' ends the name), after blanks
// alone for an option ("--password S"), after a tab right after the name
// ("password<TAB>S"), after the closing quote and bracket of a name in them
// ("obj['password'] = S") and after its indexes ("password[0]=S").
//
// "a:b" after a secret part "a" is read both ways, as a name with a value
// after it and as "a" with the value "b": the word after the colon is
// masked, and so is a value after the separators that follow that word
// ("password:S -silent" masks the option too, "secret:key = S" masks "key",
// "password:old->S" masks "old" and "S"; more than needed, never less). A
// name that "://" follows is a URL's scheme: the password of its user part
// is masked. The position where the scan goes on.
std::size_t scanName(std::string_view text, std::size_t i, char32_t first, char32_t before, std::string& name,
                     MaskedCopy& copy)
{
    const bool option = first == '-';
    const char32_t quoted = isQuote(before) ? before : 0;
    name.clear();
    std::size_t part = 0; // where the last part starts in `name`
    std::size_t end = readName(text, i, name, true);
    std::size_t valueFrom = std::string_view::npos; // after the ':' of a secret part
    std::size_t length = 0;
    while (end < text.size() && characterAt(text, end, length) == ':') {
        if (valueFrom == std::string_view::npos && CNMessageRegistry::looksSecret(std::string_view(name).substr(part)))
            valueFrom = end + length;
        std::size_t l = 0;
        const std::size_t next = end + length;
        if (next >= text.size())
            break;
        const char32_t c = characterAt(text, next, l);
        if (c == ':' || !CNXmlIsNameChar(c))
            break;
        name += ':';
        part = name.size();
        end = readName(text, next, name, true);
    }
    if (valueFrom != std::string_view::npos && end > valueFrom) {
        // The word after the colon; then what follows it as after a name (a
        // '>' right after it ends a tag, unless it ends an arrow).
        const std::size_t stop = wordAfterColonEnd(text, valueFrom, quoted);
        if (stop > valueFrom)
            copy.mask(valueFrom, stop);
        std::size_t k = stop;
        if (quoted && k < text.size() && characterAt(text, k, length) == quoted)
            k += length;
        k = subscriptsEnd(text, k);
        const std::size_t next = maskAfterSeparators(text, k, option, true, copy);
        return next == k ? stop : next;
    }
    if (valueFrom != std::string_view::npos) {
        // "password: S", "password: = S": the colon is the first separator.
        const std::size_t next = maskAfterSeparators(text, end, option, false, copy);
        return next == end ? valueFrom : next;
    }
    if (end < text.size() && characterAt(text, end, length) == ':')
        if (const std::size_t host = maskUrlPassword(text, end, copy); host != std::string_view::npos)
            return host;
    if (!CNMessageRegistry::looksSecret(name))
        return end;
    std::size_t k = end;
    if (quoted && k < text.size() && characterAt(text, k, length) == quoted)
        k += length;
    k = subscriptsEnd(text, k);
    const std::size_t next = maskAfterSeparators(text, k, option, name.back() != '-', copy);
    return next == k ? end : next;
}

// One step of the scan of running text at `i`, `before` the character
// before it (updated): a tag, a name, or a character passed over; nested
// deeper than kMaxScanDepth, the rest of the text as one mask. The position
// where the scan goes on.
std::size_t scanStep(std::string_view text, std::size_t i, char32_t& before, unsigned depth, std::string& name,
                     MaskedCopy& copy)
{
    if (depth > kMaxScanDepth) {
        copy.mask(i, text.size());
        return text.size();
    }
    std::size_t length = 0;
    const char32_t c = characterAt(text, i, length);
    if (c == '<') {
        before = c;
        return scanTag(text, i, length, depth, name, copy);
    }
    if (c != ':' && CNXmlIsNameChar(c)) {
        const std::size_t next = scanName(text, i, c, before, name, copy);
        before = 'a';
        return next;
    }
    before = c;
    return i + length;
}

} // namespace

namespace cnmasking_detail {

bool isKeyAttribute(std::string_view name)
{
    return equalsIgnoringCase(name, "key") || equalsIgnoringCase(name, "name");
}

void scanMarkers(std::string_view text, std::string& out)
{
    MaskedCopy copy(text, out);
    scanText(text, 0, 0, copy);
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
