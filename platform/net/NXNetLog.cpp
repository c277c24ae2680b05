// The session layer's debug log.
#include "platform/net/NXNetLog.h"

#include <cstdarg>

#include "platform/log/EvDebug.h"

void NxNetLog(int level, const char* format, ...)
{
    // Lines of the session layer are few (a session's start and end, and its
    // failures), so each opens the log afresh: it follows the configured log
    // directory and costs nothing while none is configured.
    static const int logId = EvDebug::getLogId("NxNetwork");
    EvDebugFileInstance file;
    EvDebug log;
    log.keepOutOfRequestHold();
    if (level >= 0 && level > log.getDebugLevel())
        return;
    if (!log.initialize(&file, logId, 0, false, ""))
        return;
    va_list args;
    va_start(args, format);
    log.handleMsgEventDebug_NEW(level, "", -1, 0, "", format, args);
    va_end(args);
}
