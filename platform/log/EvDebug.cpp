#include "platform/log/EvDebug.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/base/NxUtf8.h"

#include <spdlog/common.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Lines are not written one by one: each write is a system call, and an
// install alone logs more than a hundred lines. A file gathers its formatted
// lines in memory and writes them with one write(2) per batch: on FlushAll
// (the message handler calls it before each response goes out, so a peer
// that has seen a response finds the request's lines in the file), on
// CloseLogFile, when a batch reaches kBatchLimit, every kFlushInterval from
// a background thread, and at process exit. A process killed outright loses
// at most the lines of the last interval. Each batch holds whole lines only,
// and the file is opened for appending, so that lines of several processes
// writing one file never mix within a line.
namespace {

constexpr std::size_t kBatchLimit = 64 * 1024;
constexpr std::chrono::milliseconds kFlushInterval{250};

// Process id written in every line. Taken when the first file opens and again
// in the child after a fork, not with a system call per line.
std::atomic<int> g_processId{0};

// " <process id> <thread id> " as written in every line, formatted once per
// thread (again in a child after a fork, whose process id differs). The
// thread id is taken when a thread first writes.
struct ThreadIds {
    int processId = 0;
    int threadId = 0;
    std::size_t length = 0;
    char text[32];
};
thread_local ThreadIds t_ids;

const ThreadIds& currentIds()
{
    ThreadIds& ids = t_ids;
    const int processId = g_processId.load(std::memory_order_relaxed);
    if (ids.length == 0 || ids.processId != processId) {
        if (ids.threadId == 0)
            ids.threadId = static_cast<int>(::gettid());
        ids.processId = processId;
        const int length = std::snprintf(ids.text, sizeof ids.text, " %d %d ", processId, ids.threadId);
        ids.length = length > 0 ? std::min(static_cast<std::size_t>(length), sizeof ids.text - 1) : 0;
    }
    return ids;
}

// True when one of the eight bytes of `word` needs a look of its own: a
// control character (below 0x20, or 0x7F) or a byte of 0x80 and above, which
// must be part of a valid UTF-8 sequence.
constexpr bool needsLook(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t below = (word - ones * 0x20) & ~word & highs;
    const std::uint64_t del = word ^ (ones * 0x7F);
    return (below | ((del - ones) & ~del & highs) | (word & highs)) != 0;
}

// True for a character beyond ASCII that is written escaped as a control
// character is: the C1 controls, the line and paragraph separators, and the
// characters that change how a line reads without showing themselves (the
// bidirectional controls and the byte-order mark), which would let a text
// show a name or a line other than the one logged.
constexpr bool escapedBeyondAscii(char32_t code)
{
    return (code >= 0x80 && code <= 0x9f) || code == 0x061c || code == 0x200e || code == 0x200f ||
           (code >= 0x2028 && code <= 0x202e) || (code >= 0x2066 && code <= 0x2069) || code == 0xfeff;
}

// Appends `text` with every control character written as \n, \r, \t or
// \xHH, every byte that is not part of valid UTF-8 as \xHH, and each
// character of escapedBeyondAscii as \uHHHH, so that a log holds only valid
// UTF-8 that reads as it was written however the text came; runs of other
// characters are copied as they are. Texts are scanned eight bytes at a
// time: most are plain ASCII without a control character.
void appendEscaped(std::string& out, std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char* run = text.data();
    const char* const end = run + text.size();
    const char* at = run;
    for (;;) {
        std::uint64_t word;
        while (end - at >= 8 && (std::memcpy(&word, at, 8), !needsLook(word)))
            at += 8;
        if (at == end)
            break;
        const auto c = static_cast<unsigned char>(*at);
        if (c >= 0x20 && c < 0x7F) {
            ++at;
            continue;
        }
        if (c >= 0x80) {
            char32_t code = 0;
            if (const std::size_t length = NxUtf8Decode(reinterpret_cast<const unsigned char*>(at),
                                                        reinterpret_cast<const unsigned char*>(end), code)) {
                if (escapedBeyondAscii(code)) {
                    out.append(run, static_cast<std::size_t>(at - run));
                    out += "\\u";
                    for (int shift = 12; shift >= 0; shift -= 4)
                        out.push_back(hex[(code >> shift) & 15]);
                    run = at + length;
                }
                at += length;
                continue;
            }
        }
        out.append(run, static_cast<std::size_t>(at - run));
        run = ++at;
        out.push_back('\\');
        switch (c) {
        case '\n':
            out.push_back('n');
            break;
        case '\r':
            out.push_back('r');
            break;
        case '\t':
            out.push_back('t');
            break;
        default: {
            out.push_back('x');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
        }
    }
    out.append(run, static_cast<std::size_t>(end - run));
}

template <typename Number>
void appendNumber(std::string& out, Number value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

// Opens the log file at `path` for appending. A file made here is readable
// by the service's group (whose members are trusted as operators), whatever
// the process's umask. -1 when it cannot be opened.
int openForAppending(const std::string& path)
{
    for (;;) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0640);
        if (fd >= 0) {
            ::fchmod(fd, 0640);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        // Removed between the two opens: made anew.
    }
}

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
    ~BatchFileSink() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writePending();
        ::close(m_fd);
    }

    // Held from the fork until both processes go on (see the fork handlers).
    std::mutex& lock() { return mutex_; }
    // In a child after a fork: what is gathered belongs to the parent, which
    // writes it; the child writing it too would double those lines.
    void dropPending() { m_pending.clear(); }

    // Writes out what is gathered and goes on in the file at the path,
    // opened anew (made when a log rotator has renamed the old one). False,
    // with the old file kept, when the path cannot be opened.
    bool reopen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writePending();
        const int fd = openForAppending(m_path);
        if (fd < 0)
            return false;
        ::close(m_fd);
        m_fd = fd;
        return true;
    }

    // Gathers one line, formatted straight into the batch. Throws as a
    // flush does when the batch this line completes cannot be written.
    void writeLine(int level, std::int64_t jobId, std::string_view text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        beginLine(std::chrono::system_clock::now());
        appendNumber(m_pending, level);
        m_pending.push_back(' ');
        appendNumber(m_pending, jobId);
        m_pending.push_back(' ');
        appendEscaped(m_pending, text);
        endLine();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override
    {
        beginLine(msg.time);
        m_pending.append(msg.payload.data(), msg.payload.size());
        endLine();
    }
    void flush_() override
    {
        // A batch that cannot be written is dropped and reported through the
        // logger's error handler (a line on stderr), as a failed write was
        // before lines were gathered; the next batch is tried afresh.
        if (!writePending())
            spdlog::throw_spdlog_ex("Failed writing to file " + m_path, errno);
    }

private:
    bool writePending()
    {
        if (m_pending.size() == 0)
            return true;
        const char* data = m_pending.data();
        std::size_t left = m_pending.size();
        bool ok = true;
        if (int fault = NxFaultInjection::check("EvDebug::write")) {
            errno = fault;
            ok = false;
            left = 0;
        }
        while (left > 0) {
            ssize_t written = ::write(m_fd, data, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                if (written == 0)
                    errno = EIO;
                ok = false;
                break;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        const int savedErrno = errno;
        m_pending.clear();
        errno = savedErrno;
        return ok;
    }

    // Called with mutex_ held: the line's time, process id and thread id.
    // The date and time down to the second are formatted once per second.
    void beginLine(std::chrono::system_clock::time_point now);
    // Called with mutex_ held: ends the line; a full batch goes out.
    void endLine()
    {
        m_pending.push_back('\n');
        if (m_pending.size() >= kBatchLimit)
            flush_();
    }

    int m_fd;
    std::string m_path;
    std::string m_pending;
    // "YYYY/MM/DD HH:MM:SS." of m_stampSecond, in local time.
    std::chrono::seconds m_stampSecond{-1};
    char m_stamp[48] = {};
    std::size_t m_stampLength = 0;
};

} // namespace

struct EvLogFile {
    std::string directory;
    std::shared_ptr<BatchFileSink> sink;
    std::shared_ptr<FileLogger> logger;
};

namespace {

// Log names, their ids and the files open under them. Kept for the life of
// the process (never destroyed), so loggers in static storage may still
// close their files at exit, and the flusher may run while the process ends.
struct LogRegistry {
    std::mutex lock;
    std::string directory;
    std::vector<std::string> fileNames; // by log id
    std::map<std::string, int> ids;     // by file name
    // Ids by the log names asked for, so that a name asked for again is
    // found without deriving its file name.
    std::map<std::string, int, std::less<>> idsByLogName;
    std::map<int, std::weak_ptr<EvLogFile>> open;
    // Every file still in use, also one that a new directory has replaced
    // under its id: each is flushed.
    std::vector<std::weak_ptr<EvLogFile>> live;
    // The files held across a fork (see the fork handlers).
    std::vector<std::shared_ptr<EvLogFile>> forking;
};

LogRegistry& registry()
{
    static LogRegistry* instance = new LogRegistry;
    return *instance;
}

std::atomic<int> g_debugLevel{1};
// Process id of the running flusher thread; a forked child has none until
// it logs.
std::atomic<int> g_flusherProcess{0};

std::vector<std::shared_ptr<EvLogFile>> liveFiles(LogRegistry& reg)
{
    std::vector<std::shared_ptr<EvLogFile>> files;
    files.reserve(reg.live.size());
    for (const auto& weak : reg.live)
        if (auto file = weak.lock())
            files.push_back(std::move(file));
    return files;
}

// The flusher: one detached thread per process. It never ends; it touches
// only the registry, which outlives every thread, so it does not race with
// the process's exit and does not keep the process from ending.
void startFlusher()
{
    const int self = g_processId.load(std::memory_order_relaxed);
    int running = g_flusherProcess.load(std::memory_order_acquire);
    if (running == self || !g_flusherProcess.compare_exchange_strong(running, self))
        return;
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(kFlushInterval);
            EvDebug::FlushAll();
        }
    }).detach();
}

void BatchFileSink::beginLine(std::chrono::system_clock::time_point now)
{
    if (g_flusherProcess.load(std::memory_order_relaxed) != g_processId.load(std::memory_order_relaxed))
        startFlusher();
    const auto sinceEpoch = now.time_since_epoch();
    const auto second = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    if (second != m_stampSecond) {
        const std::time_t clock = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        ::localtime_r(&clock, &local);
        const int length = std::snprintf(m_stamp, sizeof m_stamp, "%d/%02d/%02d %02d:%02d:%02d.", local.tm_year + 1900,
                                         local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        m_stampLength = length > 0 ? std::min(static_cast<std::size_t>(length), sizeof m_stamp - 1) : 0;
        m_stampSecond = second;
    }
    const auto millis =
        static_cast<unsigned>((std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch) - second).count());
    m_pending.append(m_stamp, m_stampLength);
    const char fraction[3] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                              static_cast<char>('0' + millis % 10)};
    m_pending.append(fraction, 3);
    const ThreadIds& ids = currentIds();
    m_pending.append(ids.text, ids.length);
}

// Around a fork every file's lock is taken, so that the child finds no lock
// held by a thread it does not have and no batch half gathered.
void beforeFork()
{
    LogRegistry& reg = registry();
    reg.lock.lock();
    reg.forking = liveFiles(reg);
    for (const auto& file : reg.forking)
        file->sink->lock().lock();
}

void afterForkInParent()
{
    LogRegistry& reg = registry();
    for (const auto& file : reg.forking)
        file->sink->lock().unlock();
    reg.forking.clear();
    reg.lock.unlock();
}

void afterForkInChild()
{
    g_processId.store(static_cast<int>(::getpid()), std::memory_order_relaxed);
    LogRegistry& reg = registry();
    for (const auto& file : reg.forking) {
        file->sink->dropPending();
        file->sink->lock().unlock();
    }
    reg.forking.clear();
    reg.lock.unlock();
}

void flushAtExit()
{
    EvDebug::FlushAll();
}

// Once per process, when the first file opens.
void startLogging()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_processId.store(static_cast<int>(::getpid()), std::memory_order_relaxed);
        ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
        std::atexit(flushAtExit);
    });
    startFlusher();
}

// File name of a log name: its last path component, with ".log" added when
// it does not end so. Empty when nothing usable is left.
std::string fileNameOf(const std::string& logName)
{
    std::string base = logName.substr(logName.find_last_of('/') + 1);
    if (base.empty() || base == "." || base == "..")
        return {};
    for (unsigned char c : base)
        if (c < 0x20 || c == 0x7f)
            return {};
    const std::string suffix = ".log";
    if (base.size() < suffix.size() || base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0)
        base += suffix;
    return base;
}

// Called with the registry locked.
std::shared_ptr<EvLogFile> openLogFile(const std::string& name, const std::string& directory, const std::string& path)
{
    // The file is created for the service's user and its group only.
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    int fd = openForAppending(path);
    if (fd < 0)
        return nullptr;
    startLogging();
    auto sink = std::make_shared<BatchFileSink>(fd, path);
    auto logger = std::make_shared<FileLogger>(name, sink);
    logger->set_level(spdlog::level::trace);
    return std::make_shared<EvLogFile>(EvLogFile{directory, std::move(sink), std::move(logger)});
}

// Formats the conversions that log lines mostly use without the C library:
// %s, %c, %d, %i, %u, %x and %X, with the length modifiers l, ll and z, and
// %%. False, with nothing promised about `out`, for anything else (a flag,
// a width, a precision, another conversion or modifier, a null string) and
// for a text that does not fit into `size` bytes: the caller then formats
// with vsnprintf, which gives the same text for what is handled here.
bool formatPlain(char* out, std::size_t size, std::size_t& length, const char* format, va_list args)
{
    char* at = out;
    char* const end = out + size;
    // Formats and texts are short: they are copied a byte at a time, which
    // finds their ends on the way.
    for (const char* f = format;;) {
        while (*f != '%' && *f != '\0') {
            if (at == end)
                return false;
            *at++ = *f++;
        }
        if (*f == '\0')
            break;
        ++f;
        enum { kInt, kLong, kLongLong, kSize } width = kInt;
        if (*f == 'l') {
            ++f;
            width = kLong;
            if (*f == 'l') {
                ++f;
                width = kLongLong;
            }
        } else if (*f == 'z') {
            ++f;
            width = kSize;
        }
        const char conversion = *f++;
        std::to_chars_result number{};
        switch (conversion) {
        case '%':
            if (width != kInt || at == end)
                return false;
            *at++ = '%';
            continue;
        case 's': {
            const char* text = width == kInt ? va_arg(args, const char*) : nullptr;
            if (text == nullptr)
                return false;
            for (; *text != '\0'; ++text) {
                if (at == end)
                    return false;
                *at++ = *text;
            }
            continue;
        }
        case 'c':
            if (width != kInt || at == end)
                return false;
            *at++ = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
            continue;
        case 'd':
        case 'i':
            switch (width) {
            case kInt:
                number = std::to_chars(at, end, va_arg(args, int));
                break;
            case kLong:
                number = std::to_chars(at, end, va_arg(args, long));
                break;
            case kLongLong:
                number = std::to_chars(at, end, va_arg(args, long long));
                break;
            case kSize:
                number = std::to_chars(at, end, va_arg(args, ssize_t));
                break;
            }
            break;
        case 'u':
        case 'x':
        case 'X': {
            const int base = conversion == 'u' ? 10 : 16;
            switch (width) {
            case kInt:
                number = std::to_chars(at, end, va_arg(args, unsigned), base);
                break;
            case kLong:
                number = std::to_chars(at, end, va_arg(args, unsigned long), base);
                break;
            case kLongLong:
                number = std::to_chars(at, end, va_arg(args, unsigned long long), base);
                break;
            case kSize:
                number = std::to_chars(at, end, va_arg(args, std::size_t), base);
                break;
            }
            if (conversion == 'X' && number.ec == std::errc{})
                for (char* digit = at; digit != number.ptr; ++digit)
                    if (*digit >= 'a')
                        *digit = static_cast<char>(*digit - 'a' + 'A');
            break;
        }
        default:
            return false;
        }
        if (number.ec != std::errc{})
            return false;
        at = number.ptr;
    }
    length = static_cast<std::size_t>(at - out);
    return true;
}

// The text of a line: `format` formatted with `args`, in `small` when it
// fits and in `large` when it does not. A lone "%s" is the argument itself.
std::string_view formatText(char (&small)[1024], std::string& large, const char* format, va_list args)
{
    if (format[0] == '%' && format[1] == 's' && format[2] == '\0') {
        va_list copy;
        va_copy(copy, args);
        const char* text = va_arg(copy, const char*);
        va_end(copy);
        // A null argument and a text too long to format take the general way.
        if (text != nullptr) {
            const std::size_t length = std::strlen(text);
            if (length < static_cast<std::size_t>(INT_MAX))
                return {text, length};
        }
    }
    va_list copy;
    va_copy(copy, args);
    std::size_t length = 0;
    const bool plain = formatPlain(small, sizeof small, length, format, copy);
    va_end(copy);
    if (plain)
        return {small, length};
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0)
        return "(log text could not be formatted)";
    if (static_cast<std::size_t>(needed) < sizeof small)
        return {small, static_cast<std::size_t>(needed)};
    large.assign(static_cast<std::size_t>(needed), '\0');
    std::vsnprintf(large.data(), large.size() + 1, format, args);
    return large;
}

// Id of a log name, found or given under the registry's lock.
int findLogId(const std::string& logName)
{
    LogRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.lock);
    if (auto known = reg.idsByLogName.find(logName); known != reg.idsByLogName.end())
        return known->second;
    std::string fileName = fileNameOf(logName);
    if (fileName.empty())
        return -1;
    auto [it, added] = reg.ids.emplace(fileName, static_cast<int>(reg.fileNames.size()));
    if (added)
        reg.fileNames.push_back(fileName);
    reg.idsByLogName.emplace(logName, it->second);
    return it->second;
}

} // namespace

EvDebugFileInstance::EvDebugFileInstance() = default;
EvDebugFileInstance::~EvDebugFileInstance() = default;

EvDebug::EvDebug(EvDebugFileInstance* fileInstance) : m_fileInstance(fileInstance) {}

EvDebug::~EvDebug() = default;

void EvDebug::Configure(const std::string& logDirectory, int debugLevel)
{
    LogRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.lock);
    reg.directory = logDirectory;
    g_debugLevel = debugLevel;
}

int EvDebug::getLogId(const std::string& logName)
{
    // A name keeps its id for the life of the process: each thread remembers
    // the last one it asked for.
    thread_local std::string lastName;
    thread_local int lastId = -1;
    if (lastId >= 0 && logName == lastName)
        return lastId;
    const int id = findLogId(logName);
    if (id >= 0) {
        lastName = logName;
        lastId = id;
    }
    return id;
}

bool EvDebug::initialize(EvDebugFileInstance* fileInstance, int logId, int, bool, const char*)
{
    if (fileInstance == nullptr)
        return false;
    LogRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.lock);
    if (logId < 0 || static_cast<std::size_t>(logId) >= reg.fileNames.size() || reg.directory.empty())
        return false;
    // The file open under the id is kept while it lies in the configured
    // directory; otherwise the log opens anew there.
    auto file = reg.open[logId].lock();
    if (!file || file->directory != reg.directory) {
        const std::string& name = reg.fileNames[static_cast<std::size_t>(logId)];
        file = openLogFile(name, reg.directory, reg.directory + "/" + name);
        if (!file)
            return false;
        reg.open[logId] = file;
        std::erase_if(reg.live, [](const std::weak_ptr<EvLogFile>& weak) { return weak.expired(); });
        reg.live.push_back(file);
    }
    fileInstance->m_file = std::move(file);
    m_fileInstance = fileInstance;
    return true;
}

int EvDebug::getDebugLevel() const
{
    return g_debugLevel;
}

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

void EvDebug::FlushAll()
{
    std::vector<std::shared_ptr<EvLogFile>> files;
    {
        LogRegistry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.lock);
        files = liveFiles(reg);
    }
    // Outside the registry's lock: a slow disk holds up no one who opens a
    // log, and a file released here last closes without it.
    for (const auto& file : files)
        file->logger->flush();
}

int EvDebug::ReopenAll()
{
    std::vector<std::shared_ptr<EvLogFile>> files;
    {
        LogRegistry& reg = registry();
        std::lock_guard<std::mutex> lock(reg.lock);
        files = liveFiles(reg);
    }
    int failed = 0;
    for (const auto& file : files)
        if (!file->sink->reopen())
            ++failed;
    return failed;
}

std::string EvDebug::EscapeControl(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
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
    EvLogFile& file = *m_fileInstance->m_file;
    // Failures are handled as the logger handles those of its sinks.
    try {
        file.sink->writeLine(level, jobId, text);
    } catch (const std::exception& ex) {
        file.logger->reportError(ex.what());
    } catch (...) {
        file.logger->reportError("Rethrowing unknown exception in logger");
        throw;
    }
}
