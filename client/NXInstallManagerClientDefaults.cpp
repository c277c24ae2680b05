// The client worker's defaults and checks of the client record blocks of an
// entry: basic values, operating system, version, job-results directory,
// client properties, the virtual-to-physical association, client groups and
// the update schedule. Fill functions add defaults to the request entry;
// ValidateXML functions check a block and take its values into the cache.
// None of them records a client error: a false answer becomes the entry's
// validation error in InitializeAndValidateXML.
#include <strings.h>

#include <ctime>
#include <string>

#include "application/NXInstallMgrJobs.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/CommonMessages.h"
#include "platform/message/NxEntitiesMessages.h"

using NXInstallManager::ClientsComposition;

namespace {

// Release ids up to this one need the client's event-manager port.
constexpr int kLastReleaseWithEvMgrCPort = 15;

// Gate for the Fill functions that take a client and for the client properties: the request did
// not come from an installer and the cache holds client id 0. The group and schedule fills test
// for GET_DEFAULT_XML instead, so they do not depend on this.
bool isNewClientFromNonInstaller(NXCache* cache)
{
    return !cache->GetRequestFromInstaller() && cache->GetClientId() == 0;
}

// Both upgrade kinds let the basic-values and client-properties checks pass although a field is
// missing. The virtual-to-physical check does not use this helper; it makes its exception for the
// database upgrade alone.
bool isUpgradeRequest(NXCache* cache)
{
    const int type = cache->GetRequestType();
    return type == NXInstallManager::RequestType_DB_UPGRADE || type == NXInstallManager::RequestType_CLIENT_UPGRADE;
}

// Text fields that are absent or empty.
bool blank(const CNMessageBase* block, CNFieldKey key)
{
    // A null block counts as blank, so callers can pass the result of an accessor that did not
    // create the block. The order of the tests matters: the pointer first, then isSet, then the
    // read.
    return !block || !block->isSet(key) || block->getstring(key).empty();
}

// The block must not be null here: blank() answers true for a null block and the write would then
// go through it. Callers pass a block they have tested or had created.
void defaultText(CNMessageBase* block, CNFieldKey key, const char* value)
{
    if (blank(block, key))
        block->setstring(key, value);
}

// Zero is treated like an absent value, so a caller cannot ask for 0 explicitly. With a default of
// 8400, a port sent as 0 becomes 8400, while one sent as 8500 stays as it is.
void defaultNumber(CNMessageBase* block, CNFieldKey key, std::int64_t value)
{
    if (!block->isSet(key) || block->getint64(key) == 0)
        block->setint64(key, value);
}

// With create false the result is null when the entry has no client info, so the callers below
// test it before use.
App::ClientInfo* clientInfoOf(ClientsComposition* entry, bool create)
{
    return entry ? entry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, create) : nullptr;
}

} // namespace

// ==== Basic values of the client =====================================================

bool NXInstallManagerClient::FillAppClientBasicDataTypes(App::Client* client)
{
    // True here means there is nothing to fill, not that the client is complete; completeness is
    // decided by the matching ValidateXML function.
    if (!client || !isNewClientFromNonInstaller(m_pCache))
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "XML client details values fill for basic data types Started");
    std::string password;
    // The generator runs only when the request has no password, so a supplied one is kept. A
    // failed generation is not an error at this point: the field stays blank and
    // ValidateXMLAppClientBasicDataTypes tries again in install mode.
    if (blank(client, App::Client::password) && GenerateClientPassword(password) && !password.empty())
        client->setstring(App::Client::password, password);
    defaultNumber(client, App::Client::nxdPort, 8400);
    defaultNumber(client, App::Client::evmgrcPort, 8402);
    // The placeholder makes the field set, which is what the later check of the install directory
    // tests; it does not look at the text.
    defaultText(client, App::Client::installDirectory, "N/A");
    m_nxLog.LogMessage(__func__, NX_LOG_INFO, "XML client details vaules fill for basic data types succeeded");
    return true;
}

// The pointer missing holds the name of the first field that failed, and each later step runs only
// while it is null. That gives one reported field per call, and it also protects the steps that
// dereference client, because a null client sets missing first.
bool NXInstallManagerClient::ValidateXMLAppClientBasicDataTypes(App::Client* client)
{
    // Outside install mode nothing is checked, and the install directory of the request is not put
    // in the cache either.
    if (!m_pCache->GetInstallMode()) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of basic data types skipping.");
        return true;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of basic data types started.");
    const char* missing = nullptr;
    std::string password;
    if (!client) {
        missing = "Client password";
    } else if (XmlUtils::GetClientPassword(client, password) != 0 || password.empty()) {
        // An installer may identify the client by GUID instead of a password, so a readable GUID
        // is enough. Other requests get a generated password written into the request entry, and
        // fail only if that generation fails or yields an empty text.
        if (m_pCache->GetRequestFromInstaller()) {
            std::string guid;
            if (XmlUtils::GetClientGUID(client, guid) != 0)
                missing = "Client password";
        } else {
            std::string generated;
            if (GenerateClientPassword(generated) && !generated.empty())
                client->setstring(App::Client::password, generated);
            else
                missing = "Client password";
        }
    }
    if (!missing && (!client->isSet(App::Client::nxdPort) || client->getint64(App::Client::nxdPort) == 0))
        missing = "NXD Port Number";
    // The port is demanded only up to the release limit: release id 15 without a port fails, 16
    // passes. releaseId starts at 0, so if the lookup leaves it untouched the port is required.
    // The release string comes from the cache, where ValidateXMLVersionInfo puts it, so that check
    // has to run earlier for this request's release to count.
    if (!missing && (!client->isSet(App::Client::evmgrcPort) || client->getint64(App::Client::evmgrcPort) == 0)) {
        int releaseId = 0;
        NxInstallManagerDBReader(m_pDBTran).GetReleaseIdFromReleaseString(m_pCache->GetPelorusRelease(), releaseId);
        if (releaseId <= kLastReleaseWithEvMgrCPort)
            missing = "EvMgrC Port Number";
    }
    // The directory goes to the cache only if all checks before it passed. isSet is the whole
    // test, so an empty text or the "N/A" default is accepted and cached.
    if (!missing) {
        if (client->isSet(App::Client::installDirectory))
            m_pCache->SetInstallDirectory(client->getstring(App::Client::installDirectory));
        else
            missing = "Install dir";
    }
    if (!missing) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of basic data types succeeded.");
        return true;
    }
    // Upgrade requests pass even with a missing field. The values that were not reached, such as
    // the install directory after a missing port, are then not cached by this call.
    if (isUpgradeRequest(m_pCache)) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "return true for DBUpgrade/client upgrade without package");
        return true;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "%s is missing or has invalid values in XML", missing);
    return false;
}

// ==== Operating system ===============================================================

bool NXInstallManagerClient::FillOperatingSystem(App::Client* client)
{
    if (!client || !isNewClientFromNonInstaller(m_pCache))
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML OS information check started.");
    // For a template the block is created and these four fields are overwritten, so the defaults
    // further down change only the display fields. For any other operation the block must already
    // be in the request.
    if (m_pCache->GetClientOperation() == NXInstallManager::GET_DEFAULT_XML) {
        // A template gets these values whatever the request carried.
        auto* os = client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, true);
        os->setstring(App::OperatingSystem::osType, "Windows");
        os->setstring(App::OperatingSystem::osSubType, "Server");
        os->setstring(App::OperatingSystem::platformType, "X86");
        os->setstring(App::OperatingSystem::osVersion, "5.2");
    }
    // Fetched without creating, so a request that lacks the block is refused instead of being
    // given an invented system. In the template case the block was created just above and is found
    // here.
    auto* os = client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false);
    if (!os) {
        SetError(__func__, "OS information is missing from XML.");
        return false;
    }
    // The type has no default outside the template, because the choice of the sub type below
    // depends on it.
    if (!os->isSet(App::OperatingSystem::osType)) {
        SetError(__func__, "OS type information is missing from XML.");
        return false;
    }
    // The comparison ignores case, so "UNIX" and "unix" also count. Unix must name its sub type,
    // since no default would be right for it; any other type falls back to "Server".
    if (strcasecmp(os->getstring(App::OperatingSystem::osType).c_str(), "Unix") == 0) {
        if (blank(os, App::OperatingSystem::osSubType)) {
            SetError(__func__, "OS sub type information is missing from XML.");
            return false;
        }
    } else {
        defaultText(os, App::OperatingSystem::osSubType, "Server");
    }
    defaultText(os, App::OperatingSystem::platformType, "Any");
    defaultText(os, App::OperatingSystem::osVersion, "Any");
    // The display block is created if absent, so the three defaults below always have a block to
    // write to.
    auto* display = os->getObjectAccessor<App::OSDisplayInfo>(App::OperatingSystem::displayInfo, true);
    defaultText(display, App::OSDisplayInfo::osName, "Windows");
    defaultText(display, App::OSDisplayInfo::processorType, "Any");
    defaultText(display, App::OSDisplayInfo::osDisplayVersion, "Any");
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML OS information check succeeded.");
    return true;
}

// The chain of tests stops at the first blank field and keeps its name in missing. The operating
// system reaches the cache only when the chain ends without one; the display fields are strict for
// installers and filled with empty texts for other requests.
bool NXInstallManagerClient::ValidateXMLOperatingSystem(App::Client* client)
{
    const int operation = m_pCache->GetClientOperation();
    // Two operations are checked outside install mode as well. For GET_CLIENT_CONFIG this serves
    // to cache the operating system when it is complete, because an incomplete one is let through
    // at the end.
    if (!m_pCache->GetInstallMode() && operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS &&
        operation != NXInstallManager::GET_CLIENT_CONFIG) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of operating system skipping.");
        return true;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of operating system started.");
    const bool installer = m_pCache->GetRequestFromInstaller();
    const char* missing = nullptr;
    auto* os = client ? client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false) : nullptr;
    // An empty text still marks a failure, because the later tests look at the pointer and not at
    // what it points to. Setting it also keeps the display checks from dereferencing a null os.
    if (!os)
        missing = "";
    else if (blank(os, App::OperatingSystem::osType))
        missing = "OS type";
    else if (blank(os, App::OperatingSystem::osSubType))
        missing = "OS subtype";
    else if (blank(os, App::OperatingSystem::platformType))
        missing = "OS platform type";
    else if (blank(os, App::OperatingSystem::osVersion))
        missing = "OS version";
    if (!missing) {
        auto* display = os->getObjectAccessor<App::OSDisplayInfo>(App::OperatingSystem::displayInfo, false);
        // Other requests get an empty display block created here, so display is not null in the
        // two tests that follow unless missing has been set, and those tests look at missing
        // first.
        if (!display) {
            if (installer)
                missing = "OS Display information";
            else
                display = os->getObjectAccessor<App::OSDisplayInfo>(App::OperatingSystem::displayInfo, true);
        }
        // For a request from outside the installer a blank name is stored as an empty string
        // instead of being refused; the processor type below is treated the same way.
        if (!missing && blank(display, App::OSDisplayInfo::osName)) {
            if (installer)
                missing = "OS Name";
            else
                display->setstring(App::OSDisplayInfo::osName, "");
        }
        if (!missing && blank(display, App::OSDisplayInfo::processorType)) {
            if (installer)
                missing = "OS processor type";
            else
                display->setstring(App::OSDisplayInfo::processorType, "");
        }
    }
    if (!missing) {
        // This comes after the display steps so that the block handed to the cache includes the
        // display fields they may have added.
        m_pCache->SetClientOperatingSystem(*os);
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of operating system succeeded.");
        return true;
    }
    // Reading a client's configuration does not need these values, so the failure is dropped. The
    // cached operating system is not updated by this call in that case.
    if (operation == NXInstallManager::GET_CLIENT_CONFIG) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "return true for GET_CLIENT_CONFIG");
        return true;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "%s is missing or has invalid values in XML", missing);
    return false;
}

// ==== Version ========================================================================

bool NXInstallManagerClient::FillVersionInfo(App::Client* client)
{
    if (!client || !isNewClientFromNonInstaller(m_pCache))
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client version check started.");
    // Both levels are created when absent, as the release entity lives inside the version block
    // and each of the two defaults below writes to a different level.
    auto* version = client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, true);
    auto* release = version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, true);
    defaultText(release, NxEntities::ReleaseEntity::releaseString, "10");
    defaultText(version, App::VersionInfo::buildString, NX_CURRENT_BUILD_STRING);
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client version check succeeded.");
    return true;
}

// Works in two stages: the release string is cached for every operation that supplies one, and
// only then does the mode decide whether the full check follows. The full check adds the build
// string and the numeric release id to the cache.
bool NXInstallManagerClient::ValidateXMLVersionInfo(App::Client* client)
{
    auto* version = client ? client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, false) : nullptr;
    auto* release =
        version ? version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, false) : nullptr;
    // This must stay ahead of the skip below, or operations outside install mode would leave the
    // cache without the request's release. blank() covers the null release, so the dereference is
    // reached only with a real block.
    if (!blank(release, NxEntities::ReleaseEntity::releaseString))
        m_pCache->SetPelorusRelease(release->getstring(NxEntities::ReleaseEntity::releaseString));

    // On this path the build string and the release id are not cached, and a missing version block
    // is no error.
    if (!m_pCache->GetInstallMode() && m_pCache->GetClientOperation() != NXInstallManager::CHECK_INSTALL_REQUIREMENTS) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client version validation skipping.");
        return true;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client version validation started.");
    if (!version) {
        SetError(__func__, "Version information is missing from XML.");
        return false;
    }
    if (!release) {
        SetError(__func__, "Pelorus release is missing from XML.");
        return false;
    }
    if (blank(release, NxEntities::ReleaseEntity::releaseString)) {
        SetError(__func__, "Pelorus release string is missing from XML.");
        return false;
    }
    if (blank(version, App::VersionInfo::buildString)) {
        SetError(__func__, "Pelorus build string is missing from XML.");
        return false;
    }
    const std::string releaseString = release->getstring(NxEntities::ReleaseEntity::releaseString);
    m_pCache->SetPelorusRelease(releaseString);
    m_pCache->SetPelorusBuild(version->getstring(App::VersionInfo::buildString));
    int releaseId = 0;
    // An unknown release string does not fail the check. The cached client release id is simply
    // not updated, so code that reads it must be prepared for whatever value it had before.
    if (NxInstallManagerDBReader(m_pDBTran).GetReleaseIdFromReleaseString(releaseString, releaseId))
        m_pCache->SetClientReleaseId(releaseId);
    else
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Failed to get client release ID for [%s]", releaseString.c_str());
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client version validation succeeded.");
    return true;
}

// ==== Job-results directory ==========================================================

bool NXInstallManagerClient::FillJobresultsDir(App::Client* client)
{
    if (!client || !isNewClientFromNonInstaller(m_pCache))
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of job results dir started.");
    auto* dir = client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, true);
    // Writing an empty path over an absent one makes the field set. ValidateXMLJobresultsDir
    // requires it to be set but accepts an empty text, so a new client without a results directory
    // can pass.
    if (blank(dir, App::FilePath::path))
        dir->setstring(App::FilePath::path, "");
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of job results dir succeeded.");
    return true;
}

bool NXInstallManagerClient::ValidateXMLJobresultsDir(App::Client* client)
{
    if (!m_pCache->GetInstallMode()) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of job results dir skipping.");
        return true;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of job results dir started.");
    auto* dir = client ? client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, false) : nullptr;
    if (!dir) {
        SetError(__func__, "Job results dir is not set");
        return false;
    }
    if (!dir->isSet(App::FilePath::path)) {
        SetError(__func__, "File Path is not set");
        return false;
    }
    // The account is optional: without it the condition is false and the check goes on. Once it is
    // present, both name and password must be set, though either may be an empty text.
    if (auto* account = dir->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, false);
        account &&
        (!account->isSet(Common::UserPassword::userName) || !account->isSet(Common::UserPassword::password))) {
        SetError(__func__, "User name and password for job results is not given");
        return false;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of job results dir succeeded.");
    return true;
}

// ==== Client properties ==============================================================

bool NXInstallManagerClient::FillAppClientPropertiesBasicDataTypes()
{
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client properties values fill for basic data types started.");
    // Works on the request entry held by the object, not on a parameter. A missing client info or
    // properties block is not created here, so the function still answers true and
    // ValidateXMLAppClientPropertiesBasicDataTypes reports the absence.
    if (isNewClientFromNonInstaller(m_pCache)) {
        auto* info = clientInfoOf(m_pRequestEntry, false);
        if (auto* props =
                info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr) {
            defaultNumber(props, App::ClientProps::cpuCount, 1);
            // That check refuses a binary set id of 0 and a blank byte order, so these two
            // defaults let a new client with a properties block pass it.
            defaultNumber(props, App::ClientProps::binarySetId, 1);
            defaultText(props, App::ClientProps::byteOrder, "Little-endian");
        }
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client properties values fill for basic data types succeeded.");
    return true;
}

// props is an output: it receives the properties block of the request entry. When the check is
// skipped it keeps the value the caller gave it, and it is null when the block is missing, so
// callers should initialise it and test it.
bool NXInstallManagerClient::ValidateXMLAppClientPropertiesBasicDataTypes(App::ClientProps*& props)
{
    const int operation = m_pCache->GetClientOperation();
    if (!m_pCache->GetInstallMode() && operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG,
                           "XML validation of client properties for basic data types Skipping.");
        return true;
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML validation client properties for basic data types started.");
    auto* info = clientInfoOf(m_pRequestEntry, false);
    props = info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr;
    // This failure applies to upgrade requests too, since their exception further down covers only
    // the binary set id and the byte order.
    if (!props) {
        SetError(__func__, "Client information is missing from the XML");
        return false;
    }
    // The flag is written to the cache on both branches, so a value left from earlier does not
    // survive. Any nonzero number means virtual; an absent flag means physical.
    if (props->isSet(App::ClientProps::isVirtualClient)) {
        const bool virtualClient = props->getint64(App::ClientProps::isVirtualClient) != 0;
        m_pCache->SetVirtualFlag(virtualClient);
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG,
                           virtualClient ? "IsVirtualClient flag is set to true "
                                         : "IsVirtualClient flag is set to false ");
    } else {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "IsVirtualClient flag is missing from XML ");
        m_pCache->SetVirtualFlag(false);
    }
    // The requirements check needs the virtual flag but not the binary set or byte order, so it
    // ends once the flag is cached.
    if (operation == NXInstallManager::CHECK_INSTALL_REQUIREMENTS)
        return true;
    const char* missing = nullptr;
    if (!props->isSet(App::ClientProps::binarySetId) || props->getint64(App::ClientProps::binarySetId) == 0)
        missing = "Binary set id";
    else if (blank(props, App::ClientProps::byteOrder))
        missing = "Byte set order";
    if (!missing) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML validation client properties for basic data types succeeded.");
        return true;
    }
    if (isUpgradeRequest(m_pCache)) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "return true for DBUpgrade/client upgrade without package");
        return true;
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Property %s is missing or has invalid values in XML", missing);
    return false;
}

// ==== Virtual-to-physical association ================================================

bool NXInstallManagerClient::ValidateXMLVMtoPMAssociation()
{
    // Only installing, checking requirements and uninstalling packages need the association; for
    // other operations the virtual-client members and cache values are left as they are.
    const int operation = m_pCache->GetClientOperation();
    if (operation != NXInstallManager::INSTALL_CLIENT && operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS &&
        operation != NXInstallManager::UNINSTALL_PACKAGES)
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of virtual machine started.");
    bool result = false;
    auto* info = clientInfoOf(m_pRequestEntry, false);
    // The steps sit in a lambda called on the spot so that each early return lands at the common
    // end, where the database-upgrade exception is applied. result starts as false, so a path
    // counts as success only if it sets it to true.
    [&] {
        if (operation == NXInstallManager::UNINSTALL_PACKAGES) {
            // An uninstall takes the virtual flag from the database value in the cache and does
            // not need the properties block. The other two operations read the flag from the
            // request.
            if (!m_pCache->GetVirtualFlagFromDB()) {
                m_nxLog.LogMessage(__func__, NX_LOG_DEBUG,
                                   "Given KEL operation is being executed for physical machine");
                result = true;
                return;
            }
        } else {
            auto* props =
                info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr;
            if (!props) {
                SetError(__func__, "Client properties information is missing from the XML");
                return;
            }
            if (props->getint64(App::ClientProps::isVirtualClient) == 0) {
                m_nxLog.LogMessage(__func__, NX_LOG_DEBUG,
                                   "Given KEL operation is being executed for physical machine");
                result = true;
                return;
            }
        }
        // From here on the client is virtual, so the request must list at least one physical
        // client. The list is tested for null and then for empty before its first element is read;
        // further elements are not used.
        CNMessageList* physical = info ? info->getlistobject(App::ClientInfo::physicalClients, false) : nullptr;
        if (!physical) {
            SetError(__func__, "VM_PM_Association flag is missing from XML");
            return;
        }
        if (physical->empty()) {
            SetError(__func__, "Physical client info is missing from XML");
            return;
        }
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Given Client is a virtual machine.");
        // Once set, this flag and the physical name stay in place even if a later step fails or
        // the database upgrade turns the failure into success.
        m_bVirtualClient = true;
        const std::string physicalName = (*physical)[0].getstring(NxEntities::ClientEntity::clientName);
        m_pCache->SetPhysicalClientName(physicalName);
        m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "sPhysicalClientName [%s]", physicalName.c_str());
        // Reset first, so the flag is true only when this request proves it. The names are
        // compared exactly: "nodeA" with "nodeA" sets it, "nodeA" with "NodeA" does not. The
        // active node may be left out, but if given it must have a name.
        m_pCache->SetActivePhysicalClient(false);
        if (auto* active =
                info->getObjectAccessor<NxEntities::ClientEntity>(App::ClientInfo::activePhysicalNode, false)) {
            if (!active->isSet(NxEntities::ClientEntity::clientName)) {
                SetError(__func__, "Active node name is missing from XML");
                return;
            }
            const std::string activeName = active->getstring(NxEntities::ClientEntity::clientName);
            m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Physical node is [%s], virtual node id [%s] ",
                                physicalName.c_str(), activeName.c_str());
            if (physicalName == activeName)
                m_pCache->SetActivePhysicalClient(true);
        }
        // The lookup runs for all three operations, yet its result blocks only INSTALL_CLIENT. A
        // requirements check or an uninstall succeeds with a nonzero rc.
        const int rc = CheckIfPhysicalClientExistsInDB();
        if (operation == NXInstallManager::INSTALL_CLIENT && rc != 0)
            SetError(__func__, "Physical node doesn't exist in database for this virtual client");
        else
            result = true;
    }();
    // Any failure above, including a missing properties block, is accepted for a database upgrade.
    // SetError has already been called by then, so its text may exist beside a true answer.
    if (!result && m_pCache->GetRequestType() == NXInstallManager::RequestType_DB_UPGRADE) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "return true for DBUpgrade");
        return true;
    }
    return result;
}

// ==== Client groups and update schedule ==============================================

bool NXInstallManagerClient::FillClientGroups()
{
    if (m_pCache->GetClientOperation() != NXInstallManager::GET_DEFAULT_XML)
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client group validation started.");
    // Appends one group with an empty name, so the template has an element to fill in. The list is
    // created if needed, but the client info is not. Each call appends again, so a second call on
    // the same entry would leave two blank groups.
    if (auto* info = clientInfoOf(m_pRequestEntry, false))
        if (CNMessageList* groups = info->getlistobject(App::ClientInfo::clientGroups, true))
            groups->append().setstring(NxEntities::ClientGroupEntity::name, "");
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client group validation succeeded.");
    return true;
}

// The outcome is true on every path, as groups are optional; the presence of the list affects only
// the log text.
bool NXInstallManagerClient::ValidateXMLClientGroups()
{
    if (m_pCache->GetUnInstallMode())
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client group validation started.");
    auto* info = clientInfoOf(m_pRequestEntry, false);
    if (info && info->getlistobject(App::ClientInfo::clientGroups, false))
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client group validation succeeded.");
    else
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Client groups are not selected.");
    return true;
}

bool NXInstallManagerClient::FillUpdateSchedule()
{
    if (m_pCache->GetClientOperation() != NXInstallManager::GET_DEFAULT_XML)
        return true;
    const std::time_t now = std::time(nullptr);
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Update XML schedule infomation Started");
    // The template's schedule is written over whatever the entry held. The start time is one hour
    // ahead of the clock: a current time of 1000000 seconds gives 1003600.
    if (auto* info = clientInfoOf(m_pRequestEntry, false)) {
        auto* schedule = info->getObjectAccessor<App::UpdateSchedule>(App::ClientInfo::updateSchedule, true);
        schedule->setint64(App::UpdateSchedule::scheduleType, 1);
        schedule->setint64(App::UpdateSchedule::startTime, static_cast<std::int64_t>(now) + 3600);
    }
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Update XML schedule infomation succeeded");
    return true;
}

// Answers true on every path, so a poor schedule never stops the entry; the caller has to look at
// the recorded error text to learn of one.
bool NXInstallManagerClient::ValidateXMLUpdateSchedule()
{
    if (m_pCache->GetUnInstallMode())
        return true;
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of update schedule started.");
    auto* info = clientInfoOf(m_pRequestEntry, false);
    auto* schedule =
        info ? info->getObjectAccessor<App::UpdateSchedule>(App::ClientInfo::updateSchedule, false) : nullptr;
    // A schedule is optional, so its absence is logged and not treated as an error.
    if (!schedule) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Update schedule is not set");
        return true;
    }
    // A schedule that is incomplete is reported and left to the later steps.
    if (!schedule->isSet(App::UpdateSchedule::scheduleType) || !schedule->isSet(App::UpdateSchedule::startTime))
        SetError(__func__, "Update schedule is not set");
    else if (schedule->getint64(App::UpdateSchedule::startTime) == 0)
        SetError(__func__, "Invalid values for update schedule");
    else
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "XML client validation of update schedule succeeded.");
    return true;
}
