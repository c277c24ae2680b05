// The bytes of frames a listener's sessions may hold at once, shared out by
// peer address so that a flood of large frames cannot exhaust memory.
#include "platform/net/NXNetFrameBudget.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

NXNetFrameBudget::Frame NXNetFrameBudget::begin(const std::string& address, std::size_t announced)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const std::uint64_t id = ++m_lastId;
    m_addresses[address].frames[id].announced = announced;
    return Frame{address, id};
}

std::size_t NXNetFrameBudget::room(const Address& address, std::uint64_t id, bool& byShare) const
{
    // What older frames of the address announced and have not received yet
    // is theirs.
    std::size_t kept = address.held;
    for (const auto& [olderId, older] : address.frames) {
        if (olderId >= id)
            break;
        kept += older.announced > older.taken ? older.announced - older.taken : 0;
    }
    const std::size_t inShare = kept < m_share ? m_share - kept : 0;
    // Taking n leaves free - n; that must be at least held + n.
    const std::size_t free = m_used < m_size ? m_size - m_used : 0;
    const std::size_t inFree = free > address.held ? (free - address.held) / 2 : 0;
    byShare = inShare <= inFree;
    return std::min(inShare, inFree);
}

NXNetFrameBudget::Take NXNetFrameBudget::take(const Frame& frame, std::size_t bytes,
                                              std::chrono::steady_clock::time_point deadline, std::size_t& taken,
                                              const std::function<void(Take)>& waiting, const Waiter* waiter)
{
    taken = 0;
    std::unique_lock<std::mutex> lock(m_lock);
    bool told = false;
    for (;;) {
        auto address = m_addresses.find(frame.address);
        if (address == m_addresses.end() || address->second.frames.count(frame.id) == 0)
            return Take::NoRoom; // a frame that was never begun or has ended
        FrameState& state = address->second.frames[frame.id];
        if (frame.address.empty() || bytes == 0) {
            taken = bytes;
        } else {
            if (m_stopped)
                return Take::Stopped;
            bool byShare = false;
            taken = std::min(bytes, room(address->second, frame.id, byShare));
            if (taken == 0) {
                const Take why = byShare ? Take::OverShare : Take::NoRoom;
                if (std::chrono::steady_clock::now() >= deadline)
                    return why;
                if (!told && waiting) {
                    // Told without the lock: the caller may log. What changed
                    // meanwhile is looked at again before the wait.
                    told = true;
                    lock.unlock();
                    waiting(why);
                    lock.lock();
                } else if (waiter != nullptr && waiter->await) {
                    // Registered before the lock goes, so that a frame that
                    // ends meanwhile wakes the waiter.
                    m_waiters[frame.id] = waiter->wake;
                    lock.unlock();
                    const bool goOn = waiter->await(deadline);
                    lock.lock();
                    m_waiters.erase(frame.id);
                    if (!goOn)
                        return Take::Abandoned;
                } else {
                    m_ended.wait_until(lock, deadline);
                }
                continue;
            }
        }
        state.taken += taken;
        address->second.held += taken;
        m_used += taken;
        return Take::Taken;
    }
}

void NXNetFrameBudget::end(Frame& frame)
{
    if (frame.id == 0)
        return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto address = m_addresses.find(frame.address);
        if (address != m_addresses.end()) {
            auto state = address->second.frames.find(frame.id);
            if (state != address->second.frames.end()) {
                address->second.held -= state->second.taken;
                m_used -= state->second.taken;
                address->second.frames.erase(state);
            }
            if (address->second.frames.empty())
                m_addresses.erase(address);
        }
    }
    frame.id = 0;
    wakeAll();
}

void NXNetFrameBudget::wakeAll()
{
    {
        // Written under the lock: a waiter's descriptor stays open while it
        // is registered.
        std::lock_guard<std::mutex> guard(m_lock);
        const std::uint64_t one = 1;
        for (const auto& [id, wake] : m_waiters)
            while (::write(wake, &one, sizeof one) < 0 && errno == EINTR) {
            }
    }
    m_ended.notify_all();
}

void NXNetFrameBudget::stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopped = true;
    }
    wakeAll();
}

std::size_t NXNetFrameBudget::inUse() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_used;
}

std::size_t NXNetFrameBudget::heldBy(const std::string& address) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_addresses.find(address);
    return found == m_addresses.end() ? 0 : found->second.held;
}
