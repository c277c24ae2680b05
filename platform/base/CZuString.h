#pragma once
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

// A heap block of `count` elements that frees itself; copies are deep.
template <typename T>
class CAutoMemory {
public:
    CAutoMemory() = default;
    CAutoMemory(const CAutoMemory& other) { *this = other; }
    CAutoMemory(CAutoMemory&& other) noexcept = default;
    CAutoMemory& operator=(CAutoMemory&& other) noexcept = default;
    CAutoMemory& operator=(const CAutoMemory& other)
    {
        if (this != &other && Allocate(other.m_count)) {
            for (std::size_t i = 0; i < m_count; ++i)
                m_block[i] = other.m_block[i];
        }
        return *this;
    }

    // Replaces the block by `count` value-initialised elements; false when the
    // memory cannot be had (the block is then empty). A count of 0 frees it.
    bool Allocate(std::size_t count)
    {
        Free();
        if (count == 0)
            return true;
        m_block.reset(new (std::nothrow) T[count]());
        if (!m_block)
            return false;
        m_count = count;
        return true;
    }

    void Free()
    {
        m_block.reset();
        m_count = 0;
    }

    // The block, or null when it is empty.
    T* Ptr() { return m_block.get(); }
    const T* Ptr_const() const { return m_block.get(); }
    std::size_t Count() const { return m_count; }

private:
    std::unique_ptr<T[]> m_block;
    std::size_t m_count = 0;
};

// Text of the utility library, kept with its terminator in an automatic memory
// block. A string that holds no memory reads as "".
class CZuString {
public:
    CZuString() = default;
    CZuString(const char* text);
    CZuString(const std::string& text);

    const char* c_str() const;
    std::size_t length() const;

    // Replaces the text with `pattern` in which "%N" (N = 1, 2, ...: one or
    // more decimal digits) stands for the N-th argument and "%%" for one "%".
    // A placeholder that names no given argument, and a "%" followed by
    // anything else, are kept as written. A null pattern gives "".
    CZuString& Format(const char* pattern, const std::vector<CZuString>& arguments);
    CZuString& Format(const char* pattern, const CZuString& argument);
    CZuString& Format(const char* pattern, const CZuString& argument1, const CZuString& argument2);

private:
    void assign(const char* text, std::size_t length);

    CAutoMemory<char> m_memory;
};
