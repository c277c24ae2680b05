// The client worker's write of the installed client's property record.
#include <strings.h>

#include "client/NXInstallManagerClient.h"
#include "client/NXInstallManagerClientPropertySteps.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/CommonMessages.h"

namespace clientprops {

using NXInstallManager::ClientsComposition;

// Takes the result of a database call that has already run, so a call site can wrap each setter
// and chain the wraps with &&. The first non-zero result then stops the chain, and its code is
// still in `dbRetCode` when the step returns. A success stores 0 as well, so `dbRetCode` describes
// the last stored result and not the worst one.
bool PropertyWrite::store(int rc)
{
    dbRetCode = rc;
    if (rc == 0)
        return true;
    log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to set client properties error [%s].", props.getErrorString(rc));
    return false;
}

// Walks down from the entry: client information first, then the client and its properties, then
// the operating system under the client. A missing parent leaves everything below it null, so a
// step has to test only the part it uses. The entry itself is dereferenced at once and must not be
// null.
RequestParts requestParts(ClientsComposition* entry)
{
    RequestParts parts;
    auto* info = entry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    parts.client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    parts.props = info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr;
    parts.os =
        parts.client ? parts.client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false) : nullptr;
    return parts;
}

// Three separators are present whatever is missing, so a part keeps its position. With name "A",
// version "10.0", display version "10" and processor "x64" the text is "A:-10.0:-10:-x64". For a
// Unix client with the same values it is "A:-10:-10:-x64".
std::string kelOSInformation(App::OperatingSystem* os)
{
    // This is the text that four empty parts would give, so a missing operating system and one
    // with no details read the same.
    if (!os)
        return ":-:-:-";
    auto* display = os->getObjectAccessor<App::OSDisplayInfo>(App::OperatingSystem::displayInfo, false);
    const std::string name = display ? display->getstring(App::OSDisplayInfo::osName) : std::string();
    const std::string displayVersion =
        display ? display->getstring(App::OSDisplayInfo::osDisplayVersion) : std::string();
    const std::string processor = display ? display->getstring(App::OSDisplayInfo::processorType) : std::string();
    const bool unix = strcasecmp(os->getstring(App::OperatingSystem::osType).c_str(), "Unix") == 0;
    const std::string version = unix ? displayVersion : os->getstring(App::OperatingSystem::osVersion);
    return name + ":-" + version + ":-" + displayVersion + ":-" + processor;
}

// The two type comparisons ignore case, but "glibc" must appear in lower case, anywhere in the
// version text. The whole text is stored, not just the part that matched. For other clients
// nothing is written, and a value stored earlier stays as it is.
bool storeOSDetails(PropertyWrite& write, App::OperatingSystem* os)
{
    if (os && strcasecmp(os->getstring(App::OperatingSystem::osType).c_str(), "Unix") == 0 &&
        strcasecmp(os->getstring(App::OperatingSystem::osSubType).c_str(), "Linux") == 0 &&
        os->getstring(App::OperatingSystem::osVersion).find("glibc") != std::string::npos)
        return write.store(write.props.setKelOSDetails(os->getstring(App::OperatingSystem::osVersion), write.tran));
    return true;
}

bool storeJobResultsAccount(PropertyWrite& write, App::Client* client)
{
    auto* jobResults = client ? client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, false) : nullptr;
    auto* account =
        jobResults ? jobResults->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, false) : nullptr;
    // Without an account in the request, the stored user name and password are left alone. An
    // account that is present is written as it stands, even when its texts are empty.
    if (!account)
        return true;
    // The user name goes first, and the password is not attempted when that write fails.
    return write.store(
               write.props.setJobResultsDirUserName(account->getstring(Common::UserPassword::userName), write.tran)) &&
           write.store(write.props.setJobResultsDirUserPassword(
               account->getpstringobject(Common::UserPassword::password).str(), write.tran));
}

bool storeMachineIdentity(PropertyWrite& write, App::ClientProps* request, NXCache& cache,
                          const std::string& osInformation)
{
    ClientProperties& props = write.props;
    DBtran* tran = write.tran;
    // The request names the byte order ("Little-endian", "Big-endian"); the
    // property keeps it as a number: 1 big-endian, 0 little-endian.
    const std::string byteOrder = request ? request->getstring(App::ClientProps::byteOrder) : std::string();
    // The match is exact and case-sensitive. "Big-endian" and "1" give 1, while "Little-endian",
    // an empty text and a missing request all give 0.
    const int byteOrderCode = byteOrder == "Big-endian" || byteOrder == "1" ? 1 : 0;
    // Without request properties this is 0, and that 0 is still written below, replacing what the
    // record held.
    const long long binarySetId = request ? request->getint64(App::ClientProps::binarySetId) : 0;
    return write.store(props.setMachineByteOrder(byteOrderCode, tran)) &&
           write.store(props.setBinarySetID(static_cast<int>(binarySetId), tran)) &&
           write.store(props.setHostName(cache.GetClientHostName(), tran)) &&
           write.store(props.setKelOSInfo(osInformation, tran)) &&
           write.store(props.setPelorusInstanceName(cache.GetPelorusInstance(), tran)) &&
           write.store(props.setPelorusBuild(cache.GetPelorusBuild(), tran)) &&
           write.store(props.setNoPhysicalMachinePresent(0, tran));
}

// Only a client that did not exist before gets the value 0. For an existing one the step writes
// nothing, so a setting chosen since its first install survives a repeated install.
bool storeNewClientEncryption(PropertyWrite& write, bool existed)
{
    if (existed)
        return true;
    write.log.LogMessage(kFunction, NX_LOG_DEBUG, "Setting [use sp settings] for new clients");
    return write.store(write.props.setClientEncryptionSettings(0, write.tran));
}

bool storeVirtualMachine(PropertyWrite& write, bool virtualClient, NXCache& cache)
{
    // The mark is cleared explicitly, so a record that was virtual before does not stay so after
    // an install as an ordinary client.
    if (!virtualClient)
        return write.store(write.props.clearVirtualClient(write.tran));
    if (!write.store(write.props.setVirtualClient(true, write.tran)))
        return false;
    if (!cache.IsActivePhysicalClient())
        return true;
    const std::string physicalName = cache.GetPhysicalClientName();
    // The cache gives the physical client by name, but the property holds an id. The row is
    // therefore looked up by name first and its id is read from it.
    NXClient physical(physicalName, false, 0);
    unsigned long physicalId = 0;
    // These results are assigned directly instead of through `store`, because the error text has
    // to come from the `physical` object and the log line has to name the physical client. The id
    // is read only after a successful lookup.
    write.dbRetCode = physical.lookup(write.tran);
    if (write.dbRetCode == 0)
        write.dbRetCode = physical.getClientId(physicalId, write.tran);
    if (write.dbRetCode != 0) {
        write.log.LogMessageV(kFunction, NX_LOG_ERROR,
                              "client lookup failed for active physical client [%s]. error [%s].", physicalName.c_str(),
                              physical.getErrorString(write.dbRetCode));
        return false;
    }
    return write.store(write.props.setCurrentPhysicalNode(physicalId, write.tran));
}

bool storeInstallDirectory(PropertyWrite& write, App::ClientProps* request, App::Client* client, int upgradeFlags,
                           NXCache& cache)
{
    ClientProperties& props = write.props;
    DBtran* tran = write.tran;
    // Presence decides here, not content: a directory that is set in the request wins even when it
    // is an empty text, and the stored one is not consulted.
    if (request && request->isSet(App::ClientProps::installDirectory))
        return write.store(props.setInstallDirectory(request->getstring(App::ClientProps::installDirectory), tran)) &&
               write.store(props.setInstallDirectorySet(1, tran));
    std::string stored;
    // A failed read counts as no stored directory. Its code is not kept in `dbRetCode`, and the
    // step goes on to write the client's directory.
    if (props.getInstallDirectory(stored, tran) != 0)
        stored.clear();
    // With "/opt/a" stored, upgrade flags 0 and the base selected, the client's directory replaces
    // it. With upgrade flags 2, or without the base, "/opt/a" is kept.
    if (stored.empty() || stored == "N/A" || (upgradeFlags == 0 && cache.IsBaseSelected())) {
        const std::string directory = client ? client->getstring(App::Client::installDirectory) : "";
        return write.store(props.setInstallDirectory(directory, tran)) &&
               write.store(props.setInstallDirectorySet(1, tran));
    }
    return true;
}

// A count of 0 stands for "not given", whether the request lacks it or carries 0. For an existing
// client, 8 writes 8 and 0 writes nothing; for a new client, 8 writes 8 and 0 writes 1.
bool storeCPUCount(PropertyWrite& write, App::ClientProps* request, bool existed)
{
    const int cpuCount = static_cast<int>(request ? request->getint64(App::ClientProps::cpuCount) : 0);
    if (existed)
        return cpuCount == 0 || write.store(write.props.setCPUCount(cpuCount, write.tran));
    return write.store(write.props.setCPUCount(cpuCount != 0 ? cpuCount : 1, write.tran));
}

bool storeOptionalProperties(PropertyWrite& write, App::ClientProps* request, ClientsComposition* entry)
{
    if (!request)
        return true;
    ClientProperties& props = write.props;
    DBtran* tran = write.tran;
    // A field the request does not set is skipped rather than written as empty or 0, so the record
    // keeps its earlier value.
    auto present = [&](CNFieldKey key) { return request->isSet(key); };
    // The field only decides whether to write. The value itself is worked out from the whole
    // entry, which is why the entry is passed in beside its properties.
    if (present(App::ClientProps::virtualDiscovered) &&
        !write.store(props.setVirtualServerDiscoveredClient(XmlUtils::IsVirtualDiscoveredClient(entry), tran)))
        return false;
    if (present(App::ClientProps::miniSRMAgentClient) &&
        !write.store(props.setMiniSRMAgentClient(request->getint64(App::ClientProps::miniSRMAgentClient) != 0, tran)))
        return false;
    if (present(App::ClientProps::vmInstance)) {
        const std::string text = request->getstring(App::ClientProps::vmInstance);
        // The field can carry two values split at the first comma. "vm1,42" stores instance "vm1"
        // and UUID "42", and "a,b,c" stores "a" and "b,c". Without a comma `find` gives npos, and
        // `substr(0, npos)` is the whole text.
        const std::size_t comma = text.find(',');
        if (!write.store(props.setVMInstance(text.substr(0, comma), tran)))
            return false;
        // A UUID is written only when something follows the comma. For "vm1" and "vm1," the stored
        // UUID is left untouched.
        if (comma != std::string::npos && comma + 1 < text.size() &&
            !write.store(props.setVMInstanceUUID(text.substr(comma + 1), tran)))
            return false;
    }
    if (present(App::ClientProps::vmInstanceExtra) &&
        !write.store(props.setVMInstanceExtra(request->getstring(App::ClientProps::vmInstanceExtra), tran)))
        return false;
    if (present(App::ClientProps::vmInstanceId) &&
        !write.store(
            props.setVMInstanceID(static_cast<unsigned int>(request->getint64(App::ClientProps::vmInstanceId)), tran)))
        return false;
    if (present(App::ClientProps::extraTextA) &&
        !write.store(props.setExtraTextA(request->getstring(App::ClientProps::extraTextA), tran)))
        return false;
    if (present(App::ClientProps::extraTextB) &&
        !write.store(props.setExtraTextB(request->getstring(App::ClientProps::extraTextB), tran)))
        return false;
    return true;
}

bool storeAccessAndUnipressFlags(PropertyWrite& write, int upgradeFlags, bool unipressClient)
{
    ClientProperties& props = write.props;
    // The flags are tested by bit, so both 2 and 3 pass here, while 0 and 1 leave the collection
    // setting alone.
    if ((upgradeFlags & 2) != 0 && !write.store(props.setAccessControlCollection(false, write.tran)))
        return false;
    if (unipressClient)
        return write.store(props.setUnipressClientFlag(1, write.tran));
    int unipress = 0;
    // The flag is reset only when it reads back as 1, which spares other clients a write. A failed
    // read is taken as nothing to reset, and the step still succeeds.
    if (props.getUnipressClientFlag(unipress, write.tran) == 0 && unipress == 1)
        return write.store(props.setUnipressClientFlag(0, write.tran));
    return true;
}

bool storeApplianceFlag(PropertyWrite& write, NXCache& cache, unsigned long clientId, ClientsComposition* entry)
{
    // The built-in certificate is enough alone. Otherwise all four remaining conditions must hold:
    // the Hubnode's client id, a request by the installer, the base package included and no
    // upgrade mode. Any other client keeps its stored flag.
    if (!(cache.IsBuiltinCertUsed() || (clientId == NX_HUBNODE_CLIENT_ID && cache.IsInstallRequestByInstaller() &&
                                        cache.GetBasePackageIncluded() && !cache.GetUpgradeMode())))
        return true;
    bool requested = false;
    if (XmlUtils::GetApplianceClient(entry, requested) != 0)
        requested = false;
    // Both sides fall back to false when they cannot be read, so two failed reads compare equal
    // and nothing is written.
    bool stored = false;
    if (write.props.getApplianceClient(stored, write.tran) != 0)
        stored = false;
    // Comparing first keeps the log line and the write for real changes. A stored true with a
    // requested false is a change too, and clears the flag.
    if (requested == stored)
        return true;
    write.log.LogMessageV(kFunction, NX_LOG_INFO, "Updating appliance client flag for clientId [%d]",
                          static_cast<int>(clientId));
    return write.store(write.props.setApplianceClient(requested, write.tran));
}

bool storeVersions(PropertyWrite& write, int upgradeFlags, int releaseId, int previousReleaseId)
{
    ClientProperties& props = write.props;
    DBtran* tran = write.tran;
    // Only a step to a higher release is recorded: going from 11 to 12 stores 11, while a
    // reinstall of 12 over 12 leaves the recorded previous release as it was.
    if ((upgradeFlags & 2) != 0 && previousReleaseId < releaseId &&
        !write.store(props.setPreviousReleaseId(previousReleaseId, tran)))
        return false;
    std::string versionInfo;
    const int versionRc = props.getVersionInfo(versionInfo, tran);
    // Not having a version text yet is an expected answer and no error. For any other code,
    // `store` is called just to keep and log it; it returns false for a non-zero code, so the step
    // ends here.
    if (versionRc != 0 && versionRc != NX_APPMODEL_NOT_SET && !write.store(versionRc))
        return false;
    // A version text that is already stored is not replaced, and a release id of 0 or less has no
    // text to look up.
    if (versionInfo.empty() && releaseId > 0) {
        std::string release;
        if (NxInstallManagerDBReader(tran).GetReleaseStringFromReleaseId(release, releaseId))
            return write.store(props.setVersionInfo(release, tran));
        write.log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to get release string for release ID [%d]", releaseId);
    }
    return true;
}

// Id 0 means there is no client to update, and the step then succeeds without a call. It works
// without a PropertyWrite, so a failure shows in the log and the return value, while the last
// database result stays as it was.
bool updateStaticClientInfo(NXKelLog& log, DBtran* tran, unsigned long clientId)
{
    if (clientId > 0 && NxInstallManagerDBWriter(tran).UpdateStaticClientProperties(static_cast<int>(clientId)) != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to update the client os and hardware info for client:[%d]",
                        static_cast<int>(clientId));
        return false;
    }
    return true;
}

bool updateNetworkGateway(NXKelLog& log, DBtran* tran, NXCache& cache, unsigned long clientId)
{
    if (!cache.IsBuiltinCertUsed())
        return true;
    std::string gateway;
    // The text starts empty and is written as it is after this call, so a setup that yields no
    // gateway stores an empty one.
    XmlUtils::GetiNetworkGateway(cache.GetClientSetup(), gateway);
    if (NxInstallManagerDBWriter(tran).UpdateNetworkGateway(static_cast<int>(clientId), gateway) != 0) {
        log.LogMessageV(kFunction, NX_LOG_ERROR, "Failed to update network gateway for client:[%d]",
                        static_cast<int>(clientId));
        return false;
    }
    return true;
}

} // namespace clientprops

// Runs the steps in a fixed order and stops at the first that fails. The client object and the
// cached client id must be in place first; UpdateClient provides both. A failed step shows in the
// log and, for the record's own writes, in `m_nDBRetCode`; only a missing client object also sets
// an error text here.
bool NXInstallManagerClient::SetClientProperties()
{
    using namespace clientprops;
    ClearError();
    if (!m_pClient) {
        SetError("SetClientProperties", "Client object is not initialized");
        return false;
    }
    const unsigned long clientId = m_pCache->GetClientId();
    // The record is made anew for the cached id and replaces one held from before. `write` refers
    // to this object and to `m_nDBRetCode`, so `m_pClientProps` must not be reset or replaced
    // until the steps are done.
    m_pClientProps = std::make_unique<ClientProperties>(clientId);
    PropertyWrite write{*m_pClientProps, m_pDBTran, m_nxLog, m_nDBRetCode};
    const std::string clientName = m_pCache->GetClientName();
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Setting client properties for %s.", clientName.c_str());

    const RequestParts request = requestParts(m_pRequestEntry);
    if (!storeOSDetails(write, request.os))
        return false;
    const std::string osInformation = kelOSInformation(request.os);
    if (!storeJobResultsAccount(write, request.client) ||
        !storeMachineIdentity(write, request.props, *m_pCache, osInformation))
        return false;
    const bool existed = m_pCache->IsClientPreExist();
    if (!storeNewClientEncryption(write, existed))
        return false;

    const int upgradeFlags = m_pCache->GetClientUpgradeFlag();
    // A synchronisation skips this whole group, so virtual mark, directory, CPU count, optional
    // properties and flags keep their stored values.
    if (m_pCache->GetRequestType() != NXInstallManager::RequestType_NXD_SYNC) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Setting misc client properties");
        if (!storeVirtualMachine(write, m_bVirtualClient, *m_pCache) ||
            !storeInstallDirectory(write, request.props, request.client, upgradeFlags, *m_pCache) ||
            !storeCPUCount(write, request.props, existed) ||
            !storeOptionalProperties(write, request.props, m_pRequestEntry) ||
            !storeAccessAndUnipressFlags(write, upgradeFlags, m_pCache->IsUnipressClient()) ||
            !storeApplianceFlag(write, *m_pCache, clientId, m_pRequestEntry))
            return false;
    }

    // These run for a synchronisation as well. The last two get the logger and transaction
    // directly, since they write through the database writer and not through the property record.
    if (!storeVersions(write, upgradeFlags, m_pCache->GetClientReleaseId(), m_pCache->GetClientPreviousReleaseId()) ||
        !updateStaticClientInfo(m_nxLog, m_pDBTran, clientId) ||
        !updateNetworkGateway(m_nxLog, m_pDBTran, *m_pCache, clientId))
        return false;
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Successfully set client properties for %s.", clientName.c_str());
    return true;
}
