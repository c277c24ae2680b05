#pragma once
// The named properties of one client (table APP_ClientProp). Every call takes
// the caller's transaction last and never ends it. Getters: 0 and the value,
// NX_APPMODEL_NOT_SET (0x80001) when the client has no such property (the
// output is left as it was), or an error code whose text getErrorString
// gives. Setters write at once: 0, or an error code.
//
// A property is one line of NX_CLIENT_PROPERTIES: its type, getter, setter
// and stored name; a W line has no getter (the property is only written).
#include <string>
#include <utility>
#include <vector>

#include "platform/appmodel/NXAppModelResult.h"
#include "platform/appmodel/NXAppObjects.h"

class DBtran;

// clang-format off
#define NX_CLIENT_PROPERTIES(P, W) \
    P(bool,          isVirtualClient,              setVirtualClient,              "Virtual Client") \
    P(unsigned long, getCurrentPhysicalNode,       setCurrentPhysicalNode,        "Current Physical Node") \
    P(bool,          isUserCentricClient,          setUserCentricClient,          "User Centric Client") \
    P(int,           getActiveHNClient,            setActiveHNClient,             "Active Hubnode Client") \
    P(bool,          isPersonalWorkstation,        setPersonalWorkstation,        "Personal Workstation") \
    P(int,           getDummyHNAssociatedClient,   setDummyHNAssociatedClient,    "Dummy Hubnode Associated Client") \
    W(int,                                         setLinkedHNClient,             "Linked Hubnode Client") \
    W(int,                                         setHalvenportMailServerRole,   "Halvenport Mail Server Role") \
    P(int,           getWebServerForSearch,        setWebServerForSearch,         "Web Server For Search")

// The properties an install records (see also NX_CLIENT_INSTALL_TEXT_PROPERTIES).
#define NX_CLIENT_INSTALL_PROPERTIES(P, W) \
    P(int,           getMachineByteOrder,          setMachineByteOrder,           "Machine Byte Order") \
    P(int,           getBinarySetID,               setBinarySetID,                "Binary Set Id") \
    W(int,                                         setNoPhysicalMachinePresent,   "No Physical Machine Present") \
    W(int,                                         setClientEncryptionSettings,   "Client Encryption Settings") \
    W(int,                                         setInstallDirectorySet,        "Install Directory Set") \
    P(int,           getCPUCount,                  setCPUCount,                   "CPU Count") \
    P(bool,          isVirtualServerDiscoveredClient, setVirtualServerDiscoveredClient, "Virtual Server Discovered Client") \
    P(bool,          isMiniSRMAgentClient,         setMiniSRMAgentClient,         "Mini SRM Agent Client") \
    W(unsigned int,                                setVMInstanceID,               "VM Instance Id") \
    W(bool,                                        setAccessControlCollection,    "Access Control Collection") \
    P(int,           getUnipressClientFlag,        setUnipressClientFlag,         "Unipress Client") \
    P(bool,          getApplianceClient,           setApplianceClient,            "Appliance Client") \
    P(int,           getPreviousReleaseId,         setPreviousReleaseId,          "Previous Release Id") \
    W(int,                                         setLZOCompression,             "LZO Compression") \
    P(int,           getInstalledPlatforms,        setInstalledPlatforms,         "Installed Platforms")

// Text properties an install records. The job-results account's password
// is kept in the stored (encrypted) form the request carries.
#define NX_CLIENT_INSTALL_TEXT_PROPERTIES(P, W) \
    W(                               setKelOSDetails,               "KEL OS Details") \
    P(getKelOSInfo,                  setKelOSInfo,                  "KEL OS Info") \
    P(getJobResultsDirUserName,      setJobResultsDirUserName,      "Job Results Dir User Name") \
    P(getJobResultsDirUserPassword,  setJobResultsDirUserPassword,  "Job Results Dir User Password") \
    P(getHostName,                   setHostName,                   "Host Name") \
    P(getPelorusInstanceName,        setPelorusInstanceName,        "Instance Name") \
    P(getPelorusBuild,               setPelorusBuild,               "Build") \
    P(getInstallDirectory,           setInstallDirectory,           "Install Directory") \
    P(getVMInstance,                 setVMInstance,                 "VM Instance") \
    W(                               setVMInstanceUUID,             "VM Instance UUID") \
    P(getVMInstanceExtra,            setVMInstanceExtra,            "VM Instance Extra") \
    W(                               setExtraTextA,                 "Extra Text A") \
    W(                               setExtraTextB,                 "Extra Text B") \
    P(getVersionInfo,                setVersionInfo,                "Version Info") \
    W(                               setCustomRolesProp,            "Custom Roles")

// The properties by which a web search client or a web console names the
// client of its web search server and of its file cache server.
inline constexpr const char* NX_PROP_WEB_SEARCH_CLIENT_SERVER_ID = "Web Search Client Web Server Client Id";
inline constexpr const char* NX_PROP_WEB_CONSOLE_SERVER_ID = "Web Console Web Server Client Id";
inline constexpr const char* NX_PROP_WEB_CONSOLE_FILE_CACHE_ID = "Web Console File Cache Server Client Id";

// Web sites, consoles and services that packages install on the client: the
// ids of the server clients they work with and their ports.
#define NX_CLIENT_WEB_PROPERTIES(P, W) \
    P(int,            getAdminConsoleWebServerClientId, setAdminConsoleWebServerClientId, "Admin Console Web Server Client Id") \
    P(int,            getAdminConsolePort,              setAdminConsolePort,              "Admin Console Port") \
    W(int,                                              setWebServerClientId,             NX_PROP_WEB_CONSOLE_SERVER_ID) \
    W(int,                                              setFileCacheWebServerClientId,    NX_PROP_WEB_CONSOLE_FILE_CACHE_ID) \
    P(int,            getWebConsolePort,                setWebConsolePort,                "Web Console Port") \
    W(int,                                              setTQ4ClientWebServiceClientId,   NX_PROP_WEB_SEARCH_CLIENT_SERVER_ID) \
    P(int,            getTQ4ClientWebSearchClientPort,  setTQ4ClientWebSearchClientPort,  "Web Search Client Port") \
    P(unsigned short, getTQ4WebClientApachePortNumber,  setTQ4WebClientApachePortNumber,  "Web Search Client Apache Port") \
    P(int,            getTQ4WebServiceWebSitePort,      setTQ4WebServiceWebSitePort,      "Web Search Server Web Site Port") \
    P(unsigned short, getTQ4WebServiceApachePortNumber, setTQ4WebServiceApachePortNumber, "Web Search Server Apache Port") \
    P(int,            getFileCacheWebServicePort,       setFileCacheWebServicePort,       "File Cache Server Web Service Port") \
    P(unsigned short, getObjSrvWebServicePort,          setObjSrvWebServicePort,          "Object Server Web Service Port") \
    W(int,                                              setClinicalArchivingPort,         "Clinical Archiving Port") \
    W(int,                                              setIndexGatewayWebSitePort,       "Index Gateway Web Site Port")

// Their URLs and web aliases, and the settings of service packages. The
// document database's access value is kept in the stored (encrypted) form
// the request carries.
#define NX_CLIENT_WEB_TEXT_PROPERTIES(P, W) \
    P(getAdminConsoleURL,                setAdminConsoleURL,                "Admin Console URL") \
    P(getWebURL,                         setWebURL,                         "Web Console Web URL") \
    P(getWebConsoleURL,                  setWebConsoleURL,                  "Web Console URL") \
    P(getAdminURL,                       setAdminURL,                       "Web Search Client Admin URL") \
    P(getComplianceSearchURL,            setComplianceSearchURL,            "Web Search Client Compliance Search URL") \
    P(getEndUserSearchURL,               setEndUserSearchURL,               "Web Search Client End User Search URL") \
    P(getTQ4WebServiceSearchSvcWebAlias, setTQ4WebServiceSearchSvcWebAlias, "Web Search Server Search Service Web Alias") \
    P(getTQ4WebServiceXMLviewWebAlias,   setTQ4WebServiceXMLviewWebAlias,   "Web Search Server XML View Web Alias") \
    P(getFileCacheWebServiceAlias,       setFileCacheWebServiceAlias,       "File Cache Server Web Service Alias") \
    P(getObjSrvWebServiceURL,            setObjSrvWebServiceURL,            "Object Server Web Service URL") \
    W(                                   setIndexGatewaySearchWebAlias,     "Index Gateway Search Web Alias") \
    W(                                   setMessageQueueConfig,             "Message Queue Config") \
    W(                                   setMongoDBInstance,                "Document Database Instance") \
    W(                                   setMongoDBAccess,                  "Document Database Access") \
    W(                                   setMongoDBPort,                    "Document Database Port")
// clang-format on

// Named operations for the fault-injection hook.
#define NXAM_OP_CLIENT_PROP_GET "ClientProperties::get"
#define NXAM_OP_CLIENT_PROP_SET "ClientProperties::set"

// Kinds of a client property of a property list (ApplProperty's type): a
// text, or a whole number kept in decimal.
enum NXApplPropertyKind : int {
    NX_APPL_PROPERTY_TEXT = 1,
    NX_APPL_PROPERTY_NUMBER = 7,
};

class ClientProperties {
public:
    explicit ClientProperties(unsigned long clientId) : m_clientId(clientId) {}

#define NX_CLIENT_PROPERTY_SETTER(type, setter, name)                                                                  \
    int setter(type value, DBtran* tran)                                                                               \
    {                                                                                                                  \
        return set(name, std::to_string(value), tran);                                                                 \
    }
#define NX_CLIENT_PROPERTY_CALLS(type, getter, setter, name)                                                           \
    int getter(type& value, DBtran* tran)                                                                              \
    {                                                                                                                  \
        return getNumber(name, value, tran);                                                                           \
    }                                                                                                                  \
    NX_CLIENT_PROPERTY_SETTER(type, setter, name)
    NX_CLIENT_PROPERTIES(NX_CLIENT_PROPERTY_CALLS, NX_CLIENT_PROPERTY_SETTER)

    // The instance of the failover Hubnode that runs on the client.
    int getFailoverHNInstance(std::string& instance, DBtran* tran)
    {
        return get(kFailoverHNInstance, instance, tran);
    }
    int setFailoverHNInstance(const std::string& instance, DBtran* tran)
    {
        return set(kFailoverHNInstance, instance, tran);
    }

    // ---- Properties an install records
    NX_CLIENT_INSTALL_PROPERTIES(NX_CLIENT_PROPERTY_CALLS, NX_CLIENT_PROPERTY_SETTER)
#define NX_CLIENT_TEXT_PROPERTY_SETTER(setter, name)                                                                   \
    int setter(const std::string& value, DBtran* tran)                                                                 \
    {                                                                                                                  \
        return set(name, value, tran);                                                                                 \
    }
#define NX_CLIENT_TEXT_PROPERTY_CALLS(getter, setter, name)                                                            \
    int getter(std::string& value, DBtran* tran)                                                                       \
    {                                                                                                                  \
        return get(name, value, tran);                                                                                 \
    }                                                                                                                  \
    NX_CLIENT_TEXT_PROPERTY_SETTER(setter, name)
    NX_CLIENT_INSTALL_TEXT_PROPERTIES(NX_CLIENT_TEXT_PROPERTY_CALLS, NX_CLIENT_TEXT_PROPERTY_SETTER)
    int clearVirtualClient(DBtran* tran)
    {
        return setVirtualClient(false, tran);
    }

    // ---- Web sites, consoles and services of packages
    NX_CLIENT_WEB_PROPERTIES(NX_CLIENT_PROPERTY_CALLS, NX_CLIENT_PROPERTY_SETTER)
    NX_CLIENT_WEB_TEXT_PROPERTIES(NX_CLIENT_TEXT_PROPERTY_CALLS, NX_CLIENT_TEXT_PROPERTY_SETTER)
    // The index gateway's settings are removed, not reset.
    int deleteIndexGatewayWebSitePort(DBtran* tran)
    {
        return remove("Index Gateway Web Site Port", tran);
    }
    int deleteIndexGatewaySearchWebAlias(DBtran* tran)
    {
        return remove("Index Gateway Search Web Alias", tran);
    }
#undef NX_CLIENT_PROPERTY_CALLS
#undef NX_CLIENT_PROPERTY_SETTER
#undef NX_CLIENT_TEXT_PROPERTY_CALLS
#undef NX_CLIENT_TEXT_PROPERTY_SETTER
    // Marks an installation platform (AppPlatformType 1, 2 or 4) installed:
    // the platform's bit joins "Installed Platforms".
    int setPlatformInstalled(int platformType, DBtran* tran);
    // The post-install properties (an Api::PostInstallClientProperties text)
    // as the user stored them; `error` gets the text of a failure.
    int setPostInstallProperties(int userId, const std::string& xml, std::string& error, DBtran* tran);
    // Installed state of an agent (by application type) or of a package (by
    // package id) on the client, kept as the properties "Installed Apptype
    // <id>" and "Installed Package <id>" (1 installed, 0 not).
    int setInstalled(unsigned long appTypeId, DBtran* tran);
    int setUninstalled(unsigned long appTypeId, DBtran* tran);
    int SetPackageInstallState(unsigned long packageId, bool installed, DBtran* tran);
    int isInstalled(unsigned long appTypeId, bool& installed, DBtran* tran);
    int GetPackageInstallState(unsigned long packageId, bool& installed, DBtran* tran);
    // ---- File-system agent settings of the client
    // The web search server's proxy file-system client (set on the search
    // server's client), the user who first installed the client, and the
    // laptop defaults (deduplication, client-side signature cache, content
    // indexing).
    int setProxyFSClientId(int id, DBtran* tran)
    {
        return set(kProxyFSClientId, std::to_string(id), tran);
    }
    int setInitialInstallationUserId(int id, DBtran* tran)
    {
        return set(kInitialUserId, std::to_string(id), tran);
    }
    int setInitialInstallationUserName(const std::string& name, DBtran* tran)
    {
        return set(kInitialUserName, name, tran);
    }
    int setDeduplication(int value, DBtran* tran)
    {
        return set(kDeduplication, std::to_string(value), tran);
    }
    int setClientSideCacheEnabled(bool value, DBtran* tran)
    {
        return set(kClientSideCache, value ? "1" : "0", tran);
    }
    int setContentIndexingEnabled(bool value, DBtran* tran)
    {
        return set(kContentIndexing, value ? "1" : "0", tran);
    }

    // ---- File replication and snapshots of the client
    // The directory of the replication logs on the client and the GUID of
    // the drive that holds them (empty for clients other than Windows).
    // Both are written together; `conflicts` gets the other clients that
    // keep their logs at the same location on a drive of the same GUID (as
    // pairs of client id and location), which does not stop the write.
    int setFLRlogFileLocation(const std::string& location, const std::string& driveGUID,
                              std::vector<std::pair<int, std::string>>& conflicts, DBtran* tran);
    int getFLRlogFileLocation(std::string& location, DBtran* tran)
    {
        return get(kFLRLogLocation, location, tran);
    }
    int getFLRlogFileGUID(std::string& driveGUID, DBtran* tran)
    {
        return get(kFLRLogGUID, driveGUID, tran);
    }
    // Whether the snapshot driver is installed on the client (1) or not (0).
    // The middle argument of the setter is accepted and not used.
    int getYsnapDriverInstalled(unsigned long& state, DBtran* tran)
    {
        return getNumber(kYsnapDriver, state, tran);
    }
    int setYsnapDriverInstalled(unsigned long state, int, DBtran* tran)
    {
        return set(kYsnapDriver, std::to_string(state), tran);
    }

    // ---- OS synchronisation: the binary set the client reports by name
    int setNewBinarySetID(unsigned long id, DBtran* tran)
    {
        return set(kNewBinarySetId, std::to_string(id), tran);
    }

    // Saves every property of the list (a property that exists gets the new
    // value). A number property whose value is not a decimal number, or an
    // unknown kind, is refused (NXDB_E_FORMAT) before anything is written.
    // The third argument is accepted and not used.
    int setProperties(const PropertiesList& list, DBtran* tran, void* unused);

    // Any property by its stored name, as text.
    int get(const std::string& name, std::string& value, DBtran* tran);
    int set(const std::string& name, const std::string& value, DBtran* tran);
    // Removes the property; 0 also when the client had none.
    int remove(const std::string& name, DBtran* tran);

    // ---- Uninstalled platforms
    // Marks an installation platform (AppPlatformType 1, 2 or 4) uninstalled:
    // the platform's bit leaves "Installed Platforms".
    int setPlatformUninstalled(int platformType, DBtran* tran);

    // ---- Virtual machines discovered by a virtual-server agent
    // The GUID of the virtual machine that the client stands for.
    static constexpr const char* kVMGuid = "VM GUID";
    int getVMGuid(std::string& guid, DBtran* tran)
    {
        return get(kVMGuid, guid, tran);
    }
    int setVMGuid(const std::string& guid, DBtran* tran)
    {
        return set(kVMGuid, guid, tran);
    }

    const char* getErrorString(int code)
    {
        return m_error.text(code);
    }

private:
    static constexpr const char* kFailoverHNInstance = "Failover Hubnode Instance";
    static constexpr const char* kPostInstallProperties = "Post Install Properties";
    static constexpr const char* kPostInstallPropertiesUser = "Post Install Properties User";
    static constexpr const char* kProxyFSClientId = "Proxy FS Client Id";
    static constexpr const char* kInitialUserId = "Initial Installation User Id";
    static constexpr const char* kInitialUserName = "Initial Installation User Name";
    static constexpr const char* kDeduplication = "Deduplication";
    static constexpr const char* kClientSideCache = "Client Side Signature Cache";
    static constexpr const char* kContentIndexing = "Content Indexing Enabled";
    static constexpr const char* kNewBinarySetId = "New Binary Set Id";
    static constexpr const char* kFLRLogLocation = "FLR Log File Location";
    static constexpr const char* kFLRLogGUID = "FLR Log File GUID";
    static constexpr const char* kYsnapDriver = "YSnap Driver Installed";

    // Reads a property stored as a decimal number; a value that is not one
    // is an error (NXDB_E_FORMAT).
    template <class T>
    int getNumber(const std::string& name, T& value, DBtran* tran)
    {
        long long number = 0;
        int rc = getInteger(name, number, tran);
        if (rc == 0)
            value = static_cast<T>(number);
        return rc;
    }
    int getInteger(const std::string& name, long long& value, DBtran* tran);
    int getInstalledMark(const std::string& name, bool& installed, DBtran* tran);

    unsigned long m_clientId;
    NXAppModelError m_error;
};
