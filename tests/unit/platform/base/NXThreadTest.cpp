// Threads of the base runtime.
#include "platform/base/NXThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

using namespace std::chrono_literals;

namespace {

// Record handed to a detached thread, which owns and frees it.
struct DetachedWork {
    int input;
    std::promise<int> done;
};

void* runDetachedWork(void* argument)
{
    // Ownership is taken first, so the record is freed on return, after the promise has been
    // fulfilled. The future keeps the shared state alive beyond that.
    std::unique_ptr<DetachedWork> work(static_cast<DetachedWork*>(argument));
    work->done.set_value(work->input * 2);
    return nullptr;
}

void* doubleValue(void* argument)
{
    int* value = static_cast<int*>(argument);
    *value *= 2;
    return value;
}

} // namespace

TEST(NXThread, DetachedThreadRunsTheFunctionOnItsArgument)
{
    auto* work = new DetachedWork{21, {}};
    // The future has to be fetched before the thread starts, because the thread may already have
    // freed the record when createDetachedThread returns.
    std::future<int> result = work->done.get_future();
    ASSERT_TRUE(NXThread::createDetachedThread(runDetachedWork, work));
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 42);
}

TEST(NXThread, DetachedThreadWithoutFunctionIsRefused)
{
    int untouched = 1;
    EXPECT_FALSE(NXThread::createDetachedThread(nullptr, &untouched));
}

TEST(NXThread, StartedThreadIsJoinedOnceWithItsResult)
{
    int value = 4;
    NXThread thread(doubleValue, &value);
    EXPECT_FALSE(thread.join()) << "not started yet";
    ASSERT_TRUE(thread.start());
    EXPECT_FALSE(thread.start()) << "a thread starts once";
    void* result = nullptr;
    ASSERT_TRUE(thread.join(&result));
    // doubleValue returns its own argument, so join must hand back that very pointer.
    EXPECT_EQ(result, &value);
    EXPECT_EQ(value, 8);
    EXPECT_FALSE(thread.join());
}

TEST(NXThread, DestructorWaitsForAStartedThread)
{
    int value = 5;
    {
        NXThread thread(doubleValue, &value);
        ASSERT_TRUE(thread.start());
    }
    // Reading the value here needs no other synchronisation: the destructor has waited for the
    // thread, so 5 has become 10.
    EXPECT_EQ(value, 10);
    // Without a function start() refuses, so the destructor has no thread to wait for.
    NXThread none(nullptr, nullptr);
    EXPECT_FALSE(none.start());
}
