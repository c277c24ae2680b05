#pragma once
// The buffer of a frame's payload while the frame is read, and the
// allocator's threshold for blocks mapped on their own.
#include <cstddef>
#include <cstdint>
#include <string>

// Buffers of this size or more are mapped on their own and given back to the
// system when they are freed: a frame's buffer (NXNetFrameBuffer), and every
// other block of the process once NxNetMapLargeBuffersOnTheirOwn has run.
inline constexpr std::size_t NXNET_OWN_MAPPING_SIZE = 128u << 10;

// Fixes the allocator's threshold for blocks mapped on their own at
// NXNET_OWN_MAPPING_SIZE. Left to itself, the allocator raises that threshold
// to the size of each such block freed, after which blocks that large (the
// payloads of large frames, their decoded messages) come from the arena of
// the thread that asks, which keeps them once freed: every session thread
// that read a large frame would keep its size. The service calls it once at
// its start, before its threads.
void NxNetMapLargeBuffersOnTheirOwn();

// The payload of a frame while it is read. Below NXNET_OWN_MAPPING_SIZE it
// lies on the heap and grows geometrically: each time it must grow, by at
// least half again what it holds, never beyond the frame's size nor beyond
// the threshold, so that a frame read in small pieces costs copies of at most
// a few times its length, not the square of it; it so holds at most half
// again what has arrived and the read in progress, and less than
// NXNET_OWN_MAPPING_SIZE. From the threshold on it lies in a mapping of its
// own that holds what has arrived and the read in progress, never more
// (within a page), grown by remapping: a large frame is not copied as it
// grows, leaves no copy of its bytes behind, and its memory goes back to the
// system when the frame ends, not to the arena of the session's thread. Its
// bytes are wiped before its memory is given back: a payload may hold a
// password.
class NXNetFrameBuffer {
public:
    NXNetFrameBuffer() = default;
    ~NXNetFrameBuffer() { release(); }
    NXNetFrameBuffer(const NXNetFrameBuffer&) = delete;
    NXNetFrameBuffer& operator=(const NXNetFrameBuffer&) = delete;

    char* data() { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Bytes of memory it holds.
    std::size_t capacity() const { return m_mapped > 0 ? m_mapped : m_data != nullptr ? m_heap.capacity() : 0; }
    bool mapped() const { return m_mapped > 0; }
    // Bytes copied from a smaller block into a bigger one while it grew: the
    // cost of its growing.
    std::size_t copied() const { return m_copied; }

    // Makes it `size` bytes long (no shorter than it is), keeping its bytes;
    // the new ones are zero. `frame` is the size the frame will reach: the
    // room grown on the heap stays within it. Throws std::bad_alloc when no
    // memory is given.
    void grow(std::size_t size, std::size_t frame = SIZE_MAX);
    // Hands its bytes to `payload`, whose former bytes are wiped, and
    // releases.
    void handTo(std::string& payload);
    // Wipes its bytes and gives its memory back.
    void release();

private:
    std::string m_heap;
    char* m_data = nullptr; // into m_heap, or the mapping
    std::size_t m_size = 0;
    std::size_t m_mapped = 0; // bytes of the mapping; 0 while on the heap
    std::size_t m_copied = 0;
};
