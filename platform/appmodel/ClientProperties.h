#pragma once
// The named properties of one client (table APP_ClientProp). Every call takes
// the caller's transaction last and never ends it. Getters: 0 and the value,
// NX_APPMODEL_NOT_SET (0x80001) when the client has no such property (the
// output is left as it was), or an error code whose text getErrorString
// gives. Setters write at once: 0, or an error code.
//
// A property is one line of NX_CLIENT_PROPERTIES: its type, getter, setter
// and stored name.
#include <string>

#include "platform/appmodel/NXAppModelResult.h"

class DBtran;

// clang-format off
#define NX_CLIENT_PROPERTIES(P) \
    P(bool,          isVirtualClient,              setVirtualClient,              "Virtual Client") \
    P(unsigned long, getCurrentPhysicalNode,       setCurrentPhysicalNode,        "Current Physical Node") \
    P(bool,          isUserCentricClient,          setUserCentricClient,          "User Centric Client") \
    P(int,           getActiveHNClient,            setActiveHNClient,             "Active Hubnode Client") \
    P(bool,          isPersonalWorkstation,        setPersonalWorkstation,        "Personal Workstation") \
    P(int,           getDummyHNAssociatedClient,   setDummyHNAssociatedClient,    "Dummy Hubnode Associated Client") \
    P(int,           getLinkedHNClient,            setLinkedHNClient,             "Linked Hubnode Client") \
    P(bool,          isVirtualServerDiscoveredClient, setVirtualServerDiscoveredClient, "Virtual Server Discovered Client")
// clang-format on

// Named operations for the fault-injection hook.
#define NXAM_OP_CLIENT_PROP_GET "ClientProperties::get"
#define NXAM_OP_CLIENT_PROP_SET "ClientProperties::set"

class ClientProperties {
public:
    explicit ClientProperties(unsigned long clientId) : m_clientId(clientId) {}

#define NX_CLIENT_PROPERTY_CALLS(type, getter, setter, name)                                                       \
    int getter(type& value, DBtran* tran) { return getNumber(name, value, tran); }                                 \
    int setter(type value, DBtran* tran) { return set(name, std::to_string(value), tran); }
    NX_CLIENT_PROPERTIES(NX_CLIENT_PROPERTY_CALLS)
#undef NX_CLIENT_PROPERTY_CALLS

    // The instance of the failover Hubnode that runs on the client.
    int getFailoverHNInstance(std::string& instance, DBtran* tran) { return get(kFailoverHNInstance, instance, tran); }
    int setFailoverHNInstance(const std::string& instance, DBtran* tran)
    {
        return set(kFailoverHNInstance, instance, tran);
    }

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
    int getProxyFSClientId(int& id, DBtran* tran) { return getNumber(kProxyFSClientId, id, tran); }
    int setProxyFSClientId(int id, DBtran* tran) { return set(kProxyFSClientId, std::to_string(id), tran); }
    int getInitialInstallationUserId(int& id, DBtran* tran) { return getNumber(kInitialUserId, id, tran); }
    int setInitialInstallationUserId(int id, DBtran* tran) { return set(kInitialUserId, std::to_string(id), tran); }
    int getInitialInstallationUserName(std::string& name, DBtran* tran) { return get(kInitialUserName, name, tran); }
    int setInitialInstallationUserName(const std::string& name, DBtran* tran)
    {
        return set(kInitialUserName, name, tran);
    }
    int getDeduplication(int& value, DBtran* tran) { return getNumber(kDeduplication, value, tran); }
    int setDeduplication(int value, DBtran* tran) { return set(kDeduplication, std::to_string(value), tran); }
    int getClientSideCacheEnabled(bool& value, DBtran* tran) { return getNumber(kClientSideCache, value, tran); }
    int setClientSideCacheEnabled(bool value, DBtran* tran) { return set(kClientSideCache, value ? "1" : "0", tran); }
    int getContentIndexingEnabled(bool& value, DBtran* tran) { return getNumber(kContentIndexing, value, tran); }
    int setContentIndexingEnabled(bool value, DBtran* tran) { return set(kContentIndexing, value ? "1" : "0", tran); }
    // The build string of the client's installed software.
    int getPelorusBuild(std::string& build, DBtran* tran) { return get(kPelorusBuild, build, tran); }
    int setPelorusBuild(const std::string& build, DBtran* tran) { return set(kPelorusBuild, build, tran); }

    // Any property by its stored name, as text.
    int get(const std::string& name, std::string& value, DBtran* tran);
    int set(const std::string& name, const std::string& value, DBtran* tran);

    // ---- Uninstalled platforms
    // Marks an installation platform (AppPlatformType 1, 2 or 4) uninstalled:
    // the platform's bit leaves "Installed Platforms".
    int setPlatformUninstalled(int platformType, DBtran* tran);
    // The release text of the client's software ("Version Info").
    int setVersionInfo(const std::string& version, DBtran* tran);

    const char* getErrorString(int code) { return m_error.text(code); }

private:
    static constexpr const char* kFailoverHNInstance = "Failover Hubnode Instance";
    static constexpr const char* kProxyFSClientId = "Proxy FS Client Id";
    static constexpr const char* kInitialUserId = "Initial Installation User Id";
    static constexpr const char* kInitialUserName = "Initial Installation User Name";
    static constexpr const char* kDeduplication = "Deduplication";
    static constexpr const char* kClientSideCache = "Client Side Signature Cache";
    static constexpr const char* kContentIndexing = "Content Indexing Enabled";
    static constexpr const char* kPelorusBuild = "Build";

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
