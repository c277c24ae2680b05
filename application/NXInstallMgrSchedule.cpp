// The domain's time zone with the weekday and time of a moment, and a stored
// schedule converted into a task, for the host and sibling libraries.
#include "application/NXInstallMgrSchedule.h"

#include <ctime>

#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallUtils.h"
#include "include/NXInstallManagerApi.h"
#include "platform/appmodel/AppTimeZone.h"
#include "platform/base/CZuLibrary.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/schedtotask/SchedToTaskApi.h"

namespace {

// Writes the text into the caller's buffer, cut to its size.
void setError(char* buffer, std::size_t size, const std::string& text)
{
    if (buffer && size > 0)
        StringCbPrintfA(buffer, size, "%s", text.c_str());
}

} // namespace

extern "C" bool GetSchedTimeAfterBias(int kind, unsigned long time, unsigned long&, std::string& zoneName,
                                      int& timeOfDay, int& weekdayBit, std::string& errorText)
{
    TimeZoneInfo info;
    info.englishStdName = CNTimeZone::getEnglishTimeZoneStdName();
    if (AppTimeZone::getTimeZone(info, nullptr) != 0) {
        errorText = "Could not find Orbis Timezone property";
        return false;
    }
    zoneName = info.displayName.empty() ? NX_DEFAULT_SCHEDULE_TIME_ZONE : info.displayName;
    if (kind > 0) {
        const std::time_t stamp = static_cast<std::time_t>(time);
        std::tm local{};
        if (localtime_r(&stamp, &local) != nullptr)
            weekdayBit = 1 << local.tm_wday;
        getAtTimeForScheds(time, timeOfDay);
    }
    return true;
}

extern "C" bool ConvertScheduleToTask(unsigned long scheduleId, char* errorText, std::size_t errorSize, DBtran* tran)
{
    const std::string directory = NXPI_PlatformBase::getBaseHomeDirectory();
    const std::string path = directory + "/" + CZuLibrary::GetLibraryNameForName(SCHED_TO_TASK_LIBRARY);
    // The converter is only ever loaded from the configured directory, never
    // by a search or from a relative path.
    if (directory.empty() || directory.front() != '/') {
        setError(errorText, errorSize,
                 "CRITICAL ERROR: LoadLibrary() Failed to load " + path + ": no absolute base home directory is set");
        return false;
    }
    CZuLibrary library(true);
    CZuError error = library.Load(path, true);
    if (error.IsError()) {
        setError(errorText, errorSize,
                 "CRITICAL ERROR: LoadLibrary() Failed to load " + path + ": " + error.AsString());
        return false;
    }
    void* address = nullptr;
    error = library.GetAddress(SCHED_TO_TASK_ENTRY, address);
    if (error.IsError() || !address) {
        setError(errorText, errorSize, "ERROR: GetProcAddress() Failed to import Convert(). Error " + error.AsString());
        return false;
    }
    std::string convertError;
    const int rc = reinterpret_cast<SchedToTaskConvertFn>(address)(scheduleId, 0, 1, 0, &convertError, 1, tran, "");
    if (rc != 0) {
        setError(errorText, errorSize, convertError);
        return false;
    }
    return true;
}
