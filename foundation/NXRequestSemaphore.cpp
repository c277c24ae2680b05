// The process-wide semaphore that bounds how many state-changing client-setup
// requests run at once, and the hold that takes and gives it back.
#include "foundation/NXRequestSemaphore.h"

#include <atomic>

#include "foundation/NXInstallLog.h"
#include "foundation/NXYLogin.h"
#include "platform/base/NxCriticalSection.h"
#include "platform/base/NxSemaphore.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/message/CNMessageBase.h"

namespace {

// The request semaphore, created on first use and kept until the process
// ends; nxKelLock guards only its creation.
std::atomic<NxSemaphore*> pKELRemoteRequestLock{nullptr};

NxCriticalSection& nxKelLock()
{
    static NxCriticalSection lock;
    return lock;
}

// The holds of the calling thread.
thread_local int t_holds = 0;

NxSemaphoreLine semaphoreLine(NXRequestLine line)
{
    return line == NXRequestLine::First ? NxSemaphoreLine::First : NxSemaphoreLine::Second;
}

} // namespace

NXRequestLine NXRequestLineOf(const CNMessageBase& request)
{
    if (request.getOrigin() != CNMessageOrigin::RemotePeer)
        return NXRequestLine::First;
    // Identified() reads the calling thread's request scope, so ask after the login and on its
    // thread; without a scope a remote peer gets the second line.
    return NXLoginRequestScope::Identified() ? NXRequestLine::First : NXRequestLine::Second;
}

NxSemaphore& NXRequestSemaphore(NXKelLog& log)
{
    // The acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished semaphore, without taking the lock.
    if (NxSemaphore* sem = pKELRemoteRequestLock.load(std::memory_order_acquire))
        return *sem;
    NxCriticalSectionLock guard(&nxKelLock());
    // Another thread may have made it while this one waited for the lock; a second semaphore would
    // break the common bound.
    NxSemaphore* sem = pKELRemoteRequestLock.load(std::memory_order_acquire);
    if (!sem) {
        unsigned long count = 0;
        NXPlatformInfo::getNumber("UpdateFlags", "nMAXInstallRequestCount", &count);
        // With zero units the first wait would never return.
        if (count == 0)
            count = 1;
        sem = new NxSemaphore(static_cast<int>(count));
        pKELRemoteRequestLock.store(sem, std::memory_order_release);
        log.LogMessageV("ProcessClientSetupRequestOnHNPrivate", NX_LOG_INFO,
                        "KEL remote request semaphore count = [%d]", static_cast<int>(count));
    }
    return *sem;
}

bool NXRequestSemaphoreHeldByThisThread()
{
    return t_holds > 0;
}

NXRequestSemaphoreHold::NXRequestSemaphoreHold(NXKelLog& log, NXRequestLine line)
{
    if (t_holds == 0) {
        NxSemaphore& sem = NXRequestSemaphore(log);
        sem.wait(semaphoreLine(line));
        m_taken = &sem;
        m_writes = std::make_unique<NXDBWriterLineScope>(true);
    }
    // Counted only after the wait, so NXRequestSemaphoreHeldByThisThread does not say true while
    // the thread still queues.
    ++t_holds;
}

NXRequestSemaphoreHold::~NXRequestSemaphoreHold()
{
    --t_holds;
    // Members are destroyed after this body, so without the explicit reset the place in the
    // writers' line would outlast the released unit.
    m_writes.reset();
    if (m_taken)
        m_taken->release(1);
}

void NXResetRequestSemaphoreForTests()
{
    NxCriticalSectionLock guard(&nxKelLock());
    // A hold keeps a raw pointer to the semaphore in m_taken, which this delete would leave
    // dangling.
    delete pKELRemoteRequestLock.exchange(nullptr, std::memory_order_acq_rel);
}

int NXRequestSemaphoreWaitingThreads()
{
    // Only looks: a semaphore not yet made gives 0 and is not created.
    NxSemaphore* sem = pKELRemoteRequestLock.load(std::memory_order_acquire);
    return sem ? sem->waiting() : 0;
}

int NXRequestSemaphoreWaitingThreads(NXRequestLine line)
{
    NxSemaphore* sem = pKELRemoteRequestLock.load(std::memory_order_acquire);
    return sem ? sem->waiting(semaphoreLine(line)) : 0;
}
