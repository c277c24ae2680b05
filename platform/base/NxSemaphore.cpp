// The counting semaphore of the base runtime.
#include "platform/base/NxSemaphore.h"

#include <new>

// Keeps a count of free units and two lines of blocked callers under one mutex. A wait takes a
// free unit or queues a record from its own stack; a release marks queued records as given, in
// line order, and banks only what is left. NxSemaphore and NXSimpleDBSem forward to this class.
NxSemaphoreH::NxSemaphoreH(int count) : m_units(count > 0 ? count : 0) {}

void NxSemaphoreH::wait(NxSemaphoreLine line)
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (m_units > 0) {
        --m_units;
        return;
    }
    Waiter me;
    m_lines.push(line == NxSemaphoreLine::First, &me);
    // The predicate guards against spurious wakeups. No unit is subtracted here, because release()
    // handed it over without counting it in m_units.
    me.served.wait(guard, [&me] { return me.given; });
}

int NxSemaphoreH::waiting()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_lines.size());
}

int NxSemaphoreH::waiting(NxSemaphoreLine line)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return static_cast<int>(m_lines.size(line == NxSemaphoreLine::First));
}

void NxSemaphoreH::release(int n)
{
    if (n <= 0)
        return;
    std::lock_guard<std::mutex> guard(m_mutex);
    for (; n > 0; --n) {
        Waiter* first = m_lines.pop();
        if (!first)
            break;
        first->given = true;
        // Woken with the lock held: the waiter cannot leave (and take its
        // Waiter away) before the lock is let go.
        first->served.notify_one();
    }
    // The loop has used up one of n per waiter served: release(3) with two waiting leaves n at 1,
    // so one unit becomes free.
    m_units += n;
}

NxSemaphore::NxSemaphore(int count) : m_handle(new (std::nothrow) NxSemaphoreH(count))
{
    if (!m_handle)
        throw "Not enough memory to initialize NxSemaphore";
}

NxSemaphore::~NxSemaphore() = default;

void NxSemaphore::wait(NxSemaphoreLine line)
{
    m_handle->wait(line);
}

void NxSemaphore::release(int n)
{
    m_handle->release(n);
}

int NxSemaphore::waiting()
{
    return m_handle->waiting();
}

int NxSemaphore::waiting(NxSemaphoreLine line)
{
    return m_handle->waiting(line);
}

NXSimpleDBSem::NXSimpleDBSem(int count) : m_sem(std::make_unique<NxSemaphore>(count)) {}

NXSimpleDBSem::~NXSimpleDBSem() = default;

void NXSimpleDBSem::wait()
{
    m_sem->wait();
}

void NXSimpleDBSem::release(int /*count*/)
{
    m_sem->release(1);
}
