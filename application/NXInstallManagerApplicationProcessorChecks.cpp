// Checks whether the packages of a client entry may be installed or
// de-configured (each object's pre-install or pre-uninstall phase, nothing
// else), and the console events of the packages after a client operation.
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/db/DBResult.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/log/EvLocText.h"

namespace {

// What the install and the de-configuration checks say and record.
struct PhaseCheck {
    // Passed as the source name to the log calls and to SetError, so log lines and recorded errors
    // carry the name of the public check and not that of checkPackagePhases.
    const char* function;
    const char* starting;
    // A printf-style format that is given the component name as its one argument. It must keep
    // exactly one %s, as must the satisfied text below.
    const char* checking;
    const char* phase;
    const char* satisfied;
    const char* allSatisfied;
    // Serves twice: as the id of the localized refusal text and as the error code recorded in the
    // cache with that text.
    unsigned long refusal;
    // The install check records the package's own reason when it gives one.
    bool packageReason;
};

// Filled by position, so the values must stand in the order of the PhaseCheck members. Swapping
// two of the text members would still compile and only show up as wrong log lines.
constexpr PhaseCheck kInstallCheck{"IsInstallAllowed",
                                   "Checking if installation of selected packages are allowed to be installed",
                                   "Checking if Package [%s] can be installed",
                                   "PreInstall Phase",
                                   "Package [%s] requirements are satisfied",
                                   "Package(s) installation requirements are satisfied.",
                                   NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED,
                                   true};
constexpr PhaseCheck kDeconfigureCheck{"IsDeConfigureAllowed",
                                       "Checking if uninstallation of selected packages are allowed",
                                       "Checking if Package [%s] can be uninstalled",
                                       "PreUnInstall Phase",
                                       "Package [%s] uninstall requirements are satisfied",
                                       "Package(s) uninstallation requirements are satisfied.",
                                       NX_MSG_PACKAGE_UNINSTALL_NOT_ALLOWED,
                                       false};

} // namespace

bool NXInstallManagerApplicationProcessor::IsInstallAllowed()
{
    return checkPackagePhases(true);
}

bool NXInstallManagerApplicationProcessor::IsDeConfigureAllowed()
{
    return checkPackagePhases(false);
}

// Runs one phase for each object in list order and stops at the first refusal, so later objects
// are not checked and only one refusal is recorded. An empty list counts as allowed.
bool NXInstallManagerApplicationProcessor::checkPackagePhases(bool install)
{
    const PhaseCheck& check = install ? kInstallCheck : kDeconfigureCheck;
    // Clears first, so that an error left by an earlier step is not taken for the result of this
    // check.
    ClearError();
    m_log.LogMessage(check.function, NX_LOG_INFO, check.starting);
    for (NXInstallManagerApplication* object : m_appObjects) {
        const std::string name = object->GetComponentName();
        m_log.AddPlatformMarker(name, "STARTED");
        m_log.LogMessageV(check.function, NX_LOG_INFO, check.checking, name.c_str());
        m_log.AddPhaseMarker(check.phase, "STARTED");
        // The two phases report success in opposite ways: pre-install by a true result,
        // pre-uninstall by 0. The comparison belongs to the second call alone and brings both to
        // one meaning.
        const bool allowed = install ? object->ExecutePreInstallPhase() : object->ExecutePreUnInstallPhase() == 0;
        if (allowed) {
            m_log.AddPhaseMarker(check.phase, "SUCCEEDED");
            m_log.LogMessageV(check.function, NX_LOG_INFO, check.satisfied, name.c_str());
            m_log.AddPlatformMarker(name, "SUCCEEDED");
            continue;
        }
        // The phase reads the package's name from the catalogue when the
        // request gave none: the refusal names the package by it, else by
        // its id.
        // A package that the catalogue does not have is named as unknown.
        std::string refused = object->GetComponentName();
        std::string catalogueName;
        // The catalogue is asked only when the object has no name even after its phase has run.
        // Only NXDB_NO_ROW leads into this branch; any other result, a failed read included, goes
        // on to the id text below.
        if (refused.empty() && NXKelPackages(m_pDBTran).GetPackageNameFromId(object->GetComponentId(), catalogueName,
                                                                             true) == NXDB_NO_ROW) {
            // The sizeof gives the full capacity only while m_errorBuffer is an array member. If
            // it became a pointer, the size passed here would be that of the pointer.
            EvGetLocText(NX_MSG_PACKAGE_UNKNOWN_TEXT, m_errorBuffer, sizeof m_errorBuffer,
                         static_cast<unsigned long>(m_pCache->GetLocaleID()), object->GetComponentId());
            // The recorded code stays that of the refused check; only the text tells that the
            // package is unknown.
            m_pCache->SetClientError(static_cast<long long>(check.refusal), m_errorBuffer, 2);
            SetError(check.function, m_errorBuffer);
            m_log.AddPhaseMarker(check.phase, "FAILED");
            return false;
        }
        // For example, an object without a name and with id 23 is reported as "package 23".
        if (refused.empty())
            refused = "package " + std::to_string(object->GetComponentId());
        EvGetLocText(check.refusal, m_errorBuffer, sizeof m_errorBuffer,
                     static_cast<unsigned long>(m_pCache->GetLocaleID()), refused);
        // Left empty for de-configuration, so that check reports the localized refusal. The
        // install check does the same when the object gives an empty reason.
        const std::string reason = check.packageReason ? object->GetErrorString() : "";
        const std::string text = reason.empty() ? std::string(m_errorBuffer) : reason;
        m_pCache->SetClientError(static_cast<long long>(check.refusal), text.c_str(), 2);
        SetError(check.function, text.c_str());
        m_log.AddPhaseMarker(check.phase, "FAILED");
        return false;
    }
    // Reached only when no object refused, since each refusal returns from inside the loop.
    m_log.LogMessage(check.function, NX_LOG_INFO, check.allSatisfied);
    return true;
}

bool NXInstallManagerApplicationProcessor::sendEventsToConsole()
{
    const char* function = "sendEventsToConsole";
    // FillXmlInstalledComponents sets this flag when the request is for the Hubnode's own client
    // and that client already has packages. Such a run counts as success without sending anything.
    if (m_pCache->GetHNSyncupFlag()) {
        m_log.LogMessage(function, NX_LOG_DEBUG_FINE, "Hubnode information sync-up: no package events are sent");
        return true;
    }
    if (m_pCache->GetClientSPUpdateFlag()) {
        m_log.LogMessage(function, NX_LOG_DEBUG_FINE, "Client service pack update: no package events are sent");
        return true;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG_FINE, "sending event to GUI for client [%s]",
                      m_pCache->GetClientName().c_str());
    // Goes through the objects without a failure path, so the method reports true whether events
    // were sent or skipped.
    for (NXInstallManagerApplication* object : m_appObjects)
        object->SendEventToConsole();
    return true;
}
