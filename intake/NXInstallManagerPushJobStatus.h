#pragma once
// The report of a dispatched request's outcome to its push-install job.
#include "platform/message/NXInstallManagerMessages.h"

// When the request belongs to a push-install job, reports its client's
// outcome (failed when the response carries an error) to that job. 1 when
// there was nothing to do, else the result of the job update (1 updated,
// 0 not).
int UpdatePushJobStatus(NXInstallManager::ClientSetup* request, NXInstallManager::ClientSetup* response);
