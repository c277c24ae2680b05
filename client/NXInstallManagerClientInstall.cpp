// The install and configure operation of the client worker: one fixed
// sequence of steps over the entry's transaction (which the request processor
// commits or rolls back by the result), and the firewall push it hands to the
// run-time library once the entry's client groups are committed.
#include <cerrno>
#include <list>
#include <memory>
#include <string>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/CZuLibrary.h"
#include "platform/base/NXThread.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBOnCommitQueue.h"
#include "platform/evappmgr/FirewallPush.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXSoftwareUpdateDB.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/jobs/NXManageDBForJM.h"
#include "platform/message/NxEntitiesMessages.h"

using NXInstallManager::ClientsComposition;

namespace {

// The job source whose client upgrades are handed to the work queue.
constexpr int kUpgradeJobSource = 6;

using GroupList = std::list<unsigned long>;

// Starts the firewall-push thread on its own copy of the groups; the thread
// frees the copy. When the thread cannot be started the copy is freed here.
void startFirewallPush(const GroupList& groups, NXKelLog& log)
{
    auto copy = std::make_unique<GroupList>(groups);
    // The new thread may run and free the list before this call returns. That does no harm,
    // because release() only gives up the pointer and never looks at the list. Releasing before
    // the call would leak the copy when no thread starts.
    if (NXThread::createDetachedThread(&NXInstallManagerClient::PushFWConfigForCGChange, copy.get())) {
        copy.release();
        return;
    }
    log.LogMessage("InstallClient", NX_LOG_ERROR, "Failed to start the firewall configuration push");
}

} // namespace

// Checks come first, then one of three routes: a failover HN record, a patch-only update, or the
// full install. The first two return their own result and skip everything below them. The full
// install settles or updates the client record and then runs the package steps, which need the
// client id in m_pCache that the record steps leave there.
bool NXInstallManagerClient::InstallClient()
{
    const char* function = "InstallClient";
    ClearError();
    const std::string clientName = m_pCache->GetClientName();
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Installation of %s started.", clientName.c_str());

    if (!CheckClientCorePreqs())
        return false;
    // The install rules: the answer counts only for the client-record path,
    // and what they recorded for a client that keeps its record is settled
    // below.
    const long long errorBefore = m_pCache->GetClientError()->getint64(NXInstallManager::KELError::errorCode);
    const bool installAllowed = IsClientInstallAllowed();
    // Compared with errorBefore in SettleRefusalOfKeptClient: a code that changed was recorded by
    // the rules in this call. With 0 before and NX_MSG_RELEASE_DOWNGRADE after, the refusal is
    // new; with the same code on both sides it is not treated as new.
    const long long refusal = m_pCache->GetClientError()->getint64(NXInstallManager::KELError::errorCode);

    // This route is chosen before installAllowed is looked at, so a false answer from the rules
    // does not stop it.
    if (m_pCache->IsNewFailoverHNClient(false))
        return CreateFailoverHNClientRecord();

    int patchOnly = 0;
    // Two answers come back: the return value tells whether the question could be settled, and
    // patchOnly holds the answer. A false return must stop the entry, since patchOnly is then
    // still 0 and would read as an ordinary install.
    if (!CheckPatchOnlyInstall(patchOnly))
        return false;
    if (patchOnly != 0) {
        m_nxLog.LogMessage(function, NX_LOG_INFO, "The request is to update client patch information.");
        m_pCache->SetClientSPUpdateFlag();
        return UpdateClientPatchInformation();
    }

    // Without validated client info the existing record is kept: the record steps are skipped and
    // a refusal may be cleared. With validated info a refusal is final, because the record is
    // about to be written.
    if (!m_bClientInfoValidated) {
        if (!SettleRefusalOfKeptClient(installAllowed, errorBefore, refusal))
            return false;
    } else {
        if (!installAllowed)
            return false;
        // Three outcomes, not two: failed stops the entry, done ends it successfully without the
        // package steps, and anything else falls through to them.
        const int step = UpdateClientRecordSteps();
        if (step == kInstallStepFailed)
            return false;
        if (step == kInstallStepDone)
            return true;
    }

    if (!InstallPackageSteps())
        return false;
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Installation of %s succeeded.", clientName.c_str());
    return true;
}

// The writes build on each other: the client row yields the id that the schedules and the SCG are
// created for, so the order cannot change. A failure halfway leaves the earlier writes in
// m_pDBTran, and the false result is what gets them rolled back.
bool NXInstallManagerClient::CreateFailoverHNClientRecord()
{
    const char* function = "InstallClient";
    std::string xml;
    // Zero means success. A failure code is kept in m_nDBRetCode although no database call has
    // been made yet, so the caller finds the reason in the usual place.
    const int serialized = m_pRequestEntry->serialize(xml);
    if (serialized != 0) {
        m_nDBRetCode = serialized;
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to serialize XML Error [%d]\n", serialized);
        return false;
    }
    NxInstallManagerDBWriter writer(m_pDBTran);
    int clientId = 0;
    m_nDBRetCode = writer.CreateFailoverHNClient(xml, NXCache::GetHubnodeName(), clientId);
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessage(function, NX_LOG_ERROR, "Failed to create failover HN client.");
        return false;
    }
    m_pCache->SetClientId(clientId);
    m_nDBRetCode = writer.CreateDefaultSchedulesForFailover(static_cast<unsigned long>(clientId));
    if (m_nDBRetCode != 0) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to create default schedules for failover HN client [%d]",
                            clientId);
        return false;
    }
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Creating default schedules for failover client [%d] completed",
                        clientId);
    // Unlike the two calls before it, this one reports failure by a negative value only. A result
    // of 12 is a success and must not reach m_nDBRetCode, where nonzero means an error; a result
    // of -3 is stored there and ends the step.
    const int group = writer.CreateSCGForHNFailover(clientId);
    if (group < 0) {
        m_nDBRetCode = group;
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to create SCG for failover client [%d].", clientId);
        return false;
    }
    m_nDBRetCode = 0;
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Creating SCG for failover client [%d] completed", clientId);
    m_nxLog.LogMessageV(function, NX_LOG_INFO, "Successfully created failover HN client [%d].", clientId);
    return true;
}

// Sets patchOnly to 1 when the entry asks for an upgrade that is not to a newer release level
// flag, carries patch information and names no package that is still to be installed. A true
// return with patchOnly at 0 sends the entry on to the normal install; false is returned only when
// a package lookup fails.
bool NXInstallManagerClient::CheckPatchOnlyInstall(int& patchOnly)
{
    patchOnly = 0;
    const int upgrade = m_pCache->GetClientUpgradeFlag();
    const unsigned long clientId = m_pCache->GetClientId();
    auto* components =
        m_pRequestEntry->getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, false);
    // The hubnode client may come without components and still qualify. For other clients missing
    // components rule the patch route out, so the null pointer gets past this test for the hubnode
    // alone and is handled below.
    if (!(upgrade & CLIENT_UPGRADE_REQUESTED) || (upgrade & CLIENT_UPGRADE_NEWER) ||
        !m_pRequestEntry->isSet(ClientsComposition::patchInformation) ||
        (clientId != NX_HUBNODE_CLIENT_ID && !components))
        return true;

    // Every package of the entry must be installed already.
    const unsigned long physicalId = m_pCache->GetPhysicalClientId();
    // The cluster lookup needs two different ids. A client flagged virtual in the database whose
    // id equals its physical id is looked up like an ordinary client.
    const bool onCluster = m_pCache->GetVirtualFlagFromDB() && clientId != physicalId;
    CNMessageList* packages =
        components ? components->getlistobject(NXInstallManager::Components::packages, false) : nullptr;
    NXInstalledPackages installedPackages(m_pDBTran);
    // A null or empty list asks nothing of the database and falls through to patchOnly = 1: there
    // is no package left to install.
    if (packages) {
        for (CNMessageBase& package : *packages) {
            // Without an id there is nothing to look up, so the package neither blocks nor proves
            // the patch route.
            if (!package.isSet(NXInstallManager::PackageInformation::packageId))
                continue;
            const int packageId = static_cast<int>(package.getint64(NXInstallManager::PackageInformation::packageId));
            bool installed = false;
            const int id = static_cast<int>(clientId);
            const int physical = static_cast<int>(physicalId);
            m_nDBRetCode = onCluster ? installedPackages.IsPackageInstalledOnCluster(id, physical, packageId, installed)
                                     : installedPackages.IsPackageInstalled(id, packageId, installed);
            // An unanswered question stops the entry: it must not pass for
            // an installed package.
            if (m_nDBRetCode != 0) {
                m_nxLog.LogMessageV("InstallClient", NX_LOG_ERROR,
                                    "Unable to determine whether package [%d] is installed on client [%s]: [%d]",
                                    packageId, m_pCache->GetClientName().c_str(), m_nDBRetCode);
                SetError("InstallClient", "Unable to determine whether the packages are installed on the client");
                return false;
            }
            // One absent package settles the matter. For packages 1, 2 and 3 with 2 absent, the
            // loop ends at 2 with patchOnly still 0, and 3 is never looked up.
            if (!installed)
                return true;
        }
    }
    patchOnly = 1;
    return true;
}

// Returns true when the entry may go on. The requester check comes first and does not depend on
// installAllowed or on the codes, so a refused requester is stopped even when the rules recorded
// nothing new.
bool NXInstallManagerClient::SettleRefusalOfKeptClient(bool installAllowed, long long errorBefore, long long refusal)
{
    // The entry-level trust check answers for remote peers on this path too.
    if (m_bRequesterRefused)
        return false;
    // When the code did not change, the entry goes on and whatever error was recorded earlier
    // stays in place; only a refusal newly made by the rules can reach the clearing at the end.
    if (installAllowed || refusal == errorBefore)
        return true;
    // Each level of the entry may be absent. The null is handed down the chain, so a gap anywhere
    // ends with release null and givesRelease false instead of a crash.
    auto* info = m_pRequestEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    auto* version = client ? client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, false) : nullptr;
    auto* release =
        version ? version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, false) : nullptr;
    // The string must be both set and non-empty; a release element that is present but blank
    // counts as giving no release.
    const bool givesRelease = release && release->isSet(NxEntities::ReleaseEntity::releaseString) &&
                              !release->getstring(NxEntities::ReleaseEntity::releaseString).empty();
    // Just two refusals hold for a client that keeps its record. A downgrade stops the entry only
    // if the request itself names a release; with no release given, the same code is cleared below
    // and the install continues.
    if (refusal == static_cast<long long>(NX_MSG_REGISTERED_AS_ORBIS) ||
        (refusal == static_cast<long long>(NX_MSG_RELEASE_DOWNGRADE) && givesRelease)) {
        m_nxLog.LogMessageV("InstallClient", NX_LOG_ERROR, "Install of client [%s] is refused with [0x%llx].",
                            m_pCache->GetClientName().c_str(), static_cast<unsigned long long>(refusal));
        return false;
    }
    // A client that keeps its record goes on; the refusal recorded for its
    // record does not apply to it.
    m_nxLog.LogMessageV("InstallClient", NX_LOG_DEBUG, "Clearing install refusal [0x%llx] of kept client [%s].",
                        static_cast<unsigned long long>(refusal), m_pCache->GetClientName().c_str());
    m_pCache->ClearClientError();
    return true;
}

// Returns one of the kInstallStep values, which InstallClient maps to stop, finish or go on.
// UpdateClient has to come first, as a new client has no id until it has run, and the later steps
// work on that id.
int NXInstallManagerClient::UpdateClientRecordSteps()
{
    const char* function = "InstallClient";
    const std::string clientName = m_pCache->GetClientName();
    if (!UpdateClient()) {
        m_nDBRetCode = static_cast<int>(NX_MSG_CLIENT_CREATION_FAILED);
        RecordClientError(NX_MSG_CLIENT_CREATION_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        SetError(function, "Client creation failed");
        return kInstallStepFailed;
    }
    if (!SetClientProperties()) {
        RecordClientError(NX_MSG_CLIENT_CREATION_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        SetError(function, "Failed to set client properties");
        return kInstallStepFailed;
    }
    if (!UpdateFailoverHNInfo()) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to update failover info for client [%s]",
                            clientName.c_str());
        return kInstallStepFailed;
    }
    SetClientOwner();
    // A dummy HN client leaves with continue, not done: cluster, group, schedule and proxy steps
    // are skipped, but the package steps still run. Owner and properties have been handled by this
    // point.
    if (m_pCache->IsDummyHNClient())
        return kInstallStepContinue;

    // Read only now, after UpdateClient; a value taken at the top of the method would be out of
    // date for a new client.
    const unsigned long clientId = m_pCache->GetClientId();
    // ModifyClusterInfo is called only when the requested virtual flag differs from the stored
    // one, and not for the hubnode client. Requested true with stored false calls it; two equal
    // flags skip it and cannot fail here.
    if (clientId != NX_HUBNODE_CLIENT_ID && m_pCache->GetVirtualFlag() != m_pCache->GetVirtualFlagFromDB() &&
        !ModifyClusterInfo()) {
        RecordClientError(NX_MSG_PHYSICAL_NODE_MISSING, NXInstallManager::KEL_ERROR_LEVEL_ERROR, clientName.c_str());
        SetError(function, "Failed to modify cluster info for given client");
        return kInstallStepFailed;
    }
    // Ends the whole entry as a success: groups, scheduled events and packages are left alone. The
    // record, properties and any cluster change made above stay in the transaction.
    if (m_pCache->GetClientOperation() == NXInstallManager::MODIFY_CLIENT_OS) {
        m_nxLog.LogMessage(function, NX_LOG_INFO, "Skipping for modify client OS request.");
        return kInstallStepDone;
    }
    // Zero is success here, the reverse of the bool steps around it.
    if (SetClientGroupAssociation() != 0) {
        SetError(function, "Failed to set client groups");
        return kInstallStepFailed;
    }

    PopulateActivityControl();
    if (!UnDeleteScheduledEvents()) {
        SetError(function, "Undelete scheduled events failed.");
        return kInstallStepFailed;
    }
    if (m_pCache->GetHNSyncupFlag()) {
        m_nxLog.LogMessage(function, NX_LOG_DEBUG, "Skip setUAAsActive for HN");
    } else {
        std::string error;
        if (!setUAAsActive(clientId, m_pDBTran, error)) {
            m_nxLog.LogMessageV(function, NX_LOG_ERROR, "setUAAsActive API failed for client [%s] with sError = [%s]",
                                clientName.c_str(), error.c_str());
            return kInstallStepFailed;
        }
        m_nxLog.LogMessageV(function, NX_LOG_DEBUG, "setUAAsActive API successful for client [%s]", clientName.c_str());
    }
    bool proxy = false;
    // A nonzero result from GetNetworkProxyRole means no role to apply and is not an error. Once
    // the role is asked for, only 1 from setNetworkProxyRole counts as success, so a return of 0
    // fails the step.
    if (XmlUtils::GetNetworkProxyRole(m_pCache->GetClientSetup(), proxy) == 0 && proxy &&
        NxInstallManagerDBWriter(m_pDBTran).setNetworkProxyRole(static_cast<int>(clientId)) != 1) {
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Failed to set network proxy role for client ID [%d]",
                            static_cast<int>(clientId));
        return kInstallStepFailed;
    }
    return kInstallStepContinue;
}

// Shared by clients whose record was just updated and clients that keep theirs. Most failures
// return false at once; a failed work queue request is only logged.
bool NXInstallManagerClient::InstallPackageSteps()
{
    const char* function = "InstallClient";
    const std::string clientName = m_pCache->GetClientName();
    NxInstallManagerDBWriter writer(m_pDBTran);

    m_nxLog.LogMessage(function, NX_LOG_INFO, "Saving XML in the database");
    if (int rc = SaveWriteXMLInDB()) {
        m_nDBRetCode = -1;
        m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Unable to save input write XML in database. Error [%d]", rc);
    }
    if (!UpdateAppPlatformTableForInstall()) {
        RecordClientError(NX_MSG_CLIENT_CREATION_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR);
        SetError(function, "Failed to update application platform table.");
        return false;
    }
    // The client id is read after the record steps: a new client has one now.
    const unsigned long clientId = m_pCache->GetClientId();
    const int id = static_cast<int>(clientId);
    const int upgrade = m_pCache->GetClientUpgradeFlag();
    // This has to stay ahead of InstallApplications, or the clean-up would also run over what that
    // call records for the new packages.
    if (upgrade & CLIENT_UPGRADE_NEWER) {
        m_nDBRetCode = writer.CleanPackagesDuringUpgrade(id);
        if (m_nDBRetCode != 0) {
            RecordClientError(NX_MSG_PACKAGE_ROWS_DELETE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR,
                              clientName.c_str());
            m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Unable to delete Package info from given client [%s]",
                                clientName.c_str());
            return false;
        }
    }
    const std::int64_t jobId = m_pCache->GetJobID();
    // The job source is looked up only for a requested upgrade with a positive job id; an entry
    // without a job skips the lookup. The queue request is given the entry's transaction, and its
    // failure does not stop the install.
    if ((upgrade & CLIENT_UPGRADE_REQUESTED) && jobId > 0) {
        EvAdmTask task(jobId, 0, nullptr);
        if (task.getInitiatedFrom(m_pDBTran) == kUpgradeJobSource &&
            !CWorkQueueRequest::SubmitWorkQueueRequest(WQ_TOKEN_CLIENT_UPGRADED, id, 0, "", m_pDBTran, false, false,
                                                       false))
            m_nxLog.LogMessageV(function, NX_LOG_ERROR, "Unable to insert Work Queue Request for client [%s(%d)]",
                                clientName.c_str(), id);
    }
    // Without an application processor, or for an RequestType_NXD_SYNC request, no applications
    // are installed, yet the remaining steps still run.
    if (m_pAppProcessor && m_pCache->GetRequestType() != NXInstallManager::RequestType_NXD_SYNC &&
        !m_pAppProcessor->InstallApplications())
        return false;
    const bool dummyHN = m_pCache->IsDummyHNClient();
    if (!dummyHN)
        CreateScheduleForUpdates();
    // The map entry ties the client's id to its physical client's id, so it needs the id that the
    // record steps settled.
    if (m_bVirtualClient) {
        const int physical = static_cast<int>(m_pCache->GetPhysicalClientId());
        if (!AddVMPMMapEntry(id, physical)) {
            RecordClientError(NX_MSG_VM_MAP_UPDATE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR, clientName.c_str());
            return false;
        }
    }
    m_nDBRetCode = writer.SetSpecialClientStates(clientId);
    if (m_nDBRetCode != 0) {
        RecordClientError(NX_MSG_CLIENT_STATE_FAILED, NXInstallManager::KEL_ERROR_LEVEL_ERROR, clientName.c_str());
        m_nxLog.LogMessage(function, NX_LOG_ERROR, "Failed to update client status");
        return false;
    }
    // The closing steps: each failure is logged and stops the entry.
    struct ClosingStep {
        // The steps share one signature, true meaning go on, so the loop can call them through a
        // member pointer. A step with another signature or a reversed result does not fit this
        // table.
        bool (NXInstallManagerClient::*run)();
        const char* failure;
    };
    static constexpr ClosingStep closing[] = {
        {&NXInstallManagerClient::UpdateClientProps, "Failed to upgrade client properties"},
        {&NXInstallManagerClient::UpgradePseudoClientsIfRequired, "Failed to upgrade pseudo clients"},
        {&NXInstallManagerClient::DeConfigClientDuringInstallIfRequired, "Failed client deconfiguration check"},
        {&NXInstallManagerClient::UpdateClientPatchInformation, "Failed updating the client service pack information."},
    };
    // Table order is run order, and the first failure ends it. If UpgradePseudoClientsIfRequired
    // fails, the two steps after it do not run and no firewall push is queued.
    for (const ClosingStep& step : closing) {
        if (!(this->*step.run)()) {
            m_nxLog.LogMessage(function, NX_LOG_ERROR, step.failure);
            return false;
        }
    }
    // Placed after the last step that can stop the entry. The results of these closing calls are
    // not consulted, so none of them can turn the install into a failure.
    QueueFirewallConfiguration();
    UpdateBuildString();
    m_pCache->SetActivateUserFlag();
    UpdateClientRegistrySetting();
    return true;
}

// Takes one of three ways: with groups the push is queued for the commit; without groups, a client
// that existed before and uses the built-in certificate gets network work requests instead;
// otherwise the method only logs.
void NXInstallManagerClient::QueueFirewallConfiguration()
{
    const char* function = "InstallClient";
    const GroupList* groups = m_pCache->GetClientGroupList();
    const std::string clientName = m_pCache->GetClientName();
    const int id = static_cast<int>(m_pCache->GetClientId());
    if (groups && !groups->empty()) {
        // The push reads the groups as committed: it starts once the entry's
        // transaction commits, and never for an entry that is rolled back.
        auto pending = std::make_shared<GroupList>(*groups);
        // The closure runs after this method has returned, so it holds the groups through the
        // shared pointer and makes its own log instead of reaching for m_pCache or m_nxLog.
        // startFirewallPush then copies the list again for the thread, which keeps the thread
        // independent of the closure's lifetime.
        DBOnCommitQueue::submit("firewall configuration push", [pending] {
            NXKelLog log("");
            startFirewallPush(*pending, log);
        });
        return;
    }
    if (m_pCache->IsClientPreExist() && m_pCache->IsBuiltinCertUsed()) {
        // The two requests are independent: if this one fails it is logged and the next is still
        // submitted.
        if (!CWorkQueueRequest::PostProcessWorkQueueRequest(WORK_TOKEN_NETWORK, id, nullptr, m_pDBTran, 0))
            m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                                "Unable to submit HN, MA WORK_TOKEN_NETWORK request for reinstalled client [%s(%d)]",
                                clientName.c_str(), id);
        if (!CWorkQueueRequest::SubmitWorkQueueRequest(WORK_TOKEN_NETWORK, id, 0, "", m_pDBTran, false, false, false))
            m_nxLog.LogMessageV(function, NX_LOG_ERROR,
                                "Unable to submit WORK_TOKEN_NETWORK request for reinstalled client [%s(%d)]",
                                clientName.c_str(), id);
        return;
    }
    m_nxLog.LogMessage(function, NX_LOG_ERROR, "No Firewall Configuration to push as client group list is empty");
}

// Acts only on a build upgrade within one release. With equal releases, going from build 100 to
// 120 passes; 120 to 120, 120 to 100 or an unknown previous build of 0 returns without touching
// the stored string. Missing client properties also return early.
void NXInstallManagerClient::UpdateBuildString()
{
    const int previousBuild = m_pCache->GetClientPreviousBuildId();
    if (m_pCache->GetClientPreviousReleaseId() != m_pCache->GetClientReleaseId() || previousBuild <= 0 ||
        previousBuild >= m_pCache->GetClientBuildId() || !m_pClientProps)
        return;
    std::string stored;
    m_pClientProps->getPelorusBuild(stored, m_pDBTran);
    const std::string build = m_pCache->GetPelorusBuild();
    // The string is written only when it differs, so a repeated install leaves the property
    // untouched.
    if (stored == build)
        return;
    m_nxLog.LogMessageV("InstallClient", NX_LOG_ERROR, "Build string [%s] is updated to [%s]", stored.c_str(),
                        build.c_str());
    m_pClientProps->setPelorusBuild(build, m_pDBTran);
}

// Has the signature of a thread entry and takes ownership of the list, which must therefore come
// from new and not be used by the caller afterwards. Failures are only logged: the entry is
// committed by the time this runs, and nobody waits for the null result.
void* NXInstallManagerClient::PushFWConfigForCGChange(void* groupList)
{
    const char* function = "PushFWConfigForCGChange";
    NXKelLog log("");
    log.LogMessage(function, NX_LOG_INFO, "Pushing of Firewall config started");
    // Ownership is taken before the first return, so the list is freed on every way out.
    std::unique_ptr<GroupList> groups(static_cast<GroupList*>(groupList));
    if (!groups) {
        log.LogMessage(function, NX_LOG_ERROR, "Empty client group list passed");
        return nullptr;
    }
    const std::string path = NXPI_PlatformBase::getBaseHomeDirectory() + "/" + EVAPPMGR_FIREWALL_LIBRARY;
    CZuLibrary library(true);
    errno = 0;
    if (library.Load(path, false).IsError()) {
        log.LogMessageV(function, NX_LOG_ERROR, "Failed to load %s with Error = %d, however continuing!!",
                        EVAPPMGR_FIREWALL_LIBRARY, GetLastError());
    } else {
        void* address = nullptr;
        // A null address is treated like a failed lookup, so the pointer called below is never
        // null.
        if (library.GetAddress(EVAPPMGR_PUSH_FIREWALL_ENTRY, address).IsError() || !address) {
            log.LogMessageV(function, NX_LOG_ERROR,
                            "Failed to load pushFireWallForCGChangeWrapper with Error = %d, , however continuing!!",
                            GetLastError());
        } else {
            // The library yields a bare address, so the compiler cannot check this cast.
            // NXPushFireWallForCGChangeFn must match the function the library really exports, or
            // the call is undefined.
            const auto push = reinterpret_cast<NXPushFireWallForCGChangeFn>(address);
            // The library gets a plain pointer while ownership stays with groups, which frees the
            // list further down.
            const int result = push(groups.get(), 0);
            if (result != 0)
                log.LogMessageV(function, NX_LOG_ERROR,
                                "Failed to push firewall config with Error = %d, , however continuing!!", result);
        }
        // Reached only after a successful load, and after the push has returned, because unloading
        // earlier would remove the code being run.
        library.Free();
    }
    groups.reset();
    log.LogMessage(function, NX_LOG_INFO, "Pushing of Firewall Config completed");
    return nullptr;
}
