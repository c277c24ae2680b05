/*
 * Checks faults that are armed by name, where a set number of check() calls return a chosen code,
 * and pause points, which write a marker file and hold the threads reaching them until the pause
 * is disarmed. Both are reached through static calls and outlive a single test, so the fixtures
 * disarm them in TearDown. The pause tests call the point on threads of their own, wait for the
 * marker as proof of arrival, and then disarm to let the futures become ready. A pause can be
 * armed directly or from the NX_PAUSE_AT environment variable, in the form point@marker.
 */
#include "platform/base/NxFaultInjection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/NxWaitFor.h"
#include "support/TempDirTest.h"
#include "unit/platform/PlatformTestDir.h"

namespace {

class NxFaultInjectionTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a fault left armed does not reach the next test.
    void TearDown() override { NxFaultInjection::disarmAll(); }
};

TEST_F(NxFaultInjectionTest, OffByDefaultAndArmedCallsAreUsedUp)
{
    EXPECT_EQ(NxFaultInjection::check("op"), 0);
    NxFaultInjection::arm("op", 17, 2);
    // Checking another name neither fires nor uses up one of the two armed calls.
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
    // Only one of the 100 armed calls was used; the other 99 are dropped when the scope ends.
    EXPECT_EQ(NxFaultInjection::check("op"), 0);
    NxFaultInjection::arm("op", 0); // a zero code arms nothing
    EXPECT_EQ(NxFaultInjection::check("op"), 0);
}

TEST_F(NxFaultInjectionTest, EachArmedCallFiresOnceAcrossThreads)
{
    NxFaultInjection::arm("op", 9, 1000);
    std::atomic<int> fired{0};
    std::vector<std::thread> threads;
    // Eight threads of 500 calls make 4000 checks against 1000 armed ones. A count that was not
    // taken atomically could fire more often than that.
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

class NxPausePointTest : public TempDirTest {
protected:
    void TearDown() override
    {
        // The pause and the environment variable belong to the process, not to the fixture, so
        // both are cleared.
        NxFaultInjection::disarmPause();
        ::unsetenv("NX_PAUSE_AT");
        TempDirTest::TearDown();
    }

    // Calls the pause point on a thread of its own; the future is ready once
    // the call has returned.
    static std::future<void> reach(const char* point)
    {
        return std::async(std::launch::async, [point] { NxFaultInjection::pausePoint(point); });
    }
    // The long default is for calls that must return. A limit of zero asks only whether the call
    // has returned by now.
    static bool returned(std::future<void>& call, std::chrono::milliseconds within = std::chrono::seconds(30))
    {
        return call.wait_for(within) == std::future_status::ready;
    }
};

TEST_F(NxPausePointTest, APointNotArmedGoesOnAndWritesNoMarker)
{
    auto unarmed = reach("install.committed");
    EXPECT_TRUE(returned(unarmed));
    const std::string marker = m_dir + "/paused";
    NxFaultInjection::armPause("other.point", marker);
    auto elsewhere = reach("install.committed");
    EXPECT_TRUE(returned(elsewhere));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(NxPausePointTest, AnArmedPointWritesItsMarkerAndHoldsEveryThreadThatReachesIt)
{
    const std::string marker = m_dir + "/paused";
    NxFaultInjection::armPause("install.committed", marker);
    auto first = reach("install.committed");
    ASSERT_TRUE(nxWaitForFile(marker, std::chrono::seconds(30)));
    EXPECT_EQ(PlatformTestDir::readLines(marker), std::vector<std::string>{"install.committed"});
    // A second thread writes the marker again and waits beside the first.
    std::filesystem::remove(marker);
    auto second = reach("install.committed");
    ASSERT_TRUE(nxWaitForFile(marker, std::chrono::seconds(30)));
    EXPECT_FALSE(returned(first, std::chrono::milliseconds(0)));
    EXPECT_FALSE(returned(second, std::chrono::milliseconds(0)));
    // Only the marker is left in the directory: no temp file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), std::filesystem::directory_iterator()), 1);

    NxFaultInjection::disarmPause();
    EXPECT_TRUE(returned(first));
    EXPECT_TRUE(returned(second));
    auto after = reach("install.committed");
    EXPECT_TRUE(returned(after));
}

TEST_F(NxPausePointTest, TheEnvironmentArmsAPauseOrNamesWhatIsWrongWithIt)
{
    struct Case {
        const char* value; // nullptr: not set
        bool accepted;
        bool armed;
    };
    // An unset or empty variable is accepted and arms nothing. A value without the @, without a
    // point or without a marker path is refused with a message.
    const Case cases[] = {
        {nullptr, true, false},
        {"", true, false},
        {"install.committed@/tmp/m", true, true},
        {"install.committed", false, false},
        {"@/tmp/m", false, false},
        {"install.committed@", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        if (c.value)
            ::setenv("NX_PAUSE_AT", c.value, 1);
        else
            ::unsetenv("NX_PAUSE_AT");
        // Starts as the opposite of the expected value, so the check passes only if the call
        // writes the flag, also when it refuses the value.
        bool armed = !c.armed;
        std::string error;
        EXPECT_EQ(NxFaultInjection::armPauseFromEnvironment(armed, error), c.accepted);
        EXPECT_EQ(armed, c.armed);
        EXPECT_EQ(error.empty(), c.accepted) << error;
        NxFaultInjection::disarmPause();
    }

    // The table only looks at the parsing; this part shows that a pause armed from the environment
    // really holds a thread.
    const std::string marker = m_dir + "/from-environment";
    ::setenv("NX_PAUSE_AT", ("install.committed@" + marker).c_str(), 1);
    bool armed = false;
    std::string error;
    ASSERT_TRUE(NxFaultInjection::armPauseFromEnvironment(armed, error)) << error;
    auto paused = reach("install.committed");
    EXPECT_TRUE(nxWaitForFile(marker, std::chrono::seconds(30)));
    NxFaultInjection::disarmPause();
    EXPECT_TRUE(returned(paused));
}

} // namespace
