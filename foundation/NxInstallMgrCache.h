#pragma once
// The request cache: one object accompanies one client-setup request through
// its processing. It holds the request document, the transaction to read on,
// the facts of the client entry being processed, flags that the request
// processor, the client worker and the package handlers set for each other,
// the entry's error block, and answers worked out on first use and then kept
// (the lazy members: -1 until worked out).
//
// ClearClientSettings prepares the cache for the next client entry: the
// members whose reset value is not NXCacheKeep in NXCACHE_MEMBERS start
// again, so that nothing of one entry (its identity, its lazy answers)
// answers for the next. The rest belongs to the request. Besides the
// entry's flags and lazy answers, these start again for a reason each:
// - the client name, host name and GUID: they are the entry's identity (a
//   push-install job, an authcode or a GUID answers for the entry that names
//   it), and the client worker takes the recorded host name only while the
//   cache has none;
// - the previous release id: a client not yet recorded has none, and its
//   install is told from an upgrade or downgrade by exactly that;
// - the build string: the identity check takes the recorded build as the
//   entry's own only while the cache has no build string;
// - the physical client id: package rows of a virtual client and its
//   virtual-to-physical map entry use it, so a client whose physical node
//   was not looked up must not get another entry's.
// The release string and id, the build ids, the previous build string and
// the physical client's name are set by every entry that reads them and keep
// their value.
//
// One cache is used by one thread at a time. The static members (Hubnode
// names, Orbis id) are shared by every cache of the process and safe to use
// from concurrent requests.
//
// A plain member is one line in NXCACHE_MEMBERS; a plain accessor of it is
// one line in NXCACHE_GETTERS, NXCACHE_SETTERS or NXCACHE_TRUE_SETTERS.
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/NXInstallLog.h"
#include "platform/imdb/SPVersion.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

class DBtran;

// Bits of the client upgrade flags.
enum ClientUpgradeFlags : int {
    CLIENT_UPGRADE_REQUESTED = 0x1, // upgrade asked for by the request
    CLIENT_UPGRADE_NEWER = 0x2,     // release or build newer than the installed ones
};

// Bits of the client reinstall flags.
enum ClientReinstallFlags : int {
    CLIENT_REINSTALL_LAPTOP_OWNER = 0x1, // existing laptop, by its owner or with a valid authcode
    CLIENT_REINSTALL_LAPTOP_NO_OWNER = 0x2,
    CLIENT_REINSTALL_NEW_NAME = 0x4, // the existing client took a new name: a new record is created
    CLIENT_REINSTALL_BY_NAME = 0x8,  // looked up by name, no reinstall decided
};

// Answer of GetClientConfigureStateChange.
enum ClientConfigureStateChange : int {
    CLIENT_DECONFIGURE = 0,
    CLIENT_CONFIGURE = 1,
    CLIENT_STATE_UNCHANGED = 2,
};

// One database package selected for a named client in the request.
struct ClientDBPackages {
    std::string clientName;
    int packageId = 0;
};

// Reset markers of NXCACHE_MEMBERS.
struct NXCacheKeep {};  // the member keeps its value from one client entry to the next
struct NXCacheEmpty {}; // the container is emptied

template <class T, class V>
void nxcacheReset(T& member, const V& value)
{
    member = value;
}
template <class T>
void nxcacheReset(T&, NXCacheKeep)
{
}
template <class T>
void nxcacheReset(T& member, NXCacheEmpty)
{
    member.clear();
}

// M(type, member, value after construction, value after ClearClientSettings)
// clang-format off
#define NXCACHE_MEMBERS(M) \
    M(int,                 m_nRequestType,                  0,              NXCacheKeep{}) \
    M(int,                 m_nUserId,                       0,              NXCacheKeep{}) \
    M(int,                 m_nClientOperation,              -1,             NXCacheKeep{}) \
    M(unsigned long,       m_nClientIndex,                  0,              NXCacheKeep{}) \
    M(std::string,         m_sInstanceName,                 "",             NXCacheKeep{}) \
    M(std::string,         m_sClientName,                   "",             "") \
    M(std::string,         m_sClientHostName,               "",             "") \
    M(std::string,         m_sClientGUID,                   "",             "") \
    M(unsigned long,       m_nClientGUIDOwner,              0,              0) \
    M(std::string,         m_sHubnodeGUID,                  "",             NXCacheKeep{}) \
    M(unsigned long,       m_nClientId,                     0,              0) \
    M(unsigned long,       m_nPhysicalClientId,             0,              0) \
    M(int,                 m_nClientPreviousKELOSId,        0,              0) \
    M(int,                 m_nClientKELOSId,                0,              NXCacheKeep{}) \
    M(int,                 m_nClientReleaseId,              0,              NXCacheKeep{}) \
    M(int,                 m_nClientPreviousReleaseId,      0,              0) \
    M(int,                 m_nClientBuildId,                0,              NXCacheKeep{}) \
    M(int,                 m_nClientPreviousBuildId,        0,              NXCacheKeep{}) \
    M(std::string,         m_sPreviousBuild,                "",             NXCacheKeep{}) \
    M(std::string,         m_sRelease,                      "",             NXCacheKeep{}) \
    M(std::string,         m_sBuild,                        "",             "") \
    M(std::string,         m_sInstallDir,                   "",             NXCacheKeep{}) \
    M(std::string,         m_sPhysicalClientName,           "",             NXCacheKeep{}) \
    M(std::string,         m_sAuthUser,                     "",             NXCacheKeep{}) \
    M(std::string,         m_sAuthDomain,                   "",             NXCacheKeep{}) \
    M(std::string,         m_sClientDisplayName,            "",             NXCacheKeep{}) \
    M(std::string,         m_sNewName,                      "",             NXCacheKeep{}) \
    M(bool,                m_bOverrideClientInfo,           false,          false) \
    M(bool,                m_bOverrideClusterInfo,          false,          false) \
    M(bool,                m_bClientErrorSet,               false,          NXCacheKeep{}) \
    M(int,                 m_nAuthenticationEnabled,        -1,             NXCacheKeep{}) \
    M(int,                 m_nNoPkgNoBkpStatus,             -1,             -1) \
    M(bool,                m_bActivateUser,                 false,          false) \
    M(int,                 m_nReassociatedLaptopId,         -1,             -1) \
    M(bool,                m_bReassociatedLaptopUserCentric, false,         false) \
    M(bool,                m_bClientPreExist,               false,          false) \
    M(bool,                m_bRequesterAdmitted,            false,          false) \
    M(bool,                m_bCreatedForUnidentifiedPeer,   false,          false) \
    M(bool,                m_bNASClient,                    false,          false) \
    M(bool,                m_bVirtualServerDiscovered,      false,          false) \
    M(bool,                m_bMediaAgent,                   false,          NXCacheKeep{}) \
    M(bool,                m_bBaseSelected,                 false,          NXCacheKeep{}) \
    M(bool,                m_bHubnodeSelected,              false,          NXCacheKeep{}) \
    M(bool,                m_bUnInstallMode,                false,          NXCacheKeep{}) \
    M(bool,                m_bInstallMode,                  false,          NXCacheKeep{}) \
    M(bool,                m_bVirtual,                      false,          NXCacheKeep{}) \
    M(bool,                m_bVirtualInDB,                  false,          false) \
    M(bool,                m_bRemovePackage,                true,           NXCacheKeep{}) \
    M(bool,                m_bActivePhysicalClient,         false,          NXCacheKeep{}) \
    M(bool,                m_bLastPackage,                  false,          NXCacheKeep{}) \
    M(int,                 m_nClientUpgradeFlag,            0,              0) \
    M(bool,                m_bSRMServerInstalledOrSelected, false,          NXCacheKeep{}) \
    M(bool,                m_bIncludeDeconfiguredAgents,    false,          NXCacheKeep{}) \
    M(bool,                m_bMAInfoForClientDeconfig,      false,          false) \
    M(bool,                m_bDisableLogging,               false,          NXCacheKeep{}) \
    M(bool,                m_bSharePointSTXUpgrade,         false,          false) \
    M(bool,                m_bFSDMSTXUpgrade,               false,          false) \
    M(bool,                m_bHNSyncupFlag,                 false,          NXCacheKeep{}) \
    M(bool,                m_bHNSyncupRequest,              false,          NXCacheKeep{}) \
    M(bool,                m_bPushJob,                      false,          false) \
    M(int,                 m_nClientReinstall,              0,              0) \
    M(bool,                m_bConfigFSAgent,                false,          NXCacheKeep{}) \
    M(bool,                m_bClientSPUpdate,               false,          false) \
    M(int,                 m_nLoginState,                   0,              NXCacheKeep{}) \
    M(int,                 m_nUserActivationEnabled,        -1,             NXCacheKeep{}) \
    M(int,                 m_nAuthcodeState,                -1,             NXCacheKeep{}) \
    M(std::string,         m_sAuthcode,                     "",             NXCacheKeep{}) \
    M(int,                 m_nConfigureStateChange,         -1,             -1) \
    M(int,                 m_nLinkedActiveHNClient,         -1,             -1) \
    M(int,                 m_nSourceClientId,               -1,             -1) \
    M(int,                 m_nDummyHNClient,                -1,             -1) \
    M(bool,                m_bSkipCreatingFSAgent,          false,          false) \
    M(int,                 m_nPackagesStillInstalled,       -1,             -1) \
    M(int,                 m_nSkipFSAgentCreationFromDB,    -1,             -1) \
    M(int,                 m_nClientSPId,                   -1,             -1) \
    M(unsigned long,       m_nClientFlags,                  0,              NXCacheKeep{}) \
    M(int,                 m_nXMLMessageId,                 0,              NXCacheKeep{}) \
    M(std::string,         m_sLogFileName,                  "NxInstallMgr", NXCacheKeep{}) \
    M(std::string,         m_sUserLoginError,               "",             NXCacheKeep{}) \
    M(bool,                m_bUserIdFailed,                 false,          NXCacheKeep{}) \
    M(NXCacheComponents,   m_vInputComponentInfo,           {},             NXCacheEmpty{}) \
    M(std::vector<unsigned long>, m_vAppIdsToAssociateToPlan, {},           NXCacheEmpty{}) \
    M(int,                 m_nStoragePolicyId,              0,              NXCacheKeep{}) \
    M(bool,                m_bUseExistingSP,                false,          NXCacheKeep{}) \
    M(int,                 m_nGlobalFilterValue,            -1,             NXCacheKeep{}) \
    M(int,                 m_nSubClientPolicyId,            0,              NXCacheKeep{}) \
    M(std::list<unsigned long>, m_clientGroupList,          {},             NXCacheEmpty{}) \
    M(DBtran*,             m_pDBTran,                       nullptr,        NXCacheKeep{}) \
    M(NXInstallManager::ClientAuthentication*, m_pClientAuthentication, nullptr, NXCacheKeep{}) \
    M(NXInstallManager::ClientSetup*, m_pClientSetup,       nullptr,        NXCacheKeep{}) \
    M(std::vector<ClientDBPackages>, m_vDBPackagesSelected, {},             NXCacheKeep{})

// G(result type, getter, member): returns the member (a copy for texts).
#define NXCACHE_GETTERS(G) \
    G(int,           GetRequestType,                        m_nRequestType) \
    G(int,           GetClientOperation,                    m_nClientOperation) \
    G(int,           GetClientKELOSId,                      m_nClientKELOSId) \
    G(int,           GetClientPreviousKELOSId,              m_nClientPreviousKELOSId) \
    G(int,           GetClientReleaseId,                    m_nClientReleaseId) \
    G(int,           GetClientPreviousReleaseId,            m_nClientPreviousReleaseId) \
    G(int,           GetClientBuildId,                      m_nClientBuildId) \
    G(int,           GetClientPreviousBuildId,              m_nClientPreviousBuildId) \
    G(int,           GetClientUpgradeFlag,                  m_nClientUpgradeFlag) \
    G(int,           GetClientReinstall,                    m_nClientReinstall) \
    G(int,           GetStoragePolicyId,                    m_nStoragePolicyId) \
    G(int,           GetSubClientPolicyId,                  m_nSubClientPolicyId) \
    G(int,           GetGlobalFilterValue,                  m_nGlobalFilterValue) \
    G(int,           GetXMLMessageId,                       m_nXMLMessageId) \
    G(unsigned long, GetClientId,                           m_nClientId) \
    G(unsigned long, GetClientIndex,                        m_nClientIndex) \
    G(unsigned long, GetPhysicalClientId,                   m_nPhysicalClientId) \
    G(std::string,   GetClientName,                         m_sClientName) \
    G(std::string,   GetClientHostName,                     m_sClientHostName) \
    G(std::string,   GetClientGUID,                         m_sClientGUID) \
    G(std::string,   GetHubnodeGUID,                        m_sHubnodeGUID) \
    G(std::string,   GetPelorusInstance,                    m_sInstanceName) \
    G(std::string,   GetPelorusRelease,                     m_sRelease) \
    G(std::string,   GetPelorusBuild,                       m_sBuild) \
    G(std::string,   GetPelorusInstallDir,                  m_sInstallDir) \
    G(std::string,   GetPhysicalClientName,                 m_sPhysicalClientName) \
    G(std::string,   GetClientAuthenticationUser,           m_sAuthUser) \
    G(std::string,   GetClientAuthenticationDomain,         m_sAuthDomain) \
    G(std::string,   GetClientDisplayName,                  m_sClientDisplayName) \
    G(std::string,   GetNewName,                            m_sNewName) \
    G(std::string,   GetLogFileName,                        m_sLogFileName) \
    G(bool,          GetUnInstallMode,                      m_bUnInstallMode) \
    G(bool,          GetInstallMode,                        m_bInstallMode) \
    G(bool,          GetVirtualFlag,                        m_bVirtual) \
    G(bool,          GetVirtualFlagFromDB,                  m_bVirtualInDB) \
    G(bool,          GetRemovePackage,                      m_bRemovePackage) \
    G(bool,          IsActivePhysicalClient,                m_bActivePhysicalClient) \
    G(bool,          IsLastPackage,                         m_bLastPackage) \
    G(bool,          IsMediaAgent,                          m_bMediaAgent) \
    G(bool,          IsBaseSelected,                        m_bBaseSelected) \
    G(bool,          IsHubnodeSelected,                     m_bHubnodeSelected) \
    G(bool,          GetSRMServerInstalledOrSelected,       m_bSRMServerInstalledOrSelected) \
    G(bool,          GetSharePointSTXUpgradeFlag,           m_bSharePointSTXUpgrade) \
    G(bool,          GetFSDMSTXUpgradeFlag,                 m_bFSDMSTXUpgrade) \
    G(bool,          GetHNSyncupFlag,                       m_bHNSyncupFlag) \
    G(bool,          IsHNSyncupRequest,                     m_bHNSyncupRequest) \
    G(bool,          GetUseExistingSP,                      m_bUseExistingSP) \
    G(bool,          GetOverrideClientInfoFlag,             m_bOverrideClientInfo) \
    G(bool,          GetOverrideClusterInfoFlag,            m_bOverrideClusterInfo) \
    G(bool,          IsClientPreExist,                      m_bClientPreExist) \
    G(bool,          GetConfigFSAgent,                      m_bConfigFSAgent) \
    G(bool,          GetSkipCreatingFSAgent,                m_bSkipCreatingFSAgent) \
    G(bool,          isMAInfoForClientDeconfigOperationSet, m_bMAInfoForClientDeconfig) \
    G(bool,          GetClientSPUpdateFlag,                 m_bClientSPUpdate) \
    G(bool,          GetDisableLoggingFlag,                 m_bDisableLogging) \
    G(bool,          isClientErrorSet,                      m_bClientErrorSet) \
    G(bool,          IsNASClient,                           m_bNASClient) \
    G(bool,          IsVirtualServerDiscoveredClient,       m_bVirtualServerDiscovered) \
    G(bool,          IsClientCreatedForUnidentifiedPeer,    m_bCreatedForUnidentifiedPeer) \
    G(NXInstallManager::ClientSetup*, GetClientSetup,       m_pClientSetup) \
    G(DBtran*,       GetDBTran,                             m_pDBTran)

// S(argument type, setter, member): stores the argument (an int given for an
// unsigned long member is sign-extended).
#define NXCACHE_SETTERS(S) \
    S(const std::string&, SetClientName,                   m_sClientName) \
    S(const std::string&, SetClientHostName,               m_sClientHostName) \
    S(const std::string&, SetHubnodeGUID,                  m_sHubnodeGUID) \
    S(const std::string&, SetInstanceName,                 m_sInstanceName) \
    S(const std::string&, SetPelorusRelease,               m_sRelease) \
    S(const std::string&, SetInstallDirectory,             m_sInstallDir) \
    S(const std::string&, SetPhysicalClientName,           m_sPhysicalClientName) \
    S(const std::string&, SetClientDisplayName,            m_sClientDisplayName) \
    S(const std::string&, SetNewName,                      m_sNewName) \
    S(const std::string&, SetLogFileName,                  m_sLogFileName) \
    S(int,                SetRequestType,                  m_nRequestType) \
    S(int,                SetClientOperation,              m_nClientOperation) \
    S(int,                SetClientOSId,                   m_nClientKELOSId) \
    S(int,                SetClientPreviousOSId,           m_nClientPreviousKELOSId) \
    S(int,                SetClientReleaseId,              m_nClientReleaseId) \
    S(int,                SetClientPreviousReleaseId,      m_nClientPreviousReleaseId) \
    S(int,                SetStoragePolicyId,              m_nStoragePolicyId) \
    S(int,                SetSubClientPolicyId,            m_nSubClientPolicyId) \
    S(int,                SetGlobalFilterValue,            m_nGlobalFilterValue) \
    S(int,                SetClientId,                     m_nClientId) \
    S(int,                SetPhysicalClientId,             m_nPhysicalClientId) \
    S(unsigned long,      SetClientIndex,                  m_nClientIndex) \
    S(const int&,         SetXMLMessageId,                 m_nXMLMessageId) \
    S(bool,               SetUnInstallMode,                m_bUnInstallMode) \
    S(bool,               SetInstallMode,                  m_bInstallMode) \
    S(bool,               SetVirtualFlag,                  m_bVirtual) \
    S(bool,               SetVirtualFlagInDB,              m_bVirtualInDB) \
    S(bool,               SetRemovePackage,                m_bRemovePackage) \
    S(bool,               SetActivePhysicalClient,         m_bActivePhysicalClient) \
    S(bool,               SetLastPackage,                  m_bLastPackage) \
    S(bool,               SetMediaAgent,                   m_bMediaAgent) \
    S(bool,               SetBaseSelected,                 m_bBaseSelected) \
    S(bool,               SetHubnodeSelected,              m_bHubnodeSelected) \
    S(bool,               SetSRMServerInstalledOrSelected, m_bSRMServerInstalledOrSelected) \
    S(bool,               SetIncludeDeconfiguredAgents,    m_bIncludeDeconfiguredAgents) \
    S(bool,               SetSharePointSTXUpgradeFlag,     m_bSharePointSTXUpgrade) \
    S(bool,               SetFSDMSTXUpgradeFlag,           m_bFSDMSTXUpgrade) \
    S(bool,               SetHNSyncupFlag,                 m_bHNSyncupFlag) \
    S(bool,               SetHNSyncupRequest,              m_bHNSyncupRequest) \
    S(bool,               SetUseExistingSP,                m_bUseExistingSP) \
    S(bool,               SetDisableLoggingFlag,           m_bDisableLogging) \
    S(bool,               SetNASClient,                    m_bNASClient) \
    S(bool,               SetVirtualServerDiscoveredClient, m_bVirtualServerDiscovered) \
    S(DBtran*,            SetDBTran,                       m_pDBTran) \
    S(NXInstallManager::ClientSetup*, SetClientSetup,      m_pClientSetup)

// T(setter, member): sets the flag (no argument).
#define NXCACHE_TRUE_SETTERS(T) \
    T(SetOverrideClientInfoFlag,           m_bOverrideClientInfo) \
    T(SetOverrideClusterInfoFlag,          m_bOverrideClusterInfo) \
    T(SetClientPreExist,                   m_bClientPreExist) \
    T(SetConfigFSAgent,                    m_bConfigFSAgent) \
    T(SetSkipCreatingFSAgent,              m_bSkipCreatingFSAgent) \
    T(SetMAInfoForClientDeconfigOperation, m_bMAInfoForClientDeconfig) \
    T(SetClientSPUpdateFlag,               m_bClientSPUpdate) \
    T(SetActivateUserFlag,                 m_bActivateUser) \
    T(SetRequesterAdmittedForClient,       m_bRequesterAdmitted) \
    T(SetClientCreatedForUnidentifiedPeer, m_bCreatedForUnidentifiedPeer)
// clang-format on

class NXCache {
public:
    using NXCacheComponents = std::vector<NXInstallManager::PackageInformation>;

    NXCache();
    ~NXCache() = default;
    NXCache(const NXCache&) = delete;
    NXCache& operator=(const NXCache&) = delete;

    // Prepares the cache for the next client entry (see the reset column of
    // NXCACHE_MEMBERS); the error block is cleared first.
    void ClearClientSettings();

    // ---- Plain accessors
#define NXCACHE_GETTER(type, name, member)                                                                             \
    type name() const                                                                                                  \
    {                                                                                                                  \
        return member;                                                                                                 \
    }
#define NXCACHE_SETTER(type, name, member)                                                                             \
    void name(type value)                                                                                              \
    {                                                                                                                  \
        member = value;                                                                                                \
    }
#define NXCACHE_TRUE_SETTER(name, member)                                                                              \
    void name()                                                                                                        \
    {                                                                                                                  \
        member = true;                                                                                                 \
    }
    NXCACHE_GETTERS(NXCACHE_GETTER)
    NXCACHE_SETTERS(NXCACHE_SETTER)
    NXCACHE_TRUE_SETTERS(NXCACHE_TRUE_SETTER)
#undef NXCACHE_GETTER
#undef NXCACHE_SETTER
#undef NXCACHE_TRUE_SETTER

    // A GUID given by the caller (not read from the database).
    void SetClientGUID(const std::string& guid);
    // Build strings: the number after "BUILD" becomes the build id, scaled
    // to four digits; the previous build id takes the first build id.
    void SetPelorusBuild(const std::string& build);
    void SetPelrusPreviousBuild(const std::string& build);
    // Bit sets: the argument is ORed in.
    void SetClientUpgradeFlag(int flag)
    {
        m_nClientUpgradeFlag |= flag;
    }
    void SetClientReinstall(int flag)
    {
        m_nClientReinstall |= flag;
    }
    bool IsNewClientCreated() const
    {
        return (m_nClientReinstall & (CLIENT_REINSTALL_BY_NAME | CLIENT_REINSTALL_NEW_NAME)) != 0;
    }
    void SetAllowDuplicateHostName(bool allow);
    bool GetAllowDuplicateHostName() const
    {
        return (m_nClientFlags & kAllowDuplicateHostName) != 0;
    }
    void SetHNHostNameMissing()
    {
        m_nClientFlags |= kHNHostNameMissing;
    }
    bool GetHNHostNameMissing() const
    {
        return (m_nClientFlags & kHNHostNameMissing) != 0;
    }
    // The Hubnode login's error text, or null when no login was attempted or
    // it left no text.
    const char* GetUserLoginError() const;
    // Whether the Hubnode login was answered without its password being
    // checked (its address in back-off, or a login that may not wait): a
    // refusal for want of a user then gives the login's own text.
    bool IsUserLoginNotChecked() const
    {
        return (m_nLoginState & kLoginNotChecked) != 0;
    }

    // ---- The requesting user
    // The user is worked out once per request from the user id the request
    // states, the owner of the push-install job that lists the client entry,
    // the login-required procedure, or the Hubnode login of the request's
    // account. For a request from a remote peer only the login (password or
    // session token) and a push-install job that lists the current entry
    // count: a stated user id or account name is no identity there. A user
    // taken from a push-install job answers for its entry only.
    //
    // Whether the Hubnode requires authentication for agent installs, or the
    // request asks for it (0 or 1); worked out once per request.
    int GetClientAuthenticationEnabled();
    void SetClientAuthenticationEnabled(bool enabled)
    {
        m_nAuthenticationEnabled = enabled ? 1 : 0;
    }
    // Takes the authentication block (the request's when `auth` is null) and
    // caches its user name and domain; with `resolveEmail` an e-mail address
    // as user name becomes the database login of that address.
    void SetClientAuthenticationInfo(NXInstallManager::ClientAuthentication* auth, bool resolveEmail);
    std::string GetXMLUserAuthAccount(NXInstallManager::ClientAuthentication* auth);
    // "domain/user" or the user name; with `pushJobFallback` the login of the
    // push-install job's user when no account is cached.
    std::string GetClientAuthUserAccount(bool pushJobFallback);
    // The push-install job's user for the current entry, or 0.
    int GetXMLPushJobUser();
    // Works out the user; false when no user could be established and the
    // request needed one. A false answer stays false for the request.
    bool SetUserID();
    int GetUserID(bool pushJobFallback);
    bool IsPushJob();
    bool IsUserIdRequiredRequest();
    bool IsUserActivationEnabled();

    // ---- Organization authcode
    // The request's authcode is validated with the Hubnode's request handler
    // once per request for the organization and, on demand, for the current
    // client entry (an answer for one entry does not carry over to the next).
    // The authcode is never logged.
    void ValidateOrganizationAuthcode(bool clientLevel);
    std::string GetAuthCode();
    bool IsValidAuthcodeSet();
    bool IsInvalidAuthcodeSet();
    bool IsValidClientAuthcodeSet();
    // Whether the authcode is valid for that client; when it is, the cache
    // keeps that client id, otherwise its client id and answer are restored.
    bool TestClientAuthCodeStatus(unsigned long clientId);

    // Objects held by value are handed out as pointers to the member.
    App::OperatingSystem* GetClientOperatingSystem()
    {
        return &m_clientOS;
    }
    void SetClientOperatingSystem(App::OperatingSystem os)
    {
        m_clientOS = std::move(os);
    }
    NXInstallManager::KELError* GetClientError()
    {
        return &m_clientError;
    }
    std::list<unsigned long>* GetClientGroupList()
    {
        return &m_clientGroupList;
    }
    void SetClientGroupList(const std::list<unsigned long>& groups)
    {
        m_clientGroupList = groups;
    }
    NXCacheComponents* GetInputComponentInfo()
    {
        return &m_vInputComponentInfo;
    }
    void SetInputComponentInfo(const NXCacheComponents& packages)
    {
        m_vInputComponentInfo = packages;
    }
    std::vector<unsigned long>* GetAppIdsToBeAssociatedToPlan()
    {
        return &m_vAppIdsToAssociateToPlan;
    }

    // ---- Process-wide facts
    // The Orbis id, asked of the platform until it is above 0 and then kept.
    static int GetOrbisId();
    // For tests: forgets the Orbis id kept, so that the next GetOrbisId asks
    // the configuration again.
    static void ForgetOrbisId();
    static void SetHubnodeName(const std::string& name);
    static std::string GetHubnodeName();
    static void SetHubnodeClientName(const std::string& name);
    static std::string GetHubnodeClientName();

    // ---- The client entry's error
    // Records an error unless one is recorded already; a warning (level 1)
    // gives way to a following error (level 2). Codes 0x40002ef and
    // 0x4000298 are never recorded.
    void SetClientError(long long code, const char* text, int level);
    void ClearClientError();

    // ---- Plain reads of the request
    bool GetRemoteClient();
    int GetLocaleID();
    std::int64_t GetJobID();
    int GetXMLUserID();
    bool GetUpgradeMode();
    bool GetRestoreOnlyAgentsMode();
    bool IsBuiltinCertUsed();
    bool IsClientInstallRequest();
    bool IsAutoRegisteredClient();
    bool IsAutoClusterConfig();
    bool IsUnipressClient();
    bool IsGUIRequest();
    bool GetInputXMLClientGUID(std::string& guid);
    void GetClientIDNameInXML(std::string& name, unsigned long& id);
    bool GetXMLClientSPVersion(_SPVersion& version);
    bool IsWindowsClientInXML();
    int GetUserActivationType(unsigned long& userCentric);

    // ---- Request classification
    bool GetRequestFromInstaller();
    bool IsClientUninstallMode();
    bool IsUninstallOperation();
    bool IsDBReadRequest();
    bool IsRequestByInstaller();
    bool IsInstallRequestByInstaller();
    bool IsUninstallRequestByInstaller();
    // Whether the request's own fields (request type, syncup, automatic
    // cluster configuration) mark it as one whose user capability is not
    // tested. A classification: it answers the same for every origin.
    bool IsUserCapabilityCheckSkipped();
    // Whether this request may skip the user check: the answer above for a
    // request built in-process or received on the local socket; false for a
    // request from a remote peer (its fields are not an identity) and for a
    // cache without a request. Every place that decides a skip asks this.
    bool MaySkipUserCheck();
    bool IsClientGUIDMatch();
    // Whether the requester is admitted for the current entry's client, so
    // that the client's stored secrets (its password and GUID) may go back
    // to it. A request built in-process or received on the local socket is;
    // a remote peer's only once the code that admits it for this entry (a
    // user with the right on the client, the client's own credential) or
    // that has just created or re-registered the client for it in this
    // request has said so with SetRequesterAdmittedForClient. The mark
    // belongs to the entry and starts again with the next one.
    bool IsRequesterAdmittedForClient() const
    {
        return !fromRemotePeer() || m_bRequesterAdmitted;
    }
    // IsClientCreatedForUnidentifiedPeer (set by the entry's trust check
    // with SetClientCreatedForUnidentifiedPeer): whether the entry creates
    // its client for a remote peer that nothing identified, that is no login
    // of the request's account or session token and no push-install job
    // that lists the entry. An authcode is the domain's permission to
    // install, not an identity; a new client has no credential yet. The
    // admitted mark above does not tell this apart: it is set for the
    // requester that creates the client too. A response pushed to such a
    // client goes only to the address its request came from, since the
    // client's host name is what that same request stated. The mark belongs
    // to the entry as well.
    // ---- Configuration retrieval
    // Whether the request came from a remote peer: such a requester is
    // admitted at most for the entry's own client, never for another one.
    bool IsRequestFromRemotePeer() const
    {
        return fromRemotePeer();
    }

    // ---- Client-entry questions
    bool IsLaptopBackupRole(bool fromDatabase);
    bool IsClientConfiguringAutoDiscoveredAgent();
    bool IsNewFailoverHNClient(bool strict);
    bool SkipDBPkgForFailoverHN(unsigned long packageId);

    // ---- Upgrade, patch-update and configure-state decisions
    bool IsClientUpgrade();
    bool IsClientReinstall();
    bool GetBasePackageIncluded();
    bool IsInstallRequestToUpdateSPVersion();
    // false only when the installed packages cannot be read.
    bool GetAdditionalPackagesForInstallation(std::vector<int>& packages);
    // 0 and the state (ClientConfigureStateChange); -6 when a package check
    // failed, or the code of a failed database read (state untouched).
    int GetClientConfigureStateChange(int& state);
    // The number of the client's packages the request does not name; -1 when
    // the cache has no client id or the installed packages cannot be read.
    int GetPackagesStillInstalledAfterUninstall();

    // ---- Per-client facts from the database
    bool UpdateClientNoPkgNoBkpStatus();
    bool IsClientNoPkgNoBkp();
    bool IsClientPkgAbsent();
    NxEntities::ClientEntity* GetReassociateLaptopInfo(unsigned long& clientId, bool& userCentric);
    int GetSourceClientId();
    int GetClientSPId();
    bool GetSkipFSAgentCreationFlagFromDB();
    bool IsDummyHNClient();
    int GetLinkedClientForActiveHN();
    void SetDBPackageSelected(std::string clientName, int packageId);
    bool IsDBPackageSelected(const char* clientName);
    bool IsNewDBPackageSelected();
    bool IsAdminCapabilityRequired(const char* clientName);
    unsigned long GetClientIdForPackageTbl(int packageId);
    void AddAppIdsToBeAssociatedToPlan(unsigned long appId, int upgradeOnly);

private:
    static constexpr unsigned long kAllowDuplicateHostName = 0x1;
    static constexpr unsigned long kHNHostNameMissing = 0x2;
    static constexpr int kLoginPushJobAsked = 0x1;
    static constexpr int kLoginHubnodeAttempted = 0x2;
    static constexpr int kLoginProcedureRun = 0x4;
    static constexpr int kLoginNotChecked = 0x8;
    // Authcode states.
    static constexpr int kAuthcodeNone = 0;
    static constexpr int kAuthcodeInvalid = 1;
    static constexpr int kAuthcodeValid = 2;
    static constexpr int kAuthcodeInvalidForClient = 3;
    static constexpr int kAuthcodeValidForClient = 4;

    // Whether the request came from a remote peer.
    bool fromRemotePeer() const;
    // The answer of SetUserID, kept when it is false.
    bool userIdResult(bool result);
    // The Hubnode login of the request's account (the last steps of SetUserID).
    bool loginToHubnode();

    // The current client entry, or null.
    NXInstallManager::ClientsComposition* currentEntry();
    // The current entry's package list: -1 when there is no such entry,
    // else 0 with the list (null when the entry has none).
    int entryPackages(CNMessageList*& packages);
    // The request's operation type; false when it is missing (logged under
    // `function` when one is given).
    bool requestOperation(int& operation, const char* function = nullptr);
    // The current entry's package list when it has packages; otherwise logs
    // why not under `function` and answers false.
    bool entryHasPackages(const char* function, CNMessageList*& packages);
    bool requestFlag(std::int64_t bit);
    bool entryHasFailoverHN();
    // The id of the client of that name; 0 when there is none or the read failed.
    unsigned long clientIdByName(const std::string& name);
    static void setBuild(const std::string& text, std::string& buildText, int& buildId);

#define NXCACHE_DECLARE_MEMBER(type, member, initial, reset) type member = initial;
    NXCACHE_MEMBERS(NXCACHE_DECLARE_MEMBER)
#undef NXCACHE_DECLARE_MEMBER
    App::OperatingSystem m_clientOS;
    NXInstallManager::KELError m_clientError;
    NXKelLog m_log{""};

    // A text shared by the caches of concurrent requests.
    class SharedText {
    public:
        void set(const std::string& text)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text = text;
        }
        std::string get()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_text;
        }

    private:
        std::mutex m_mutex;
        std::string m_text;
    };

    static SharedText s_hubnodeName;
    static SharedText s_hubnodeClientName;
    static std::atomic<int> m_nOrbisId;
};
