// The mail-server agent handler and base of the mail-server agent family: its
// node validated, stored and read back, and its profile kept on the Hubnode.
#include "packages/NXExchangeAgent.h"

#include <string>

#include "application/NXInstallMgrCommon.h"
#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXExchangePackage.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppConfigMgr.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/imdb/NXKelPackageMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/CommonMessages.h"

using Common::UserPassword;
using NXInstallManager::Components;
using NXInstallManager::ExchangeProfile;
using NXInstallManager::KELServerInfo;

// Carries a mail-server agent's settings from the request to the instance stored for the client,
// and back. FillXmlApplicationInfo completes a request that is not from the installer and
// ValidateXmlApplicationInfo checks it; the nodes they find stay in m_pServerInfo and m_pProfile,
// where SetApplicationProperties and SetExchangeProfileInHNDB read them, so these must run later.
// RetrieveApplicationConfiguration goes the other way and builds response nodes from the stored
// values. Whether the profile takes part at all depends on m_bUsesProfile. The un-install methods
// at the end share the work between NXAppConfigMgr and the base class.
NXExchangeAgent::NXExchangeAgent(NXInstallManager::PackageInformation& package, bool usesProfile,
                                 Components* components, NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran), m_bUsesProfile(usesProfile)
{
    m_pComponents = components;
    m_pServerInfo = nullptr;
    m_pProfile = nullptr;
}

// Both conditions are needed: the upgrade flag of the client and a non-zero release flag of this
// agent. With only one of them the properties are written as in any other install.
bool NXExchangeAgent::IsAgentUpgradeRequested()
{
    return (m_pCache->GetClientUpgradeFlag() & CLIENT_UPGRADE_REQUESTED) && m_nAgentReleaseUpgradeFlag != 0;
}

// Gives 0 both when there is no server node and when its version is unset, so 0 cannot be told
// apart from a version sent as 0.
long long NXExchangeAgent::ServerVersion() const
{
    return m_pServerInfo && m_pServerInfo->isSet(KELServerInfo::version)
               ? m_pServerInfo->getint64(KELServerInfo::version)
               : 0;
}

// An unknown version matches nothing, not even 0. ServerVersionIs(0) is therefore false without a
// server node, although ServerVersion() returns 0 then.
bool NXExchangeAgent::ServerVersionIs(long long version) const
{
    return m_pServerInfo && m_pServerInfo->isSet(KELServerInfo::version) &&
           m_pServerInfo->getint64(KELServerInfo::version) == version;
}

// ---- Request nodes --------------------------------------------------------------------

bool NXExchangeAgent::FillXmlApplicationInfo()
{
    m_log.LogMessage("FillXmlApplicationInfo", NX_LOG_DEBUG,
                     "XML client validation for Exchange agent information started");
    ClearError();
    // A request from the installer is not completed here, and the node pointers are not set
    // either. For such a request ValidateXmlApplicationInfo is what sets them.
    if (m_pCache->GetRequestFromInstaller())
        return true;
    m_pServerInfo = NXPackageNode<KELServerInfo>(m_pComponents, Components::serverInfo, true);
    if (!m_pServerInfo)
        return false;
    FillXmlApplicationServerInfo(m_pServerInfo);
    if (m_bUsesProfile) {
        m_pProfile = NXPackageNode<ExchangeProfile>(m_pComponents, Components::exchangeProfile, true);
        if (!m_pProfile)
            return false;
        FillXmlApplicationUserPassword(m_pProfile->getObjectAccessor<UserPassword>(ExchangeProfile::account, true));
        // The text does not change, but the field gets assigned. ValidateXmlApplicationInfo asks
        // isSet for the mailbox and profile names and does not look at their content, so an empty
        // name passes there while a field that was never set does not.
        m_pProfile->setstring(ExchangeProfile::mailboxName, m_pProfile->getstring(ExchangeProfile::mailboxName));
        m_pProfile->setstring(ExchangeProfile::profileName, m_pProfile->getstring(ExchangeProfile::profileName));
    }
    return true;
}

// Checks from the outside in: the base class, the server node and its content, then the profile if
// the agent uses one. The node pointers are stored along the way, so m_pServerInfo can be set even
// though a later profile check fails. SetApplicationProperties tests that pointer for the version,
// while the profile is written only after a successful validation.
bool NXExchangeAgent::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    const bool fromInstaller = m_pCache->GetRequestFromInstaller();
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating xml exchange agent information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    m_pServerInfo = NXPackageNode<KELServerInfo>(m_pComponents, Components::serverInfo, false);
    if (!m_pServerInfo) {
        SetError(function, "Exchange server node is missing in the xml");
        return false;
    }
    if (!ValidateXmlApplicationServerInfo(m_pServerInfo, fromInstaller, false)) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Validating serverInfo failed");
        return false;
    }
    if (m_bUsesProfile) {
        m_pProfile = NXPackageNode<ExchangeProfile>(m_pComponents, Components::exchangeProfile, false);
        if (!m_pProfile) {
            SetError(function, "Exchange profile node is missing in the xml");
            return false;
        }
        // Holds the first missing field in the order account, mailbox, profile name. If several
        // are missing, only that first one is logged.
        const char* missing = nullptr;
        if (!m_pProfile->isSet(ExchangeProfile::account))
            missing = "Exchange profile UserAccount node is missing in the xml";
        else if (!m_pProfile->isSet(ExchangeProfile::mailboxName))
            missing = "Node mailbox is missing in the xml";
        else if (!m_pProfile->isSet(ExchangeProfile::profileName))
            missing = "Node profileName is missing in the xml";
        if (missing) {
            m_log.LogMessage(function, NX_LOG_ERROR, missing);
            return false;
        }
        if (!ValidateXmlUserAccount(m_pProfile->getObjectAccessor<UserPassword>(ExchangeProfile::account, false),
                                    fromInstaller)) {
            m_log.LogMessage(function, NX_LOG_ERROR, "Validating UserAccount failed");
            return false;
        }
        m_log.LogMessage(function, NX_LOG_DEBUG, "xml validation of exchange Profile succeeded");
    }
    // Set last, after every check that applies to this agent. An agent without a profile gets here
    // with the server node alone.
    m_bXmlValidationStatus = true;
    return true;
}

// ---- Read back ------------------------------------------------------------------------

bool NXExchangeAgent::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    // The type is looked up by package only if it is not known yet. A failed lookup is not an
    // error here: the type stays 0 and the reads below go on with it.
    if (m_nAppType == 0) {
        int appType = 0;
        if (NXKelPackageMap(m_pDBTran).GetAppTypeByPackageId(m_nComponentId, appType) == 0)
            m_nAppType = appType;
    }
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    auto* server = NXPackageNode<KELServerInfo>(response, Components::serverInfo, true);
    if (!server)
        return false;
    unsigned long version = 0;
    GetSTXVersion(clientId, m_nAppType, version, m_pDBTran);
    server->setint64(KELServerInfo::version, static_cast<long long>(version));
    // Gives the field a value from the start, so an agent without a profile returns an empty
    // server name when its instance or name cannot be read.
    server->setstring(KELServerInfo::serverName, "");

    unsigned long instanceId = 0;
    // The result is kept and not tested at once because the two kinds of agent treat it
    // differently. Without a profile a missing instance only leaves the server name empty; with a
    // profile it fails the retrieval.
    const int instanceRc = NxInstallManagerDBReader(m_pDBTran).GetDefaultInstanceId(clientId, m_nAppType, instanceId);
    // An agent without a profile keeps its server name on its instance too:
    // it is given back, so that a configuration sent back as it was read
    // does not blank it.
    if (!m_bUsesProfile) {
        std::string serverName;
        if (instanceRc == 0 && MsExchangeMBoxInstance(instanceId).getServerName(serverName, m_pDBTran) == 0)
            server->setstring(KELServerInfo::serverName, serverName);
        return true;
    }
    if (instanceRc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "GetDefaultInstanceId failed for client [%d] apptypeId [%d]",
                          clientId, m_nAppType);
        return false;
    }
    MsExchangeMBoxInstance instance(instanceId);
    // A value that cannot be read is given back empty.
    auto read = [](int rc, std::string& value) {
        if (rc != 0)
            value.clear();
    };
    // This one string serves the server, profile, mailbox and user names in turn. Clearing it
    // after a failed read is what keeps an old value out of the next field: without that, an
    // unreadable mailbox name could go back as the profile name read just before. The getter runs
    // before the body of the helper, so the helper sees the string as the getter left it.
    std::string value;
    read(instance.getServerName(value, m_pDBTran), value);
    server->setstring(KELServerInfo::serverName, value);

    auto* profile = NXPackageNode<ExchangeProfile>(response, Components::exchangeProfile, true);
    if (!profile)
        return false;
    read(instance.getProfileName(value, m_pDBTran), value);
    profile->setstring(ExchangeProfile::profileName, value);
    read(instance.getMailboxName(value, m_pDBTran), value);
    profile->setstring(ExchangeProfile::mailboxName, value);

    auto* account = profile->getObjectAccessor<UserPassword>(ExchangeProfile::account, true);
    if (!account)
        return false;
    std::string domain;
    std::string user;
    read(instance.getUserName(value, m_pDBTran), value);
    // The domain and user name are stored as one string. This takes apart what JoinStoredAccount
    // puts together in SetExchangeProfileInHNDB, so the two must agree on the format.
    SplitStoredAccount(value, domain, user);
    account->setstring(UserPassword::domainName, domain);
    account->setstring(UserPassword::userName, user);
    // The stored password goes back only to a requester admitted for the
    // client; it is its stored form, never the clear text.
    std::string password;
    // For a requester who is not admitted the password is not even read. The field is still set,
    // to an empty value, and the retrieval succeeds.
    if (IsRequesterAdmittedForClient(m_pCache, m_pCache->GetClientId()))
        read(instance.getUserPassword(password, m_pDBTran), password);
    bstring stored;
    stored = password;
    account->setpstringobject(UserPassword::password, stored);
    return true;
}

// ---- Install --------------------------------------------------------------------------

int NXExchangeAgent::IsApplicationInstallAllowed()
{
    m_log.LogMessage("IsApplicationInstallAllowed", NX_LOG_INFO, "Checking of ExchangeMB can be installed.");
    ClearError();
    // The verdict is kept in m_nErrorCode as well as returned, so it stays with the object after
    // the call.
    m_nErrorCode = NXInstallManagerApplication::IsApplicationInstallAllowed();
    return m_nErrorCode;
}

// An un-install is left to the base class, and an agent upgrade writes nothing and returns 0. In
// all other cases the order is web server, server version, then the profile, and a failed version
// keeps the profile from being written.
int NXExchangeAgent::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    m_log.LogMessageV(function, NX_LOG_INFO, "SetApplicationProperties for exchange agent on client [%s]",
                      m_componentName.c_str());
    ClearError();
    if (m_pCache->GetUnInstallMode())
        return NXInstallManagerApplication::SetApplicationProperties();
    if (IsAgentUpgradeRequested()) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skip Exchange agent property update for upgrade.");
        return 0;
    }
    // Cannot fail the step: it returns nothing, and its problems only reach the log.
    PreConfigWebServer();
    // With a server node the version is written on a first install and on a re-install alike.
    // Without one, a first install fails, while a re-install goes on and leaves the stored version
    // as it is.
    if (m_pServerInfo) {
        const int rc =
            SetSTXVersion(m_pAppId, static_cast<int>(m_pServerInfo->getint64(KELServerInfo::version)), m_pDBTran);
        if (rc != 0) {
            // Keeps the detailed code on the object, while the caller gets only the general
            // NX_EXCHANGE_AGENT_FAILED.
            m_nErrorCode = rc;
            RecordClientError(NX_MSG_EXCHANGE_VERSION_FAILED);
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to set Stx version");
            return NX_EXCHANGE_AGENT_FAILED;
        }
    } else if (!m_bReinstall) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Unable to set Stx version because info is missing");
        return NX_EXCHANGE_AGENT_FAILED;
    }
    // The profile is written on a first install only. A re-install keeps the stored server name,
    // profile, account and mailbox, even if the request carries other values.
    if (m_bUsesProfile && !m_bReinstall)
        return SetExchangeProfileInHNDB();
    return 0;
}

// Gives the client a web server for search if it has none. An id already stored is kept; otherwise
// the one found by the database reader is stored.
void NXExchangeAgent::PreConfigWebServer()
{
    const char* function = "PreConfigWebServer";
    const unsigned long clientId = m_pCache->GetClientId();
    ClientProperties properties(clientId);
    int webServer = 0;
    properties.getWebServerForSearch(webServer, m_pDBTran);
    if (webServer != 0) {
        m_log.LogMessageV(function, NX_LOG_INFO, "webserver id %d is already set.", webServer);
        return;
    }
    int found = 0;
    if (NxInstallManagerDBReader(m_pDBTran).GetClientWithDesktopSearchServer(found) != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get the web server id from client properties.");
        return;
    }
    // The lookup can succeed and still find nothing, which shows as 0. Storing that 0 would be
    // pointless, since the test above takes 0 as not set.
    if (found == 0) {
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "Failed to get the web server id from client properties: invalid clientID");
        return;
    }
    properties.setWebServerForSearch(found, m_pDBTran);
}

// Writes server name, profile name, user name, password and mailbox name to the agent's instance.
// The preconditions are tested in a fixed order: a missing m_pAppId is a failure even for a
// request that did not pass validation, whereas an upgrade or a failed validation returns 0 with
// nothing written.
int NXExchangeAgent::SetExchangeProfileInHNDB()
{
    const char* function = "SetExchangeProfileInHNDB";
    m_log.LogMessageV(function, NX_LOG_INFO, "SetExchangeProfileInHNDB on client [%s].", m_componentName.c_str());
    ClearError();
    // The common exit for real failures: each records the same client message and returns the same
    // code, so the log line written before it is what tells them apart.
    auto failed = [this]() {
        RecordClientError(NX_MSG_EXCHANGE_PROFILE_FAILED);
        return NX_EXCHANGE_AGENT_FAILED;
    };
    if (!m_pAppId) {
        m_log.LogMessage(function, NX_LOG_INFO, "ApplicationId object is not initialized yet");
        return failed();
    }
    // SetApplicationProperties has already returned for an upgrade, so this test matters only to a
    // call that does not come through it.
    if (IsAgentUpgradeRequested()) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skip the Exchange user account update for upgrade.");
        return 0;
    }
    if (!IsXMlValidationSuccess()) {
        using NXInstallManager::PackageInformation;
        // Decides only between a warning for the user and a plain log line; the step returns 0
        // either way. An unset presentOnClient counts like 0 and gives no warning.
        if (m_packageInfo.isSet(PackageInformation::presentOnClient) &&
            m_packageInfo.getint64(PackageInformation::presentOnClient) != 0) {
            NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_PACKAGE_MSG_NOT_VALIDATED,
                                   NX_PACKAGE_MSG_WARNING, m_componentName);
            m_log.LogMessageV(function, NX_LOG_INFO, "XML validation has failed for %s", m_componentName.c_str());
        } else {
            m_log.LogMessageV(function, NX_LOG_INFO,
                              "XML validation has failed for %s. Not returning warning as this package doesn't have "
                              "a client side package.",
                              m_componentName.c_str());
        }
        return 0;
    }
    UserPassword* account =
        m_pProfile ? m_pProfile->getObjectAccessor<UserPassword>(ExchangeProfile::account, false) : nullptr;
    // Tests the pointers on their own, in addition to the validation status, because all three are
    // dereferenced below.
    if (!m_pServerInfo || !m_pProfile || !account) {
        m_log.LogMessage(function, NX_LOG_INFO, "Exchange server or Exchange profile is NULL.");
        return failed();
    }
    // The subclient is needed only for its id in the log lines, so a missing one is shown as 0 and
    // the work goes on. The instance below is different: without it there is nothing to write to,
    // and the step fails.
    Subclient* subclient = m_pAppId->getSubclient(m_pDBTran);
    const int subclientId = subclient ? static_cast<int>(subclient->getSubclientId()) : 0;
    m_log.LogMessageV(function, NX_LOG_INFO, "SetExchangeMBProperties for subclient [%d].", subclientId);
    Instance* instanceOfAppId = m_pAppId->getInstance(m_pDBTran);
    if (!instanceOfAppId) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Could not get the instance for appid [%d] from appmanager",
                          subclientId);
        return failed();
    }
    // The general instance object supplies only the id. The mail-server settings are written
    // through this second object, built on the same id.
    MsExchangeMBoxInstance instance(instanceOfAppId->getInstanceId());

    const std::string serverName = m_pServerInfo->getstring(KELServerInfo::serverName);
    const std::string profileName = m_pProfile->getstring(ExchangeProfile::profileName);
    const std::string userName =
        JoinStoredAccount(account->getstring(UserPassword::domainName), account->getstring(UserPassword::userName));
    const std::string mailbox = m_pProfile->getstring(ExchangeProfile::mailboxName);
    // Each value in turn; the first that cannot be stored fails the step. Only
    // the password's line leaves out the value.
    struct Value {
        // All five setters have this signature, which is what lets a single loop call them.
        int (MsExchangeMBoxInstance::*set)(const std::string&, DBtran*);
        std::string value;
        const char* failure;
        const char* success; // with the value, except the password's
        bool secret;
    };
    // The rows are written from top to bottom, and each holds its own copy of the value. A new row
    // must keep to the argument order of the loop: the failure text takes two integers, the
    // subclient id and then the error code. The success text takes one string, or no argument at
    // all if secret is true.
    const Value values[] = {
        {&MsExchangeMBoxInstance::setServerName, serverName,
         "Could not set the exchange server name for an instance for appid [%d]: error [%d].",
         "completed successfully. Set server name [%s]", false},
        {&MsExchangeMBoxInstance::setProfileName, profileName,
         "Could not set the exchange profile name for an instance for appid [%d]: error [%d].",
         "completed successfully. Set profile name [%s]", false},
        {&MsExchangeMBoxInstance::setUserName, userName,
         "Could not set the exchange server user name for an instance for appid [%d]: error [%d].",
         "completed successfully. Set user name [%s]", false},
        {&MsExchangeMBoxInstance::setUserPassword, account->getpstringobject(UserPassword::password).str(),
         "Could not set the exchange server user password for an instance for appid [%d]: error [%d].",
         "completed successfully. Set user password", true},
        {&MsExchangeMBoxInstance::setMailboxName, mailbox,
         "Could not set the exchange server mailbox name for an instance for appid [%d]: error [%d].",
         "completed successfully. Set mailbox name [%s]", false},
    };
    for (const Value& v : values) {
        // m_nErrorCode keeps the setter's own code, and is 0 once all the values are stored.
        // Values written before a failing one are not undone here: if the password fails, the
        // server, profile and user names have already been written.
        m_nErrorCode = (instance.*v.set)(v.value, m_pDBTran);
        if (m_nErrorCode != 0) {
            m_log.LogMessageV(function, NX_LOG_ERROR, v.failure, subclientId, m_nErrorCode);
            return failed();
        }
        // The secret row goes through the call without arguments, so its value is never handed to
        // the log.
        if (v.secret)
            m_log.LogMessage(function, NX_LOG_INFO, v.success);
        else
            m_log.LogMessageV(function, NX_LOG_INFO, v.success, v.value.c_str());
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "For subclient [%d], Completed successfully.", subclientId);
    return 0;
}

// ---- De-configuration -----------------------------------------------------------------

bool NXExchangeAgent::ExecuteAppManagerActivityUnInstallPhase()
{
    // Without an application type there is nothing to de-configure through NXAppConfigMgr, but the
    // base class's part runs in either case, and its result is the one returned.
    if (m_nAppType > 0) {
        const int userId = m_pCache->GetUserID(false);
        // A user id of 0 or below is passed as 0. Cast directly, -1 would turn into the largest
        // unsigned long and look like a real id.
        NXAppConfigMgr::DeconfigureExchApptypes(static_cast<unsigned long>(userId > 0 ? userId : 0),
                                                static_cast<unsigned long>(m_pCache->GetLocaleID()), m_nAppType,
                                                m_pCache->GetClientId(), m_pDBTran);
    }
    return NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase();
}

// If NXAppConfigMgr handles the client, the package counts as configured and the base class is not
// asked.
bool NXExchangeAgent::IsPackageConfiguredInAppMgr()
{
    if (IsHandledByNXAppConfigMgr(m_pCache, m_pDBTran))
        return true;
    return NXInstallManagerApplication::IsPackageConfiguredInAppMgr();
}

// Uses the same test as IsPackageConfiguredInAppMgr, so the two agree. When NXAppConfigMgr is in
// charge, the base class's database clean-up is left out and the phase reports success.
bool NXExchangeAgent::ExecuteMiscDBActivityUnInstallPhase()
{
    if (IsHandledByNXAppConfigMgr(m_pCache, m_pDBTran))
        return true;
    return NXInstallManagerApplication::ExecuteMiscDBActivityUnInstallPhase();
}
