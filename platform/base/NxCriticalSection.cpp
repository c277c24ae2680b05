// The recursive critical section of the base runtime, and the calling
// thread's id its owner is known by.
#include "platform/base/NxCriticalSection.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/interprocess/exceptions.hpp>

#include <pthread.h>

#include <new>

// Two recursive locks live here. NxCriticalSection forwards to a handle that keeps owner and depth
// under a short-held mutex, and NxCriticalSectionLock pairs its enter and leave by scope.
// FXCriticalSection wraps a Boost mutex and records the owner id, cut to 32 bits, once the mutex
// is taken.
long GetCurrentThreadId()
{
    return static_cast<long>(pthread_self());
}

bool NxCriticalSectionH::enter(bool wait)
{
    const std::thread::id me = std::this_thread::get_id();
    // Guards only the owner and depth; it is released on return, so holding the section means
    // m_depth > 0, not a locked m_mutex.
    std::unique_lock<std::mutex> guard(m_mutex);
    if (m_depth > 0 && m_owner == me) {
        ++m_depth;
        return true;
    }
    if (wait)
        m_left.wait(guard, [this] { return m_depth == 0; });
    else if (m_depth > 0)
        return false;
    m_owner = me;
    m_depth = 1;
    return true;
}

void NxCriticalSectionH::leave()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_depth == 0 || m_owner != std::this_thread::get_id())
            return;
        // After two enters, the first leave takes the depth from 2 to 1 and wakes no one; the
        // second reaches 0 and frees the section.
        if (--m_depth > 0)
            return;
        m_owner = std::thread::id();
    }
    // One wake-up is enough, since only one thread can enter; a waiter that finds the section
    // taken again goes back to waiting.
    m_left.notify_one();
}

NxCriticalSection::NxCriticalSection() : m_handle(new (std::nothrow) NxCriticalSectionH())
{
    // The thrown value is a const char*, so a handler for std::exception does not catch it.
    if (!m_handle)
        throw "Not enough memory to initialize NxCriticalSection";
}

NxCriticalSection::~NxCriticalSection() = default;

bool NxCriticalSection::enter(bool wait)
{
    return m_handle->enter(wait);
}

void NxCriticalSection::leave()
{
    m_handle->leave();
}

NxCriticalSectionLock::NxCriticalSectionLock(NxCriticalSection* section) : m_section(section)
{
    if (m_section)
        m_section->enter(true);
}

NxCriticalSectionLock::~NxCriticalSectionLock()
{
    if (m_section)
        m_section->leave();
}

void FXLockableResource::SetLockOwner()
{
    m_owner.store(static_cast<std::uint32_t>(GetCurrentThreadId()), std::memory_order_relaxed);
}

bool FXCriticalSection::TryLock()
{
    try {
        if (!m_mutex.try_lock())
            return false;
    } catch (const boost::interprocess::interprocess_exception&) {
        return false;
    }
    SetLockOwner();
    return true;
}

bool FXCriticalSection::TryLock(CTimeInterval span)
{
    // timed_lock takes an absolute UTC time, so the span is added to the current universal time.
    const auto deadline =
        boost::posix_time::microsec_clock::universal_time() + boost::posix_time::milliseconds(span.AsMilliseconds());
    try {
        if (!m_mutex.timed_lock(deadline))
            return false;
    } catch (const boost::interprocess::interprocess_exception&) {
        return false;
    }
    SetLockOwner();
    return true;
}

void FXCriticalSection::Lock()
{
    try {
        m_mutex.lock();
    } catch (const boost::interprocess::interprocess_exception&) {
        return;
    }
    SetLockOwner();
}

void FXCriticalSection::Unlock()
{
    // Cleared while the mutex is still held; afterwards it could erase the id the next holder has
    // just recorded.
    ClearLockOwner();
    m_mutex.unlock();
}
