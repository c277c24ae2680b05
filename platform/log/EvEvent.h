#pragma once
// Console events: messages for the administrator's console, by message id of
// the message catalogue (EvLocText.h), with typed arguments.
//
// An event is written as one row of the domain database's table
// EV_ConsoleEvent (platform/db/schema/0020_events.sql) with its text
// formatted from the catalogue in the event's locale. The row goes through
// the after-transaction queue (DBAfterTranQueue.h): raised while the thread
// has a transaction open, it is written once, right after that transaction
// ends, whether it commits or rolls back. While no database is open, the
// event is written as a line of the debug log EV_CONSOLE_EVENT_LOG_NAME
// instead.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Argument types of ArgumentInfo::AddArgument.
enum EvArgumentType : int {
    EV_ARG_INT64 = 9,   // 8 bytes: a signed 64-bit integer in little-endian byte order
    EV_ARG_STRING = 11, // a terminated text
};

// Results of the event calls.
enum : int {
    EV_EVENT_OK = 0,
    EV_EVENT_BAD_ARGUMENT = -1, // unknown argument type or null value: nothing added
    EV_EVENT_NOT_WRITTEN = -2,  // no database and no debug log to take the event
};

// Log name of events raised while no database is open.
inline constexpr const char* EV_CONSOLE_EVENT_LOG_NAME = "ConsoleEvents";

// `value` with its bytes in little-endian order (the form of an EV_ARG_INT64
// argument); on a little-endian machine the value itself.
std::int64_t littleEndianLongLong(std::int64_t value);

// The arguments of an event or message, in order.
class ArgumentInfo {
public:
    struct Argument {
        int type;
        std::int64_t number; // EV_ARG_INT64, in the machine's byte order
        std::string text;    // EV_ARG_STRING
    };

    // Adds one argument. EV_ARG_INT64: `value` points to 8 bytes in
    // little-endian order; EV_ARG_STRING: `value` is a terminated text.
    int AddArgument(const void* value, int type);
    void Clear() { m_arguments.clear(); }
    const std::vector<Argument>& arguments() const { return m_arguments; }

private:
    std::vector<Argument> m_arguments;
};

class EvEvent : public ArgumentInfo {
public:
    EvEvent() = default;

    // Locale of the event's text; 0 (the default locale) until set.
    void setLocaleId(unsigned long long localeId) { m_localeId = localeId; }

    // Raise the event with its arguments as an information or a critical
    // event. `jobId` is the job the event belongs to (-1: none); `reserved`
    // is not used (callers pass 0). EV_EVENT_OK when the event is written or
    // queued; else the database layer's error code (NXDBResult), or
    // EV_EVENT_NOT_WRITTEN when neither a database nor the debug log took it.
    // A queued row that cannot be written is reported to the table layer's
    // error log.
    // Formats the text of `messageId` in the locale into the buffer (without
    // arguments), bounded by `size`; the result of EvGetLocText.
    static int evPrintf(int messageId, char* buffer, std::size_t size, unsigned long long localeId);

    int InfoEvent(int messageId, std::int64_t jobId, int reserved);
    int CriticalEvent(int messageId, std::int64_t jobId, int reserved);

    // Severities as stored.
    enum Severity : int { SEVERITY_INFO = 1, SEVERITY_CRITICAL = 2 };

private:
    int raise(Severity severity, int messageId, std::int64_t jobId);

    unsigned long long m_localeId = 0;
};
