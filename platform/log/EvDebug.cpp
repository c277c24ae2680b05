#include "platform/log/EvDebug.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

struct EvLogFile {
    std::string path;
    std::shared_ptr<spdlog::logger> logger;
};

namespace {

// Log names, their ids and the files open under them. Kept for the life of
// the process (never destroyed), so loggers in static storage may still
// close their files at exit.
struct LogRegistry {
    std::mutex lock;
    std::string directory;
    std::vector<std::string> fileNames; // by log id
    std::map<std::string, int> ids;     // by file name
    std::map<int, std::weak_ptr<EvLogFile>> open;
};

LogRegistry& registry()
{
    static LogRegistry* instance = new LogRegistry;
    return *instance;
}

std::atomic<int> g_debugLevel{1};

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

std::shared_ptr<EvLogFile> openLogFile(const std::string& name, const std::string& directory,
                                       const std::string& path)
{
    // The file is created here, for the service's user and its group only, so
    // that a directory or file that cannot be written fails at once (spdlog
    // would retry the open for a while on every attempt).
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd < 0)
        return nullptr;
    ::close(fd);
    try {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
        auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
        logger->set_pattern("%Y/%m/%d %H:%M:%S.%e %P %t %v");
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        return std::make_shared<EvLogFile>(EvLogFile{path, std::move(logger)});
    } catch (const spdlog::spdlog_ex&) {
        return nullptr;
    }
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
    m_fileInstance->m_file->logger->flush();
    if (release) {
        m_fileInstance->m_file.reset();
        m_fileInstance = nullptr;
    }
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
