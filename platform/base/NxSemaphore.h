#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

// Counting semaphore of the base runtime. wait() takes one unit, blocking
// until one is free; release(n) returns n units. Safe for any number of
// threads.
class NxSemaphoreH {
public:
    // A negative count is taken as 0.
    explicit NxSemaphoreH(int count);
    NxSemaphoreH(const NxSemaphoreH&) = delete;
    NxSemaphoreH& operator=(const NxSemaphoreH&) = delete;
    ~NxSemaphoreH() = default;

    void wait();
    // Returns n units; n of 0 or less returns nothing.
    void release(int n);
    // Threads blocked in wait() because no unit is free.
    int waiting();

private:
    std::mutex m_mutex;
    std::condition_variable m_freed;
    long long m_units;
    int m_waiting = 0;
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

    void wait();
    void release(int n);
    // Threads blocked in wait() because no unit is free.
    int waiting();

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
