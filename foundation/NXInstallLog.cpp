#include "foundation/NXInstallLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {

constexpr std::size_t kMaxBufferSize = 0x7FFFFFFF;

// Size check of a destination buffer.
int StringValidateDestA(std::size_t size)
{
    return (size == 0 || size > kMaxBufferSize) ? STRSAFE_E_INVALID_PARAMETER : 0;
}

// Formats into a buffer already known to be valid. The buffer is always left
// terminated, also when the text is cut or cannot be encoded.
int StringVPrintfWorkerA(char* buffer, std::size_t size, const char* format, va_list args)
{
    const int written = std::vsnprintf(buffer, size, format, args);
    if (written < 0) {
        buffer[size - 1] = '\0';
        return STRSAFE_E_ENCODING;
    }
    if (static_cast<std::size_t>(written) >= size)
        return STRSAFE_E_INSUFFICIENT_BUFFER;
    return 0;
}

} // namespace

int StringCbPrintfA(char* buffer, std::size_t size, const char* format, ...)
{
    const int status = StringValidateDestA(size);
    if (status != 0)
        return status;
    va_list args;
    va_start(args, format);
    const int result = StringVPrintfWorkerA(buffer, size, format, args);
    va_end(args);
    return result;
}

int GETCURRENTPROCESSID()
{
    return static_cast<int>(getppid());
}

int GETCURRENTTHREADID()
{
    return static_cast<int>(getpid());
}
