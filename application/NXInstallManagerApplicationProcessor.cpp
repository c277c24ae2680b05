// The application processor: a client entry's packages turned into ordered
// application objects and driven through install, de-configuration and reads.
#include "application/NXInstallManagerApplicationProcessor.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "application/NXInstallManagerApplication.h"
#include "application/NXPackageFactory.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NXKelPackageIds.h"
#include "platform/imdb/NXKelPackages.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/log/EvLocText.h"

using NXInstallManager::AddOnComponents;
using NXInstallManager::Components;
using NXInstallManager::KELApplicationInstance;
using NXInstallManager::PackageInformation;

namespace {

// ---- Process-wide dependency ranks ------------------------------------------------
// Filled once per process by the first install that has packages, under
// sm_packageDepCache; after sm_bIsSorted is set (release) nothing writes the
// map, so readers that saw the flag (acquire) use it without the lock.
std::map<int, int> sm_packagesOutDegree;
std::mutex sm_packageDepCache;
// Atomic because SortByPackageDependencies tests it before it takes sm_packageDepCache. It goes up
// only after a complete read of the ranks and comes down only in ResetPackageDependencyOrder.
std::atomic<bool> sm_bIsSorted{false};

// The message field is 64 bits wide and is narrowed to the int that the rank map and the class
// lookup use as their key.
int packageIdOf(const CNMessageBase& record)
{
    return static_cast<int>(record.getint64(PackageInformation::packageId));
}

// What a line about a package's validation names: its name and id. The
// object's own name is filled in only when the install resolves the package,
// after validation, so the catalogue gives it here; a package the catalogue
// does not name goes by its id.
std::string componentOf(NXInstallManagerApplication& object, int packageId, DBtran* tran)
{
    std::string name = object.GetComponentName();
    // The catalogue is asked only when the object has no name yet. A nonzero return means the
    // lookup failed, and the name is then cleared so that whatever the call left in it is not
    // logged.
    if (name.empty() && NXKelPackages(tran).GetPackageNameFromId(packageId, name, true) != 0)
        name.clear();
    const std::string id = "package " + std::to_string(packageId);
    // For id 702 this gives "package 702" without a name, or the name followed by " (package
    // 702)".
    return name.empty() ? id : name + " (" + id + ")";
}

// The package ids of the list, separated by ", ", for the log.
void buildIDStrings(const CNMessageList* list, std::string& text)
{
    text.clear();
    if (list)
        for (const CNMessageBase& record : *list)
            text += std::to_string(packageIdOf(record)) + ", ";
    // Every id leaves a trailing ", ", so ids 1 and 702 give "1, 702, " and lose the last two
    // characters. The size test keeps an empty text from wrapping size() - 2 around to a huge
    // length.
    if (text.size() > 2)
        text.resize(text.size() - 2);
}

// Copies the records of `list` into `sorted` by ascending rank, keeping the
// request order within a rank, and points `list` at `sorted`.
bool sortPkgIdsHelper(CNMessageList*& list, CNMessageList& sorted, NXKelLog& log)
{
    const char* function = "sortPkgIdsHelper";
    if (!list) {
        log.LogMessage(function, NX_LOG_ERROR, "Input param is null");
        return false;
    }
    sorted.clear();
    // The map walks its ranks in ascending order and each vector keeps the order of arrival, which
    // makes the sort stable. With 702, 1, 1101 requested at ranks 2, 0, 2 the result is 1, 702,
    // 1101. The buckets hold pointers into `list`, so `list` must be a different object from
    // `sorted` and must not change until the copy below is done.
    std::map<int, std::vector<const CNMessageBase*>> buckets;
    for (const CNMessageBase& record : *list) {
        const int id = packageIdOf(record);
        auto found = sm_packagesOutDegree.find(id);
        if (found != sm_packagesOutDegree.end()) {
            log.LogMessageV(function, NX_LOG_DEBUG, "Adding package Id [%d] to degree [%d]", id, found->second);
            buckets[found->second].push_back(&record);
        } else {
            log.LogMessageV(function, NX_LOG_DEBUG,
                            "Package Id [%d] does not exist in the map, appending it to degree 0 and continuing", id);
            // A package without a rank shares the bucket of the packages whose rank really is 0,
            // so it is kept rather than dropped and comes ahead of every package with a positive
            // rank.
            buckets[0].push_back(&record);
        }
    }
    sorted.reserve(list->size());
    for (const auto& bucket : buckets)
        for (const CNMessageBase* record : bucket.second)
            sorted.push_back(*record);
    std::string before, after;
    buildIDStrings(list, before);
    buildIDStrings(&sorted, after);
    log.LogMessageV(function, NX_LOG_INFO, "Replacing original package list [%s] with sorted one [%s]", before.c_str(),
                    after.c_str());
    // From here the caller works on the copy, so its later changes to the list do not reach the
    // list it passed in. The pointer is valid only as long as the owner of `sorted` lives.
    list = &sorted;
    return true;
}

} // namespace

// ---- Construction ---------------------------------------------------------------

NXInstallManagerApplicationProcessor::NXInstallManagerApplicationProcessor(Components* components,
                                                                           CNMessageList* addOnComponents,
                                                                           NXCache* cache, DBtran* tran)
    : m_pDBTran(tran), m_pCache(cache), m_pComponents(components), m_pAddOnComponents(addOnComponents),
      m_sortedPackages(PackageInformation::classDef())
{
    std::memset(m_errorBuffer, 0, sizeof m_errorBuffer);
    if (!m_pComponents) {
        // An entry without a Components node is treated as one with an empty
        // node, so that no step reads through a null pointer.
        m_ownComponents = std::make_unique<Components>();
        m_pComponents = m_ownComponents.get();
    }
    // Only the log settings are copied here. InitializeAndValidateXML reads the cache from its
    // first steps on, so a processor that is to be initialised needs a non-null one.
    if (m_pCache) {
        m_log.SetLoggingDisabled(m_pCache->GetDisableLoggingFlag());
        m_log.SetLogFileName(m_pCache->GetLogFileName());
    }
}

// The two lists must stay disjoint, because an object found in both would be deleted twice.
// ConstructApplicationObjectForMultipleInstances keeps to this by returning as soon as it has put
// an object in m_detachedObjects.
NXInstallManagerApplicationProcessor::~NXInstallManagerApplicationProcessor()
{
    for (NXInstallManagerApplication* object : m_appObjects)
        delete object;
    m_appObjects.clear();
    for (NXInstallManagerApplication* object : m_detachedObjects)
        delete object;
    m_detachedObjects.clear();
}

// A null text is stored as an empty one, since a std::string must not be assigned a null pointer.
// This sets only the processor's own error text; the error reported for the client entry goes
// through RecordClientError.
void NXInstallManagerApplicationProcessor::SetError(const char* function, const char* text)
{
    m_errorString = text ? text : "";
    m_log.LogMessage(function, NX_LOG_ERROR, m_errorString);
}

// Clears the processor's text only. A client error already recorded in the cache stays there.
void NXInstallManagerApplicationProcessor::ClearError()
{
    m_errorString.clear();
}

// Formats into m_errorBuffer, which every call overwrites, and passes the result to the cache.
// m_errorString is left alone, so a caller that also wants GetErrorString to explain the failure
// calls SetError as well.
template <class... Args>
void NXInstallManagerApplicationProcessor::RecordClientError(unsigned long messageId, const Args&... args)
{
    EvGetLocText(messageId, m_errorBuffer, sizeof m_errorBuffer, static_cast<unsigned long>(m_pCache->GetLocaleID()),
                 args...);
    m_pCache->SetClientError(static_cast<long long>(messageId), m_errorBuffer, 2);
}
// The list builders (another source) record a package id.
template void NXInstallManagerApplicationProcessor::RecordClientError<int>(unsigned long, const int&);
// The drivers and the retrieval record a component name, or nothing.
template void NXInstallManagerApplicationProcessor::RecordClientError<std::string>(unsigned long, const std::string&);
// The template body is in this source, so other sources can link only to the argument lists
// instantiated here. A call elsewhere with a new argument type needs another line like these.
template void NXInstallManagerApplicationProcessor::RecordClientError<>(unsigned long);

// ---- Initialisation -------------------------------------------------------------

bool NXInstallManagerApplicationProcessor::InitializeAndValidateXML()
{
    // The steps depend on their order: the package list is settled first, then sorted, then freed
    // of duplicates, and only then turned into objects. Each early return leaves m_bInitialized
    // false, and the objects built up to then stay in the list until the processor is destroyed.
    const char* function = "InitializeAndValidateXML";
    ClearError();
    m_log.LogMessage(function, NX_LOG_DEBUG, "Constructing Application Object(s)");
    NxInstallManagerDBReader reader(m_pDBTran);
    const int operation = m_pCache->GetClientOperation();
    const bool uninstallMode = m_pCache->GetUnInstallMode();

    bool srmConfigured = false;
    int srmStatus = 0;
    // A nonzero return means the state could not be read, which ends the entry; a package that is
    // merely not configured comes back as zero with srmConfigured false.
    if (reader.IsPackageConfiguredWithHN(NX_HUBNODE_CLIENT_ID, NX_PACKAGE_SRM_SERVER, srmConfigured, srmStatus,
                                         false) != 0) {
        RecordClientError(NX_MSG_SRM_PACKAGE_UNREADABLE);
        SetError(function, "Unable to determine whether SRM Package is installed on the given client");
        return false;
    }
    // The flag is only ever raised here. constructPackageObjects raises it too when the list names
    // the package, so either source is enough.
    if (srmConfigured)
        m_pCache->SetSRMServerInstalledOrSelected(true);

    FillCommonInfoForComponents();
    if (!ValidateCommonInformationForComponents())
        return false;

    // A package list that could not be built is no list: going on would
    // report an empty or partial list as success.
    if (!FillXmlComponents()) {
        // SetError below replaces m_errorString, so the reason left by the list builder is kept
        // and carried into the new text.
        const std::string failure = m_errorString;
        RecordClientError(NX_MSG_OPERATION_FAILED,
                          CNMessageBase::getEnumString(NX_NSNUM_NXInstallManager, "KELOperationType", operation));
        SetError(function, ("Failed to build the list of packages of the client: " + failure).c_str());
        return false;
    }

    // Fetched only after FillXmlComponents, which may have changed the list. The pointer may be
    // null, and each later step that uses it tests for that.
    CNMessageList* packages = m_pComponents->getlistobject(Components::packages, false);
    if (!packages) {
        m_log.LogMessage(function, NX_LOG_INFO, "List of components is empty in the XML");
        // This return comes before m_bInitialized is set, so IsInitialized still answers false
        // after a successful database upgrade request without packages.
        if (m_pCache->GetRequestType() == NXInstallManager::RequestType_DB_UPGRADE) {
            m_log.LogMessage(function, NX_LOG_INFO, "return true for DBUpgrade");
            return true;
        }
        // Without packages, a client install from the installer is refused, and so is an
        // uninstall-mode request that does not concern the whole client. Other requests go on with
        // a null list, for example an install from elsewhere that brings only add-on components.
        if (operation == NXInstallManager::INSTALL_CLIENT && m_pCache->GetRequestFromInstaller())
            return false;
        if (uninstallMode && operation != NXInstallManager::UNINSTALL_CLIENT &&
            operation != NXInstallManager::DECONFIGURE_CLIENT)
            return false;
    }

    // An unset field counts as "not the last package", just like an explicit 0.
    m_pCache->SetLastPackage(m_pComponents->isSet(Components::lastPackage) &&
                             m_pComponents->getint64(Components::lastPackage) != 0);

    // Only a client install needs dependency order. A failed sort is not fatal: `packages` still
    // points to the unsorted list, and the next ConstructApplicationObject clears the error text
    // set here.
    if (packages && operation == NXInstallManager::INSTALL_CLIENT) {
        if (!SortByPackageDependencies(reader, packages))
            SetError(function, "Cannot get sorted packages list, defaulting to using input package list");
    }

    // Requests, database lists and the add-on and MediaAgent lists may name a
    // package twice; every package gets one object.
    if (packages)
        removeDuplicatePackages(*packages);

    NXCache::NXCacheComponents inputInfo;
    if (packages) {
        inputInfo.reserve(packages->size());
        for (std::size_t i = 0; i < packages->size(); ++i)
            inputInfo.push_back(packages->item<PackageInformation>(i));
    }
    // Called after sorting and duplicate removal, so the cache sees the same records in the same
    // order as the object construction below. Without packages it is given an empty list.
    m_pCache->SetInputComponentInfo(inputInfo);

    bool fileSystemSelected = false;
    if (packages && !constructPackageObjects(packages, fileSystemSelected))
        return false;

    // Must follow constructPackageObjects, which sets fileSystemSelected and may raise the cache
    // flag that the check reads.
    if (skipFileSystemAgent(fileSystemSelected)) {
        m_pCache->SetSkipCreatingFSAgent();
        m_log.LogMessage(function, NX_LOG_INFO, "Turn on flag to skip creating Apptype for FileSystem.");
    }

    // Add-on objects are built last, so they stand behind all package objects in m_appObjects and
    // the drivers reach them last.
    if (!constructAddOnObjects())
        return false;

    if (m_appObjects.empty())
        m_log.LogMessage(function, NX_LOG_INFO, "There were no valid packages to process.");
    // Set before the summary is asked for, because GetOperationSummary returns an empty string
    // until initialisation has succeeded.
    m_bInitialized = true;
    m_log.LogMessage(function, NX_LOG_INFO, "Application Object(s) constructed");
    const std::string summary = GetOperationSummary();
    if (!summary.empty())
        m_log.LogMessage("", NX_LOG_INFO, summary);
    return true;
}

// A record can end in three ways. One with neither name nor id, or whose object cannot be built or
// filled, stops the entry; one with an id of 0 or less is skipped; one that fails validation keeps
// its object in the list, marked as invalid, and the loop goes on. fileSystemSelected is only ever
// raised, so the caller must start it at false.
bool NXInstallManagerApplicationProcessor::constructPackageObjects(CNMessageList* packages, bool& fileSystemSelected)
{
    // Logs under the name of its caller, so that the lines of one initialisation read as one step.
    const char* function = "InitializeAndValidateXML";
    const int operation = m_pCache->GetClientOperation();
    const bool uninstallMode = m_pCache->GetUnInstallMode();
    const bool fromInstaller = m_pCache->GetRequestFromInstaller();

    for (std::size_t i = 0; i < packages->size(); ++i) {
        auto& record = packages->item<PackageInformation>(i);
        // Either field is enough to pass here. A record that has a name but no positive id is then
        // skipped by the next test instead of failing the entry.
        if (!record.isSet(PackageInformation::packageName) && !record.isSet(PackageInformation::packageId)) {
            SetError(function, "Component name/ID pair is not set or valid");
            return false;
        }
        const int packageId = packageIdOf(record);
        if (packageId <= 0) {
            m_log.LogMessage(function, NX_LOG_INFO, "Invalid componentID received. Skipping it");
            continue;
        }
        if (operation == NXInstallManager::UNINSTALL_PACKAGES && record.isSet(PackageInformation::removePackage)) {
            const bool remove = record.getint64(PackageInformation::removePackage) != 0;
            m_pCache->SetRemovePackage(remove);
            if (remove)
                m_log.LogMessageV(function, NX_LOG_INFO, "We are asked to removed package [%d] [%s]", packageId,
                                  record.getstring(PackageInformation::packageName).c_str());
        }
        if (packageId == NX_PACKAGE_SRM_SERVER)
            m_pCache->SetSRMServerInstalledOrSelected(true);

        // For a multi-instance package with several instances this comes back as the object of the
        // last one. The earlier ones were validated while they were built.
        NXInstallManagerApplication* object = nullptr;
        if (!ConstructApplicationObject(object, record, 0))
            return false;

        // The object is filled from the request only when that can bring something new: always for
        // the installer, and for other callers only while the client id is still 0.
        if (!uninstallMode && operation != NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS) {
            if (!fromInstaller && m_pCache->GetClientId() != 0) {
                m_log.LogMessage(function, NX_LOG_INFO,
                                 "Skipping FillXmlApplicationInfo as the request is not coming from installer and we "
                                 "already have a client in DB.");
            } else if (!object->FillXmlApplicationInfo()) {
                return false;
            }
        }
        // Operations that only read or check, and all uninstall-mode requests, skip validation
        // altogether.
        if (!uninstallMode && operation != NXInstallManager::GET_CLIENT_CONFIG &&
            operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS &&
            operation != NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS &&
            operation != NXInstallManager::GET_CLIENT_LIST && !object->ValidateXmlApplicationInfo()) {
            object->SetXMlValidationStatus(false);
            m_log.LogMessageV(function, NX_LOG_ERROR, "XML validation for %s failed",
                              componentOf(*object, packageId, m_pDBTran).c_str());
            // Skips the file-system tests below, so a package 1 or 1002 that fails validation does
            // not count as selected.
            continue;
        }
        if (operation == NXInstallManager::INSTALL_CLIENT && fromInstaller) {
            // Raises the cache flag that makes skipFileSystemAgent answer false whatever else was
            // selected.
            if (packageId == 702 || packageId == 1101)
                m_pCache->SetConfigFSAgent();
            // 1 and 1002 are the two base packages, for UNIX (1002) and for other systems (1).
            if (packageId == 1 || packageId == 1002)
                fileSystemSelected = true;
        }
    }
    return true;
}

// True only when every reason to keep the agent is absent: no uninstall, no package that asked for
// it, no base selection, and the database flag allows skipping. On a restore-only client, no plan
// or policy may be named either.
bool NXInstallManagerApplicationProcessor::skipFileSystemAgent(bool fileSystemSelected)
{
    if (m_pCache->GetUnInstallMode() || m_pCache->GetConfigFSAgent())
        return false;
    // With the built-in certificate the selection is taken from the validated package records;
    // otherwise the cache's own base flag decides.
    const bool wanted = m_pCache->IsBuiltinCertUsed() ? fileSystemSelected : m_pCache->IsBaseSelected();
    if (wanted || !m_pCache->GetSkipFSAgentCreationFlagFromDB())
        return false;
    if (m_pCache->GetRestoreOnlyAgentsMode()) {
        // A restore-only client that names a plan or a policy gets its
        // file-system agent for them.
        int planId = 0;
        std::string name;
        if (XmlUtils::GetSubclientPlan(m_pComponents, planId, name) == 0 && !name.empty())
            return false;
        // The name is emptied before each lookup, so that a value from the previous one cannot
        // pass for a result. A failed lookup counts the same as no name.
        name.clear();
        // The policy name "NX_Default", in any letter case, does not count as a named policy, so
        // it does not keep the agent.
        if (XmlUtils::GetStoragePolicy(m_pComponents, name) == 0 && !name.empty() &&
            strcasecmp(name.c_str(), "NX_Default") != 0)
            return false;
        name.clear();
        if (XmlUtils::GetSubclientPolicy(m_pComponents, name) == 0 && !name.empty())
            return false;
    }
    return true;
}

bool NXInstallManagerApplicationProcessor::constructAddOnObjects()
{
    const char* function = "InitializeAndValidateXML";
    // Having nothing to build is a success, so other operations and entries without an add-on list
    // pass straight through.
    if (m_pCache->GetClientOperation() != NXInstallManager::INSTALL_CLIENT || !m_pAddOnComponents)
        return true;
    for (const CNMessageBase& addOn : *m_pAddOnComponents) {
        const auto appTypeId = addOn.getint64(AddOnComponents::appTypeId);
        // One bad type fails the whole entry, unlike a bad package id, which is only skipped.
        // Add-on objects built before it stay in the list.
        if (appTypeId < 1) {
            m_log.LogMessageV(function, NX_LOG_ERROR, "Invalid application type [%lld] of an add-on component",
                              static_cast<long long>(appTypeId));
            return false;
        }
        // All add-ons share one package id and differ only in the application type passed along.
        // They never enter the package list, so duplicate removal does not touch them: two add-ons
        // of the same type give two objects.
        PackageInformation record;
        record.setint64(PackageInformation::packageId, NX_ADDON_APPTYPE_PACKAGE_ID);
        NXInstallManagerApplication* object = nullptr;
        if (!ConstructApplicationObject(object, record, static_cast<int>(appTypeId)))
            return false;
    }
    return true;
}

// ---- Package factory ------------------------------------------------------------

bool NXInstallManagerApplicationProcessor::ConstructApplicationObject(NXInstallManagerApplication*& object,
                                                                      PackageInformation& record, int appTypeId)
{
    const char* function = "ConstructApplicationObject";
    m_log.LogMessage(function, NX_LOG_DEBUG, "Application object creation started");
    ClearError();
    const int packageId = packageIdOf(record);
    const int operation = m_pCache->GetClientOperation();

    NXInstallManagerApplication* created = nullptr;
    // When the fault hook is armed, `created` stays null and the call takes the same path as a
    // failed allocation.
    const bool allocate = NxFaultInjection::check(NXIM_OP_ALLOC_APP_OBJECT) == 0;
    // Packages that are not configured here get their object from the Exchange factory. They
    // bypass the class table, so no cache flag is raised and no object per instance is built.
    if (!IsExchangeAgentConfigDeconfigDoneByKEL(m_log, m_pCache, operation, packageId, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_INFO, "Application configuration for [%s] will not be done by KEL",
                          record.getstring(PackageInformation::packageName).c_str());
        if (allocate)
            created = NXCreateExchangePackage(record, m_pComponents, m_pCache, m_pDBTran);
    } else {
        const NXPackageClassRow& row = NXPackageClassRowForId(packageId);
        // The row holds a pointer to an NXCache setter, or null for a class that has no flag of
        // its own.
        if (row.cacheFlag)
            (m_pCache->*row.cacheFlag)(true);
        if (allocate)
            created = row.create(record, m_pComponents, m_pCache, m_pDBTran);
        // The create functions take the same arguments for every class, so the application type of
        // an add-on has to be set afterwards.
        if (row.kind == NXPackageRowKind::AddOn && created) {
            created->m_nAppType = appTypeId;
            created->m_bAgentPackage = false;
        }
        // During a client upgrade a multi-instance package gets a single object like any other.
        // `created` may be null here; the called method tests for it.
        if (row.kind == NXPackageRowKind::MultiInstance && m_pCache->GetClientUpgradeFlag() == 0) {
            object = created;
            return ConstructApplicationObjectForMultipleInstances(object, record);
        }
    }
    object = created;
    if (!object) {
        SetError(function, "Memory allocation failed");
        return false;
    }
    // From here the processor owns the object. The multi-instance path has returned above and does
    // its own appending, so no object is added twice.
    m_appObjects.push_back(object);
    m_log.LogMessageV(function, NX_LOG_INFO, "Application Object(s) constructed for %d", packageId);
    return true;
}

// The instance list decides the outcome. If it cannot be read, the package gets one object without
// an instance name; if it is empty, the object is kept but not driven; with three instances, the
// given object serves the first and two more are created.
bool NXInstallManagerApplicationProcessor::ConstructApplicationObjectForMultipleInstances(
    NXInstallManagerApplication*& object, PackageInformation& record)
{
    const char* function = "ConstructApplicationObjectForMultipleInstances";
    const int packageId = packageIdOf(record);
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Creating objects for %d", packageId);
    if (!object) {
        SetError(function, "Invalid input object");
        return false;
    }
    ClearError();
    std::vector<KELApplicationInstance> instances;
    if (!object->GetListOfInstances(instances)) {
        m_appObjects.push_back(object);
        m_log.LogMessageV(function, NX_LOG_INFO, "Could not get instance list for package %d", packageId);
        return true;
    }
    if (instances.empty()) {
        // No instance, no object in the list: the caller still fills and
        // validates the object it gets, and the processor deletes it.
        m_detachedObjects.push_back(object);
        return true;
    }
    bool first = true;
    for (const KELApplicationInstance& instance : instances) {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Constructing object for instance %s",
                          instance.getstring(KELApplicationInstance::instanceName).c_str());
        // The object handed in was built by the caller, so only the second and later instances
        // need a new one. A failure here leaves the objects of the earlier instances in the list,
        // owned by the processor.
        if (!first) {
            const NXPackageClassRow& row = NXPackageClassRowForId(packageId);
            if (row.kind != NXPackageRowKind::MultiInstance) {
                RecordClientError(NX_MSG_INVALID_PACKAGE_ID, packageId);
                m_log.LogMessageV(function, NX_LOG_ERROR, "Invalid package id %d received", packageId);
                return false;
            }
            NXInstallManagerApplication* next = nullptr;
            if (NxFaultInjection::check(NXIM_OP_ALLOC_APP_OBJECT) == 0)
                next = row.create(record, m_pComponents, m_pCache, m_pDBTran);
            if (!next) {
                SetError(function, "Memory allocation failed");
                return false;
            }
            // Replacing the reference is what hands the last instance's object back to the caller.
            object = next;
        }
        first = false;
        // The instance is set before validation, so that the object is checked as that instance.
        object->SetInstanceName(instance);
        if (!object->ValidateXmlApplicationInfo()) {
            object->SetXMlValidationStatus(false);
            m_log.LogMessageV(function, NX_LOG_ERROR, "XML validation for %s failed",
                              componentOf(*object, packageId, m_pDBTran).c_str());
        }
        // Appended even when validation failed; the status set above is what marks it as invalid.
        m_appObjects.push_back(object);
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "Succeeded.");
    return true;
}

// ---- Dependency order -----------------------------------------------------------

bool NXInstallManagerApplicationProcessor::SortByPackageDependencies(NxInstallManagerDBReader& reader,
                                                                     CNMessageList*& list)
{
    const char* function = "SortByPackageDependencies";
    if (!list || list->empty()) {
        m_log.LogMessage(function, NX_LOG_INFO, "Empty PackageInformation found. No need to sort the packages.");
        return false;
    }
    m_log.LogMessage(function, NX_LOG_INFO, "Start to sort packages based on its dependency");
    // The usual path once the ranks are loaded. The acquire load pairs with the release store
    // below, so a thread that sees true also sees the complete map.
    if (sm_bIsSorted.load(std::memory_order_acquire)) {
        m_log.LogMessage(function, NX_LOG_DEBUG, "Packages are already sorted based on its dependency order.");
    } else {
        try {
            std::lock_guard<std::mutex> lock(sm_packageDepCache);
            // Tested again under the lock, because two installs may both have seen false above.
            // The second one waits, finds the flag set and must not fill the map again while other
            // threads read it without the lock.
            if (sm_bIsSorted.load(std::memory_order_acquire)) {
                m_log.LogMessage(function, NX_LOG_DEBUG,
                                 "Packages are already sorted based on its dependency order, no need to rebuild it.");
            } else if (reader.GetSortPackageIds(sm_packagesOutDegree) != 0) {
                // The flag stays false, so the next install tries the read again.
                SetError(function, "Failed to get sorted package Ids");
                return false;
            } else {
                m_log.LogMessage(function, NX_LOG_DEBUG, "Packages are sorted based its dependency order.");
                // Must come after the map has been filled, because from this moment other threads
                // read it without the lock.
                sm_bIsSorted.store(true, std::memory_order_release);
            }
        } catch (const std::exception& e) {
            // Covers the mutex, which can throw when it cannot be locked, and any standard
            // exception from the database read. The lock guard has already released the mutex
            // here, and `list` is unchanged.
            m_log.LogMessageV(function, NX_LOG_ERROR, "Exception [%s] caught when trying to acquire the lock",
                              e.what());
            return false;
        }
    }
    return sortPkgIdsHelper(list, m_sortedPackages, m_log);
}

// The lock keeps out only a thread that is filling the map. sortPkgIdsHelper reads it without the
// lock, so clearing it during an install would pull entries from under that reader.
void NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder()
{
    std::lock_guard<std::mutex> lock(sm_packageDepCache);
    sm_bIsSorted.store(false, std::memory_order_release);
    sm_packagesOutDegree.clear();
}

// The package list of the entry (FillXmlComponents and the lists it builds)
// is in NXInstallManagerApplicationProcessorLists.cpp, the common
// information in NXInstallManagerApplicationCommonInfo.cpp, the drivers in
// NXInstallManagerApplicationDrivers.cpp and the configuration retrieval and
// operation summary in NXInstallManagerApplicationConfigRetrieval.cpp.
