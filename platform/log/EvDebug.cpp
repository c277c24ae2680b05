#include "platform/log/EvDebug.h"

#include "platform/base/NxFaultInjection.h"

#include <spdlog/details/fmt_helper.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

class ProcessIdFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg&, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        spdlog::details::fmt_helper::append_int(g_processId.load(std::memory_order_relaxed), dest);
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override
    {
        return std::make_unique<ProcessIdFlag>();
    }
};

// A log file: formatted lines gather in m_pending and go out in one write.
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

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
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

    int m_fd;
    std::string m_path;
    spdlog::memory_buf_t m_pending;
};

} // namespace

struct EvLogFile {
    std::string path;
    std::shared_ptr<BatchFileSink> sink;
    std::shared_ptr<spdlog::logger> logger;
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

void BatchFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    if (g_flusherProcess.load(std::memory_order_relaxed) != g_processId.load(std::memory_order_relaxed))
        startFlusher();
    formatter_->format(msg, m_pending);
    if (m_pending.size() >= kBatchLimit)
        flush_();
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
std::shared_ptr<EvLogFile> openLogFile(const std::string& name, const std::string& directory,
                                       const std::string& path)
{
    // The file is created for the service's user and its group only.
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0)
        return nullptr;
    startLogging();
    auto sink = std::make_shared<BatchFileSink>(fd, path);
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // %P is the cached process id.
    formatter->add_flag<ProcessIdFlag>('P').set_pattern("%Y/%m/%d %H:%M:%S.%e %P %t %v");
    sink->set_formatter(std::move(formatter));
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_level(spdlog::level::trace);
    return std::make_shared<EvLogFile>(EvLogFile{path, std::move(sink), std::move(logger)});
}

std::string formatText(const char* format, va_list args)
{
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0)
        return "(log text could not be formatted)";
    if (static_cast<std::size_t>(needed) < sizeof small)
        return std::string(small, static_cast<std::size_t>(needed));
    std::string text(static_cast<std::size_t>(needed), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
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
    std::string fileName = fileNameOf(logName);
    if (fileName.empty())
        return -1;
    LogRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.lock);
    auto [it, added] = reg.ids.emplace(fileName, static_cast<int>(reg.fileNames.size()));
    if (added)
        reg.fileNames.push_back(fileName);
    return it->second;
}

bool EvDebug::initialize(EvDebugFileInstance* fileInstance, int logId, int, bool, const char*)
{
    if (fileInstance == nullptr)
        return false;
    LogRegistry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.lock);
    if (logId < 0 || static_cast<std::size_t>(logId) >= reg.fileNames.size() || reg.directory.empty())
        return false;
    const std::string& name = reg.fileNames[static_cast<std::size_t>(logId)];
    std::string path = reg.directory + "/" + name;
    auto file = reg.open[logId].lock();
    if (!file || file->path != path) {
        file = openLogFile(name, reg.directory, path);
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

void EvDebug::handleMsgEventDebug_NEW(int level, const char*, int, std::int64_t jobId, const char*,
                                      const char* format, va_list args)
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

std::string EvDebug::EscapeControl(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out += ch;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        }
    }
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
    std::string text = formatText(format, args);
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    m_fileInstance->m_file->logger->log(spdlog::level::info, "{} {} {}", level, jobId, EscapeControl(text));
}
