#include "platform/log/EvDebug.h"

#include "platform/base/NxFaultInjection.h"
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
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Writes one line the way the library's logger does.
__attribute__((format(printf, 4, 5))) void logLine(EvDebug& log, int level, std::int64_t jobId, const char* format,
                                                    ...)
{
    va_list args;
    va_start(args, format);
    log.handleMsgEventDebug_NEW(level, "", -1, jobId, "", format, args);
    va_end(args);
}

// One log opened under a name, as the library's logger holds it.
struct OpenLog {
    explicit OpenLog(const std::string& name)
    {
        ok = log.initialize(&file, EvDebug::getLogId(name), 0, false, "");
    }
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
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (written("Waited.log").empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
