#pragma once
// Waits of the tests, each with one generous safety bound (kNxWaitBound): a
// wait ends as soon as what it waits for happens, and the bound only keeps a
// broken test from hanging. The end of a child process (through a process
// file descriptor, readable once the child has ended) and the appearance of
// a file (through inotify on its directory) are waited on as events; any
// other condition is looked at again every few milliseconds (nxWaitUntil),
// the one poll of the tests.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

// The bound of every wait of the tests. Generous: a sanitizer build on a
// loaded machine of two cores runs many times slower than a release build,
// and a wait that holds ends at once anyway.
inline constexpr std::chrono::milliseconds kNxWaitBound{std::chrono::minutes(2)};

namespace nxwait {

// Milliseconds left until `deadline`, for poll (0 once it has passed).
inline int msLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

} // namespace nxwait

// Waits for child `pid` to end, `within` at most, and reaps it: its exit
// code (-1 for an end by a signal), or nothing when it did not end in time
// (it is then left running and unreaped).
inline std::optional<int> nxWaitForExit(pid_t pid, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd entry{fd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&entry, 1, nxwait::msLeft(deadline));
        while (ready < 0 && errno == EINTR);
        ::close(fd);
        if (ready <= 0)
            return std::nullopt;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True once `path` exists, within `within` (false then). The file is
// expected to be made in place or renamed into its directory.
inline bool nxWaitForFile(const std::string& path, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return std::filesystem::exists(path);
    const std::string dir = std::filesystem::path(path).parent_path().string();
    // Watched before the first look, so that a file made in between is not
    // missed.
    ::inotify_add_watch(fd, dir.empty() ? "." : dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    bool there = std::filesystem::exists(path);
    while (!there) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, nxwait::msLeft(deadline));
        if (ready == 0 || (ready < 0 && errno != EINTR))
            break;
        if (ready > 0) {
            char events[4096];
            while (::read(fd, events, sizeof events) > 0) {
            }
        }
        there = std::filesystem::exists(path);
    }
    ::close(fd);
    return there;
}

// True once `condition()` holds, looking again every `step`, within `within`
// (false then; the condition is asked once more at the end).
template <class Condition>
bool nxWaitUntil(Condition&& condition, std::chrono::milliseconds within = kNxWaitBound,
                 std::chrono::milliseconds step = std::chrono::milliseconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(step);
    }
    return true;
}
