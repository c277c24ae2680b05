#pragma once
// What the parts of the debug log share: the object's lines (EvDebug.cpp),
// the text of a line (EvDebugFormat.cpp), the file lines go to
// (EvDebugSink.cpp), and the log names, open files and flusher
// (EvDebugRegistry.cpp). Used by those files only.
//
// Lines are not written one by one: each write is a system call, and an
// install alone logs more than a hundred lines. A file gathers its formatted
// lines in memory and writes them with one write(2) per batch: on FlushAll
// (the message handler calls it before each response goes out, so a peer
// that has seen a response finds the request's lines in the file), on
// CloseLogFile, when a batch reaches kBatchLimit, every kFlushInterval from
// a background thread, and at process exit. A process killed outright loses
// at most the lines of the last interval, and the lines that requests in
// progress keep in their holds (EvRequestLog.h). Each batch holds whole lines only,
// and the file is opened for appending, so that lines of several processes
// writing one file never mix within a line.
#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

struct EvLogFile;

namespace evdebug_detail {

// ---- The text of a line (EvDebugFormat.cpp) ----

// Appends `text` with every control character written as \n, \r, \t or
// \xHH, every byte that is not part of valid UTF-8 as \xHH, and each
// character that changes how a line reads as \uHHHH (see
// EvDebug::EscapeControl).
void appendEscaped(std::string& out, std::string_view text);

// The text of a line: `format` formatted with `args`, in `small` when it
// fits and in `large` when it does not. A lone "%s" is the argument itself.
std::string_view formatText(char (&small)[1024], std::string& large, const char* format, va_list args);

// ---- The file lines go to (EvDebugSink.cpp) ----

// Opens the log file at `path` for appending. A file made here is readable
// by the service's group (whose members are trusted as operators), whatever
// the process's umask. -1 when it cannot be opened.
int openForAppending(const std::string& path);

// The logger of a file. Lines do not pass through it (the file takes them
// finished, see BatchFileSink::writeLine); it flushes the file and reports a
// batch that cannot be written, through the logger's error handler.
class FileLogger final : public spdlog::logger {
public:
    using spdlog::logger::logger;
    void reportError(const std::string& message) { err_handler_(message); }
};

// A log file: formatted lines gather in m_pending and go out in one write.
// A line is
//
//   <local date and time>.<milliseconds> <process id> <thread id> <payload>
//
// where the payload is "<level> <job id> <escaped text>" (writeLine) or the
// payload of a message that reaches the sink through its logger.
class BatchFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    BatchFileSink(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~BatchFileSink() override;

    // Held from the fork until both processes go on (see the fork handlers).
    std::mutex& lock() { return mutex_; }
    // In a child after a fork: what is gathered belongs to the parent, which
    // writes it; the child writing it too would double those lines.
    void dropPending() { m_pending.clear(); }

    // Writes out what is gathered and goes on in the file at the path,
    // opened anew (made when a log rotator has renamed the old one). False,
    // with the old file kept, when the path cannot be opened.
    bool reopen();

    // Gathers one line of the time `at`, formatted straight into the
    // batch. Throws as a flush does when the batch this line completes
    // cannot be written.
    void writeLine(int level, std::int64_t jobId, std::string_view text, std::chrono::system_clock::time_point at);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    bool writePending();

    // Called with mutex_ held: the line's time, process id and thread id.
    // The date and time down to the second are formatted once per second.
    void beginLine(std::chrono::system_clock::time_point now);
    // Called with mutex_ held: ends the line; a full batch goes out.
    void endLine();

    int m_fd;
    std::string m_path;
    std::string m_pending;
    // "YYYY/MM/DD HH:MM:SS." of m_stampSecond, in local time.
    std::chrono::seconds m_stampSecond{-1};
    char m_stamp[48] = {};
    std::size_t m_stampLength = 0;
};

// ---- Writing a line (EvDebug.cpp) ----

// Writes one line of the time `at` to `file` (the level was checked by the
// caller); a failure is reported through the file's logger.
void writeToFile(EvLogFile& file, int level, std::int64_t jobId, std::string_view text,
                 std::chrono::system_clock::time_point at);

// ---- The log names, open files and flusher (EvDebugRegistry.cpp) ----

// Process id written in every line. Taken when the first file opens and again
// in the child after a fork, not with a system call per line.
extern std::atomic<int> g_processId;
// Process id of the running flusher thread; a forked child has none until
// it logs.
extern std::atomic<int> g_flusherProcess;

// Starts the flusher of this process unless it runs already.
void startFlusher();

} // namespace evdebug_detail

struct EvLogFile {
    std::string directory;
    std::shared_ptr<evdebug_detail::BatchFileSink> sink;
    std::shared_ptr<evdebug_detail::FileLogger> logger;
};
