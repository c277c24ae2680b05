// The fixed header of the install protocol's frames, encoded and decoded, and
// the texts of the session calls' results.
#include "platform/net/NXNetFrame.h"

#include <cstdio>

namespace {

// Shifts out the most significant byte first, so the result is in network order on any host. T
// fixes how many bytes are written, so a member's type must match its field's width: a 16-bit 1
// becomes 00 01.
template <class T>
void put(unsigned char* at, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * (sizeof(T) - 1 - i)));
}

template <class T>
T get(const unsigned char* at)
{
    T value = 0;
    // Reverses put: each step moves the earlier bytes up by eight bits, so 00 01 gives 0, then 1.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>((value << 8) | at[i]);
    return value;
}

std::string hex(std::uint32_t value)
{
    // The longest text, "0x" with eight digits and the NUL, takes 11 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

} // namespace

void NXNetFrameHeader::encode(unsigned char (&bytes)[NXNET_FRAME_HEADER_SIZE]) const
{
    put(bytes + 0, magic);
    put(bytes + 4, version);
    put(bytes + 6, flags);
    put(bytes + 8, type);
    put(bytes + 12, length);
}

// Accepts any bytes; check() must pass before the length is relied on.
NXNetFrameHeader NXNetFrameHeader::decode(const unsigned char (&bytes)[NXNET_FRAME_HEADER_SIZE])
{
    NXNetFrameHeader header;
    header.magic = get<std::uint32_t>(bytes + 0);
    header.version = get<std::uint16_t>(bytes + 4);
    header.flags = get<std::uint16_t>(bytes + 6);
    header.type = get<std::uint32_t>(bytes + 8);
    header.length = get<std::uint32_t>(bytes + 12);
    return header;
}

// Tests the form before the size, since a length means nothing in a foreign header; `why` is left
// untouched on success.
int NXNetFrameHeader::check(std::size_t maxFrameSize, std::string& why) const
{
    if (magic != NXNET_FRAME_MAGIC) {
        why = "not a frame of the install protocol (magic " + hex(magic) + ")";
        return NXNET_MALFORMED;
    }
    if (version != NXNET_FRAME_VERSION) {
        why = "frame of protocol version " + std::to_string(version) + ", expected " +
              std::to_string(NXNET_FRAME_VERSION);
        return NXNET_MALFORMED;
    }
    if (flags != 0) {
        why = "frame with unknown flags " + hex(flags);
        return NXNET_MALFORMED;
    }
    // The limit covers header and payload: with a maximum of 100, length 84 passes and 85 is
    // oversized. Testing length alone first keeps a huge value from wrapping the sum where size_t
    // has 32 bits.
    if (static_cast<std::size_t>(length) > maxFrameSize || NXNET_FRAME_HEADER_SIZE + length > maxFrameSize) {
        why = "frame of " + std::to_string(NXNET_FRAME_HEADER_SIZE + length) +
              " bytes is over the maximum frame size of " + std::to_string(maxFrameSize) + " bytes";
        return NXNET_OVERSIZED;
    }
    return NXNET_OK;
}
