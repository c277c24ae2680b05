// Handlers of service packages: message queue, document database, bare-metal
// recovery server, analytics and content analyzer.
#include "packages/NXServicePackages.h"

#include <cctype>
#include <cstring>
#include <string>

#include "application/NXInstallMgrSurvey.h"
#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/ContentIndexEngine.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"

using NXInstallManager::Components;
using NXInstallManager::MongoDBInfo;

namespace {

// Tells the two operations that drop a package's stored settings from the others. The uninstall
// phases of the message queue and the document database can run for another operation too, and
// then the settings stay in place.
bool removesSettings(int operation)
{
    return operation == NXInstallManager::UNINSTALL_PACKAGES || operation == NXInstallManager::UNINSTALL_CLIENT;
}

// A port carried as text: decimal digits only, 1 to 65535.
bool validPortText(const std::string& text)
{
    // The limit of five characters keeps the sum below at 99999 or less, so it cannot overflow.
    // Leading zeros count towards it: "00080" is accepted as 80, while "000080" is refused for its
    // length.
    if (text.empty() || text.size() > 5)
        return false;
    long value = 0;
    for (char c : text) {
        // std::isdigit is undefined for negative values other than EOF, which a plain char can
        // hold, hence the cast. Signs, blanks and decimal points are refused here as well.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        // Shifts the digits read so far one place to the left and adds the new one: "443" gives 4,
        // 44, 443.
        value = value * 10 + (c - '0');
    }
    // Five digits can still be too large, and zero is made of valid digits: "65536" and "0" both
    // get this far and are refused here.
    return value >= 1 && value <= 65535;
}

// Compared with the client's osSubType as a whole and with regard to case, so a longer or
// differently written subtype does not count as Solaris.
constexpr const char* kSolaris = "Solaris";

} // namespace

// ==== Message queue ====================================================================

NXMessageQueue::NXMessageQueue(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                               DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    // Kept for ValidateXmlApplicationInfo, which looks up the package's own node in it.
    m_pComponents = components;
}

// Only a failure of the base validation fails this one. A missing node is recorded as an error but
// still gives true, so m_pNode can be null afterwards and SaveMessageQueueRelatedInfo has to allow
// for that.
bool NXMessageQueue::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML for MessageQueue");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    m_pNode = NXPackageNode<NXInstallManager::MessageQueueInfo>(m_pComponents, Components::messageQueue, false);
    if (!m_pNode)
        SetError(function, "MessageQueue node is missing in the XML");
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML validation for MessageQueue completed.");
    return true;
}

// The base phase runs first and its failure ends the phase before anything is saved. After that
// the result of the save decides.
bool NXMessageQueue::ExecuteAppManagerActivityPhase()
{
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    // A package that is skipped counts as success: its configuration is not written and the phase
    // does not fail.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return true;
    return SaveMessageQueueRelatedInfo();
}

// Stores the whole node as one XML text in a single client property, so a new field of the node
// needs no change here as long as serialize covers it.
bool NXMessageQueue::SaveMessageQueueRelatedInfo()
{
    const char* function = "SaveMessageQueueRelatedInfo";
    m_log.LogMessage(function, NX_LOG_INFO, "Saving MessageQueue configuration in DB...");
    // Matches the validation, which lets a missing node pass: the save is left out with a log
    // entry and the phase goes on.
    if (!m_pNode) {
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "MessageQueue xml is not initialized. Skip saving MessageQueue configuration in DB.");
        return true;
    }
    std::string xml;
    int rc = m_pNode->serialize(xml);
    // Created outside the condition because the failure branch below needs it for the error text,
    // even when serialize failed and no property was written.
    ClientProperties props(m_pCache->GetClientId());
    // Written only when serialize succeeded, so that a partial text does not replace the stored
    // configuration. One rc carries the result of either step.
    if (rc == 0)
        rc = props.setMessageQueueConfig(xml, m_pDBTran);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save MessageQueue configuration with error [%s].",
                          props.getErrorString(rc));
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully saved MessageQueue configuration in DB.");
    return true;
}

// Removal means overwriting the property with an empty text through the same setter that the save
// uses, inside the same transaction.
bool NXMessageQueue::RemoveMessageQueueRelatedInfo()
{
    const char* function = "RemoveMessageQueueRelatedInfo";
    m_log.LogMessage(function, NX_LOG_INFO, "Removing MessageQueue related information in DB...");
    ClientProperties props(m_pCache->GetClientId());
    if (int rc = props.setMessageQueueConfig(std::string(), m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to remove MessageQueue related information with error [%s].",
                          props.getErrorString(rc));
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully removed MessageQueue related information in DB.");
    return true;
}

// Drops the stored configuration first, then leaves the rest to the base class, whose result is
// the result of this phase.
bool NXMessageQueue::ExecuteAppManagerActivityUnInstallPhase()
{
    m_log.LogMessageV("ExecuteAppManagerActivityUnInstallPhase", NX_LOG_INFO, "Removing %s entries from the server",
                      m_componentName.c_str());
    // The return value is not used: a failed removal has been logged by the method itself and does
    // not stop the base phase.
    if (removesSettings(m_pCache->GetClientOperation()))
        RemoveMessageQueueRelatedInfo();
    return NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase();
}

// ==== Document database ================================================================

NXMongoDatabase::NXMongoDatabase(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                                 DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

// Follows the same rule as the message queue: a missing node is recorded but gives true. The port
// is not examined here; that happens in SaveMongoDatabaseRelatedInfo, so a bad port passes
// validation and fails the app-manager phase.
bool NXMongoDatabase::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating XML for MongoDB");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    m_pNode = NXPackageNode<MongoDBInfo>(m_pComponents, Components::mongoDB, false);
    if (!m_pNode)
        SetError(function, "mongoDbInfo node is missing in the XML");
    m_log.LogMessage(function, NX_LOG_DEBUG, "XML validation for MongoDB completed.");
    return true;
}

// An unusable port or a failed write makes this phase return false after the base phase has
// already done its part in the transaction.
bool NXMongoDatabase::ExecuteAppManagerActivityPhase()
{
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityPhase())
        return false;
    // Checked before the save, so the port of a skipped package is not examined and cannot fail
    // the phase.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return true;
    return SaveMongoDatabaseRelatedInfo();
}

// Writes instance name, access and port as three separate client properties in the borrowed
// transaction. There is no undo here: if a later write fails, the earlier ones remain part of that
// transaction, and its owner decides what becomes of them.
bool NXMongoDatabase::SaveMongoDatabaseRelatedInfo()
{
    const char* function = "SaveMongoDatabaseRelatedInfo";
    m_log.LogMessage(function, NX_LOG_INFO, "Saving mongoDb Info in DB...");
    // A missing node is no failure, in line with the validation; the properties keep their present
    // values.
    if (!m_pNode) {
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "mongoDbInfo xml is not initialized. Skip saving MongoDB information in DB.");
        return true;
    }
    const std::string& port = m_pNode->getstring(MongoDBInfo::port);
    // The port is checked before the first write, so a bad one leaves all three properties as they
    // were. An empty port is refused too, so a request with the node must carry one.
    if (!validPortText(port)) {
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "Failed to save mongoDbInfo information with error [the port is not a number from 1 to "
                         "65535].");
        // The error text is fixed and does not quote the port that was given.
        SetError(function, "Port out of range 1-65535 in XML");
        return false;
    }
    ClientProperties props(m_pCache->GetClientId());
    int rc = props.setMongoDBInstance(m_pNode->getstring(MongoDBInfo::instanceName), m_pDBTran);
    // Each write runs only if the one before it returned 0, so rc keeps the code of the first
    // failure for the log.
    if (rc == 0)
        rc = props.setMongoDBAccess(m_pNode->getstring(MongoDBInfo::pAccess), m_pDBTran);
    if (rc == 0)
        rc = props.setMongoDBPort(port, m_pDBTran);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save mongoDbInfo information with error [%s].",
                          props.getErrorString(rc));
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully saved mongoDbInfo information in DB.");
    return true;
}

// Clears the same three properties in the order in which they are saved and stops at the first
// failure. A property added to the save has to be added here too, or it would outlive the package.
bool NXMongoDatabase::RemoveMongoDatabaseRelatedInfo()
{
    const char* function = "RemoveMongoDatabaseRelatedInfo";
    m_log.LogMessage(function, NX_LOG_INFO, "Removing mongoDb Info in DB...");
    ClientProperties props(m_pCache->GetClientId());
    int rc = props.setMongoDBInstance(std::string(), m_pDBTran);
    if (rc == 0)
        rc = props.setMongoDBAccess(std::string(), m_pDBTran);
    // The empty port goes straight to the setter; validPortText would refuse it.
    if (rc == 0)
        rc = props.setMongoDBPort(std::string(), m_pDBTran);
    if (rc != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to remove mongoDbInfo information with error [%s].",
                          props.getErrorString(rc));
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Successfully removed mongoDbInfo information in DB.");
    return true;
}

bool NXMongoDatabase::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    m_log.LogMessageV(function, NX_LOG_INFO, "Removing %s entries from the server", m_componentName.c_str());
    // As with the message queue, a failed removal is only logged. The return value of this phase
    // depends on the base phase alone.
    if (removesSettings(m_pCache->GetClientOperation()))
        RemoveMongoDatabaseRelatedInfo();
    if (NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase())
        return true;
    m_log.LogMessageV(function, NX_LOG_ERROR, "Removal of  App manager DB related entries failed for %s",
                      m_componentName.c_str());
    return false;
}

// ==== Bare-metal recovery server =======================================================

NXUnipressServer::NXUnipressServer(NXInstallManager::PackageInformation& package, Components* components,
                                   NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
    m_pComponents = components;
}

// Sets up the remote cache for a Solaris client whose request names a path, then runs the base
// phase in either case. A failed write is logged and does not change the result.
bool NXUnipressServer::ExecuteMiscDBActivityPhase()
{
    const char* function = "ExecuteMiscDBActivityPhase";
    ClearError();
    const std::string subtype = m_pCache->GetClientOperatingSystem()->getstring(App::OperatingSystem::osSubType);
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    // The order of the tests matters: m_pComponents can be null, so it is checked before isSet,
    // and the path is read only when it is set. A path that is set but empty is treated like a
    // missing one.
    if (subtype == kSolaris && m_pComponents && m_pComponents->isSet(Components::remoteCachePath) &&
        !m_pComponents->getstring(Components::remoteCachePath).empty()) {
        const std::string& path = m_pComponents->getstring(Components::remoteCachePath);
        m_log.LogMessageV(function, NX_LOG_INFO, "Start to config remote cache with path [%s] for client %d.",
                          path.c_str(), clientId);
        NxInstallManagerDBWriter writer(m_pDBTran);
        // The release and OS ids are those of the client itself. The uninstall phase calls the
        // same writer method with false, a null path and zeros.
        if (writer.setRemoteCacheForUnipressServer(clientId, true, path.c_str(), m_pCache->GetClientReleaseId(),
                                                   m_pCache->GetClientKELOSId()) != 0)
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to add remote cache for client %d.", clientId);
        else
            m_log.LogMessageV(function, NX_LOG_DEBUG, "Updated remote cache for client %d.", clientId);
    }
    return NXInstallManagerApplication::ExecuteMiscDBActivityPhase();
}

// Withdraws the remote cache setting, then runs the base phase. Unlike the install side it does
// not look at a path, but it requires the cache to report a remote client.
bool NXUnipressServer::ExecuteMiscDBActivityUnInstallPhase()
{
    ClearError();
    const std::string subtype = m_pCache->GetClientOperatingSystem()->getstring(App::OperatingSystem::osSubType);
    if (subtype == kSolaris && m_pCache->GetRemoteClient()) {
        const int clientId = static_cast<int>(m_pCache->GetClientId());
        NxInstallManagerDBWriter writer(m_pDBTran);
        // The code is kept in m_nErrorCode and chooses the wording of the log line; it is not
        // tested before the base phase, whose result is returned.
        m_nErrorCode = writer.setRemoteCacheForUnipressServer(clientId, false, nullptr, 0, 0);
        m_log.LogMessageV("ExecuteMiscDBActivityUnInstallPhase", NX_LOG_INFO, "%s remote cache for client %d.",
                          m_nErrorCode != 0 ? "Failed to update" : "Updated", clientId);
    }
    return NXInstallManagerApplication::ExecuteMiscDBActivityUnInstallPhase();
}

// ==== Analytics ========================================================================

NXAnalytics::NXAnalytics(NXInstallManager::PackageInformation& package, Components* components, NXCache* cache,
                         DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
}

// The additional step comes after the base phase, so nothing is created when that fails.
bool NXAnalytics::ExecutePackagingPhase()
{
    const char* function = "ExecutePackagingPhase";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Packaging phase started for Analytics");
    if (!NXInstallManagerApplication::ExecutePackagingPhase())
        return false;
    NxInstallManagerDBWriter writer(m_pDBTran);
    // The result is not examined here, so the phase reports success once the base phase has
    // succeeded. NXContentAnalyzer makes the same call with its own constant.
    writer.CreateSCGForCloudAnalytics(NXIM_SCG_CLOUD_ANALYTICS);
    m_log.LogMessage(function, NX_LOG_DEBUG, "Packaging phase succeeded for Analytics");
    return true;
}

// Gives 0 when the removal may go on. A non-zero result refuses it: the base's own code, the
// reader's code when the lookup fails, or -1 when an index server is enabled on the client.
// Callers should go by the return value, since m_nErrorCode still holds the lookup's 0 in the last
// case.
int NXAnalytics::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    // The base's refusal comes first and is passed on unchanged, without a database lookup.
    if (int rc = NXInstallManagerApplication::IsApplicationDeConfigurationAllowed()) {
        m_nErrorCode = rc;
        return rc;
    }
    NxInstallManagerDBReader reader(m_pDBTran);
    bool enabled = false;
    m_nErrorCode =
        reader.IsEntityOfTypeEnabled(enabled, NXIM_ENTITY_INDEX_SERVER, static_cast<int>(m_pCache->GetClientId()));
    // A failed lookup refuses the removal as well, because it leaves open whether an index server
    // is enabled.
    if (m_nErrorCode != 0) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to lookup Index Server information");
        return m_nErrorCode;
    }
    if (!enabled)
        return 0;
    // Cleared so that the test after the call can tell a message that was not found from an older
    // text left in the buffer.
    std::memset(m_errorBuffer, 0, sizeof m_errorBuffer);
    EvGetLocText(static_cast<unsigned long>(NX_MSG_ANALYTICS_INDEX_SERVER_ENABLED), m_errorBuffer, sizeof m_errorBuffer,
                 static_cast<unsigned long>(m_pCache->GetLocaleID()));
    // Without a localized text the client gets the message id in hexadecimal, so that the refusal
    // is not reported with an empty text.
    if (m_errorBuffer[0] == '\0')
        std::snprintf(m_errorBuffer, sizeof m_errorBuffer, "Message 0x%llx",
                      static_cast<unsigned long long>(NX_MSG_ANALYTICS_INDEX_SERVER_ENABLED));
    m_pCache->SetClientError(NX_MSG_ANALYTICS_INDEX_SERVER_ENABLED, m_errorBuffer, NX_PACKAGE_MSG_ERROR);
    m_log.LogMessage(function, NX_LOG_ERROR, m_errorBuffer);
    return -1;
}

// The index server is dealt with before the base phase, and a failure there ends the phase with
// the base's work not yet begun.
bool NXAnalytics::ExecuteAppManagerActivityUnInstallPhase()
{
    const char* function = "ExecuteAppManagerActivityUnInstallPhase";
    m_log.LogMessage(function, NX_LOG_INFO, "AppManager activity uninstall phase started for Analytics");
    // The call is the last operand, so it is made only in uninstall mode and for a remote client;
    // in other cases the phase goes straight to the base class.
    if (m_pCache->GetUnInstallMode() && m_pCache->GetRemoteClient() &&
        !DeconfigureIndexServerIfRequired(m_pCache->GetClientId(), m_pDBTran))
        return false;
    if (!NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase())
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "AppManager activity uninstall phase succeeded for Analytics");
    return true;
}

// ==== Content analyzer =================================================================

NXContentAnalyzer::NXContentAnalyzer(NXInstallManager::PackageInformation& package, Components* components,
                                     NXCache* cache, DBtran* tran)
    : NXInstallManagerApplication(package, components, cache, tran)
{
}

// Runs the base phase, then the call shared with analytics, and finally switches the content
// analyzer on, but only for an install request made by the installer.
bool NXContentAnalyzer::ExecutePackagingPhase()
{
    const char* function = "ExecutePackagingPhase";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Packaging phase started for Content Analyzer");
    if (!NXInstallManagerApplication::ExecutePackagingPhase())
        return false;
    NxInstallManagerDBWriter writer(m_pDBTran);
    writer.CreateSCGForCloudAnalytics(NXIM_SCG_CONTENT_ANALYZER);
    if (m_pCache->IsInstallRequestByInstaller()) {
        ContentIndexEngine engine;
        // The third argument is true here and false in ExecutePackagingUnInstallPhase; client,
        // user and transaction are passed the same way, so the two calls should be changed
        // together.
        engine.configureContentAnalyzerCloud(m_pCache->GetClientId(), m_pCache->GetUserID(false), true, m_pDBTran);
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Packaging phase succeeded for Content Analyzer");
    return true;
}

// Undoes the configuration made in ExecutePackagingPhase, but only after the base phase has
// succeeded.
bool NXContentAnalyzer::ExecutePackagingUnInstallPhase()
{
    const char* function = "ExecutePackagingUnInstallPhase";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Packaging uninstall phase started for Content Analyzer");
    if (!NXInstallManagerApplication::ExecutePackagingUnInstallPhase())
        return false;
    // Both conditions must hold: an installer request alone is not enough, so when
    // GetRemovePackage gives false the content analyzer's configuration is left as it is and the
    // phase still succeeds.
    if (m_pCache->IsUninstallRequestByInstaller() && m_pCache->GetRemovePackage()) {
        ContentIndexEngine engine;
        engine.configureContentAnalyzerCloud(m_pCache->GetClientId(), m_pCache->GetUserID(false), false, m_pDBTran);
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Packaging uninstall phase succeeded for Content Analyzer");
    return true;
}
