#pragma once
// A client of the domain (table APP_Client), made per use by id or by name.
// Every call takes the caller's transaction last and never ends it. Results:
// 0 success, 100 no such client, anything else an error code whose text
// getErrorString gives. The getters load the record on first use (lookup)
// and then answer from it.
#include <string>
#include <type_traits>

#include "platform/appmodel/NXAppModelResult.h"
#include "platform/appmodel/NXAppModelTables.h"

class DBtran;

// Named operation for the fault-injection hook.
#define NXAM_OP_CLIENT_LOOKUP "NXClient::lookup"
#define NXAM_OP_CLIENT_UPDATE "NXClient::update"
#define NXAM_OP_CLIENT_REMOVE "NXClient::remove"
#define NXAM_OP_CLIENT_PRECONFIGURED "NXClient::isPreConfigured"

class NXClient {
public:
    explicit NXClient(unsigned long clientId);
    // By name (matched exactly); the bool and the int are not used.
    NXClient(const std::string& clientName, bool unused, int unused2);
    // By network host name (matched without regard to case).
    static NXClient byHostName(const std::string& hostName);
    // By network host name on one communications-service port; port 0 means
    // any port.
    static NXClient byHostName(const std::string& hostName, int port);

    // Reads the record (again).
    int lookup(DBtran* tran);
    // Whether the object holds a stored row, and the client id it was made
    // for or read (0 for a new client made by name).
    bool isLoaded() const { return m_loaded; }
    unsigned long knownClientId() const { return m_loaded ? static_cast<unsigned long>(m_record.id) : m_clientId; }

    // One getter per column handed out.
    int getClientId(unsigned long& id, DBtran* tran) { return column(id, &NXAM_Client_t::id, tran); }
    int getGUIDStr(std::string& guid, DBtran* tran) { return column(guid, &NXAM_Client_t::GUID, tran); }
    int getReleaseId(unsigned long& id, DBtran* tran) { return column(id, &NXAM_Client_t::releaseId, tran); }
    int getStatus(unsigned long& status, DBtran* tran) { return column(status, &NXAM_Client_t::status, tran); }
    int getSpecialClientFlags(unsigned long& flags, DBtran* tran)
    {
        return column(flags, &NXAM_Client_t::specialClientFlags, tran);
    }
    int getHostName(std::string& hostName, DBtran* tran)
    {
        return column(hostName, &NXAM_Client_t::net_hostname, tran);
    }
    int getName(std::string& name, DBtran* tran) { return column(name, &NXAM_Client_t::name, tran); }
    // The client's short name: its name in the domain.
    int getShortName(std::string& name, DBtran* tran) { return column(name, &NXAM_Client_t::name, tran); }
    // The directory where the client keeps its job results (empty when not
    // recorded).
    int getjobResultDirectory(std::string& path, DBtran* tran)
    {
        return column(path, &NXAM_Client_t::jobResultDir, tran);
    }
    // The ports of the client's communications service and event manager (0
    // when not recorded).
    int getNXDPort(int& port, DBtran* tran) { return column(port, &NXAM_Client_t::nxdPort, tran); }
    int getevmgrcPort(int& port, DBtran* tran) { return column(port, &NXAM_Client_t::evmgrcPort, tran); }
    // The client's password as recorded: its stored, encrypted form, or empty.
    int getPassword(std::string& password, DBtran* tran)
    {
        return column(password, &NXAM_Client_t::client_password, tran);
    }
    // Whether the client is marked deleted (its row and id are kept).
    int isDeleted(bool& deleted, DBtran* tran) { return column(deleted, &NXAM_Client_t::deleted, tran); }
    // The network host name; 0x80001 when the client has none recorded.
    int getNetworkHostname(std::string& hostName, DBtran* tran)
    {
        if (int rc = column(hostName, &NXAM_Client_t::net_hostname, tran))
            return rc;
        return hostName.empty() ? NX_APPMODEL_NOT_SET : 0;
    }

    // Whether the client is a personal workstation (laptop backup). A client
    // without that property is not one.
    int isPersonalWorkstationEnabled(bool& enabled, DBtran* tran);

    // ---- Writing the row on install
    // The setters change the row object only; update writes it. A text too
    // long for its column is refused: the setter returns false and the row
    // keeps its value.
    void setOrbisId(int orbisId) { m_record.origOBId = orbisId; }
    bool setClientName(const std::string& name) { return m_record.setText(m_record.name, name); }
    bool setNetworkHostname(const std::string& host) { return m_record.setText(m_record.net_hostname, host); }
    bool setDisplayName(const std::string& name) { return m_record.setText(m_record.displayName, name); }
    int getDisplayName(std::string& name, DBtran* tran) { return column(name, &NXAM_Client_t::displayName, tran); }
    // The password in the stored form the Hubnode gave out ("{NXPW..}");
    // the row never holds a plain password.
    bool setPassword(const std::string& storedForm);
    bool setJobResultsDir(const std::string& path) { return m_record.setText(m_record.jobResultDir, path); }
    void setNXDPort(int port) { m_record.nxdPort = port; }
    void setEvMgrCPort(int port) { m_record.evmgrcPort = port; }
    void setOperatingSystemId(int osId) { m_record.kelOperatingSystemId = osId; }
    void setReleaseId(int releaseId) { m_record.releaseId = releaseId; }
    bool setHubnodeHostName(const std::string& host) { return m_record.setText(m_record.hnHostName, host); }
    // The installation directory of one installation platform (AppPlatformType
    // 1, 2 or 4); false for another platform type or a text too long.
    bool setInstallDirectory(const std::string& directory, int platformType);
    int getInstallDirectory(std::string& directory, int platformType, DBtran* tran);
    void clearDeleted() { m_record.deleted = 0; }
    void setInstallerMark() { m_record.installedByInstaller = 1; }
    // The placeholder marks: the first is cleared by a request that is not an
    // installer's, the second read and cleared by an installer's request.
    void clearDummyClient() { m_record.dummyClient = 0; }
    int getDummyClientInstaller(int& mark, DBtran* tran)
    {
        return column(mark, &NXAM_Client_t::dummyClientInstaller, tran);
    }
    void clearDummyClientInstaller() { m_record.dummyClientInstaller = 0; }
    // The pre-configured mark: set while a client registered from a
    // pre-image (a machine installed from an image) waits for its dock.
    // The setters change the row object only; update writes it.
    int isPreConfigured(bool& preConfigured, DBtran* tran);
    void setPreConfigured() { m_record.preConfigured = 1; }
    void clearPreConfigured() { m_record.preConfigured = 0; }
    // Clears the firewall placeholder mark of the row object and, when the
    // client is already recorded, of its stored row at once.
    int clearDummyClientForFirewallSet(DBtran* tran);
    // Writes the row object: updates the recorded client, or inserts a new
    // one (with a GUID of its own) when the object has no client id yet. The
    // object then holds the stored row. A recorded client must have been read
    // first (NXDB_E_TRAN_STATE otherwise).
    int update(DBtran* tran);

    // ---- Uninstall and removal
    // Marks the client deleted (its row and id are kept), at once.
    int markDeleted(DBtran* tran);
    // Deletes the client's row, with the rows that only describe it (its
    // properties, owners, scheduled events, group memberships and media-agent
    // status). A row that other records still name is not deleted (the
    // database layer's code).
    int remove(DBtran* tran);
    // How many installation platforms (AppPlatformType 1, 2 and 4) are still
    // recorded as installed on the client. The two numbers are accepted for
    // the callers.
    int getInstalledPlatformCount(int& count, int, int, DBtran* tran);
    static constexpr const char* kInstalledPlatforms = "Installed Platforms";

    // ---- Server queries
    // The client's operating system (kelOperatingSystem id; 0 when not known).
    int getOperatingSystemId(int& osId, DBtran* tran)
    {
        return column(osId, &NXAM_Client_t::kelOperatingSystemId, tran);
    }
    // The network host name in the form names are compared in: lower case.
    int getNetworkHostnameMangled(std::string& hostName, DBtran* tran);
    // The short name is the client name.
    bool setShortName(const std::string& name) { return setClientName(name); }
    // The host name of the Hubnode the client was registered with.
    int getHubnodeHostName(std::string& hostName, DBtran* tran)
    {
        return column(hostName, &NXAM_Client_t::hnHostName, tran);
    }

    const char* getErrorString(int code) { return m_error.text(code); }

private:
    template <class Out, class Member>
    int column(Out& out, Member member, DBtran* tran)
    {
        if (!m_loaded)
            if (int rc = lookup(tran))
                return rc;
        if constexpr (std::is_same_v<Out, std::string>)
            out = m_record.*member;
        else
            out = static_cast<Out>(static_cast<unsigned int>(m_record.*member));
        return 0;
    }

    unsigned long m_clientId = 0;
    std::string m_clientName;
    bool m_byName = false;
    bool m_byHostName = false;
    int m_lookupPort = 0;
    bool m_loaded = false;
    NXAM_Client_t m_record;
    NXAppModelError m_error;
};
