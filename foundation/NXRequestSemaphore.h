#pragma once
// The process-wide request semaphore: at most "UpdateFlags"/
// "nMAXInstallRequestCount" client-setup requests that change state run at
// once (1 when the key is missing or 0). It is made on first use and kept
// until the process ends.
//
// The dispatcher waits on it for each such request. A caller that must hold
// it across more than the request (a registration that commits its own mark
// with the request's work in one transaction) takes it first, with
// NXRequestSemaphoreHold, and only then opens its transaction: no thread
// holds a write transaction while it waits for the semaphore. The hold is
// per thread: a request that this thread runs while it holds the semaphore
// does not wait on it again (with the default count of 1 it never would get
// it).
class NXKelLog;
class NxSemaphore;

// The semaphore, made on first use with the configured count (the line
// "KEL remote request semaphore count = [%d]" says which, through `log`).
NxSemaphore& NXRequestSemaphore(NXKelLog& log);

// Whether the calling thread holds the semaphore through a hold.
bool NXRequestSemaphoreHeldByThisThread();

// One unit of the semaphore for the calling thread, for the object's
// lifetime; a hold inside another hold of the same thread takes nothing.
class NXRequestSemaphoreHold {
public:
    explicit NXRequestSemaphoreHold(NXKelLog& log);
    ~NXRequestSemaphoreHold();
    NXRequestSemaphoreHold(const NXRequestSemaphoreHold&) = delete;
    NXRequestSemaphoreHold& operator=(const NXRequestSemaphoreHold&) = delete;

private:
    NxSemaphore* m_taken = nullptr;
};

// For tests: drops the semaphore so that the next use makes it again with
// the configured count. Only when no request is in progress.
void NXResetRequestSemaphoreForTests();
// For tests: the threads blocked on the semaphore.
int NXRequestSemaphoreWaitingThreads();
