// The utility library's error value: a code with the messages pushed onto it,
// and its texts.
#include "platform/base/CZuError.h"

#include <boost/make_shared.hpp>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

// Keeps pushed messages behind a shared pointer and turns them into text on request. The detail
// object is made by the first Push, so copies share messages only if they were taken after it.
// AsString and Messages walk the entries in push order and fall back to the code when there are
// none.
struct CZuErrorDetail {
    struct Entry {
        std::string message;
        std::string function;
        std::string file;
        int line;
    };
    std::vector<Entry> entries;
};

namespace {

std::string formatV(const char* format, va_list args)
{
    if (!format)
        return std::string();
    // Measuring uses up a va_list, so the first pass runs on a copy and args stays fresh for the
    // second.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length <= 0)
        return std::string();
    // One byte more for the terminator that vsnprintf writes: "42" has length 2, is formatted into
    // 3 bytes, then cut back to 2.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// File name without its directories: the full build path says nothing more.
std::string baseName(const char* path)
{
    if (!path)
        return std::string();
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

std::string CZuError::AsString() const
{
    if (!m_detail || m_detail->entries.empty())
        return m_code >= 0 ? std::string("Success") : "Error " + std::to_string(m_code);
    std::string text;
    for (const auto& entry : m_detail->entries) {
        if (!text.empty())
            text += "; ";
        text += entry.message + " (" + entry.function + ", " + entry.file + ":" + std::to_string(entry.line) + ")";
    }
    return text;
}

std::string CZuError::Messages() const
{
    if (!m_detail || m_detail->entries.empty())
        return AsString();
    std::string text;
    for (const auto& entry : m_detail->entries)
        text += (text.empty() ? "" : "; ") + entry.message;
    return text;
}

CZuError& CZuError::Push(const FXCodeLocation& location, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string message = formatV(format, args);
    va_end(args);
    if (!m_detail)
        m_detail = boost::make_shared<CZuErrorDetail>();
    // A null function name is stored as empty, because building a std::string from null is
    // undefined.
    m_detail->entries.push_back({std::move(message), location.m_function ? location.m_function : "",
                                 baseName(location.m_file), location.m_line});
    return *this;
}
