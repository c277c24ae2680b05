#pragma once
// Debug log of the platform.
//
// Each log name has one file, <log directory>/<name>.log, shared by every
// EvDebug object of the process that logs under that name; lines of
// concurrent writers never interleave. A file is created readable by the
// service's group (mode 0640), whose members are trusted as operators. A line is written as
//
//   2025/01/31 14:03:07.123 4711 4712 0 1234 text
//
// that is local time with milliseconds, process id, thread id, level, job id
// and the text (a line end at the text's end is dropped). Every other control
// character of the text is written escaped (see EscapeControl), so that no
// text, whoever supplied it, can end a line early or forge another. A line is
// kept when its level is at most the configured debug level; level -1
// (errors) is always kept.
//
// Until Configure names a log directory, no log can be opened and initialize
// fails.
//
// Lines reach the file in batches: at the latest after a quarter of a
// second, at once on FlushAll, CloseLogFile without release and when a
// file's last holder lets go of it, and at process exit.
//
// While a thread holds an EvRequestLogHold (platform/log/EvRequestLog.h),
// the lines it writes wait in the hold until the request's outcome is known.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct EvLogFile;

// The open file behind an initialised EvDebug. The caller owns it and hands
// it to initialize; it must outlive the EvDebug's use of it.
class EvDebugFileInstance {
public:
    EvDebugFileInstance();
    ~EvDebugFileInstance();
    EvDebugFileInstance(const EvDebugFileInstance&) = delete;
    EvDebugFileInstance& operator=(const EvDebugFileInstance&) = delete;

private:
    friend class EvDebug;
    std::shared_ptr<EvLogFile> m_file;
};

class EvDebug {
public:
    explicit EvDebug(EvDebugFileInstance* fileInstance = nullptr);
    ~EvDebug();
    EvDebug(const EvDebug&) = delete;
    EvDebug& operator=(const EvDebug&) = delete;

    // Sets the log directory and the debug level for the whole process. Logs
    // opened afterwards go to the new directory; the level applies at once.
    static void Configure(const std::string& logDirectory, int debugLevel);

    // Id of a log name. Only the last component of a name that is a path is
    // used, so every log stays inside the log directory. -1 for a name that
    // has no usable last component.
    static int getLogId(const std::string& logName);

    // Opens the log `logId` into `fileInstance` and makes it this object's
    // log. The other arguments are reserved: callers pass 0, false and "".
    // False when the id is unknown, no directory is configured or the file
    // cannot be opened.
    bool initialize(EvDebugFileInstance* fileInstance, int logId, int reservedFlags, bool reservedSwitch,
                    const char* reservedText);

    // The configured debug level.
    int getDebugLevel() const;

    // Formats and writes one line with the given level and job id, when the
    // debug level keeps it. Arguments 2, 3 and 5 are reserved: callers pass
    // "", -1 and "".
    void handleMsgEventDebug_NEW(int level, const char* reservedText, int reservedNumber, std::int64_t jobId,
                                 const char* reservedName, const char* format, va_list args)
        __attribute__((format(printf, 7, 0)));

    // Job id written with the lines of DebugLvl.
    void setJobId(std::int64_t jobId);

    // Lines of this object go to the file at once, never into a request's
    // hold: the session layer's lines are about sessions (their start and
    // end), not about the request that a session's thread is handling.
    void keepOutOfRequestHold() { m_outOfRequestHold = true; }

    // Formats and writes one line with the job id of setJobId. The first
    // argument is reserved: callers pass "".
    void DebugLvl(const char* reservedText, int level, const char* format, ...) __attribute__((format(printf, 4, 5)));

    // Flushes the log. With `release` the object lets go of its file instead
    // (the file is written out and closes when no other object of the
    // process uses it) and needs a new initialize before it writes again.
    void CloseLogFile(bool release);

    // Writes out the lines that every log file of the process has gathered.
    // Lines are written in batches (see EvDebugInternal.h); a reader of a log file
    // of this process calls this first.
    static void FlushAll();

    // Writes out every open log file and goes on in a file opened anew at
    // its path: after a log rotator renamed the files, the lines go to new
    // ones (created group-readable, as every log file is). The number of
    // files that could not be opened anew; those keep their old file.
    static int ReopenAll();

    // `text` with every control character (below 0x20, and 0x7F) written as
    // \n, \r, \t or \xHH, a byte that is not part of valid UTF-8 as \xHH,
    // and a C1 control, a line or paragraph separator, a bidirectional
    // control or the byte-order mark (U+FEFF) as \uHHHH; the rest is left as
    // it is.
    static std::string EscapeControl(std::string_view text);

    // Writes one line into the log `logName` for platform parts that log now
    // and then and keep no EvDebug of their own (the table layer's errors,
    // console events while no database is open). The log follows the
    // configured directory. False when the log cannot be opened (no
    // directory configured, or the file is unusable); a line that the debug
    // level drops counts as written.
    static bool WriteToLog(const std::string& logName, int level, std::int64_t jobId, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

private:
    void write(int level, std::int64_t jobId, const char* format, va_list args) __attribute__((format(printf, 4, 0)));

    EvDebugFileInstance* m_fileInstance;
    bool m_outOfRequestHold = false;
    // Atomic: one object may serve several threads (a logger shared by the
    // client workers), and setJobId must not race with their lines.
    std::atomic<std::int64_t> m_jobId{0};
};
