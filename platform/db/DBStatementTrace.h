#pragma once
// A record of the statements the layer runs, for measurements and for the
// tests that read the query plans of a road: while a trace is on, every run
// of a prepared statement (on any connection, from any thread) is kept in
// the order of its first step, with the SQL text as prepared, the values
// bound for that run and how many times it was stepped. Statements run as
// scripts (transaction control, schema scripts) are not recorded.
//
// Off by default; the check on the hot path is one relaxed atomic load.
// The values hold whatever was bound, secrets included: a trace stays in
// the memory of the process that took it and is never logged.
#include <atomic>
#include <string>
#include <vector>

#include "platform/db/DBValue.h"

struct NXDBTracedStatement {
    std::string sql;
    std::vector<DBValue> values; // by parameter position; unbound ones are Null
    long long steps = 0;         // calls of step in this run (rows read + 1 at the end, or fewer)
};

// Starts a new trace (what an earlier one recorded is dropped).
void NXDBStartStatementTrace();
// Ends the trace and hands over what it recorded.
std::vector<NXDBTracedStatement> NXDBStopStatementTrace();

// For the backend: whether a trace is on, and the recording of one run.
namespace nxdbtrace {
extern std::atomic<bool> g_on;
inline bool on()
{
    return g_on.load(std::memory_order_relaxed);
}
// Records the first step of a run; the returned ticket counts further steps.
long long recordRun(const char* sql, std::vector<DBValue>&& values);
void countStep(long long ticket);
} // namespace nxdbtrace
