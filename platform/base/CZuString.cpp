// Text of the utility library, kept with its terminator in a memory block of
// its own.
#include "platform/base/CZuString.h"

#include <cstring>

// Stores text in a block one char longer than the text, which is why length() subtracts one. The
// constructors and Format store through assign, which replaces the block. Null text or a failed
// allocation leaves no block, which reads as "" with length 0.
CZuString::CZuString(const char* text)
{
    if (text)
        assign(text, std::strlen(text));
}

CZuString::CZuString(const std::string& text)
{
    assign(text.data(), text.size());
}

void CZuString::assign(const char* text, std::size_t length)
{
    // Allocate zero-fills the block, so the terminator is already in place and only the text is
    // copied.
    if (m_memory.Allocate(length + 1))
        std::memcpy(m_memory.Ptr(), text, length);
}

const char* CZuString::c_str() const
{
    const char* text = m_memory.Ptr_const();
    return text ? text : "";
}

std::size_t CZuString::length() const
{
    return m_memory.Count() > 0 ? m_memory.Count() - 1 : 0;
}

CZuString& CZuString::Format(const char* pattern, const std::vector<CZuString>& arguments)
{
    // Built apart from the block, so pattern may point into this string's own text, which assign
    // frees.
    std::string out;
    for (const char* p = pattern; p && *p;) {
        if (p[0] != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        const char* digits = p + 1;
        const char* end = digits;
        std::size_t index = 0;
        bool tooLarge = false;
        while (*end >= '0' && *end <= '9') {
            // Bounds index so that long digit runs cannot overflow: with 2 arguments, "%30"
            // reaches 3 and the next digit sets tooLarge.
            if (index > arguments.size())
                tooLarge = true; // already past any argument: stop growing
            else
                index = index * 10 + static_cast<std::size_t>(*end - '0');
            ++end;
        }
        // With one argument, "%2" stays "%2"; for "%x" only the "%" is added here and the next
        // round adds the "x".
        if (end != digits && !tooLarge && index >= 1 && index <= arguments.size())
            out += arguments[index - 1].c_str();
        else
            out.append(p, static_cast<std::size_t>(end - p)); // "%" and its digits
        p = end;
    }
    assign(out.data(), out.size());
    return *this;
}

CZuString& CZuString::Format(const char* pattern, const CZuString& argument)
{
    return Format(pattern, std::vector<CZuString>{argument});
}

CZuString& CZuString::Format(const char* pattern, const CZuString& argument1, const CZuString& argument2)
{
    return Format(pattern, std::vector<CZuString>{argument1, argument2});
}
