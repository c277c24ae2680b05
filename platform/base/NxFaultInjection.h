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

    // Pause points let a test cut work at a place it knows was reached (a
    // kill test kills the process once the marker file is there). Code that
    // may be cut at a point says:
    //     NxFaultInjection::pausePoint("ClientProcessor.committed");
    // Unless a pause is armed for that point, this costs one relaxed atomic
    // load. When it is, the calling thread writes the marker file (under a
    // temp name, then renamed into place) and blocks until the pause is
    // disarmed, or until the test makes the file of the marker's path with
    // ".release" (taken away by the one thread it releases: how a test lets
    // a host process it armed through NX_PAUSE_AT go on); a kill test ends
    // the process meanwhile. Every thread that reaches an armed point blocks
    // there.
    static void pausePoint(const char* point)
    {
        if (s_pauseArmed.load(std::memory_order_relaxed))
            pauseArmed(point);
    }
    // Arms the pause at `point`, with `markerPath` as its marker file.
    static void armPause(const std::string& point, const std::string& markerPath);
    // Disarms the pause and lets the threads that wait at it go on (for
    // tests that pause a thread of their own process).
    static void disarmPause();
    // Test-only hook for the host programs: arms the pause from the
    // environment variable NX_PAUSE_AT, of the form "point@markerPath". True
    // when the variable is not set or arms a pause (`armed` tells which);
    // false, with `error` set, when it is malformed. The library itself reads
    // no environment variable: only a host program calls this, at its start.
    static bool armPauseFromEnvironment(bool& armed, std::string& error);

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
    static void pauseArmed(const char* point);
    // Number of armed operations: check() returns at once when it is 0.
    static std::atomic<int> s_armedCount;
    // Whether a pause is armed: pausePoint() returns at once when it is not.
    static std::atomic<bool> s_pauseArmed;
};
