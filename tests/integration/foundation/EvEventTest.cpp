// Console events on a real domain database: rows written after the thread's
// transaction ends, whether it commits or rolls back, once; their text and
// arguments; the debug log while no database is open; and the library's
// SendEventToConsole on top of them.
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>

#include "foundation/NXInstallLog.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBAfterTranQueue.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvEvent.h"
#include "platform/log/EvLocText.h"
#include "tests/support/NXDBTestSupport.h"
#include "tests/support/NxLogFile.h"

namespace {

// Raises console events and checks where they end up: in EV_ConsoleEvent, in the debug log, or
// nowhere. An event raised inside a transaction waits in DBAfterTranQueue until the outermost
// transaction ends, and is then written whichever way that went; with no transaction open it is
// written at once. The second fixture builds on the first and drives the same path through
// NXKelLog, whose format string decides which arguments are read. Log directory and focus are set
// through static calls and so outlive a test, which is why the tear-down resets them.
class EvEventTest : public NXDBTest {
protected:
    // The message catalogue comes from the source tree, and the expected texts below depend on its
    // entries. The base set-up goes first, and a catalogue that fails to load ends the set-up with
    // its error text.
    void SetUp() override
    {
        NXDBTest::SetUp();
        std::string error;
        ASSERT_TRUE(EvLoadMessageCatalogue(NX_SOURCE_DIR "/data/messages.tsv", error)) << error;
    }
    void TearDown() override
    {
        EvDebug::Configure("", 1);
        NXPI_Focus::setFocus("");
        NXDBTest::TearDown();
    }

    long long events() { return scalar("SELECT count(*) FROM EV_ConsoleEvent"); }

    // Raises an information event 0x4000308 with two text arguments.
    int raise(const char* group)
    {
        // The result of InfoEvent is handed back unchecked because callers expect different codes:
        // EV_EVENT_OK when the event was queued, written or logged, EV_EVENT_NOT_WRITTEN when
        // there was nowhere to put it.
        EvEvent event;
        EXPECT_EQ(event.AddArgument(group, EV_ARG_STRING), EV_EVENT_OK);
        EXPECT_EQ(event.AddArgument("node1", EV_ARG_STRING), EV_EVENT_OK);
        return event.InfoEvent(0x4000308, -1, 0);
    }

    std::vector<std::string> logLines(const std::string& name) { return nxLogLines(m_dir + "/log/" + name); }
};

TEST_F(EvEventTest, AnEventIsWrittenOnceAfterItsTransactionCommitsOrRollsBack)
{
    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        // Both passes count rows from zero, so what the commit pass wrote has to go before the
        // rollback pass starts.
        exec("DELETE FROM EV_ConsoleEvent");
        DBtran tran(false);
        tran.setHint(DB_HINT_WRITE);
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        insertItem(&tran, "work");
        {
            // Raised inside a joined transaction that rolls back on its own.
            DBtran joined(false);
            ASSERT_EQ(joined.startTran(), NXDB_OK);
            EXPECT_EQ(raise("inner"), EV_EVENT_OK);
            ASSERT_EQ(joined.rollbackTran(), NXDB_OK);
        }
        EXPECT_EQ(raise("outer"), EV_EVENT_OK);
        // Rolling back the joined transaction neither dropped its event nor wrote it: both events
        // still wait for the outer transaction, and the table is empty.
        EXPECT_EQ(DBAfterTranQueue::pending(), 2u);
        EXPECT_EQ(events(), 0);
        ASSERT_EQ(commit ? tran.commitTran(false) : tran.rollbackTran(), NXDB_OK);
        EXPECT_EQ(DBAfterTranQueue::pending(), 0u);
        EXPECT_EQ(events(), 2);
        // The first argument of each row names its event, so "inner,outer" shows that the queue
        // was written in the order of raising.
        EXPECT_EQ(text("SELECT group_concat(json_extract(arguments, '$[0]'), ',') FROM "
                       "(SELECT arguments FROM EV_ConsoleEvent ORDER BY id)"),
                  "inner,outer");
        // The item row follows the outcome of the transaction, 1 after the commit and 0 after the
        // rollback, while the two events are there in both passes.
        EXPECT_EQ(scalar("SELECT count(*) FROM nx_TestItem"), commit ? 1 : 0);
        exec("DELETE FROM nx_TestItem");
    }
    // Without an open transaction the event is written at once.
    EXPECT_EQ(raise("alone"), EV_EVENT_OK);
    // Two events are left from the rollback pass, and the one just raised makes three.
    EXPECT_EQ(events(), 3);
    EXPECT_TRUE(m_errors.empty()) << ::testing::PrintToString(m_errors);
}

TEST_F(EvEventTest, TheRowHoldsTheFormattedTextAndTheArgumentsInOrder)
{
    EvEvent event;
    event.setLocaleId(1031);
    // An EV_ARG_INT64 argument is passed by address and in little-endian byte order, hence the
    // conversion; the row below shows it as -42 again.
    const std::int64_t number = littleEndianLongLong(-42);
    EXPECT_EQ(event.AddArgument("grp \"a\"\\b", EV_ARG_STRING), EV_EVENT_OK);
    EXPECT_EQ(event.AddArgument(&number, EV_ARG_INT64), EV_EVENT_OK);
    // A refused argument leaves no gap and does not spoil the event: the unknown type and the null
    // pointer are turned down, and the row still holds exactly the two good arguments.
    EXPECT_EQ(event.AddArgument("x", 7), EV_EVENT_BAD_ARGUMENT);
    EXPECT_EQ(event.AddArgument(nullptr, EV_ARG_STRING), EV_EVENT_BAD_ARGUMENT);
    ASSERT_EQ(event.CriticalEvent(0x4000309, 77, 0), EV_EVENT_OK);

    EXPECT_EQ(text("SELECT severity || '|' || printf('0x%x', messageId) || '|' || localeId || '|' || jobId "
                   "FROM EV_ConsoleEvent"),
              "2|0x4000309|1031|77");
    // The catalogue has no text in locale 1031: the default locale's text.
    EXPECT_EQ(text("SELECT messageText FROM EV_ConsoleEvent"),
              "Cluster group grp \"a\"\\b could not be configured on node -42.");
    // Taking the JSON apart with json_each shows that the quotes and the backslash in the group
    // name survive the escaping unchanged.
    EXPECT_EQ(text("SELECT group_concat(value, '|') FROM EV_ConsoleEvent, json_each(arguments)"), "grp \"a\"\\b|-42");
    // The number is stored as a JSON integer, not as text, so a reader can tell the two kinds of
    // argument apart.
    EXPECT_EQ(text("SELECT group_concat(type, '|') FROM EV_ConsoleEvent, json_each(arguments)"), "text|integer");
    // The event takes the current time while the test runs, so a difference of up to five seconds
    // is allowed.
    long long now = static_cast<long long>(std::time(nullptr));
    EXPECT_LE(std::llabs(scalar("SELECT eventTime FROM EV_ConsoleEvent") - now), 5);

    // An id without a catalogue entry still shows the id and the arguments.
    EvEvent unknown;
    unknown.AddArgument("c1", EV_ARG_STRING);
    ASSERT_EQ(unknown.InfoEvent(0x4FFFFFF, -1, 0), EV_EVENT_OK);
    // The severity is enough to pick out this row, because the earlier event was critical and has
    // severity 2.
    EXPECT_EQ(text("SELECT messageText FROM EV_ConsoleEvent WHERE severity = 1"), "Message 0x4ffffff: c1");
}

TEST_F(EvEventTest, AQueuedEventThatCannotBeWrittenIsReported)
{
    DBtran tran(false);
    ASSERT_EQ(tran.startTran(), NXDB_OK);
    EXPECT_EQ(raise("lost"), EV_EVENT_OK);
    // The fault is armed after the event was queued, so it meets the insert made at the end of the
    // transaction. The commit still returns NXDB_OK, since the caller's own work is done by then;
    // the loss shows up in the reported errors instead.
    NxFaultInjection::ScopedArm arm(NXDB_OP_ROW_INSERT, NXDB_E_BUSY);
    ASSERT_EQ(tran.commitTran(false), NXDB_OK);
    EXPECT_EQ(events(), 0);
    ASSERT_EQ(m_errors.size(), 1u);
    EXPECT_NE(m_errors[0].find("console event 0x4000308"), std::string::npos) << m_errors[0];
}

TEST_F(EvEventTest, WithoutADatabaseTheEventGoesToTheDebugLog)
{
    NXDBCloseDomainDatabase();
    EXPECT_EQ(raise("no database"), EV_EVENT_NOT_WRITTEN);

    EvDebug::Configure(m_dir + "/log", 1);
    EXPECT_EQ(raise("logged"), EV_EVENT_OK);
    auto lines = logLines(std::string(EV_CONSOLE_EVENT_LOG_NAME) + ".log");
    // One line for two raised events: the first came before a log directory was configured and was
    // not kept for later.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" 0 -1 Console event 0x4000308 (information, locale 0): Cluster group logged was "
                            "configured on node node1. Arguments: [\"logged\",\"node1\"]"),
              std::string::npos)
        << lines[0];
}

// ---- SendEventToConsole ----------------------------------------------------------

class SendEventTest : public EvEventTest {
protected:
    // The focus is set before the log directory is configured, and both come after the parent's
    // set-up, which provides the m_dir used here.
    void SetUp() override
    {
        EvEventTest::SetUp();
        // The logger writes to the platform log, where refused formats are reported.
        NXPI_Focus::setFocus("Instance001");
        EvDebug::Configure(m_dir + "/log", 1);
    }

    // The arguments and text of the last event, or "<none>".
    std::string lastArguments() { return text("SELECT arguments FROM EV_ConsoleEvent ORDER BY id DESC LIMIT 1"); }
};

TEST_F(SendEventTest, EveryPercentDAndPercentSTakesItsArgumentInOrder)
{
    NXKelLog log("");
    unsigned long long locale = 0;
    long long id = 0x4000308;
    const char* nothing = nullptr;
    // Variable arguments cannot be kept in a table, so each case wraps its whole call in a
    // function and takes just the format from outside. That way the format that is sent is also
    // the one named when a case fails.
    const struct {
        const char* format;
        std::function<void(const char*)> send;
        const char* arguments;
    } cases[] = {
        {"%s %s", [&](const char* f) { log.SendEventToConsole(locale, id, 1, f, "grp", "node"); }, R"(["grp","node"])"},
        {"%s", [&](const char* f) { log.SendEventToConsole(locale, id, 1, f, "grp"); }, R"(["grp"])"},
        {"[%s]", [&](const char* f) { log.SendEventToConsole(locale, id, 1, f, "grp"); }, R"(["grp"])"},
        {"[%d] %s", [&](const char* f) { log.SendEventToConsole(locale, id, 1, f, 42, "x"); }, R"([42,"x"])"},
        {"%d%% of %s:%d", [&](const char* f) { log.SendEventToConsole(locale, id, 1, f, -7, "c1", 3); },
         R"([-7,"c1",3])"},
        {"no conversions", [&](const char* f) { log.SendEventToConsole(locale, id, 1, f); }, R"([])"},
        {"%s", [&](const char* f) { log.SendEventToConsole(locale, id, 1, f, nothing); }, "[\"(null)\"]"},
    };
    // For "%d%% of %s:%d" with -7, "c1" and 3, the first %d takes -7, the doubled percent sign
    // takes nothing, %s takes "c1" and the last %d takes 3. A null string is stored as the text
    // "(null)".
    for (const auto& c : cases) {
        c.send(c.format);
        EXPECT_EQ(lastArguments(), c.arguments) << c.format;
    }
    // A format without conversions still sends its event, with an empty argument list, so there is
    // one row per case.
    EXPECT_EQ(events(), static_cast<long long>(std::size(cases)));
    EXPECT_EQ(text("SELECT messageText FROM EV_ConsoleEvent WHERE id = 1"),
              "Cluster group grp was configured on node node.");
}

TEST_F(SendEventTest, AnyOtherConversionIsRefusedAndStopsTheReading)
{
    NXKelLog log("");
    unsigned long long locale = 0;
    long long id = 0x4000309;
    // Were "%ld" to read nothing and "%s" to go on, "%s" would read the long.
    log.SendEventToConsole(locale, id, 1, "%s %ld %s", "first", 5L, "second");
    EXPECT_EQ(lastArguments(), R"(["first"])");
    log.SendEventToConsole(locale, id, 2, "%x %s", 255u, "never");
    EXPECT_EQ(lastArguments(), "[]");
    // A lone percent sign counts as a conversion of its own and is refused, so the %s after it is
    // not reached.
    log.SendEventToConsole(locale, id, 1, "50% %s", "never");
    EXPECT_EQ(lastArguments(), "[]");
    // A refused conversion does not change the severity: the event sent with 2 is still stored as
    // critical.
    EXPECT_EQ(scalar("SELECT count(*) FROM EV_ConsoleEvent WHERE severity = 2"), 1);

    auto lines = logLines("NxInstallMgr.log");
    ASSERT_EQ(lines.size(), 3u);
    for (const char* refused : {"Conversion [%ld]", "Conversion [%x]", "Conversion [%]"}) {
        bool found = false;
        // Both parts have to stand in the same line, the refused conversion and the " -1 0 " field
        // pair, so a match spread over two lines does not count.
        for (const auto& line : lines)
            found = found || (line.find(refused) != std::string::npos && line.find(" -1 0 ") != std::string::npos);
        EXPECT_TRUE(found) << refused;
    }
}

TEST_F(SendEventTest, SeverityDecidesTheKindOfEvent)
{
    NXKelLog log("");
    unsigned long long locale = 0;
    long long id = 0x400030b;
    // Of the five severities, 1 gives an information event and 2 a critical one; 0, 3 and -1 leave
    // no row, which is why the list below is just "1,2".
    for (int severity : {0, 1, 2, 3, -1})
        log.SendEventToConsole(locale, id, severity, "%s %s", "grp", "node");
    EXPECT_EQ(text("SELECT group_concat(severity, ',') FROM EV_ConsoleEvent"), "1,2");
    EXPECT_EQ(text("SELECT DISTINCT messageText FROM EV_ConsoleEvent"),
              "Cluster group grp was de-configured from node node.");
}

} // namespace
