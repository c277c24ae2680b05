#pragma once
// ---------------------------------------------------------------------------
// STAND-INS: the table layer takes two locks, the row classes' class lock (a
// counting semaphore, NXSimpleDBSem) and DBtable::DBCriticalSection (a
// recursive critical section, FXCriticalSection). Until the base runtime's
// classes are merged, this header defines minimal std-based classes with the
// same calls. To switch, replace the two classes below by includes of
// platform/base/NxSemaphore.h and platform/base/NxCriticalSection.h and make
// the two aliases name NXSimpleDBSem and FXCriticalSection. Nothing else in
// the database layer names the lock classes.
// ---------------------------------------------------------------------------
#include <condition_variable>
#include <mutex>

class NXDBSemStandIn {
public:
    explicit NXDBSemStandIn(int count) : m_count(count) {}
    void wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [this] { return m_count > 0; });
        --m_count;
    }
    // Returns exactly one unit, whatever the count (as NXSimpleDBSem does).
    void release(int)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        m_cv.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count;
};

class NXDBCriticalSectionStandIn {
public:
    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

using NXDBRowClassLock = NXDBSemStandIn;              // becomes NXSimpleDBSem
using NXDBSectionLock = NXDBCriticalSectionStandIn;   // becomes FXCriticalSection
