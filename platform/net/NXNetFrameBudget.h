#pragma once
// The bytes of frames that the sessions of a listener may hold at once while
// they read and decode them. A session takes a frame's size from the budget
// once its header has come and gives it back when the message is decoded, so
// that many large frames arriving together cannot exhaust the host's memory:
// a frame that finds no room waits for other frames to be given back, and is
// refused when none is given back in time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

class NXNetFrameBudget {
public:
    explicit NXNetFrameBudget(std::size_t bytes) : m_size(bytes) {}
    NXNetFrameBudget(const NXNetFrameBudget&) = delete;
    NXNetFrameBudget& operator=(const NXNetFrameBudget&) = delete;

    enum class Take {
        Taken,
        TimedOut, // no room came before the deadline (or the frame is larger than the whole budget)
        Stopped,  // the listener stops
    };
    // Takes `bytes`, waiting until `deadline` for room. With `force` they are
    // taken at once, even beyond the budget: frames of the local socket, whose
    // sessions are the operators' and have a cap of their own, are never held
    // back by frames of remote peers (but count, so that those wait for them).
    Take take(std::size_t bytes, std::chrono::steady_clock::time_point deadline, bool force);
    void give(std::size_t bytes);
    // Ends every wait, and every later one, with Stopped.
    void stop();

    std::size_t size() const { return m_size; }
    std::size_t inUse() const;

private:
    const std::size_t m_size;
    mutable std::mutex m_lock;
    std::condition_variable m_given;
    std::size_t m_used = 0;
    bool m_stopped = false;
};
