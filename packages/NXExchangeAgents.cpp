// The mail-server agents built on NXExchangeAgent, one class per kind of agent,
// each changing a few of the agent's steps.
#include "packages/NXExchangeAgents.h"

#include <cstdint>
#include <list>
#include <string>

#include "application/NXInstallMgrExchange.h"
#include "application/NXInstallMgrJobs.h"
#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/message/CommonMessages.h"

using Common::UserPassword;
using NXInstallManager::Components;
using NXInstallManager::ExchangeDBInfo;
using NXInstallManager::KELServerInfo;
using NXInstallManager::PackageInformation;

namespace {

// Application types of the agents for mail-server version 8 (Exchange 2000).
constexpr int kExchange2000DBAppType = 15;
constexpr int kExchange2000MBAppType = 14;
constexpr int kExchange2000WebFolderAppType = 44;

// Releases of the full-backup rules: the database agent forces full backups
// on an upgrade from release 15 or lower to 16 or higher; the mailbox agent
// whenever the client is at release 16 and came from 14 or lower.
constexpr int kRelease16 = 16;
constexpr int kRelease15 = 15;
constexpr int kRelease14 = 14;

// The message classes the mailbox archiver archives, in this order.
const std::list<std::string>& archiverRules()
{
    // Function-local static: the list is built on the first call, and every caller gets a
    // reference to that one list, which lives until the program ends.
    static const std::list<std::string> rules = {"IPM.Appointment", "IPM.Contact", "IPM.Task", "IPM.Schedule"};
    return rules;
}

} // namespace

// ---- Shared steps ---------------------------------------------------------------------

namespace {

// The storage-policy step of the mailbox and public-folder agents: the
// subclient named NX_DO_NOT_BACKUP keeps no storage policy; every other one
// gets the base step (`base`).
template <class Base>
int storagePolicyUnlessDoNotBackup(NXInstallManagerApplication& object, ApplicationId* appId, DBtran* tran, Base base)
{
    // Checked first because the subclient is reached through appId; without it neither the name
    // test nor the base step runs, and the caller gets -1.
    if (!appId) {
        object.SetError("SetStoragePolicyForSubClient", "ApplicationId object is not initialzed yet");
        return -1;
    }
    std::string name;
    // The exemption needs a positive match. When the subclient cannot be fetched or its name
    // cannot be read, the code falls through to the base step, so an unreadable name is handled
    // like any ordinary subclient.
    Subclient* subclient = appId->getSubclient(tran);
    if (subclient && subclient->getSubclientName(name, tran) == 0 && name == NX_DO_NOT_BACKUP)
        return 0;
    return base();
}

// The default content "\MB" of a new subclient of the public-folder style
// agents.
int publicFolderContent(NXInstallManagerApplication& object, bool subclientsExist, NXKelLog& log, ApplicationId* appId,
                        DBtran* tran)
{
    // The error is cleared before either exit, so an error left on the object by an earlier step
    // is not taken for the result of this one.
    const char* function = "SetDefaultContentForSubClient";
    object.ClearError();
    // Tested before appId, so a client that already has subclients succeeds with 0 even when appId
    // is null, and its existing content is left as it is.
    if (subclientsExist) {
        log.LogMessage(function, NX_LOG_INFO,
                       "Skipping SetDefaultContentForSubClient() as subclients were already configured");
        return 0;
    }
    if (!appId) {
        object.SetError(function, "ApplicationId object is not initialzed yet");
        return -1;
    }
    return SetDefaultSubClientContentForExPublicFolder(appId, tran);
}

} // namespace

// ---- Database agent -------------------------------------------------------------------

NXExchangeDB::NXExchangeDB(PackageInformation& package, Components* components, NXCache* cache, DBtran* tran)
    : NXExchangeAgent(package, false, components, cache, tran)
{
    // Stays null until FillXmlApplicationInfo or ValidateXmlApplicationInfo looks the node up.
    // SetApplicationProperties therefore tests the pointer before each use.
    m_pExchangeDB = nullptr;
}

// Lets the base step resolve the type first and then replaces it for mail-server version 8, so 15
// is what remains in m_nAppType. For other versions, or without a server node, the base result
// stands. The return code is the base step's in both cases.
int NXExchangeDB::ResolveAppTypeForPackage()
{
    const int rc = NXInstallManagerApplication::ResolveAppTypeForPackage();
    if (ServerVersionIs(NX_EXCHANGE_VERSION_2000))
        m_nAppType = kExchange2000DBAppType;
    return rc;
}

// Completes a request that did not come from the installer: the agent's own nodes first, then the
// database node with its account and differential flag. An installer request is left untouched, so
// there m_pExchangeDB is first set by the validation.
bool NXExchangeDB::FillXmlApplicationInfo()
{
    if (m_pCache->GetRequestFromInstaller())
        return true;
    if (!NXExchangeAgent::FillXmlApplicationInfo())
        return false;
    m_pExchangeDB = NXPackageNode<ExchangeDBInfo>(m_pComponents, Components::exchangeDB, true);
    if (!m_pExchangeDB)
        return false;
    FillXmlApplicationUserPassword(m_pExchangeDB->getObjectAccessor<UserPassword>(ExchangeDBInfo::userAccount, true));
    // The default is 0, written only when the request is silent, so an explicit choice survives.
    // Validation rejects a database node without this flag, so setting it here lets such a request
    // pass that check.
    if (!m_pExchangeDB->isSet(ExchangeDBInfo::bDifferentialBackup))
        m_pExchangeDB->setint64(ExchangeDBInfo::bDifferentialBackup, 0);
    return true;
}

// Runs the agent's checks, then those of the database node. The account is required only from
// version 12 on, while the differential flag is required for every version.
bool NXExchangeDB::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    if (!NXExchangeAgent::ValidateXmlApplicationInfo())
        return false;
    // Dropped to false once the agent's checks have passed and raised again only after the last
    // check below, so each early return leaves the object marked as not validated.
    m_bXmlValidationStatus = false;
    m_pExchangeDB = NXPackageNode<ExchangeDBInfo>(m_pComponents, Components::exchangeDB, false);
    if (!m_pExchangeDB) {
        SetError(function, "Exchange database node is missing in the xml");
        return false;
    }
    // ServerVersion() is 0 without a server node or version, and then no account is asked for.
    // Version 8 gives false; versions 12 and 14 give true.
    const bool accountNeeded = ServerVersion() >= NX_EXCHANGE_VERSION_2007;
    if (accountNeeded && !m_pExchangeDB->isSet(ExchangeDBInfo::userAccount)) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Exchange database UserAccount node is missing in the xml");
        return false;
    }
    if (!m_pExchangeDB->isSet(ExchangeDBInfo::bDifferentialBackup)) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Exchange database bDifferentialBackup node is missing in the xml");
        return false;
    }
    // The account node can be fetched without asking for its creation, because its presence was
    // tested above. The flag that tells an installer request from others is passed on to the
    // account check.
    if (accountNeeded &&
        !ValidateXmlUserAccount(m_pExchangeDB->getObjectAccessor<UserPassword>(ExchangeDBInfo::userAccount, false),
                                m_pCache->GetRequestFromInstaller())) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Validating UserAccount failed");
        return false;
    }
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "xml validation of exchange DB succeeded");
    return true;
}

bool NXExchangeDB::RetrieveApplicationConfiguration(Components* response)
{
    if (!NXExchangeAgent::RetrieveApplicationConfiguration(response))
        return false;
    // The property read below selects by application type, so a type not yet resolved is looked up
    // from the package id. If the lookup fails, the type stays 0 and the read still takes place.
    if (m_nAppType == 0) {
        int appType = 0;
        if (NXKelPackageMap(m_pDBTran).GetAppTypeByPackageId(m_nComponentId, appType) == 0)
            m_nAppType = appType;
    }
    auto* node = NXPackageNode<ExchangeDBInfo>(response, Components::exchangeDB, true);
    // This node is looked up after the agent's own read back, which supplies the server name and
    // version. The version decides below whether an account belongs in the response, so without
    // the node the method fails.
    auto* server = NXPackageNode<KELServerInfo>(response, Components::serverInfo, false);
    if (!node || !server)
        return false;
    const unsigned long clientId = m_pCache->GetClientId();
    const auto appType = static_cast<unsigned long>(m_nAppType);
    bool differential = false;
    // Below version 12 there is no account to return: null is passed in its place and no account
    // node is added to the response. A failed read is kept in m_nErrorCode, but the method still
    // returns true with the differential flag as it stands, which starts as false.
    if (server->getint64(KELServerInfo::version) < NX_EXCHANGE_VERSION_2007) {
        m_nErrorCode = GetExchangeDBProperties(clientId, appType, nullptr, nullptr, &differential, m_pDBTran, m_pCache);
        node->setint64(ExchangeDBInfo::bDifferentialBackup, differential ? 1 : 0);
        return true;
    }
    // The account node is created in the response first, so that the property read can fill it in
    // place. On this path, unlike the one for older versions, a failed read makes the method
    // return false.
    auto* account = node->getObjectAccessor<UserPassword>(ExchangeDBInfo::userAccount, true);
    if (!account)
        return false;
    m_nErrorCode = GetExchangeDBProperties(clientId, appType, nullptr, account, &differential, m_pDBTran, m_pCache);
    node->setint64(ExchangeDBInfo::bDifferentialBackup, differential ? 1 : 0);
    return m_nErrorCode == 0;
}

// Works in a fixed order: force full backups if the upgrade crosses release 16, stop there for a
// requested upgrade, otherwise save the agent's properties and then the database properties. A
// non-zero code from any step ends the method with that code.
int NXExchangeDB::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return 0;
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    const int upgradeFlags = m_pCache->GetClientUpgradeFlag();
    if (upgradeFlags != 0 && m_nAgentReleaseUpgradeFlag != 0) {
        // Both ends of the move are tested. Going from 15 to 16 forces full backups, as does 14 to
        // 17, while 16 to 17 does not, because the client had already crossed the boundary.
        if (m_pCache->GetClientReleaseId() >= kRelease16 && m_pCache->GetClientPreviousReleaseId() <= kRelease15) {
            m_log.LogMessageV(function, NX_LOG_INFO,
                              "For 11.0 upgrade, force next job full on Exchange DB subclients for client [%d]",
                              clientId);
            const int rc = SetForceFullBackupForAgent(static_cast<unsigned long>(NXCache::GetOrbisId()),
                                                      static_cast<unsigned long>(clientId),
                                                      static_cast<unsigned long>(m_nAppType), m_pDBTran);
            if (rc != 0) {
                m_log.LogMessageV(function, NX_LOG_ERROR,
                                  "Failed to force next job full on subclients for Exchange DB client [%d]", clientId);
                return rc;
            }
        }
        // Must come after the forced full backups, since a requested upgrade returns here and
        // would otherwise miss them. Only this bit skips the property update; a client with other
        // upgrade flags alone goes on to save its properties.
        if (upgradeFlags & CLIENT_UPGRADE_REQUESTED) {
            m_log.LogMessage(function, NX_LOG_INFO, "Skip Exchange DB property update for upgrade.");
            return 0;
        }
    }
    if (int rc = NXExchangeAgent::SetApplicationProperties()) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to save exchange properties in database");
        return rc;
    }
    // On a reinstall the agent's own properties have been handled above, but the stored account
    // and differential setting are not overwritten from the request.
    if (m_bReinstall)
        return 0;
    // The account is handed on only for version 12 or later and stays null otherwise, even if the
    // request carries one. Without a database node the account is null and the differential flag
    // is false.
    UserPassword* account = m_pExchangeDB && ServerVersion() >= NX_EXCHANGE_VERSION_2007
                                ? m_pExchangeDB->getObjectAccessor<UserPassword>(ExchangeDBInfo::userAccount, false)
                                : nullptr;
    const bool differential = m_pExchangeDB && m_pExchangeDB->getint64(ExchangeDBInfo::bDifferentialBackup) != 0;
    return SetExchangeDBProperties(m_nAppType, m_pAppId, m_pServerInfo, account, differential, m_pDBTran);
}

// ---- Mailbox agent --------------------------------------------------------------------

NXExchangeMB::NXExchangeMB(PackageInformation& package, Components* components, NXCache* cache, DBtran* tran)
    : NXExchangeAgent(package, true, components, cache, tran)
{
}

// Forces full backups before the base phase where the release rule asks for it; if that fails, the
// base phase does not run and the code stays in m_nErrorCode. The current release must be exactly
// 16 here, whereas the database agent accepts 16 or higher, and no upgrade flag is consulted. A
// move from 14 to 16 qualifies; one from 15 to 16 does not.
bool NXExchangeMB::ExecuteAppManagerActivityPhase()
{
    m_log.LogMessage("ExecuteAppManagerActivityPhase", NX_LOG_DEBUG,
                     "Starting appManager configuration phase for Exchange Mailbox");
    if (m_pCache->GetClientReleaseId() == kRelease16 && m_pCache->GetClientPreviousReleaseId() <= kRelease14) {
        m_nErrorCode =
            SetForceFullBackupForAgent(static_cast<unsigned long>(NXCache::GetOrbisId()), m_pCache->GetClientId(),
                                       static_cast<unsigned long>(m_nAppType), m_pDBTran);
        if (m_nErrorCode != 0)
            return false;
    }
    return NXExchangeAgent::ExecuteAppManagerActivityPhase();
}

// Same order as in the database agent: the base step first, then type 14 in place of its result
// for mail-server version 8. The base step's return code is passed on unchanged.
int NXExchangeMB::ResolveAppTypeForPackage()
{
    const int rc = NXInstallManagerApplication::ResolveAppTypeForPackage();
    if (ServerVersionIs(NX_EXCHANGE_VERSION_2000))
        m_nAppType = kExchange2000MBAppType;
    return rc;
}

int NXExchangeMB::CreateIndexingSubClient()
{
    m_log.LogMessageV("CreateIndexingSubClient", NX_LOG_INFO,
                      "CreateIndexingSubClient for exchange MB on client [%d/%d].",
                      static_cast<int>(m_pCache->GetClientId()), m_nAppType);
    // Drops an error left by an earlier step, so that what the object holds after the base step
    // belongs to that step.
    ClearError();
    return NXExchangeAgent::CreateIndexingSubClient();
}

int NXExchangeMB::SetStoragePolicyForSubClient(ApplicationId* appId)
{
    // The call inside the lambda names the base class on purpose. An unqualified call would be
    // dispatched to this override again and never end. The lambda captures by reference, which
    // holds because the helper calls it before returning.
    return storagePolicyUnlessDoNotBackup(*this, appId, m_pDBTran,
                                          [&] { return NXExchangeAgent::SetStoragePolicyForSubClient(appId); });
}

// ---- Public folder --------------------------------------------------------------------

NXExchangePF::NXExchangePF(PackageInformation& package, Components* components, NXCache* cache, DBtran* tran)
    : NXExchangeAgent(package, true, components, cache, tran)
{
}

// Replaces the base content step entirely; the base version is not called. Existing subclients are
// left alone, and a null appId gives -1 only when there are none.
int NXExchangePF::SetDefaultContentForSubClient(ApplicationId* appId)
{
    return publicFolderContent(*this, m_bSubClientsExist, m_log, appId, m_pDBTran);
}

int NXExchangePF::SetStoragePolicyForSubClient(ApplicationId* appId)
{
    // The base class is named in the lambda for the same reason as in the mailbox agent: a virtual
    // call would come straight back here.
    return storagePolicyUnlessDoNotBackup(*this, appId, m_pDBTran,
                                          [&] { return NXExchangeAgent::SetStoragePolicyForSubClient(appId); });
}

// ---- Web folder -----------------------------------------------------------------------

NXExchangeWebFolder::NXExchangeWebFolder(PackageInformation& package, Components* components, NXCache* cache,
                                         DBtran* tran)
    : NXExchangeAgent(package, false, components, cache, tran)
{
}

// Runs the base step, then puts type 44 in place of its result when the server node names version
// 8. The base step's return code is passed on either way.
int NXExchangeWebFolder::ResolveAppTypeForPackage()
{
    const int rc = NXInstallManagerApplication::ResolveAppTypeForPackage();
    if (ServerVersionIs(NX_EXCHANGE_VERSION_2000))
        m_nAppType = kExchange2000WebFolderAppType;
    return rc;
}

int NXExchangeWebFolder::SetDefaultContentForSubClient(ApplicationId* appId)
{
    return publicFolderContent(*this, m_bSubClientsExist, m_log, appId, m_pDBTran);
}

// Saves the agent's properties, then writes the request's server name to the instance. The second
// step needs the application id, its instance and the server node; lacking any of them, or on a
// failed write, the method records the error for the client and returns -1.
int NXExchangeWebFolder::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return 0;
    const int rc = NXExchangeAgent::SetApplicationProperties();
    // A reinstall ends here with the base result, so the server name already stored on the
    // instance is kept.
    if (rc != 0 || m_bReinstall)
        return rc;
    Subclient* subclient = m_pAppId ? m_pAppId->getSubclient(m_pDBTran) : nullptr;
    // Used only in the log messages; 0 stands for a subclient that could not be fetched and does
    // not stop the step.
    const int subclientId = subclient ? static_cast<int>(subclient->getSubclientId()) : 0;
    Instance* instanceOfAppId = m_pAppId ? m_pAppId->getInstance(m_pDBTran) : nullptr;
    if (!instanceOfAppId || !m_pServerInfo) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Could not get the instance for appid [%d] from appmanager",
                          subclientId);
    } else {
        const std::string serverName = m_pServerInfo->getstring(KELServerInfo::serverName);
        m_nErrorCode = MsExchangeMBoxInstance(instanceOfAppId->getInstanceId()).setServerName(serverName, m_pDBTran);
        if (m_nErrorCode == 0) {
            m_log.LogMessageV(function, NX_LOG_INFO, "completed successfully. Set server name [%s]",
                              serverName.c_str());
            return 0;
        }
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Could not set the exchange server name for an instance for appid [%d]: error [%d].",
                          subclientId, m_nErrorCode);
    }
    // Reached both when the instance or server node is missing and when the write fails. Success
    // has already returned above, so each way of failing records the same client error once.
    RecordClientError(NX_MSG_EXCHANGE_SERVER_NAME_FAILED);
    return -1;
}

// ---- Public-folder archiver -----------------------------------------------------------

NXExchangePFDataArchiver::NXExchangePFDataArchiver(PackageInformation& package, Components* components, NXCache* cache,
                                                   DBtran* tran)
    : NXExchangeAgent(package, true, components, cache, tran)
{
}

int NXExchangePFDataArchiver::SetDefaultContentForSubClient(ApplicationId* appId)
{
    return publicFolderContent(*this, m_bSubClientsExist, m_log, appId, m_pDBTran);
}

// ---- Mailbox archiver -----------------------------------------------------------------

NXExchangeMBArchiver::NXExchangeMBArchiver(PackageInformation& package, Components* components, NXCache* cache,
                                           DBtran* tran)
    : NXExchangeAgent(package, true, components, cache, tran)
{
}

// Saves the agent's properties, then replaces nothing on a reinstall; otherwise it writes the
// message classes to the subclient found through m_pAppId.
int NXExchangeMBArchiver::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    m_log.LogMessageV(function, NX_LOG_INFO, "SetApplicationProperties for Exchange MB Archiver on client [%s]",
                      m_componentName.c_str());
    ClearError();
    const int rc = NXExchangeAgent::SetApplicationProperties();
    if (rc != 0 || m_bReinstall)
        return rc;
    Subclient* subclient = m_pAppId ? m_pAppId->getSubclient(m_pDBTran) : nullptr;
    // A missing subclient or a failed lookup is logged and does not fail the installation step:
    // the method returns 0 and no rules are written. Only a failed write of the rules, below, is
    // returned as an error.
    if (!subclient || subclient->lookup(m_pDBTran) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed lookup for msxarcconf");
        return 0;
    }
    m_nErrorCode = MsXchgArchiverSubclient(subclient->getSubclientId()).setArchiverRules(archiverRules(), m_pDBTran);
    if (m_nErrorCode != 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "Failed to update the value for Exchange MB Archiver");
        return m_nErrorCode;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully update the value for Exchange MB Archiver");
    return 0;
}

// ---- Online content indexing ----------------------------------------------------------

NXExchangeOnlineCI::NXExchangeOnlineCI(PackageInformation& package, Components* components, NXCache* cache,
                                       DBtran* tran)
    : NXExchangeAgent(package, true, components, cache, tran)
{
}

bool NXExchangeOnlineCI::FillXmlApplicationInfo()
{
    return NXExchangeAgent::FillXmlApplicationInfo();
}

bool NXExchangeOnlineCI::RetrieveApplicationConfiguration(Components* response)
{
    // Clears earlier errors first, so an error found after the read back comes from the read back
    // itself.
    ClearError();
    return NXExchangeAgent::RetrieveApplicationConfiguration(response);
}

bool NXExchangeOnlineCI::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML for ExchangeOnlineCI");
    ClearError();
    if (!NXExchangeAgent::ValidateXmlApplicationInfo())
        return false;
    // A failed cloud check does not change the result, because the cloud is optional: SetCloudId
    // skips an empty name without failing.
    if (!ValidateXmlCloudName(m_pComponents, m_cloudName, m_pCache->GetRequestFromInstaller()))
        SetError(function, "Content Indexing Engine cloud name is missing in the XML");
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating of XML for ExchangeOnlineCI succeeded.");
    return true;
}

// Turns the cloud name into an id and saves it on the subclient. It returns 0 when the package is
// skipped or there is no usable id, -1 when the lookup itself failed, and the recorded message id
// when the subclient is missing or cannot be saved.
int NXExchangeOnlineCI::SetCloudId(ApplicationId* appId)
{
    const char* function = "SetCloudId";
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return 0;
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "Save cloud id for subclient");
    std::uint64_t cloudId = 0;
    // A missing or unknown cloud name is skipped like a cloud id of 0; only
    // a lookup that failed fails the step.
    if (!m_cloudName.empty() && !IsCloudExists(cloudId)) {
        // IsCloudExists returns false both for an unknown name and for a failed lookup; IsDBError
        // tells the two apart. An unknown name resets the id to 0, so whatever the lookup may have
        // left in it is not used.
        if (IsDBError())
            return -1;
        cloudId = 0;
    }
    // Both 0 and 1 are skipped, so 2 is the lowest id that is written to a subclient.
    if (cloudId <= 1) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Skipping setting cloud ID");
        return 0;
    }
    m_log.LogMessageV(function, NX_LOG_INFO,
                      "This is a content indexing client archGrpID =  FAST Content Indexing Id = [%d].",
                      static_cast<int>(cloudId));
    // The id counts only once it is saved: a failed write fails the step.
    Subclient* subclient = appId ? appId->getSubclient(m_pDBTran) : nullptr;
    // A missing subclient is given the code -1 so that it takes the same failure path as a failed
    // write. The id is first set on the object and then saved by update, which runs only if
    // setting it succeeded.
    int rc = subclient ? subclient->setFastContentIndexId(static_cast<unsigned long>(cloudId), m_pDBTran) : -1;
    if (rc == 0)
        rc = subclient->update(m_pDBTran);
    if (rc != 0) {
        // The underlying code is kept in m_nErrorCode, while the caller receives the message id
        // that is recorded for the client.
        m_nErrorCode = rc;
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set the content indexing id [%d]. Error [%d]",
                          static_cast<int>(cloudId), rc);
        RecordClientError(NX_MSG_EXCHANGE_CLOUD_ID_FAILED);
        return static_cast<int>(NX_MSG_EXCHANGE_CLOUD_ID_FAILED);
    }
    return 0;
}
