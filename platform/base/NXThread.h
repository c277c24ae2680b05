#pragma once
#include <pthread.h>

// Named operation for the fault-injection hook: the start of a detached
// thread.
#define NX_OP_CREATE_DETACHED_THREAD "NXThread::createDetachedThread"

// Thread of the base runtime running a function with one argument.
class NXThread {
public:
    using ThreadFunction = void* (*)(void*);

    // Prepares a thread that runs `function(argument)` once started.
    NXThread(ThreadFunction function, void* argument);
    NXThread(const NXThread&) = delete;
    NXThread& operator=(const NXThread&) = delete;
    // Waits for a started thread that was not joined yet.
    ~NXThread();

    // Starts the thread; false when there is no function, the thread was
    // already started, or the system refuses a new thread.
    bool start();
    // Waits for the thread to end and gives its result; false when it was not
    // started or was joined already.
    bool join(void** result = nullptr);

    // Starts a detached thread running `function(argument)`. Returns false
    // when the thread could not be started: the argument then still belongs
    // to the caller.
    static bool createDetachedThread(ThreadFunction function, void* argument);

private:
    ThreadFunction m_function;
    void* m_argument;
    pthread_t m_thread{};
    bool m_joinable = false;
    bool m_started = false;
};
