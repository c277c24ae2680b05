// SEAM: the push-install job report of a dispatched request is not part of
// this build yet. Until it is, no job hears of the outcome, and each request
// says so in the log. The real report replaces this file.
#include "foundation/NXInstallLog.h"
#include "intake/NXInstallManagerPushJobReport.h"

int UpdatePushJobStatus(NXInstallManager::ClientSetup* /*request*/, NXInstallManager::ClientSetup* /*response*/)
{
    NXKelLog log("");
    log.LogMessage("UpdatePushJobStatus", NX_LOG_ERROR,
                   "Push-install job status was not updated: the job report is missing from this build");
    return 0;
}
