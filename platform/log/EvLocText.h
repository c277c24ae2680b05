#pragma once
// Localized message texts by message id.
//
// The catalogue is a text file of one entry a line:
//
//   <id in hex, 0x-prefixed> TAB <locale id in decimal> TAB <printf text>
//
// Blank lines and lines starting with '#' are skipped. A text may use only
// the conversions %s, %d, %u, %x, each optionally with l or ll (%ld, %llu,
// ...; not %ls), and %%; a catalogue with any other conversion, a malformed
// line, or an id given twice for one locale is refused as a whole.
//
// EvGetLocText(id, buffer, size, locale, args...) formats the text of the id
// in that locale (else in locale 0) with the arguments, which are C strings,
// std::strings or integers. Each argument keeps its type, so a conversion
// never reads an argument as something it is not: %s shows a number in
// decimal, %d/%u/%x show a text as it is, a conversion without an argument
// shows "(none)". An unknown id gives "Message 0x<id>" followed by the
// arguments (": a, b"). The result always ends within the buffer with a
// terminator; a longer text is cut at a character boundary.
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

// Results of EvGetLocText.
enum : int {
    EV_LOCTEXT_OK = 0,
    EV_LOCTEXT_UNKNOWN_ID = 1, // fallback text written
    EV_LOCTEXT_TRUNCATED = 2,  // the catalogue text was cut to fit
    EV_LOCTEXT_BAD_BUFFER = -1 // null buffer or size 0: nothing written
};

// One argument of a message text, with its type.
class EvLocArg {
public:
    enum class Kind { Text, Signed, Unsigned };

    EvLocArg(const char* text) : m_kind(Kind::Text), m_text(text) {}
    EvLocArg(const std::string& text) : m_kind(Kind::Text), m_text(text.c_str()) {}
    template <class T>
    requires(std::integral<T> || std::is_enum_v<T>) EvLocArg(T value) : m_bytes(sizeof(T))
    {
        if constexpr (std::is_enum_v<T>) {
            *this = EvLocArg(static_cast<std::underlying_type_t<T>>(value));
        } else if constexpr (std::is_signed_v<T>) {
            m_kind = Kind::Signed;
            m_signed = value;
        } else {
            m_kind = Kind::Unsigned;
            m_unsigned = value;
        }
    }

    Kind kind() const { return m_kind; }
    const char* text() const { return m_text; }
    long long signedValue() const { return m_signed; }
    unsigned long long unsignedValue() const { return m_unsigned; }
    // Size in bytes of the integer given (for %u and %x of a negative value).
    std::size_t bytes() const { return m_bytes; }

private:
    Kind m_kind = Kind::Text;
    const char* m_text = nullptr;
    long long m_signed = 0;
    unsigned long long m_unsigned = 0;
    std::size_t m_bytes = 0;
};

// Reads the catalogue at `path` and makes it the one in use; a reload
// replaces it whole. On failure the catalogue in use stays, and `error` names
// the line and the fault.
bool EvLoadMessageCatalogue(const std::string& path, std::string& error);

// The id of the catalogue text that `text` was made from: `preferred` when
// its text (in any locale) gives `text` with some arguments, else the id
// whose text does and fixes most of it (the most literal characters); 0 when
// no text but a bare conversion gives it, or no catalogue is loaded.
unsigned long EvFindLocTextId(std::string_view text, unsigned long preferred);

int EvFormatLocText(unsigned long id, char* buffer, std::size_t size, unsigned long locale, const EvLocArg* args,
                    std::size_t count);

template <class... Args>
int EvGetLocText(unsigned long id, char* buffer, std::size_t size, unsigned long locale, const Args&... args)
{
    const EvLocArg list[sizeof...(Args) + 1] = {EvLocArg(args)..., EvLocArg("")};
    return EvFormatLocText(id, buffer, size, locale, list, sizeof...(Args));
}
