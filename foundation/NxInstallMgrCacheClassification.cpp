// The request cache: the client entry's error, plain reads of the request,
// and the questions that classify the request and its current entry.
#include "foundation/NxInstallMgrCache.h"

#include <algorithm>

#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallUtils.h"
#include "foundation/NXInstallXmlUtils.h"
#include "foundation/NXPackageIds.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/appmodel/NXHubnodeIds.h"

using NXInstallManager::KELError;

namespace {

constexpr std::int64_t kRequestFlagStrictFailover = NXInstallManager::REQUEST_FLAG_NEW_FAILOVER_CLIENT;
constexpr std::int64_t kAutoDiscoveredAgent = 3;

} // namespace

// ==== The client entry's error =======================================================

void NXCache::SetClientError(long long code, const char* text, int level)
{
    // These two codes return before the error slot is taken, so a later error can still be stored
    // as the first one.
    if (code == NX_MSG_PACKAGE_SETTINGS_NOT_APPLIED || code == NX_MSG_PACKAGE_STATUS_UNREADABLE)
        return;
    // The first error wins, except that an error may replace a warning. A warning followed by an
    // error ends with the error; a second error is then dropped, because the stored level is no
    // longer warning.
    const bool errorAfterWarning =
        m_clientError.getint64(KELError::errorLevel) == NXInstallManager::KEL_ERROR_LEVEL_WARNING &&
        level == NXInstallManager::KEL_ERROR_LEVEL_ERROR;
    // A dropped error is not logged here either, as the log call comes after this return.
    if (m_bClientErrorSet && !errorAfterWarning)
        return;
    m_clientError.setint64(KELError::errorCode, code);
    m_clientError.setstring(KELError::errorString, text ? text : "");
    m_clientError.setint64(KELError::errorLevel, level);
    m_bClientErrorSet = true;
    m_log.LogMessage(__func__, NX_LOG_ERROR, text ? text : "");
}

// Dropping the flag reopens the slot, so the next SetClientError stores its error whatever its
// level. The fields are reset as well, so that code reading m_clientError directly does not find
// the previous entry's values.
void NXCache::ClearClientError()
{
    m_clientError.setint64(KELError::errorCode, 0);
    m_clientError.setstring(KELError::errorString, "");
    m_clientError.setint64(KELError::errorLevel, NXInstallManager::KEL_ERROR_LEVEL_NONE);
    m_bClientErrorSet = false;
}

// ==== Plain reads of the request =====================================================

bool NXCache::GetRemoteClient()
{
    // A flag that cannot be read counts as not remote. IsRequestByInstaller then falls back to
    // comparing the first entry with the Hubnode.
    bool remote = false;
    return XmlUtils::GetRemoteClient(m_pClientSetup, remote) == 0 && remote;
}

// A result of 0 stands both for a failed read and for a stored 0; callers cannot tell them apart.
int NXCache::GetLocaleID()
{
    unsigned long locale = 0;
    return XmlUtils::GetlocaleID(m_pClientSetup, locale) == 0 ? static_cast<int>(locale) : 0;
}

std::int64_t NXCache::GetJobID()
{
    return XmlUtils::GetJobId(m_pClientSetup);
}

int NXCache::GetXMLUserID()
{
    unsigned long user = 0;
    return XmlUtils::GetUserID(m_pClientSetup, user) == 0 ? static_cast<int>(user) : 0;
}

// A failed read means no upgrade, and both IsClientUpgrade and IsInstallRequestToUpdateSPVersion
// then answer false.
bool NXCache::GetUpgradeMode()
{
    bool upgrade = false;
    return XmlUtils::GetUpgradeMode(m_pClientSetup, upgrade) == 0 && upgrade;
}

bool NXCache::GetRestoreOnlyAgentsMode()
{
    bool restoreOnly = false;
    return XmlUtils::GetRestoreOnlyAgentsMode(m_pClientSetup, restoreOnly) == 0 && restoreOnly;
}

bool NXCache::IsBuiltinCertUsed()
{
    return XmlUtils::IsBuiltinCertUsed(m_pClientSetup);
}

bool NXCache::IsClientInstallRequest()
{
    return XmlUtils::IsClientInstallRequest(m_pClientSetup);
}

bool NXCache::IsAutoRegisteredClient()
{
    return XmlUtils::IsAutoRegisteredClient(m_pClientSetup);
}

bool NXCache::IsAutoClusterConfig()
{
    return requestFlag(NXInstallManager::REQUEST_FLAG_AUTO_CLUSTER_CONFIG);
}

bool NXCache::IsUnipressClient()
{
    return requestFlag(NXInstallManager::REQUEST_FLAG_UNIPRESS_CLIENT);
}

bool NXCache::IsGUIRequest()
{
    return requestFlag(NXInstallManager::REQUEST_FLAG_GUI_REQUEST);
}

// Reads the entry selected by m_nClientIndex, so the index must already point at the wanted
// client. A false result means there is no GUID to compare, not that a comparison failed.
bool NXCache::GetInputXMLClientGUID(std::string& guid)
{
    return XmlUtils::GetClientGUID(m_pClientSetup, m_nClientIndex, guid) == 0;
}

void NXCache::GetClientIDNameInXML(std::string& name, unsigned long& id)
{
    // Both outputs are reset first so that no value of the caller's survives a failed read. The
    // two reads are independent: an entry may give a name and no ID, or the reverse.
    name.clear();
    id = 0;
    if (XmlUtils::GetClientName(m_pClientSetup, m_nClientIndex, name) != 0)
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "No client name is found from the input XML");
    if (XmlUtils::GetClientID(m_pClientSetup, m_nClientIndex, id) != 0)
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "No client ID is found from the input XML");
}

// An empty text counts as missing. The caller's version is left untouched whenever the answer is
// false.
bool NXCache::GetXMLClientSPVersion(_SPVersion& version)
{
    std::string sp;
    if (XmlUtils::GetClientSPVersion(m_pClientSetup, m_nClientIndex, sp) != 0 || sp.empty())
        return false;
    version.SetSPName(sp);
    return true;
}

// False covers an unreadable OS as well as another system; only the log tells the two apart.
bool NXCache::IsWindowsClientInXML()
{
    std::string osType, osSubType;
    if (XmlUtils::GetClientOS(m_pClientSetup, m_nClientIndex, osType, osSubType) != 0) {
        m_log.LogMessage(__func__, NX_LOG_ERROR, "Unable to get client OS Info from input XML");
        return false;
    }
    return FXString::MatchesNoCase(osType, "Windows");
}

// Answers 1 for a nonzero user-centric id and 2 otherwise. When the read fails userCentric keeps
// the caller's value; when the read gives 0 it is set to 0 and the answer is still 2.
int NXCache::GetUserActivationType(unsigned long& userCentric)
{
    unsigned long id = 0;
    if (XmlUtils::GetUserCentricClient(m_pClientSetup, m_nClientIndex, id) != 0)
        return 2;
    userCentric = id;
    return id != 0 ? 1 : 2;
}

// ==== Request classification =========================================================

bool NXCache::GetRequestFromInstaller()
{
    // This is a range test on the numeric order of the request types. A new type numbered between
    // the two ends would count as an installer request without a change here.
    return m_nRequestType >= NXInstallManager::RequestType_CLIENT_WITH_PACKAGES &&
           m_nRequestType <= NXInstallManager::RequestType_PRE_CONFIGURE;
}

// Goes by the operation already held in m_nClientOperation, while IsUninstallOperation below reads
// it from the request, so the two can only agree once the member has been set.
bool NXCache::IsClientUninstallMode()
{
    return m_nClientOperation == NXInstallManager::UNINSTALL_CLIENT ||
           m_nClientOperation == NXInstallManager::DECONFIGURE_MEDIA_AGENT ||
           m_nClientOperation == NXInstallManager::DECONFIGURE_CLIENT;
}

bool NXCache::IsUninstallOperation()
{
    int operation = 0;
    if (!requestOperation(operation, __func__))
        return false;
    // Every operation numbered between the two ends counts, so renumbering or inserting operations
    // changes this answer.
    return operation >= NXInstallManager::UNINSTALL_PACKAGES && operation <= NXInstallManager::DECONFIGURE_CLIENT;
}

bool NXCache::IsDBReadRequest()
{
    // An operation has to be listed here to count as read-only. One that is not listed or cannot
    // be read gives false, so a new read-only operation must be added by hand.
    static constexpr int kReadOnly[] = {
        NXInstallManager::CHECK_INSTALL_REQUIREMENTS,
        NXInstallManager::GET_CLIENT_CONFIG,
        NXInstallManager::GET_DEFAULT_XML,
        NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS,
        NXInstallManager::GET_CLIENT_LIST,
        NXInstallManager::GET_AUTO_REGISTER_CLIENT_INFO,
    };
    int operation = 0;
    if (!requestOperation(operation, __func__))
        return false;
    return std::find(std::begin(kReadOnly), std::end(kReadOnly), operation) != std::end(kReadOnly);
}

// Three gates must pass in turn: the sender is a remote client or the Hubnode, the operation is an
// install or its requirement check, and the entry has packages. An operation that cannot be read
// fails the second gate.
bool NXCache::IsRequestByInstaller()
{
    if (!GetRemoteClient()) {
        // A request that does not come from a remote client counts only when
        // its first entry is the Hubnode's own client.
        std::string name;
        // The id stays 0, which marks no client in this cache, when the name cannot be read; such
        // a request is then turned down below.
        unsigned long id = 0;
        if (XmlUtils::GetClientName(m_pClientSetup, 0, name) == 0)
            id = clientIdByName(name);
        if (id != NX_HUBNODE_CLIENT_ID) {
            m_log.LogMessage(__func__, NX_LOG_DEBUG, "The request is not sent by remote clients");
            return false;
        }
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "The request is sent by HN");
    }
    int operation = 0;
    if (!requestOperation(operation, __func__))
        return false;
    if (operation != NXInstallManager::INSTALL_CLIENT && operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "This is not an install request: [%d]", operation);
        return false;
    }
    // Only the presence of packages matters here; the list itself is not looked at.
    CNMessageList* packages = nullptr;
    if (!entryHasPackages(__func__, packages))
        return false;
    m_log.LogMessage(__func__, NX_LOG_DEBUG, "This is a request sent by installer");
    return true;
}

// IsRequestByInstaller lets two operations through, so ruling out the requirement check leaves
// INSTALL_CLIENT alone.
bool NXCache::IsInstallRequestByInstaller()
{
    int operation = 0;
    return IsRequestByInstaller() && requestOperation(operation) &&
           operation != NXInstallManager::CHECK_INSTALL_REQUIREMENTS;
}

// Unlike the install question, this one does not ask where the request came from; a matching
// client GUID is the evidence instead. Each case in which IsClientGUIDMatch skips its comparison
// therefore gives false here.
bool NXCache::IsUninstallRequestByInstaller()
{
    int operation = 0;
    if (!requestOperation(operation))
        return false;
    if (operation != NXInstallManager::UNINSTALL_PACKAGES && operation != NXInstallManager::UNINSTALL_CLIENT)
        return false;
    return IsClientGUIDMatch();
}

// One reason is enough. Through the negated range test, request types outside the installer range
// qualify by their type alone.
bool NXCache::IsUserCapabilityCheckSkipped()
{
    return m_nRequestType == NXInstallManager::RequestType_DB_UPGRADE ||
           m_nRequestType == NXInstallManager::RequestType_NXD_SYNC || IsHNSyncupRequest() ||
           !GetRequestFromInstaller() || IsAutoClusterConfig();
}

bool NXCache::MaySkipUserCheck()
{
    // The origin is settled first: without a message, or with one from a remote peer, the answer
    // is false whichever reason of IsUserCapabilityCheckSkipped would apply.
    if (!m_pClientSetup || m_pClientSetup->getOrigin() == CNMessageOrigin::RemotePeer)
        return false;
    return IsUserCapabilityCheckSkipped();
}

// True means the GUIDs were compared and are equal. False covers a mismatch and every skipped
// comparison, so a caller must not read it as proof of a wrong GUID.
bool NXCache::IsClientGUIDMatch()
{
    if (IsBuiltinCertUsed()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Skipped client GUID check for client install/reinstall requests");
        return false;
    }
    std::string requestGUID;
    if (!GetInputXMLClientGUID(requestGUID)) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Skipped client GUID check as no GUID set in XML");
        return false;
    }
    // This test has to come before the two steps below, since both the package check and the GUID
    // read look up m_nClientId.
    if (m_nClientId == 0) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Skipped client GUID check for fresh client configuration");
        return false;
    }
    if (IsNewDBPackageSelected()) {
        m_log.LogMessage(__func__, NX_LOG_DEBUG, "Skipped client GUID check for new DB package config");
        return false;
    }
    // A GUID read from the database answers only for the client it was read for.
    if (m_sClientGUID.empty() || (m_nClientGUIDOwner != 0 && m_nClientGUIDOwner != m_nClientId)) {
        // A kept GUID whose owner is 0 has no client recorded with it and is used as it stands.
        // With a GUID read for client 5 and the cache now on client 7, the row of 7 is read and
        // the owner becomes 7.
        std::string guid;
        NXClient client(m_nClientId);
        // A failed read stores an empty text, which makes the next call read again instead of
        // keeping the failure.
        m_sClientGUID = client.getGUIDStr(guid, m_pDBTran) == 0 ? guid : std::string();
        m_nClientGUIDOwner = m_nClientId;
    }
    if (m_sClientGUID == requestGUID) {
        m_log.LogMessageV(__func__, NX_LOG_DEBUG, "Found matching GUID for client [%d].",
                          static_cast<int>(m_nClientId));
        return true;
    }
    // The GUIDs are a client's credential: the log names neither.
    m_log.LogMessageV(__func__, NX_LOG_DEBUG, "GUID does not match. It is %s in XML and %s in DB.", "********",
                      m_sClientGUID.empty() ? "empty" : "********");
    return false;
}

// ==== Client-entry questions =========================================================

bool NXCache::IsLaptopBackupRole(bool fromDatabase)
{
    bool laptop = false;
    // With client id 0 there is no record to ask, so fromDatabase has no effect and the request's
    // own mark answers.
    if (fromDatabase && m_nClientId != 0) {
        // The mark is a property of the client's record, read directly: a
        // property row exists only for a recorded client (its key refers to
        // the client), so a client that is not recorded has no mark either,
        // without reading its row first.
        return ClientProperties(m_nClientId).isPersonalWorkstation(laptop, m_pDBTran) == 0 && laptop;
    }
    return XmlUtils::GetLaptopBackupRole(m_pClientSetup, m_nClientIndex, laptop) == 0 && laptop;
}

bool NXCache::IsClientConfiguringAutoDiscoveredAgent()
{
    using NXInstallManager::PackageInformation;
    // Looks at the packages already collected in m_vInputComponentInfo, so it answers false while
    // that list is empty. The isSet test keeps a package without the field from being judged by a
    // default value.
    return std::any_of(m_vInputComponentInfo.begin(), m_vInputComponentInfo.end(), [](const PackageInformation& p) {
        return p.isSet(PackageInformation::autoDiscovered) &&
               p.getint64(PackageInformation::autoDiscovered) == kAutoDiscoveredAgent;
    });
}

// The strict form asks for one more request flag. Both flags are tested before the entry itself is
// examined, so an entry with a failover Hubnode is not enough alone.
bool NXCache::IsNewFailoverHNClient(bool strict)
{
    if (!requestFlag(NXInstallManager::REQUEST_FLAG_BUILTIN_CERT))
        return false;
    if (strict && !requestFlag(kRequestFlagStrictFailover))
        return false;
    return entryHasFailoverHN();
}

// Packages other than database packages are never skipped here, and for them the entry is not
// examined at all.
bool NXCache::SkipDBPkgForFailoverHN(unsigned long packageId)
{
    return IsDBPackage(packageId) && entryHasFailoverHN();
}
