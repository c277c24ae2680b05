#include "platform/base/NxFaultInjection.h"

#include <atomic>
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

} // namespace

std::atomic<int> NxFaultInjection::s_armedCount{0};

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
