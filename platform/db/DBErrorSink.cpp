// The error log of the table layer: each line formatted and handed to the
// installed sink, or to the debug log when none is installed.
#include "platform/db/DBErrorSink.h"

#include "platform/log/EvDebug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex& sinkMutex()
{
    static std::mutex m;
    return m;
}

NXDBErrorSink& currentSink()
{
    static NXDBErrorSink sink;
    return sink;
}

} // namespace

void NXDBSetErrorSink(NXDBErrorSink sink)
{
    std::lock_guard<std::mutex> lock(sinkMutex());
    currentSink() = std::move(sink);
}

void log_error(const char* file, int line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);

    std::lock_guard<std::mutex> lock(sinkMutex());
    if (currentSink())
        currentSink()(file, line, text);
    else if (!EvDebug::WriteToLog(NXDB_ERROR_LOG_NAME, -1, 0, "%s:%d: %s", file ? file : "?", line, text.c_str()))
        std::fprintf(stderr, "%s:%d: %s\n", file ? file : "?", line, text.c_str());
}
