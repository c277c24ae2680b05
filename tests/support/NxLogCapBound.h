// What the lines of requests of peers with no checked identity may add to
// the logs in a minute under the log's caps, as the README gives it, and the
// tests' ways to make those lines long and to measure what the logs grew.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/log/EvRequestLog.h"
#include "platform/message/CNMessageBase.h"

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

// The text of `message` with an attribute the schema does not know on its top
// element, `mark` and `pad` more bytes long: a peer's way to make its dump as
// long as the log writes one.
inline std::string nxPaddedText(const CNMessageBase& message, std::size_t pad, const std::string& mark = {})
{
    std::string text;
    EXPECT_EQ(message.serialize(text), CN_CODEC_OK);
    std::size_t end = text.find('>');
    if (end != std::string::npos && end > 0 && text[end - 1] == '/')
        --end;
    text.insert(end, " logcapPad=\"" + mark + std::string(pad, 'x') + "\"");
    return text;
}

// The bytes of the files under the logs directory `dir`, as they are on disk
// (a log of this process is flushed by the caller first).
inline std::uintmax_t nxLogFilesBytes(const std::string& dir)
{
    std::uintmax_t bytes = 0;
    std::error_code none;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, none))
        if (entry.is_regular_file(none))
            bytes += entry.file_size(none);
    return bytes;
}
