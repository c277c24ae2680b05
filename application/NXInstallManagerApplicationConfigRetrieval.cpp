// Configuration retrieval of a client's packages into the response entry, and
// the summary of the operation that initialisation writes to the log.
#include <cstdio>
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

using NXInstallManager::Components;
using NXInstallManager::PackageInformation;

namespace {

// A package's retrieve status that lets the retrieval go on past its failure.
constexpr int kRetrieveFailureTolerated = 1;

const std::string kIndentA(6, '\t');
const std::string kIndentB(7, '\t');

// A label, ":" and the value cut to 25 characters.
std::string nameLine(const char* label, const std::string& value)
{
    char line[128];
    std::snprintf(line, sizeof line, "%-20.20s %-5.5s %-25.25s", label, ":", value.c_str());
    return line;
}

} // namespace

bool NXInstallManagerApplicationProcessor::RetrieveApplicationConfiguration(Components* components)
{
    const char* function = "RetrieveApplicationConfiguration";
    ClearError();
    if (m_pCache->GetRequestType() == NXInstallManager::RequestType_NXD_SYNC) {
        m_log.LogMessage(function, NX_LOG_DEBUG_FINE, "Application configuation retrieve skipping.");
        return true;
    }
    if (!components) {
        SetError(function, "No response components to fill");
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Application configuation retrieve Started");
    m_pResponseComponents = components;
    components->getlistobject(Components::packages, true);
    const int operation = m_pCache->GetClientOperation();
    const bool clientList = operation == NXInstallManager::GET_CLIENT_LIST;
    if (!clientList && !RetrieveCommonApplicationConfig()) {
        m_log.LogMessage(function, NX_LOG_INFO, "Retrieved common configuration failed ");
        return false;
    }
    for (NXInstallManagerApplication* object : m_appObjects) {
        const std::string name = object->GetComponentName();
        m_log.LogMessageV(function, NX_LOG_INFO, "Retrieving configuring for Package %s ", name.c_str());
        // A client list names each package's own record, whatever its class.
        const bool retrieved = clientList
                                   ? object->NXInstallManagerApplication::RetrieveApplicationConfiguration(components)
                                   : object->RetrieveApplicationConfiguration(components);
        if (retrieved) {
            m_log.LogMessageV(function, NX_LOG_INFO, "Retrieve configuration for Package [%s] completed successfully",
                              name.c_str());
            continue;
        }
        m_log.LogMessageV(function, NX_LOG_ERROR, "Retrieve configuration failed for Package [%s] ", name.c_str());
        if (object->GetAppRetrirveConfigStatus() != kRetrieveFailureTolerated) {
            RecordClientError(NX_MSG_PACKAGE_CONFIG_RETRIEVAL_FAILED, name);
            return false;
        }
        m_log.LogMessage(function, NX_LOG_INFO, "Continue for next package...");
    }
    // The package list is the response's own (created above when absent), so
    // it is present in the response even when no package added to it.
    m_log.LogMessage(function, NX_LOG_INFO, "Application configuation retrieve succeeded");
    return true;
}

std::string NXInstallManagerApplicationProcessor::GetOperationSummary()
{
    if (!m_bInitialized) {
        SetError("GetOperationSummary", "function called without object initialization");
        return std::string();
    }
    const std::string operation =
        CNMessageBase::getEnumString(NX_NSNUM_NXInstallManager, "KELOperationType", m_pCache->GetClientOperation());
    const std::string clientName = m_pCache->GetClientName();
    std::string text = "\n";
    text += kIndentA + std::string(24, '=') + " OPERATION SUMMARY" + std::string(22, '=') + "\n";
    text += kIndentA + nameLine("Client Name", clientName) + "\n";
    text += kIndentA + nameLine("Client Host Name", m_pCache->GetClientHostName()) + "\n";
    text += kIndentA + nameLine("Operation Type", operation) + "\n";
    char packagesLabel[64];
    std::snprintf(packagesLabel, sizeof packagesLabel, "%-20.20s %-5.5s ", "Package Names", ":");
    text += kIndentA + packagesLabel + "\n";

    // The summary is only logged: a package id that cannot be named is logged
    // (no client error is recorded for it) and its line has an empty name.
    NxInstallManagerDBReader reader(m_pDBTran);
    bool anyPackage = false;
    for (NXInstallManagerApplication* object : m_appObjects) {
        const int packageId = object->GetComponentId();
        if (packageId == NX_ADDON_APPTYPE_PACKAGE_ID)
            continue;
        PackageInformation record;
        record.setint64(PackageInformation::packageId, packageId);
        if (reader.ConvertEntityIdToName(record) != 0) {
            m_log.LogMessageV("GetOperationSummary", NX_LOG_ERROR, "Failed to get Component name from Id [%d]",
                              packageId);
        }
        text += kIndentB + "+ " + record.getstring(PackageInformation::packageName) + "\n";
        anyPackage = true;
    }
    text += kIndentA + std::string(22, '=') + " E N D  S U M M A R Y " + std::string(21, '=') + "\n";
    if (anyPackage)
        m_log.LogMessageV("", NX_LOG_INFO, "Operation %s with packages for %s", operation.c_str(), clientName.c_str());
    else
        m_log.LogMessageV("", NX_LOG_INFO, "Operation %s for %s", operation.c_str(), clientName.c_str());
    return text;
}
