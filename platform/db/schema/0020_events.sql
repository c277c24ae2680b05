-- Console events raised with EvEvent (platform/log/EvEvent.h), one row per
-- event. No code names this table; it is read with plain SQL by whoever
-- shows the events.
--   eventTime    when the event was raised, seconds since 1970 (UTC)
--   severity     1 information, 2 critical
--   messageId    message id of the message catalogue (data/messages.tsv)
--   localeId     locale of messageText (0: the default locale)
--   jobId        job the event belongs to, -1 for none
--   messageText  the catalogue text of messageId formatted with the arguments
--   arguments    the arguments in order, as a JSON array of numbers and texts
--                (SELECT value FROM EV_ConsoleEvent, json_each(arguments))

CREATE TABLE EV_ConsoleEvent (
    id INTEGER PRIMARY KEY,
    eventTime BIGINT NOT NULL,
    severity INTEGER NOT NULL CHECK (severity IN (1, 2)),
    messageId INTEGER NOT NULL,
    localeId BIGINT NOT NULL DEFAULT 0,
    jobId BIGINT NOT NULL DEFAULT -1,
    messageText TEXT NOT NULL,
    arguments TEXT NOT NULL DEFAULT '[]'
);

CREATE INDEX EV_ConsoleEvent_time ON EV_ConsoleEvent (eventTime);
