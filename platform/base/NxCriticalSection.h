#pragma once
#include "platform/base/CTimeInterval.h"

#include <boost/interprocess/sync/interprocess_recursive_mutex.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// The calling thread's pthread_self() value; the owner id of the lock classes.
long GetCurrentThreadId();

// Recursive critical section of the base runtime: the thread that holds it may
// enter it again, and leaves it once per entry.
class NxCriticalSectionH {
public:
    NxCriticalSectionH() = default;
    NxCriticalSectionH(const NxCriticalSectionH&) = delete;
    NxCriticalSectionH& operator=(const NxCriticalSectionH&) = delete;

    // Enters the section, waiting for it when `wait` is true; returns whether
    // the calling thread now holds it.
    bool enter(bool wait);
    // Leaves one entry. A thread that does not hold the section changes
    // nothing.
    void leave();

private:
    std::mutex m_mutex;
    std::condition_variable m_left;
    std::thread::id m_owner;
    unsigned m_depth = 0;
};

class NxCriticalSection {
public:
    // Throws the C string "Not enough memory to initialize NxCriticalSection"
    // when no handle can be made.
    NxCriticalSection();
    NxCriticalSection(const NxCriticalSection&) = delete;
    NxCriticalSection& operator=(const NxCriticalSection&) = delete;
    ~NxCriticalSection();

    bool enter(bool wait);
    void leave();

private:
    std::unique_ptr<NxCriticalSectionH> m_handle;
};

// Holds a critical section for the lifetime of the object. A null section is
// neither entered nor left.
class NxCriticalSectionLock {
public:
    explicit NxCriticalSectionLock(NxCriticalSection* section);
    NxCriticalSectionLock(const NxCriticalSectionLock&) = delete;
    NxCriticalSectionLock& operator=(const NxCriticalSectionLock&) = delete;
    ~NxCriticalSectionLock();

private:
    NxCriticalSection* m_section;
};

// Base of the lockable resources: records which thread holds the lock
// (0 = no owner). The owner id is the low 32 bits of GetCurrentThreadId().
class FXLockableResource {
public:
    FXLockableResource() = default;
    FXLockableResource(const FXLockableResource&) = delete;
    FXLockableResource& operator=(const FXLockableResource&) = delete;
    virtual ~FXLockableResource() = default;

    virtual bool TryLock() = 0;
    virtual bool TryLock(CTimeInterval span) = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    std::uint32_t GetLockOwner() const { return m_owner.load(std::memory_order_relaxed); }

protected:
    void SetLockOwner();
    void ClearLockOwner() { m_owner.store(0, std::memory_order_relaxed); }

private:
    // Written only by the thread that holds the lock; atomic so that other
    // threads may read it.
    std::atomic<std::uint32_t> m_owner{0};
};

// Process-local recursive lock: each Lock needs its Unlock. Unlock clears the
// owner before it releases the mutex, so a nested holder has no owner after
// its first Unlock.
class FXCriticalSection : public FXLockableResource {
public:
    FXCriticalSection() = default;

    bool TryLock() override;
    bool TryLock(CTimeInterval span) override;
    // A failure of the mutex is swallowed: the lock is then not taken and no
    // owner is recorded.
    void Lock() override;
    void Unlock() override;

private:
    boost::interprocess::interprocess_recursive_mutex m_mutex;
};
