// Handlers of the DB2 agent (default storage policies of each instance) and the
// SQL agent (its instance settings) packages.
#include "packages/NXDatabaseAgents.h"

#include <list>
#include <string>

#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXAgentAccount.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"

using Common::UserPassword;
using NXInstallManager::Components;
using NXInstallManager::SQLAgentInfo;

namespace {

// A storage policy id counts only from 2 on: 0 and 1 mean "none".
constexpr unsigned long kFirstRealPolicy = 2;

} // namespace

// ==== DB2 ===============================================================================

NXDB2::NXDB2(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

// The verdict is the base class's alone. This override adds a log line and clears the error state
// before the base class is asked.
int NXDB2::IsApplicationInstallAllowed()
{
    m_log.LogMessage("IsApplicationInstallAllowed", NX_LOG_INFO, "Checking of DB2 can be installed.");
    ClearError();
    return NXInstallManagerApplication::IsApplicationInstallAllowed();
}

// Removes nothing and does not call the base class. The caller gets 0, the value the other steps
// return for success.
int NXDB2::DeleteApplication()
{
    return 0;
}

// Runs in two stages: the base class configures the subclients, then configureInstance is called
// for each DB2 instance of the client. An error of the base stage goes back to the caller with its
// own code, before any instance is touched. Only the instance stage turns its failures into
// NX_ERR_DB2_INSTANCE_POLICIES.
int NXDB2::ConfigureSubClients()
{
    const char* function = "ConfigureSubClients";
    const unsigned long clientId = m_pCache->GetClientId();
    const int storagePolicyId = m_pCache->GetStoragePolicyId();
    m_log.LogMessageV(function, NX_LOG_INFO,
                      "ConfigureSubClients for DB2 apptype with clientID = [%d], apptype = [%d], archGrpID = [%d]",
                      static_cast<int>(clientId), m_nAppType, storagePolicyId);
    if (int rc = NXInstallManagerApplication::ConfigureSubClients()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "failed to configure subClient with error [%d]", rc);
        return rc;
    }
    // This block only feeds the log. A null m_pAppId or a missing subclient is not an error here,
    // and the instances are still handled below.
    if (m_pAppId) {
        if (Subclient* subclient = m_pAppId->getSubclient(m_pDBTran))
            m_log.LogMessageV(function, NX_LOG_INFO, "Successfully configured subClient [%d]",
                              static_cast<int>(subclient->getSubclientId()));
    }

    // The call fills both lists, but only the ids are used below. If it succeeds with no ids, the
    // loop does not run and the step returns 0.
    std::list<unsigned long> ids;
    std::list<std::string> names;
    ClientApplicationList clientApps;
    if (int rc = clientApps.getInstanceList(ids, names, static_cast<unsigned long>(NXCache::GetOrbisId()), clientId,
                                            static_cast<unsigned long>(m_nAppType), m_pDBTran, 1)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "clientApps.getInstanceList failed with error code [%d:%s].", rc,
                          clientApps.getErrorString());
        return NX_ERR_DB2_INSTANCE_POLICIES;
    }
    // Stops at the first instance that fails. Policies already written to earlier instances are
    // not undone here; that is left to the rollback of the entry's transaction.
    for (unsigned long instanceId : ids) {
        if (!configureInstance(instanceId, storagePolicyId)) {
            NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_CONFIGURE_SUBCLIENTS_FAILED,
                                   NX_PACKAGE_MSG_ERROR, m_componentName);
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "Failed to configure the subclients for clientId [%d], appType [%d], archGroupId [%d]",
                              static_cast<int>(clientId), m_nAppType, storagePolicyId);
            return NX_ERR_DB2_INSTANCE_POLICIES;
        }
    }
    m_log.LogMessage(function, NX_LOG_INFO, "ConfigureSubClients returning successfully");
    return 0;
}

bool NXDB2::configureInstance(unsigned long instanceId, int storagePolicyId)
{
    // The caller's name is used on purpose of the log: the lines written here appear under the
    // same step as those of ConfigureSubClients.
    const char* function = "ConfigureSubClients";
    const int id = static_cast<int>(instanceId);
    DB2Instance instance(instanceId);
    unsigned long data = 0;
    unsigned long index = 0;
    unsigned long commandLine = 0;
    // Each read runs only if the one before it succeeded, so rc holds the first failure. Nothing
    // has been written when this part returns false.
    int rc = instance.getDefaultDataSP(data, m_pDBTran);
    if (rc == 0)
        rc = instance.getDefaultIndexSP(index, m_pDBTran);
    if (rc == 0)
        rc = instance.getDefaultCommandLineSP(commandLine, m_pDBTran);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "clientApps.getDefaultSP failed for instance id [%d] with error code [%d:%s].", id, rc,
                          instance.getErrorString(rc));
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG,
                      "DB2 Instance [%d] is using data SP [%d] index SP [%d] commandline SP [%d].", id,
                      static_cast<int>(data), static_cast<int>(index), static_cast<int>(commandLine));

    using Getter = int (DB2Instance::*)(unsigned long&, DBtran*);
    using Setter = int (DB2Instance::*)(unsigned long, DBtran*);
    // One row per policy, so that both loops below share the same code. The member pointers select
    // the getter and setter, and the two names serve only the error lines. The field current is
    // the value read above, before any write; it is not refreshed after a set.
    struct Policy {
        unsigned long current;
        Getter last;
        Setter set;
        const char* setName;
        const char* lastName;
    };
    // Index, data, command line: the order the agent's policies are set in.
    const Policy policies[] = {
        {index, &DB2Instance::getDefaultIndexSPLast, &DB2Instance::setDefaultIndexSP, "setDefaultIndexSP",
         "getDefaultIndexSPLast"},
        {data, &DB2Instance::getDefaultDataSPLast, &DB2Instance::setDefaultDataSP, "setDefaultDataSP",
         "getDefaultDataSPLast"},
        {commandLine, &DB2Instance::getDefaultCommandLineSPLast, &DB2Instance::setDefaultCommandLineSP,
         "setDefaultCommandLineSP", "getDefaultCommandLineSPLast"},
    };
    // The constant is cast to int because the requested id is signed. With an unsigned comparison,
    // -1 would become a huge number and pass as a real policy; here -1, 0 and 1 all give false,
    // and 2 is the first to give true.
    const bool requestPolicy = storagePolicyId >= static_cast<int>(kFirstRealPolicy);
    if (!m_pCache->GetUseExistingSP() && requestPolicy) {
        for (const Policy& p : policies) {
            // A failing setter ends the loop at once, so the rows after it are not tried. If the
            // data policy fails, the index policy has already been written and the command-line
            // policy has not.
            if (int set = (instance.*p.set)(static_cast<unsigned long>(storagePolicyId), m_pDBTran)) {
                m_log.LogMessageV(function, NX_LOG_ERROR,
                                  "clientApps.%s failed for instance id [%d] with error code [%d:%s].", p.setName, id,
                                  set, instance.getErrorString(set));
                return false;
            }
        }
        return true;
    }
    if (!m_bAppTypeDeleted)
        return true;
    // A re-install after the agent was deleted: unset policies get back the
    // ones they had, or the request's when they had none.
    for (const Policy& p : policies) {
        if (p.current >= kFirstRealPolicy)
            continue;
        unsigned long last = 0;
        if (int got = (instance.*p.last)(last, m_pDBTran)) {
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "clientApps.%s failed for instance id [%d] with error code [%d:%s].", p.lastName, id, got,
                              instance.getErrorString(got));
            return false;
        }
        // The instance's own last policy wins over the request's. With request policy 5, a last
        // value of 9 writes 9 and a last value of 0 writes 5. With request policy 1, a last value
        // of 0 stays 0 and the row is skipped below. A usable request policy gets this far only
        // when GetUseExistingSP() is true, since the branch above returns in the other case.
        if (last < kFirstRealPolicy && requestPolicy)
            last = static_cast<unsigned long>(storagePolicyId);
        // Neither a kept policy nor one in the request: the instance stays
        // without one.
        if (last < kFirstRealPolicy)
            continue;
        if (int set = (instance.*p.set)(last, m_pDBTran)) {
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "clientApps.%s failed for instance id [%d] with error code [%d:%s].", p.setName, id, set,
                              instance.getErrorString(set));
            return false;
        }
    }
    return true;
}

// ==== SQL Server ========================================================================

NXSQL::NXSQL(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
    // Stays null until ValidateXmlApplicationInfo finds the node. In install mode
    // SetApplicationProperties reads through this pointer, so validation has to come first.
    m_pSQLNode = nullptr;
}

// As for DB2, the base class decides; only the log line and the cleared error state are added.
int NXSQL::IsApplicationInstallAllowed()
{
    m_log.LogMessage("IsApplicationInstallAllowed", NX_LOG_INFO, "Checking of SQL can be installed.");
    ClearError();
    return NXInstallManagerApplication::IsApplicationInstallAllowed();
}

int NXSQL::DeleteApplication()
{
    return 0;
}

// Three things must hold in turn: the base class accepts the request, the SQL agent node exists,
// and its discovery field is set. The first that does not hold ends the check with false. The user
// account is not checked, because SetApplicationProperties treats it as optional.
bool NXSQL::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating xml SQL information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    m_pSQLNode = NXPackageNode<SQLAgentInfo>(m_pComponents, Components::sqlAgent, false);
    if (!m_pSQLNode) {
        SetError(function, "SQL node is missing in the xml");
        return false;
    }
    if (!m_pSQLNode->isSet(SQLAgentInfo::instanceAutoDiscovery)) {
        SetError(function, "InstanceAutoDiscovery node is missing in the xml");
        return false;
    }
    // Reached only when every check has passed; each failed check returns before this line.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "xml validation for SQL agent succeeded");
    return true;
}

// Prepares a request so that ValidateXmlApplicationInfo can find what it demands. A request from
// the installer is left as it came, so a missing node or field in it is reported by the validation
// instead of being filled in.
bool NXSQL::FillXmlApplicationInfo()
{
    const char* function = "FillXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for NxSql agent information started");
    ClearError();
    if (m_pCache->GetRequestFromInstaller())
        return true;
    SQLAgentInfo* node = NXPackageNode<SQLAgentInfo>(m_pComponents, Components::sqlAgent, true);
    if (!node)
        return false;
    // Only an unset field gets the default 0, which means discovery is off. A value that the
    // request gives, 0 included, is kept.
    if (!node->isSet(SQLAgentInfo::instanceAutoDiscovery))
        node->setint64(SQLAgentInfo::instanceAutoDiscovery, 0);
    return true;
}

// In install mode the discovery setting is written first and is mandatory: its failure fails the
// step. The account comes second and is optional, so a request without a usable one still ends
// with 0 and keeps the discovery setting.
int NXSQL::SetApplicationProperties()
{
    const char* function = "SetApplicationProperties";
    // Must stay ahead of the uses of m_pSQLNode below, which have no null test of their own. A
    // skipped package counts as a success.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return 0;
    ClearError();
    if (!m_bInstallMode)
        return NXInstallManagerApplication::SetApplicationProperties();

    const int discovery = static_cast<int>(m_pSQLNode->getint64(SQLAgentInfo::instanceAutoDiscovery));
    m_log.LogMessageV(function, NX_LOG_INFO, "For SQL agent, setting InstanceAutoDiscovery to [%d]", discovery);
    ApplicationTypeMSSQL agent(m_pCache->GetClientId(), static_cast<unsigned long>(m_nAppType));
    // Any non-zero number switches discovery on: a request value of 2 is logged as 2 but stored as
    // true.
    if (int rc = agent.setAutoDiscoverSQLInstances(discovery != 0, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "setAutoDiscoverSQLInstances failed. Error [%d:%s]", rc,
                          agent.getErrorString(rc));
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_SQL_AUTO_DISCOVERY_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        return NX_ERR_SQL_PROPERTIES;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "For SQL agent, successfully set InstanceAutoDiscovery");

    const UserPassword* account = m_pSQLNode->isSet(SQLAgentInfo::userAccount)
                                      ? m_pSQLNode->getObjectAccessor<UserPassword>(SQLAgentInfo::userAccount, false)
                                      : nullptr;
    // The order of the tests matters, since the null test protects the calls after it. A usable
    // account needs a non-empty user name and a password that is both set and non-empty; a name
    // alone leaves the agent's logon settings untouched.
    const bool hasAccount = account && !account->getstring(UserPassword::userName).empty() &&
                            account->isSet(UserPassword::password) &&
                            !account->getpstringobject(UserPassword::password).str().empty();
    if (!hasAccount) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "SqlAgent username or password is missing in the xml. Skip setting the user account for SQL "
                         "agent");
        return 0;
    }
    if (int rc = agent.setMSSQLOverrideGlobalAuth(true, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_INFO, "setMSSQLOverrideGlobalAuth failed. Error [%d:%s]", rc,
                          agent.getErrorString(rc));
        return 0;
    }
    if (int rc = agent.setMSSQLUseWindowsAuth(false, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_INFO, "setMSSQLUseWindowsAuth failed. Error [%d:%s]", rc,
                          agent.getErrorString(rc));
        return 0;
    }
    // Once the agent is switched to SQL authentication it needs the account:
    // a write that fails fails the step, so that the switch is rolled back
    // with it.
    int rc = agent.setMSSQLUserName(account->getstring(UserPassword::userName), m_pDBTran);
    // Runs only if the user name was stored, so rc reports whichever of the two writes failed
    // first.
    if (rc == 0)
        rc = agent.setMSSQLUserPassword(account->getpstringobject(UserPassword::password).str(), m_pDBTran);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to set the user account for SQL agent. Error [%d:%s]", rc,
                          agent.getErrorString(rc));
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_SQL_ACCOUNT_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        return NX_ERR_SQL_PROPERTIES;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "For SQL agent, successfully set user account information");
    return 0;
}

// The base class fills its part of the response first. The application type must then be resolved
// before the agent object is built, because that object is identified by client id and application
// type. This method itself adds only the discovery setting, not the account.
bool NXSQL::RetrieveApplicationConfiguration(Components* response)
{
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    const unsigned long clientId = m_pCache->GetClientId();
    if (!NXResolveConfiguredAppType(m_pDBTran, clientId, m_nComponentId, m_nAppType, m_log))
        return false;
    SQLAgentInfo* node = NXPackageNode<SQLAgentInfo>(response, Components::sqlAgent, true);
    if (!node)
        return false;
    ApplicationTypeMSSQL agent(clientId, static_cast<unsigned long>(m_nAppType));
    bool discovery = false;
    const int rc = agent.getAutoDiscoverSQLInstances(discovery, m_pDBTran);
    // A failed read is given back as 0, the same as discovery switched off, and the retrieval
    // still succeeds. Only a successful read of true gives 1.
    node->setint64(SQLAgentInfo::instanceAutoDiscovery, rc == 0 && discovery ? 1 : 0);
    return true;
}
