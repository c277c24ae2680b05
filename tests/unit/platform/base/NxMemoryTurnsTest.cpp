// The turns of work that holds much memory: within the budget, in the order
// asked for, one over the budget alone, and the thread's scope that holds
// them until its answer is gone.
#include "platform/base/NxMemoryTurns.h"
#include "support/NxWaitFor.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The default budget (256 MiB): the tests' costs are set against it.
constexpr std::size_t kBudget = NxMemoryTurns::kDefaultBudget;

// Whether a call running on its own thread has returned.
bool returned(std::future<void>& call)
{
    return call.wait_for(kNxWaitBound) == std::future_status::ready;
}

TEST(NxMemoryTurns, TurnsAreGivenInTheOrderAskedWhileTheirCostsFitTheBudget)
{
    struct Case {
        const char* name;
        std::size_t held;               // the cost of the turn held first
        std::vector<std::size_t> asked; // then asked for, in this order
        std::size_t servedAtOnce;       // how many of them are served at once
    };
    const Case cases[] = {
        // Honest: lists that fit beside each other do not wait.
        {"two that fit", 100 * kMiB, {100 * kMiB}, 1},
        {"fills the budget exactly", 100 * kMiB, {156 * kMiB}, 1},
        // Past the budget the next waits, and so does every one behind it,
        // even one that would fit: no list is passed over for ever. (The one
        // behind does not fit beside the first once that is served, so the
        // order they are served in is theirs, not the threads'.)
        {"over the room left", 200 * kMiB, {230 * kMiB, 50 * kMiB}, 0},
        // One over the budget waits until nothing is held, and then runs
        // alone.
        {"over the budget alone", 10 * kMiB, {kBudget + kMiB, 10 * kMiB}, 0},
        {"a small one first", 10 * kMiB, {10 * kMiB, kBudget + kMiB}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NxMemoryTurns turns;
        turns.take(c.held);
        std::mutex mutex;
        std::vector<std::size_t> served;
        std::vector<std::future<void>> callers;
        for (std::size_t n = 0; n < c.asked.size(); ++n) {
            const std::size_t cost = c.asked[n];
            callers.push_back(std::async(std::launch::async, [&, n, cost] {
                turns.take(cost);
                std::lock_guard<std::mutex> lock(mutex);
                served.push_back(n);
            }));
            // Each is served, or waits, before the next asks.
            ASSERT_TRUE(nxWaitUntil([&] {
                std::lock_guard<std::mutex> lock(mutex);
                return served.size() + turns.waiting() == n + 1;
            }));
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(served.size(), c.servedAtOnce);
        }
        // The account never went past the budget, or past one turn alone.
        std::size_t largest = c.held;
        for (std::size_t cost : c.asked)
            largest = std::max(largest, cost);
        EXPECT_LE(turns.peak(false), std::max(kBudget, largest));
        // Once the first is given back, and each served one gives its back,
        // all are served, in the order they asked.
        turns.give(c.held);
        for (std::size_t n = 0; n < callers.size(); ++n) {
            ASSERT_TRUE(nxWaitUntil([&] {
                std::lock_guard<std::mutex> lock(mutex);
                return served.size() > n;
            }));
            turns.give(c.asked[served[n]]);
        }
        for (auto& caller : callers)
            EXPECT_TRUE(returned(caller));
        std::vector<std::size_t> order(c.asked.size());
        for (std::size_t n = 0; n < order.size(); ++n)
            order[n] = n;
        EXPECT_EQ(served, order);
        EXPECT_EQ(turns.held(), 0u);
        EXPECT_EQ(turns.waiting(), 0u);
    }
}

TEST(NxMemoryTurnScope, HoldsItsTurnsUntilTheOutermostScopeEndsAndNeverWaitsForItself)
{
    NxMemoryTurns& turns = NxMemoryTurns::Process();
    const std::size_t before = turns.held();
    {
        NxMemoryTurnScope outer;
        NxMemoryTurnScope::Hold(200 * kMiB);
        {
            NxMemoryTurnScope inner;
            // A second turn of the same thread that would not fit beside the
            // first is added to it at once: the thread would otherwise wait
            // for its own turn.
            NxMemoryTurnScope::Hold(200 * kMiB);
        }
        // The inner scope gave nothing back.
        EXPECT_EQ(NxMemoryTurnScope::Held(), 400 * kMiB);
        EXPECT_EQ(turns.held(), before + 400 * kMiB);
    }
    EXPECT_EQ(NxMemoryTurnScope::Held(), 0u);
    EXPECT_EQ(turns.held(), before);
    // Without a scope, nothing would give a turn back: it is given back at
    // once.
    NxMemoryTurnScope::Hold(10 * kMiB);
    EXPECT_EQ(turns.held(), before);
}

} // namespace
