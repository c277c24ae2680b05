#pragma once
// Install services around job schedules, exported for the host and sibling
// libraries: the domain's time zone with the weekday and time of day of a
// moment, and the conversion of a stored schedule into a task.
#include <cstddef>
#include <string>

class DBtran;

// Zone name used when the domain's time zone has no display name.
inline constexpr const char* NX_DEFAULT_SCHEDULE_TIME_ZONE = "(GMT-05:00) Eastern Time (US & Canada)";
