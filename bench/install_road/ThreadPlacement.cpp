#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bench/install_road/InstallRoad.h"

namespace installroad {

// ---- Where the threads run ------------------------------------------------------

namespace {

// The CPUs the process was given at its start.
cpu_set_t g_allowedCpus;

// Sets the CPUs of every thread of the process (threads started later
// inherit those of the thread that starts them): the first CPU it may use
// when `one`, else all of them.
void placeThreads(bool one)
{
    cpu_set_t set = g_allowedCpus;
    if (one) {
        CPU_ZERO(&set);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &g_allowedCpus)) {
                CPU_SET(cpu, &set);
                break;
            }
    }
    for (const auto& task : fs::directory_iterator("/proc/self/task"))
        ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof set, &set);
}

} // namespace

// Keeps every thread of the process on one CPU while it lives, when asked.
// The client's thread and the service's thread hand each request and
// response over to each other. On a virtual machine a CPU whose thread
// waits is given back to the host, and waking it again costs tens of
// microseconds (about 90 us around a request of 750 us: a bare socket round
// trip across two CPUs against one), which is neither the service's work
// nor SQLite's. On one CPU a hand-over is a switch between two threads. A
// deployment leaves its threads to the scheduler: the figures of one
// install are given both ways; the comparisons of domain sizes are made on
// one CPU, the burst on all.
ThreadPlacement::ThreadPlacement(bool one) : m_one(one)
{
    if (m_one)
        placeThreads(true);
}

ThreadPlacement::~ThreadPlacement()
{
    if (m_one)
        placeThreads(false);
}

// The CPUs the process may use, kept for placeThreads.
void rememberCpus()
{
    CPU_ZERO(&g_allowedCpus);
    if (::sched_getaffinity(0, sizeof g_allowedCpus, &g_allowedCpus) != 0)
        die(std::string("CPUs allowed: ") + std::strerror(errno));
}

} // namespace installroad
