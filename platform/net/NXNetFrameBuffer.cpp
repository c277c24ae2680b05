// A frame payload buffer that grows geometrically on the heap and by
// remapping once large (mapped on its own), wiped before it is given back.
#include "platform/net/NXNetFrameBuffer.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// `size` rounded up to whole pages.
std::size_t pages(std::size_t size)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

} // namespace

void NxNetMapLargeBuffersOnTheirOwn()
{
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(NXNET_OWN_MAPPING_SIZE));
}

void NXNetFrameBuffer::grow(std::size_t size, std::size_t frame)
{
    if (size <= m_size)
        return;
    if (m_mapped > 0) {
        // The kernel moves the pages: no copy of the bytes is left behind.
        const std::size_t mapped = pages(size);
        if (mapped > m_mapped) {
            void* moved = ::mremap(m_data, m_mapped, mapped, MREMAP_MAYMOVE);
            if (moved == MAP_FAILED)
                throw std::bad_alloc();
            m_data = static_cast<char*>(moved);
            m_mapped = mapped;
        }
    } else if (size >= NXNET_OWN_MAPPING_SIZE) {
        const std::size_t mapped = pages(size);
        void* mapping = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            throw std::bad_alloc();
        if (m_size > 0)
            std::memcpy(mapping, m_data, m_size);
        m_copied += m_size;
        release();
        m_data = static_cast<char*>(mapping);
        m_mapped = mapped;
    } else if (size > m_heap.size()) {
        // Half again what it holds, within the frame and below the
        // threshold (past it the buffer is mapped), and at least `size`.
        const std::size_t room =
            std::max(size, std::min({m_heap.size() + m_heap.size() / 2, frame, NXNET_OWN_MAPPING_SIZE - 1}));
        std::string bigger(room, '\0');
        if (m_size > 0)
            std::memcpy(bigger.data(), m_data, m_size);
        m_copied += m_size;
        release();
        m_heap.swap(bigger);
        m_data = m_heap.data();
    }
    m_size = size;
}

void NXNetFrameBuffer::handTo(std::string& payload)
{
    std::string bytes;
    if (m_mapped > 0) {
        bytes.assign(m_data, m_size);
    } else {
        // The bytes beyond the frame's end are room that was never used.
        m_heap.resize(m_size);
        bytes.swap(m_heap);
        m_data = nullptr;
        m_size = 0;
    }
    payload.swap(bytes);
    if (!bytes.empty())
        OPENSSL_cleanse(bytes.data(), bytes.size());
    release();
}

void NXNetFrameBuffer::release()
{
    if (m_size > 0)
        OPENSSL_cleanse(m_data, m_size);
    if (m_mapped > 0)
        ::munmap(m_data, m_mapped);
    std::string().swap(m_heap);
    m_data = nullptr;
    m_size = 0;
    m_mapped = 0;
}
