#pragma once
#include <atomic>
#include <string>

// Fault injection for tests: a test arms a named platform operation so that
// its next call (or next few calls) returns a chosen result code instead of
// doing its work. Nothing is armed unless a test arms it; an operation that is
// not armed costs one relaxed atomic load. Safe for any number of threads.
//
// Platform code asks at the start of an operation:
//     if (int rc = NxFaultInjection::check("DBtran::commitTran")) return rc;
class NxFaultInjection {
public:
    // The next `times` calls of `operation` return `code` (a non-zero value).
    static void arm(const std::string& operation, int code, unsigned times = 1);
    // Disarms one operation, or every operation.
    static void disarm(const std::string& operation);
    static void disarmAll();

    // 0 when `operation` is not armed; otherwise the armed code, using up one
    // of the armed calls.
    static int check(const char* operation)
    {
        return s_armedCount.load(std::memory_order_acquire) == 0 ? 0 : checkArmed(operation);
    }

    // Arms an operation for the lifetime of the object (a test's scope).
    class ScopedArm {
    public:
        ScopedArm(std::string operation, int code, unsigned times = 1);
        ~ScopedArm();
        ScopedArm(const ScopedArm&) = delete;
        ScopedArm& operator=(const ScopedArm&) = delete;

    private:
        std::string m_operation;
    };

private:
    static int checkArmed(const char* operation);
    // Number of armed operations: check() returns at once when it is 0.
    static std::atomic<int> s_armedCount;
};
