// The schedule converter library's entry: a stored schedule turned into a task.
#include "platform/schedtotask/SchedToTaskApi.h"

#include <ctime>

#include "platform/db/NXDBQuery.h"

namespace {

// Hands the code back so that callers can return it directly; the text is dropped when the caller
// gave no string.
int fail(std::string* error, int rc, std::string text)
{
    if (error)
        *error = std::move(text);
    return rc;
}

} // namespace

SCHED_TO_TASK_API int Convert(unsigned long scheduleId, int, int, int, std::string* error, int, DBtran* tran,
                              std::string)
{
    const DBValue id(static_cast<long long>(scheduleId));
    NXDBRows rows;
    std::string text;
    int rc = NXDBQuery(tran, "SELECT taskId FROM SCH_Schedule WHERE id = ?", {id}, &rows, &text);
    if (rc == NXDB_NO_ROW)
        return fail(error, rc, "Schedule [" + std::to_string(scheduleId) + "] does not exist");
    if (rc != NXDB_OK)
        return fail(error, rc, "Failed to read schedule [" + std::to_string(scheduleId) + "]: " + text);
    // A non-zero taskId marks a schedule as converted, which keeps a second call from adding
    // another task.
    if (rows[0][0].i != 0)
        return 0;
    // The first placeholder is the creation time in the select list, the second the schedule's id,
    // so the values are bound in that order.
    rc = NXDBQuery(tran,
                   "INSERT INTO SCH_Task (scheduleId, name, weekDays, atTime, timeZone, created)"
                   " SELECT id, name, weekDays, atTime, timeZone, ? FROM SCH_Schedule WHERE id = ?",
                   {DBValue(static_cast<long long>(std::time(nullptr))), id}, nullptr, &text);
    // Links the schedule to the highest task id stored for it, taken as the row just inserted. If
    // this step fails, the new task is still in the transaction, and it is up to the caller to
    // roll back.
    if (rc == NXDB_OK)
        rc = NXDBQuery(tran,
                       "UPDATE SCH_Schedule SET taskId = (SELECT MAX(id) FROM SCH_Task WHERE scheduleId = ?)"
                       " WHERE id = ?",
                       {id, id}, nullptr, &text);
    if (rc != NXDB_OK)
        return fail(error, rc, "Failed to convert schedule [" + std::to_string(scheduleId) + "]: " + text);
    return 0;
}
