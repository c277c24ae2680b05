// The caps on lines about the requests of unidentified peers, per address
// and in all, with their minutes and summary (EvRefusedLogCap), and the hold
// of one remote request's lines on real log files (EvRequestLogHold).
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
              "Lines about requests of peers with no checked identity past the log's caps (10 a minute per address, "
              "25 in all) "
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

// One table of requests by the identity of their peer and their answer: a
// request whose peer was identified is written whole, one whose peer nothing
// identified is written within the caps whatever its answer.
TEST_F(EvRequestLogHoldTest, ARequestIsWrittenWholeOnceItsPeerIsIdentifiedElseWithinTheCapsWhateverItsAnswer)
{
    // Each request writes three lines; an address may write one request of
    // an unidentified peer a minute, all addresses two.
    const EvRefusedLogCapSettings caps{.maxLinesPerAddress = 4, .maxLines = 7};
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
    const EvRefusedLogCapSettings caps{.maxLinesPerAddress = 5, .maxLines = 10};
    std::uint64_t minute = 0;
    auto fillTheCaps = [&] {
        ASSERT_TRUE(manual.cap.Take("192.0.2.1", 5, caps, minute));
        ASSERT_TRUE(manual.cap.Take("192.0.2.2", 5, caps, minute));
    };
    ASSERT_NO_FATAL_FAILURE(fillTheCaps());
    EvRequestLogHold hold("192.0.2.1", manual.cap, caps);
    request("start", 4); // its dump, its sender
    for (int minutes = 0; minutes < 10; ++minutes) {
        manual.at += EvRefusedLogCap::kMinute;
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
// written with it, room given back when the peer is then identified; with
// the caps full, the further line is left out and the start stays kept.
TEST_F(EvRequestLogHoldTest, AHoldPastItsBoundBeforeItsPeerIsIdentifiedWritesWithinTheCapsOrLeavesOut)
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
    // length.
    const std::string large(EvRequestLogHold::kMaxBytes + 1, 'x');
    const EvRefusedLogCapSettings small{.maxLinesPerAddress = large.size() / kEvLogCapLineUnit, .maxLines = 1u << 20};
    {
        EvRequestLogHold hold("192.0.2.5", manual.cap, small);
        logLine(log, 0, "large %s", large.c_str());
        hold.Settle();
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
            inner.Settle();
        }
        EXPECT_EQ(linesOf("inner"), 0u) << "the inner request's lines are the outer one's";
        outer.Settle();
    }
    EXPECT_EQ(linesOf("inner"), 0u);
    EXPECT_NE(manual.cap.EndMinute().find("from 192.0.2.1 (2 lines of 1 requests)"), std::string::npos);
}

} // namespace
