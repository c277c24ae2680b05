// The outcome of a dispatched request reported to its push-install job.
#include "intake/NXInstallManagerPushJobReport.h"

#include <cstdint>
#include <string>

#include "application/NXInstallMgrWorkflow.h"
#include "foundation/NXInstallLog.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/NXHubnodeIds.h"

using NXInstallManager::ClientSetup;

namespace {

// The status of a client whose request gives none.
constexpr unsigned long kDefaultPushJobStatus = 0x44000096;

// The status a client's push-job status becomes when its request failed.
unsigned long failedPushJobStatus(unsigned long status)
{
    // Four statuses have their own failure value and all others share one: 0x44000072 becomes
    // 0x4400020d, while the default 0x44000096 falls through to 0x4400020a.
    switch (status) {
    case 0x44000072:
        return 0x4400020d;
    case 0x4400008f:
        return 0x4400020e;
    case 0x440000d9:
        return 0x4400020c;
    case 0x44000150:
        return 0x4400020b;
    default:
        return 0x4400020a;
    }
}

} // namespace

// Collects the job id and status from the request and the client's id and names from the response,
// then passes them to the overload that updates the job. Each early return gives 1, for nothing to
// report.
int UpdatePushJobStatus(ClientSetup* request, ClientSetup* response)
{
    const char* const function = "UpdatePushJobStatus";
    NXKelLog log{""};
    if (request == nullptr || response == nullptr)
        return 1;
    NXInstallManager::KELOperationType operation = NXInstallManager::INSTALL_CLIENT;
    // An operation that cannot be read does not end the report: the request is then treated as an
    // install.
    if (XmlUtils::GetOperationType(request, operation) == 0 && operation != NXInstallManager::INSTALL_CLIENT &&
        operation != NXInstallManager::UPDATE_SP_VERSION && operation != NXInstallManager::UPDATE_THIRD_PARTY_PATCHES) {
        log.LogMessageV(function, NX_LOG_DEBUG, "No need to update push job status for [%d]",
                        static_cast<int>(operation));
        return 1;
    }
    const std::int64_t jobId = XmlUtils::GetJobId(request);
    if (jobId == 0) {
        log.LogMessage(function, NX_LOG_DEBUG,
                       "No need to update push job status because no job ID is present in the input XML");
        return 1;
    }
    unsigned long clientId = 0;
    // Reset on failure, so that a value left by the read is not reported as a client.
    if (XmlUtils::GetClientID(response, 0, clientId) != 0)
        clientId = 0;
    unsigned long status = 0;
    std::string statusText;
    if (XmlUtils::GetPushJobStatus(request, 0, status, statusText) != 0) {
        // The Hubnode's own client is skipped only when the request gives no status for it; with a
        // status it is reported like any other.
        if (clientId == NX_HUBNODE_CLIENT_ID) {
            log.LogMessageV(function, NX_LOG_INFO, "Skip updating push job [%d] status for Hubnode client [%d].",
                            static_cast<int>(jobId), static_cast<int>(clientId));
            return 1;
        }
        status = kDefaultPushJobStatus;
        statusText.clear();
    }
    // Mapped after the default is filled in, so a failed request without a status is reported as
    // 0x4400020a. The status text is not changed with it.
    if (XmlUtils::GetResponseErrorCode(response) != 0) {
        const unsigned long failed = failedPushJobStatus(status);
        log.LogMessageV(function, NX_LOG_INFO, "Push job status is updated from [%d] to [%d].",
                        static_cast<int>(status), static_cast<int>(failed));
        status = failed;
    }
    // The results of these reads are ignored, so a response without names does not stop the
    // report.
    std::string clientName, hostName;
    XmlUtils::GetClientName(response, 0, clientName);
    XmlUtils::GetClientHostName(response, 0, hostName);
    log.LogMessageV(function, NX_LOG_INFO, "Start to update push job [%d] status [%d:%s] for client [%d-%s-%s].",
                    static_cast<int>(jobId), static_cast<int>(status), statusText.c_str(), static_cast<int>(clientId),
                    clientName.c_str(), hostName.c_str());
    // The seven arguments select the other overload, so this is not a recursive call.
    return UpdatePushJobStatus(jobId, status, clientId, clientName.c_str(), hostName.c_str(), "", statusText.c_str());
}
