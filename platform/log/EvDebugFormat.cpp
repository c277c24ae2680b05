// The text of a line: the caller's format filled in, and the escaping of
// what the text holds.
#include "platform/log/EvDebug.h"

#include "platform/base/NxUtf8.h"
#include "platform/log/EvDebugInternal.h"

#include <sys/types.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

using namespace evdebug_detail;

namespace {

// True when one of the eight bytes of `word` needs a look of its own: a
// control character (below 0x20, or 0x7F) or a byte of 0x80 and above, which
// must be part of a valid UTF-8 sequence.
constexpr bool needsLook(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t below = (word - ones * 0x20) & ~word & highs;
    const std::uint64_t del = word ^ (ones * 0x7F);
    return (below | ((del - ones) & ~del & highs) | (word & highs)) != 0;
}

// True for a character beyond ASCII that is written escaped as a control
// character is: the C1 controls, the line and paragraph separators, and the
// characters that change how a line reads without showing themselves (the
// bidirectional controls and the byte-order mark), which would let a text
// show a name or a line other than the one logged.
constexpr bool escapedBeyondAscii(char32_t code)
{
    return (code >= 0x80 && code <= 0x9f) || code == 0x061c || code == 0x200e || code == 0x200f ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) || code == 0xfeff;
}

} // namespace

namespace evdebug_detail {

// Appends `text` with every control character written as \n, \r, \t or
// \xHH, every byte that is not part of valid UTF-8 as \xHH, and each
// character of escapedBeyondAscii as \uHHHH, so that a log holds only valid
// UTF-8 that reads as it was written however the text came; runs of other
// characters are copied as they are. Texts are scanned eight bytes at a
// time: most are plain ASCII without a control character.
void appendEscaped(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char* run = text.data();
    const char* const end = run + text.size();
    const char* at = run;
    for (;;) {
        std::uint64_t word;
        while (end - at >= 8 && (std::memcpy(&word, at, 8), !needsLook(word)))
            at += 8;
        if (at == end)
            break;
        const auto c = static_cast<unsigned char>(*at);
        if (c >= 0x20 && c < 0x7F) {
            ++at;
            continue;
        }
        if (c >= 0x80) {
            char32_t code = 0;
            if (const std::size_t length = NxUtf8Decode(reinterpret_cast<const unsigned char*>(at),
                                                        reinterpret_cast<const unsigned char*>(end), code)) {
                if (escapedBeyondAscii(code)) {
                    out.append(run, static_cast<std::size_t>(at - run));
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4)
                        out.push_back(hex[(code >> shift) & 15]);
                    run = at + length;
                }
                at += length;
                continue;
            }
        }
        out.append(run, static_cast<std::size_t>(at - run));
        run = ++at;
        out.push_back('\\');
        switch (c) {
        case '\n':
            out.push_back('n');
            break;
        case '\r':
            out.push_back('r');
            break;
        case '\t':
            out.push_back('t');
            break;
        default: {
            out.push_back('x');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

} // namespace evdebug_detail

namespace {

// Formats the conversions that log lines mostly use without the C library:
// %s, %c, %d, %i, %u, %x and %X, with the length modifiers l, ll and z, and
// %%. False, with nothing promised about `out`, for anything else (a flag,
// a width, a precision, another conversion or modifier, a null string) and
// for a text that does not fit into `size` bytes: the caller then formats
// with vsnprintf, which gives the same text for what is handled here.
bool formatPlain(char* out, std::size_t size, std::size_t& length, const char* format, va_list args)
{
    char* at = out;
    char* const end = out + size;
    // Formats and texts are short: they are copied a byte at a time, which
    // finds their ends on the way.
    for (const char* f = format;;) {
        while (*f != '%' && *f != '\0') {
            if (at == end)
                return false;
            *at++ = *f++;
        }
        if (*f == '\0')
            break;
        ++f;
        enum { kInt, kLong, kLongLong, kSize } width = kInt;
        if (*f == 'l') {
            ++f;
            width = kLong;
            if (*f == 'l') {
                ++f;
                width = kLongLong;
            }
        } else if (*f == 'z') {
            ++f;
            width = kSize;
        }
        const char conversion = *f++;
        std::to_chars_result number{};
        switch (conversion) {
        case '%':
            if (width != kInt || at == end)
                return false;
            *at++ = '%';
            continue;
        case 's': {
            const char* text = width == kInt ? va_arg(args, const char*) : nullptr;
            if (text == nullptr)
                return false;
            for (; *text != '\0'; ++text) {
                if (at == end)
                    return false;
                *at++ = *text;
            }
            continue;
        }
        case 'c':
            if (width != kInt || at == end)
                return false;
            *at++ = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
            continue;
        case 'd':
        case 'i':
            switch (width) {
            case kInt:
                number = std::to_chars(at, end, va_arg(args, int));
                break;
            case kLong:
                number = std::to_chars(at, end, va_arg(args, long));
                break;
            case kLongLong:
                number = std::to_chars(at, end, va_arg(args, long long));
                break;
            case kSize:
                number = std::to_chars(at, end, va_arg(args, ssize_t));
                break;
            }
            break;
        case 'u':
        case 'x':
        case 'X': {
            const int base = conversion == 'u' ? 10 : 16;
            switch (width) {
            case kInt:
                number = std::to_chars(at, end, va_arg(args, unsigned), base);
                break;
            case kLong:
                number = std::to_chars(at, end, va_arg(args, unsigned long), base);
                break;
            case kLongLong:
                number = std::to_chars(at, end, va_arg(args, unsigned long long), base);
                break;
            case kSize:
                number = std::to_chars(at, end, va_arg(args, std::size_t), base);
                break;
            }
            if (conversion == 'X' && number.ec == std::errc{})
                for (char* digit = at; digit != number.ptr; ++digit)
                    if (*digit >= 'a')
                        *digit = static_cast<char>(*digit - 'a' + 'A');
            break;
        }
        default:
            return false;
        }
        if (number.ec != std::errc{})
            return false;
        at = number.ptr;
    }
    length = static_cast<std::size_t>(at - out);
    return true;
}

} // namespace

namespace evdebug_detail {

// The text of a line: `format` formatted with `args`, in `small` when it
// fits and in `large` when it does not. A lone "%s" is the argument itself.
std::string_view formatText(char (&small)[1024], std::string& large, const char* format, va_list args)
{
    if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
        va_list copy;
        va_copy(copy, args);
        const char* text = va_arg(copy, const char*);
        va_end(copy);
        // A null argument and a text too long to format take the general way.
        if (text != nullptr) {
            const std::size_t length = std::strlen(text);
            if (length < static_cast<std::size_t>(INT_MAX))
                return {text, length};
        }
    }
    va_list copy;
    va_copy(copy, args);
    std::size_t length = 0;
    const bool plain = formatPlain(small, sizeof small, length, format, copy);
    va_end(copy);
    if (plain)
        return {small, length};
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0)
        return "(log text could not be formatted)";
    if (static_cast<std::size_t>(needed) < sizeof small)
        return {small, static_cast<std::size_t>(needed)};
    large.assign(static_cast<std::size_t>(needed), '\0');
    std::vsnprintf(large.data(), large.size() + 1, format, args);
    return large;
}

} // namespace evdebug_detail

std::string EvDebug::EscapeControl(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}
