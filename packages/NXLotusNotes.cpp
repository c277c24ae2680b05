// Handlers of the mail-database and document packages, one object per partition
// of the mail server the package's node names.
#include "packages/NXLotusNotes.h"

#include <list>
#include <memory>
#include <new>
#include <string>

#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXAgentAccount.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXAppObjects.h"
#include "platform/appmodel/NXApplicationType.h"

using NXInstallManager::Components;
using NXInstallManager::KELApplicationInstance;
using NXInstallManager::LotusNotesInfo;

namespace {

// The client upgrade flag's bit of an upgrade the request asked for.
constexpr int kUpgradeRequested = 0x1;
// Code of a subclient listing or undelete that found nothing to act on.
constexpr int kNothingToDo = 100;

// The partition's field as present text (empty when it is unset).
void makePresent(KELApplicationInstance& partition, CNFieldKey field)
{
    // A value the request already carries is kept, whatever it is; only an unset field is filled.
    if (!partition.isSet(field))
        partition.setstring(field, "");
}

bool fits(const std::string& text, std::size_t max)
{
    // The limit itself is still allowed. The separator is refused because retrievePartitions()
    // splits a stored name at the first one: the name "a|b" with path "p", taking "|" as the
    // separator, would read back as name "a" and path "b|p".
    return text.size() <= max && text.find(NX_PARTITION_SEPARATOR) == std::string::npos;
}

} // namespace

// ==== Common part =======================================================================

NxLotusNotes::NxLotusNotes(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                           DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
    // Null until a validation, a fill or a read back finds or makes the node, so the methods that
    // read it test it first.
    m_pNotesNode = nullptr;
}

CNFieldKey NxLotusNotes::nodeField() const
{
    // The ids come in pairs that share a node: 203 and 1053 both use lotusNotesDoc2. Every other
    // id falls to the mail-database node, so a further document package needs a case of its own
    // here.
    switch (m_nComponentId) {
    case 202:
    case 1052:
        return Components::lotusNotesDoc;
    case 203:
    case 1053:
        return Components::lotusNotesDoc2;
    default:
        return Components::lotusNotesDB;
    }
}

bool NxLotusNotes::GetListOfInstances(std::vector<KELApplicationInstance>& instances)
{
    const char* function = "GetListOfInstances";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Getting list of instances for Lotus notes DB");
    // Partitions are listed for a client install only; for any other operation the answer is false
    // and `instances` is left as it was.
    if (m_pCache->GetClientOperation() != NXInstallManager::INSTALL_CLIENT)
        return false;
    // The validation is called for its side effect too, as it sets m_pNotesNode. The pointer is
    // tested as well because the document packages' validation answers true even when the request
    // has no node.
    if (!ValidateXmlApplicationInfo() || !m_pNotesNode)
        return false;
    // A node without a list still gives true, with nothing added. Entries are appended, so
    // whatever the caller already had in the vector stays.
    if (const CNMessageList* list = m_pNotesNode->getlistobject(LotusNotesInfo::instances)) {
        for (std::size_t i = 0; i < list->size(); ++i)
            instances.push_back(static_cast<const KELApplicationInstance&>((*list)[i]));
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Returning list of instances for Lotus notes DB");
    return true;
}

void NxLotusNotes::SetInstanceName(KELApplicationInstance instance)
{
    // Builds the one text under which a partition is stored: "mail1" and "/data" become "mail1",
    // the separator and "/data". retrievePartitions() takes it apart again, so the two must agree
    // on the format.
    const std::string name = instance.getstring(KELApplicationInstance::instanceName);
    const std::string path = instance.getstring(KELApplicationInstance::path);
    // A name or path that does not fit its part of the instance name, or that
    // holds the separator, would be stored cut or read back as another
    // partition: the partition is refused by the install check.
    m_bPartitionRefused = !fits(name, NX_PARTITION_NAME_MAX) || !fits(path, NX_PARTITION_PATH_MAX);
    // The old name is cleared so that it cannot stand for the refused partition. An empty name by
    // itself means the default instance to InitializeApplicationOjects(), so it is the flag, read
    // by checkInstall(), that tells a refused partition from an unnamed one.
    if (m_bPartitionRefused) {
        m_instanceName.clear();
        return;
    }
    // Even when both parts are empty the result holds the separator, so it does not count as an
    // empty instance name.
    m_instanceName = name + NX_PARTITION_SEPARATOR + path;
}

int NxLotusNotes::checkInstall()
{
    const char* function = "IsApplicationInstallAllowed";
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of Lotus notes can be installed.");
    ClearError();
    // Tested before the base's checks, which are not run for a refused partition.
    // SetInstanceName() must have been called first, since it is what sets the flag.
    if (m_bPartitionRefused) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_PARTITION_REFUSED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        SetError(function, m_errorBuffer);
        m_nErrorCode = -1;
        return m_nErrorCode;
    }
    m_nErrorCode = NXInstallManagerApplication::IsApplicationInstallAllowed();
    return m_nErrorCode;
}

bool NxLotusNotes::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML Lotus notes information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    // The partition list decides the validated mark; the base set it.
    m_bXmlValidationStatus = false;
    // The node must have been set by the derived class before it calls this method. A null node is
    // reported in the same way as a node without a list.
    const CNMessageList* list = m_pNotesNode ? m_pNotesNode->getlistobject(LotusNotesInfo::instances) : nullptr;
    if (!list) {
        SetError(function, "Lotus notes instance is missing");
        return false;
    }
    // An absent and an empty list have separate texts, and both are refused for every operation,
    // including the request for a default XML.
    if (list->empty()) {
        SetError(function, "Lotus notes instance list is empty");
        return false;
    }
    // A default XML is a template: fillNode() puts a partition with an empty name and path into
    // it, which these checks would refuse.
    if (m_pCache->GetClientOperation() != NXInstallManager::GET_DEFAULT_XML) {
        // One bad partition fails the whole list, and the first one found gives the error text.
        for (std::size_t i = 0; i < list->size(); ++i) {
            const CNMessageBase& partition = (*list)[i];
            if (partition.getstring(KELApplicationInstance::instanceName).empty()) {
                SetError(function, "Invalid partition name found for Lotus Notes");
                return false;
            }
            if (partition.getstring(KELApplicationInstance::path).empty()) {
                SetError(function, "Invalid path for Lotus Notes partition");
                return false;
            }
        }
    }
    // Set only here, after the whole list has passed, so each earlier return since the reset
    // leaves the mark false.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML validation for Lotus notes agent succeeded");
    return true;
}

bool NxLotusNotes::fillNode()
{
    const char* function = "FillXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for Lotus notes agent information started");
    ClearError();
    // An installer's request is taken as it came: no node is made for it and m_pNotesNode is not
    // changed.
    if (m_pCache->GetRequestFromInstaller())
        return true;
    m_pNotesNode = NXPackageNode<LotusNotesInfo>(m_pComponents, nodeField(), true);
    CNMessageList* list = m_pNotesNode ? m_pNotesNode->getlistobject(LotusNotesInfo::instances, true) : nullptr;
    if (!list)
        return false;
    // After this the list holds at least one partition with both fields present, so the validation
    // does not meet an empty list.
    if (list->empty()) {
        auto& partition = static_cast<KELApplicationInstance&>(list->append());
        partition.setstring(KELApplicationInstance::instanceName, "");
        partition.setstring(KELApplicationInstance::path, "");
    } else {
        // Only the first partition is completed; further ones stay as the request gave them.
        auto& first = list->item<KELApplicationInstance>(0);
        makePresent(first, KELApplicationInstance::instanceName);
        makePresent(first, KELApplicationInstance::path);
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML client validation for Lotus notes agent information succeeded");
    return true;
}

int NxLotusNotes::InitializeApplicationOjects(int)
{
    const char* function = "InitializeApplicationOjects";
    m_log.LogMessage(function, NX_LOG_INFO, "Initializing application object");
    // Needed for the call only. The value is not used afterwards: the instance comes from
    // m_instanceName, which SetInstanceName() built.
    std::string defaultInstanceName;
    if (InitializeApplicationProperties(defaultInstanceName) != 0)
        return m_nErrorCode;
    const unsigned long clientId = m_pCache->GetClientId();
    const unsigned long appType = static_cast<unsigned long>(m_nAppType);
    // With a dummy application type no type object is made and nothing is looked up, but the
    // application id below is still created.
    if (!m_bDummyAppType) {
        // The handler owns this object. Deleting the old one first lets the method run more than
        // once without a leak, and deleting null does nothing on the first run.
        delete m_pAppType;
        // The nothrow form gives null when memory runs out, which is what makes the test below
        // work; a plain new would throw past it.
        m_pAppType = new (std::nothrow) NXApplicationType(clientId, appType);
        if (!m_pAppType) {
            SetError(function, "Memory allocation failed");
            return -2;
        }
        m_log.LogMessage(function, NX_LOG_INFO, "Created object for App_stxName");
        // Not found only means the agent is new.
        m_pAppType->lookup(m_pDBTran);
    }
    // The application id is made whether or not the agent has subclients of
    // its own: the partition's instance, or the default instance.
    const unsigned long orbisId = static_cast<unsigned long>(NXCache::GetOrbisId());
    delete m_pAppId;
    // The two constructors differ in how they name the instance: by the fixed default id when
    // there is no partition, and by the composed name when there is one. Backup set and subclient
    // are the same in both.
    m_pAppId = m_instanceName.empty()
                   ? new (std::nothrow) ApplicationId(orbisId, clientId, appType, NX_DEFAULT_INSTANCE_ID,
                                                      m_backupSetName, m_subClientName)
                   : new (std::nothrow)
                         ApplicationId(orbisId, clientId, appType, m_instanceName, m_backupSetName, m_subClientName);
    if (!m_pAppId) {
        SetError(function, "Memory allocation failed");
        return -2;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Initialized application object successfully");
    return 0;
}

bool NxLotusNotes::ExecuteAppManagerActivityPhase()
{
    const char* function = "ExecuteAppManagerActivityPhase";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Starting app manager configuration phase for Lotus notes");
    // Both conditions must hold: the requested bit in the client's flags and a release upgrade of
    // this agent. Flags of 3 have the bit (3 & 1 = 1), flags of 2 do not. This test comes before
    // the one for an empty name, so an upgrade without a partition goes to the base phase and not
    // to the undelete below.
    if ((m_pCache->GetClientUpgradeFlag() & kUpgradeRequested) && m_nAgentReleaseUpgradeFlag != 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skip instance configuration for upgrade");
        return NXInstallManagerApplication::ExecuteAppManagerActivityPhase();
    }
    if (!m_instanceName.empty())
        return NXInstallManagerApplication::ExecuteAppManagerActivityPhase();
    m_log.LogMessage(function, NX_LOG_INFO, "LN Instance list is empty");
    // Without a partition the base phase is not run. Deleted rows of this client's agent are
    // brought back first, and the instances are configured after that, so that
    // ConfigureInstances() works on the revived agent.
    const int rc =
        App_InstallHelper::UndeleteAgent(m_pCache->GetClientId(), static_cast<unsigned long>(m_nAppType), 0, m_pDBTran);
    // Nothing deleted to bring back is no failure.
    if (rc != 0 && rc != kNothingToDo) {
        m_nErrorCode = rc;
        m_log.LogMessage(function, NX_LOG_ERROR, "App_InstallHelper::UndeleteAgent failed");
        RecordClientError(NX_MSG_APPTYPE_ROW_FAILED);
        return false;
    }
    return ConfigureInstances() == 0;
}

int NxLotusNotes::CheckIfSubClientsAlreadyConfigured()
{
    // An error left by an earlier step is dropped, so whatever is set afterwards comes from this
    // check.
    ClearError();
    m_log.LogMessage("CheckIfSubClientsAlreadyConfigured", NX_LOG_DEBUG,
                     "Lotus notes subclient configuration check started");
    return NXInstallManagerApplication::CheckIfSubClientsAlreadyConfigured();
}

int NxLotusNotes::DeleteApplication()
{
    // Answers success without calling the base, so nothing is deleted by this step.
    return 0;
}

int NxLotusNotes::DeConfigureApplication()
{
    // As with DeleteApplication(), the base is not called and the agent's configuration stays.
    return 0;
}

bool NxLotusNotes::RetrieveApplicationConfiguration(Components* response)
{
    return retrievePartitions(response);
}

bool NxLotusNotes::retrievePartitions(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    // From here on m_pNotesNode points into the response and no longer into the request.
    m_pNotesNode = NXPackageNode<LotusNotesInfo>(response, nodeField(), true);
    if (!m_pNotesNode)
        return false;
    const unsigned long clientId = m_pCache->GetClientId();
    std::list<unsigned long> ids;
    std::list<std::string> names;
    ClientApplicationList clientApps;
    // The order inside the condition matters: m_nAppType is resolved first, because the instance
    // listing on its right uses it. If it cannot be resolved, the listing is not tried.
    if (!NXResolveConfiguredAppType(m_pDBTran, clientId, m_nComponentId, m_nAppType, m_log) ||
        clientApps.getInstanceList(ids, names, static_cast<unsigned long>(NXCache::GetOrbisId()), clientId,
                                   static_cast<unsigned long>(m_nAppType), m_pDBTran, 1) != 0) {
        // A failed listing does not fail the read back: the response keeps what the base filled
        // in, along with a node that has no partitions.
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get instance list for %s", m_componentName.c_str());
        return true;
    }
    for (const std::string& name : names) {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Instance name in DB is %s", name.c_str());
        // The first separator is the right place to split, since SetInstanceName() refuses a name
        // or path that holds one.
        const std::size_t separator = name.find(NX_PARTITION_SEPARATOR);
        // A name without the separator was not composed by SetInstanceName() and is no partition,
        // so it is left out of the response.
        if (separator == std::string::npos)
            continue;
        // Asked for inside the loop, so the list is made only once there is a partition to put
        // into it.
        CNMessageList* list = m_pNotesNode->getlistobject(LotusNotesInfo::instances, true);
        auto& partition = static_cast<KELApplicationInstance&>(list->append());
        partition.setstring(KELApplicationInstance::instanceName, name.substr(0, separator));
        // The +1 steps over the separator. If that is the last character, substr() starts at the
        // end of the text and gives an empty path, which is valid.
        partition.setstring(KELApplicationInstance::path, name.substr(separator + 1));
    }
    return true;
}

// ==== Mail-database package =============================================================

NxLotusNotesDB::NxLotusNotesDB(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                               DBtran* tran)
    : NxLotusNotes(package, components, cache, tran)
{
}

int NxLotusNotesDB::IsApplicationInstallAllowed()
{
    return checkInstall();
}

bool NxLotusNotesDB::RetrieveApplicationConfiguration(Components* response)
{
    return retrievePartitions(response);
}

int NxLotusNotesDB::DeleteApplication()
{
    return 0;
}

int NxLotusNotesDB::DeConfigureApplication()
{
    return 0;
}

bool NxLotusNotesDB::FillXmlApplicationInfo()
{
    return fillNode();
}

bool NxLotusNotesDB::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML Lotus notes information");
    ClearError();
    // Assigned in any case, so a request without the node also clears a pointer left from an
    // earlier call. The node is only looked up and not created, otherwise a missing one could not
    // be noticed.
    m_pNotesNode = NXPackageNode<LotusNotesInfo>(m_pComponents, Components::lotusNotesDB, false);
    if (!m_pNotesNode) {
        SetError(function, "Lotus notes node is missing in the XML");
        return false;
    }
    // The common checks decide the validated mark and the error text only.
    NxLotusNotes::ValidateXmlApplicationInfo();
    // True says only that the node exists. Whether its partitions passed is in
    // m_bXmlValidationStatus, which a caller has to read as well.
    return true;
}

int NxLotusNotesDB::CreateApplication()
{
    const char* function = "CreateApplication";
    // A non-zero flag skips both parts of the method, the base's application and the
    // transaction-log subclient.
    if (m_nAgentReleaseUpgradeFlag != 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "It's reinstall, skip...");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Creating application id for transaction logs");
    // The partition's ordinary application comes first. If it fails, no transaction-log subclient
    // is tried, so none is left without it.
    if (NXInstallManagerApplication::CreateApplication() != 0)
        return -1;
    // The same client, type and instance choice as in InitializeApplicationOjects(), so both ids
    // fall under one instance. What sets this one apart is its fixed backup set and subclient
    // name.
    const unsigned long orbisId = static_cast<unsigned long>(NXCache::GetOrbisId());
    const unsigned long clientId = m_pCache->GetClientId();
    const unsigned long appType = static_cast<unsigned long>(m_nAppType);
    // Lives for this operation only.
    std::unique_ptr<ApplicationId> tranLogs(
        m_instanceName.empty() ? new (std::nothrow) ApplicationId(orbisId, clientId, appType, NX_DEFAULT_INSTANCE_ID,
                                                                  DefaultBackupSetName, LNDBTransactionLogsSubclient)
                               : new (std::nothrow) ApplicationId(orbisId, clientId, appType, m_instanceName,
                                                                  DefaultBackupSetName, LNDBTransactionLogsSubclient));
    if (!tranLogs) {
        SetError(function, "Memory allocation failed.");
        return -2;
    }
    m_nErrorCode = tranLogs->createApplicationId(m_pDBTran);
    // An existing id is a success that ends the method early: the subclient is neither marked
    // again nor added to the ids for the plan.
    if (m_nErrorCode == NX_APPID_EXISTS) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "App id already exists for lotus notes transaction log subclient on client. Not creating new "
                         "one.");
        return 0;
    }
    // Any other non-zero code is logged in full but returned as one general message id; the code
    // itself stays in m_nErrorCode.
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to create appID for Lotus notes transaction log subclient. Error code: [%ld]",
                          static_cast<long>(m_nErrorCode));
        return NX_MSG_APPLICATION_CREATE_FAILED;
    }
    // A transaction-log subclient that is not marked as one would be backed
    // up as a database subclient: the step fails with it.
    if (!SetTranLogForSubclient(tranLogs.get())) {
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_TRANLOG_MARK_FAILED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        return NX_MSG_APPLICATION_CREATE_FAILED;
    }
    // Reached only when the subclient was created and marked in this run, so an unmarked one is
    // not passed on to the plan.
    unsigned long appId = 0;
    m_nErrorCode = tranLogs->getAppId(appId, m_pDBTran);
    m_pCache->AddAppIdsToBeAssociatedToPlan(appId, static_cast<int>(m_nAgentReleaseUpgradeFlag));
    m_log.LogMessage(function, NX_LOG_INFO, "Created application id for transaction logs");
    return 0;
}

bool NxLotusNotesDB::SetTranLogForSubclient(ApplicationId* appId)
{
    const char* function = "SetTranLogForSubclient";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Setting transaction log property for LN DB");
    ClearError();
    // A null `appId` and a failed getSubclient() both end as a null subclient, and the log text
    // tells them apart. The object is not deleted here.
    Subclient* subclient = appId ? appId->getSubclient(m_pDBTran) : nullptr;
    if (!subclient) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "getSubclient() failed. Failed to get the subclient. Error [%s]",
                          appId ? appId->getErrorString() : "no application id");
        return false;
    }
    // Read, change, write: the stored subclient is loaded first, then marked, then written back.
    // If the lookup fails, update() is not called.
    m_nErrorCode = subclient->lookup(m_pDBTran);
    if (m_nErrorCode == 0) {
        subclient->setTranLogSubclient(true);
        m_nErrorCode = subclient->update(m_pDBTran);
    }
    // One branch serves both calls: m_nErrorCode holds the lookup's code if that failed, otherwise
    // the update's.
    if (m_nErrorCode != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Failed to set the subclient property for transaction logs. Error [%s]",
                          subclient->getErrorString(m_nErrorCode));
        return false;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Set the subclient as TranLogSubclient.");
    m_log.LogMessage(function, NX_LOG_DEBUG, "Successfully, set transaction log property for LN DB");
    return true;
}

// ==== Document packages =================================================================

NxLotusNotesDoc::NxLotusNotesDoc(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                                 DBtran* tran)
    : NxLotusNotes(package, components, cache, tran)
{
}

int NxLotusNotesDoc::IsApplicationInstallAllowed()
{
    return checkInstall();
}

bool NxLotusNotesDoc::RetrieveApplicationConfiguration(Components* response)
{
    return retrievePartitions(response);
}

int NxLotusNotesDoc::DeleteApplication()
{
    return 0;
}

int NxLotusNotesDoc::DeConfigureApplication()
{
    return 0;
}

bool NxLotusNotesDoc::FillXmlApplicationInfo()
{
    return fillNode();
}

bool NxLotusNotesDoc::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML Lotus notes information");
    ClearError();
    // The pointer is replaced only when the request has the node, so one kept from before survives
    // a request without it. This differs from the mail-database package, which clears it and
    // fails.
    if (LotusNotesInfo* node = NXPackageNode<LotusNotesInfo>(m_pComponents, nodeField(), false))
        m_pNotesNode = node;
    // The result is dropped on purpose of the contract above: the common checks leave their
    // outcome in the validated mark and the error text, while the method itself answers true even
    // without a node.
    NxLotusNotes::ValidateXmlApplicationInfo();
    return true;
}

int NxLotusNotesDoc::CreateApplication()
{
    const char* function = "CreateApplication";
    // On a reinstall the base's creation is not run, and the step still counts as done.
    if (m_nAgentReleaseUpgradeFlag != 0) {
        m_log.LogMessage(function, NX_LOG_INFO, "It's reinstall, skip...");
        return 0;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Creating application id for Lotus notes");
    // Every failure code of the base becomes -1, so callers can tell only success from failure.
    // Document packages get no transaction-log subclient, so the base's application is all there
    // is to create.
    return NXInstallManagerApplication::CreateApplication() == 0 ? 0 : -1;
}
