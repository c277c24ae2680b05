// Handlers of the file-replication packages: the replication log location, and
// de-configuration refused while the client still takes part in replication.
#include "packages/NXFileReplication.h"

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXAppModelResult.h"
#include "platform/appmodel/ReplicationMgr.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

using NXInstallManager::Components;
using NXInstallManager::VLRDriver;

namespace {

// The UNIX replication agent, the only agent package whose installer gives a
// log location.
constexpr int kUnixAgentPackage = 1114;
// The Windows replication driver, which also keeps the logs' drive GUID.
constexpr int kWindowsDriverPackage = 452;
// The client upgrade flag's bit of an upgrade the request asked for.
constexpr int kClientUpgradeRequested = 0x1;
// Text buffers of the replication refusals.
constexpr std::size_t kRefusalTextSize = 1024;
// Only the recovery-point check uses this size; the refusals gathered in CheckForFileRepSets use
// the one above.
constexpr std::size_t kRecoveryPointTextSize = 2048;

// A property never set reads as empty; any other failure stays one.
int readProperty(int rc, std::string& value)
{
    // A client that never stored a location or GUID must still get a complete answer, so this code
    // becomes success. The value is cleared explicitly because the callers then test it for empty,
    // whatever the getter left in it.
    if (rc == NX_APPMODEL_NOT_SET) {
        value.clear();
        return 0;
    }
    return rc;
}

// A null node and an unset field both read as an empty string, so the store methods need no tests
// of their own. Code that must tell absent from empty has to ask isSet itself, as the validation
// methods do.
std::string textOf(const VLRDriver* node, CNFieldKey field)
{
    return node && node->isSet(field) ? node->getstring(field) : std::string();
}

} // namespace

// ==== Shared by the agent and the driver ==============================================

NXFileReplicationHandler::NXFileReplicationHandler(NXInstallManager::PackageInformation& package,
                                                   Components* components, NXCache* cache, DBtran* tran,
                                                   const char* phaseName)
    : NXInstallManagerApplication(package, components, cache, tran), m_phaseName(phaseName)
{
    // Both members are inherited and set here for the agent and the driver alike. Every lookup of
    // the request's VLRDriver node starts from this pointer; only the read-back works on a
    // separate response tree.
    m_pComponents = components;
    m_bApplyGlobalFilters = true;
}

// The base phase runs first, then the derived class stores the location through
// SetLogFileLocationInfoinDB. That override reads m_pVLRDriver, which ValidateXmlApplicationInfo
// sets, so validation has to run earlier on the same object.
bool NXFileReplicationHandler::ExecuteMiscDBActivityPhase()
{
    const char* function = "ExecuteMiscDBActivityPhase";
    ClearError();
    if (!NXInstallManagerApplication::ExecuteMiscDBActivityPhase())
        return false;
    // A package to be skipped ends the phase as a success with nothing stored, so one handler
    // without valid xml does not fail the phase.
    if (NXSkipUnvalidatedPackage(*this, m_pCache, m_log, m_errorBuffer, sizeof m_errorBuffer))
        return true;
    m_log.LogMessage(function, NX_LOG_INFO, "Setting Misc DB properties for VLR Driver");
    // The log line prints m_nErrorCode and not the returned value, so an override has to set that
    // member before it returns non-zero, as both do.
    if (SetLogFileLocationInfoinDB() != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "SetLogFileLocationinDB failed. Error [%d]", m_nErrorCode);
        return false;
    }
    m_log.LogMessageV(function, NX_LOG_INFO, "For %s, successfully passed ExecuteMiscDBActivityPhase", m_phaseName);
    return true;
}

// ==== Replication agent ===============================================================

NXFileReplication::NXFileReplication(NXInstallManager::PackageInformation& package, Components* components,
                                     NXCache* cache, DBtran* tran)
    : NXFileReplicationHandler(package, components, cache, tran, "VLR")
{
}

// Only the UNIX agent (1114) must bring a VLRDriver node with a log location. The Windows agent
// passes with m_pVLRDriver left null, which does no harm because its store step returns before
// reading the node.
bool NXFileReplication::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating xml File Replication Agent information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    // Cleared before any check, so that a repeated validation that fails cannot leave the node of
    // an earlier run behind.
    m_pVLRDriver = nullptr;
    if (m_nComponentId == kUnixAgentPackage) {
        VLRDriver* node = NXPackageNode<VLRDriver>(m_pComponents, Components::vlrDriver, false);
        if (!node) {
            SetError(function, "VLRDriver node is missing in the xml");
            return false;
        }
        // Only presence is tested. A location that is set but empty passes and is later stored as
        // an empty string.
        if (!node->isSet(VLRDriver::logFileLocation)) {
            SetError(function, "LogFileLocation node is missing in the xml");
            return false;
        }
        // The pointer refers to a node of the request and is not owned here, so the request's
        // components must outlive the phases that use it.
        m_pVLRDriver = node;
    } else {
        m_log.LogMessage(function, NX_LOG_DEBUG, "It is not UNIX VLR package.");
    }
    // Set only after all checks have passed; each failing return above leaves the status
    // untouched.
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_INFO, "xml validation for File Replication Agent succeeded");
    return true;
}

// Writes only for the UNIX agent. For any other package it returns 0 without touching the
// database, so the phase still succeeds. The drive GUID is passed as an empty string, since this
// package's validation asks for none.
int NXFileReplication::SetLogFileLocationInfoinDB()
{
    const char* function = "SetLogFileLocationInfoinDB";
    if (m_nComponentId != kUnixAgentPackage)
        return 0;
    const std::string location = textOf(m_pVLRDriver, VLRDriver::logFileLocation);
    m_log.LogMessageV(function, NX_LOG_INFO, "Log File Location = [%s] Drive GUID = [%s] ", location.c_str(), "");
    std::vector<std::pair<int, std::string>> conflicts;
    ClientProperties properties(m_pCache->GetClientId());
    if (int rc = properties.setFLRlogFileLocation(location, "", conflicts, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save the log file location. Error [%d]", rc);
        NXReportPackageMessage(m_pCache, m_errorBuffer, sizeof m_errorBuffer, NX_MSG_FR_LOG_LOCATION_NOT_SAVED,
                               NX_PACKAGE_MSG_ERROR, m_componentName);
        // The message id doubles as the result. The enumeration is long long, but 0x40002B8 fits
        // an int, so the cast loses nothing.
        m_nErrorCode = static_cast<int>(NX_MSG_FR_LOG_LOCATION_NOT_SAVED);
        return m_nErrorCode;
    }
    return 0;
}

// Here 0 means allowed and any other value is the reason for the refusal, the reverse of the bool
// phases. The base check goes first and its code is passed on unchanged; the replication checks
// run only when it agrees.
int NXFileReplication::IsApplicationDeConfigurationAllowed()
{
    const char* function = "IsApplicationDeConfigurationAllowed";
    ClearError();
    m_log.LogMessage(function, NX_LOG_INFO, "Checking of File Replication Agent can be uninstalled.");
    if (int rc = NXInstallManagerApplication::IsApplicationDeConfigurationAllowed()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "File Replication Agent uninstall is not allowed. nRet [%d]", rc);
        return rc;
    }
    if (int rc = CheckForFileRepSets()) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "File Replication Agent uninstall is not allowed. There are some Replication sets "
                          "configured. nRet [%d]",
                          rc);
        return rc;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "File Replication Agent requirements are satisfied.");
    return 0;
}

// Three questions are asked in turn: replication sets with this client as destination, active
// pairs, recovery points. The first obstacle decides and the rest are not queried: a client with
// two such sets and three active pairs is refused with NX_MSG_FR_REPLICATION_IN_USE alone. A
// failed read refuses as well, so missing knowledge does not let the de-configuration through.
int NXFileReplication::CheckForFileRepSets()
{
    const char* function = "CheckForFileRepSets";
    ClearError();
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    NxInstallManagerDBReader reader(m_pDBTran);
    long long code = 0;
    std::list<int> repSets;
    if (reader.GetFileRepSetsUsingClientAsDest(clientId, repSets) != 0) {
        code = NX_MSG_FR_REPSETS_UNREADABLE;
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "Failed to check if any replication sets is utilizing the current client as destination");
    } else if (!repSets.empty()) {
        code = NX_MSG_FR_REPLICATION_IN_USE;
        m_log.LogMessage(function, NX_LOG_ERROR,
                         "There are some Replication sets which are utilizing the current client as destination");
    } else {
        std::list<int> pairs;
        // Unlike the other refusals, this one returns the reader's own code at once. The shared
        // report and console event below do not run, so the reason stands only in the log and the
        // result.
        if (int rc = reader.GetFRActivePairs(clientId, pairs)) {
            m_log.LogMessage(function, NX_LOG_ERROR, "Failed to Check if any Replication Pairs are still active.");
            return rc;
        }
        if (!pairs.empty()) {
            code = NX_MSG_FR_ACTIVE_PAIRS;
            m_log.LogMessage(function, NX_LOG_ERROR, "There are some active Replicating pairs.");
        } else {
            // This is the only path on which the method returns 0: no sets, no pairs and no
            // recovery points.
            const int rc = CheckIfClientHasAnyRPConfigured();
            if (rc == 0)
                return 0;
            m_log.LogMessageV(function, NX_LOG_ERROR,
                              "File Replication Agent uninstall is not allowed. There are some Recovery points "
                              "configured. nRet [%d]",
                              rc);
            code = rc;
        }
    }
    // The refusal is the client's error and the administrator's console
    // hears of it.
    NXReportPackageMessage(m_pCache, m_errorBuffer, kRefusalTextSize, code, NX_PACKAGE_MSG_ERROR);
    unsigned long long localeId = static_cast<unsigned long long>(m_pCache->GetLocaleID());
    m_log.SendEventToConsole(localeId, code, 1, "");
    return static_cast<int>(code);
}

// Returns 0 only when the question was answered and the count is zero. An answer of 3 gives
// NX_MSG_FR_REPLICATION_IN_USE, the same id as for replication sets, while a failed question gets
// an id of its own so that the two can be told apart.
int NXFileReplication::CheckIfClientHasAnyRPConfigured()
{
    const char* function = "CheckIfClientHasAnyRPConfigured";
    const int clientId = static_cast<int>(m_pCache->GetClientId());
    doesClientHaveAnyRPsArgs_t args;
    args.clientId = clientId;
    args.repSetId = -1;
    doesClientHaveAnyRPsRet_t answer;
    long long code = 0;
    // This call reports success as true, whereas the reader calls in CheckForFileRepSets report it
    // as 0.
    if (ReplicationMgr::doesClientHaveAnyRP(args, answer, m_pDBTran)) {
        if (answer.numberOfRPs == 0)
            return 0;
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Uninstall of  PackageID [%d] can not continue from client [%d]. Reason: doesClientHaveAnyRP "
                          "returned [%d] RPs",
                          m_nComponentId, clientId, answer.numberOfRPs);
        code = NX_MSG_FR_REPLICATION_IN_USE;
    } else {
        m_log.LogMessageV(
            function, NX_LOG_ERROR,
            "Uninstall of PackageID [%d] can not continue from client [%d]. Reason: doesClientHaveAnyRP() "
            "failed",
            m_nComponentId, clientId);
        code = NX_MSG_FR_RECOVERY_POINTS_UNREADABLE;
    }
    NXReportPackageMessage(m_pCache, m_errorBuffer, kRecoveryPointTextSize, code, NX_PACKAGE_MSG_ERROR);
    return static_cast<int>(code);
}

// ==== Replication driver ==============================================================

NXFileReplicationDriver::NXFileReplicationDriver(NXInstallManager::PackageInformation& package, Components* components,
                                                 NXCache* cache, DBtran* tran)
    : NXFileReplicationHandler(package, components, cache, tran, "VLR Driver")
{
}

// An installer's request is left exactly as it came, so that validation can still notice a missing
// node or field. Any other request gets a VLRDriver node with empty strings for what it lacks. For
// package 452 such a node then passes the presence checks, where an absent one would be refused.
bool NXFileReplicationDriver::FillXmlApplicationInfo()
{
    if (m_pCache->GetRequestFromInstaller())
        return true;
    m_log.LogMessage("FillXmlApplicationInfo", NX_LOG_DEBUG,
                     "XML client validation for File Replication Agent information started");
    VLRDriver* node = NXPackageNode<VLRDriver>(m_pComponents, Components::vlrDriver, true);
    if (!node)
        return true;
    // Fields the request already carries are kept; only unset ones are filled.
    if (!node->isSet(VLRDriver::logFileLocation))
        node->setstring(VLRDriver::logFileLocation, "");
    if (!node->isSet(VLRDriver::driveGuid))
        node->setstring(VLRDriver::driveGuid, "");
    return true;
}

// Strict for the Windows driver (452), which must have the node, the log location and the drive
// GUID. Lenient for any other package: a missing node or location is only logged, and m_pVLRDriver
// stays null to tell the store step that there is nothing to write.
bool NXFileReplicationDriver::ValidateXmlApplicationInfo()
{
    const char* function = "ValidateXmlApplicationInfo";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Validating xml File Replication Agent information");
    ClearError();
    if (!NXInstallManagerApplication::ValidateXmlApplicationInfo())
        return false;
    m_pVLRDriver = nullptr;
    VLRDriver* node = NXPackageNode<VLRDriver>(m_pComponents, Components::vlrDriver, false);
    if (m_nComponentId == kWindowsDriverPackage) {
        if (!node) {
            SetError(function, "VLRDriver node is missing in the xml");
            return false;
        }
        if (!node->isSet(VLRDriver::logFileLocation)) {
            SetError(function, "LogFileLocation node is missing in the xml");
            return false;
        }
        if (!node->isSet(VLRDriver::driveGuid)) {
            SetError(function, "Drive GUID node is missing in the xml");
            return false;
        }
        m_pVLRDriver = node;
    } else if (!node) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "VLRDriver node is missing in the xml. This is a non windows client. It is not an error.");
    } else if (!node->isSet(VLRDriver::logFileLocation)) {
        m_log.LogMessage(function, NX_LOG_INFO,
                         "LogFileLocation node is missing in the xml. This is a non windows client. It is not an "
                         "error.");
    } else {
        // The drive GUID is not asked for here, because the store step reads it for package 452
        // alone.
        m_pVLRDriver = node;
    }
    m_bXmlValidationStatus = true;
    m_log.LogMessage(function, NX_LOG_INFO, "xml validation for File Replication Agent succeeded");
    return true;
}

int NXFileReplicationDriver::SetLogFileLocationInfoinDB()
{
    const char* function = "SetLogFileLocationInfoinDB";
    // A bit test, not a comparison: flag values 1 and 3 skip the write and keep the stored
    // location, while 0 and 2 go on to store the request's.
    if (m_pCache->GetClientUpgradeFlag() & kClientUpgradeRequested) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skipped Log File Location update for upgrade");
        return 0;
    }
    // A null node is the accepted result of the lenient validation. What the database holds stays
    // unchanged instead of being overwritten with an empty location.
    if (!m_pVLRDriver) {
        m_log.LogMessage(function, NX_LOG_INFO, "UNIX Installer didn't provide LogFileLocation");
        return 0;
    }
    const std::string location = textOf(m_pVLRDriver, VLRDriver::logFileLocation);
    // For any package but 452 the GUID is stored as empty, even if the node carries one.
    const std::string guid =
        m_nComponentId == kWindowsDriverPackage ? textOf(m_pVLRDriver, VLRDriver::driveGuid) : std::string();
    m_log.LogMessageV(function, NX_LOG_INFO, "Log File Location = [%s] Drive GUID = [%s] ", location.c_str(),
                      guid.c_str());
    std::vector<std::pair<int, std::string>> conflicts;
    ClientProperties properties(m_pCache->GetClientId());
    if (int rc = properties.setFLRlogFileLocation(location, guid, conflicts, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to save the log file location. Error [%d]", rc);
        // Only the code is recorded, without a message for the client; ExecuteMiscDBActivityPhase
        // logs it and fails the phase.
        m_nErrorCode = NX_FR_DRIVER_LOG_LOCATION_NOT_SAVED;
        return m_nErrorCode;
    }
    return 0;
}

// Reads both properties from the client's record into the response. A VLRDriver node is requested
// only for a non-empty value, so a client with neither gets none from here. If the GUID read
// fails, the result is false although the location may already be in the response.
bool NXFileReplicationDriver::RetrieveApplicationConfiguration(Components* response)
{
    const char* function = "RetrieveApplicationConfiguration";
    if (!NXInstallManagerApplication::RetrieveApplicationConfiguration(response))
        return false;
    ClientProperties properties(m_pCache->GetClientId());
    std::string location;
    if (int rc = readProperty(properties.getFLRlogFileLocation(location, m_pDBTran), location)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get FRL log file location from DB. Error [%d]", rc);
        return false;
    }
    if (!location.empty()) {
        if (VLRDriver* node = NXPackageNode<VLRDriver>(response, Components::vlrDriver, true))
            node->setstring(VLRDriver::logFileLocation, location);
    }
    std::string guid;
    if (int rc = readProperty(properties.getFLRlogFileGUID(guid, m_pDBTran), guid)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get FLR log file GUID from DB. Error [%d]", rc);
        return false;
    }
    if (!guid.empty()) {
        // The node is asked for again because the location block may have been skipped, for
        // instance when only a GUID is stored.
        if (VLRDriver* node = NXPackageNode<VLRDriver>(response, Components::vlrDriver, true))
            node->setstring(VLRDriver::driveGuid, guid);
    }
    return true;
}
