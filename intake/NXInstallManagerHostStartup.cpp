// Start-up and stop work that the host asks of the library: saved requests
// that a previous run of the service left unprocessed are picked up again,
// and stored responses whose work item could not be queued are queued.
#include "foundation/NXInstallLog.h"
#include "include/NXInstallManagerApi.h"
#include "intake/NXInstallManagerEntryPoints.h"
#include "intake/NXInstallManagerRequestPipeline.h"

extern "C" NX_EXPORT bool ResumeSavedInstallRequests()
{
    NXKelLog log("");
    const bool queued = NXQueueStoredResponses();
    if (!queued)
        log.LogMessage(__func__, NX_LOG_ERROR, "Failed to queue the stored responses that have no work item");
    // A record without text stands for every unprocessed saved request.
    auto* record = new structClientResponse();
    if (!NXQueueSavedRequest(record)) {
        delete record;
        log.LogMessage(__func__, NX_LOG_ERROR, "Failed to start processing the saved install requests");
        return false;
    }
    log.LogMessage(__func__, NX_LOG_INFO, "Processing the saved install requests left unprocessed");
    return queued;
}

extern "C" NX_EXPORT bool WaitSavedInstallRequests(unsigned int timeoutMs)
{
    return NXWaitSavedRequestsIdle(timeoutMs);
}
