// Handler of the collaboration-server agent and archiver packages: server,
// version, remote SQL account and backup level on the agent's objects.
#include "packages/NXSharePointAgent.h"

#include <new>
#include <string>

#include "application/NXInstallMgrCommon.h"
#include "application/NXInstallMgrExchange.h"
#include "application/NXInstallMgrJobs.h"
#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXAgentAccount.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/imdb/NXKelPackageIds.h"

using Common::UserPassword;
using NXInstallManager::Components;
using NXInstallManager::KELServerInfo;
using NXInstallManager::SharePointInfo;

namespace {

// Any package id other than this one and NX_PACKAGE_SHAREPOINT_AGENT is refused by
// SetDefaultValuesForXML.
constexpr int kArchiverPackage = 102;
// Bits of the client upgrade flags.
constexpr int kUpgradeRequested = 0x1;
// ExecuteAppManagerActivityPhase tests this bit, while SetApplicationProperties tests
// kUpgradeRequested. A flag value of 3 satisfies both tests, a value of 2 only the first, so the
// two bits are not interchangeable.
constexpr int kUpgradeNewerRelease = 0x2;
// The release from which the agent's default content is the item entry, and
// the release whose upgrade from an older one forces full backups.
constexpr int kItemContentRelease = 15;
// Compared for equality with the client's current release: 14 to 16 forces full backups, but 14 to
// 17 does not.
constexpr int kForceFullRelease = 16;
// Upper bound, inclusive, for the previous release: a client coming from 13 or 14 qualifies, one
// coming from 15 does not.
constexpr int kForceFullPreviousRelease = 14;

// The default content of the agent's subclient from release 15 on.
constexpr const char* kSharePointItem =
    "<EVGui_SharePointItem relativePath=\"\\MB\" objectType=\"1\" contentPath=\"\\MB\"/>";

// Gives the short word used in log lines. Every id except the archiver's yields "Doc", so the
// result must not be used to check an id.
const char* kindOf(int packageId)
{
    return packageId == kArchiverPackage ? "DM" : "Doc";
}

} // namespace

NXSharePointAgent::NXSharePointAgent(NXInstallManager::PackageInformation& package, Components* components,
                                     NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    // The handler keeps its own pointer to the request's components because FillXmlApplicationInfo
    // and ValidateXmlApplicationInfo look up the package node through it.
    m_pComponents = components;
    // Null means that no second backup set object exists yet. The destructor and CreateApplication
    // both delete this pointer, so it needs a defined value from the start.
    m_pDBAppId = nullptr;
}

NXSharePointAgent::~NXSharePointAgent()
{
    // This handler owns the object that CreateApplication allocates for the second backup set.
    // Deleting null does nothing, which covers the archiver and the upgrade paths, where it is not
    // created.
    delete m_pDBAppId;
}

// Completes a request that did not come from an installer, so that the later validation finds the
// server, account and backup-level fields. It changes the request's own node and keeps a pointer
// to it in m_pSharePointNode.
bool NXSharePointAgent::FillXmlApplicationInfo()
{
    const char* function = "FillXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for SharePoint agent information started");
    ClearError();
    // An installer's request is left exactly as it arrived. It must therefore carry
    // bDifferentialBackup itself, since the validation refuses a node where that field is not set.
    if (m_pCache->GetRequestFromInstaller())
        return true;
    SharePointInfo* node = NXPackageNode<SharePointInfo>(m_pComponents, Components::sharePoint, true);
    if (!node)
        return false;
    m_pSharePointNode = node;
    FillXmlApplicationServerInfo(node->getObjectAccessor<KELServerInfo>(SharePointInfo::server, true));
    FillXmlApplicationUserPassword(node->getObjectAccessor<UserPassword>(SharePointInfo::SQLUserAccount, true));
    // The default of 0 is written only when the field is absent, so an explicit choice of the
    // requester, 0 or 1, is kept.
    if (!node->isSet(SharePointInfo::bDifferentialBackup))
        node->setint64(SharePointInfo::bDifferentialBackup, 0);
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for SharePoint agent information finished");
    return true;
}

// Runs the base checks first, then the node, the backup level, the server and the account, and
// stops at the first failure. The node found here is the one that SetApplicationProperties later
// reads.
bool NXSharePointAgent::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Validating xml Sharepoint information for [%s]",
                      m_componentName.c_str());
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    // Passes false where FillXmlApplicationInfo passes true: here a missing node is an error to
    // report, not something to fill in.
    m_pSharePointNode = NXPackageNode<SharePointInfo>(m_pComponents, Components::sharePoint, false);
    if (!m_pSharePointNode) {
        SetError(function, "SharePoint node is missing in the xml");
        return false;
    }
    if (!m_pSharePointNode->isSet(SharePointInfo::bDifferentialBackup)) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Node bDifferential is missing in the xml");
        return false;
    }
    const bool installer = m_pCache->GetRequestFromInstaller();
    // The isSet test comes first so that an absent server reaches the validator as null. The
    // validator also receives the installer flag and so decides itself whether null is acceptable;
    // the account below is treated the same way.
    KELServerInfo* server = m_pSharePointNode->isSet(SharePointInfo::server)
                                ? m_pSharePointNode->getObjectAccessor<KELServerInfo>(SharePointInfo::server, false)
                                : nullptr;
    if (!ValidateXmlApplicationServerInfo(server, installer, false)) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Validating serverInfo failed");
        return false;
    }
    UserPassword* account =
        m_pSharePointNode->isSet(SharePointInfo::SQLUserAccount)
            ? m_pSharePointNode->getObjectAccessor<UserPassword>(SharePointInfo::SQLUserAccount, false)
            : nullptr;
    if (!ValidateXmlUserAccount(account, installer)) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Validating userAccount failed");
        return false;
    }
    // Reached only after every check above has passed; each early return leaves the status
    // untouched.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "xml validation for SharePoint agent succeeded");
    return true;
}

int NXSharePointAgent::IsApplicationInstallAllowed()
{
    m_log.LogMessage("IsApplicationInstallAllowed", NX_LOG_INFO, "Checking of SharePoint can be installed.");
    ClearError();
    // The verdict is the base class's alone. It is stored in m_nErrorCode as well as returned, so
    // both carry the same value.
    m_nErrorCode = NXInstallManagerApplication::IsApplicationInstallAllowed();
    return m_nErrorCode;
}

// Takes one of two paths. A release upgrade upgrades the existing agent, refreshes its properties
// and may force full backups; every other case is left to the base class phase.
bool NXSharePointAgent::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Starting app manager configuration phase for Sharepoint");
    const int upgradeFlags = m_pCache->GetClientUpgradeFlag();
    // Both the client and this agent must have bit 2 set. With client flags 3 and agent flag 2 the
    // upgrade path runs; with client flags 1, or with agent flag 1, the base phase runs instead.
    if ((upgradeFlags & kUpgradeNewerRelease) && (m_nAgentReleaseUpgradeFlag & 2)) {
        m_log.LogMessage(function, NX_LOG_INFO, "This is the case of Release upgrade of Sharepoint agent.");
        if (UpgradeAgentIfRequired() != 0) {
            RecordClientError(NX_MSG_AGENT_UPGRADE_FAILED);
            return false;
        }
        // With client flags 3 in install mode, this call returns 0 before writing anything,
        // because bit 1 together with a non-zero agent flag skips the update. With client flags 2
        // it goes on to the property writes.
        if (SetApplicationProperties() != 0) {
            RecordClientError(NX_MSG_SET_APPLICATION_PROPERTIES_FAILED);
            return false;
        }
        // Example: now 16 and previously 14 forces full backups; now 16 and previously 15 does
        // not. This step comes last, so a failed upgrade or property update returns before it.
        if (m_pCache->GetClientReleaseId() == kForceFullRelease &&
            m_pCache->GetClientPreviousReleaseId() <= kForceFullPreviousRelease) {
            m_nErrorCode =
                SetForceFullBackupForAgent(static_cast<unsigned long>(NXCache::GetOrbisId()), m_pCache->GetClientId(),
                                           static_cast<unsigned long>(m_nAppType), m_pDBTran);
            if (m_nErrorCode != 0) {
                RecordClientError(NX_MSG_SET_APPLICATION_PROPERTIES_FAILED);
                return false;
            }
        }
        m_log.LogMessage(function, NX_LOG_INFO, "Succeeded app manager configuration phase for Sharepoint");
        return true;
    }
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Succeeded app manager configuration phase for Sharepoint");
    return true;
}

// Creates the default backup set through the base class and then, for the agent package only, a
// second one named NX_SPDB_BACKUP_SET_NAME. Cases with nothing to create return 0, so a caller
// cannot tell them from a completed creation by the result.
int NXSharePointAgent::CreateApplication()
{
    const char* function = "CreateApplication";
    // This test is wider than the one in ExecuteAppManagerActivityPhase: any non-zero value in
    // both flags is enough. Client flags 1 with agent flag 1 take the ordinary phase there but
    // still create nothing here.
    if (m_pCache->GetClientUpgradeFlag() != 0 && m_nAgentReleaseUpgradeFlag != 0) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "This is the case of Release upgrade of Sharepoint agent. Not calling any AppMgr API for this "
                         "agent.");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Install of 8.0 or higher release client for sharepoint apptype");
    // A missing m_pAppId counts as success, not as an error. The check must stay ahead of the code
    // below, which dereferences the pointer.
    if (!m_pAppId) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipping creation of backupset and sub clients");
        return 0;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Creating backup set %s", DefaultBackupSetName);
    // A non-zero result of the base class is returned unchanged, and the second backup set is then
    // not attempted.
    if (int rc = NXInstallManagerApplication::CreateApplication()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "failed to create SharePoint %s appId with error [%d]",
                          kindOf(m_nComponentId), rc);
        return rc;
    }
    unsigned long defaultId = 0;
    // The id read here serves the log line below and nothing else in this method.
    m_pAppId->getAppId(defaultId, m_pDBTran);
    m_log.LogMessageV(function, NX_LOG_INFO, "Successfully created SharePoint %s appId [%d]", kindOf(m_nComponentId),
                      static_cast<int>(defaultId));
    // The archiver ends here with the default backup set only, so m_pDBAppId stays null for it.
    if (m_nComponentId != NX_PACKAGE_SHAREPOINT_AGENT) {
        m_log.LogMessage(function, NX_LOG_INFO, "Succeeded for SP DA agent");
        return 0;
    }

    m_log.LogMessage(function, NX_LOG_INFO, "Creating 2nd backup setup for sharepoint agent");
    // A repeated call would otherwise leak the object of the earlier one. The pointer is cleared
    // at once so that the destructor cannot delete the same object twice if something below throws
    // before the new value is assigned.
    delete m_pDBAppId;
    m_pDBAppId = nullptr;
    const unsigned long clientId = m_pCache->GetClientId();
    // The second backup set is placed in the same instance as the default one. If that instance
    // cannot be obtained, NX_DEFAULT_INSTANCE_ID is used instead of failing.
    Instance* instance = m_pAppId->getInstance(m_pDBTran);
    const unsigned long instanceId = instance ? instance->getInstanceId() : NX_DEFAULT_INSTANCE_ID;
    // The nothrow form yields null when memory runs out, which the check below turns into the
    // result -2 instead of an exception.
    m_pDBAppId = new (std::nothrow) ApplicationId(static_cast<unsigned long>(NXCache::GetOrbisId()), clientId,
                                                  static_cast<unsigned long>(m_nAppType), instanceId,
                                                  NX_SPDB_BACKUP_SET_NAME, DefaultSubclientName);
    if (!m_pDBAppId) {
        SetError(function, "Memory allocation for SP DB appId failed");
        return -2;
    }
    m_nErrorCode = m_pDBAppId->createApplicationId(m_pDBTran);
    // An id that already exists is accepted, so a rerun still reaches the plan association and the
    // marking below. Any other non-zero code ends the method with
    // NX_MSG_APPLICATION_CREATE_FAILED.
    if (m_nErrorCode != 0 && m_nErrorCode != NX_APPID_EXISTS) {
        SetError(function, m_pDBAppId->getErrorString());
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to create SP DB appID for appType [%d] on clientId [%d]. Error : [%s]", m_nAppType,
                          static_cast<int>(clientId), m_errorString.c_str());
        return NX_MSG_APPLICATION_CREATE_FAILED;
    }
    if (m_nErrorCode == NX_APPID_EXISTS)
        m_log.LogMessageV(function, NX_LOG_INFO,
                          "Did not create regular appID for appType [%d] on clientId [%d] since it already exists.",
                          m_nAppType, static_cast<int>(clientId));
    unsigned long appId = 0;
    m_pDBAppId->getAppId(appId, m_pDBTran);
    // Runs for a new id and for one that already existed, and before the marking, so the id is
    // handed to the cache even when markDatabaseSet then fails.
    m_pCache->AddAppIdsToBeAssociatedToPlan(appId, static_cast<int>(m_nAgentReleaseUpgradeFlag));
    return markDatabaseSet();
}

// Sets the SPDB flag on the second backup set and then on its subclient. It needs a non-null
// m_pDBAppId whose id exists, which CreateApplication ensures just before the call.
int NXSharePointAgent::markDatabaseSet()
{
    // Carries the caller's name on purpose of the log: these lines appear under CreateApplication,
    // together with the rest of the creation.
    const char* function = "CreateApplication";
    BackupSet* backupSet = m_pDBAppId->getBackupSet(m_pDBTran);
    if (!backupSet) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to set the backupset as SPDB BackupSet");
        return NX_ERR_SPDB_BACKUP_SET;
    }
    // The flag is set and written only after a successful lookup. rc holds the first failure of
    // either call, so the single error block below serves both.
    int rc = backupSet->lookup(m_pDBTran);
    if (rc == 0) {
        backupSet->setSPDB(true);
        rc = backupSet->update(m_pDBTran);
    }
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set the backupset as SPDB BackupSet. Error [%d:%s]", rc,
                          backupSet->getErrorString(rc));
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_SPDB_MARK_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        return NX_ERR_SPDB_BACKUP_SET;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "set the backupset as SPDB BackupSet.");

    Subclient* subclient = m_pDBAppId->getSubclient(m_pDBTran);
    if (!subclient) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to set the subclient as SPDB subclient");
        return NX_ERR_SPDB_SUBCLIENT;
    }
    // By this point the backup set's update has already gone through m_pDBTran. A failure here
    // returns an error but does not undo that update itself.
    rc = subclient->lookup(m_pDBTran);
    if (rc == 0) {
        subclient->setSPDB(true);
        rc = subclient->update(m_pDBTran);
    }
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set the subclient as SPDB subclient. Error [%d:%s]", rc,
                          subclient->getErrorString(rc));
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_SPDB_MARK_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        return NX_ERR_SPDB_SUBCLIENT;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "set the SPDB property for the subclient");
    m_log.LogMessage(function, NX_LOG_INFO, "Succeeded for SP agents");
    return 0;
}

// Writes the request's settings in order: version, server properties with the backup level, SQL
// account, and last the remote-server flag. The first failure ends the method, and steps already
// written are not reverted here.
int NXSharePointAgent::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return 0;
    m_log.LogMessageV(function, NX_LOG_INFO, "SetApplicationProperties for SharePoint on client [%s]",
                      m_componentName.c_str());
    ClearError();
    // Outside install mode nothing from the SharePoint node is read; the base class does all the
    // work.
    if (!m_bInstallMode)
        return NXInstallManagerApplication::SetApplicationProperties();
    // Tests bit 1 of the client flags, not bit 2. Client flags 3 with a non-zero agent flag stop
    // here, while client flags 2 continue.
    if ((m_pCache->GetClientUpgradeFlag() & kUpgradeRequested) && m_nAgentReleaseUpgradeFlag != 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skip SharePoint property update for upgrade.");
        return 0;
    }
    KELServerInfo* server = m_pSharePointNode->getObjectAccessor<KELServerInfo>(SharePointInfo::server, false);
    // A missing server node and a version of 0 are treated alike: the stored version is not
    // touched.
    const int version = server ? static_cast<int>(server->getint64(KELServerInfo::version)) : 0;
    if (version != 0) {
        if (SetSTXVersion(m_pAppId, version, m_pDBTran) != 0) {
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to set Stx version");
            return NX_ERR_EXCHANGE_SETTING;
        }
    } else {
        m_log.LogMessage(function, NX_LOG_INFO, "SetSTXVersion is skipped");
    }
    // The version has been written by now, so a reinstall refreshes it. The server properties, SQL
    // account and backup level are left as they are stored.
    if (m_bReinstall) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Call base SetApplicationProperties for reinstall mode");
        return NXInstallManagerApplication::SetApplicationProperties();
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Saving SP server information in DB");
    const bool differential = m_pSharePointNode->getint64(SharePointInfo::bDifferentialBackup) != 0;
    // No account is passed here; the SQL account is saved separately through doc below.
    if (int rc = SetExchangeDBProperties(m_nAppType, m_pAppId, server, nullptr, differential, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "SetExchangeDBProperties failed with error [%d]", rc);
        return NX_ERR_SP_SERVER_PROPERTIES;
    }
    UserPassword* account =
        m_pSharePointNode->isSet(SharePointInfo::SQLUserAccount)
            ? m_pSharePointNode->getObjectAccessor<UserPassword>(SharePointInfo::SQLUserAccount, false)
            : nullptr;
    // The account is required at this point even though an absent one may have reached the
    // validator as null. The server properties have been written by then.
    if (!account) {
        m_log.LogMessage(function, NX_LOG_ERROR, "SQLUserAccount is NULL.");
        return -1;
    }
    const unsigned long clientId = m_pCache->GetClientId();
    m_log.LogMessageV(function, NX_LOG_INFO, "Start to set SharePoint Info for client [%d] apptype [%d].",
                      static_cast<int>(clientId), m_nAppType);
    ApplicationTypeSharePointV2Doc doc(clientId, static_cast<unsigned long>(m_nAppType));
    // Domain and user are stored as one joined string. RetrieveApplicationConfiguration takes it
    // apart with SplitStoredAccount, so the two helpers must agree on the format.
    const std::string user =
        JoinStoredAccount(account->getstring(UserPassword::domainName), account->getstring(UserPassword::userName));
    m_log.LogMessage(function, NX_LOG_INFO, "Saving SQL server information in DB for sharepoint");
    if (int rc = doc.setRemoteSQLSrvUserName(user, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set the remote SQL user name. Error: [%s]",
                          doc.getErrorString(rc));
        return NX_ERR_EXCHANGE_SETTING;
    }
    // The password is passed on just as the request carries it, and a failure logs only the error
    // text, not the value.
    if (int rc = doc.setRemoteSQLSrvUserPassword(account->getpstringobject(UserPassword::password).str(), m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set the remote SQL password. Error: [%s]",
                          doc.getErrorString(rc));
        return NX_ERR_EXCHANGE_SETTING;
    }
    // The flag is set last, so an error while storing the user name or the password returns before
    // the databases are marked as hosted on a remote server.
    ApplicationTypeMsSharePointV2DB db(clientId, static_cast<unsigned long>(m_nAppType));
    if (int rc = db.setSQLDatabasesOnRemoteServer(true, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to set SP property [SQL Databases hosted on a remote SQL Server]. Error: [%s]",
                          db.getErrorString(rc));
        return NX_ERR_EXCHANGE_SETTING;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "SetApplicationProperties completed successfully for appType [%d].",
                      m_nAppType);
    return 0;
}

int NXSharePointAgent::SetDefaultContentForSubClient(ApplicationId* appId)
{
    const char* function = "SetDefaultContentForSubClient";
    ClearError();
    // The default content applies only to a fresh install of the agent package. These cases are
    // tested before the null check, so an archiver, a reinstall or an upgrade returns 0 even
    // without an appId.
    if (m_nComponentId != NX_PACKAGE_SHAREPOINT_AGENT || m_bReinstall || m_nAgentReleaseUpgradeFlag != 0)
        return 0;
    if (!appId) {
        m_log.LogMessage(function, NX_LOG_INFO, "ApplicationId object is not initialized yet");
        return -1;
    }
    // Release 14 gets the public folder content, while release 15 and later get the item entry
    // added below.
    if (m_pCache->GetClientReleaseId() < kItemContentRelease)
        return SetDefaultSubClientContentForExPublicFolder(appId, m_pDBTran);
    Subclient* subclient = appId->getSubclient(m_pDBTran);
    if (!subclient) {
        m_log.LogMessage(function, NX_LOG_ERROR, "failed to set subclient content with error [-1].");
        return NX_ERR_EXCHANGE_SETTING;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "Setting default subclient contents for subclient [%d].",
                      static_cast<int>(subclient->getSubclientId()));
    BackupContent content;
    content.addToContent(kSharePointItem);
    if (int rc = subclient->addToFiles(NX_CONTENT_SHAREPOINT_ITEM, content, m_pDBTran, nullptr)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "failed to set subclient content with error [%d].", rc);
        return NX_ERR_EXCHANGE_SETTING;
    }
    return 0;
}

// Fills the response with the stored settings, the reverse of SetApplicationProperties. Failing
// base retrieval, application type or node ends it with false; failures while reading single
// settings are logged and the rest is still returned.
bool NXSharePointAgent::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Retrieving application information for sharepoint");
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    const unsigned long clientId = m_pCache->GetClientId();
    // The type is looked up only when it is not yet known, and it must be known before the calls
    // below, which use it as a key.
    if (m_nAppType == 0) {
        if (!NXResolveConfiguredAppType(m_pDBTran, clientId, m_nComponentId, m_nAppType, m_log))
            return false;
        m_log.LogMessageV(function, NX_LOG_DEBUG, "apptype retrieved is %d", m_nAppType);
    }
    SharePointInfo* node = NXPackageNode<SharePointInfo>(response, Components::sharePoint, true);
    if (!node)
        return false;
    KELServerInfo* server = node->getObjectAccessor<KELServerInfo>(SharePointInfo::server, true);
    // Starts at 0, the value that SetApplicationProperties treats as no version to write.
    unsigned long version = 0;
    GetSTXVersion(static_cast<int>(clientId), m_nAppType, version, m_pDBTran);
    server->setint64(KELServerInfo::version, static_cast<std::int64_t>(version));
    UserPassword* account = node->getObjectAccessor<UserPassword>(SharePointInfo::SQLUserAccount, true);
    bool differential = false;
    // A failure here is not fatal. Either branch sets bDifferentialBackup, so the response carries
    // the field that the validation insists on.
    if (int rc = GetExchangeDBProperties(clientId, static_cast<unsigned long>(m_nAppType), server, account,
                                         &differential, m_pDBTran, m_pCache)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "GetExchangeDBProperties returned [%d]", rc);
        node->setint64(SharePointInfo::bDifferentialBackup, 0);
    } else {
        node->setint64(SharePointInfo::bDifferentialBackup, differential ? 1 : 0);
    }

    ApplicationTypeSharePointV2Doc doc(clientId, static_cast<unsigned long>(m_nAppType));
    std::string stored;
    // If the name cannot be read, this step leaves the account's domain and user as they were and
    // the retrieval goes on.
    if (int rc = doc.getRemoteSQLSrvUserName(stored, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "getRemoteSQLSrvUserName returned [%d]", rc);
    } else {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "getRemoteSQLSrvUserName returned [%s]", stored.c_str());
        std::string domain;
        std::string user;
        SplitStoredAccount(stored, domain, user);
        account->setstring(UserPassword::domainName, domain);
        account->setstring(UserPassword::userName, user);
    }
    std::string password;
    if (int rc = doc.getRemoteSQLSrvUserPassword(password, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "getRemoteSQLSrvUserPassword returned [%d]", rc);
        // Drops whatever a failed read may have left in the string, so an admitted requester gets
        // an empty value and not a partial one.
        password.clear();
    }
    // The stored password goes only to a requester admitted for the client.
    bstring value;
    // The password field is set in both cases; a requester who is not admitted receives an empty
    // string, and the method still returns true.
    value = IsRequesterAdmittedForClient(m_pCache, clientId) ? password : std::string();
    account->setpstringobject(UserPassword::password, value);
    return true;
}

// Builds a new node with default server, account and backup level. The node is handed out through
// the reference and no pointer to it is kept here, so releasing it is up to the caller. It also
// changes m_componentName, which other methods put into logs and messages.
bool NXSharePointAgent::SetDefaultValuesForXML(int packageId, SharePointInfo*& node)
{
    const char* function = "SetDefaultValuesForXML";
    // Cleared first so that the caller sees null, not a stale pointer, on both failure returns.
    node = nullptr;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Setting default values for XML for Sharepoint agent started");
    if (packageId == NX_PACKAGE_SHAREPOINT_AGENT) {
        m_componentName = "SharePoint Sentrix";
    } else if (packageId == kArchiverPackage) {
        m_componentName = "SharePoint Archiver";
    } else {
        // An unknown id is refused before anything is allocated, and m_componentName keeps its
        // earlier value.
        m_log.LogMessageV(function, NX_LOG_ERROR, "Invalid SharePoint agent package ID [%d]", packageId);
        return false;
    }
    node = new (std::nothrow) SharePointInfo;
    if (!node)
        return false;
    SetDefaultXMLValuesForServerInfo(node->getObjectAccessor<KELServerInfo>(SharePointInfo::server, true));
    SetDefaultXMLValuesForUserPassword(node->getObjectAccessor<UserPassword>(SharePointInfo::SQLUserAccount, true));
    node->setint64(SharePointInfo::bDifferentialBackup, 0);
    m_log.LogMessage(function, NX_LOG_DEBUG, "Setting default values for XML for Sharepoint agent finished");
    return true;
}
