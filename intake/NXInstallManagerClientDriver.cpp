// The per-client driver: one client-worker operation for every client entry
// of the request, each entry in a transaction of its own, with its result in
// the response; then the response's server data and top-level error.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/NXInstallMgrPlans.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallXmlUtils.h"
#include "include/Db/Proc/sec_updateUserCredentials.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/appmodel/NXClientPushAddress.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBOnCommitQueue.h"
#include "platform/db/DBtran.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"
#include "platform/message/ApiMessages.h"
#include "platform/message/CommonMessages.h"
#include "platform/security/NxFwCtrl.h"
#include "platform/workflow/XMLHandler.h"

using NXInstallManager::ClientAuthentication;
using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::HubnodeInfo;
using NXInstallManager::InstallOptions;
using NXInstallManager::KELError;
using NxEntities::ClientEntity;

namespace {

// The first three masks are 64 bits wide to match the request's flags field. The fourth is an int
// because it goes straight to UpdateRequestFlags, for which the names-updated flag has to be cast.
constexpr std::int64_t kRequestFlagHNSyncup = NXInstallManager::REQUEST_FLAG_HN_SYNCUP;
constexpr std::int64_t kRequestFlagClientNamesUpdated = NXInstallManager::REQUEST_FLAG_CLIENT_NAMES_UPDATED;
constexpr std::int64_t kRequestFlagFirewallConfig = NXInstallManager::REQUEST_FLAG_FIREWALL_CONFIG;
constexpr int kRequestFlagResponseKept = NXInstallManager::REQUEST_FLAG_RESPONSE_KEPT;
// The message kind of a client's install pushed to a subscription.
constexpr std::int64_t kMQMessageClientInstalled = 14;

std::int64_t requestFlags(ClientSetup* request)
{
    // Unset flags read as 0, so every flag test on such a request fails.
    return request->isSet(ClientSetup::requestFlags) ? request->getint64(ClientSetup::requestFlags) : 0;
}

// Appends an entry's finished response to the response's list of clients.
// The record is moved in, not copied: nothing reads or writes it afterwards.
void appendEntryResponse(CNMessageList& clients, ClientsComposition& entry)
{
    // The success mark and the client error must be in the entry before this call, since the
    // driver's record is emptied by the move.
    static_cast<ClientsComposition&>(clients.append()) = std::move(entry);
}

// Walks from the entry through its client information and client to the entity. A missing link or
// an unset name gives an empty label, so the log markers still work for an incomplete entry.
std::string entryLabel(const ClientsComposition& entry)
{
    const auto* info = static_cast<const App::ClientInfo*>(entry.getObjectAccessor(ClientsComposition::clientInfo));
    const auto* client =
        info ? static_cast<const App::Client*>(info->getObjectAccessor(App::ClientInfo::client)) : nullptr;
    const auto* entity =
        client ? static_cast<const ClientEntity*>(client->getObjectAccessor(App::Client::clientEntity)) : nullptr;
    return entity && entity->isSet(ClientEntity::clientName) ? entity->getstring(ClientEntity::clientName)
                                                             : std::string();
}

} // namespace

// Runs the operation once per client entry. Each pass opens a transaction, resets the cache's
// client settings, validates, runs the operation and the push binding, then commits or rolls back
// and appends one result. Follow-up work starts only after the commit. The return value is the
// last entry's outcome alone; earlier failures show in the response.
bool NXInstallManagerClientProcessor::ProcessClientRequest(ClientOperation operation, const char* operationName,
                                                           PostOperation postOperation)
{
    const char* const function = "ProcessClientRequest";
    // Clears what an earlier call left behind, so that an error found afterwards belongs to this
    // run.
    ClearError();
    if (m_pRequest == nullptr) {
        SetError(function, "Client Setup XML request is not initialized");
        return false;
    }
    if (m_pRequest->isSet(ClientSetup::jobId))
        m_log.SetJobID(m_pRequest->getint64(ClientSetup::jobId));
    const bool stopOnFailure =
        m_pRequest->isSet(ClientSetup::stopOnFailure) && m_pRequest->getint64(ClientSetup::stopOnFailure) != 0;
    // Only ever switched on here. finishResponse reads the member and passes the flag on in the
    // response.
    if (requestFlags(m_pRequest) & kRequestFlagClientNamesUpdated)
        m_bClientNamesUpdated = true;
    // Read once before the loop, because the cache's client settings are cleared for each entry
    // and the operation has to be put back from this copy.
    const int operationType = m_cache.GetClientOperation();
    CheckAndIncludeClusterClientsForUpgrade();

    // These start as if all went well, so a request without entries would look successful;
    // anyStarted corrects that when the response is finished. The variable result always describes
    // the latest entry only.
    bool allSucceeded = true;
    bool anySuccess = false;
    bool syncup = false;
    bool anyStarted = false;
    bool result = false;
    std::vector<unsigned long> mediaAgentIds;
    CNMessageList* responseClients = m_pResponse->getlistobject(ClientSetup::clients, true);

    for (unsigned long index = 0;; ++index) {
        // Entries appended during the run (the uninstall of a virtual client
        // left without physical machines) are processed as well.
        CNMessageList* clients = m_pRequest->getlistobject(ClientSetup::clients, false);
        // The size is compared anew on each pass. If the list grows from two to three entries
        // while index 1 is processed, index 2 is still reached.
        if (clients == nullptr || index >= clients->size())
            break;
        anyStarted = true;
        // The validation's transaction serves the first entry. An entry that
        // gets no transaction does not run: its work would not be its own.
        const bool inTransaction = StartTransaction();

        // A fresh record for each entry, so nothing from a previous client's result can show up in
        // this one.
        ClientsComposition resultEntry;
        resultEntry.setXmlWriteFlag(true);
        // The worker gets its own copy instead of a reference into the request's list, which may
        // grow while the operation runs.
        ClientsComposition input(static_cast<const ClientsComposition&>((*clients)[index]));
        input.setXmlWriteFlag(true);
        result = false;
        bool postOperationRun = false;

        // Clearing comes first; the index, operation and flags set after it would otherwise be
        // lost. Without the clearing, settings of the previous client would carry over into this
        // one.
        m_cache.ClearClientSettings();
        m_cache.SetClientIndex(index);
        m_cache.SetClientOperation(operationType);
        // Sticky: once the flag has been seen, the remaining entries are treated as part of a
        // sync-up too.
        if (requestFlags(m_pRequest) & kRequestFlagHNSyncup)
            syncup = true;
        m_cache.SetHNSyncupRequest(syncup);
        auto* options = m_pRequest->getObjectAccessor<InstallOptions>(ClientSetup::installOptions, true);
        if (options->isSet(InstallOptions::upgradeMode) && options->getint64(InstallOptions::upgradeMode) != 0)
            m_cache.SetClientUpgradeFlag(1);
        // Taken before the worker touches the entry, so the STARTED, FAILED and SUCCEEDED markers
        // of one client carry the same name.
        const std::string label = entryLabel(input);

        NXInstallManagerClient worker(&input, &resultEntry, &m_cache, m_pDBTran);
        // The transaction is tested first, so without one the worker does not even validate. Both
        // cases are reported as an invalid entry.
        if (!inTransaction || !worker.InitializeAndValidateXML()) {
            EvGetLocText(NX_MSG_ENTRY_REQUEST_NOT_VALID, m_szLocText, sizeof m_szLocText, m_cache.GetLocaleID(),
                         m_cache.GetClientName().c_str());
            m_cache.SetClientError(NX_MSG_ENTRY_REQUEST_NOT_VALID, m_szLocText,
                                   NXInstallManager::KEL_ERROR_LEVEL_ERROR);
            worker.SetEntrySucceeded(false);
            worker.SetClientErrorInResponse(*m_cache.GetClientError());
            // The result is complete by now and is appended before the run ends, so the caller can
            // see which client stopped it.
            appendEntryResponse(*responseClients, resultEntry);
            m_log.LogMessage(function, NX_LOG_ERROR, "XML validation for client failed.");
            // A failed validation fails the request: the entry's transaction
            // is rolled back below and the run ends.
            allSucceeded = false;
            CompleteTransaction(false, &worker);
            // Leaves the loop even when stopOnFailure is off. That option only governs entries
            // whose operation or commit failed. The variable result is still false, so the
            // function returns false.
            break;
        }
        m_log.AddClientMarker(label, "STARTED", operationType);

        // The operation is a member function of the worker chosen by the caller;
        // BulkInstallClients passes InstallClient.
        result = (worker.*operation)();
        // The entry's trust check has decided by now.
        if (index == 0) {
            // Taken from the first entry only; what later entries decide does not overwrite these
            // two members.
            m_bFirstClientForUnidentifiedPeer = m_cache.IsClientCreatedForUnidentifiedPeer();
            m_bFirstEntryAdmitted = m_cache.IsRequesterAdmittedForClient();
        }
        // Has to happen before the transaction ends. If the binding cannot be recorded, the
        // client's registration is rolled back with it rather than committed with pushes going to
        // the wrong place.
        if (result && !UpdatePushBinding())
            result = false;
        // Runs only after a successful operation and binding, and its own failure fails the entry
        // and rolls it back.
        if (postOperation != nullptr && !postOperationRun && result) {
            result = (this->*postOperation)();
            postOperationRun = true;
        }
        // A failed entry is audited now, from within its transaction; a
        // successful one once its commit is known, so that an entry whose
        // commit fails is audited as failed, never as done.
        if (!result)
            worker.auditRegisterInstallClient(false);

        const unsigned long clientId = m_cache.GetClientId();
        // Queued while the entry's transaction is still open, because the revocation is tied to
        // that transaction's commit.
        if (result && clientId > 0 && m_cache.IsBuiltinCertUsed() && m_cache.IsInstallRequestByInstaller())
            revokeCertificatesAfterCommit();
        if (result && !stopOnFailure)
            worker.sendEventsToConsole();
        // Whether the requester passed the entry's trust check: it decides
        // below whether a failed remote uninstall may still drop the client's
        // package records.
        const bool admitted = m_cache.IsRequesterAdmittedForClient();
        // Remembers the outcome before the commit. If the operation worked but the commit fails,
        // operated is true and result is false, so the entry is audited once, as failed. If the
        // operation itself failed, it was audited above and is not audited again here.
        const bool operated = result;
        if (!CompleteTransaction(result, &worker))
            result = false;
        if (operated)
            worker.auditRegisterInstallClient(result);

        if (!result) {
            // Called after the rollback, as the package records are deleted in a separate
            // transaction that the entry's undoing must not affect.
            removeRemoteClientPackages(index, admitted);
            allSucceeded = false;
            // A general message is filled in only when nothing more precise was recorded, so a
            // failed entry never goes out with error code 0.
            if (m_cache.GetClientError()->getint64(KELError::errorCode) == 0) {
                const std::string name = CNMessageBase::getEnumString(NX_NSNUM_NXInstallManager, "KELOperationType",
                                                                      m_pRequest->getint64(ClientSetup::operationType));
                EvGetLocText(NX_MSG_OPERATION_FAILED, m_szLocText, sizeof m_szLocText, m_cache.GetLocaleID(),
                             name.c_str());
                m_cache.SetClientError(NX_MSG_OPERATION_FAILED, m_szLocText, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
            }
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Operation %s failed", operationName);
            worker.SetEntrySucceeded(false);
            worker.SetClientErrorInResponse(*m_cache.GetClientError());
            appendEntryResponse(*responseClients, resultEntry);
            m_log.AddClientMarker(label, "FAILED", operationType);
            m_log.LogMessage("", NX_LOG_INFO, GetResultSummary());
            // With stopOnFailure set, the entries after this one are not run and get no result in
            // the response.
            if (stopOnFailure)
                break;
            m_log.LogMessageV(function, NX_LOG_INFO, "Continuing operation %s for next client if exists",
                              operationName);
            continue;
        }

        anySuccess = true;
        // The client is committed by now, so whatever goes wrong in the follow-up work no longer
        // undoes it or changes its result.
        afterClientSucceeded(worker, input, operationType, mediaAgentIds);
        worker.SetEntrySucceeded(true);
        worker.SetClientErrorInResponse(*m_cache.GetClientError());
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Operation %s succeeded", operationName);
        appendEntryResponse(*responseClients, resultEntry);
        // Tells the caller that a reinstalled client came back under a new name; the flag applies
        // to the response as a whole.
        if (m_cache.GetClientReinstall() & CLIENT_REINSTALL_NEW_NAME)
            XmlUtils::UpdateRequestFlags(m_pResponse, static_cast<int>(kRequestFlagClientNamesUpdated));
        m_log.AddClientMarker(label, "SUCCEEDED", operationType);
    }

    if (!anyStarted)
        SetError(function, "There are no valid clients to process.");
    // No entry ran, or the last one failed before its transaction ended: the
    // validation's transaction (or that entry's) is undone.
    if (m_pDBTran != nullptr && m_pDBTran != m_pCallerTran)
        CompleteTransaction(false, nullptr);
    // Combining the two values keeps an empty request from counting as a success, as allSucceeded
    // is still true when the loop never ran.
    finishResponse(result, anySuccess, allSucceeded && anyStarted, operationName, mediaAgentIds);
    return result;
}

void NXInstallManagerClientProcessor::revokeCertificatesAfterCommit()
{
    const char* const function = "ProcessClientRequest";
    const int clientId = static_cast<int>(m_cache.GetClientId());
    // Starts as true, so the revocation goes ahead if the lookup leaves the value alone. Only a
    // setting that reads false skips it.
    bool allow = true;
    NXGlobalParam::getHNAllowBuiltinCertificates(allow, m_pDBTran);
    if (!allow) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Skip certificate revoke for client %d", clientId);
        return;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Revoking the certificates of client %d", clientId);
    // The revocation follows the entry's commit; a rolled-back entry drops it.
    const std::string logName = m_cache.GetLogFileName();
    // The log settings are copied out of the cache now, since the cache may describe another
    // client by the time the queued work runs.
    const bool loggingDisabled = m_cache.GetDisableLoggingFlag();
    // Captures plain values and not this object, so the queued work does not depend on the
    // processor or its transaction still existing.
    DBOnCommitQueue::submit("client certificate revocation", [clientId, logName, loggingDisabled]() {
        // A log object of its own, set to the same file and the same on or off state, so the
        // outcome lands beside the entry's other messages.
        NXKelLog log{""};
        log.SetLogFileName(logName);
        log.SetLoggingDisabled(loggingDisabled);
        const int rc = NXInstallManagerClient::RevokeClientCertificates(static_cast<unsigned long>(clientId), log,
                                                                        "ProcessClientRequest");
        // Both 0 and 100 count as done. Other codes are only logged, since the entry is committed
        // and can no longer fail.
        if (rc == 0 || rc == 100)
            log.LogMessageV("ProcessClientRequest", NX_LOG_INFO, "revoked the certificates of client %d", clientId);
        else
            log.LogMessageV("ProcessClientRequest", NX_LOG_ERROR, "Couldn't revoke certificates of client %d: rc=%d",
                            clientId, rc);
    });
}

void NXInstallManagerClientProcessor::removeRemoteClientPackages(unsigned long index, bool admitted)
{
    const char* const function = "ProcessClientRequest";
    // A client that removed packages on its own: its package records go even
    // though the entry's work was undone, in a transaction of their own, and
    // only for a requester the entry admitted. Only a request that said so
    // itself counts as the client's own: validation marks every request
    // without the mark as remote, and a failed uninstall from anyone else
    // leaves the records as they were.
    if (!m_cache.IsUninstallOperation() || !m_cache.GetRemoteClient() || !m_bRemoteClientGiven || !admitted)
        return;
    const int clientId = static_cast<int>(m_cache.GetClientId());
    std::vector<int> packageIds;
    // The index picks the packages of this entry out of the request. If the list cannot be read,
    // nothing is deleted.
    if (XmlUtils::GetPackageList(m_pRequest, index, packageIds) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Unable to get package list for client [%d]", clientId);
        return;
    }
    // Separate from the processor's transaction, which has just been completed for the failed
    // entry, so these deletions commit on their own.
    DBtran tran(false);
    tran.setHint(DB_HINT_WRITE);
    if (int rc = tran.startTran()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to start DB transaction. Error [%s]", tran.getErrorStr(rc));
        return;
    }
    NXInstalledPackages installed(&tran);
    for (int packageId : packageIds) {
        // Id 0 names no package and is skipped.
        if (packageId == 0)
            continue;
        int deleted = 0;
        // A package that cannot be deleted is logged and the loop goes on, so the remaining ones
        // are still removed and committed.
        if (installed.DeletePackageInfo(clientId, packageId, deleted) == 0)
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Successfully delete package [%d] for client [%d]", packageId,
                              clientId);
        else
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Failed to delete package [%d] for client [%d]", packageId,
                              clientId);
    }
    if (tran.commitTran() != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to delete the packages of client [%d]", clientId);
        // A failed commit may have closed the transaction already, so it is rolled back only while
        // still open.
        if (tran.isOpen())
            tran.rollbackTran();
    }
}

// Follow-up for a committed client: plan and group association, roles, subscription message,
// activation flag, media agent list, workflow and firewall settings. It returns nothing, and a
// failed step does not stop those after it. The media agents are only collected here;
// finishResponse handles them together once the loop is over.
void NXInstallManagerClientProcessor::afterClientSucceeded(NXInstallManagerClient& worker, ClientsComposition& input,
                                                           int operation, std::vector<unsigned long>& mediaAgentIds)
{
    if (m_cache.IsDummyHNClient())
        return;
    const unsigned long clientId = m_cache.GetClientId();
    int planId = 0;
    std::string planName;
    // The name is looked up only when the plan has no id. Id 12 with a name stays 12; id 0 with a
    // name takes the id found for it, or stays 0 if the lookup fails.
    if (XmlUtils::GetSubclientPlan(&input, planId, planName) == 0 && planId == 0 && !planName.empty()) {
        int byName = 0;
        // The reader gets no transaction, as the entry's own has already been completed.
        if (NxInstallManagerDBReader(nullptr).GetPlanIdByName(planName, byName) == 0)
            planId = byName;
    }
    if (!m_cache.IsLaptopBackupRole(true)) {
        // With a valid authcode the association is made for user 0 instead of the logged-in user.
        // The max turns a negative id into 0; cast directly, -1 would become a huge unsigned
        // number.
        const unsigned long userId =
            m_cache.IsValidAuthcodeSet() ? 0 : static_cast<unsigned long>(std::max(0, m_cache.GetUserID(false)));
        // A pre-configured client or an upgrade does not count as fresh even though its operation
        // is an install.
        const bool freshInstall = operation == NXInstallManager::INSTALL_CLIENT &&
                                  m_cache.GetRequestType() != NXInstallManager::RequestType_PRE_CONFIGURE &&
                                  !m_cache.IsClientUpgrade();
        AssociateClientToCompanyClientGroup(userId, clientId, m_cache.GetJobID(),
                                            *m_cache.GetAppIdsToBeAssociatedToPlan(), planId, nullptr, freshInstall);
    } else if ((m_cache.IsInstallRequestByInstaller() && !m_cache.IsClientUpgrade()) ||
               (m_cache.IsUninstallOperation() && m_cache.GetRemoteClient())) {
        // With the laptop role, the activation status is updated instead of a company group. This
        // applies to a new install by the installer and to an uninstall reported by the client
        // itself; other laptop requests change nothing here.
        worker.UpdateUserActivationStatus(planId);
    }
    std::string roles;
    // The order of the tests matters: the roles text is filled by the call in the middle and is
    // checked for content only after that call succeeded. The id must lie above the Hubnode's own
    // client id, so the Hubnode itself is left out.
    if (m_cache.IsBuiltinCertUsed() && operation == NXInstallManager::INSTALL_CLIENT &&
        clientId > NX_HUBNODE_CLIENT_ID && XmlUtils::GetRolesManagerProperties(m_pRequest, roles) == 0 &&
        !roles.empty())
        ProcessRolesManagerRequest(clientId, roles, nullptr, &m_cache);
    // Only a positive subscription id leads to a message, so requests made without a subscription
    // skip this step.
    if (operation == NXInstallManager::INSTALL_CLIENT && clientId > 0 && XmlUtils::GetSubcriptionID(m_pRequest) > 0)
        pushSubscriptionMessage(XmlUtils::GetSubcriptionID(m_pRequest));
    if (m_cache.IsLaptopBackupRole(true)) {
        bool enabled = false;
        NxInstallManagerDBReader(nullptr).IsUserAssociatedPlanEnabled(clientId, m_cache.GetUserID(false),
                                                                      m_cache.GetLocaleID(), enabled);
        // Stays false if the lookup does not set it. The flag is written to the response's shared
        // install options, so one such client is enough to set it for the whole response.
        if (enabled) {
            m_log.LogMessage("ProcessClientRequest", NX_LOG_DEBUG, "Set activate user flag");
            m_pResponse->getObjectAccessor<InstallOptions>(ClientSetup::installOptions, true)
                ->setint64(InstallOptions::activateUser, 1);
        }
    }
    if (m_cache.IsMediaAgent())
        mediaAgentIds.push_back(clientId);
    StartWorkFlowJobForMSPOrbis();
    addFirewallBlob();
}

// Wraps the client's id and names as text inside a push message and hands it to the XML handler in
// this process. Failures are only logged, because the client is already installed.
void NXInstallManagerClientProcessor::pushSubscriptionMessage(std::int64_t subscriptionId)
{
    const char* const function = "ProcessClientRequest";
    ClientEntity entity;
    entity.setXmlWriteFlag(true);
    entity.setint64(ClientEntity::clientId, static_cast<std::int64_t>(m_cache.GetClientId()));
    entity.setstring(ClientEntity::clientName, m_cache.GetClientName());
    entity.setstring(ClientEntity::hostName, m_cache.GetClientHostName());
    entity.setstring(ClientEntity::displayName, m_cache.GetClientDisplayName());
    std::string entityText;
    // Empty text is treated like a failed serialization, so a message without client data is never
    // pushed.
    if (entity.serialize(entityText) != CN_CODEC_OK || entityText.empty()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to serialize XML message for client [%s] subscriptionID [%d]",
                          m_cache.GetClientName().c_str(), static_cast<int>(subscriptionId));
        return;
    }
    Api::MQPushMessage push;
    push.setXmlWriteFlag(true);
    auto* message = push.getObjectAccessor<Api::MQMessage>(Api::MQPushMessage::message, true);
    message->setint64(Api::MQMessage::subscriptionId, subscriptionId);
    message->setint64(Api::MQMessage::messageType, kMQMessageClientInstalled);
    message->setstring(Api::MQMessage::messageText, entityText);
    std::string request;
    if (push.serialize(request) != CN_CODEC_OK) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to serialize XML message");
        return;
    }
    // The handler takes the request through this same string and may replace it with the answer.
    // The copy leaves the original request intact for the two log lines below.
    std::string response = request;
    std::string errorText;
    std::string extra;
    const int rc = XMLHandler().handleXMLReq(1, Api::MQPushMessage::classId, response, errorText, extra, 0);
    if (rc == 0)
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Successfully push MQ message request: %s", request.c_str());
    else
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to push MQ message [%s] with error [%s]", request.c_str(),
                          errorText.c_str());
}

void NXInstallManagerClientProcessor::addFirewallBlob()
{
    const char* const function = "ProcessClientRequest";
    // Needs all three: the request asked for the firewall configuration, the built-in certificate
    // was used, and the installer sent the request. In other cases no blob is generated.
    if ((XmlUtils::GetRequestFlags(m_pRequest) & kRequestFlagFirewallConfig) == 0 || !m_cache.IsBuiltinCertUsed() ||
        !m_cache.IsInstallRequestByInstaller())
        return;
    const int clientId = static_cast<int>(m_cache.GetClientId());
    std::string blob;
    CZuError error = NxFwCtrl::genFwConfig(m_cache.GetClientId(), blob);
    // The blob carries the client's firewall secrets: it never reaches a log.
    if (error.IsError()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get Firewall Config blob for client [%d]: %s", clientId,
                          error.AsString().c_str());
        return;
    }
    // No blob and no error is a normal outcome: it is logged as information and the response stays
    // without one.
    if (blob.empty()) {
        m_log.LogMessageV(function, NX_LOG_INFO, "No firewall Config blob is returned for client [%d]", clientId);
        return;
    }
    // The mask stands in for the blob, so the log shows that one was returned without showing its
    // content.
    m_log.LogMessageV(function, NX_LOG_INFO, "Firewall Config blob [%s] is returned for client [%d]", "********",
                      clientId);
    if (XmlUtils::SetFirewallInstall(m_pResponse, nullptr, nullptr, 0, blob.c_str()) == 0) {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Firewall Config blob [%s] is saved in response XML for client [%d]",
                          "********", clientId);
        // Marked only once the blob is really in the response; a failed save leaves the flag
        // unset.
        XmlUtils::UpdateRequestFlags(m_pResponse, kRequestFlagResponseKept);
    } else {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to save Firewall Config blob [%s] in response XML for client [%d]", "********",
                          clientId);
    }
}

// Completes the part of the response that is shared by the entries, after the loop has ended.
// lastResult is the outcome of the last entry, anySuccess is true if at least one was committed,
// and allSucceeded is false for a request without entries.
void NXInstallManagerClientProcessor::finishResponse(bool lastResult, bool anySuccess, bool allSucceeded,
                                                     const char* operationName,
                                                     std::vector<unsigned long>& mediaAgentIds)
{
    const char* const function = "ProcessClientRequest";
    // The comparison is by text, so the name the caller hands to ProcessClientRequest is more than
    // a log label: with another spelling the credential update and the user echo are skipped.
    if (std::string(operationName) == "InstallClient" && anySuccess) {
        const int userId = m_cache.GetUserID(false);
        if (m_cache.GetClientAuthenticationEnabled() > 0 && userId > 0) {
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Start to update user credentials for user %d", userId);
            // Runs outside the processor's transaction, with none passed in. Code 100 is accepted
            // like 0, and a real error is logged without failing the request.
            Sec_updateUserCredentials update(nullptr);
            update.setValues(userId, 1);
            const int rc = getOneRow(&update, false, -1, 0);
            if (rc != 0 && rc != 100)
                m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to update user [%d] credentials: %s", userId,
                                  update.getErrorStr(rc));
        }
        // The response names the user the request was authenticated as. Only the user name and, if
        // there is one, the domain are written here, not a password.
        const std::string user = m_cache.GetClientAuthenticationUser();
        if (!user.empty()) {
            auto* auth = m_pResponse->getObjectAccessor<ClientAuthentication>(ClientSetup::clientAuthentication, true);
            auto* account = auth->getObjectAccessor(ClientAuthentication::userAccount, true);
            account->setstring(Common::UserPassword::userName, user);
            const std::string domain = m_cache.GetClientAuthenticationDomain();
            if (!domain.empty())
                account->setstring(Common::UserPassword::domainName, domain);
        }
    }
    if (lastResult)
        SyncUpStoragePoolWithClientGroupChanges(mediaAgentIds);
    if (m_pRequest->isSet(ClientSetup::instanceName))
        m_pResponse->setstring(ClientSetup::instanceName, m_pRequest->getstring(ClientSetup::instanceName));

    auto* info = m_pResponse->getObjectAccessor<HubnodeInfo>(ClientSetup::hubnodeInfo, true);
    auto* hubnode = info->getObjectAccessor<ClientEntity>(HubnodeInfo::hubnodeClient, true);
    // The host name is sent only when the cache noted it as missing. The platform's host name is
    // preferred, and the cached Hubnode name serves when that is empty.
    if (m_cache.GetHNHostNameMissing()) {
        std::string host = NXPI_PlatformBase::getHubnodeHostHostName();
        hubnode->setstring(ClientEntity::hostName, host.empty() ? NXCache::GetHubnodeName() : host);
    }
    hubnode->setstring(ClientEntity::clientName, NXCache::GetHubnodeClientName());
    hubnode->setstring(ClientEntity::GUID, m_cache.GetHubnodeGUID());
    // Covers a flag that arrived with the request; the loop sets the same flag itself for a client
    // reinstalled under a new name.
    if (m_bClientNamesUpdated)
        XmlUtils::UpdateRequestFlags(m_pResponse, static_cast<int>(kRequestFlagClientNamesUpdated));

    KELError* error = responseError();
    if (allSucceeded) {
        // Even if no entry failed, an error code left on the last client turns the top-level code
        // into -1. Only without one is the response marked as a full success.
        if (m_cache.GetClientError()->getint64(KELError::errorCode) != 0)
            error->setint64(KELError::errorCode, -1);
        else
            SetGlobalError(0, "", 0);
    } else if (!error->isSet(KELError::errorCode) || error->getint64(KELError::errorCode) == 0) {
        // A specific code that is already there is kept; only an unset code or 0 becomes -1. Two
        // clients of which one failed therefore never produce a top-level 0.
        error->setint64(KELError::errorCode, -1);
    }
}

// Decides where later pushes to a registered client go: to the address it registered from, or to
// its recorded host. It uses the entry's transaction, so the binding is committed or undone
// together with the registration.
bool NXInstallManagerClientProcessor::UpdatePushBinding()
{
    const char* function = "UpdatePushBinding";
    const unsigned long clientId = m_cache.GetClientId();
    const int operation = m_cache.GetClientOperation();
    // Only a registration (a new client, or a recorded one registered again)
    // binds a client or lifts its binding.
    if (clientId == 0 ||
        (operation != NXInstallManager::INSTALL_CLIENT && operation != NXInstallManager::MODIFY_CLIENT &&
         operation != NXInstallManager::MODIFY_CLIENT_OS))
        return true;
    // Stays 0 when neither branch below applies. A remote peer without a logged-in user then
    // leaves an existing binding as it is, and that counts as success.
    int rc = 0;
    if (m_cache.IsClientCreatedForUnidentifiedPeer()) {
        // The host name is only what the peer stated: pushes go back where
        // it registered from (to no address when that is unknown).
        rc = NXSetClientPushAddress(clientId, m_peerAddress, m_pDBTran);
        if (rc == 0)
            m_log.LogMessageV(function, NX_LOG_INFO, "Pushes to client [%lu] go only to [%s], where it registered from",
                              clientId, m_peerAddress.c_str());
    } else if (m_pRequest->getOrigin() != CNMessageOrigin::RemotePeer || m_cache.GetUserID(false) > 0) {
        // An authenticated user, the local socket or the service itself
        // registered the client: its recorded host holds again. The
        // client's own credential does not lift the binding, since the peer
        // that was bound received it.
        rc = NXClearClientPushAddress(clientId, m_pDBTran);
    }
    if (rc != 0)
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to record where pushes to client [%lu] go: error [%d]",
                          clientId, rc);
    // False makes ProcessClientRequest fail the entry, which rolls the registration back.
    return rc == 0;
}
