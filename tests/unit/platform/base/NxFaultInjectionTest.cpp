#include "platform/base/NxFaultInjection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class NxFaultInjectionTest : public ::testing::Test {
protected:
    void TearDown() override { NxFaultInjection::disarmAll(); }
};

TEST_F(NxFaultInjectionTest, OffByDefaultAndArmedCallsAreUsedUp)
{
    EXPECT_EQ(NxFaultInjection::check("op"), 0);
    NxFaultInjection::arm("op", 17, 2);
    EXPECT_EQ(NxFaultInjection::check("other"), 0);
    EXPECT_EQ(NxFaultInjection::check("op"), 17);
    EXPECT_EQ(NxFaultInjection::check("op"), 17);
    EXPECT_EQ(NxFaultInjection::check("op"), 0);
}

TEST_F(NxFaultInjectionTest, ScopedArmDisarmsAtTheEndOfItsScope)
{
    {
        NxFaultInjection::ScopedArm arm("op", 5, 100);
        EXPECT_EQ(NxFaultInjection::check("op"), 5);
    }
    EXPECT_EQ(NxFaultInjection::check("op"), 0);
    NxFaultInjection::arm("op", 0); // a zero code arms nothing
    EXPECT_EQ(NxFaultInjection::check("op"), 0);
}

TEST_F(NxFaultInjectionTest, EachArmedCallFiresOnceAcrossThreads)
{
    NxFaultInjection::arm("op", 9, 1000);
    std::atomic<int> fired{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                if (NxFaultInjection::check("op") == 9)
                    ++fired;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(fired, 1000);
}

} // namespace
