// The log names and their ids, the files open under them, the configured
// directory and level, the flusher, and what keeps the files whole across a
// fork and at exit.
#include "platform/log/EvDebug.h"

#include "platform/log/EvDebugInternal.h"
#include "platform/log/EvRequestLog.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

namespace evdebug_detail {

std::atomic<int> g_processId{0};
std::atomic<int> g_flusherProcess{0};

} // namespace evdebug_detail

using namespace evdebug_detail;

namespace {

constexpr std::chrono::milliseconds kFlushInterval{250};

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

std::vector<std::shared_ptr<EvLogFile>> liveFiles(LogRegistry& reg)
{
    std::vector<std::shared_ptr<EvLogFile>> files;
    files.reserve(reg.live.size());
    for (const auto& weak : reg.live)
        if (auto file = weak.lock())
            files.push_back(std::move(file));
    return files;
}

} // namespace

namespace evdebug_detail {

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
            // A minute whose refused requests' lines were left out ends
            // with its summary line, also when no request comes after it.
            EvUnidentifiedLogCap::Process().EndMinuteIfDue();
            EvDebug::FlushAll();
        }
    }).detach();
}

} // namespace evdebug_detail

namespace {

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
