// Fault injection for tests: named platform operations armed to return a chosen
// code, and the pause points tests hold a thread at.
#include "platform/base/NxFaultInjection.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace {

struct Armed {
    int code = 0;
    unsigned remaining = 0;
};

std::mutex& faultMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, Armed, std::less<>>& faultTable()
{
    static std::map<std::string, Armed, std::less<>> table;
    return table;
}

// The armed pause: its point and marker file, and a generation that each
// disarm moves on, so that the threads waiting at the point go on.
struct Pause {
    std::mutex mutex;
    std::condition_variable released;
    std::string point;
    std::string markerPath;
    unsigned long generation = 0;
    unsigned long markers = 0;
};

Pause& pauseState()
{
    static Pause pause;
    return pause;
}

// Writes the marker file under a name of its own and renames it into place,
// so that a watcher of the directory sees it whole or not at all.
void writeMarker(const std::string& path, const std::string& point, unsigned long serial)
{
    const std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial);
    if (std::FILE* file = std::fopen(temp.c_str(), "w")) {
        std::fprintf(file, "%s\n", point.c_str());
        const bool written = std::fclose(file) == 0;
        if (written && std::rename(temp.c_str(), path.c_str()) == 0)
            return;
        std::remove(temp.c_str());
    }
}

} // namespace

std::atomic<int> NxFaultInjection::s_armedCount{0};
std::atomic<bool> NxFaultInjection::s_pauseArmed{false};

void NxFaultInjection::arm(const std::string& operation, int code, unsigned times)
{
    if (code == 0 || times == 0) {
        disarm(operation);
        return;
    }
    std::lock_guard<std::mutex> lock(faultMutex());
    auto [it, inserted] = faultTable().insert_or_assign(operation, Armed{code, times});
    (void)it;
    if (inserted)
        s_armedCount.fetch_add(1, std::memory_order_release);
}

void NxFaultInjection::disarm(const std::string& operation)
{
    std::lock_guard<std::mutex> lock(faultMutex());
    if (faultTable().erase(operation) != 0)
        s_armedCount.fetch_sub(1, std::memory_order_release);
}

void NxFaultInjection::disarmAll()
{
    std::lock_guard<std::mutex> lock(faultMutex());
    faultTable().clear();
    s_armedCount.store(0, std::memory_order_release);
}

int NxFaultInjection::checkArmed(const char* operation)
{
    std::lock_guard<std::mutex> lock(faultMutex());
    auto& table = faultTable();
    auto it = table.find(operation);
    if (it == table.end())
        return 0;
    int code = it->second.code;
    if (--it->second.remaining == 0) {
        table.erase(it);
        s_armedCount.fetch_sub(1, std::memory_order_release);
    }
    return code;
}

NxFaultInjection::ScopedArm::ScopedArm(std::string operation, int code, unsigned times)
    : m_operation(std::move(operation))
{
    NxFaultInjection::arm(m_operation, code, times);
}

NxFaultInjection::ScopedArm::~ScopedArm()
{
    NxFaultInjection::disarm(m_operation);
}

void NxFaultInjection::armPause(const std::string& point, const std::string& markerPath)
{
    Pause& pause = pauseState();
    std::lock_guard<std::mutex> lock(pause.mutex);
    pause.point = point;
    pause.markerPath = markerPath;
    s_pauseArmed.store(true, std::memory_order_relaxed);
}

void NxFaultInjection::disarmPause()
{
    Pause& pause = pauseState();
    {
        std::lock_guard<std::mutex> lock(pause.mutex);
        s_pauseArmed.store(false, std::memory_order_relaxed);
        pause.point.clear();
        pause.markerPath.clear();
        ++pause.generation;
    }
    pause.released.notify_all();
}

bool NxFaultInjection::armPauseFromEnvironment(bool& armed, std::string& error)
{
    armed = false;
    const char* value = std::getenv("NX_PAUSE_AT");
    if (value == nullptr || *value == '\0')
        return true;
    const std::string text = value;
    const std::size_t at = text.find('@');
    if (at == 0 || at == std::string::npos || at + 1 == text.size()) {
        error = "NX_PAUSE_AT is '" + text + "'; expected point@marker-path";
        return false;
    }
    armPause(text.substr(0, at), text.substr(at + 1));
    armed = true;
    return true;
}

void NxFaultInjection::pauseArmed(const char* point)
{
    Pause& pause = pauseState();
    std::unique_lock<std::mutex> lock(pause.mutex);
    if (!s_pauseArmed.load(std::memory_order_relaxed) || pause.point != point)
        return;
    writeMarker(pause.markerPath, pause.point, ++pause.markers);
    const unsigned long generation = pause.generation;
    const std::string release = pause.markerPath + ".release";
    // Blocks until the pause is disarmed, or until the test makes the
    // release file (the marker's path with ".release"), which this thread
    // takes away: the release that a test driving another process (the
    // host, armed through NX_PAUSE_AT) gives one held thread. A kill test
    // ends the process meanwhile instead. The file is looked for now and
    // then.
    while (
        !pause.released.wait_for(lock, std::chrono::milliseconds(20), [&] { return pause.generation != generation; }))
        if (::unlink(release.c_str()) == 0)
            return;
}
