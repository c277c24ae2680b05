#include "platform/log/EvDebug.h"

#include "platform/base/NxFaultInjection.h"
#include "support/NxWaitFor.h"
#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Writes one line the way the library's logger does.
__attribute__((format(printf, 4, 5))) void logLine(EvDebug& log, int level, std::int64_t jobId, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log.handleMsgEventDebug_NEW(level, "", -1, jobId, "", format, args);
    va_end(args);
}

// One log opened under a name, as the library's logger holds it.
struct OpenLog {
    explicit OpenLog(const std::string& name) { ok = log.initialize(&file, EvDebug::getLogId(name), 0, false, ""); }
    ~OpenLog() { log.CloseLogFile(true); }
    EvDebug log;
    EvDebugFileInstance file;
    bool ok = false;
};

// A written line taken apart at its first six blanks.
struct Line {
    std::string date, time, pid, tid, level, job, text;
};

bool parse(const std::string& text, Line& line)
{
    std::string* fields[] = {&line.date, &line.time, &line.pid, &line.tid, &line.level, &line.job};
    std::size_t at = 0;
    for (std::string* field : fields) {
        std::size_t blank = text.find(' ', at);
        if (blank == std::string::npos)
            return false;
        *field = text.substr(at, blank - at);
        at = blank + 1;
    }
    line.text = text.substr(at);
    return true;
}

// True when `text` has the shape of `pattern`, where 'd' stands for a digit.
bool shaped(const std::string& text, const std::string& pattern)
{
    if (text.size() != pattern.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (pattern[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != pattern[i])
            return false;
    return true;
}

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override { EvDebug::Configure(dir.path(), 1); }
    void TearDown() override { EvDebug::Configure("", 1); }
    // The lines of a log file, after the process's gathered lines are out.
    std::vector<std::string> lines(const std::string& name)
    {
        EvDebug::FlushAll();
        return written(name);
    }
    // The lines of a log file as they are, without flushing.
    std::vector<std::string> written(const std::string& name) { return PlatformTestDir::readLines(dir.file(name)); }
    // Texts of the lines of a log file as they are.
    std::vector<std::string> texts(const std::string& name)
    {
        std::vector<std::string> out;
        for (const std::string& text : written(name)) {
            Line line;
            out.push_back(parse(text, line) ? line.text : "unparsed: " + text);
        }
        return out;
    }
    PlatformTestDir dir;
};

TEST_F(DebugLogTest, TheDebugLevelDecidesWhichLinesAreKept)
{
    const struct {
        int debugLevel;
        const char* kept; // one character per message level -1 .. 4
    } cases[] = {{0, "110000"}, {1, "111000"}, {3, "111110"}, {4, "111111"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debugLevel);
        EvDebug::Configure(dir.path(), c.debugLevel);
        std::string name = "levels" + std::to_string(c.debugLevel);
        {
            OpenLog open(name);
            ASSERT_TRUE(open.ok);
            EXPECT_EQ(open.log.getDebugLevel(), c.debugLevel);
            for (int level = -1; level <= 4; ++level)
                logLine(open.log, level, 0, "message at %d", level);
        }
        std::string kept;
        auto written = lines(name + ".log");
        for (int level = -1; level <= 4; ++level) {
            std::string text = " message at " + std::to_string(level);
            bool found = false;
            for (const auto& line : written)
                found = found || line.ends_with(text);
            kept += found ? '1' : '0';
        }
        EXPECT_EQ(kept, c.kept);
    }
}

TEST_F(DebugLogTest, ALineCarriesTimeProcessThreadLevelAndJobId)
{
    {
        OpenLog open("NxInstallMgr");
        ASSERT_TRUE(open.ok);
        logLine(open.log, 0, 4711, "client [%s] has %d packages\n", "c1", 3);
        open.log.setJobId(-5);
        open.log.DebugLvl("", -1, "%s", "XML Request :<a/>");
    }
    auto written = lines("NxInstallMgr.log");
    ASSERT_EQ(written.size(), 2u);
    const struct {
        const char* level;
        const char* job;
        const char* text;
    } expected[] = {{"0", "4711", "client [c1] has 3 packages"}, {"-1", "-5", "XML Request :<a/>"}};
    for (std::size_t i = 0; i < 2; ++i) {
        Line line;
        ASSERT_TRUE(parse(written[i], line)) << written[i];
        EXPECT_TRUE(shaped(line.date, "dddd/dd/dd")) << written[i];
        EXPECT_TRUE(shaped(line.time, "dd:dd:dd.ddd")) << written[i];
        EXPECT_EQ(line.pid, std::to_string(::getpid()));
        EXPECT_EQ(line.tid, std::to_string(::syscall(SYS_gettid)));
        EXPECT_EQ(line.level, expected[i].level);
        EXPECT_EQ(line.job, expected[i].job);
        EXPECT_EQ(line.text, expected[i].text);
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("NxInstallMgr.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The text of a line as the caller formatted it, with one line end (\n,
// then \r) dropped and every other control character escaped; a lone "%s"
// takes its argument as it stands.
TEST_F(DebugLogTest, TextsAreEscapedAndOnlyTheirLineEndDropped)
{
    // Read through a volatile, so that the compiler does not see the null.
    const char* volatile nullText = nullptr;
    const char* const noText = nullText;
    {
        OpenLog open("Texts");
        ASSERT_TRUE(open.ok);
        logLine(open.log, 0, 0, "%s", "a%sb%d%%");
        logLine(open.log, 0, 0, "%s", noText);
        logLine(open.log, 0, 0, "%s", "tab\there\x7f\x01 \xc3\xa9\x80");
        logLine(open.log, 0, 0, "%s", "two ends\r\n");
        logLine(open.log, 0, 0, "%s", "inner\r\n\n");
        logLine(open.log, 0, 0, "%d [%s]\n", 5, "x\ny");
        logLine(open.log, 0, 0, "%s", "");
    }
    EXPECT_EQ(texts("Texts.log"), (std::vector<std::string>{"a%sb%d%%", "(null)", "tab\\there\\x7f\\x01 \xc3\xa9\\x80",
                                                            "two ends", "inner\\r\\n", "5 [x\\ny]", ""}));
    EXPECT_EQ(EvDebug::EscapeControl("\x1f\x20\x7e\x7f\xff\r"), "\\x1f \x7e\\x7f\\xff\\r");
    // Valid UTF-8 of two to four bytes stays as it is; every byte of an
    // invalid sequence is escaped on its own.
    struct Utf8Case {
        const char* what;
        std::string text;
        std::string logged;
    } const utf8Cases[] = {
        {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a\\x80b"},
        {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut short at the end", "ok \xe2\x82", "ok \\xe2\\x82"},
        {"cut short by ASCII", "\xe2\x82x", "\\xe2\\x82x"},
        {"within a long run", std::string(20, 'a') + "\xff" + std::string(20, 'b'),
         std::string(20, 'a') + "\\xff" + std::string(20, 'b')},
        // Characters that change how the line reads without showing
        // themselves are escaped as control characters are; their neighbours
        // of the same blocks are not.
        {"a right-to-left override turning a name around", "Client [rtl\xe2\x80\xaegnp.exe] is not found",
         "Client [rtl\\u202egnp.exe] is not found"},
        {"the embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad",
         "\\u202a\\u202b\\u202c\\u202d"},
        {"the isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"the marks",
         "l\xe2\x80\x8er\xe2\x80\x8f"
         "a\xd8\x9c",
         "l\\u200er\\u200fa\\u061c"},
        {"the byte-order mark", "\xef\xbb\xbfname", "\\ufeffname"},
        {"a C1 control and the line separators",
         "a\xc2\x85"
         "b\xe2\x80\xa8"
         "c\xe2\x80\xa9",
         "a\\u0085b\\u2028c\\u2029"},
        {"neighbours shown as they are", "\xe2\x80\xaf\xe2\x81\xaa\xef\xbb\xbe\xc2\xa0\xe2\x80\x8d",
         "\xe2\x80\xaf\xe2\x81\xaa\xef\xbb\xbe\xc2\xa0\xe2\x80\x8d"},
        {"within a long run", std::string(20, 'a') + "\xe2\x80\xae" + std::string(20, 'b'),
         std::string(20, 'a') + "\\u202e" + std::string(20, 'b')},
    };
    for (const Utf8Case& c : utf8Cases)
        EXPECT_EQ(EvDebug::EscapeControl(c.text), c.logged) << c.what;
}

// What the C library makes of a format and its arguments.
__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Every format gives the text that the C library gives it: the common
// conversions at the ends of their ranges, and the forms (flags, widths,
// precisions, other conversions, texts beyond a short line) that take
// another way.
TEST_F(DebugLogTest, FormatsGiveTheTextsOfTheCLibrary)
{
    const std::string half(600, 'h');
    // Read through a volatile, so that the compiler does not see the null.
    const char* volatile nullText = nullptr;
    const char* const noText = nullText;
    std::vector<std::string> expected;
    {
        OpenLog open("Formats");
        ASSERT_TRUE(open.ok);
#define NX_BOTH(...)                                                                                                   \
    logLine(open.log, 0, 0, __VA_ARGS__);                                                                              \
    expected.push_back(printed(__VA_ARGS__))
        NX_BOTH("%d %i %u %d", INT_MIN, INT_MAX, UINT_MAX, 0);
        NX_BOTH("%ld %lu %lld %llu %li", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, -1L);
        NX_BOTH("%zu %zd", SIZE_MAX, static_cast<ssize_t>(-1));
        NX_BOTH("%x %X %lx %llX %zx %x", 0xdeadbeefu, 0xabcdefu, 0UL, ULLONG_MAX, SIZE_MAX, static_cast<unsigned>(-1));
        NX_BOTH("%c%c%%%s[%s]", 'a', '\xe9', "text", "");
        NX_BOTH("100%% of [%s] in %d steps", "it", 3);
        NX_BOTH("no conversion at all");
        NX_BOTH("%5d|%-5s|%05.1f|%.3s|%+d|%#x|% d|%*d", 42, "ab", 2.25, "abcdef", 7, 255, 9, 4, 1);
        NX_BOTH("%hd %hhu %e %g %lc", static_cast<short>(-3), static_cast<unsigned char>(200), 1.5, 0.1, L'x');
        NX_BOTH("%s|%s", half.c_str(), half.c_str());
        NX_BOTH("[%s] and [%d]", noText, 1);
#undef NX_BOTH
    }
    std::vector<std::string> escaped;
    for (const std::string& text : expected)
        escaped.push_back(EvDebug::EscapeControl(text));
    EXPECT_EQ(texts("Formats.log"), escaped);
}

// The time of a line is the local time at which it was written, to the
// millisecond, also for lines on both sides of a second's end. The zone is
// set to one half an hour off UTC so that UTC or a stale second shows.
TEST_F(DebugLogTest, TheTimeOfALineIsLocalTimeToTheMillisecond)
{
    const char* previous = std::getenv("TZ");
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "XST-5:30", 1);
    ::tzset();
    using Clock = std::chrono::system_clock;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> bounds;
    {
        OpenLog open("Times");
        ASSERT_TRUE(open.ok);
        const auto until = Clock::now() + std::chrono::milliseconds(1300);
        while (Clock::now() < until) {
            const auto before = Clock::now();
            logLine(open.log, 0, 0, "at");
            bounds.emplace_back(before, Clock::now());
            // The lines are spread over more than a second on purpose: the
            // time they carry is what is checked, not a wait for an event.
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    }
    const auto written = lines("Times.log");
    ASSERT_EQ(written.size(), bounds.size());
    int secondsSeen = 0;
    long long lastSecond = -1;
    for (std::size_t i = 0; i < written.size(); ++i) {
        std::tm local{};
        int millis = -1;
        ASSERT_EQ(std::sscanf(written[i].c_str(), "%d/%d/%d %d:%d:%d.%d", &local.tm_year, &local.tm_mon, &local.tm_mday,
                              &local.tm_hour, &local.tm_min, &local.tm_sec, &millis),
                  7)
            << written[i];
        local.tm_year -= 1900;
        local.tm_mon -= 1;
        local.tm_isdst = -1;
        const std::time_t second = std::mktime(&local);
        const auto at = Clock::from_time_t(second) + std::chrono::milliseconds(millis);
        using std::chrono::floor;
        using std::chrono::milliseconds;
        // The line's time lies between the clock's reads around its write
        // (an order of times, not a wall-clock bound).
        EXPECT_LE(floor<milliseconds>(bounds[i].first), at) << written[i];
        EXPECT_GE(floor<milliseconds>(bounds[i].second), at) << written[i];
        if (second != lastSecond)
            ++secondsSeen;
        lastSecond = second;
    }
    EXPECT_GE(secondsSeen, 2);
    if (previous)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(DebugLogTest, LogNamesStayInsideTheLogDirectory)
{
    EXPECT_EQ(EvDebug::getLogId("NxInstallMgr"), EvDebug::getLogId("NxInstallMgr"));
    EXPECT_NE(EvDebug::getLogId("NxInstallMgr"), EvDebug::getLogId("Other"));
    for (const char* bad : {"", "/", "..", "logs/..", "/tmp/.", "bad\nname"})
        EXPECT_EQ(EvDebug::getLogId(bad), -1) << bad;
    {
        OpenLog open("/tmp/NxInstallMgrPreInstall.log");
        ASSERT_TRUE(open.ok);
        logLine(open.log, 0, 0, "inside");
    }
    EXPECT_EQ(lines("NxInstallMgrPreInstall.log").size(), 1u);
}

TEST_F(DebugLogTest, InitializeFailsWithoutAUsableFile)
{
    EvDebug log;
    EvDebugFileInstance file;
    int id = EvDebug::getLogId("NxInstallMgr");
    EXPECT_FALSE(log.initialize(nullptr, id, 0, false, ""));
    EXPECT_FALSE(log.initialize(&file, -1, 0, false, ""));
    EXPECT_FALSE(log.initialize(&file, 1 << 20, 0, false, ""));

    EvDebug::Configure("", 1);
    EXPECT_FALSE(log.initialize(&file, id, 0, false, ""));

    // A regular file where the directory should be.
    EvDebug::Configure(dir.write("plain-file", "x") + "/logs", 1);
    EXPECT_FALSE(log.initialize(&file, id, 0, false, ""));

    // Lines handed to an object that is not initialised go nowhere.
    logLine(log, -1, 0, "lost");
    EXPECT_TRUE(lines("NxInstallMgr.log").empty());
}

TEST_F(DebugLogTest, ClosingReleasesTheFileAndANewDirectoryTakesEffect)
{
    OpenLog open("NxInstallMgr");
    ASSERT_TRUE(open.ok);
    logLine(open.log, 0, 0, "first");
    open.log.CloseLogFile(true);
    logLine(open.log, 0, 0, "after close");
    EXPECT_EQ(lines("NxInstallMgr.log").size(), 1u);

    PlatformTestDir other;
    EvDebug::Configure(other.path(), 1);
    ASSERT_TRUE(open.log.initialize(&open.file, EvDebug::getLogId("NxInstallMgr"), 0, false, ""));
    logLine(open.log, 0, 0, "second");
    EXPECT_EQ(lines("NxInstallMgr.log").size(), 1u);
    EvDebug::FlushAll();
    EXPECT_EQ(PlatformTestDir::readLines(other.file("NxInstallMgr.log")).size(), 1u);
}

// Two threads log 10,000 lines each, once through one object each (request
// threads) and once through one shared object (the client workers' logger).
TEST_F(DebugLogTest, TwoThreadsLoseNoLineAndInterleaveNone)
{
    constexpr int kLines = 10000;
    const std::string padding(200, '.');
    for (bool sharedObject : {false, true}) {
        SCOPED_TRACE(sharedObject ? "shared object" : "one object per thread");
        const std::string name = sharedObject ? "Shared" : "Separate";
        OpenLog shared(name);
        ASSERT_TRUE(shared.ok);
        auto writer = [&](int thread) {
            OpenLog own(name);
            EvDebug& log = sharedObject ? shared.log : own.log;
            for (int i = 0; i < kLines; ++i)
                logLine(log, 0, thread, "thread %d line %d %s end", thread, i, padding.c_str());
        };
        std::thread first(writer, 1);
        std::thread second(writer, 2);
        first.join();
        second.join();

        auto written = lines(name + ".log");
        ASSERT_EQ(written.size(), 2u * kLines);
        int next[3] = {0, 0, 0};
        for (const std::string& text : written) {
            Line line;
            ASSERT_TRUE(parse(text, line)) << text;
            ASSERT_TRUE(shaped(line.time, "dd:dd:dd.ddd")) << text;
            ASSERT_EQ(line.level, "0") << text;
            int thread = line.job == "1" ? 1 : 2;
            ASSERT_EQ(line.text,
                      "thread " + line.job + " line " + std::to_string(next[thread]) + " " + padding + " end");
            ++next[thread];
        }
        EXPECT_EQ(next[1], kLines);
        EXPECT_EQ(next[2], kLines);
    }
}

// Lines are gathered in memory; each way out puts them in the file without
// anyone reading it having to flush: CloseLogFile, the background flusher
// and the exit of the process. The lines a forked child inherits unwritten
// are the parent's: the child does not write them a second time, and its own
// lines carry its own process id.
TEST_F(DebugLogTest, GatheredLinesReachTheFile)
{
    {
        OpenLog open("Closed");
        ASSERT_TRUE(open.ok);
        logLine(open.log, 0, 0, "before close");
        open.log.CloseLogFile(false);
        EXPECT_EQ(texts("Closed.log"), std::vector<std::string>{"before close"});
    }
    {
        OpenLog open("Waited");
        ASSERT_TRUE(open.ok);
        logLine(open.log, 0, 0, "waited for");
        nxWaitUntil([&] { return !written("Waited.log").empty(); });
        EXPECT_EQ(texts("Waited.log"), std::vector<std::string>{"waited for"});
    }

    OpenLog open("Forked");
    ASSERT_TRUE(open.ok);
    logLine(open.log, 0, 0, "parent before fork");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        logLine(open.log, 0, 0, "child");
        std::exit(0); // a normal exit: the child's lines go out at exit
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    logLine(open.log, 0, 0, "parent after fork");
    auto all = lines("Forked.log");
    std::sort(all.begin(), all.end(), [](const std::string& a, const std::string& b) {
        Line la, lb;
        return parse(a, la) && parse(b, lb) && la.text < lb.text;
    });
    ASSERT_EQ(all.size(), 3u);
    const struct {
        const char* text;
        pid_t pid;
    } expected[] = {{"child", child}, {"parent after fork", ::getpid()}, {"parent before fork", ::getpid()}};
    for (std::size_t i = 0; i < 3; ++i) {
        Line line;
        ASSERT_TRUE(parse(all[i], line)) << all[i];
        EXPECT_EQ(line.text, expected[i].text);
        EXPECT_EQ(line.pid, std::to_string(expected[i].pid)) << all[i];
    }
}

// A line longer than a whole batch goes out whole, in its place among the
// others; a batch that cannot be written is dropped and reported, not
// written again later, and logging goes on.
TEST_F(DebugLogTest, ALongLineAndAFailedWrite)
{
    OpenLog open("Long");
    ASSERT_TRUE(open.ok);
    std::string longText(100 * 1024, 'x');
    longText.back() = 'y';
    logLine(open.log, 0, 0, "short before");
    logLine(open.log, 0, 0, "%s", longText.c_str());
    // Over the batch limit: out at once, without a flush.
    EXPECT_EQ(texts("Long.log"), (std::vector<std::string>{"short before", longText}));
    logLine(open.log, 0, 0, "short after");
    EvDebug::FlushAll();
    EXPECT_EQ(texts("Long.log"), (std::vector<std::string>{"short before", longText, "short after"}));

    {
        // Whoever writes the batch (this flush or the background flusher)
        // meets the failure.
        NxFaultInjection::ScopedArm failWrite("EvDebug::write", EIO);
        logLine(open.log, 0, 0, "lost");
        EvDebug::FlushAll();
    }
    logLine(open.log, 0, 0, "written again");
    EvDebug::FlushAll();
    EXPECT_EQ(texts("Long.log"), (std::vector<std::string>{"short before", longText, "short after", "written again"}));
}

} // namespace
