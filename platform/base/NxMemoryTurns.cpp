// Turns of the work that holds much memory at once, within a budget, in the
// order they were asked for, and the thread's scope that holds them until
// its answer is gone.
#include "platform/base/NxMemoryTurns.h"

#include <algorithm>

#include "platform/config/NXPlatformInfo.h"

NxMemoryTurns& NxMemoryTurns::Process()
{
    // Lives until the process ends: a turn may still be given back while
    // static objects are destroyed.
    static NxMemoryTurns* turns = new NxMemoryTurns();
    return *turns;
}

std::size_t NxMemoryTurns::budget()
{
    unsigned long budget = kDefaultBudget;
    NXPlatformInfo::getNumber("Session", "nListMemoryBudget", &budget);
    return budget;
}

void NxMemoryTurns::take(std::size_t cost)
{
    const std::size_t limit = budget();
    std::unique_lock<std::mutex> lock(m_mutex);
    const unsigned long long ticket = m_nextTicket++;
    // The first in line takes its turn once its cost fits beside the turns
    // held, or once none is held (a cost over the budget runs alone).
    m_turn.wait(lock,
                [&] { return m_served == ticket && (m_held == 0 || (m_held <= limit && cost <= limit - m_held)); });
    ++m_served;
    m_held += cost;
    m_peak = std::max(m_peak, m_held);
    // The next in line may fit too.
    m_turn.notify_all();
}

void NxMemoryTurns::add(std::size_t cost)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held += cost;
    m_peak = std::max(m_peak, m_held);
}

void NxMemoryTurns::give(std::size_t cost)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held -= std::min(cost, m_held);
    }
    m_turn.notify_all();
}

std::size_t NxMemoryTurns::held()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held;
}

std::size_t NxMemoryTurns::waiting()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<std::size_t>(m_nextTicket - m_served);
}

std::size_t NxMemoryTurns::peak(bool reset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::size_t value = m_peak;
    if (reset)
        m_peak = m_held;
    return value;
}

namespace {

// The open scopes of the thread, and the costs its outermost one holds.
thread_local unsigned t_scopes = 0;
thread_local std::size_t t_held = 0;

} // namespace

NxMemoryTurnScope::NxMemoryTurnScope() : m_outermost(t_scopes++ == 0) {}

NxMemoryTurnScope::~NxMemoryTurnScope()
{
    --t_scopes;
    if (m_outermost)
        GiveBackNow();
}

void NxMemoryTurnScope::GiveBackNow()
{
    if (t_held == 0)
        return;
    NxMemoryTurns::Process().give(t_held);
    t_held = 0;
}

void NxMemoryTurnScope::Hold(std::size_t cost)
{
    // A thread that holds a turn already never waits for its own: what it
    // adds is counted beside it.
    if (t_held > 0) {
        NxMemoryTurns::Process().add(cost);
        t_held += cost;
        return;
    }
    NxMemoryTurns::Process().take(cost);
    if (t_scopes == 0) {
        NxMemoryTurns::Process().give(cost);
        return;
    }
    t_held += cost;
}

std::size_t NxMemoryTurnScope::Held()
{
    return t_held;
}
