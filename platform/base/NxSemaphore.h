#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/base/NxWaitLines.h"

// The lines in which callers wait for a unit of a semaphore: every waiter of
// the first line is served before any of the second, and each line in the
// order its waiters came. A plain wait() stands in the second line, so a
// semaphore whose callers name no line serves them all in the order they
// came.
enum class NxSemaphoreLine { First, Second };

// Counting semaphore of the base runtime. wait() takes one unit, blocking
// until one is free; release(n) returns n units. A freed unit goes straight
// to the first waiter in line (the first line's before the second's), never
// to a caller that came later: a waiter waits only for the units held and
// for the waiters ahead of it. Safe for any number of threads.
class NxSemaphoreH {
public:
    // A negative count is taken as 0.
    explicit NxSemaphoreH(int count);
    NxSemaphoreH(const NxSemaphoreH&) = delete;
    NxSemaphoreH& operator=(const NxSemaphoreH&) = delete;
    ~NxSemaphoreH() = default;

    void wait(NxSemaphoreLine line = NxSemaphoreLine::Second);
    // Returns n units; n of 0 or less returns nothing.
    void release(int n);
    // Threads blocked in wait() because no unit is free: in both lines, or
    // in one.
    int waiting();
    int waiting(NxSemaphoreLine line);

private:
    // One blocked caller; it lives on the caller's stack until it is served.
    struct Waiter {
        std::condition_variable served;
        bool given = false;
    };

    std::mutex m_mutex;
    // Units free; never above 0 while anyone waits (a freed unit is handed
    // to the first waiter).
    long long m_units;
    NxWaitLines<Waiter> m_lines;
};

// Counting semaphore owning one platform handle.
class NxSemaphore {
public:
    // Throws the C string "Not enough memory to initialize NxSemaphore" when
    // no handle can be made.
    explicit NxSemaphore(int count);
    NxSemaphore(const NxSemaphore&) = delete;
    NxSemaphore& operator=(const NxSemaphore&) = delete;
    ~NxSemaphore();

    // Waits in `line` (see NxSemaphoreLine); a plain wait() in the second.
    void wait(NxSemaphoreLine line = NxSemaphoreLine::Second);
    void release(int n);
    // Threads blocked in wait() because no unit is free: in both lines, or
    // in one.
    int waiting();
    int waiting(NxSemaphoreLine line);

private:
    std::unique_ptr<NxSemaphoreH> m_handle;
};

// Semaphore behind the class lock of the row classes: release() always returns
// exactly one unit, whatever count it is given.
class NXSimpleDBSem {
public:
    explicit NXSimpleDBSem(int count);
    NXSimpleDBSem(const NXSimpleDBSem&) = delete;
    NXSimpleDBSem& operator=(const NXSimpleDBSem&) = delete;
    ~NXSimpleDBSem();

    void wait();
    void release(int count);

private:
    std::unique_ptr<NxSemaphore> m_sem;
};
