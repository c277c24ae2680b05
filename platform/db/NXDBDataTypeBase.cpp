// Column objects: one value of one database type with its null flag, updated
// status and text image.
#include "platform/db/NXDBDataTypeBase.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

// Holds the parts of the column objects that need no template: null-flag changes, raw byte
// storage, bounded printing, and conversion of timestamps to and from text and epoch seconds. A
// fetched value arrives through setData as bytes at an offset, and the date-time type hands these
// to the same bounds-checked copy as the primitive types. Storing bytes leaves the null flag
// alone, so whoever fills an object must also call setInternalNull.
const char* const NXDB_int_format = "%d";
const char* const NXDB___int64_format = "%lld";
const char* const NXDB_float_format = "%f";

// Setting the flag it already has does nothing, so the status byte survives and clearMemoryOnNULL
// does not run again. A real change in either direction drops the status byte.
void NXDBDataTypeBase::setInternalNull(bool isNull)
{
    if (isNull == m_isNull)
        return;
    m_status = false;
    m_isNull = isNull;
    if (isNull)
        clearMemoryOnNULL();
}

// The sum is taken in size_t, so two large ints cannot overflow it. For a 4-byte int, offset 2
// with length 4 gives 6 and is refused whole; nothing is partly copied.
int nxdbStoreBytes(void* value, std::size_t valueSize, const char* src, int offset, int length)
{
    // Bytes outside the value are never written.
    if (offset < 0 || length < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(length) > valueSize)
        return 0;
    if (length > 0)
        std::memcpy(static_cast<char*>(value) + offset, src, static_cast<std::size_t>(length));
    return 1;
}

std::string nxdbPrintBounded(const char* format, ...)
{
    char buffer[100];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // After a failed print the buffer's content cannot be relied on, so the result becomes an
    // empty string.
    if (n < 0)
        buffer[0] = 0;
    return buffer;
}

NXDB_string::NXDB_string(const char* text) : NXDBCompositeType(std::string(text ? text : ""))
{
    // The base constructor has already marked the object non-null and updated; this turns only the
    // null flag back, so a null argument still counts as updated.
    if (!text)
        setInternalNull(true);
}

int NXDB_string::setData(const char* src, int offset, int length, bool)
{
    if (offset < 0 || length < 0 || static_cast<std::size_t>(offset) > m_value.size())
        return 0;
    // Cutting at the offset first means pieces must arrive in ascending order: with "abcdef",
    // offset 3 and the bytes "XY", the result is "abcXY". An offset equal to the size appends.
    m_value.resize(static_cast<std::size_t>(offset));
    m_value.append(src, static_cast<std::size_t>(length));
    clearStatusByte();
    return 1;
}

int NXDB_datetime::setData(const char* src, int offset, int length, bool)
{
    // The bytes are a piece of the 16-byte struct itself, not date text.
    int stored = nxdbStoreBytes(&m_value, sizeof m_value, src, offset, length);
    clearStatusByte();
    return stored;
}

std::string nxdbFormatTimestamp(const NXTIMESTAMP_STRUCT& ts)
{
    // Even extreme field values fit: 36 characters up to the seconds, 11 for the fraction and the
    // terminator make 48.
    char buffer[48];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u", ts.year, ts.month, ts.day, ts.hour,
                          ts.minute, ts.second);
    if (ts.fraction != 0 && n > 0 && static_cast<std::size_t>(n) < sizeof buffer)
        std::snprintf(buffer + n, sizeof buffer - static_cast<std::size_t>(n), ".%09u", ts.fraction);
    return buffer;
}

namespace {

// Reads exactly `digits` decimal digits.
bool readNumber(const char*& p, int digits, unsigned& out)
{
    unsigned value = 0;
    for (int i = 0; i < digits; ++i, ++p) {
        // The terminating zero fails this test too, so a short text is never read past its end.
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(*p - '0');
    }
    out = value;
    return true;
}

bool expect(const char*& p, char c)
{
    if (*p != c)
        return false;
    ++p;
    return true;
}

} // namespace

bool nxdbParseTimestamp(const char* text, NXTIMESTAMP_STRUCT& ts)
{
    if (!text)
        return false;
    const char* p = text;
    unsigned year, month, day, hour = 0, minute = 0, second = 0, fraction = 0;
    if (!readNumber(p, 4, year) || !expect(p, '-') || !readNumber(p, 2, month) || !expect(p, '-') ||
        !readNumber(p, 2, day))
        return false;
    if (*p == ' ' || *p == 'T') {
        ++p;
        if (!readNumber(p, 2, hour) || !expect(p, ':') || !readNumber(p, 2, minute) || !expect(p, ':') ||
            !readNumber(p, 2, second))
            return false;
        if (*p == '.') {
            ++p;
            // Up to nine digits of a second; fewer digits are scaled up.
            int digits = 0;
            // Nine digits stay below 2^32. For ".25" the loop leaves 25 after two digits, and
            // seven multiplications by 10 make it 250000000 nanoseconds.
            while (*p >= '0' && *p <= '9' && digits < 9) {
                fraction = fraction * 10 + static_cast<unsigned>(*p - '0');
                ++p;
                ++digits;
            }
            if (digits == 0)
                return false;
            for (; digits < 9; ++digits)
                fraction *= 10;
            // Digits past the ninth are skipped, cutting the value rather than rounding it.
            while (*p >= '0' && *p <= '9')
                ++p;
        }
    }
    // Anything left after the date-time rejects the text. Second 60 is let through, as in a leap
    // second. `ts` is written only below this check, which keeps it unchanged on failure.
    if (*p != 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    ts.year = static_cast<std::int16_t>(year);
    ts.month = static_cast<std::uint16_t>(month);
    ts.day = static_cast<std::uint16_t>(day);
    ts.hour = static_cast<std::uint16_t>(hour);
    ts.minute = static_cast<std::uint16_t>(minute);
    ts.second = static_cast<std::uint16_t>(second);
    ts.fraction = fraction;
    return true;
}

NXTIMESTAMP_STRUCT nxdbTimestampFromEpoch(long long seconds)
{
    NXTIMESTAMP_STRUCT ts;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // tm counts years from 1900 and months from 0, so 0 seconds gives 70 + 1900 = 1970 and month
    // 1. If the conversion fails, the zeroed timestamp is returned.
    if (gmtime_r(&t, &parts)) {
        ts.year = static_cast<std::int16_t>(parts.tm_year + 1900);
        ts.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
        ts.day = static_cast<std::uint16_t>(parts.tm_mday);
        ts.hour = static_cast<std::uint16_t>(parts.tm_hour);
        ts.minute = static_cast<std::uint16_t>(parts.tm_min);
        ts.second = static_cast<std::uint16_t>(parts.tm_sec);
    }
    return ts;
}
