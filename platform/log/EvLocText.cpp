// Localized message texts by message id: the catalogue file read and checked,
// and a message's text filled in with its arguments.
#include "platform/log/EvLocText.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace {

using Catalogue = std::map<std::pair<unsigned long, unsigned long>, std::string>;

// Guards only the pointer: a published catalogue is const and replaced whole, so it is read
// without the lock.
std::mutex g_catalogueLock;
std::shared_ptr<const Catalogue> g_catalogue;

// Hands out a snapshot: the caller's shared pointer keeps its catalogue alive while a reload
// replaces it. Null until a load succeeds.
std::shared_ptr<const Catalogue> currentCatalogue()
{
    std::lock_guard<std::mutex> lock(g_catalogueLock);
    return g_catalogue;
}

// One conversion of a text: its letter ('%' for "%%") and its length in the
// text.
struct Conversion {
    char letter;
    std::size_t length;
};

// `at` is the index of a '%', from which the length counts: "%llu" gives 'u' and 4. The load
// check, the formatter and the matcher share this parser and so agree on where a conversion ends.
std::optional<Conversion> parseConversion(std::string_view text, std::size_t at)
{
    std::size_t i = at + 1;
    if (i < text.size() && text[i] == '%')
        return Conversion{'%', 2};
    std::size_t modifiers = 0;
    while (modifiers < 2 && i < text.size() && text[i] == 'l') {
        ++modifiers;
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    char letter = text[i];
    // The l modifiers only add to the length, as each argument carries its own type. Widths fail
    // here: "%5d" stops at the '5'.
    bool allowed = letter == 'd' || letter == 'u' || letter == 'x' || (letter == 's' && modifiers == 0);
    if (!allowed)
        return std::nullopt;
    return Conversion{letter, i - at + 1};
}

// The number must take up the whole text: "12a" is refused, as are an empty text, a leading space
// and a value too big for T.
template <class T>
std::optional<T> parseNumber(std::string_view text, int base)
{
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string numberText(unsigned long long value, bool hex)
{
    char digits[32];
    auto result = std::to_chars(digits, digits + sizeof digits, value, hex ? 16 : 10);
    return std::string(digits, result.ptr);
}

// The argument as the conversion shows it; see the header for mismatches.
std::string argumentText(const EvLocArg& arg, char letter)
{
    switch (arg.kind()) {
    case EvLocArg::Kind::Text:
        return arg.text() ? arg.text() : "(null)";
    case EvLocArg::Kind::Signed:
        // A negative number under %u or %x shows its bits at the width passed: a 4-byte -1 was
        // widened to 64 bits by EvLocArg and is masked back to 4294967295. Eight bytes skip the
        // mask, since a shift by 64 is undefined.
        if ((letter == 'u' || letter == 'x') && arg.signedValue() < 0) {
            unsigned long long value = static_cast<unsigned long long>(arg.signedValue());
            if (arg.bytes() < sizeof value)
                value &= (1ULL << (8 * arg.bytes())) - 1;
            return numberText(value, letter == 'x');
        }
        if (arg.signedValue() < 0) {
            std::string text = "-";
            // Negating as unsigned also works for the lowest long long, whose positive value does
            // not fit the signed type.
            return text.append(numberText(0ULL - static_cast<unsigned long long>(arg.signedValue()), false));
        }
        return numberText(static_cast<unsigned long long>(arg.signedValue()), letter == 'x');
    case EvLocArg::Kind::Unsigned:
        return numberText(arg.unsignedValue(), letter == 'x');
    }
    return {};
}

// Each conversion but "%%" takes the next argument; surplus ones are dropped. "%s of %d" with only
// "a" gives "a of (none)".
std::string formatCatalogueText(std::string_view text, const EvLocArg* args, std::size_t count)
{
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '%') {
            out += text[i++];
            continue;
        }
        // The catalogue was checked at load: every '%' starts a conversion.
        Conversion conversion = *parseConversion(text, i);
        i += conversion.length;
        if (conversion.letter == '%')
            out += '%';
        else if (next < count)
            out += argumentText(args[next++], conversion.letter);
        else
            out += "(none)";
    }
    return out;
}

// Id 31 with "a" and 5 gives "Message 0x1f: a, 5".
std::string fallbackText(unsigned long id, const EvLocArg* args, std::size_t count)
{
    std::string out = "Message 0x";
    out += numberText(id, true);
    for (std::size_t i = 0; i < count; ++i) {
        out += i == 0 ? ": " : ", ";
        out += argumentText(args[i], 's');
    }
    return out;
}

// Copies as much of `text` as fits, cut before a UTF-8 continuation byte, and
// terminates. True when all of it fitted.
bool copyBounded(const std::string& text, char* buffer, std::size_t size)
{
    std::size_t length = text.size();
    bool whole = length < size;
    if (!whole) {
        // text[length] is the first byte dropped; while it continues a character, the cut moves
        // back. "abé" is 4 bytes: with size 4 the cut goes from 3 to 2, leaving "ab". Size 0 would
        // wrap here, so EvFormatLocText turns it away first.
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return whole;
}

// Returns the fault, or nullopt once the entry is added. Tabs after the second belong to the text.
std::optional<std::string> parseLine(std::string_view line, Catalogue& catalogue)
{
    std::size_t firstTab = line.find('\t');
    std::size_t secondTab = firstTab == std::string_view::npos ? firstTab : line.find('\t', firstTab + 1);
    if (secondTab == std::string_view::npos)
        return "expected id, locale and text separated by tabs";
    std::string_view idText = line.substr(0, firstTab);
    std::string_view localeText = line.substr(firstTab + 1, secondTab - firstTab - 1);
    std::string_view text = line.substr(secondTab + 1);
    if (idText.size() < 3 || idText.substr(0, 2) != "0x")
        return "the id must be written in hex with 0x";
    auto id = parseNumber<unsigned long>(idText.substr(2), 16);
    auto locale = parseNumber<unsigned long>(localeText, 10);
    if (!id)
        return "bad id";
    if (!locale)
        return "bad locale";
    if (text.empty())
        return "empty text";
    // Skipping whole conversions keeps the second '%' of "%%d" from starting another. This check
    // is what lets the formatter and the matcher dereference parseConversion's result.
    for (std::size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i)) {
        auto conversion = parseConversion(text, i);
        if (!conversion)
            return "conversion not allowed at \"" + std::string(text.substr(i, 4)) + "\"";
        i += conversion->length;
    }
    if (!catalogue.emplace(std::make_pair(*id, *locale), std::string(text)).second)
        return "id given twice for this locale";
    return std::nullopt;
}

// Whether `text` is what catalogue text `pattern` gives with some
// arguments: its literal pieces in order, each conversion standing for any
// run of characters (an empty one too). The leftmost place of each piece is
// the one to take, so one pass decides. `literal` is set to the number of
// literal characters, which says how much of the text the pattern fixes.
bool textMatches(std::string_view pattern, std::string_view text, std::size_t& literal)
{
    literal = 0;
    std::size_t at = 0;   // where the text is matched up to
    bool anchored = true; // no conversion yet: the piece starts at `at`
    std::string piece;
    // Places the piece gathered so far and moves `at` past it. With "File %s: %d" and "File a: 7",
    // "File " ends at 5, ": " is found at 6, and the empty last piece fits; `literal` is 7.
    const auto place = [&](bool last) {
        literal += piece.size();
        // After a conversion the last piece must end the text. The size check stops it overlapping
        // what is matched already: "a%sa" does not give "a".
        if (last && !anchored)
            return piece.size() <= text.size() - at && text.substr(text.size() - piece.size()) == piece;
        const std::size_t found =
            anchored ? (text.substr(at, piece.size()) == piece ? at : std::string_view::npos) : text.find(piece, at);
        if (found == std::string_view::npos)
            return false;
        at = found + piece.size();
        return !last || at == text.size();
    };
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '%') {
            piece += pattern[i++];
            continue;
        }
        // The catalogue was checked at load: every '%' starts a conversion.
        const Conversion conversion = *parseConversion(pattern, i);
        i += conversion.length;
        if (conversion.letter == '%') {
            piece += '%';
            continue;
        }
        if (!place(false))
            return false;
        piece.clear();
        anchored = false;
    }
    return place(true);
}

// Builds the new catalogue aside and publishes it after the last line, so a fault leaves the one
// in use untouched.
bool loadCatalogue(std::istream& in, const std::string& origin, std::string& error)
{
    auto catalogue = std::make_shared<Catalogue>();
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (auto fault = parseLine(line, *catalogue)) {
            error = origin + ":" + std::to_string(number) + ": " + *fault;
            return false;
        }
    }
    // getline stops at the end of the file and on a read error alike; without this a partly read
    // file would be published.
    if (in.bad()) {
        error = "Cannot read message catalogue " + origin;
        return false;
    }
    std::lock_guard<std::mutex> lock(g_catalogueLock);
    g_catalogue = std::move(catalogue);
    return true;
}

} // namespace

bool EvLoadMessageCatalogue(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "Cannot open message catalogue " + path;
        return false;
    }
    return loadCatalogue(in, path, error);
}

int EvFormatLocText(unsigned long id, char* buffer, std::size_t size, unsigned long locale, const EvLocArg* args,
                    std::size_t count)
{
    if (buffer == nullptr || size == 0)
        return EV_LOCTEXT_BAD_BUFFER;
    const std::string* text = nullptr;
    // `text` points into this catalogue, so it is used only inside the block that holds the shared
    // pointer.
    if (auto catalogue = currentCatalogue()) {
        for (unsigned long tried : {locale, 0UL}) {
            auto it = catalogue->find({id, tried});
            if (it != catalogue->end()) {
                text = &it->second;
                break;
            }
        }
        if (text)
            return copyBounded(formatCatalogueText(*text, args, count), buffer, size) ? EV_LOCTEXT_OK
                                                                                      : EV_LOCTEXT_TRUNCATED;
    }
    // Also reached with no catalogue loaded. The result is EV_LOCTEXT_UNKNOWN_ID even when the
    // fallback text is cut.
    copyBounded(fallbackText(id, args, count), buffer, size);
    return EV_LOCTEXT_UNKNOWN_ID;
}

unsigned long EvFindLocTextId(std::string_view text, unsigned long preferred)
{
    const auto catalogue = currentCatalogue();
    if (!catalogue)
        return 0;
    unsigned long best = 0;
    std::size_t bestLiteral = 0;
    for (const auto& [key, pattern] : *catalogue) {
        std::size_t literal = 0;
        if (!textMatches(pattern, text, literal))
            continue;
        // Wins at once, even with a bare "%s" and no literal character.
        if (key.first == preferred)
            return preferred;
        // A pattern with no literal characters never passes; on a tie the lower id stays, as the
        // map is ordered by it.
        if (literal > bestLiteral) {
            best = key.first;
            bestLiteral = literal;
        }
    }
    return best;
}
