// Threads of the base runtime: joinable and detached ones, running a function
// with one argument.
#include "platform/base/NXThread.h"

#include "platform/base/NxFaultInjection.h"

// Runs a function on a pthread, either owned by the object or detached. An owned thread goes
// through start and then join; the destructor joins one still running, so destruction waits for it
// to end.
NXThread::NXThread(ThreadFunction function, void* argument) : m_function(function), m_argument(argument) {}

NXThread::~NXThread()
{
    join();
}

bool NXThread::start()
{
    // m_started is never reset, so a joined thread cannot be started again, but a failed creation
    // can be retried.
    if (!m_function || m_started)
        return false;
    if (pthread_create(&m_thread, nullptr, m_function, m_argument) != 0)
        return false;
    m_started = true;
    m_joinable = true;
    return true;
}

bool NXThread::join(void** result)
{
    if (!m_joinable)
        return false;
    // Cleared first, so a later join or the destructor never joins the same thread twice, which is
    // undefined.
    m_joinable = false;
    return pthread_join(m_thread, result) == 0;
}

bool NXThread::createDetachedThread(ThreadFunction function, void* argument)
{
    if (!function || NxFaultInjection::check(NX_OP_CREATE_DETACHED_THREAD) != 0)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_t thread;
    bool started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                   pthread_create(&thread, &attributes, function, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}
