#pragma once
// Install-manager writes that the library does not make through its own
// table records. One object per use on the caller's transaction, which it
// never ends. Results: 0 success (outputs valid only then), 100 where a call
// says so, anything else an error code of the database layer.
#include <string>

class DBtran;
struct _SPVersion;
namespace NXInstallManager {
class ThirdPartyCU;
}

// Named operations for the fault-injection hook.
#define NXIM_OP_SWAP_APP_TYPE "NxInstallManagerDBWriter::SwapAppTypeInDB"
#define NXIM_OP_AGENT_RELEASE_UPGRADE "NxInstallManagerDBWriter::AgentReleaseUpgrade"
#define NXIM_OP_UPGRADE_VSA "NxInstallManagerDBWriter::upgradeVSAgent"
#define NXIM_OP_FAILOVER_SCG "NxInstallManagerDBWriter::CreateSCGForHNFailover"
#define NXIM_OP_HN_NAME "NxInstallManagerDBWriter::SetHNNameInAppOrbis"
#define NXIM_OP_SEARCH_SERVER_INFO "NxInstallManagerDBWriter::AddTQ4SearchServerCoreInfo"
#define NXIM_OP_INDEXING_V2 "NxInstallManagerDBWriter::SetIndexingV2Prop"
#define NXIM_OP_FAILOVER_SCHEDULES "NxInstallManagerDBWriter::CreateDefaultSchedulesForFailover"
#define NXIM_OP_UNIPRESS_OWNER "NxInstallManagerDBWriter::setUnipressOwner"
#define NXIM_OP_LAPTOP_OWNER "NxInstallManagerDBWriter::setLaptopOwnerForClient"
#define NXIM_OP_LAPTOP_DESCRIPTION "NxInstallManagerDBWriter::setLaptopDescription"
#define NXIM_OP_STATIC_CLIENT_PROPS "NxInstallManagerDBWriter::UpdateStaticClientProperties"
#define NXIM_OP_NETWORK_GATEWAY "NxInstallManagerDBWriter::UpdateNetworkGateway"
#define NXIM_OP_SP_ADJUSTMENTS "NxInstallManagerDBWriter::ServicePackUpgradeAdjustments"
#define NXIM_OP_VERSION_STRING "NxInstallManagerDBWriter::UpdateVersionString"
#define NXIM_OP_SHARED_INSTALL_LOCATION "NxInstallManagerDBWriter::UpdateSharedInstallLocation"
#define NXIM_OP_THIRD_PARTY_PATCHES "NxInstallManagerDBWriter::UpdateThirdPartyPatches"
#define NXIM_OP_CLIENT_ACCESS_CONTROL "NxInstallManagerDBWriter::UpdateClientAccessControl"
#define NXIM_OP_FAILOVER_CLIENT "NxInstallManagerDBWriter::CreateFailoverHNClient"
#define NXIM_OP_NETWORK_PROXY_ROLE "NxInstallManagerDBWriter::setNetworkProxyRole"
#define NXIM_OP_CLEAN_PACKAGES_UPGRADE "NxInstallManagerDBWriter::CleanPackagesDuringUpgrade"
// The client property that gives a client the network-proxy role.
inline constexpr const char* NXIM_PROP_NETWORK_PROXY = "Network Proxy";
#define NXIM_OP_VM_CLIENT_GUID "NxInstallManagerDBWriter::UpdateClientGUIDForVirtualClient"
#define NXIM_OP_ATTACH_MA_USER_GROUPS "NxInstallManagerDBWriter::AttachUserGrpstoMABeingInstalled"

// Client properties of the patch and install records.
inline constexpr const char* NXIM_PROP_NETWORK_GATEWAY = "Network Gateway";
inline constexpr const char* NXIM_PROP_SERVICE_PACK = "Service Pack";
inline constexpr const char* NXIM_PROP_PREVIOUS_SERVICE_PACK = "Previous Service Pack";
inline constexpr const char* NXIM_PROP_VERSION_STRING = "Version String";
inline constexpr const char* NXIM_PROP_SHARED_INSTALL = "Shared Install Location";
inline constexpr const char* NXIM_PROP_SHARED_INSTALL_PATH = "Shared Install Location Path";
#define NXIM_OP_DECONFIG_PACKAGE_UNINSTALL "NxInstallManagerDBWriter::DeconfigForPackageUninstall"

// The client group that holds the Hubnode and its failover Hubnode clients.
inline constexpr const char* NXIM_FAILOVER_GROUP_NAME = "Hubnode Failover";
// The agent property that switches the agent to the second indexing version.
inline constexpr const char* NXIM_AGENT_PROP_INDEXING_V2 = "Indexing V2";
// The agent properties that hold the release and build an agent was last
// upgraded to.
inline constexpr const char* NXIM_AGENT_PROP_RELEASE = "Release Id";
inline constexpr const char* NXIM_AGENT_PROP_BUILD = "Build Id";
// The client property that marks a virtual-server agent as upgraded.
inline constexpr const char* NXIM_PROP_VSA_UPGRADED = "VSA Agent Upgraded";
// The default scheduled events of a failover Hubnode client: name and kind.
inline constexpr const char* NXIM_FAILOVER_SCHEDULES[][2] = {
    {"Failover Hubnode Database Backup", "Backup"},
    {"Failover Hubnode Data Aging", "Data Aging"},
};

// Web sites, consoles and services of packages.
#define NXIM_OP_WEB_CONSOLE_URL "NxInstallManagerDBWriter::UpdateWebConsoleURL"
#define NXIM_OP_TPPM "NxInstallManagerDBWriter::SetTPPMForClient"
#define NXIM_OP_METRICS_PROP "NxInstallManagerDBWriter::RemoveMetricsReportingProp"
#define NXIM_OP_UNIPRESS_REMOTE_CACHE "NxInstallManagerDBWriter::setRemoteCacheForUnipressServer"
#define NXIM_OP_CLOUD_ANALYTICS_SCG "NxInstallManagerDBWriter::CreateSCGForCloudAnalytics"
// The global parameter that holds the domain's web console URL.
inline constexpr const char* NXIM_GP_WEB_CONSOLE_URL = "WebConsoleUrl";
// The client property of the web search server's port mapping.
inline constexpr const char* NXIM_PROP_TPPM_WEB_SITE_PORT = "TPPM Web Site Port";
// The client property that marks a client as a metrics reporting server.
inline constexpr const char* NXIM_PROP_METRICS_REPORTING = "Metrics Reporting Server";
// The client properties of a bare-metal recovery server's remote cache.
inline constexpr const char* NXIM_PROP_REMOTE_CACHE_PATH = "Unipress Remote Cache Path";
inline constexpr const char* NXIM_PROP_REMOTE_CACHE_RELEASE = "Unipress Remote Cache Release";
inline constexpr const char* NXIM_PROP_REMOTE_CACHE_OS = "Unipress Remote Cache OS";
// Kinds of the cloud-analytics client groups and their names.
inline constexpr int NXIM_SCG_CLOUD_ANALYTICS = 6;
inline constexpr int NXIM_SCG_CONTENT_ANALYZER = 10;
inline constexpr const char* NXIM_SCG_CLOUD_ANALYTICS_NAME = "Cloud Analytics Clients";
inline constexpr const char* NXIM_SCG_CONTENT_ANALYZER_NAME = "Content Analyzer Clients";

// Client states after an install or uninstall.
#define NXIM_OP_SPECIAL_CLIENT_STATES "NxInstallManagerDBWriter::SetSpecialClientStates"
// Bit of APP_Client.specialClientFlags: no package is installed on the client.
inline constexpr long long NXIM_SPECIAL_CLIENT_NO_PACKAGES = 0x2;

class NxInstallManagerDBWriter {
public:
    explicit NxInstallManagerDBWriter(DBtran* tran = nullptr) : m_tran(tran) {}

    // Moves the client's agent of the old application type, and its
    // instances, to the new one; 100 when the client has neither of the old
    // type.
    int SwapAppTypeInDB(int clientId, int oldAppTypeId, int newAppTypeId);
    // Records the release and build the client's agent of the application
    // type is upgraded to (agent properties); 100 when the client has no
    // such agent. The
    // previous release and build and the virtual-client flag are accepted
    // for the callers.
    int AgentReleaseUpgrade(const int& clientId, const int& appTypeId, const int& previousReleaseId,
                            const int& releaseId, const int& previousBuildId, const int& buildId,
                            const bool& virtualClient);
    // Marks the client's virtual-server agent as upgraded (a client
    // property).
    int upgradeVSAgent(unsigned long clientId);
    // Puts the failover Hubnode client, with the Hubnode's own client, into
    // the failover client group (created when absent). The group's id, or a
    // negative value on failure (the database layer's code negated).
    int CreateSCGForHNFailover(int clientId);
    // Records the name as the Hubnode name of this Hubnode's domain (id 2);
    // 100 when the domain has no row.
    int SetHNNameInAppOrbis(const std::string& hubnodeName);
    // Records (or replaces) the search server's core information: its
    // domain, cloud and administration URL.
    int AddTQ4SearchServerCoreInfo(int orbisId, int clientId, int cloudId, std::string adminURL);
    // Switches the agent of the application type on the named client to the
    // second indexing version (an agent property); 100 when the client has
    // no such agent.
    int SetIndexingV2Prop(const std::string& clientName, int appTypeId);

    // Creates the default scheduled events of a failover Hubnode client (a
    // soft-deleted one comes back); events it has already are kept.
    int CreateDefaultSchedulesForFailover(unsigned long clientId);
    // The client restored from the source client gets the source's owners;
    // a source without owners passes on the requesting owner (`owner`, user
    // id 0). False when the owners cannot be recorded.
    bool setUnipressOwner(const std::string& owner, unsigned long sourceClientId, unsigned long clientId);
    // Records the user (`userId`, account text `owner`) as an owner of the
    // client; with `replace` the client's other owners are removed first.
    // False when the owner cannot be recorded.
    bool setLaptopOwnerForClient(unsigned long clientId, const std::string& owner, int userId, bool replace);
    // Describes the client as the user's: its description becomes the
    // user's account ("domain/user" or the user name). 100 for an unknown
    // user or client.
    int setLaptopDescription(unsigned long clientId, int userId);

    // ---- Install and patch records of a client
    // Copies the client's operating system and hardware (its row's
    // operating system, its "KEL OS Info", "CPU Count" and "Machine Byte
    // Order" properties) into its static information; 100 for an unknown
    // client.
    int UpdateStaticClientProperties(int clientId);
    // Records the network gateway the client reaches the Hubnode through.
    int UpdateNetworkGateway(int clientId, const std::string& gateway);
    // Records the client's service pack; when it changes, the one before is
    // kept as the previous service pack. Client 0 (not yet identified) has
    // nothing to adjust.
    int ServicePackUpgradeAdjustments(const int& clientId, const _SPVersion& servicePack);
    // Records the client's version string: its release and the highest
    // service pack of its packages ("11 SP32", "11 SP32.4"). The physical
    // client is accepted for the callers.
    int UpdateVersionString(int clientId, int physicalClientId);
    // Records whether the client's installation is in a shared location, and
    // the location.
    int UpdateSharedInstallLocation(int clientId, bool shared, const char* path);
    // Keeps one third-party update record the client reports, whole.
    int UpdateThirdPartyPatches(int clientId, NXInstallManager::ThirdPartyCU* record);
    // Lets the client act for the source client (kept when it may already).
    int UpdateClientAccessControl(unsigned long clientId, unsigned long sourceClientId);
    // ---- Client states after an install or uninstall
    // Records the client's special states from its installed packages: bit
    // NXIM_SPECIAL_CLIENT_NO_PACKAGES of its special flags is set when no
    // package is installed on it, cleared otherwise; 100 for an unknown
    // client.
    int SetSpecialClientStates(unsigned long clientId);
    // ---- Package uninstall
    // Removes what the client keeps of the package besides its installed-
    // package rows: its per-client package flags. 0 also when there are none.
    int DeconfigForPackageUninstall(int clientId, int packageId);
    // ---- Install sequence
    // Creates the client record of a failover Hubnode from a client entry's
    // XML (NXInstallManager::ClientsComposition): its names, port, release
    // and failover instance, talking to `hubnodeName`. 0 with the new id in
    // `newClientId`; NXDB_E_FORMAT when the text is no such entry or names
    // no client; else the database layer's code.
    int CreateFailoverHNClient(const std::string& xml, const std::string& hubnodeName, int& newClientId);
    // Gives the client the network-proxy role (a client property). 1 on
    // success, else the database layer's code negated.
    int setNetworkProxyRole(int clientId);
    // Removes the client's installed-package rows before an upgrade writes
    // them anew; 0 also when it had none.
    int CleanPackagesDuringUpgrade(const int& clientId);
    // ---- Virtual machines discovered in bulk
    // `xml` is a client-setup request of discovered virtual machines: for
    // each entry that carries a VM GUID (ClientProps vmGuid), the client it
    // stands for (its client id when above 0, else the live client of its
    // client name) records that GUID (ClientProperties::kVMGuid). An entry
    // whose client does not exist is skipped. The codec's error when the
    // text does not parse, or the first failed read or write.
    int UpdateClientGUIDForVirtualClient(const std::string& xml);
    // ---- Media agents
    // Attaches user groups to the media agent being installed (table
    // MM_MediaAgentUserGroup): every group the user is a member of (a user
    // id above 0), and every group of the enabled company whose authcode
    // `organizationAuthCode` is (NXFindCompanyByAuthcode). An authcode that
    // is empty or names no enabled company adds no group; groups already
    // attached stay once. 0, also when there was no group to attach, or the
    // database layer's code with nothing attached. The authcode is a secret:
    // this copy of it is wiped before the call returns, and it is never
    // logged or stored.
    int AttachUserGrpstoMABeingInstalled(const int& clientId, const int& userId, std::string organizationAuthCode);

    // ---- Web sites, consoles and services of packages
    // Records the URL as the domain's web console URL (a global parameter).
    // The caller decides whether the URL may be written.
    int UpdateWebConsoleURL(const std::string& url);
    // Records the web search server's web site port as the client's port
    // mapping.
    int SetTPPMForClient(int clientId, int webSitePort);
    // Removes the client's metrics-reporting mark; 0 also when it has none.
    int RemoveMetricsReportingProp(int clientId);
    // With `enable`, records the bare-metal recovery server's remote cache
    // path, the client's release and its KEL operating system; without, the
    // client's remote cache is removed (0 also when it had none).
    int setRemoteCacheForUnipressServer(int clientId, bool enable, const char* path, int releaseId, int kelOSId);
    // Creates the client group of the cloud-analytics kind (kept when it
    // exists): the group's id, or a negative value on failure.
    int CreateSCGForCloudAnalytics(int kind);

private:
    DBtran* m_tran;
};
