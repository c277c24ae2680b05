// The caps on lines about refused requests, per address and in all, with
// their minutes and summary (EvRefusedLogCap), and the hold of one remote
// request's lines on real log files (EvRequestLogHold).
#include "platform/log/EvRequestLog.h"

#include "platform/log/EvDebug.h"
#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A cap whose minutes run on a clock the test moves.
struct ManualCap {
    EvRefusedLogCap::Clock::time_point at{};
    EvRefusedLogCap cap{[this] { return at; }};
};

constexpr EvRefusedLogCapSettings kCaps{.maxLinesPerAddress = 10, .maxLines = 25};

TEST(EvRefusedLogCapTest, LinesAreTakenWithinTheAddresssCapAndTheCapOfAllUntilTheMinuteEnds)
{
    ManualCap manual;
    const struct {
        const char* address;
        std::size_t units;
        bool taken;
    } steps[] = {
        {"192.0.2.1", 6, true},  {"192.0.2.1", 5, false}, // 11 from one address
        {"192.0.2.1", 4, true},                           // 10: the address's cap
        {"192.0.2.2", 10, true}, {"192.0.2.3", 6, false}, // 26 in all
        {"192.0.2.3", 5, true},                           // 25: the cap of all
        {"192.0.2.4", 1, false}, {"192.0.2.1", 1, false},
    };
    std::uint64_t minute = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.address) + " " + std::to_string(step.units));
        EXPECT_EQ(manual.cap.Take(step.address, step.units, kCaps, minute), step.taken);
    }
    // Just before the minute's end, nothing more; at its end, room again.
    manual.at += EvRefusedLogCap::kMinute - 1ms;
    EXPECT_FALSE(manual.cap.Take("192.0.2.4", 1, kCaps, minute));
    manual.at += 1ms;
    EXPECT_TRUE(manual.cap.Take("192.0.2.1", 10, kCaps, minute));
    EXPECT_TRUE(manual.cap.Take("192.0.2.4", 10, kCaps, minute));
}

TEST(EvRefusedLogCapTest, RoomGivenBackCountsOnlyWithinTheMinuteItWasTaken)
{
    ManualCap manual;
    std::uint64_t first = 0;
    ASSERT_TRUE(manual.cap.Take("192.0.2.1", 10, kCaps, first));
    manual.cap.GiveBack("192.0.2.1", 10, first);
    std::uint64_t again = 0;
    ASSERT_TRUE(manual.cap.Take("192.0.2.1", 10, kCaps, again)) << "the room given back is free";
    EXPECT_EQ(again, first);

    manual.at += EvRefusedLogCap::kMinute;
    std::uint64_t next = 0;
    ASSERT_TRUE(manual.cap.Take("192.0.2.1", 5, kCaps, next));
    EXPECT_NE(next, first);
    manual.cap.GiveBack("192.0.2.1", 10, first);
    EXPECT_FALSE(manual.cap.Take("192.0.2.1", 6, kCaps, next)) << "room of an ended minute was given back";
}

TEST(EvRefusedLogCapTest, AddressesBeyondThoseCountedApartShareOneCount)
{
    ManualCap manual;
    const EvRefusedLogCapSettings caps{.maxLinesPerAddress = 1, .maxLines = 1u << 30};
    std::uint64_t minute = 0;
    for (std::size_t i = 0; i < EvRefusedLogCap::kMaxAddresses; ++i)
        ASSERT_TRUE(
            manual.cap.Take("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), 1, caps, minute));
    EXPECT_TRUE(manual.cap.Take("10.99.0.1", 1, caps, minute));
    EXPECT_FALSE(manual.cap.Take("10.99.0.2", 1, caps, minute)) << "a further address counts with the first beyond";
    EXPECT_FALSE(manual.cap.Take("10.0.0.0", 1, caps, minute)) << "an address counted apart keeps its count";
}

TEST(EvRefusedLogCapTest, TheSummarySaysOnceAMinuteHowManyLinesOfHowManyRequestsWereLeftOutAndFromWhere)
{
    ManualCap manual;
    std::uint64_t minute = 0;
    manual.cap.Take("192.0.2.1", 1, kCaps, minute);
    EXPECT_EQ(manual.cap.EndMinute(), "") << "nothing left out, no summary";

    manual.cap.LeftOut("192.0.2.1", 13, nullptr);
    manual.cap.LeftOut("192.0.2.1", 13, nullptr);
    manual.cap.LeftOut("2001:db8:1::/64", 40, nullptr);
    // Not due before its minute has run; due at its end.
    manual.at += EvRefusedLogCap::kMinute - 1ms;
    manual.cap.EndMinuteIfDue();
    manual.cap.Take("192.0.2.9", 1, kCaps, minute); // the summary's caps
    EXPECT_EQ(manual.cap.EndMinute(),
              "Lines about refused or unchecked requests past the log's caps (10 a minute per address, 25 in all) "
              "were left out in the last minute: 66 lines of 3 requests; from 2001:db8:1::/64 (40 lines of 1 "
              "requests), 192.0.2.1 (26 lines of 2 requests)");
    EXPECT_EQ(manual.cap.EndMinute(), "") << "one summary per minute";

    // Beyond the addresses a summary names, the rest are counted together.
    const std::size_t addresses = EvRefusedLogCap::kNamedInSummary + 3;
    for (std::size_t i = 0; i < addresses; ++i)
        manual.cap.LeftOut("192.0.2." + std::to_string(10 + i), 20 - i, nullptr);
    const std::string summary = manual.cap.EndMinute();
    EXPECT_NE(summary.find("; from 192.0.2.10 (20 lines of 1 requests), 192.0.2.11 (19 lines"), std::string::npos)
        << summary;
    EXPECT_NE(summary.find("192.0.2.17 (13 lines of 1 requests), other addresses (33 lines of 3 requests)"),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("192.0.2.18"), std::string::npos) << summary;
}

// ---- The hold of a request's lines, on real log files

__attribute__((format(printf, 3, 4))) void logLine(EvDebug& log, int level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log.handleMsgEventDebug_NEW(level, "", -1, 0, "", format, args);
    va_end(args);
}

class EvRequestLogHoldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EvDebug::Configure(dir.path(), 1);
        ASSERT_TRUE(log.initialize(&file, EvDebug::getLogId("Requests"), 0, false, ""));
    }
    void TearDown() override
    {
        log.CloseLogFile(true);
        EvDebug::Configure("", 1);
    }
    // The texts of the log's lines (after the time, ids, level and job id).
    std::vector<std::string> texts()
    {
        EvDebug::FlushAll();
        std::vector<std::string> out;
        for (const std::string& line : PlatformTestDir::readLines(dir.file("Requests.log"))) {
            std::size_t at = 0;
            for (int blank = 0; blank < 6 && at != std::string::npos; ++blank)
                at = line.find(' ', at + 1);
            out.push_back(at == std::string::npos ? line : line.substr(at + 1));
        }
        return out;
    }
    // Writes `count` lines "<tag> <n>" at level 0.
    void request(const char* tag, std::size_t count)
    {
        for (std::size_t n = 0; n < count; ++n)
            logLine(log, 0, "%s %zu", tag, n);
    }
    std::size_t linesOf(const char* tag)
    {
        std::size_t found = 0;
        for (const std::string& text : texts())
            found += text.rfind(std::string(tag) + " ", 0) == 0 ? 1 : 0;
        return found;
    }

    PlatformTestDir dir;
    EvDebugFileInstance file;
    EvDebug log;
    ManualCap manual;
};

TEST_F(EvRequestLogHoldTest, ARemoteRequestsLinesWaitForItsOutcomeAndARefusedOnesStayWithinTheCaps)
{
    // Each request writes three lines; an address may write one refused
    // request a minute, all addresses two.
    const EvRefusedLogCapSettings caps{.maxLinesPerAddress = 4, .maxLines = 7};
    enum Outcome { Succeeded, Refused, NeverSettled };
    const struct {
        const char* tag;
        const char* address;
        Outcome outcome;
        bool written;
    } cases[] = {
        {"a-refused-1", "192.0.2.1", Refused, true},
        {"a-refused-2", "192.0.2.1", Refused, false},  // past the address's cap
        {"a-succeeded", "192.0.2.1", Succeeded, true}, // successes are not capped
        {"b-unsettled", "192.0.2.2", NeverSettled, true},
        {"c-refused", "192.0.2.3", Refused, false}, // past the cap of all
        {"local-refused", "", Refused, true},       // the local socket
        {"c-succeeded", "192.0.2.3", Succeeded, true},
        {"b-refused", "192.0.2.2", NeverSettled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        {
            EvRequestLogHold hold(c.address, manual.cap, caps);
            request(c.tag, 3);
            EXPECT_EQ(linesOf(c.tag), *c.address ? 0u : 3u) << "a remote request's lines wait for its outcome";
            if (c.outcome != NeverSettled) {
                hold.Settle(c.outcome == Refused);
                logLine(log, 0, "after-%s", c.tag);
            }
        }
        EXPECT_EQ(linesOf(c.tag), c.written ? 3u : 0u);
    }
    const std::vector<std::string> all = texts();
    EXPECT_EQ(std::count(all.begin(), all.end(), "after-a-refused-2"), 1) << "lines after the outcome go straight";
    const std::string summary = manual.cap.EndMinute();
    EXPECT_NE(summary.find("left out in the last minute: 9 lines of 3 requests; from 192.0.2.1 (3 lines of 1 "
                           "requests), 192.0.2.2 (3 lines of 1 requests), 192.0.2.3 (3 lines of 1 requests)"),
              std::string::npos)
        << summary;
    EXPECT_EQ(texts().back(), summary) << "the summary is written to the log of the lines left out";
}

// A hold keeps a bounded part of a request: past its bound it writes what it
// keeps with room taken from the caps, and gives that room back when the
// request succeeds; with the caps full it leaves the lines out, and a request
// that then succeeds says how many.
TEST_F(EvRequestLogHoldTest, AHoldPastItsBoundWritesWithinTheCapsOrLeavesOut)
{
    const std::size_t kept = EvRequestLogHold::kMaxLines;
    const EvRefusedLogCapSettings caps{.maxLinesPerAddress = kept + 10, .maxLines = 1u << 20};
    std::uint64_t minute = 0;
    {
        EvRequestLogHold hold("192.0.2.1", manual.cap, caps);
        request("long", kept);
        EXPECT_EQ(linesOf("long"), 0u);
        request("more", 1);
        EXPECT_EQ(linesOf("long"), kept) << "past the bound, what is kept is written";
        EXPECT_EQ(linesOf("more"), 1u);
        EXPECT_FALSE(manual.cap.Take("192.0.2.1", 10, caps, minute)) << "with room taken from the address's cap";
        request("end", 2);
        hold.Settle(false);
    }
    EXPECT_EQ(linesOf("end"), 2u);
    EXPECT_TRUE(manual.cap.Take("192.0.2.1", kept + 10, caps, minute)) << "a success gives its room back";

    // The address's cap is full now.
    {
        EvRequestLogHold hold("192.0.2.1", manual.cap, caps);
        request("dropped", kept + 1);
        request("last", 1);
        hold.Settle(false);
    }
    EXPECT_EQ(linesOf("dropped"), 0u);
    EXPECT_EQ(linesOf("last"), 1u) << "what is kept at the outcome of a success is written";
    const std::vector<std::string> all = texts();
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         std::to_string(kept + 1) +
                             " earlier lines of this request from 192.0.2.1 were left out: the lines about refused or "
                             "unchecked requests from its address, or from all addresses, were past the log's caps "
                             "when they came"),
              1);
    EXPECT_EQ(manual.cap.EndMinute(), "") << "a success is not counted in the summary";

    // One line longer than the hold's bound goes at once, counted by its
    // length.
    const std::string large(EvRequestLogHold::kMaxBytes + 1, 'x');
    const EvRefusedLogCapSettings small{.maxLinesPerAddress = large.size() / kEvLogCapLineUnit, .maxLines = 1u << 20};
    {
        EvRequestLogHold hold("192.0.2.5", manual.cap, small);
        logLine(log, 0, "large %s", large.c_str());
        hold.Settle(true);
    }
    EXPECT_EQ(linesOf("large"), 0u) << "its units are past the address's cap";
    EXPECT_NE(manual.cap.EndMinute().find("from 192.0.2.5 (1 lines of 1 requests)"), std::string::npos);
}

TEST_F(EvRequestLogHoldTest, HoldsDoNotNest)
{
    const EvRefusedLogCapSettings caps{.maxLinesPerAddress = 1, .maxLines = 1};
    {
        EvRequestLogHold outer("192.0.2.1", manual.cap, caps);
        {
            EvRequestLogHold inner("192.0.2.2", manual.cap, caps);
            request("inner", 2);
            inner.Settle(false);
        }
        EXPECT_EQ(linesOf("inner"), 0u) << "the inner request's lines are the outer one's";
        outer.Settle(true);
    }
    EXPECT_EQ(linesOf("inner"), 0u);
    EXPECT_NE(manual.cap.EndMinute().find("from 192.0.2.1 (2 lines of 1 requests)"), std::string::npos);
}

} // namespace
