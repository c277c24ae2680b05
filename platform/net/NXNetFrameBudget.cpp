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
    FrameState& state = m_addresses[address].frames[id];
    state.announced = announced;
    state.small = !address.empty() && announced <= m_smallFrame;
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
        // A small frame takes from the kept room: it keeps nothing here.
        if (older.small)
            continue;
        kept += older.announced > older.taken ? older.announced - older.taken : 0;
    }
    const std::size_t inShare = kept < m_share ? m_share - kept : 0;
    // Taking n leaves free - n; that must be at least held + n.
    const std::size_t free = m_used < m_size ? m_size - m_used : 0;
    const std::size_t inFree = free > address.held ? (free - address.held) / 2 : 0;
    byShare = inShare <= inFree;
    return std::min(inShare, inFree);
}

bool NXNetFrameBudget::staysSafe(const std::string& taker, std::uint64_t takerId, std::size_t bytes) const
{
    // Each address's frames come whole oldest first (the share keeps what an
    // older frame announced for it); a frame comes whole when what is free
    // leaves, once it took the rest of what it announced, as much free as
    // its address then holds. A frame that comes whole gives back all it
    // took.
    struct Pending {
        std::size_t held = 0;
        std::vector<std::pair<std::size_t, std::size_t>> frames; // taken outside the kept room, still wanted
        std::size_t next = 0;
    };
    std::size_t free = m_size > m_used + bytes ? m_size - m_used - bytes : 0;
    std::size_t owed = m_used + bytes > m_size ? m_used + bytes - m_size : 0; // beyond the budget (local socket)
    std::vector<Pending> pending;
    pending.reserve(m_addresses.size());
    for (const auto& [name, address] : m_addresses) {
        Pending entry;
        for (const auto& [id, frame] : address.frames) {
            std::size_t taken = frame.taken - frame.kept;
            if (name == taker && id == takerId)
                taken += bytes;
            const std::size_t wanted = frame.announced > frame.taken ? frame.announced - frame.taken : 0;
            const std::size_t rest = name == taker && id == takerId ? (wanted > bytes ? wanted - bytes : 0) : wanted;
            // The local socket's frames take at once; a small frame has its
            // kept room; a frame that could not come whole even with the
            // whole budget free is ended by its deadline: none waits on the
            // others.
            const bool waitsOnNone = name.empty() || frame.small || 2 * frame.announced > m_size;
            if (waitsOnNone) {
                // Gives back what it took as if it came whole first.
                if (taken >= owed) {
                    free += taken - owed;
                    owed = 0;
                } else {
                    owed -= taken;
                }
                continue;
            }
            entry.held += taken;
            entry.frames.emplace_back(taken, rest);
        }
        if (!entry.frames.empty())
            pending.push_back(std::move(entry));
    }
    for (bool progress = true; progress;) {
        progress = false;
        for (Pending& address : pending) {
            while (address.next < address.frames.size()) {
                const auto [taken, rest] = address.frames[address.next];
                // A frame that has come whole (being decoded) takes no more.
                if (rest > 0 && (owed > 0 || free < address.held + 2 * rest))
                    break;
                free += taken;
                address.held -= taken;
                ++address.next;
                progress = true;
            }
        }
    }
    for (const Pending& address : pending)
        if (address.next < address.frames.size())
            return false;
    return true;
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
        } else if (state.small && !m_stopped && m_keptUsed < m_kept) {
            // Never more than the frame announced: the session reads no
            // further.
            taken = std::min(bytes, m_kept - m_keptUsed);
            state.taken += taken;
            state.kept += taken;
            m_keptUsed += taken;
            return Take::Taken;
        } else {
            if (m_stopped)
                return Take::Stopped;
            bool byShare = false;
            taken = std::min(bytes, room(address->second, frame.id, byShare));
            // Frames that each hold part of what they need never wait for
            // each other: a take after which they could not all come whole
            // waits for frames to end.
            if (taken > 0 && !staysSafe(frame.address, frame.id, taken)) {
                taken = 0;
                byShare = false;
            }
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
                const std::size_t outside = state->second.taken - state->second.kept;
                address->second.held -= outside;
                m_used -= outside;
                m_keptUsed -= state->second.kept;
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
    return m_used + m_keptUsed;
}

std::size_t NXNetFrameBudget::keptInUse() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_keptUsed;
}

std::size_t NXNetFrameBudget::heldBy(const std::string& address) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_addresses.find(address);
    return found == m_addresses.end() ? 0 : found->second.held;
}
