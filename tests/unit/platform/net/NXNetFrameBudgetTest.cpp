// The frame budget's rules: bytes taken as they come, a share per TCP
// address, room left for other addresses, the local socket never held back,
// waits that end when the right bytes come back or the listener stops.
#include "platform/net/NXNetFrameBudget.h"

#include "support/NxWaitFor.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Take = NXNetFrameBudget::Take;

const char* takeName(Take take)
{
    switch (take) {
    case Take::Taken:
        return "taken";
    case Take::NoRoom:
        return "no room";
    case Take::OverShare:
        return "over its share";
    case Take::Stopped:
        return "stopped";
    case Take::Abandoned:
        return "abandoned";
    }
    return "?";
}

// Frames named "<address>.<n>" ("local.<n>" for the local socket's), begun
// when first named, in that order.
class Frames {
public:
    explicit Frames(NXNetFrameBudget& budget) : m_budget(budget) {}
    NXNetFrameBudget::Frame& operator()(const std::string& name, std::size_t announced)
    {
        auto found = m_frames.find(name);
        if (found == m_frames.end()) {
            std::string address = name.substr(0, name.find('.'));
            found = m_frames.emplace(name, m_budget.begin(address == "local" ? "" : address, announced)).first;
        }
        return found->second;
    }

private:
    NXNetFrameBudget& m_budget;
    std::map<std::string, NXNetFrameBudget::Frame> m_frames;
};

// One take (or, with `end`, the end of the frame) and what it must come to.
// A take that finds no room does not wait: its deadline has passed.
struct Step {
    const char* frame;
    std::size_t bytes;
    std::size_t taken;
    Take result;
    bool end = false;
    std::size_t announced = 250; // when the step begins the frame
};

TEST(NXNetFrameBudgetTest, AddressesTakeWithinTheirShareAndLeaveRoomForOthers)
{
    const struct {
        const char* name;
        std::size_t size, share;
        std::vector<Step> steps;
        std::size_t inUse;
        std::size_t smallFrame = 0, kept = 0; // the room kept for small frames
    } cases[] = {
        {"bytes are taken as they come, up to the share",
         1000,
         250,
         {{"a.1", 100, 100, Take::Taken},
          {"a.1", 100, 100, Take::Taken},
          {"a.1", 100, 50, Take::Taken},
          {"a.1", 1, 0, Take::OverShare}},
         250},
        {"the frames of one address share its share, the older keeping what it announced",
         1000,
         250,
         {{"a.1", 100, 100, Take::Taken, false, 200},
          // 100 are kept for the rest of a.1.
          {"a.2", 100, 50, Take::Taken},
          {"a.2", 1, 0, Take::OverShare},
          {"a.1", 100, 100, Take::Taken},
          {"a.1", 1, 0, Take::OverShare},
          {"b.1", 200, 200, Take::Taken},
          {"a.1", 0, 0, Take::Taken, true},
          {"a.2", 300, 200, Take::Taken}},
         450},
        {"four addresses at their share leave room for a fifth",
         1000,
         250,
         {{"a.1", 300, 250, Take::Taken},
          {"b.1", 300, 250, Take::Taken},
          {"c.1", 300, 250, Take::Taken},
          // 250 are free: the fourth may hold no more than stays free.
          {"d.1", 300, 125, Take::Taken},
          {"d.1", 1, 0, Take::NoRoom},
          {"e.1", 10, 10, Take::Taken}},
         885},
        {"one address alone holds at most half of the budget",
         1000,
         1000,
         {{"a.1", 1000, 500, Take::Taken, false, 1000}, {"a.1", 1, 0, Take::NoRoom}, {"b.1", 100, 100, Take::Taken}},
         600},
        {"an ended frame makes room again",
         1000,
         250,
         {{"a.1", 250, 250, Take::Taken},
          {"b.1", 250, 250, Take::Taken},
          {"a.2", 1, 0, Take::OverShare},
          {"b.1", 0, 0, Take::Taken, true},
          {"a.2", 1, 0, Take::OverShare},
          {"a.1", 0, 0, Take::Taken, true},
          {"a.2", 300, 250, Take::Taken}},
         250},
        {"the local socket takes at once, beyond the budget, and TCP waits for it",
         1000,
         250,
         {{"a.1", 200, 200, Take::Taken},
          {"local.1", 1500, 1500, Take::Taken},
          {"b.1", 1, 0, Take::NoRoom},
          {"local.1", 0, 0, Take::Taken, true},
          {"b.1", 1, 1, Take::Taken}},
         201},
        {"a small frame takes from the room kept for small frames, which no larger frame takes",
         1000,
         250,
         {{"local.1", 1000, 1000, Take::Taken},
          {"a.1", 40, 40, Take::Taken, false, 40},
          {"b.1", 1, 0, Take::NoRoom, false, 300},
          {"c.1", 50, 50, Take::Taken, false, 50},
          {"d.1", 50, 10, Take::Taken, false, 50},
          // The kept room held, and none left beside it.
          {"d.1", 1, 0, Take::NoRoom},
          {"a.1", 0, 0, Take::Taken, true},
          {"d.1", 40, 40, Take::Taken}},
         1100,
         50,
         100},
        {"frames that each hold part of what they need never all wait for each other",
         1000,
         250,
         {{"a.1", 100, 100, Take::Taken},
          {"b.1", 100, 100, Take::Taken},
          {"c.1", 100, 100, Take::Taken},
          {"d.1", 100, 100, Take::Taken},
          {"e.1", 100, 100, Take::Taken},
          {"f.1", 100, 100, Take::Taken},
          // 400 are free: after another 100, none of the seven could take
          // the rest of its frame.
          {"g.1", 100, 0, Take::NoRoom},
          {"a.1", 150, 150, Take::Taken},
          {"a.1", 0, 0, Take::Taken, true},
          {"g.1", 100, 100, Take::Taken}},
         600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NXNetFrameBudget budget(c.size, c.share, c.smallFrame, c.kept);
        Frames frames(budget);
        int index = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++index) + ", " + step.frame);
            NXNetFrameBudget::Frame& frame = frames(step.frame, step.announced);
            if (step.end) {
                budget.end(frame);
                continue;
            }
            std::size_t taken = 99999;
            const Take result = budget.take(frame, step.bytes, Clock::now(), taken);
            EXPECT_STREQ(takeName(result), takeName(step.result));
            EXPECT_EQ(taken, step.taken);
        }
        EXPECT_EQ(budget.inUse(), c.inUse);
    }
}

// A take that finds no room waits: held by the share for frames of its own
// address to end, else for frames of any address.
TEST(NXNetFrameBudgetTest, WaitsEndWhenTheRightFramesEnd)
{
    const struct {
        const char* name;
        std::vector<Step> held;
        const char* waiter;
        Take why;
        const char* notHelping; // a frame whose end leaves it waiting; null: none
        const char* helping;    // a frame whose end lets it take
        std::size_t taken;
    } cases[] = {
        {"held by its share",
         {{"a.1", 250, 250, Take::Taken}, {"b.1", 200, 200, Take::Taken}},
         "a.2",
         Take::OverShare,
         "b.1",
         "a.1",
         50},
        {"no room left",
         {{"a.1", 250, 250, Take::Taken},
          {"b.1", 250, 250, Take::Taken},
          {"c.1", 250, 250, Take::Taken},
          {"d.1", 125, 125, Take::Taken, false, 125}},
         "d.2",
         Take::NoRoom,
         nullptr,
         "a.1",
         50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NXNetFrameBudget budget(1000, 250);
        Frames frames(budget);
        std::size_t ignored = 0;
        for (const Step& step : c.held)
            ASSERT_STREQ(takeName(budget.take(frames(step.frame, step.announced), step.bytes, Clock::now(), ignored)),
                         "taken");
        NXNetFrameBudget::Frame& waiter = frames(c.waiter, 50);
        std::promise<Take> told;
        std::future<Take> why = told.get_future();
        std::size_t taken = 0;
        auto waited = std::async(std::launch::async, [&] {
            return budget.take(waiter, 50, Clock::now() + 30s, taken, [&told](Take result) { told.set_value(result); });
        });
        ASSERT_EQ(why.wait_for(kNxWaitBound), std::future_status::ready);
        EXPECT_STREQ(takeName(why.get()), takeName(c.why));
        if (c.notHelping) {
            // The end of another address's frame leaves no room for the
            // waiter: a take of its frame that does not wait finds none.
            budget.end(frames(c.notHelping, 0));
            std::size_t probed = 0;
            EXPECT_STREQ(takeName(budget.take(waiter, 50, Clock::now(), probed)), takeName(c.why));
            EXPECT_EQ(probed, 0u);
            EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout) << "the end of another address's frame";
        }
        budget.end(frames(c.helping, 0));
        ASSERT_EQ(waited.wait_for(kNxWaitBound), std::future_status::ready);
        EXPECT_STREQ(takeName(waited.get()), "taken");
        EXPECT_EQ(taken, c.taken);
    }
}

TEST(NXNetFrameBudgetTest, StopEndsEveryWaitAndEveryLaterTake)
{
    NXNetFrameBudget budget(1000, 250);
    NXNetFrameBudget::Frame first = budget.begin("a", 250);
    std::size_t taken = 0;
    ASSERT_STREQ(takeName(budget.take(first, 250, Clock::now(), taken)), "taken");
    std::promise<void> waiting;
    auto waited = std::async(std::launch::async, [&] {
        NXNetFrameBudget::Frame second = budget.begin("a", 250);
        std::size_t more = 0;
        // A deadline beyond every wait of the test: only the stop ends it.
        return budget.take(second, 1, Clock::now() + 2 * kNxWaitBound, more, [&waiting](Take) { waiting.set_value(); });
    });
    ASSERT_EQ(waiting.get_future().wait_for(kNxWaitBound), std::future_status::ready);
    budget.stop();
    ASSERT_EQ(waited.wait_for(kNxWaitBound), std::future_status::ready);
    EXPECT_STREQ(takeName(waited.get()), "stopped");
    NXNetFrameBudget::Frame later = budget.begin("b", 250);
    EXPECT_STREQ(takeName(budget.take(later, 1, Clock::now() + 60s, taken)), "stopped") << "no wait after the stop";
    budget.end(first);
    EXPECT_EQ(budget.inUse(), 0u) << "what was taken still comes back";
}

} // namespace
