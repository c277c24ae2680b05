#pragma once
// Install services around job schedules, exported for the host and sibling
// libraries: the domain's time zone with the weekday and time of day of a
// moment, and the conversion of a stored schedule into a task.
#include <cstddef>
#include <string>

#include "foundation/NXInstallExport.h"

class DBtran;

// Zone name used when the domain's time zone has no display name.
inline constexpr const char* NX_DEFAULT_SCHEDULE_TIME_ZONE = "(GMT-05:00) Eastern Time (US & Canada)";

extern "C" {
// Sets `zoneName` to the display name of the domain's time zone (or
// NX_DEFAULT_SCHEDULE_TIME_ZONE when it has none). When `kind` is above 0,
// also sets, from the local time of `time` (seconds since 1970), `timeOfDay`
// to the seconds after local midnight (to the minute) and `weekdayBit` to
// 1 << day of the week (Sunday 0x1 ... Saturday 0x40); otherwise both keep
// their values. `unused` is not written. False, with "Could not find Orbis
// Timezone property" in `errorText`, when the domain's zone cannot be read.
// Safe from any thread.
NX_EXPORT bool GetSchedTimeAfterBias(int kind, unsigned long time, unsigned long& unused, std::string& zoneName,
                                     int& timeOfDay, int& weekdayBit, std::string& errorText);

// Converts the schedule `scheduleId` into a task on `tran` with the schedule
// converter (libSchedToTaskApi.so in the base home directory, loaded for the
// call). True when done; otherwise false with a text in `errorText`, a
// buffer of `errorSize` bytes (a longer text is cut; nothing is written to a
// null buffer or one of size 0).
NX_EXPORT bool ConvertScheduleToTask(unsigned long scheduleId, char* errorText, std::size_t errorSize,
                                     DBtran* tran);
}
