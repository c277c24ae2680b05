#pragma once
// The last step of a dispatched request: the outcome of the request's client
// reported to the push-install job the request belongs to.
#include "platform/message/NXInstallManagerMessages.h"

// Reports the first client entry's outcome (the request's push-job status,
// mapped to its failure status when the response carries an error) to the
// request's push-install job. 1 when there was nothing to report (an
// operation other than install, patch level or third party updates; no job
// id; the Hubnode's own client without a status), otherwise the job update's
// result: 1 written, 0 not (no active push job of that client, or the write
// failed). The response is never changed.
int UpdatePushJobStatus(NXInstallManager::ClientSetup* request, NXInstallManager::ClientSetup* response);
