// De-configuration of a client entry: its packages, then, when nothing of
// the client is left configured, the client itself (soft delete), and for a
// media agent without agents the removal of its row (hard delete).
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/db/DBOnCommitQueue.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXSoftwareUpdateDB.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/sched/NXScheduledEvents.h"
#include "platform/security/NXCertificate.h"
#include "platform/security/NxFwCtrlClnt.h"

namespace {

// These numbers serve twice: as the platform to mark uninstalled and as the kind whose install
// directory is emptied.
constexpr unsigned long kPlatformMediaAgent = 2;
constexpr unsigned long kPlatformClient = 4;

// After the entry's change has committed: the client's certificates are
// marked uninstalled and the revocation list is exported. A rolled-back
// de-configuration drops this work, so its certificates stay as they were.
void revokeClientCertificates(unsigned long clientId, const std::string& logFileName, bool loggingDisabled)
{
    // The queue runs this once DeConfigureClient is over, so it builds a log of its own from
    // copied settings instead of using the client object's. With no caller left to tell, a failure
    // ends as a log line.
    NXKelLog log{""};
    log.SetLogFileName(logFileName);
    log.SetLoggingDisabled(loggingDisabled);
    if (int rc = NXInstallManagerClient::RevokeClientCertificates(clientId, log, "DeConfigureClient"))
        log.LogMessageV("DeConfigureClient", NX_LOG_ERROR,
                        "Couldn't mark certificates uninstalled for client %d: rc=%d", static_cast<int>(clientId), rc);
}

} // namespace

// Works in a transaction of its own, apart from the client entry's. The result is 0 once the marks
// are committed, even if the list could not be exported afterwards; otherwise it is the code of
// the first step that failed.
int NXInstallManagerClient::RevokeClientCertificates(unsigned long clientId, NXKelLog& log, const char* function)
{
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    int rc = tran.startTran();
    if (rc == 0)
        rc = NXCertificate::uninstallClientCertificates(clientId, &tran);
    if (rc == 0)
        rc = tran.commitTran();
    if (rc != 0) {
        if (tran.isOpen())
            tran.rollbackTran();
        return rc;
    }
    // The export follows the commit so that it can take in the new marks. By then they cannot be
    // rolled back, so an export error is logged and not returned.
    CZuError error = NxFwCtrlClnt().exportCRL();
    if (error.IsError())
        log.LogMessageV(function, NX_LOG_ERROR, "Couldn't export CRL after revoking the certificates of client %d: %s",
                        static_cast<int>(clientId), error.AsString().c_str());
    return 0;
}

void NXInstallManagerClient::UseClientRecord(unsigned long clientId)
{
    // Neither object is loaded here, and a failed allocation leaves a null. The users handle that
    // differently: MarkClientAsDeleted creates a missing m_pClient and does without the
    // properties, while UpdateAppPlatformTableForUnInstall refuses to go on without them.
    m_pClient.reset(new (std::nothrow) NXClient(clientId));
    m_pClientProps.reset(new (std::nothrow) ClientProperties(clientId));
}

// Runs the packages first, then the tables that tie the client to platforms and cluster nodes, and
// the client row last, since whether it goes depends on what the packages left behind. Work
// through m_pDBTran is not committed or rolled back here; a false result leaves that to the
// caller. True means the steps succeeded, not that the client is gone: with a package still
// configured the client stays.
bool NXInstallManagerClient::DeConfigureClient()
{
    const char* function = "DeConfigureClient";
    ClearError();
    const std::string clientName = m_pCache->GetClientName();
    const unsigned long clientId = m_pCache->GetClientId();
    const int operation = m_pCache->GetClientOperation();
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "DeConfiguration/Uninstall of [%s] started with Optype [%d]",
                        clientName.c_str(), operation);

    // Failure to store the request is logged and does not stop the de-configuration.
    if (int rc = SaveWriteXMLInDB(); rc != 0) {
        m_nDBRetCode = -1;
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Unable to save input write XML in database. Error [%d]", rc);
    }
    if (!m_pCache->IsClientPreExist()) {
        SetError(function, "De-configuration/uninstall operation is skipped as the client does not exist in DB.");
        return false;
    }
    if (!IsClientUnInstallAllowed())
        return false;
    // Has to precede AreAllComponentsDeConfigured below, which otherwise would still find this
    // request's packages configured.
    if (m_pAppProcessor && !m_pAppProcessor->DeConfigureApplications()) {
        SetError(function, "De-configuration/uninstall operation failed.");
        return false;
    }

    const bool virtualInDB = m_pCache->GetVirtualFlagFromDB();
    const bool lastPackage = m_pCache->IsLastPackage();
    // A virtual client losing its last package keeps its package rows unless the whole client is
    // being uninstalled. With last package true, virtual true and UNINSTALL_PACKAGES the condition
    // is (true and false) or false, so nothing is deleted; UpdateVMToPMMappingForUninstalls then
    // removes just the tie to one physical node.
    if ((lastPackage && !virtualInDB) || operation == NXInstallManager::UNINSTALL_CLIENT) {
        m_nxLog.LogMessageV(function, NX_LOG_DEBUG, " Last package flag [%d], client operation [%d]",
                            lastPackage ? 1 : 0, operation);
        if (NXInstalledPackages(m_pDBTran).DeletePackageInfoForClient(static_cast<int>(clientId), true) != 0) {
            RecordClientError(NX_MSG_PACKAGE_ROWS_DELETE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                              clientName.c_str());
            SetError(function, "Failed to delete rows from package information from DB.");
            return false;
        }
        m_pCache->SetActivateUserFlag();
    }

    if (NxInstallManagerDBWriter(m_pDBTran).SetSpecialClientStates(clientId) != 0) {
        RecordClientError(NX_MSG_CLIENT_STATE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR, clientName.c_str());
        m_nxLog.LogMessage(function, NX_LOG_ERROR, "Failed to update client status");
        return false;
    }

    // A request of type 3 for operations 7, 9 and 10 builds no processor:
    // without one, whether the client keeps configured packages is not known.
    if (!m_pAppProcessor) {
        SetError(function, "Unable to check whether packages are still configured on the client: no package "
                           "processor for this request.");
        return false;
    }
    bool allDeconfigured = false;
    // The return value tells whether the check worked and allDeconfigured holds its answer. A
    // false answer is no error: the client row is then left in place and the method goes on to the
    // warning and the certificates.
    if (!m_pAppProcessor->AreAllComponentsDeConfigured(allDeconfigured, true, false))
        return false;

    // The media agent platform is marked uninstalled before a possible hard delete, which requires
    // the count of installed platforms to be 0.
    if (m_pCache->IsMediaAgent() && !UpdateAppPlatformTableForUnInstall(kPlatformMediaAgent)) {
        RecordClientError(NX_MSG_PLATFORM_UPDATE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        return false;
    }
    if (!UpdateVMToPMMappingForUninstalls()) {
        RecordClientError(NX_MSG_VM_MAP_UPDATE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR, clientName.c_str());
        return false;
    }

    // The dummy physical client of a clustered Hubnode goes with its last package.
    if (clientId == NX_HUBNODE_CLIENT_ID && virtualInDB && lastPackage) {
        m_nxLog.LogMessage(function, NX_LOG_INFO, "Deleting the dummy Physical HN client");
        // The physical client is found by its own id from the cache, as clientId is the virtual
        // Hubnode client here. A failure at any step is logged at information level and does not
        // fail the de-configuration.
        std::unique_ptr<NXClient> physical(new (std::nothrow) NXClient(m_pCache->GetPhysicalClientId()));
        if (!physical) {
            m_nxLog.LogMessage(function, NX_LOG_INFO, "Memory allocation failed");
        } else if (physical->lookup(m_pDBTran) != 0) {
            m_nxLog.LogMessage(function, NX_LOG_INFO,
                               "Encountered DB error when looking up Hubnode Dummy Physical Client id.");
        } else if (physical->remove(m_pDBTran) != 0) {
            m_nxLog.LogMessage(function, NX_LOG_INFO,
                               "Encountered DB error when looking up deleting the Dummy Physical Hubnode Client.");
        }
    }

    if (allDeconfigured) {
        m_nxLog.LogMessage(function, NX_LOG_INFO, "Attempting to deconfigure the client");
        if (!deleteScheduledEvent(m_pDBTran, NX_SCHED_DELETE_SOFT, static_cast<unsigned long>(NXCache::GetOrbisId()),
                                  clientId, 0, 0, 0, 0))
            m_nxLog.LogMessage(
                function, NX_LOG_ERROR,
                "Failed to delete scheduled events for given client. It is a soft error, lets continue.");
        if (!MarkClientAsDeleted()) {
            RecordClientError(NX_MSG_CLIENT_MARK_DELETED_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                              clientName.c_str());
            SetError(function, "Client De-configuration failed. Unable to mark client as deleted");
            return false;
        }
        std::string error;
        if (!setUAAsUnInstalled(clientId, m_pDBTran, error)) {
            m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                                "setUAAsUnInstalled API failed for client [%s] with sError = [%s]", clientName.c_str(),
                                error.c_str());
            return false;
        }
        m_nxLog.LogMessageV(function, NX_LOG_DEBUG_FINE, "setUAAsUnInstalled API successful for client [%s]",
                            clientName.c_str());
        // Configured and installed are separate states. With all packages de-configured but 2
        // still installed, the client has been marked deleted and its row stays; the hard delete
        // is tried when the count is 0. It relies on m_pClient, which MarkClientAsDeleted has
        // already loaded.
        if (m_pCache->GetPackagesStillInstalledAfterUninstall() == 0 && !DeleteClientIfRequired()) {
            RecordClientError(NX_MSG_CLIENT_DELETE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
            m_nDBRetCode = static_cast<int>(NX_MSG_CLIENT_DELETE_FAILED);
            SetError(function, "Client De-configuration failed.");
            return false;
        }
    }

    if (m_pCache->isMAInfoForClientDeconfigOperationSet() && clientId != NX_HUBNODE_CLIENT_ID) {
        m_nxLog.LogMessageV(function, NX_LOG_INFO,
                            "This is a client level de-configuration operation. MA package is also configured on "
                            "client [%s]. This will be notified to GUI as warning",
                            clientName.c_str());
        RecordClientError(NX_MSG_MEDIA_AGENT_LEFT_CONFIGURED, NXInstallManager::KEL_ERROR_LEVEL_WARNING);
    }

    if (virtualInDB) {
        m_nxLog.LogMessageV(function, NX_LOG_DEBUG, "Skip client certificate revoke for cluster client %s",
                            clientName.c_str());
    } else {
        // Certificates follow the installed packages, not the configured ones, so this test stands
        // apart from the block above: a client that is fully de-configured but still has 1 package
        // installed keeps its certificates.
        std::vector<int> installed;
        NXInstalledPackages(m_pDBTran).GetListOfInstalledPackages(static_cast<int>(clientId), installed);
        if (!installed.empty()) {
            m_nxLog.LogMessageV(function, NX_LOG_DEBUG, "Client [%s] still has [%d] packages installed.",
                                clientName.c_str(), static_cast<int>(installed.size()));
        } else {
            m_nxLog.LogMessageV(function, NX_LOG_INFO, "Marking certificates uninstalled for the client %d",
                                static_cast<int>(clientId));
            // Revocation and export wait for the entry's commit.
            const std::string logFileName = m_pCache->GetLogFileName();
            const bool loggingDisabled = m_pCache->GetDisableLoggingFlag();
            // Values are captured by copy because the work runs after the commit, when this object
            // and its cache may no longer exist. Capturing this would tie the queued work to their
            // lifetime.
            DBOnCommitQueue::submit("client certificate revocation", [clientId, logFileName, loggingDisabled]() {
                revokeClientCertificates(clientId, logFileName, loggingDisabled);
            });
        }
    }

    m_nxLog.LogMessageV(function, NX_LOG_INFO, "De-configure of [%s] succeeded.", clientName.c_str());
    return true;
}

bool NXInstallManagerClient::IsClientUnInstallAllowed()
{
    ClearError();
    if (!CheckClientCorePreqs())
        return false;
    const int operation = m_pCache->GetClientOperation();
    // The package processor is asked just for a requirements check; for a real uninstall
    // DeConfigureApplications is the step that can refuse.
    if (operation == NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS && m_pAppProcessor &&
        !m_pAppProcessor->IsDeConfigureAllowed())
        return false;
    // Removing packages from a virtual client drops its tie to one physical node, so that node has
    // to be known. UNINSTALL_CLIENT drops all the client's ties and needs no such check.
    if (m_pCache->GetVirtualFlagFromDB() && operation == NXInstallManager::UNINSTALL_PACKAGES &&
        CheckIfPhysicalClientExistsInDB() != 0) {
        RecordClientError(NX_MSG_PHYSICAL_NODE_MISSING, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                          m_pCache->GetClientName().c_str());
        SetError("IsClientUnInstallAllowed", "Physical node doesn't exist in database for this virtual client");
        return false;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "client  [%s] meets all the uninstall requirements.",
                        m_pCache->GetClientName().c_str());
    return true;
}

bool NXInstallManagerClient::MarkClientAsDeleted()
{
    ClearError();
    const std::string clientName = m_pCache->GetClientName();
    m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "MarkClientAsDeleted of [%s] started.", clientName.c_str());
    if (!m_pClient)
        m_pClient.reset(new (std::nothrow) NXClient(m_pCache->GetClientId()));
    if (!m_pClient) {
        SetError(__func__, "Memory allocation failed");
        return false;
    }
    m_nDBRetCode = m_pClient->lookup(m_pDBTran);
    if (IsDBError()) {
        SetError(__func__, "Client lookup failed.");
        return false;
    }
    // The platform mark is optional: without the property object it is skipped and the row is
    // still marked deleted.
    if (m_pClientProps)
        m_pClientProps->setPlatformUninstalled(static_cast<int>(kPlatformClient), m_pDBTran);
    m_nDBRetCode = m_pClient->markDeleted(m_pDBTran);
    if (m_nDBRetCode == 0) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "succeeded.");
        return true;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Client update failed with error [%s].",
                        m_pClient->getErrorString(m_nDBRetCode));
    return false;
}

// Marks one platform of the client uninstalled and empties its install directory.
// DeConfigureClient uses it for the media agent and DeleteClientIfRequired for the client
// platform, there as a precondition of the hard delete.
bool NXInstallManagerClient::UpdateAppPlatformTableForUnInstall(const unsigned long& platformType)
{
    const char* function = "UpdateAppPlatformTableForUnInstall";
    ClearError();
    if (m_pCache->GetVirtualFlagFromDB() && m_pCache->GetClientOperation() == NXInstallManager::UNINSTALL_PACKAGES) {
        m_nxLog.LogMessage(function, NX_LOG_DEBUG, "Skipping app platform table update for virtual agent uninstall");
        return true;
    }
    const std::string clientName = m_pCache->GetClientName();
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Updating client name [%s] / host name [%s] in case of uninstall.",
                        clientName.c_str(), m_pCache->GetClientHostName().c_str());
    if (!m_pClient)
        m_pClient.reset(new (std::nothrow) NXClient(m_pCache->GetClientId()));
    if (!m_pClient) {
        SetError(function, "Memory allocation failed");
        return false;
    }
    m_nDBRetCode = m_pClient->lookup(m_pDBTran);
    if (IsDBError()) {
        SetError(function, "Client lookup failed.");
        return false;
    }
    // The property object is not created here, so it must have been set up earlier, for example by
    // UseClientRecord.
    if (!m_pClientProps) {
        SetError(function, "Unable to mark platform deleted.");
        return false;
    }
    m_pClientProps->setPlatformUninstalled(static_cast<int>(platformType), m_pDBTran);
    // This call takes no transaction: the emptied directory is held in the object until update
    // writes the row.
    m_pClient->setInstallDirectory("", static_cast<int>(platformType));
    m_nDBRetCode = m_pClient->update(m_pDBTran);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Client update failed with error [%s].",
                            m_pClient->getErrorString(m_nDBRetCode));
        return false;
    }
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Update client for %s with id [%d]succeeded.", clientName.c_str(),
                        static_cast<int>(m_pCache->GetClientId()));
    return true;
}

// Acts when the last package goes, for the two uninstall operations, and picks how much to drop. A
// physical client loses all its ties, and so does a virtual client that is uninstalled whole. A
// virtual client that just loses its packages on one node loses that one: with client 12 on nodes
// 3 and 4 and physical id 3, the pair 12 and 3 goes and 12 and 4 stays.
bool NXInstallManagerClient::UpdateVMToPMMappingForUninstalls()
{
    ClearError();
    const int operation = m_pCache->GetClientOperation();
    if (operation != NXInstallManager::UNINSTALL_PACKAGES && operation != NXInstallManager::UNINSTALL_CLIENT) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG,
                           "Skipping for requests that are not coming from add/remove programs");
        return true;
    }
    if (!m_pCache->IsLastPackage()) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Skipping as the last package is set to false");
        return true;
    }
    const std::string clientName = m_pCache->GetClientName();
    const unsigned long clientId = m_pCache->GetClientId();
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Updating VM TO PM mapping table for client %s", clientName.c_str());
    NxAPP_VMToPMMap map(m_pDBTran);
    int rc = 0;
    if (!m_pCache->GetVirtualFlagFromDB()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Dropping all PM to VM associations for physical client %s",
                            clientName.c_str());
        rc = map.RemoveAllMappingsForGivenClientID(clientId, false);
    } else if (operation == NXInstallManager::UNINSTALL_CLIENT) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Dropping all PM to VM associations for virtual client %s",
                            clientName.c_str());
        rc = map.RemoveAllMappingsForGivenClientID(clientId, true);
    } else {
        const unsigned long physicalId = m_pCache->GetPhysicalClientId();
        // Id 0 means there is no node whose tie could be dropped, which is taken as success.
        if (physicalId == 0) {
            m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Physical client does not exist in the database");
            return true;
        }
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO,
                            "Dropping VM to PM association for virtual client %s and Physical client [%d]",
                            clientName.c_str(), static_cast<int>(physicalId));
        rc = map.RemoveEntryFromVMPMMap(clientId, physicalId);
    }
    if (rc != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Failed to drop VM to PM association, error %d", rc);
        return false;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Successfully updated VM TO PM mapping table for client %s",
                        clientName.c_str());
    return true;
}

// Removes the row of a media agent that has no agents left. True also means that no removal was
// called for, as for a client that is not a media agent or still has agents; false means the check
// or a step of the removal failed, and DeConfigureClient then fails as a whole.
bool NXInstallManagerClient::DeleteClientIfRequired()
{
    const char* function = "DeleteClientIfRequired";
    ClearError();
    if (!m_pCache->IsMediaAgent())
        return true;
    const std::string clientName = m_pCache->GetClientName();
    const unsigned long clientId = m_pCache->GetClientId();

    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(m_pDBTran, "SELECT id FROM APP_STXName WHERE clientId = ? LIMIT 1",
                             {DBValue(static_cast<long long>(clientId))}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW && rc != NXDB_E_FORMAT) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Unable to check APP_STXName rows for clientID =[%ld], error[%s] ",
                            static_cast<long>(clientId), error.c_str());
        m_nDBRetCode = rc;
        return false;
    }
    // NXDB_E_FORMAT is treated like a found row, so the client is kept when a result came back in
    // an unexpected form. Just NXDB_NO_ROW leads on to the hard delete, and another error cannot
    // be mistaken for it because it has already returned.
    if (rc == NXDB_OK || rc == NXDB_E_FORMAT) {
        m_nxLog.LogMessage(function, NX_LOG_INFO, "Succeed");
        return true;
    }

    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Hard delete check started for client [%s].", clientName.c_str());
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Hard delete operation started for client [%s].", clientName.c_str());
    if (!UpdateAppPlatformTableForUnInstall(kPlatformClient)) {
        RecordClientError(NX_MSG_PLATFORM_UPDATE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        return false;
    }
    int platforms = 0;
    m_nDBRetCode = m_pClient->getInstalledPlatformCount(platforms, 0, 0, m_pDBTran);
    // A count above 0 means that a platform is still recorded as installed, and removing the row
    // would leave it without a client. With 1 left the result is false and nothing below has run.
    if (m_nDBRetCode != 0 || platforms != 0) {
        m_nxLog.LogMessageV(function, NX_LOG_INFO,
                            "Hard delete failed for client [%s] as there are platform/s installed. nOrdPlatform = [%d]",
                            clientName.c_str(), platforms);
        return false;
    }
    PopulateActivityControl();
    // DeConfigureClient may have kept these rows, as it does for a virtual client losing its last
    // package, so they are deleted here whatever happened before.
    if (NXInstalledPackages(m_pDBTran).DeletePackageInfoForClient(static_cast<int>(clientId), true) != 0) {
        RecordClientError(NX_MSG_PACKAGE_ROWS_DELETE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                          clientName.c_str());
        SetError(function, "Failed to delete rows from package information from DB.");
        return false;
    }
    if (cleanupUAInfo(clientId, m_pDBTran, error) != 0) {
        RecordClientError(NX_MSG_SOFTWARE_CACHE_DELETE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                          clientName.c_str());
        m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                            "Failed to delete software cache Db entries for client [%s]. cleanupUAInfo() API failed "
                            "with Error [%s]",
                            clientName.c_str(), error.c_str());
        return false;
    }
    // The cluster mappings go before the row, so that no mapping is left naming a client that no
    // longer exists.
    if (NxAPP_VMToPMMap(m_pDBTran).RemoveAllReferencesForClientBeingDeleted(clientId) != 0) {
        RecordClientError(NX_MSG_VM_MAP_UPDATE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR, clientName.c_str());
        SetError(function, "Failed to delete rows from App_vmtopmmap table.");
        return false;
    }
    // The row goes last, after the records that refer to it. If this fails, the deletions above
    // are still uncommitted work in m_pDBTran.
    m_nDBRetCode = m_pClient->remove(m_pDBTran);
    if (m_nDBRetCode != 0) {
        RecordClientError(NX_MSG_CLIENT_REMOVE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR, clientName.c_str());
        m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                            "Could not remove client [%s]. client::remove() failed with error [%s].",
                            clientName.c_str(), m_pClient->getErrorString(m_nDBRetCode));
        return false;
    }
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Hard delete succeeded for client [%s].", clientName.c_str());
    m_nxLog.LogMessage(function, NX_LOG_INFO, "Succeed");
    return true;
}
