// A frame payload buffer that holds what has arrived plus one read, mapped on
// its own when large and wiped before it is given back.
#include "platform/net/NXNetFrameBuffer.h"

#include <malloc.h>
#include <openssl/crypto.h>
#include <sys/mman.h>
#include <unistd.h>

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

void NXNetFrameBuffer::grow(std::size_t size)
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
        release();
        m_data = static_cast<char*>(mapping);
        m_mapped = mapped;
    } else {
        std::string bigger(size, '\0');
        if (m_size > 0)
            std::memcpy(bigger.data(), m_data, m_size);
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
