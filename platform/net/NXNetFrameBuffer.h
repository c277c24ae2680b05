#pragma once
// The buffer of a frame's payload while the frame is read, and the
// allocator's threshold for blocks mapped on their own.
#include <cstddef>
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

// The payload of a frame while it is read: it holds what has arrived and the
// room of the read in progress, never more (within a page). Below
// NXNET_OWN_MAPPING_SIZE it lies on the heap; from there on, in a mapping of
// its own, grown by remapping: a large frame is not copied as it grows,
// leaves no copy of its bytes behind, and its memory goes back to the system
// when the frame ends, not to the arena of the session's thread. Its bytes
// are wiped before its memory is given back: a payload may hold a password.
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

    // Makes it `size` bytes long (no shorter than it is), keeping its bytes;
    // the new ones are zero. Throws std::bad_alloc when no memory is given.
    void grow(std::size_t size);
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
};
