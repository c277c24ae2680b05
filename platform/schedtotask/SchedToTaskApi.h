#pragma once
// The schedule converter, a library of its own (libSchedToTaskApi.so) that
// callers load at run time: it turns a stored schedule (SCH_Schedule,
// platform/db/schema/0062_sched_tasks.sql) into a task (SCH_Task).
#include <string>

class DBtran;

// File name of the converter in the base home directory comes from
// CZuLibrary::GetLibraryNameForName(SCHED_TO_TASK_LIBRARY).
inline constexpr const char* SCHED_TO_TASK_LIBRARY = "SchedToTaskApi";
inline constexpr const char* SCHED_TO_TASK_ENTRY = "Convert";

// Converts the schedule `scheduleId` into a task on `tran` (never ended
// here): a new task with the schedule's name and timing, whose id the
// schedule then keeps. A schedule that was converted already keeps its task
// (0, nothing written). 0 when done; else 100 for an unknown schedule or an
// error code of the database layer, with a text in `error` (when given).
// The numeric arguments and `reserved` are accepted for the callers and not
// used.
#define SCHED_TO_TASK_API extern "C" __attribute__((visibility("default")))
SCHED_TO_TASK_API int Convert(unsigned long scheduleId, int option1, int option2, int option3, std::string* error,
                              int option4, DBtran* tran, std::string reserved);

using SchedToTaskConvertFn = int (*)(unsigned long, int, int, int, std::string*, int, DBtran*, std::string);
