#pragma once
// Reading UTF-8 one code point at a time, for the checks that must tell
// well-formed UTF-8 from anything else (names, log lines).
#include <cstddef>

// The code point of the UTF-8 sequence that begins at `at` (before `end`)
// in `code`, and the sequence's length in bytes (1 for ASCII); 0 when no
// well-formed sequence begins there: a continuation byte without a lead, an
// overlong form (C0, C1, or a short one after E0 and F0), a surrogate (after
// ED), a code point beyond U+10FFFF (after F4, or F5-FF), or a sequence cut
// short.
inline std::size_t NxUtf8Decode(const unsigned char* at, const unsigned char* end, char32_t& code)
{
    const unsigned char lead = at[0];
    code = lead;
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // the range of the first continuation byte
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        code = lead & 0x0f;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        code = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - at) < length)
        return 0;
    for (std::size_t next = 1; next < length; ++next) {
        const unsigned char byte = at[next];
        if (byte < (next == 1 ? low : 0x80) || byte > (next == 1 ? high : 0xbf))
            return 0;
        code = (code << 6) | (byte & 0x3f);
    }
    return length;
}

// The length, at most `most`, at which `size` bytes at `text` can be cut
// without splitting a UTF-8 sequence (the start of the sequence that the
// byte at `most` continues).
inline std::size_t NxUtf8CutLength(const char* text, std::size_t size, std::size_t most)
{
    if (most >= size)
        return size;
    std::size_t at = most;
    for (int back = 0; at > 0 && back < 3 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++back)
        --at;
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80 ? most : at;
}
