// The operations of clients that keep the Hubnode's records up to date:
// package and operating-system synchronisation, deactivation, a push-install
// job's client status, the patch level and third party updates. Each
// validates the request and runs one client-worker operation on every client
// entry through the per-client driver; the requester of a remote peer is
// admitted per entry by the entry-level trust check.
#include <cstdio>
#include <string>

#include "application/NXInstallMgrServerInfo.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/base/NxSemaphore.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvLocText.h"

using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;

namespace {

// Patch-level reports run at most this many at once when the configuration
// does not size the semaphore.
constexpr unsigned long kDefaultSPUpdateCount = 50;

} // namespace

// ==== Remote peers of the request-level operations ====================================

void NXInstallManagerClientProcessor::noUserText()
{
    const char* loginError = m_cache.GetUserLoginError();
    if (m_cache.GetUserID(false) < 1 && !m_cache.GetXMLUserAuthAccount(nullptr).empty() && loginError && *loginError) {
        std::snprintf(m_szLocText, sizeof m_szLocText, "%s", loginError);
        return;
    }
    EvGetLocText(NX_MSG_NO_USER, m_szLocText, sizeof m_szLocText, m_cache.GetLocaleID());
}

bool NXInstallManagerClientProcessor::IsRemoteRequesterUserWithRight(const char* function)
{
    if (m_pRequest == nullptr || m_pRequest->getOrigin() != CNMessageOrigin::RemotePeer)
        return true;
    // Only a login of this request identifies a remote user here: a push
    // job answers for one client entry, never for the whole request.
    const int userId = m_cache.GetUserID(false);
    if (userId > 0 && !m_cache.IsPushJob() && IsRequesterAdmittedForClient(&m_cache, 0))
        return true;
    m_log.LogMessage(function, NX_LOG_ERROR, "Remote requester is not an authenticated user with the right.");
    noUserText();
    SetGlobalError(NX_MSG_NO_USER, m_szLocText, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
    return false;
}

// ==== Per-client reports ==============================================================

bool NXInstallManagerClientProcessor::runReportOperation(const char* function, const char* startText,
                                                         const char* successText, int textLevel,
                                                         ClientOperation operation, const char* operationName,
                                                         bool validated)
{
    if (!validated) {
        m_log.LogMessage(function, textLevel, startText);
        if (!InitializeAndValidateXML()) {
            CompleteTransaction(false, nullptr);
            return false;
        }
    }
    if (!ProcessClientRequest(operation, operationName, nullptr)) {
        responseError()->setint64(KELError::errorCode, -1);
        return false;
    }
    if (!responseError()->isSet(KELError::errorCode))
        SetGlobalError(0, "", 0);
    m_log.LogMessage(function, textLevel, successText);
    return true;
}

bool NXInstallManagerClientProcessor::SynchronizePackagesWithClient()
{
    return runReportOperation(__func__, "Going to synchronize packages", "Synchronization of packages succeeded.",
                              NX_LOG_DEBUG, &NXInstallManagerClient::SynchronizePackagesWithClient,
                              "SynchronizePackagesWithClient", false);
}

bool NXInstallManagerClientProcessor::SynchronizeOSInfoWithClient()
{
    return runReportOperation(
        __func__, "Going to synchronize os information", "Synchronization of OS information succeeded.", NX_LOG_DEBUG,
        &NXInstallManagerClient::SynchronizeOSInfoWithClient, "SynchronizeOSInfoWithClient", false);
}

bool NXInstallManagerClientProcessor::DeactivateClients()
{
    return runReportOperation(__func__, "Going to deactivate client", "De-activation of client succeeded.", NX_LOG_INFO,
                              &NXInstallManagerClient::DeActivateClient, "DeActivateClient", false);
}

bool NXInstallManagerClientProcessor::UpdateThirdPartyPatches()
{
    return runReportOperation(__func__, "Going to update third party update info",
                              "Updating third party update info succeeded.", NX_LOG_DEBUG,
                              &NXInstallManagerClient::UpdateThirdPartyPatches, "UpdateThirdPartyPatches", false);
}

bool NXInstallManagerClientProcessor::SendJobStatus()
{
    const char* const function = "SendJobStatus";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Send the job status from the client to the Job Manager");
    if (!InitializeAndValidateXML()) {
        CompleteTransaction(false, nullptr);
        return false;
    }
    if (m_cache.GetJobID() == 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "Job Id is not set or set to zero. Ignoring this request.");
        CompleteTransaction(false, nullptr);
        return true;
    }
    const std::string instance =
        m_pRequest->isSet(ClientSetup::instanceName) ? m_pRequest->getstring(ClientSetup::instanceName) : "";
    if (instance.empty()) {
        SetError(function, "Instance name is missing in the input request.");
        CompleteTransaction(false, nullptr);
        return false;
    }
    m_cache.SetInstanceName(instance);
    return runReportOperation(function, "", "Sending Job Status to the client succeeded.", NX_LOG_DEBUG,
                              &NXInstallManagerClient::SendJobStatus, "SendJobStatus", true);
}

unsigned long NXInstallManagerClientProcessor::SPUpdateLockCount()
{
    unsigned long count = 0;
    NXPlatformInfo::getNumber("UpdateFlags", "nMAXInstallRequestCount", &count);
    return count == 0 ? kDefaultSPUpdateCount : count;
}

namespace {

// The semaphore of patch-level reports: made once, by the first report, and
// kept until the process ends. A function-local static, so that reports
// that arrive together share one.
NxSemaphore& spUpdateLock(NXKelLog& log)
{
    static NxSemaphore* const pSPUpdateLock = [&log]() {
        const unsigned long count = NXInstallManagerClientProcessor::SPUpdateLockCount();
        log.LogMessageV("UpdateClientPatchInformation", NX_LOG_INFO, "KEL semaphore count = [%d]",
                        static_cast<int>(count));
        return new NxSemaphore(static_cast<int>(count));
    }();
    return *pSPUpdateLock;
}

// Holds one unit of the semaphore and returns it on every way out.
class SemaphoreUnit {
public:
    SemaphoreUnit(NxSemaphore& semaphore, NXKelLog& log) : m_semaphore(semaphore), m_log(log)
    {
        m_log.LogMessage("UpdateClientPatchInformation", NX_LOG_DEBUG, "Consuming semaphore");
        m_semaphore.wait();
    }
    ~SemaphoreUnit()
    {
        m_log.LogMessage("UpdateClientPatchInformation", NX_LOG_DEBUG, "Releasing semaphore");
        m_semaphore.release(1);
    }
    SemaphoreUnit(const SemaphoreUnit&) = delete;
    SemaphoreUnit& operator=(const SemaphoreUnit&) = delete;

private:
    NxSemaphore& m_semaphore;
    NXKelLog& m_log;
};

} // namespace

bool NXInstallManagerClientProcessor::UpdateClientPatchInformation()
{
    const char* const function = "UpdateClientPatchInformation";
    // The unit is taken before the transaction opens: a report waiting for
    // one holds no database connection.
    SemaphoreUnit unit(spUpdateLock(m_log), m_log);
    if (!InitializeAndValidateXML()) {
        CompleteTransaction(false, nullptr);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Update the client patch information");
    m_cache.SetInstanceName(m_pRequest->isSet(ClientSetup::instanceName)
                                ? m_pRequest->getstring(ClientSetup::instanceName)
                                : std::string());
    return runReportOperation(function, "", "Client patch information updated successfully.", NX_LOG_DEBUG,
                              &NXInstallManagerClient::UpdateClientPatchInformation, "UpdateClientPatchInformation",
                              true);
}
