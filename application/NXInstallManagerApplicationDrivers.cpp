// The install and de-configure drivers of the application processor: the
// install phases of every package object in list order, the external
// data-connector instances an install asks for, the two-pass
// de-configuration, the check whether a client keeps any configured package,
// and the base package of a client's operating system.
//
// Every phase call may be failed by the fault-injection hook under the
// phase's operation name (for the pre-uninstall check, with the armed code as
// its result), so that each phase's failure path can be driven on a real
// database.
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "application/NXInstallManagerApplicationProcessor.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/CZuLibrary.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBResult.h"
#include "platform/evappmgr/ExternalDC.h"
#include "platform/imdb/NXKelOperatingSystem.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"

using NXInstallManager::CommonInfo;
using NXInstallManager::EDCGroups;

// One install or uninstall phase of a package object: its operation, the
// fault-injection name, the phase marker and the message id recorded when it
// fails.
struct NXAppPhase {
    // Called by runPhase through the object pointer, so a phase that is virtual runs the version
    // of the object's own class.
    bool (NXInstallManagerApplication::*run)();
    // Handed to NxFaultInjection::check before the phase is called; a non-zero answer fails the
    // phase without running it.
    const char* operation;
    const char* marker;
    // Kept as the id of the client error even when runPhase has to build the error text itself.
    unsigned long failure;
};

namespace {

// InstallApplications runs these entries from top to bottom for each package, so their order is
// the install order. kPackagingPhase picks its entry by index 4; an entry added, removed or moved
// ahead of the packaging phase needs that index changed as well, or a dummy client would run a
// different phase.
const NXAppPhase kInstallPhases[] = {
    {&NXInstallManagerApplication::ExecutePreInstallPhase, NXIM_OP_PHASE_PRE_INSTALL, "PreInstall Phase",
     NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED},
    {&NXInstallManagerApplication::ExecuteAppManagerActivityPhase, NXIM_OP_PHASE_APP_MANAGER, "AppMgr Activity Phase",
     NX_MSG_PHASE_APP_MANAGER_FAILED},
    {&NXInstallManagerApplication::ExecuteJobManagerActivityPhase, NXIM_OP_PHASE_JOB_MANAGER, "JobMgr Activity Phase",
     NX_MSG_PHASE_JOB_MANAGER_FAILED},
    {&NXInstallManagerApplication::ExecuteMiscDBActivityPhase, NXIM_OP_PHASE_MISC_DB, "MISC DB Phase",
     NX_MSG_PHASE_MISC_DB_FAILED},
    {&NXInstallManagerApplication::ExecutePackagingPhase, NXIM_OP_PHASE_PACKAGING, "Packaging Phase",
     NX_MSG_PHASE_PACKAGING_FAILED},
    {&NXInstallManagerApplication::ExecuteMiscPhase, NXIM_OP_PHASE_MISC, "Misc Phase", NX_MSG_PHASE_MISC_FAILED},
};
// The packaging phase: the only one a dummy Hubnode client runs.
const NXAppPhase& kPackagingPhase = kInstallPhases[4];

// The uninstall phases are separate constants and not a table because DeConfigureApplications
// decides on each of them by its own condition. Their marker texts equal those of the install
// phases, so a marker alone does not tell the two directions apart in the log.
const NXAppPhase kUninstallAppManager{&NXInstallManagerApplication::ExecuteAppManagerActivityUnInstallPhase,
                                      NXIM_OP_PHASE_APP_MANAGER_UNINSTALL, "AppMgr Activity Phase",
                                      NX_MSG_UNINSTALL_APP_MANAGER_FAILED};
const NXAppPhase kUninstallMiscDB{&NXInstallManagerApplication::ExecuteMiscDBActivityUnInstallPhase,
                                  NXIM_OP_PHASE_MISC_DB_UNINSTALL, "MISC DB Phase", NX_MSG_UNINSTALL_MISC_DB_FAILED};
// The one uninstall phase that has no condition in pass 2: it also runs when the requirements
// failed with kRequirementsFailedRemoveInfo and for packages of a virtual client.
const NXAppPhase kUninstallPackaging{&NXInstallManagerApplication::ExecutePackagingUnInstallPhase,
                                     NXIM_OP_PHASE_PACKAGING_UNINSTALL, "Packaging Phase",
                                     NX_MSG_UNINSTALL_PACKAGING_FAILED};

// The uninstall requirements failed in a way that still lets the package
// information be removed.
constexpr int kRequirementsFailedRemoveInfo = -17;
// Client status bit of a NAS client.
constexpr unsigned long kNASClientStatus = 0x80;

const char* const kNotInitialized = "function called without object initialization";

} // namespace

// Runs one phase with its markers; on failure records the phase's message id
// with the component name and marks the phase FAILED.
bool NXInstallManagerApplicationProcessor::runPhase(NXInstallManagerApplication& object, const NXAppPhase& phase)
{
    m_log.AddPhaseMarker(phase.marker, "STARTED");
    // The hook is asked first and the && stops there on a non-zero code, so an injected failure
    // leaves the database as it was before the phase. With code 0 the phase's own result decides.
    const bool done = NxFaultInjection::check(phase.operation) == 0 && (object.*phase.run)();
    if (!done) {
        // A package the catalogue gives no name is named by its id, and as
        // unknown when the catalogue does not have it.
        std::string name = object.GetComponentName();
        std::string catalogueName;
        // The catalogue is asked only when the object has no name, and only the return code counts
        // here: NXDB_NO_ROW means an unknown package, while any other result falls through to the
        // naming by id below.
        if (name.empty() && NXKelPackages(m_pDBTran).GetPackageNameFromId(object.GetComponentId(), catalogueName,
                                                                          true) == NXDB_NO_ROW) {
            // The unknown-package text takes the id in place of a name and is formatted in the
            // client's locale, so it goes to the cache directly and not through RecordClientError.
            // The error id is still the one of the phase.
            EvGetLocText(NX_MSG_PACKAGE_UNKNOWN_TEXT, m_errorBuffer, sizeof m_errorBuffer,
                         static_cast<unsigned long>(m_pCache->GetLocaleID()), object.GetComponentId());
            m_pCache->SetClientError(static_cast<long long>(phase.failure), m_errorBuffer, 2);
            m_log.AddPhaseMarker(phase.marker, "FAILED");
            return false;
        }
        // An object without a name and with id 1051 is reported as "package 1051", so the recorded
        // message never has an empty name.
        if (name.empty())
            name = "package " + std::to_string(object.GetComponentId());
        RecordClientError(phase.failure, name);
        m_log.AddPhaseMarker(phase.marker, "FAILED");
        return false;
    }
    m_log.AddPhaseMarker(phase.marker, "SUCCEEDED");
    return true;
}

// A driver called before initialisation fails, except for a database
// upgrade, which goes on without its packages.
bool NXInstallManagerApplicationProcessor::resultWithoutInitialization(const char* function, int level)
{
    // The error is set before the request type is looked at, so it stays set even when a database
    // upgrade gets true back. The level applies only to the log line of that upgrade case.
    SetError(function, kNotInitialized);
    if (m_pCache->GetRequestType() != NXInstallManager::RequestType_DB_UPGRADE)
        return false;
    m_log.LogMessage(function, level, "return true for DBUpgrade");
    return true;
}

// ---- Install --------------------------------------------------------------------

bool NXInstallManagerApplicationProcessor::InstallApplications()
{
    const char* function = "InstallApplications";
    ClearError();
    // Must come before the first use of m_appObjects; a database upgrade leaves here with true and
    // no package touched.
    if (!m_bInitialized)
        return resultWithoutInitialization(function, NX_LOG_INFO);
    m_log.LogMessage(function, NX_LOG_INFO, "Installing Packages");
    // Read once ahead of the loop, so the whole list is handled in the same way.
    const bool dummyHubnode = m_pCache->IsDummyHNClient();
    // The first failed phase ends the whole install: later packages are not started, and nothing
    // in this function reverses the phases that have already run for this package or the ones
    // before it.
    for (NXInstallManagerApplication* object : m_appObjects) {
        const std::string name = object->GetComponentName();
        m_log.AddPlatformMarker(name, "STARTED");
        m_log.LogMessageV(function, NX_LOG_INFO, "Configuring Package [%s] ", name.c_str());
        // Set before any phase runs, so that the phases find the object in install mode;
        // DeConfigureApplications sets the opposite value before its checks.
        object->SetInstallMode(true);
        if (dummyHubnode) {
            // A dummy or failover Hubnode client records its packages only.
            if (!runPhase(*object, kPackagingPhase))
                return false;
            // Without this the object would go on into the full phase loop and run its packaging
            // phase a second time.
            continue;
        }
        for (const NXAppPhase& phase : kInstallPhases)
            if (!runPhase(*object, phase))
                return false;
        m_log.LogMessageV(function, NX_LOG_INFO, "Configured Package [%s] successfully", name.c_str());
        m_log.AddPlatformMarker(name, "SUCCEEDED");
    }
    // Runs once after the last package, for a dummy Hubnode client too. A failure here fails the
    // install although every package has gone through its phases.
    if (!CreateEDCInstanceIfRequired())
        return false;
    m_log.LogMessage(function, NX_LOG_INFO, "Install application succeeded");
    return true;
}

// Walks the EDC groups of the request's common information and creates one instance for each
// through an entry point looked up at run time. No groups counts as success and loads nothing.
// Failures to load, to find the entry point or to create an instance all meet at the common exit,
// which unloads the library and records one client error.
bool NXInstallManagerApplicationProcessor::CreateEDCInstanceIfRequired()
{
    const char* function = "CreateEDCInstanceIfRequired";
    // Both lookups pass false and their results are tested for null, so a request without common
    // information or without a group list ends as "nothing to create".
    CommonInfo* common = m_pComponents->getObjectAccessor<CommonInfo>(NXInstallManager::Components::commonInfo, false);
    CNMessageList* groups = common ? common->getlistobject(CommonInfo::edcGroups, false) : nullptr;
    if (!groups || groups->empty()) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "No need to create EDC instance");
        return true;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "We need to create EDC instances");

    // Loaded by absolute path from the installation's library directory and
    // unloaded when the step ends.
    const std::string path = NXPI_PlatformBase::getBaseHomeDirectory() + "/" + EVAPPMGR_LIBRARY_NAME;
    // Stays false until the entry point has been found, so that every earlier failure reaches the
    // exit below as a failure without a return of its own.
    bool created = false;
    CZuLibrary library(true);
    CZuError error = library.Load(path, false);
    if (error.IsError()) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to load %s with Error = %d", EVAPPMGR_LIBRARY_NAME,
                          error.GetErrorCode());
    } else {
        void* entryPoint = nullptr;
        error = library.GetAddress(EVAPPMGR_CREATE_EDC_ENTRY, entryPoint);
        // A null address is refused even if the lookup reports no error, because CreateEDCInstance
        // calls through the pointer without testing it.
        if (error.IsError() || !entryPoint) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to load createExternalDCInstance with Error = %d",
                              error.GetErrorCode());
        } else {
            // Assumed true from here and taken back by the first group that fails.
            created = true;
            for (const CNMessageBase& group : *groups) {
                if (!CreateEDCInstance(static_cast<unsigned long>(group.getint64(EDCGroups::type)),
                                       group.getstring(EDCGroups::name), entryPoint)) {
                    // Stops at the first failure. With three groups and the second one failing,
                    // the third is not tried, and the instance made for the first is not removed
                    // here.
                    created = false;
                    break;
                }
            }
            if (created)
                m_log.LogMessage(function, NX_LOG_INFO, "Successfully Created required EDC Instances");
        }
    }
    // From here on entryPoint is no longer valid, so no call through it may be placed below this
    // line. The error string that the entry point fills is already gone by now, since it is local
    // to CreateEDCInstance.
    library.Free();
    if (!created) {
        // The client gets the same message for each of these failures; which step or instance
        // failed is told only in the log.
        RecordClientError(NX_MSG_EDC_INSTANCES_FAILED);
        return false;
    }
    return true;
}

// Makes one call through the entry point that CreateEDCInstanceIfRequired has resolved, so it may
// run only while the library is loaded and with a pointer that is not null.
bool NXInstallManagerApplicationProcessor::CreateEDCInstance(unsigned long type, const std::string& name,
                                                             void* entryPoint)
{
    const char* function = "CreateEDCInstance";
    m_log.LogMessageV(function, NX_LOG_INFO, "Creating instance, type [%d], Name[%s]", static_cast<int>(type),
                      name.c_str());
    // The cast is not checked by the compiler: NXCreateExternalDCInstanceFn has to match the
    // exported function in parameters and calling convention, or the call is undefined behaviour.
    // Change the two together.
    auto create = reinterpret_cast<NXCreateExternalDCInstanceFn>(entryPoint);
    unsigned long instanceId = 0;
    std::string errorText;
    // The call is given the processor's own database handle, m_pDBTran, and not one opened for
    // this step. instanceId starts at 0 and is read again only when the call reports success.
    const bool created = create(NXCache::GetOrbisId(), m_pCache->GetClientId(), type, instanceId, name.c_str(),
                                m_pCache->GetUserID(false), errorText, m_pDBTran);
    // Logged before the result is tested, so any text that comes back with a successful call is
    // kept as well.
    m_log.LogMessageV(function, NX_LOG_DEBUG, "returned by createExternalDCInstance is %s", errorText.c_str());
    if (created) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Successfully created instance [%s] with id [%d]", name.c_str(),
                          static_cast<int>(instanceId));
        return true;
    }
    m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to create instance of type [%d], Name [%s]. Error[%d][%s]",
                      static_cast<int>(type), name.c_str(), static_cast<int>(created), errorText.c_str());
    return false;
}

// ---- De-configure ---------------------------------------------------------------

bool NXInstallManagerApplicationProcessor::DeConfigureApplications()
{
    const char* function = "DeConfigureApplications";
    ClearError();
    if (!m_bInitialized)
        return resultWithoutInitialization(function, NX_LOG_DEBUG);
    m_log.LogMessage(function, NX_LOG_INFO, "UnInstalling Packages");
    // Read once and used in both passes: for whether a failed requirement can be tolerated, and
    // for the virtual client case.
    const int operation = m_pCache->GetClientOperation();

    // Pass 1: the uninstall requirements of every object, before anything is
    // de-configured.
    int checkCode = 0;
    // checkCode outlives the loop and steers pass 2. It is 0 when every object passed or the list
    // is empty, and kRequirementsFailedRemoveInfo after the break; any other code has returned by
    // then.
    for (NXInstallManagerApplication* object : m_appObjects) {
        const std::string name = object->GetComponentName();
        m_log.LogMessageV(function, NX_LOG_INFO, "Checking if Package ID [%s] can be uninstalled ", name.c_str());
        object->SetInstallMode(false);
        // An injected code stands in for the result of the check, so injecting -17 drives the path
        // that removes only the package information, and another non-zero code drives the refusal.
        checkCode = NxFaultInjection::check(NXIM_OP_PHASE_PRE_UNINSTALL);
        if (checkCode == 0)
            checkCode = object->ExecutePreUnInstallPhase();
        if (checkCode == 0)
            continue;
        m_log.LogMessageV(function, NX_LOG_ERROR, "Requirement checks for package %s failed", name.c_str());
        // The code is tolerated only for these two operations. For any other operation -17 ends
        // like an ordinary refusal, with the client error recorded and nothing de-configured.
        if (checkCode == kRequirementsFailedRemoveInfo &&
            (operation == NXInstallManager::UNINSTALL_PACKAGES || operation == NXInstallManager::UNINSTALL_CLIENT)) {
            m_log.LogMessage(function, NX_LOG_INFO,
                             "Requirement failure for uninstall operation, removing package information.");
            // One such result settles the mode for the whole list. If the second of three packages
            // returns -17, the third is not checked and pass 2 removes just the packaging
            // information of all three.
            break;
        }
        if (checkCode != kRequirementsFailedRemoveInfo)
            m_log.LogMessage(function, NX_LOG_ERROR, "Pre Uninstall phase failed.");
        RecordClientError(NX_MSG_PACKAGE_UNINSTALL_NOT_ALLOWED, name);
        m_log.AddPhaseMarker("PreUnInstall Phase", "FAILED");
        return false;
    }
    // Zero and kRequirementsFailedRemoveInfo are the only values that reach this line, so false
    // means that every requirement check passed.
    const bool packagingOnly = checkCode == kRequirementsFailedRemoveInfo;

    // Pass 2: the uninstall phases of every object from the first.
    const bool virtualPackagesUninstall =
        m_pCache->GetVirtualFlagFromDB() && operation == NXInstallManager::UNINSTALL_PACKAGES;
    // Starts only after pass 1 has let the whole list through, so a refused package leaves the
    // others untouched. A phase that fails in this pass returns at once, with the packages before
    // it already de-configured.
    for (NXInstallManagerApplication* object : m_appObjects) {
        const std::string name = object->GetComponentName();
        m_log.LogMessageV(function, NX_LOG_INFO, "DeConfiguring Package ID [%d] ", object->GetComponentId());
        if (packagingOnly) {
            m_log.LogMessage(function, NX_LOG_DEBUG,
                             "Requirements check had failed, lets remove the packaging information");
        } else if (!virtualPackagesUninstall) {
            // The application manager phase is left out for a package that is not configured
            // there, whereas the database phase below runs regardless.
            if (object->IsPackageConfiguredInAppMgr() && !runPhase(*object, kUninstallAppManager))
                return false;
            if (!runPhase(*object, kUninstallMiscDB))
                return false;
        }
        // Shared by all three cases and last in each, after the other phases of the object have
        // succeeded.
        if (!runPhase(*object, kUninstallPackaging))
            return false;
        m_log.LogMessageV(function, NX_LOG_INFO, "DeConfigured Package [%s] successfully", name.c_str());
    }
    m_log.LogMessage(function, NX_LOG_INFO, "DeConfigured Packages successfully");
    return true;
}

// The return value says whether the question could be answered, and allDeconfigured carries the
// answer. A caller has to look at both, since true is also returned when the check is skipped.
bool NXInstallManagerApplicationProcessor::AreAllComponentsDeConfigured(bool& allDeconfigured, bool first, bool second)
{
    const char* function = "AreAllComponentsDeConfigured";
    // Cleared before any return, so a skipped or failed check reads as "still configured" and does
    // not suggest that the client can be marked as de-configured.
    allDeconfigured = false;
    ClearError();
    if (!m_bInitialized)
        return resultWithoutInitialization(function, NX_LOG_DEBUG);
    const std::string clientName = m_pCache->GetClientName();
    const unsigned long clientId = m_pCache->GetClientId();
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Checking if there are any other packages configured on client [%s]",
                      clientName.c_str());
    // All three conditions are needed for the skip: with GetRemovePackage set, or with another
    // operation, a virtual client goes through the full check.
    if (m_pCache->GetVirtualFlagFromDB() && !m_pCache->GetRemovePackage() &&
        m_pCache->GetClientOperation() == NXInstallManager::UNINSTALL_PACKAGES) {
        m_log.LogMessage(function, NX_LOG_INFO, "For virtual client the package is not being removed, skipping....");
        return true;
    }
    NXClient client(clientId);
    if (client.lookup(m_pDBTran) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to lookup client %s (%d)", clientName.c_str(),
                          static_cast<int>(clientId));
        return false;
    }
    unsigned long status = 0;
    // The status is needed for the NAS test below, so a failed read ends the check and is not
    // treated as status 0.
    if (client.getStatus(status, m_pDBTran) != 0) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to get client status for %s (%d)", clientName.c_str(),
                          static_cast<int>(clientId));
        return false;
    }
    // Tests the single bit whatever else is set: a status of 0x81 gives 0x80 and skips the check,
    // while 0x01 gives 0 and goes on.
    if (status & kNASClientStatus) {
        m_log.LogMessage(function, NX_LOG_INFO, "Skip installed package check for NAS client");
        return true;
    }
    NxInstallManagerDBReader reader(m_pDBTran);
    const int rc = reader.AreAllComponentsDeconfiguredForClient(allDeconfigured, clientId, first, second);
    // Besides 0, the code 100 is accepted as a completed query; every other code means that the
    // answer cannot be relied on.
    if (rc != 0 && rc != 100) {
        m_log.LogMessage(function, NX_LOG_ERROR, "Failed to get list of configured components from DB.");
        return false;
    }
    if (!allDeconfigured)
        m_log.LogMessage(function, NX_LOG_INFO,
                         "Components are still configured. No need to mark the client as deconfigured");
    return true;
}

// Returns 0 and sets packageId, or returns -1 and leaves packageId as the caller passed it. It
// does not go through resultWithoutInitialization, so a call before initialisation fails for a
// database upgrade too.
long NXInstallManagerApplicationProcessor::GetBasePackageForClient(unsigned long& packageId)
{
    const char* function = "GetBasePackageForClient";
    ClearError();
    if (!m_bInitialized) {
        SetError(function, kNotInitialized);
        return -1;
    }
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Getting the Base Package for client [%s]",
                      m_pCache->GetClientName().c_str());
    NXKelOperatingSystem os(nullptr);
    bool isUnix = false;
    // A failed lookup has to end here, because isUnix would still be false and the client would be
    // given the Windows base package.
    if (int rc = os.IsUnix(m_pCache->GetClientKELOSId(), isUnix)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "Failed to check if client is a UNIX client. nRetVal = [%d]", rc);
        return -1;
    }
    packageId = isUnix ? NX_PACKAGE_UNIX_BASE : NX_PACKAGE_WINDOWS_BASE;
    m_log.LogMessage(function, NX_LOG_INFO, "Getting the Base Package for client succeeded");
    return 0;
}
