// Console events for the administrator, by message id with typed arguments,
// stored in EV_ConsoleEvent and written to the log.
#include "platform/log/EvEvent.h"

#include "platform/db/DBAfterTranQueue.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBDatabase.h"
#include "platform/db/NXDBRecord.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvLocText.h"
#include "platform/log/EvMessageText.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The events table (platform/db/schema/0020_events.sql).
#define EV_ConsoleEvent_COLUMNS(COL)                                                                                   \
    COL(id, i)                                                                                                         \
    COL(eventTime, x)                                                                                                  \
    COL(severity, i) COL(messageId, i) COL(localeId, b) COL(jobId, b) COL(messageText, s) COL(arguments, s)
// Turns a message id with its arguments into a finished event and stores it. InfoEvent and
// CriticalEvent both end in raise, which formats the text and the arguments into an EventRow at
// once and then picks the destination. With a database open, the row goes to the after-transaction
// queue, whose callback runs insertRow on the transaction the queue passes in; without one,
// writeToLog takes it. Arguments have to be added and the locale set before the event is raised,
// since later changes do not reach the row.
NXDB_TABLE(EV_ConsoleEvent, EV_ConsoleEvent_COLUMNS, .dbName = "EV_ConsoleEvent", .headerVersion = "1.0.0.1",
           .orderBy = "id", .serialColumn = "id", .primaryKey = {"id"})

// An event as it is written: everything is copied, so that a queued event
// does not depend on its EvEvent object.
struct EventRow {
    long long time;
    int severity;
    int messageId;
    unsigned long long localeId;
    std::int64_t jobId;
    std::string text;
    std::string arguments;
};

int insertRow(const EventRow& event, DBtran& tran)
{
    EV_ConsoleEvent table(&tran);
    EV_ConsoleEvent_t* row = table.getDataPtr();
    row->eventTime = event.time;
    row->severity = event.severity;
    row->messageId = event.messageId;
    // The cast keeps the bits: a locale id of 2^63 or above is stored as a negative number, while
    // the log line prints it unsigned.
    row->localeId = static_cast<long long>(event.localeId);
    row->jobId = event.jobId;
    // A text that cannot be set ends the call before the insert, so no row with a missing text is
    // written.
    if (!row->setText(row->messageText, event.text) || !row->setText(row->arguments, event.arguments))
        return NXDB_E_ERROR;
    return table.rowInsert(false);
}

bool writeToLog(const EventRow& event)
{
    const bool critical = event.severity == EvEvent::SEVERITY_CRITICAL;
    // The event's text is passed as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    return EvDebug::WriteToLog(EV_CONSOLE_EVENT_LOG_NAME, critical ? -1 : 0, event.jobId,
                               "Console event 0x%x (%s, locale %llu): %s Arguments: %s",
                               static_cast<unsigned int>(event.messageId), critical ? "critical" : "information",
                               event.localeId, event.text.c_str(), event.arguments.c_str());
}

} // namespace

// On a big-endian machine the eight bytes are reversed, so 1 becomes 0x0100000000000000. Applying
// it twice gives the value back, which is why AddArgument can use it for reading as well.
std::int64_t littleEndianLongLong(std::int64_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        return value;
    else
        return static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(value)));
}

int ArgumentInfo::AddArgument(const void* value, int type)
{
    if (value == nullptr)
        return EV_EVENT_BAD_ARGUMENT;
    if (type == EV_ARG_INT64) {
        std::int64_t stored;
        // Copied bytewise because `value` need not be aligned for a 64-bit integer.
        std::memcpy(&stored, value, sizeof stored);
        // The byte order swap is its own inverse.
        m_arguments.push_back({type, littleEndianLongLong(stored), {}});
        return EV_EVENT_OK;
    }
    if (type == EV_ARG_STRING) {
        // The text is copied into the argument, so the caller's buffer may change or go away after
        // the call.
        m_arguments.push_back({type, 0, static_cast<const char*>(value)});
        return EV_EVENT_OK;
    }
    return EV_EVENT_BAD_ARGUMENT;
}

int EvEvent::evPrintf(int messageId, char* buffer, std::size_t size, unsigned long long localeId)
{
    return EvGetLocText(static_cast<unsigned int>(messageId), buffer, size, static_cast<unsigned long>(localeId));
}

int EvEvent::InfoEvent(int messageId, std::int64_t jobId, int)
{
    return raise(SEVERITY_INFO, messageId, jobId);
}

int EvEvent::CriticalEvent(int messageId, std::int64_t jobId, int)
{
    return raise(SEVERITY_CRITICAL, messageId, jobId);
}

int EvEvent::raise(Severity severity, int messageId, std::int64_t jobId)
{
    EventRow event{static_cast<long long>(std::time(nullptr)),
                   severity,
                   messageId,
                   m_localeId,
                   jobId,
                   EvMessageText(messageId, m_localeId, arguments()),
                   EvArgumentsJson(arguments())};
    // The log is the fallback only for a missing database. Any other result of submit, errors
    // included, goes straight back to the caller, so an event is not both queued and logged.
    if (NXDBDatabase::current()) {
        char what[48];
        std::snprintf(what, sizeof what, "console event 0x%x", static_cast<unsigned int>(messageId));
        // The lambda holds its own copy of the row, because it may run after raise has returned.
        int rc = DBAfterTranQueue::submit(what, [event](DBtran& tran) { return insertRow(event, tran); });
        // The database may have closed meanwhile: the log takes the event.
        if (rc != NXDB_E_NO_DATABASE)
            return rc;
    }
    return writeToLog(event) ? EV_EVENT_OK : EV_EVENT_NOT_WRITTEN;
}
