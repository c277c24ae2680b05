// What the lines of requests of peers with no checked identity may add to
// the logs in a minute under the log's caps, as the README gives it.
#pragma once

#include <cstdint>

#include "platform/log/EvRequestLog.h"

// Bytes that a log line adds to its text at most: its time, process and
// thread ids, level and job id.
inline constexpr std::uintmax_t kNxLogLinePrefix = 64;

// The most such lines may write in one minute under a cap of `capUnits` line
// units (an address's cap, or the cap of all): the cap less one unit, each
// unit a full line with its prefix, and the one request that may overdraw it:
// all that waits for it before its answer (a hold at its bound) and the line
// that passed that bound, a dump of at most `xmlLimit` bytes and its words.
inline std::uintmax_t nxUnidentifiedLogBound(std::uintmax_t capUnits, std::uintmax_t xmlLimit)
{
    return (capUnits - 1) * (kEvLogCapLineUnit + kNxLogLinePrefix) + EvRequestLogHold::kMaxBytes +
           EvRequestLogHold::kMaxLines * kNxLogLinePrefix + xmlLimit + 1024 + kNxLogLinePrefix;
}
