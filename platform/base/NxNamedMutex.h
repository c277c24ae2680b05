#pragma once
#include "platform/base/CTimeInterval.h"
#include "platform/base/NxCriticalSection.h"

#include <memory>
#include <string>

// Mutex shared by every process (and every thread) that uses the same name
// and run directory. A thread that holds it may lock it again; each lock needs
// its unlock.
//
// The lock is a file lock (flock) on "<run directory>/<safe name>.lock". The
// run directory is private to the service: it is created with mode 0700 when
// missing, and a directory that is not ours, is a symbolic link, or grants
// group or other permissions is refused. The name becomes a file name of
// letters, digits, '_' and '-' only, every other byte written as "%XX", so no
// name reaches outside the run directory and different names never share a
// file. Threads of one process wait for each other in-process; only the
// thread that holds the mutex for the process holds the file lock. The lock
// is released when the holder unlocks, when the last object of that name in
// the process is destroyed, or when the process ends. Do not fork while
// holding it: the child would share the file lock.
//
// When the name or the run directory is unusable, every lock fails.
class NxNamedMutex {
public:
    // Sets the run directory of mutexes made without one (the host sets it at
    // start). Returns false, and leaves no directory set, when it is unusable.
    static bool SetRunDirectory(const std::string& path);
    static std::string GetRunDirectory();

    // A mutex in the process-wide run directory as it is set when the object
    // is made.
    explicit NxNamedMutex(const std::string& name);
    NxNamedMutex(const std::string& name, const std::string& runDirectory);
    NxNamedMutex(const NxNamedMutex&) = delete;
    NxNamedMutex& operator=(const NxNamedMutex&) = delete;
    ~NxNamedMutex();

    // Waits at most `milliseconds` (0: one attempt); true when taken.
    bool lock(unsigned milliseconds);
    // Waits without limit; false only when the mutex is unusable.
    bool lock();
    // Releases one nested lock of the calling thread; false when the calling
    // thread does not hold the mutex.
    bool unlock();
    // Nesting count of the thread that holds the mutex in this process
    // (0 when no thread of this process holds it).
    int getLockCnt() const;
    // Threads of this process blocked in a lock call of the mutex, waiting
    // for another thread or another process to release it.
    int getWaitingCnt() const;

    struct State;

private:
    std::shared_ptr<State> m_state; // null when unusable
};

// Named inter-process mutex with the owner record of the lockable resources.
class FXNamedMutex : public FXLockableResource {
public:
    explicit FXNamedMutex(const std::string& name);

    // Waits at most 1 millisecond.
    bool TryLock() override;
    // A negative span is one attempt; a span longer than the platform's limit
    // (2^32 - 1 ms) waits that limit.
    bool TryLock(CTimeInterval span) override;
    // Waits without limit; records the owner only when the mutex was taken.
    void Lock() override;
    // The owner is cleared when the outermost lock is released.
    void Unlock() override;

private:
    NxNamedMutex m_mutex;
};
