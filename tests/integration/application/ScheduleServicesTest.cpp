// The domain's schedule time zone and the conversion of schedules into
// tasks through the run-time-loaded converter, on a real domain database.
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "application/NXInstallMgrSchedule.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/AppTimeZone.h"
#include "support/NXSecurityTestSupport.h"

namespace {

// Checks on a real database how a UTC moment becomes a local weekday bit and time of day, and how
// a schedule row becomes a task row through a library loaded at run time. The process's TZ
// variable and the loaded platform configuration are shared state: SetUp saves TZ before a test
// changes it and TearDown puts it back. Tests that convert call setBaseHome first, since the
// converter is looked up in the directory it configures.
class ScheduleServicesTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        const char* tz = getenv("TZ");
        // An unset TZ and an empty one are different states, so the flag is kept beside the text;
        // TearDown needs it to choose between setenv and unsetenv.
        m_hadTz = tz != nullptr;
        // The text is copied because a later setenv may invalidate the pointer from getenv.
        m_tz = tz ? tz : "";
    }

    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its zone data until it is told to read TZ again.
        tzset();
        NXSecurityTest::TearDown();
    }

    // Points the base home directory (where the converter is loaded from)
    // at `directory`.
    void setBaseHome(const std::string& directory)
    {
        const std::string config = m_dir + "/hub.conf";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is loaded.
        std::ofstream(config) << "[Platform]\nsInstance=Instance001\nsBaseHome=" << directory
                              << "\nsLogDirectory=" << m_logDir << "\n[Hubnode]\nnOrbisId=2\n";
        std::string error;
        ASSERT_TRUE(NXPlatformInfo::LoadConfiguration(config, error)) << error;
    }

    bool m_hadTz = false;
    std::string m_tz;
};

TEST_F(ScheduleServicesTest, ZoneNameWeekdayAndTimeOfDayAcrossABiasFromTwoThreads)
{
    // Five and a half hours east of UTC, no daylight saving.
    setenv("TZ", "IST-5:30", 1);
    // POSIX offsets count westward, hence the minus sign for a zone east of UTC.
    tzset();
    EXPECT_EQ(CNTimeZone::getEnglishTimeZoneStdName(), "IST");

    // 2026-12-12 is a Saturday; 1797076800 is its 12:00 UTC. Each case: a
    // UTC moment, its local weekday bit and time of day (to the minute).
    struct Case {
        unsigned long time;
        int weekdayBit;
        int timeOfDay;
    } const cases[] = {
        {1797076800UL, 0x40, (17 * 60 + 30) * 60},                 // Sat 17:30 local
        {1797076800UL + 8 * 3600UL + 59, 0x1, (1 * 60 + 30) * 60}, // Sun 01:30:59 local
        {1797076800UL - 12 * 3600UL - 1800, 0x40, 5 * 3600},       // Fri 23:30 UTC, Sat 05:00 local
    };

    std::string zone, error;
    unsigned long untouched = 77;
    int timeOfDay = -1, weekdayBit = -1;
    // Kind 0 asks for the zone name alone; the preset 77 and -1 values show that the other outputs
    // are not written.
    ASSERT_TRUE(GetSchedTimeAfterBias(0, cases[0].time, untouched, zone, timeOfDay, weekdayBit, error)) << error;
    EXPECT_EQ(zone, NX_DEFAULT_SCHEDULE_TIME_ZONE) << "a domain zone without a name";
    EXPECT_EQ(timeOfDay, -1) << "kind 0 leaves the time of day";
    EXPECT_EQ(weekdayBit, -1) << "kind 0 leaves the weekday bit";
    EXPECT_EQ(untouched, 77u);

    exec("UPDATE APP_Orbis SET timeZone = '(GMT+05:30) Chennai' WHERE id = 2");
    auto worker = [&](int offset, int* failures) {
        for (int round = 0; round < 200; ++round) {
            // The second thread starts one case ahead, so the threads mix different moments. In
            // case 1, 20:00:59 UTC plus 5:30 is Sunday 01:30:59, and dropping the seconds gives
            // 5400.
            const Case& c = cases[(round + offset) % 3];
            std::string name, text;
            unsigned long unused = 0;
            int day = 0, seconds = 0;
            if (!GetSchedTimeAfterBias(1, c.time, unused, name, seconds, day, text) || name != "(GMT+05:30) Chennai" ||
                day != c.weekdayBit || seconds != c.timeOfDay)
                ++*failures;
        }
    };
    // Each thread counts into its own slot, which is read after the joins, so no lock is needed.
    int failures[2] = {0, 0};
    std::thread first(worker, 0, &failures[0]);
    std::thread second(worker, 1, &failures[1]);
    first.join();
    second.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);

    // With a failing zone read the call must report the error and leave the caller's zone text
    // alone.
    NxFaultInjection::arm(NXAM_OP_GET_TIME_ZONE, NXDB_E_BUSY);
    zone = "before";
    EXPECT_FALSE(GetSchedTimeAfterBias(1, cases[0].time, untouched, zone, timeOfDay, weekdayBit, error));
    EXPECT_EQ(error, "Could not find Orbis Timezone property");
    EXPECT_EQ(zone, "before");
}

TEST_F(ScheduleServicesTest, ConvertScheduleThroughTheLoadedConverter)
{
    setBaseHome(NX_BINARY_DIR);
    // 127 sets all seven weekday bits, 0x01 to 0x40.
    exec("INSERT INTO SCH_Schedule (id, name, weekDays, atTime) VALUES (5, 'nightly', 127, 3600)");
    char error[256] = "untouched";
    ASSERT_TRUE(ConvertScheduleToTask(5, error, sizeof error, nullptr)) << error;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM SCH_Task WHERE scheduleId = 5 AND weekDays = 127 AND atTime = 3600"), 1);
    // SCH_Task holds a single row here, so its id must be the one linked from the schedule.
    EXPECT_EQ(scalar("SELECT taskId FROM SCH_Schedule WHERE id = 5"), scalar("SELECT id FROM SCH_Task"));
    ASSERT_TRUE(ConvertScheduleToTask(5, error, sizeof error, nullptr)) << error;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM SCH_Task"), 1) << "a converted schedule keeps its task";

    // Inside a transaction the conversion is the caller's to keep or undo.
    exec("INSERT INTO SCH_Schedule (id, name) VALUES (6, 'weekly')");
    {
        DBtran tran;
        ASSERT_EQ(tran.startTran(), NXDB_OK);
        ASSERT_TRUE(ConvertScheduleToTask(6, error, sizeof error, &tran)) << error;
        ASSERT_EQ(tran.rollbackTran(), NXDB_OK);
    }
    EXPECT_EQ(scalar("SELECT taskId FROM SCH_Schedule WHERE id = 6"), 0);

    EXPECT_FALSE(ConvertScheduleToTask(99, error, sizeof error, nullptr));
    EXPECT_STREQ(error, "Schedule [99] does not exist");
    char small[12];
    // Twelve bytes hold the eleven characters "Schedule [9" and the terminating null.
    EXPECT_FALSE(ConvertScheduleToTask(99, small, sizeof small, nullptr));
    EXPECT_STREQ(small, "Schedule [9") << "the text is cut to the buffer";
    // A caller that wants no text may pass a null buffer of size 0; the result still tells the
    // failure.
    EXPECT_FALSE(ConvertScheduleToTask(99, nullptr, 0, nullptr));
}

TEST_F(ScheduleServicesTest, MissingOrWrongConverterLibrary)
{
    const std::string library = "libSchedToTaskApi.so";
    char error[1024] = "";

    setBaseHome(m_dir); // no converter there
    // No schedule 5 was inserted in this test, yet the load error is expected, as loading comes
    // before any look at the schedule.
    EXPECT_FALSE(ConvertScheduleToTask(5, error, sizeof error, nullptr));
    EXPECT_EQ(std::strncmp(error, "CRITICAL ERROR: LoadLibrary() Failed to load ", 45), 0) << error;
    EXPECT_NE(std::strstr(error, (m_dir + "/" + library).c_str()), nullptr) << error;

    // A library of that name without the entry point.
    std::filesystem::copy_file(NX_BINARY_DIR "/libYsdkApi.so", m_dir + "/" + library);
    // The earlier failed load is not remembered: the same call now finds the file and fails at the
    // entry point instead.
    EXPECT_FALSE(ConvertScheduleToTask(5, error, sizeof error, nullptr));
    EXPECT_EQ(std::strncmp(error, "ERROR: GetProcAddress() Failed to import Convert(). Error ", 58), 0) << error;

    setBaseHome("lib"); // never loaded from a search path or relative to the process
    EXPECT_FALSE(ConvertScheduleToTask(5, error, sizeof error, nullptr));
    EXPECT_EQ(std::strncmp(error, "CRITICAL ERROR: LoadLibrary()", 29), 0) << error;
}

} // namespace
