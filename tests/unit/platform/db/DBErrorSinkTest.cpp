// Where the table layer's error lines go: an installed sink, else the debug
// log once one is configured, else standard error.
#include "platform/db/DBErrorSink.h"

#include "platform/log/EvDebug.h"
#include "unit/platform/PlatformTestDir.h"

#include <gtest/gtest.h>

namespace {

class DBErrorSinkTest : public ::testing::Test {
protected:
    // Sink and log settings are global and would carry over to later tests, so both go back to
    // none.
    void TearDown() override
    {
        NXDBSetErrorSink({});
        EvDebug::Configure("", 1);
    }
    // Flushes first, because lines may not have reached the file when log_error returns.
    std::vector<std::string> logged()
    {
        EvDebug::FlushAll();
        return PlatformTestDir::readLines(dir.file("NxDatabase.log"));
    }
    PlatformTestDir dir;
};

TEST_F(DBErrorSinkTest, LinesGoToTheDebugLogOnceALogIsConfigured)
{
    // The order matters: all cases share one directory, and only the last may write
    // NxDatabase.log. The second uses a plain file as parent, so its log directory can't be
    // created and the line falls back to standard error.
    const struct {
        const char* what;
        std::string directory;
        bool toLog;
    } cases[] = {
        {"no log configured", "", false},
        {"log directory that cannot be made", dir.write("plain-file", "x") + "/log", false},
        {"log configured", dir.path(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Errors are kept at every debug level.
        EvDebug::Configure(c.directory, 0);
        ::testing::internal::CaptureStderr();
        log_error("DBtable.cpp", 12, "Failed to write %s: %d", c.what, 7);
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        const std::string text = std::string("DBtable.cpp:12: Failed to write ") + c.what + ": 7";
        EXPECT_EQ(stderrText, c.toLog ? "" : text + "\n");
        auto lines = logged();
        ASSERT_EQ(lines.size(), c.toLog ? 1u : 0u);
        if (c.toLog) {
            // Only the end is compared, which leaves out whatever the log puts before it.
            EXPECT_TRUE(lines[0].ends_with(" -1 0 " + text)) << lines[0];
        }
    }
}

TEST_F(DBErrorSinkTest, AnInstalledSinkTakesTheLines)
{
    // A working log is configured first, so the sink has to win over it: the line reaches the sink
    // and the log stays empty.
    EvDebug::Configure(dir.path(), 1);
    std::vector<std::string> received;
    NXDBSetErrorSink([&](const char* file, int line, const std::string& text) {
        received.push_back(std::string(file) + ":" + std::to_string(line) + " " + text);
    });
    log_error("DBtran.cpp", 3, "%s", "rolled back");
    EXPECT_EQ(received, std::vector<std::string>{"DBtran.cpp:3 rolled back"});
    EXPECT_TRUE(logged().empty());

    // An empty function removes the sink, which refers to the local vector and must not outlive
    // it. The log then holds one line, the one written after the removal.
    NXDBSetErrorSink({});
    log_error("DBtran.cpp", 4, "%s", "to the log again");
    EXPECT_EQ(logged().size(), 1u);
}

} // namespace
