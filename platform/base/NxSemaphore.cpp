// The counting semaphore of the base runtime.
#include "platform/base/NxSemaphore.h"

#include <new>

NxSemaphoreH::NxSemaphoreH(int count) : m_units(count > 0 ? count : 0) {}

void NxSemaphoreH::wait()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    if (m_units == 0) {
        ++m_waiting;
        m_freed.wait(guard, [this] { return m_units > 0; });
        --m_waiting;
    }
    --m_units;
}

int NxSemaphoreH::waiting()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiting;
}

void NxSemaphoreH::release(int n)
{
    if (n <= 0)
        return;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_units += n;
    }
    if (n == 1)
        m_freed.notify_one();
    else
        m_freed.notify_all();
}

NxSemaphore::NxSemaphore(int count) : m_handle(new (std::nothrow) NxSemaphoreH(count))
{
    if (!m_handle)
        throw "Not enough memory to initialize NxSemaphore";
}

NxSemaphore::~NxSemaphore() = default;

void NxSemaphore::wait()
{
    m_handle->wait();
}

void NxSemaphore::release(int n)
{
    m_handle->release(n);
}

int NxSemaphore::waiting()
{
    return m_handle->waiting();
}

NXSimpleDBSem::NXSimpleDBSem(int count) : m_sem(std::make_unique<NxSemaphore>(count)) {}

NXSimpleDBSem::~NXSimpleDBSem() = default;

void NXSimpleDBSem::wait()
{
    m_sem->wait();
}

void NXSimpleDBSem::release(int /*count*/)
{
    m_sem->release(1);
}
