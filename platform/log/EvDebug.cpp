// The members of EvDebug that write lines: each line's text is formatted
// (EvDebugFormat.cpp) and handed to the object's file (EvDebugSink.cpp).
#include "platform/log/EvDebug.h"

#include "platform/log/EvDebugInternal.h"
#include "platform/log/EvRequestLog.h"

#include <exception>
#include <map>
#include <mutex>

using namespace evdebug_detail;

EvDebugFileInstance::EvDebugFileInstance() = default;
EvDebugFileInstance::~EvDebugFileInstance() = default;

EvDebug::EvDebug(EvDebugFileInstance* fileInstance) : m_fileInstance(fileInstance) {}

EvDebug::~EvDebug() = default;

void EvDebug::handleMsgEventDebug_NEW(int level, const char*, int, std::int64_t jobId, const char*, const char* format,
                                      va_list args)
{
    write(level, jobId, format, args);
}

void EvDebug::setJobId(std::int64_t jobId)
{
    m_jobId = jobId;
}

void EvDebug::DebugLvl(const char*, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    write(level, m_jobId, format, args);
    va_end(args);
}

void EvDebug::CloseLogFile(bool release)
{
    if (m_fileInstance == nullptr || !m_fileInstance->m_file)
        return;
    if (!release) {
        m_fileInstance->m_file->logger->flush();
        return;
    }
    // A released file is written out when its last holder lets go; while
    // other loggers still hold it, the gathered lines go out at the next
    // flush (before a response, at the interval, at exit) like theirs. Most
    // requests release several loggers of one file.
    m_fileInstance->m_file.reset();
    m_fileInstance = nullptr;
}

bool EvDebug::WriteToLog(const std::string& logName, int level, std::int64_t jobId, const char* format, ...)
{
    // One object per log name, kept for the life of the process like the
    // registry; initialize is repeated on every line so that a newly
    // configured directory takes effect.
    struct Held {
        EvDebugFileInstance file;
        EvDebug log;
    };
    static std::mutex* lock = new std::mutex;
    static auto* held = new std::map<std::string, std::unique_ptr<Held>>;
    std::lock_guard<std::mutex> guard(*lock);
    auto& slot = (*held)[logName];
    if (!slot)
        slot = std::make_unique<Held>();
    if (!slot->log.initialize(&slot->file, getLogId(logName), 0, false, ""))
        return false;
    va_list args;
    va_start(args, format);
    slot->log.write(level, jobId, format, args);
    va_end(args);
    return true;
}

void EvDebug::write(int level, std::int64_t jobId, const char* format, va_list args)
{
    if (format == nullptr || (level >= 0 && level > getDebugLevel()))
        return;
    if (m_fileInstance == nullptr || !m_fileInstance->m_file)
        return;
    char small[1024];
    std::string large;
    std::string_view text = formatText(small, large, format, args);
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    // A line of a remote request waits in the request's hold until its
    // outcome is known.
    if (!m_outOfRequestHold && EvRequestLogHold::Keep(m_fileInstance->m_file, level, jobId, text.data(), text.size()))
        return;
    writeToFile(*m_fileInstance->m_file, level, jobId, text, std::chrono::system_clock::now());
}

void evdebug_detail::writeToFile(EvLogFile& file, int level, std::int64_t jobId, std::string_view text,
                                 std::chrono::system_clock::time_point at)
{
    // Failures are handled as the logger handles those of its sinks.
    try {
        file.sink->writeLine(level, jobId, text, at);
    } catch (const std::exception& ex) {
        file.logger->reportError(ex.what());
    } catch (...) {
        file.logger->reportError("Rethrowing unknown exception in logger");
        throw;
    }
}
