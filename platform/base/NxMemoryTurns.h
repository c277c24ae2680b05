#pragma once
// Turns of the work that holds much memory at once: a client list while it is
// built and sent or kept, and a large answer while it is read back and pushed
// or handed over. Each piece of such work takes a turn for its estimated
// cost before it holds the memory, and gives it back when it is done. Turns
// are given in the order they were asked for, while the costs of the turns
// held stay within the budget ("Session"/"nListMemoryBudget"); a piece whose
// cost alone is over the budget waits until no turn is held and then runs
// alone. So pieces at once hold at most the budget, or one piece over it.
// Nothing else waits for these turns: installs and other requests do not
// take them.
#include <condition_variable>
#include <cstddef>
#include <mutex>

class NxMemoryTurns {
public:
    // The budget in bytes when the configuration sets none: the host's key
    // table shows this same constant.
    static constexpr std::size_t kDefaultBudget = std::size_t{256} << 20;

    // The turns of the process.
    static NxMemoryTurns& Process();

    // Waits for a turn of `cost` bytes, in the order turns were asked for,
    // and takes it.
    void take(std::size_t cost);
    // Counts `cost` bytes more in a turn its caller holds, without waiting.
    void add(std::size_t cost);
    // Gives back a turn of `cost` bytes taken with take (or added).
    void give(std::size_t cost);

    // The account: the costs of the turns held now, and the most they came
    // to at once since the last reset of the peak.
    std::size_t held();
    std::size_t peak(bool reset);
    // The callers waiting for a turn now.
    std::size_t waiting();

    // The budget now: "Session"/"nListMemoryBudget", or kDefaultBudget.
    static std::size_t budget();

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    // Callers take tickets in the order they come; the one holding the
    // ticket after the last served is first in line.
    unsigned long long m_nextTicket = 0;
    unsigned long long m_served = 0;
    std::size_t m_held = 0;
    std::size_t m_peak = 0;
};

// Holds the memory turns that the code running on this thread takes through
// Hold until the outermost scope of the thread ends: a request's processing
// takes its client list's turn where it knows the list's size, and the
// scope opened around the processing and the sending (or keeping) of the
// answer gives it back once the answer is gone. Scopes nest; an inner scope
// gives back nothing.
class NxMemoryTurnScope {
public:
    NxMemoryTurnScope();
    ~NxMemoryTurnScope();
    NxMemoryTurnScope(const NxMemoryTurnScope&) = delete;
    NxMemoryTurnScope& operator=(const NxMemoryTurnScope&) = delete;

    // Takes a turn of `cost` bytes (NxMemoryTurns::take) held until the
    // thread's outermost scope ends; without an open scope, the turn is
    // given back at once (nothing would give it back later). A thread that
    // holds a turn already adds the cost to it without waiting, so that it
    // never waits for itself.
    static void Hold(std::size_t cost);
    // Gives back now what the thread's scope holds: its answer is gone
    // before the scope ends (kept, while the thread waits for something
    // else).
    static void GiveBackNow();
    // The costs held by the thread's scope now.
    static std::size_t Held();

private:
    bool m_outermost;
};
