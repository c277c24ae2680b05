// Semaphores and critical sections: counting, recursion and the owner record.
#include "platform/base/NxCriticalSection.h"
#include "platform/base/NxSemaphore.h"
#include "support/NxWaitFor.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Whether a call running on its own thread has returned within `limit`.
bool returnsWithin(std::future<void>& call, std::chrono::milliseconds limit)
{
    // A false result only means the time ran out: the call goes on. The futures here come from
    // std::async, whose future blocks in its destructor until the call ends, so a test has to let
    // its waiters go before it returns.
    return call.wait_for(limit) == std::future_status::ready;
}

// Result of `call` run on another thread.
template <typename Call>
auto onOtherThread(Call call)
{
    // get() comes back only after the call has finished, so its effects are complete on return.
    // The new thread has an identity of its own, which is what makes a recursive lock treat it as
    // a stranger.
    return std::async(std::launch::async, call).get();
}

// Whether another thread could enter the section now (it leaves it again).
bool otherThreadCanEnter(NxCriticalSection& section)
{
    return onOtherThread([&] {
        // enter(false) tries once instead of waiting, so the probe cannot hang on a held section.
        // The leave has to happen on this same thread, because a leave by a non-holder changes
        // nothing.
        const bool entered = section.enter(false);
        if (entered)
            section.leave();
        return entered;
    });
}

} // namespace

TEST(NxSemaphore, WaitBlocksUntilAUnitIsReleased)
{
    NxSemaphore sem(2);
    sem.wait();
    sem.wait();
    // Both units are taken by now, so this third wait has to block.
    auto third = std::async(std::launch::async, [&] { sem.wait(); });
    EXPECT_FALSE(returnsWithin(third, 100ms));
    sem.release(0);  // nothing
    sem.release(-3); // nothing
    EXPECT_FALSE(returnsWithin(third, 50ms));
    sem.release(1);
    EXPECT_TRUE(returnsWithin(third, kNxWaitBound));
}

TEST(NxSemaphore, ReleaseOfSeveralUnitsLetsAsManyWaitersGo)
{
    NxSemaphore sem(0);
    std::future<void> waiters[3];
    // No check that the three threads have arrived is needed: the released units are counted, so a
    // thread that comes late still finds one.
    for (auto& w : waiters)
        w = std::async(std::launch::async, [&] { sem.wait(); });
    sem.release(3);
    for (auto& w : waiters)
        EXPECT_TRUE(returnsWithin(w, kNxWaitBound));
}

// Waiters are served in the order they came, the first line's before the
// second's, whatever order the threads wake in; the second line is served
// once the first is empty, and a plain wait() stands in the second line.
TEST(NxSemaphore, WaitersAreServedInTheOrderTheyCameFirstLineFirst)
{
    // The only unit is taken right away, so each arrival below has to queue and the order of
    // service depends on the lines alone.
    NxSemaphore sem(1);
    sem.wait();
    std::mutex mutex;
    std::vector<std::string> served;
    struct Arrival {
        const char* name;
        std::optional<NxSemaphoreLine> line;
    };
    const Arrival arrivals[] = {{"second-1", NxSemaphoreLine::Second},
                                {"plain-2", std::nullopt},
                                {"first-1", NxSemaphoreLine::First},
                                {"second-3", NxSemaphoreLine::Second},
                                {"first-2", NxSemaphoreLine::First}};
    std::vector<std::future<void>> waiters;
    int arrived = 0;
    for (const Arrival& arrival : arrivals) {
        // The arrival is copied into the thread, while the semaphore, the mutex and the list are
        // shared by reference.
        waiters.push_back(std::async(std::launch::async, [&, arrival] {
            if (arrival.line)
                sem.wait(*arrival.line);
            else
                sem.wait();
            {
                std::lock_guard<std::mutex> lock(mutex);
                served.push_back(arrival.name);
            }
            // The name is recorded before the unit is passed on. With a single unit going round,
            // the next waiter cannot record itself earlier, so the list shows the order of
            // service.
            sem.release(1);
        }));
        // Each one waits before the next comes.
        ASSERT_TRUE(nxWaitUntil([&] { return sem.waiting() == arrived + 1; }));
        ++arrived;
    }
    EXPECT_EQ(sem.waiting(NxSemaphoreLine::First), 2);
    // The plain wait() is counted here too: second-1, plain-2 and second-3.
    EXPECT_EQ(sem.waiting(NxSemaphoreLine::Second), 3);
    // One unit is enough for all five waiters, since each gives it back after its turn.
    sem.release(1);
    for (auto& waiter : waiters)
        EXPECT_TRUE(returnsWithin(waiter, kNxWaitBound));
    // first-1 arrived third and first-2 fifth, yet both go ahead of second-1, which arrived first.
    // Within each line the order of arrival holds.
    EXPECT_EQ(served, (std::vector<std::string>{"first-1", "first-2", "second-1", "plain-2", "second-3"}));
    // The unit is free again, and nobody waits: the next caller takes it at
    // once.
    EXPECT_EQ(sem.waiting(), 0);
    auto next = std::async(std::launch::async, [&] { sem.wait(NxSemaphoreLine::Second); });
    EXPECT_TRUE(returnsWithin(next, kNxWaitBound));
}

TEST(NxSemaphore, NegativeCountStartsEmpty)
{
    // The start value counts as 0, not as a debt of four: if it stayed at -4, the single release
    // below would only bring it to -3 and the waiter would remain blocked.
    NxSemaphore sem(-4);
    auto waiter = std::async(std::launch::async, [&] { sem.wait(); });
    EXPECT_FALSE(returnsWithin(waiter, 100ms));
    sem.release(1);
    EXPECT_TRUE(returnsWithin(waiter, kNxWaitBound));
}

TEST(NXSimpleDBSem, ReleaseReturnsExactlyOneUnitWhateverTheCount)
{
    NXSimpleDBSem sem(0);
    // The argument is 5, but only one unit becomes available: the first waiter takes it and the
    // second blocks until the next release.
    sem.release(5);
    auto first = std::async(std::launch::async, [&] { sem.wait(); });
    EXPECT_TRUE(returnsWithin(first, kNxWaitBound));
    auto second = std::async(std::launch::async, [&] { sem.wait(); });
    EXPECT_FALSE(returnsWithin(second, 150ms)) << "release(5) made more than one unit available";
    sem.release(1);
    EXPECT_TRUE(returnsWithin(second, kNxWaitBound));
}

TEST(NxCriticalSection, IsRecursiveForItsHolderAndExcludesOthers)
{
    NxCriticalSection section;
    ASSERT_TRUE(section.enter(true));
    ASSERT_TRUE(section.enter(false)); // same thread enters again
    EXPECT_FALSE(otherThreadCanEnter(section));

    // Two entries need two leaves, so one is still outstanding after this.
    section.leave();
    EXPECT_FALSE(otherThreadCanEnter(section)) << "one entry is still held";

    onOtherThread([&] { section.leave(); }); // a non-holder changes nothing
    EXPECT_FALSE(otherThreadCanEnter(section));

    section.leave();
    EXPECT_TRUE(otherThreadCanEnter(section));
}

TEST(NxCriticalSection, WaitingEnterGetsTheSectionWhenLeft)
{
    NxCriticalSection section;
    section.enter(true);
    auto waiter = std::async(std::launch::async, [&] {
        section.enter(true);
        section.leave();
    });
    EXPECT_FALSE(returnsWithin(waiter, 100ms));
    section.leave();
    EXPECT_TRUE(returnsWithin(waiter, kNxWaitBound));
}

TEST(NxCriticalSectionLock, HoldsTheSectionForItsScope)
{
    NxCriticalSection section;
    {
        NxCriticalSectionLock lock(&section);
        EXPECT_FALSE(otherThreadCanEnter(section));
    }
    EXPECT_TRUE(otherThreadCanEnter(section));
}

TEST(NxCriticalSectionLock, OnNullNeitherEntersNorLeaves)
{
    NxCriticalSection section;
    section.enter(true);
    {
        NxCriticalSectionLock lock(nullptr);
    }
    // A leave on scope exit would have released our entry.
    EXPECT_FALSE(otherThreadCanEnter(section));
    section.leave();
}

TEST(GetCurrentThreadId, IsThePthreadSelfValueOfTheCaller)
{
    EXPECT_EQ(GetCurrentThreadId(), static_cast<long>(pthread_self()));
    // The calling thread is alive while the other one runs, so the two cannot have the same id.
    EXPECT_NE(onOtherThread([] { return GetCurrentThreadId(); }), GetCurrentThreadId());
}

TEST(FXCriticalSection, NestedLockNeedsTwoUnlocksAndLosesItsOwnerOnTheFirst)
{
    FXCriticalSection cs;
    // The owner record is compared as 32 bits, so the thread id is narrowed in the same way before
    // the comparison.
    const auto me = static_cast<std::uint32_t>(GetCurrentThreadId());
    EXPECT_EQ(cs.GetLockOwner(), 0u);

    cs.Lock();
    cs.Lock();
    EXPECT_EQ(cs.GetLockOwner(), me);

    cs.Unlock();
    // An owner of 0 therefore does not mean that the section is free: the first unlock clears the
    // record while one lock is still held, as the failed try from another thread shows.
    EXPECT_EQ(cs.GetLockOwner(), 0u);
    EXPECT_FALSE(onOtherThread([&] { return cs.TryLock(); })) << "still held once";

    cs.Unlock();
    EXPECT_TRUE(onOtherThread([&] {
        const bool taken = cs.TryLock();
        const bool ownerIsTaker = cs.GetLockOwner() == static_cast<std::uint32_t>(GetCurrentThreadId());
        // Unlocks on the thread that took the lock, and only if it did take it.
        if (taken)
            cs.Unlock();
        return taken && ownerIsTaker;
    }));
}

TEST(FXCriticalSection, TimedTryLockWaitsAtMostTheSpan)
{
    FXCriticalSection cs;
    cs.Lock();
    const auto started = std::chrono::steady_clock::now();
    // Tried from another thread, because the holder itself would simply nest. The span is 200 ms,
    // written in the units of CTimeInterval.
    EXPECT_FALSE(onOtherThread([&] { return cs.TryLock(CTimeInterval(200 * CTimeInterval::kUnitsPerMillisecond)); }));
    const auto waited = std::chrono::steady_clock::now() - started;
    // The lower bound is 10 ms short of the span, which leaves some room for timer rounding.
    // Starting the thread is measured too, but that can only lengthen the time.
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, kNxWaitBound);
    cs.Unlock();
}
