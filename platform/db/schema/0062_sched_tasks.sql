-- Stored schedules and the tasks they are converted to by the schedule
-- converter (platform/schedtotask, loaded at run time as libSchedToTaskApi.so).
-- No code of the install manager names these tables; the names are ours.
--   weekDays  bit set of the days the schedule runs, Sunday 0x1 ... Saturday 0x40
--   atTime    time of day it runs, seconds after local midnight
--   timeZone  display name of the zone atTime is in ('' : the domain's zone)
--   taskId    the task the schedule was converted to (0: not converted yet)
-- A task carries the schedule's timing as it was when it was converted.

CREATE TABLE SCH_Schedule (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    weekDays INTEGER NOT NULL DEFAULT 0 CHECK (weekDays BETWEEN 0 AND 127),
    atTime INTEGER NOT NULL DEFAULT 0 CHECK (atTime BETWEEN 0 AND 86399),
    timeZone TEXT NOT NULL DEFAULT '' CHECK (length(timeZone) <= 2048),
    taskId INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE SCH_Task (
    id INTEGER PRIMARY KEY,
    scheduleId INTEGER NOT NULL REFERENCES SCH_Schedule (id),
    name TEXT NOT NULL DEFAULT '' CHECK (length(name) <= 510),
    weekDays INTEGER NOT NULL DEFAULT 0,
    atTime INTEGER NOT NULL DEFAULT 0,
    timeZone TEXT NOT NULL DEFAULT '' CHECK (length(timeZone) <= 2048),
    created BIGINT NOT NULL DEFAULT 0
);
CREATE INDEX SCH_Task_schedule ON SCH_Task (scheduleId);
