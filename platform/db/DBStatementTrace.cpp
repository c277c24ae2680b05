// The trace of the statements the layer runs, kept while a test or measurement
// has it on.
#include "platform/db/DBStatementTrace.h"

#include <mutex>

namespace nxdbtrace {

std::atomic<bool> g_on{false};

namespace {
std::mutex g_mutex;
std::vector<NXDBTracedStatement> g_runs;
// Tickets of an earlier trace must not count steps in a later one: each
// trace starts its tickets past the last one handed out.
long long g_base = 0;
long long g_next = 0;
} // namespace

long long recordRun(const char* sql, std::vector<DBValue>&& values)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_on.load(std::memory_order_relaxed))
        return -1;
    g_runs.push_back({sql ? sql : "", std::move(values), 1});
    return g_next++;
}

void countStep(long long ticket)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (ticket >= g_base && ticket < g_next)
        ++g_runs[static_cast<std::size_t>(ticket - g_base)].steps;
}

} // namespace nxdbtrace

void NXDBStartStatementTrace()
{
    std::lock_guard<std::mutex> lock(nxdbtrace::g_mutex);
    nxdbtrace::g_runs.clear();
    nxdbtrace::g_base = nxdbtrace::g_next;
    nxdbtrace::g_on.store(true);
}

std::vector<NXDBTracedStatement> NXDBStopStatementTrace()
{
    std::lock_guard<std::mutex> lock(nxdbtrace::g_mutex);
    nxdbtrace::g_on.store(false);
    nxdbtrace::g_base = nxdbtrace::g_next;
    return std::move(nxdbtrace::g_runs);
}
