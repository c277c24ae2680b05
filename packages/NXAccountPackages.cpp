// Handlers of the packages whose agent runs under a service account carried in
// the package's node: the directory service and the NetWare family.
#include "packages/NXAccountPackages.h"

#include <memory>

#include "application/NXInstallMgrServerInfo.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXAgentAccount.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/NXAppModelResult.h"
#include "platform/appmodel/NXApplicationType.h"

using Common::UserPassword;
using NXInstallManager::Components;

namespace {

// The client upgrade flag's bit of an upgrade the request asked for.
constexpr int kClientUpgradeRequested = 0x1;
// The package of the network file system that takes its own application
// type on a virtual client.
constexpr int kNetWareFSVirtualPackage = 1121;
// Replaces the type that the base class resolved, and only where both the package and the client's
// virtual flag match.
constexpr int kNetWareFSVirtualAppType = 127;

// A property never set reads as empty; any other failure stays one.
int readProperty(int rc, std::string& value)
{
    // An account that was never configured is a normal state when a configuration is read back, so
    // it becomes an empty value and success. The value is cleared so that nothing the getter may
    // have left in it is passed on. Other codes go through unchanged: 0 stays 0, and a database
    // error still ends the caller.
    if (rc == NX_APPMODEL_NOT_SET) {
        value.clear();
        return 0;
    }
    return rc;
}

// Turns a node type and its field key into a plain function. The lookups for different node types
// then share one signature, and their addresses can stand in the tables below.
template <class Node, CNFieldKey Field>
UserPassword* accountOf(Components* components, bool create)
{
    return NXAgentAccountOf<Node>(components, Field, create);
}

// The initialisers go by position: the component field, the account lookup, whether the account
// carries a tree name, then the messages in the order installation check, validation start,
// missing node, missing account, invalid account, validation end, fill start, fill end.
// NXNetWareAccountPackage takes from here what differs between its packages.
const NXNetWareAccountKind kNetWareFS{
    Components::netWareFileSystem,
    &accountOf<NXInstallManager::NetWareFSInfo, Components::netWareFileSystem>,
    false,
    "Checking if file system can be installed.",
    "Validating XML for FS netware",
    "Novell FS node is missing in the XML",
    "User account for Novell FS node is missing in the XML",
    "Invalid user account for Novell FS node given in the XML",
    "XML validation for Novell FS succeeded",
    "XML client validation for Netware FS agent inforamtion started",
    "XML client validation for Netware FS agent inforamtion succeeded.",
};

// The false here means that a domain name in this account is neither stored nor returned, as for
// the network file system.
const NXNetWareAccountKind kGroupwise{
    Components::groupwiseDB,
    &accountOf<NXInstallManager::GroupwiseDBInfo, Components::groupwiseDB>,
    false,
    "Checking if GroupwiseDB can be installed.",
    "Validating XML for GroupwiseDB information",
    "GroupWiseDB node is missing in the XML",
    "User account for GroupwiseDB node is missing in the XML",
    "Invalid user account for GroupwiseDB node given in the XML",
    "XML validation for GroupWise DB succeeded",
    "XML client validation for GroupwiseDB agent information started",
    "XML client validation for GroupwiseDB agent information succeeded.",
};

// The true makes the account's domainName field carry the tree name, both when properties are
// stored and when the configuration is read back.
const NXNetWareAccountKind kNDS{
    Components::novellDirectoryServices,
    &accountOf<NXInstallManager::NovellNDSInfo, Components::novellDirectoryServices>,
    true,
    "Checking if Novel NDS can be installed.",
    "Validating XML for Novell NDS information",
    "novellDirectoryServices node is missing in the XML",
    "User account for novellDirectoryServices node is missing in the XML",
    "Invalid user account for novellOESDirectoryServices node given in the XML",
    "XML validation for Novell NDS succeeded",
    "XML client validation for Novell agent information started",
    "XML client validation for Novell agent information succeeded.",
};

} // namespace

// ==== Directory service ===============================================================

NXActiveDirectory::NXActiveDirectory(NXInstallManager::PackageInformation& package, Components* components,
                                     NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    // The account pointer found during validation leads into this tree, so the tree has to outlive
    // the handler's later phases.
    m_pComponents = components;
}

// Checks from the outside in: the base class's own rules, the node, the account in it, then the
// account's content. Each failure has a message of its own. On success it leaves m_pAccount set
// for SetADUserInfoAndPassword.
bool NXActiveDirectory::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML for Active directory information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    // Cleared before the search so that a repeated validation which fails below does not leave the
    // account of the earlier run in use.
    m_pAccount = nullptr;
    if (!m_pComponents || !m_pComponents->isSet(Components::activeDirectory)) {
        SetError(function, "Active directory node is missing in the XML");
        return false;
    }
    // The last argument, false, asks for a lookup without creation. Validation must not add the
    // account whose absence it is meant to report.
    m_pAccount =
        NXAgentAccountOf<NXInstallManager::ActiveDirectoryInfo>(m_pComponents, Components::activeDirectory, false);
    if (!m_pAccount) {
        SetError(function, "User account for Active directory node is missing in the XML");
        return false;
    }
    // The account check is told whether the request comes from the installer. A missing cache
    // counts as no.
    if (!ValidateXmlUserAccount(m_pAccount, m_pCache && m_pCache->GetRequestFromInstaller())) {
        SetError(function, "Invalid user account for Active directory node given in the XML");
        return false;
    }
    // Set after the last check, so a failure on the way does not mark the package as validated.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML validation for Active directory succeeded");
    return true;
}

bool NXActiveDirectory::FillXmlApplicationInfo()
{
    const char* function = "FillXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for Active Directory information started");
    ClearError();
    // A request from the installer keeps its account as it came. For other requests the node and
    // account are created if needed, which is why the lookup is called with true here, and then
    // receive their defaults.
    if (!m_pCache->GetRequestFromInstaller())
        NXFillAgentAccountDefaults(
            NXAgentAccountOf<NXInstallManager::ActiveDirectoryInfo>(m_pComponents, Components::activeDirectory, true));
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for Active Directory information succeeded.");
    return true;
}

// The base class's activity runs first and its failure stops the package, so the account is not
// saved for a package that did not get through that step.
bool NXActiveDirectory::ExecuteAppManagerActivityPhase()
{
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    // A skipped package counts as success, so the phase goes on without saving an account for it.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return true;
    return SetADUserInfoAndPassword();
}

bool NXActiveDirectory::SetADUserInfoAndPassword()
{
    const char* function = "SetADUserInfoAndPassword";
    m_log.LogMessage(function, NX_LOG_INFO, "Saving AD user account in DB");
    // An agent release upgrade keeps the account that is already stored. Both conditions are
    // needed, and the second is asked only when the bit is set: a flag of 3 gives 3 & 1 = 1 and
    // goes on to ask, a flag of 2 gives 0 and the account is saved.
    if ((m_pCache->GetClientUpgradeFlag() & kClientUpgradeRequested) && IsAgentReleaseUpgrade() != 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "Ignoring the AD user account information for upgrade.");
        return true;
    }
    // A missing account and an empty user name end the same way: nothing is written, what is
    // stored stays, and the result is success.
    const std::string user = m_pAccount ? m_pAccount->getstring(UserPassword::userName) : std::string();
    if (user.empty()) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Ignoring the AD user account information as the user name is not specified.");
        return true;
    }
    // Domain and user are stored as one string. RetrieveApplicationConfiguration takes it apart
    // with SplitStoredAccount, so the two helpers have to agree on the form.
    const std::string name = JoinStoredAccount(m_pAccount->getstring(UserPassword::domainName), user);
    ApplicationTypeGranAD agent(m_pCache->GetClientId(), static_cast<unsigned long>(m_nAppType));
    // Any result other than 0 is a failure. It is reported twice: as a package message through the
    // cache, and in the log with the error code, which the message call is not given.
    if (int rc = agent.setADUserName(name, m_pDBTran)) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_AD_ACCOUNT_SAVE_FAILED,
                               NX_PACKAGE_MSG_ERROR);
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save user Active directory user name in DB. Error %d", rc);
        return false;
    }
    // Written after the name and in the same transaction. A failure gives the same package message
    // as a failed name, so the log line is what tells the two apart.
    if (int rc = agent.setADUserPassword(m_pAccount->getpstringobject(UserPassword::password).str(), m_pDBTran)) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_AD_ACCOUNT_SAVE_FAILED,
                               NX_PACKAGE_MSG_ERROR);
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save user Active directory user password in DB. Error %d",
                          rc);
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully saved AD user account in DB");
    return true;
}

// The way back from SetADUserInfoAndPassword: reads the stored name and password and puts them
// into the response's own node. It does not touch m_pAccount, which belongs to the request.
bool NXActiveDirectory::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    const unsigned long clientId = m_pCache->GetClientId();
    // Has to come before the agent object is built, because the stored account is addressed by
    // client id and application type together.
    if (!NXResolveConfiguredAppType(m_pDBTran, clientId, m_nComponentId, m_nAppType, m_log))
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Getting AD user account from DB");
    // Created on demand, since the response may not have the node yet; the account is dereferenced
    // at the end without a null test.
    UserPassword* account =
        NXAgentAccountOf<NXInstallManager::ActiveDirectoryInfo>(response, Components::activeDirectory, true);
    ApplicationTypeGranAD agent(clientId, static_cast<unsigned long>(m_nAppType));
    std::string stored;
    // The getter runs before readProperty looks at the value, so `stored` is either what was read
    // or empty. A name that was never set goes on as an empty string and does not fail the call.
    if (int rc = readProperty(agent.getADUserName(stored, m_pDBTran), stored)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get user Active directory user name in DB. Error %d", rc);
        return false;
    }
    std::string domain;
    std::string user;
    SplitStoredAccount(stored, domain, user);
    std::string password;
    if (int rc = readProperty(agent.getADUserPassword(password, m_pDBTran), password)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get user Active directory user password in DB. Error %d",
                          rc);
        return false;
    }
    // Reached only when both reads succeeded, so a failed read does not leave a half-filled
    // account in the response. The last argument tells the writer whether the requester is
    // admitted for this client.
    NXWriteAgentAccount(*account, user, &domain, password, IsRequesterAdmittedForClient(m_pCache, clientId));
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully retreived AD user account in DB");
    return true;
}

// ==== Network file system, groupware, directory tree ==================================

NXNetWareAccountPackage::NXNetWareAccountPackage(const NXNetWareAccountKind& kind,
                                                 NXInstallManager::PackageInformation& package, Components* components,
                                                 NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran), m_kind(kind)
{
    // As in the directory service handler, the account found by validation points into this tree.
    m_pComponents = components;
}

// Adds a log line and a cleared error state; the decision itself is the base class's.
int NXNetWareAccountPackage::IsApplicationInstallAllowed()
{
    m_log.LogMessage("IsApplicationInstallAllowed", NX_LOG_INFO, m_kind.installCheck);
    ClearError();
    return NXInstallManagerApplication::IsApplicationInstallAllowed();
}

// The same order of checks as in NXActiveDirectory, with the field, the lookup and the messages
// taken from m_kind. A change to one of the two sequences usually has to be weighed for the other.
bool NXNetWareAccountPackage::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, m_kind.validating);
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    m_pAccount = nullptr;
    if (!m_pComponents || !m_pComponents->isSet(m_kind.field)) {
        SetError(function, m_kind.nodeMissing);
        return false;
    }
    // Looks up without creating, so an absent account is seen as null and reported.
    m_pAccount = m_kind.account(m_pComponents, false);
    if (!m_pAccount) {
        SetError(function, m_kind.accountMissing);
        return false;
    }
    if (!ValidateXmlUserAccount(m_pAccount, m_pCache && m_pCache->GetRequestFromInstaller())) {
        SetError(function, m_kind.accountInvalid);
        return false;
    }
    // Like m_pAccount, this is left for later phases and is set only when the checks above have
    // passed.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, m_kind.validated);
    return true;
}

bool NXNetWareAccountPackage::FillXmlApplicationInfo()
{
    const char* function = "FillXmlApplicationInfo";
    // An installer request is left exactly as it came, before anything is logged or created.
    if (m_pCache->GetRequestFromInstaller())
        return true;
    m_log.LogMessage(function, NX_LOG_DEBUG, m_kind.fillStarted);
    // The lookup is called with true so that there is an account to receive the defaults even when
    // the request had no node.
    NXFillAgentAccountDefaults(m_kind.account(m_pComponents, true));
    m_log.LogMessage(function, NX_LOG_DEBUG, m_kind.fillDone);
    return true;
}

// Stores user name, password and, where the kind has one, the tree name, stopping at the first
// failure. It returns 0 for success and -1 for failure, unlike the bool methods around it, so 0
// must not be read as false.
int NXNetWareAccountPackage::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    // A reinstall leaves the stored account as it is and counts as success.
    if (m_bReinstall) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Skipped for reinstall mode");
        return 0;
    }
    // Below this point m_pAccount is used without a null test, so the code depends on a validation
    // that found the account and on unvalidated packages leaving here.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return 0;
    ClearError();
    m_log.LogMessageV(function, NX_LOG_INFO, "Setting account information for %s", m_componentName.c_str());
    // The same agent class serves all three kinds of package in this family. The application type
    // given to it is what keeps their stored accounts apart.
    ApplicationTypeNDS agent(m_pCache->GetClientId(), static_cast<unsigned long>(m_nAppType));
    // The user name is written even when it is empty, whereas the directory service handler skips
    // the save in that case.
    if (int rc = agent.setFsUserId(m_pAccount->getstring(UserPassword::userName), m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set user name for %s. Error %d", m_componentName.c_str(),
                          rc);
        return -1;
    }
    if (int rc = agent.setFsUserPassword(m_pAccount->getpstringobject(UserPassword::password).str(), m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set user password for %s. Error %d",
                          m_componentName.c_str(), rc);
        return -1;
    }
    // The test is whether the field was set, not whether it has content. A request without the
    // field keeps the stored tree name; a field set to empty text is written as empty.
    if (m_kind.treeName && m_pAccount->isSet(UserPassword::domainName)) {
        if (int rc = agent.setTreeName(m_pAccount->getstring(UserPassword::domainName), m_pDBTran)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set tree name for %s. Error %d",
                              m_componentName.c_str(), rc);
            return -1;
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully set account information.");
    return 0;
}

// Reads back what SetApplicationProperties stores. Values that were never set are returned as
// empty, and any other read error ends the call with false.
bool NXNetWareAccountPackage::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    ClearError();
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    const unsigned long clientId = m_pCache->GetClientId();
    // The agent below is built from the application type, so this step has to succeed first.
    if (!NXResolveConfiguredAppType(m_pDBTran, clientId, m_nComponentId, m_nAppType, m_log))
        return false;
    UserPassword* account = m_kind.account(response, true);
    m_log.LogMessageV(function, NX_LOG_INFO, "Getting account information for %s", m_componentName.c_str());
    ApplicationTypeNDS agent(clientId, static_cast<unsigned long>(m_nAppType));
    std::string user;
    if (int rc = readProperty(agent.getFsUserId(user, m_pDBTran), user)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get user name for %s. Error %d", m_componentName.c_str(),
                          rc);
        return false;
    }
    std::string password;
    if (int rc = readProperty(agent.getFsUserPassword(password, m_pDBTran), password)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get user password for %s. Error %d",
                          m_componentName.c_str(), rc);
        return false;
    }
    std::string tree;
    // Kinds without a tree name skip the read, so an error on a property they do not use cannot
    // fail them.
    if (m_kind.treeName) {
        if (int rc = readProperty(agent.getTreeName(tree, m_pDBTran), tree)) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get tree name for %s. Error %d",
                              m_componentName.c_str(), rc);
            return false;
        }
    }
    // A null pointer tells the writer that this kind has no tree name, which differs from a tree
    // name that is present but empty.
    NXWriteAgentAccount(*account, user, m_kind.treeName ? &tree : nullptr, password,
                        IsRequesterAdmittedForClient(m_pCache, clientId));
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully retrieved account information.");
    return true;
}

// Binds the table of the network file system; apart from the application type below, the behaviour
// comes from NXNetWareAccountPackage.
NXFileSystemNetWare::NXFileSystemNetWare(NXInstallManager::PackageInformation& package, Components* components,
                                         NXCache* cache, DBtran* tran)
    : NXNetWareAccountPackage(kNetWareFS, package, components, cache, tran)
{
}

int NXFileSystemNetWare::ResolveAppTypeForPackage()
{
    if (NXInstallManagerApplication::ResolveAppTypeForPackage() != 0)
        return -1;
    // Runs after the base class so that its choice is replaced and not the other way round.
    // Package 1121 on a virtual client gets type 127; 1121 on a client without the virtual flag,
    // or another package on a virtual one, keeps the base class's type.
    if (m_nComponentId == kNetWareFSVirtualPackage && m_pCache->GetVirtualFlag())
        m_nAppType = kNetWareFSVirtualAppType;
    return 0;
}

// Differs from the shared handler in its table alone.
NXGroupwiseDB::NXGroupwiseDB(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                             DBtran* tran)
    : NXNetWareAccountPackage(kGroupwise, package, components, cache, tran)
{
}

// Its table is the one with the tree name, so this package also stores and returns the account's
// domainName.
NXNovellNDS::NXNovellNDS(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                         DBtran* tran)
    : NXNetWareAccountPackage(kNDS, package, components, cache, tran)
{
}
