#include "platform/net/NXNetFrameBudget.h"

NXNetFrameBudget::Take NXNetFrameBudget::take(std::size_t bytes, std::chrono::steady_clock::time_point deadline,
                                              bool force)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (force) {
        m_used += bytes;
        return Take::Taken;
    }
    if (bytes > m_size)
        return Take::TimedOut;
    for (;;) {
        if (m_stopped)
            return Take::Stopped;
        if (m_used <= m_size - bytes) {
            m_used += bytes;
            return Take::Taken;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return Take::TimedOut;
        m_given.wait_until(lock, deadline);
    }
}

void NXNetFrameBudget::give(std::size_t bytes)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_used = bytes > m_used ? 0 : m_used - bytes;
    }
    m_given.notify_all();
}

void NXNetFrameBudget::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    m_given.notify_all();
}

std::size_t NXNetFrameBudget::inUse() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_used;
}
