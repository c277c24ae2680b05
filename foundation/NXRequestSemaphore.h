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
//
// Requests wait for it in the order they came, in two lines with strict
// priority (NXRequestLine): the first line holds the local socket, this
// process's own requests and remote peers that a login that held, a session
// token or a push-install job identified; the second everyone else, served
// only when no request of the first line waits. A request of the first line
// so waits for the requests running and those of its own line ahead of it,
// never for the second line's queue, which peers with no credential can
// make as long as their sessions allow.
//
// The writes of a request that holds the semaphore stand in the first
// writers' line of the database (NXDBWriterLineScope) while it holds it: a
// request of the first line waits for the requests running, and their
// writes do not wait behind the second line's writers.
#include <memory>

class CNMessageBase;
class NXKelLog;
class NxSemaphore;
class NXDBWriterLineScope;

enum class NXRequestLine { First, Second };

// The line of `request` from what its take-in and pre-processing
// established: its origin (anything but a remote peer is of the first line)
// and, for a remote peer, whether the request scope of the calling thread
// saw its user identified (NXLoginRequestScope::Identified). Starts no login
// and checks nothing.
NXRequestLine NXRequestLineOf(const CNMessageBase& request);

// The semaphore, made on first use with the configured count (the line
// "KEL remote request semaphore count = [%d]" says which, through `log`).
NxSemaphore& NXRequestSemaphore(NXKelLog& log);

// Whether the calling thread holds the semaphore through a hold.
bool NXRequestSemaphoreHeldByThisThread();

// One unit of the semaphore for the calling thread, for the object's
// lifetime, waited for in `line`; a hold inside another hold of the same
// thread takes nothing.
class NXRequestSemaphoreHold {
public:
    NXRequestSemaphoreHold(NXKelLog& log, NXRequestLine line);
    ~NXRequestSemaphoreHold();
    NXRequestSemaphoreHold(const NXRequestSemaphoreHold&) = delete;
    NXRequestSemaphoreHold& operator=(const NXRequestSemaphoreHold&) = delete;

private:
    NxSemaphore* m_taken = nullptr;
    std::unique_ptr<NXDBWriterLineScope> m_writes;
};

// For tests: drops the semaphore so that the next use makes it again with
// the configured count. Only when no request is in progress.
void NXResetRequestSemaphoreForTests();
// For tests: the threads blocked on the semaphore, in both lines or in one.
int NXRequestSemaphoreWaitingThreads();
int NXRequestSemaphoreWaitingThreads(NXRequestLine line);
