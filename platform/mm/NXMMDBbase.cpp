// The error state every media-management object carries: its last failed code
// and the calling thread's last failure text.
#include "platform/mm/NXMMDBbase.h"

#include <algorithm>
#include <cstring>

namespace {

thread_local std::string t_lastError;

} // namespace

void MMS2BaseError::getLastError(char* text, int size)
{
    if (!text || size <= 0)
        return;
    const std::size_t n = std::min(t_lastError.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(text, t_lastError.data(), n);
    text[n] = '\0';
}

void MMS2BaseError::setLastError(const char* text)
{
    t_lastError = text ? text : "";
}

int MMS2BaseError::fail(int code, const std::string& text)
{
    m_errorCode = code;
    t_lastError = text;
    return code;
}

void MMS2BaseError::clearError()
{
    m_errorCode = 0;
    t_lastError.clear();
}
