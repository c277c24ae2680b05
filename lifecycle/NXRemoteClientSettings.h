#pragma once
// Settings of one remote client, each reached with a client-setup request of
// one entry sent through SendNXInstallRequestToClient: the Hubnode the client
// belongs to and its own names, password and job-results directory
// (UPDATE_REMOTE_CLIENT), the addresses it reports (GET_REMOTE_IPS) and its
// time zone (GET_REMOTE_TIME_ZONE). Each call judges the client's answer by
// the merged response's request-level code only; the detail of a failure
// stays in that response, which the calls do not hand out. None of them asks
// for the firewall to be bypassed. They run on the caller's thread.
#include <cstdint>
#include <string>
#include <vector>

class DBtran;

// A client's time zone as the caller's structure takes it. The names hold
// at most 263 characters and their terminator; each date block holds a
// date as the client's system keeps it (year, month, day of the week, day,
// then hour, minute, second and millisecond, which these calls leave as the
// caller set them).
struct KEL_TimeZoneInfo_t {
    std::int64_t bias;
    char standardName[264];
    std::int32_t standardDate[8];
    std::int64_t standardBias;
    char daylightName[264];
    std::int32_t daylightDate[8];
    std::int64_t daylightBias;
};

// Tells the client at `clientHostName` which Hubnode it belongs to: the
// Hubnode's host name (`hubnodeHostName`, empty when null) and client name
// (`newHubnodeName` when not empty, else `hubnodeClientName`); and, each
// only when not null and not empty, the client's new name, its password (in
// the stored form the Hubnode hands out) and its job-results directory.
// Refused ("Invalid input") without host name or Hubnode client name, and
// when the last four are all null. True when the client accepted the update.
bool UpdateRemoteClient(const char* clientHostName, const char* hubnodeClientName, const char* hubnodeHostName,
                        const char* newHubnodeName, const char* newClientName, char* clientPassword,
                        const char* jobResultsDir);

// The addresses the client at `clientHostName` reports, in its order, into
// `addresses` (emptied first when the answer has an entry; left as it was
// when it has none). True when the client answered.
bool GetRemoteIPs(const char* clientHostName, std::vector<std::string>& addresses);

// The time zone the client at `clientHostName` reports, into `timeZone`
// (left untouched when the answer carries none). The number is not used.
// True when the client answered.
bool GetRemoteClientTimeZoneInfo(const char* clientHostName, unsigned long unused, KEL_TimeZoneInfo_t& timeZone);
