-- Whether a client may run an activity, and whether a media agent serves
-- (platform/jobs JMActivityCtrl, platform/mm NXMMDBMediaAgent).
--   JM_ActivityControl  one row per client and activity type (1 backup,
--                       2 restore): enabled 1 or 0. A client without a row
--                       for an activity may run it.
--   MM_MediaAgent       one row per media agent: status 1 active, 0 not.

CREATE TABLE JM_ActivityControl (
    clientId INTEGER NOT NULL REFERENCES APP_Client (id),
    activityType INTEGER NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    modified BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (clientId, activityType)
);

CREATE TABLE MM_MediaAgent (
    clientId INTEGER PRIMARY KEY REFERENCES APP_Client (id),
    status INTEGER NOT NULL DEFAULT 1,
    modified BIGINT NOT NULL DEFAULT 0
);
