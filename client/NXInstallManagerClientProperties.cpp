// The client worker's write of the installed client's property record.
#include <strings.h>

#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/CommonMessages.h"

namespace {

using NXInstallManager::ClientsComposition;

// The KEL operating-system information text: name, version part, display
// version and processor type joined by ":-". A Unix client's version part
// is its display version.
std::string kelOSInformation(App::OperatingSystem* os)
{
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

} // namespace

bool NXInstallManagerClient::storeProperty(int rc)
{
    m_nDBRetCode = rc;
    if (rc == 0)
        return true;
    m_nxLog.LogMessageV("SetClientProperties", NX_LOG_ERROR, "Failed to set client properties error [%s].",
                        m_pClientProps->getErrorString(rc));
    return false;
}

bool NXInstallManagerClient::SetClientProperties()
{
    ClearError();
    if (!m_pClient) {
        SetError("SetClientProperties", "Client object is not initialized");
        return false;
    }
    const unsigned long clientId = m_pCache->GetClientId();
    m_pClientProps = std::make_unique<ClientProperties>(clientId);
    ClientProperties& props = *m_pClientProps;
    DBtran* tran = m_pDBTran;
    const std::string clientName = m_pCache->GetClientName();
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Setting client properties for %s.", clientName.c_str());

    auto* info = m_pRequestEntry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    auto* request = info ? info->getObjectAccessor<App::ClientProps>(App::ClientInfo::clientProps, false) : nullptr;
    auto* os = client ? client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, false) : nullptr;

    // Operating-system details of a Linux client with a glibc version.
    if (os && strcasecmp(os->getstring(App::OperatingSystem::osType).c_str(), "Unix") == 0 &&
        strcasecmp(os->getstring(App::OperatingSystem::osSubType).c_str(), "Linux") == 0 &&
        os->getstring(App::OperatingSystem::osVersion).find("glibc") != std::string::npos)
        if (!storeProperty(props.setKelOSDetails(os->getstring(App::OperatingSystem::osVersion), tran)))
            return false;
    const std::string osInformation = kelOSInformation(os);

    // The job-results account: its password stays in the stored form the
    // request carries.
    auto* jobResults = client ? client->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, false) : nullptr;
    if (auto* account = jobResults
                            ? jobResults->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, false)
                            : nullptr) {
        if (!storeProperty(props.setJobResultsDirUserName(account->getstring(Common::UserPassword::userName), tran)))
            return false;
        if (!storeProperty(props.setJobResultsDirUserPassword(
                account->getpstringobject(Common::UserPassword::password).str(), tran)))
            return false;
    }

    auto number = [&](CNFieldKey key) { return request ? request->getint64(key) : 0; };
    auto present = [&](CNFieldKey key) { return request && request->isSet(key); };
    // The request names the byte order ("Little-endian", "Big-endian"); the
    // property keeps it as a number: 1 big-endian, 0 little-endian.
    const std::string byteOrder = request ? request->getstring(App::ClientProps::byteOrder) : std::string();
    const int byteOrderCode = byteOrder == "Big-endian" || byteOrder == "1" ? 1 : 0;
    if (!storeProperty(props.setMachineByteOrder(byteOrderCode, tran)) ||
        !storeProperty(props.setBinarySetID(static_cast<int>(number(App::ClientProps::binarySetId)), tran)) ||
        !storeProperty(props.setHostName(m_pCache->GetClientHostName(), tran)) ||
        !storeProperty(props.setKelOSInfo(osInformation, tran)) ||
        !storeProperty(props.setPelorusInstanceName(m_pCache->GetPelorusInstance(), tran)) ||
        !storeProperty(props.setPelorusBuild(m_pCache->GetPelorusBuild(), tran)) ||
        !storeProperty(props.setNoPhysicalMachinePresent(0, tran)))
        return false;
    const bool existed = m_pCache->IsClientPreExist();
    if (!existed) {
        m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Setting [use sp settings] for new clients");
        if (!storeProperty(props.setClientEncryptionSettings(0, tran)))
            return false;
    }

    const int upgradeFlags = m_pCache->GetClientUpgradeFlag();
    if (m_pCache->GetRequestType() != NXInstallManager::RequestType_NXD_SYNC) {
        m_nxLog.LogMessage(__func__, NX_LOG_INFO, "Setting misc client properties");
        if (!m_bVirtualClient) {
            if (!storeProperty(props.clearVirtualClient(tran)))
                return false;
        } else {
            if (!storeProperty(props.setVirtualClient(true, tran)))
                return false;
            if (m_pCache->IsActivePhysicalClient()) {
                const std::string physicalName = m_pCache->GetPhysicalClientName();
                NXClient physical(physicalName, false, 0);
                unsigned long physicalId = 0;
                m_nDBRetCode = physical.lookup(tran);
                if (m_nDBRetCode == 0)
                    m_nDBRetCode = physical.getClientId(physicalId, tran);
                if (m_nDBRetCode != 0) {
                    m_nxLog.LogMessageV(__func__, NX_LOG_ERROR,
                                        "client lookup failed for active physical client [%s]. error [%s].",
                                        physicalName.c_str(), physical.getErrorString(m_nDBRetCode));
                    return false;
                }
                if (!storeProperty(props.setCurrentPhysicalNode(physicalId, tran)))
                    return false;
            }
        }

        // The installation directory of the record.
        if (present(App::ClientProps::installDirectory)) {
            if (!storeProperty(
                    props.setInstallDirectory(request->getstring(App::ClientProps::installDirectory), tran)) ||
                !storeProperty(props.setInstallDirectorySet(1, tran)))
                return false;
        } else {
            std::string stored;
            if (props.getInstallDirectory(stored, tran) != 0)
                stored.clear();
            if (stored.empty() || stored == "N/A" || (upgradeFlags == 0 && m_pCache->IsBaseSelected())) {
                const std::string directory = client ? client->getstring(App::Client::installDirectory) : "";
                if (!storeProperty(props.setInstallDirectory(directory, tran)) ||
                    !storeProperty(props.setInstallDirectorySet(1, tran)))
                    return false;
            }
        }

        const int cpuCount = static_cast<int>(number(App::ClientProps::cpuCount));
        if (existed) {
            if (cpuCount != 0 && !storeProperty(props.setCPUCount(cpuCount, tran)))
                return false;
        } else if (!storeProperty(props.setCPUCount(cpuCount != 0 ? cpuCount : 1, tran))) {
            return false;
        }

        if (present(App::ClientProps::virtualDiscovered) &&
            !storeProperty(
                props.setVirtualServerDiscoveredClient(XmlUtils::IsVirtualDiscoveredClient(m_pRequestEntry), tran)))
            return false;
        if (present(App::ClientProps::miniSRMAgentClient) &&
            !storeProperty(props.setMiniSRMAgentClient(number(App::ClientProps::miniSRMAgentClient) != 0, tran)))
            return false;
        if (present(App::ClientProps::vmInstance)) {
            const std::string text = request->getstring(App::ClientProps::vmInstance);
            const std::size_t comma = text.find(',');
            if (!storeProperty(props.setVMInstance(text.substr(0, comma), tran)))
                return false;
            if (comma != std::string::npos && comma + 1 < text.size() &&
                !storeProperty(props.setVMInstanceUUID(text.substr(comma + 1), tran)))
                return false;
        }
        if (present(App::ClientProps::vmInstanceExtra) &&
            !storeProperty(props.setVMInstanceExtra(request->getstring(App::ClientProps::vmInstanceExtra), tran)))
            return false;
        if (present(App::ClientProps::vmInstanceId) &&
            !storeProperty(
                props.setVMInstanceID(static_cast<unsigned int>(number(App::ClientProps::vmInstanceId)), tran)))
            return false;
        if (present(App::ClientProps::extraTextA) &&
            !storeProperty(props.setExtraTextA(request->getstring(App::ClientProps::extraTextA), tran)))
            return false;
        if (present(App::ClientProps::extraTextB) &&
            !storeProperty(props.setExtraTextB(request->getstring(App::ClientProps::extraTextB), tran)))
            return false;

        if ((upgradeFlags & 2) != 0 && !storeProperty(props.setAccessControlCollection(false, tran)))
            return false;
        if (m_pCache->IsUnipressClient()) {
            if (!storeProperty(props.setUnipressClientFlag(1, tran)))
                return false;
        } else {
            int unipress = 0;
            if (props.getUnipressClientFlag(unipress, tran) == 0 && unipress == 1 &&
                !storeProperty(props.setUnipressClientFlag(0, tran)))
                return false;
        }

        if (m_pCache->IsBuiltinCertUsed() ||
            (clientId == NX_HUBNODE_CLIENT_ID && m_pCache->IsInstallRequestByInstaller() &&
             m_pCache->GetBasePackageIncluded() && !m_pCache->GetUpgradeMode())) {
            bool requested = false;
            if (XmlUtils::GetApplianceClient(m_pRequestEntry, requested) != 0)
                requested = false;
            bool stored = false;
            if (props.getApplianceClient(stored, tran) != 0)
                stored = false;
            if (requested != stored) {
                m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Updating appliance client flag for clientId [%d]",
                                    static_cast<int>(clientId));
                if (!storeProperty(props.setApplianceClient(requested, tran)))
                    return false;
            }
        }
    }

    // Versions.
    const int releaseId = m_pCache->GetClientReleaseId();
    const int previousReleaseId = m_pCache->GetClientPreviousReleaseId();
    if ((upgradeFlags & 2) != 0 && previousReleaseId < releaseId &&
        !storeProperty(props.setPreviousReleaseId(previousReleaseId, tran)))
        return false;
    std::string versionInfo;
    const int versionRc = props.getVersionInfo(versionInfo, tran);
    if (versionRc != 0 && versionRc != NX_APPMODEL_NOT_SET && !storeProperty(versionRc))
        return false;
    if (versionInfo.empty() && releaseId > 0) {
        std::string release;
        if (NxInstallManagerDBReader(tran).GetReleaseStringFromReleaseId(release, releaseId)) {
            if (!storeProperty(props.setVersionInfo(release, tran)))
                return false;
        } else {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to get release string for release ID [%d]", releaseId);
        }
    }

    NxInstallManagerDBWriter writer(tran);
    if (clientId > 0 && writer.UpdateStaticClientProperties(static_cast<int>(clientId)) != 0) {
        m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to update the client os and hardware info for client:[%d]",
                            static_cast<int>(clientId));
        return false;
    }
    if (m_pCache->IsBuiltinCertUsed()) {
        std::string gateway;
        XmlUtils::GetiNetworkGateway(m_pCache->GetClientSetup(), gateway);
        if (writer.UpdateNetworkGateway(static_cast<int>(clientId), gateway) != 0) {
            m_nxLog.LogMessageV(__func__, NX_LOG_ERROR, "Failed to update network gateway for client:[%d]",
                                static_cast<int>(clientId));
            return false;
        }
    }
    m_nxLog.LogMessageV(__func__, NX_LOG_INFO, "Successfully set client properties for %s.", clientName.c_str());
    return true;
}
