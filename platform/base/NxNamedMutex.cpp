// The mutex shared by every process and thread using the same name and run
// directory, on a locked file, recursive per thread.
#include "platform/base/NxNamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// What the objects of one name and run directory share in this process.
struct NxNamedMutex::State {
    State(int directory, std::string file) : dirFd(directory), fileName(std::move(file)) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        if (fileFd >= 0)
            close(fileFd); // ends the file lock as well
        close(dirFd);
    }

    const int dirFd;
    const std::string fileName;

    std::mutex mutex;
    std::condition_variable released;
    // The thread that holds the mutex for this process, or is taking the
    // file lock for it (count 0 until it has it). Guarded by `mutex`.
    std::thread::id owner;
    int count = 0;
    int fileFd = -1; // open, and locked, while the process holds the mutex
    // Threads blocked in a lock call: waiting for another thread of this
    // process, or for another process, to release the mutex.
    int waiting = 0;
};

namespace {

constexpr const char* kLockFileSuffix = ".lock";

// Letters, digits, '_' and '-' stay; every other byte becomes "%XX".
std::string safeFileName(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string file;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            file += static_cast<char>(c);
        } else {
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 0x0F];
        }
    }
    return file + kLockFileSuffix;
}

// Opens the run directory, creating it with mode 0700 when missing. -1 when
// it is not a directory of this user that only this user may use.
int openRunDirectory(const std::string& path, struct stat& info)
{
    if (path.empty())
        return -1;
    const bool created = mkdir(path.c_str(), 0700) == 0;
    if (!created && errno != EEXIST)
        return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (created)
        fchmod(fd, 0700); // the umask may have taken bits the owner needs
    if (fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Objects of the same name and run directory share one state, so that the
// threads of this process exclude each other and a holder may nest through
// any of them.
struct Registry {
    using Key = std::tuple<dev_t, ino_t, std::string>;
    std::mutex mutex;
    std::map<Key, std::weak_ptr<NxNamedMutex::State>> states;
};

Registry& registry()
{
    static Registry* instance = new Registry; // outlives every static object
    return *instance;
}

// Takes over `dirFd`.
std::shared_ptr<NxNamedMutex::State> attachState(int dirFd, const struct stat& dirInfo, std::string fileName)
{
    Registry& reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    Registry::Key key{dirInfo.st_dev, dirInfo.st_ino, fileName};
    auto found = reg.states.find(key);
    if (found != reg.states.end()) {
        if (auto state = found->second.lock()) {
            close(dirFd);
            return state;
        }
    }
    std::erase_if(reg.states, [](const auto& entry) { return entry.second.expired(); });
    auto state = std::make_shared<NxNamedMutex::State>(dirFd, std::move(fileName));
    reg.states[key] = state;
    return state;
}

std::mutex g_runDirectoryMutex;
std::string g_runDirectory;

// Counts the calling thread among the waiters of `state` while it lives.
class Waiting {
public:
    explicit Waiting(NxNamedMutex::State& state) : m_state(state)
    {
        std::lock_guard<std::mutex> guard(m_state.mutex);
        ++m_state.waiting;
    }
    ~Waiting()
    {
        std::lock_guard<std::mutex> guard(m_state.mutex);
        --m_state.waiting;
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

private:
    NxNamedMutex::State& m_state;
};

// Opens the lock file and takes its file lock by the deadline (none: no
// limit). Returns the locked descriptor, or -1.
int lockFile(NxNamedMutex::State& state, const Deadline& deadline)
{
    const int fd = openat(state.dirFd, state.fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    // Another process holds it.
    Waiting waiting(state);
    if (!deadline) {
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd);
                return -1;
            }
        }
        return fd;
    }
    // flock has no time-out: poll, with short pauses that grow to 10 ms.
    std::chrono::milliseconds pause(1);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        const int error = errno;
        const Clock::time_point now = Clock::now();
        if ((error != EWOULDBLOCK && error != EINTR) || now >= *deadline) {
            close(fd);
            return -1;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, *deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

bool acquire(NxNamedMutex::State* state, const Deadline& deadline)
{
    if (!state)
        return false;
    const std::thread::id me = std::this_thread::get_id();
    {
        std::unique_lock<std::mutex> guard(state->mutex);
        if (state->owner == me) {
            ++state->count;
            return true;
        }
        auto isFree = [state] { return state->owner == std::thread::id(); };
        if (!isFree()) {
            ++state->waiting;
            bool freed = true;
            if (deadline)
                freed = state->released.wait_until(guard, *deadline, isFree);
            else
                state->released.wait(guard, isFree);
            --state->waiting;
            if (!freed)
                return false;
        }
        state->owner = me; // the other threads of this process wait from here on
        state->count = 0;
    }
    const int fd = lockFile(*state, deadline);
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        if (fd >= 0) {
            state->fileFd = fd;
            state->count = 1;
            return true;
        }
        state->owner = std::thread::id();
    }
    state->released.notify_one();
    return false;
}

} // namespace

bool NxNamedMutex::SetRunDirectory(const std::string& path)
{
    struct stat info {};
    const int fd = openRunDirectory(path, info);
    std::lock_guard<std::mutex> guard(g_runDirectoryMutex);
    g_runDirectory = fd >= 0 ? path : std::string();
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::string NxNamedMutex::GetRunDirectory()
{
    std::lock_guard<std::mutex> guard(g_runDirectoryMutex);
    return g_runDirectory;
}

NxNamedMutex::NxNamedMutex(const std::string& name) : NxNamedMutex(name, GetRunDirectory()) {}

NxNamedMutex::NxNamedMutex(const std::string& name, const std::string& runDirectory)
{
    std::string fileName = safeFileName(name);
    if (name.empty() || fileName.size() > NAME_MAX)
        return;
    struct stat info {};
    const int dirFd = openRunDirectory(runDirectory, info);
    if (dirFd >= 0)
        m_state = attachState(dirFd, info, std::move(fileName));
}

NxNamedMutex::~NxNamedMutex() = default;

bool NxNamedMutex::lock(unsigned milliseconds)
{
    return acquire(m_state.get(), Clock::now() + std::chrono::milliseconds(milliseconds));
}

bool NxNamedMutex::lock()
{
    return acquire(m_state.get(), std::nullopt);
}

bool NxNamedMutex::unlock()
{
    if (!m_state)
        return false;
    State& state = *m_state;
    {
        std::lock_guard<std::mutex> guard(state.mutex);
        if (state.owner != std::this_thread::get_id() || state.count == 0)
            return false;
        if (--state.count > 0)
            return true;
        // The file lock goes before the next thread of this process may try.
        flock(state.fileFd, LOCK_UN);
        close(state.fileFd);
        state.fileFd = -1;
        state.owner = std::thread::id();
    }
    state.released.notify_one();
    return true;
}

int NxNamedMutex::getLockCnt() const
{
    if (!m_state)
        return 0;
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->count;
}

int NxNamedMutex::getWaitingCnt() const
{
    if (!m_state)
        return 0;
    std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->waiting;
}

FXNamedMutex::FXNamedMutex(const std::string& name) : m_mutex(name) {}

bool FXNamedMutex::TryLock()
{
    return TryLock(CTimeInterval(CTimeInterval::kUnitsPerMillisecond));
}

bool FXNamedMutex::TryLock(CTimeInterval span)
{
    const std::int64_t wanted = span.AsMilliseconds();
    const unsigned milliseconds = wanted <= 0                                     ? 0u
                                  : wanted >= static_cast<std::int64_t>(UINT_MAX) ? UINT_MAX
                                                                                  : static_cast<unsigned>(wanted);
    if (!m_mutex.lock(milliseconds))
        return false;
    SetLockOwner();
    return true;
}

void FXNamedMutex::Lock()
{
    if (m_mutex.lock())
        SetLockOwner();
}

void FXNamedMutex::Unlock()
{
    if (m_mutex.getLockCnt() == 1)
        ClearLockOwner();
    m_mutex.unlock();
}
