#pragma once
// The time zone of the domain (column APP_Orbis.timeZone of this Hubnode's
// Orbis, which holds the zone's display name, e.g. "(GMT-05:00) Eastern Time
// (US & Canada)"), and the name of the local zone.
#include <cstdint>
#include <string>

class DBtran;

// Named operation for the fault-injection hook.
#define NXAM_OP_GET_TIME_ZONE "AppTimeZone::getTimeZone"

// A time-zone record: the bias and rule words of the zone (0 where the
// domain does not keep them), its display name and its English standard
// name. A new record has every number 0 and both texts empty.
struct TimeZoneInfo {
    int bias = 0;
    std::int64_t rules[12] = {};
    std::string displayName;
    std::string englishStdName;
};

class AppTimeZone {
public:
    // Fills the record's display name with the domain's zone (empty when none
    // is set); the other members are left as they are. 0, 100 when this
    // Hubnode's Orbis has no row, else an error code of the database layer.
    // The Orbis is the configured one, or 2 (the own domain) when none is.
    static int getTimeZone(TimeZoneInfo& info, DBtran* tran);
};

class CNTimeZone {
public:
    // Standard (not daylight-saving) name of the local time zone, as the C
    // library knows it (for example "EST" or "UTC").
    static std::string getEnglishTimeZoneStdName();
};
