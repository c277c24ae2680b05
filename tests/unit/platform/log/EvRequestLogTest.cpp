// The caps on lines about the requests of peers with no checked identity,
// per address and in all, with their minutes and summary
// (EvUnidentifiedLogCap), and the hold of one remote request's lines on real
// log files (EvRequestLogHold).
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
    EvUnidentifiedLogCap::Clock::time_point at{};
    EvUnidentifiedLogCap cap{[this] { return at; }};
};

constexpr EvUnidentifiedLogCapSettings kCaps{.maxLinesPerAddress = 10, .maxLines = 25};

// Room is taken while the address's count and the count of all are below
// their caps, and counts in full: one take may pass the caps, none follows.
TEST(EvUnidentifiedLogCapTest, RoomIsTakenWhileTheCountsAreBelowTheCapsAndCountsInFullUntilTheMinuteEnds)
{
    ManualCap manual;
    const struct {
        const char* address;
        std::size_t units;
        bool taken;
    } steps[] = {
        {"192.0.2.1", 6, true},                           // 6 from one address
        {"192.0.2.1", 5, true},                           // 11: below the address's cap when taken
        {"192.0.2.1", 1, false},                          // past it
        {"192.0.2.2", 9, true},  {"192.0.2.2", 1, true},  // 10: the address's cap; 21 in all
        {"192.0.2.2", 1, false}, {"192.0.2.3", 30, true}, // 51: below the cap of all when taken
        {"192.0.2.4", 1, false}, {"192.0.2.3", 1, false},
    };
    std::uint64_t minute = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.address) + " " + std::to_string(step.units));
        EXPECT_EQ(manual.cap.Take(step.address, step.units, kCaps, minute), step.taken);
    }
    // Just before the minute's end, nothing more; at its end, room again.
    manual.at += EvUnidentifiedLogCap::kMinute - 1ms;
    EXPECT_FALSE(manual.cap.Take("192.0.2.4", 1, kCaps, minute));
    manual.at += 1ms;
    EXPECT_TRUE(manual.cap.Take("192.0.2.1", 10, kCaps, minute));
    EXPECT_TRUE(manual.cap.Take("192.0.2.4", 10, kCaps, minute));
}

TEST(EvUnidentifiedLogCapTest, RoomGivenBackCountsOnlyWithinTheMinuteItWasTaken)
{
    ManualCap manual;
    std::uint64_t first = 0;
    ASSERT_TRUE(manual.cap.Take("192.0.2.1", 10, kCaps, first));
    manual.cap.GiveBack("192.0.2.1", 10, first);
    std::uint64_t again = 0;
    ASSERT_TRUE(manual.cap.Take("192.0.2.1", 10, kCaps, again)) << "the room given back is free";
    EXPECT_EQ(again, first);

    manual.at += EvUnidentifiedLogCap::kMinute;
    std::uint64_t next = 0;
    ASSERT_TRUE(manual.cap.Take("192.0.2.1", 10, kCaps, next));
    EXPECT_NE(next, first);
    manual.cap.GiveBack("192.0.2.1", 10, first);
    EXPECT_FALSE(manual.cap.Take("192.0.2.1", 1, kCaps, next)) << "room of an ended minute was given back";
}

TEST(EvUnidentifiedLogCapTest, AddressesBeyondThoseCountedApartShareOneCount)
{
    ManualCap manual;
    const EvUnidentifiedLogCapSettings caps{.maxLinesPerAddress = 1, .maxLines = 1u << 30};
    std::uint64_t minute = 0;
    for (std::size_t i = 0; i < EvUnidentifiedLogCap::kMaxAddresses; ++i)
        ASSERT_TRUE(
            manual.cap.Take("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), 1, caps, minute));
    EXPECT_TRUE(manual.cap.Take("10.99.0.1", 1, caps, minute));
    EXPECT_FALSE(manual.cap.Take("10.99.0.2", 1, caps, minute)) << "a further address counts with the first beyond";
    EXPECT_FALSE(manual.cap.Take("10.0.0.0", 1, caps, minute)) << "an address counted apart keeps its count";
}

TEST(EvUnidentifiedLogCapTest, TheSummarySaysOnceAMinuteHowManyLinesOfHowManyRequestsWereLeftOutAndFromWhere)
{
    ManualCap manual;
    std::uint64_t minute = 0;
    manual.cap.Take("192.0.2.1", 1, kCaps, minute);
    EXPECT_EQ(manual.cap.EndMinute(), "") << "nothing left out, no summary";

    manual.cap.LeftOut("192.0.2.1", 13, nullptr);
    manual.cap.LeftOut("192.0.2.1", 13, nullptr);
    manual.cap.LeftOut("2001:db8:1::/64", 40, nullptr);
    // Not due before its minute has run; due at its end.
    manual.at += EvUnidentifiedLogCap::kMinute - 1ms;
    manual.cap.EndMinuteIfDue();
    manual.cap.Take("192.0.2.9", 1, kCaps, minute); // the summary's caps
    EXPECT_EQ(manual.cap.EndMinute(),
              "Lines about requests of peers with no checked identity past the log's caps (10 a minute per address, "
              "25 in all) "
              "were left out in the last minute: 66 lines of 3 requests; from 2001:db8:1::/64 (40 lines of 1 "
              "requests), 192.0.2.1 (26 lines of 2 requests)");
    EXPECT_EQ(manual.cap.EndMinute(), "") << "one summary per minute";

    // Beyond the addresses a summary names, the rest are counted together.
    const std::size_t addresses = EvUnidentifiedLogCap::kNamedInSummary + 3;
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

// One table of requests by the identity of their peer and their answer: a
// request whose peer was identified is written whole, one whose peer nothing
// identified is written whole while the caps have room, whatever its answer.
TEST_F(EvRequestLogHoldTest, ARequestIsWrittenWholeOnceItsPeerIsIdentifiedElseWhileTheCapsHaveRoomWhateverItsAnswer)
{
    // Each request writes three lines, more than an address's cap of two:
    // an address's first request of an unidentified peer is written whole
    // all the same, its second is past its cap; all addresses write two
    // (six lines), then the cap of all (five) is passed.
    const EvUnidentifiedLogCapSettings caps{.maxLinesPerAddress = 2, .maxLines = 5};
    enum Identity { Unidentified, IdentifiedAfterItsLines, IdentifiedFirst };
    const struct {
        const char* tag;
        const char* address;
        Identity identity;
        bool settled;
        bool written;
    } cases[] = {
        {"a-refused", "192.0.2.1", Unidentified, true, true},
        {"a-answered", "192.0.2.1", Unidentified, true, false}, // a success too: past the address's cap
        {"a-logged-in", "192.0.2.1", IdentifiedAfterItsLines, true, true},
        {"a-token", "192.0.2.1", IdentifiedFirst, true, true},
        {"b-unsettled", "192.0.2.2", Unidentified, false, true},
        {"c-answered", "192.0.2.3", Unidentified, true, false}, // past the cap of all
        {"local-refused", "", Unidentified, true, true},        // the local socket
        {"c-credential", "192.0.2.3", IdentifiedAfterItsLines, true, true},
        {"b-unsettled-2", "192.0.2.2", Unidentified, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        {
            EvRequestLogHold hold(c.address, manual.cap, caps);
            EXPECT_EQ(hold.PeerUnidentified(), *c.address != '\0');
            if (c.identity == IdentifiedFirst)
                EvRequestLogHold::PeerIdentified();
            request(c.tag, 3);
            EXPECT_EQ(linesOf(c.tag), *c.address && c.identity != IdentifiedFirst ? 0u : 3u)
                << "an unidentified remote peer's lines wait";
            if (c.identity == IdentifiedAfterItsLines) {
                EvRequestLogHold::PeerIdentified();
                EXPECT_EQ(linesOf(c.tag), 3u) << "written once its peer is identified";
            }
            EXPECT_EQ(hold.PeerUnidentified(), *c.address && c.identity == Unidentified);
            if (c.settled) {
                hold.Settle();
                logLine(log, 0, "after-%s", c.tag);
            }
        }
        EXPECT_EQ(linesOf(c.tag), c.written ? 3u : 0u);
    }
    const std::vector<std::string> all = texts();
    EXPECT_EQ(std::count(all.begin(), all.end(), "after-a-answered"), 1) << "lines after the outcome go straight";
    const std::string summary = manual.cap.EndMinute();
    EXPECT_NE(summary.find("left out in the last minute: 9 lines of 3 requests; from 192.0.2.1 (3 lines of 1 "
                           "requests), 192.0.2.2 (3 lines of 1 requests), 192.0.2.3 (3 lines of 1 requests)"),
              std::string::npos)
        << summary;
    EXPECT_EQ(texts().back(), summary) << "the summary is written to the log of the lines left out";
    // Nothing happens without a hold.
    EvRequestLogHold::PeerIdentified();
    request("no-hold", 1);
    EXPECT_EQ(linesOf("no-hold"), 1u);
}

// A request whose peer is identified keeps every line however long it has
// waited while the caps were full, minute after minute, and however many
// lines it writes once identified.
TEST_F(EvRequestLogHoldTest, AnIdentifiedRequestKeepsEveryLineAfterALongWaitWhileTheCapsAreFull)
{
    const EvUnidentifiedLogCapSettings caps{.maxLinesPerAddress = 5, .maxLines = 10};
    std::uint64_t minute = 0;
    auto fillTheCaps = [&] {
        ASSERT_TRUE(manual.cap.Take("192.0.2.1", 5, caps, minute));
        ASSERT_TRUE(manual.cap.Take("192.0.2.2", 5, caps, minute));
    };
    ASSERT_NO_FATAL_FAILURE(fillTheCaps());
    EvRequestLogHold hold("192.0.2.1", manual.cap, caps);
    request("start", 4); // its dump, its sender
    for (int minutes = 0; minutes < 10; ++minutes) {
        manual.at += EvUnidentifiedLogCap::kMinute;
        ASSERT_NO_FATAL_FAILURE(fillTheCaps()); // the flood goes on
        request("waiting", 1);
    }
    EXPECT_EQ(linesOf("start"), 0u);
    EvRequestLogHold::PeerIdentified(); // its login held at last
    EXPECT_EQ(linesOf("start"), 4u);
    EXPECT_EQ(linesOf("waiting"), 10u);
    request("answer", EvRequestLogHold::kMaxLines + 10);
    EXPECT_EQ(linesOf("answer"), EvRequestLogHold::kMaxLines + 10) << "past the hold's bound, nothing is capped";
    hold.Settle();
    EXPECT_EQ(manual.cap.EndMinute(), "") << "nothing left out";
}

// Until its peer is identified a hold keeps a bounded start of the request:
// a line past the bound takes room from the caps for what is kept and is
// written with it while the caps have room, room given back when the peer is
// then identified; with the caps full, the further line is left out and the
// start stays kept.
TEST_F(EvRequestLogHoldTest, AHoldPastItsBoundBeforeItsPeerIsIdentifiedWritesWhileTheCapsHaveRoomOrLeavesOut)
{
    const std::size_t kept = EvRequestLogHold::kMaxLines;
    const EvUnidentifiedLogCapSettings caps{.maxLinesPerAddress = kept, .maxLines = 1u << 20};
    std::uint64_t minute = 0;
    {
        EvRequestLogHold hold("192.0.2.1", manual.cap, caps);
        request("long", kept);
        EXPECT_EQ(linesOf("long"), 0u);
        request("more", 1);
        EXPECT_EQ(linesOf("long"), kept) << "past the bound, what is kept is written";
        EXPECT_EQ(linesOf("more"), 1u);
        EXPECT_FALSE(manual.cap.Take("192.0.2.1", 1, caps, minute))
            << "with room taken from the address's cap, past it by the line that passed the bound";
        request("end", 2);
        EvRequestLogHold::PeerIdentified();
        hold.Settle();
    }
    EXPECT_EQ(linesOf("end"), 2u);
    EXPECT_TRUE(manual.cap.Take("192.0.2.1", kept + 10, caps, minute)) << "an identified peer gives its room back";

    // The address's cap is full now: the start of a request stays kept, the
    // lines past the bound are left out.
    {
        EvRequestLogHold hold("192.0.2.1", manual.cap, caps);
        request("start", kept);
        request("dropped", 3);
        EXPECT_EQ(linesOf("start"), 0u);
        EvRequestLogHold::PeerIdentified();
        request("last", 1);
        hold.Settle();
    }
    EXPECT_EQ(linesOf("start"), kept) << "the start of the request is written once its peer is identified";
    EXPECT_EQ(linesOf("dropped"), 0u);
    EXPECT_EQ(linesOf("last"), 1u);
    const std::vector<std::string> all = texts();
    EXPECT_EQ(std::count(all.begin(), all.end(),
                         "3 earlier lines of this request from 192.0.2.1 were left out: they came past the hold's "
                         "bound before its peer was identified, when the lines about requests of peers with no "
                         "checked identity were past the log's caps"),
              1);
    EXPECT_EQ(manual.cap.EndMinute(), "") << "an identified request is not counted in the summary";

    // An unidentified one past its bound with the caps full: left out whole
    // and counted.
    ASSERT_TRUE(manual.cap.Take("192.0.2.1", kept + 10, caps, minute));
    {
        EvRequestLogHold hold("192.0.2.1", manual.cap, caps);
        request("unidentified", kept + 5);
        hold.Settle();
    }
    EXPECT_EQ(linesOf("unidentified"), 0u);
    EXPECT_NE(manual.cap.EndMinute().find("from 192.0.2.1 (" + std::to_string(kept + 5) + " lines of 1 requests)"),
              std::string::npos);

    // One line longer than the hold's bound goes at once, counted by its
    // length: written while its address is below the cap, however far past
    // the cap it goes; the next one is left out.
    const std::string large(EvRequestLogHold::kMaxBytes + 1, 'x');
    const EvUnidentifiedLogCapSettings small{.maxLinesPerAddress = large.size() / kEvLogCapLineUnit,
                                             .maxLines = 1u << 20};
    for (const char* tag : {"large", "larger"}) {
        EvRequestLogHold hold("192.0.2.5", manual.cap, small);
        logLine(log, 0, "%s %s", tag, large.c_str());
        hold.Settle();
    }
    EXPECT_EQ(linesOf("large"), 1u) << "the address was below its cap";
    EXPECT_EQ(linesOf("larger"), 0u) << "its units are past the address's cap";
    EXPECT_NE(manual.cap.EndMinute().find("from 192.0.2.5 (1 lines of 1 requests)"), std::string::npos);
}

// The most one request may overdraw the caps: a hold at its bound in lines
// and in units (255 lines one byte past a unit, two units each, and 257 lines
// of one byte: 767 units in 261,632 bytes) and the line that passes that
// bound (a dump of 64 KiB), taken when the address's count is one unit below
// its cap. It is written and counted in full; what the request writes after
// it finds the caps reached and is left out and counted.
TEST_F(EvRequestLogHoldTest, OneRequestOverdrawsTheCapsByAtMostOneHoldAndTheLineThatPassedItsBound)
{
    const EvUnidentifiedLogCapSettings caps{.maxLinesPerAddress = 100, .maxLines = 2000};
    std::uint64_t minute = 0;
    ASSERT_TRUE(manual.cap.Take("192.0.2.1", caps.maxLinesPerAddress - 1, caps, minute));
    constexpr std::size_t kWide = 255, kShort = EvRequestLogHold::kMaxLines - kWide;
    const std::string wide(kEvLogCapLineUnit + 1 - 9, 'w');  // after "wide NNN ": one byte past a unit
    const std::string dump(64 * kEvLogCapLineUnit - 5, 'd'); // after "dump ": 64 units
    const auto shortLines = [this] {
        const std::vector<std::string> all = texts();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), "s"));
    };
    {
        EvRequestLogHold hold("192.0.2.1", manual.cap, caps);
        for (std::size_t n = 0; n < kWide; ++n)
            logLine(log, 0, "wide %03zu %s", n, wide.c_str());
        for (std::size_t n = 0; n < kShort; ++n)
            logLine(log, 0, "s");
        EXPECT_EQ(linesOf("wide") + shortLines(), 0u) << "all of it is held";
        logLine(log, 0, "dump %s", dump.c_str());
        EXPECT_EQ(linesOf("wide"), kWide) << "written with the line that passed the bound";
        EXPECT_EQ(shortLines(), kShort);
        EXPECT_EQ(linesOf("dump"), 1u);
        request("after", 3);
        hold.Settle();
    }
    EXPECT_EQ(linesOf("after"), 0u) << "past the caps, what follows is left out";

    // Counted in full, in the address's count and the count of all.
    const std::size_t counted = caps.maxLinesPerAddress - 1 + 2 * kWide + kShort + 64;
    EXPECT_EQ(counted, caps.maxLinesPerAddress - 1 + 767 + 64);
    const EvUnidentifiedLogCapSettings all{.maxLinesPerAddress = 1u << 20, .maxLines = counted + 1};
    EXPECT_TRUE(manual.cap.Take("192.0.2.2", 1, all, minute)) << "below the cap of all by one unit";
    EXPECT_FALSE(manual.cap.Take("192.0.2.3", 1, all, minute)) << "at the cap of all";
    EXPECT_NE(manual.cap.EndMinute().find("from 192.0.2.1 (3 lines of 1 requests)"), std::string::npos);
}

TEST_F(EvRequestLogHoldTest, HoldsDoNotNest)
{
    // The outer request's address has no room; the inner one's would.
    const EvUnidentifiedLogCapSettings caps{.maxLinesPerAddress = 1, .maxLines = 100};
    std::uint64_t minute = 0;
    ASSERT_TRUE(manual.cap.Take("192.0.2.1", 1, caps, minute));
    {
        EvRequestLogHold outer("192.0.2.1", manual.cap, caps);
        {
            EvRequestLogHold inner("192.0.2.2", manual.cap, caps);
            request("inner", 2);
            inner.Settle();
        }
        EXPECT_EQ(linesOf("inner"), 0u) << "the inner request's lines are the outer one's";
        outer.Settle();
    }
    EXPECT_EQ(linesOf("inner"), 0u);
    EXPECT_NE(manual.cap.EndMinute().find("from 192.0.2.1 (2 lines of 1 requests)"), std::string::npos);
}

} // namespace
