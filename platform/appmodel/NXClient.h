#pragma once
// A client of the domain (table APP_Client), made per use by id or by name.
// Every call takes the caller's transaction last and never ends it. Results:
// 0 success, 100 no such client, anything else an error code whose text
// getErrorString gives. The getters load the record on first use (lookup)
// and then answer from it.
#include <optional>
#include <string>
#include <type_traits>

#include "platform/appmodel/NXAppModelResult.h"
#include "platform/appmodel/NXAppModelTables.h"

class DBtran;

// Named operation for the fault-injection hook.
#define NXAM_OP_CLIENT_LOOKUP "NXClient::lookup"
#define NXAM_OP_CLIENT_UPDATE "NXClient::update"
#define NXAM_OP_CLIENT_REMOVE "NXClient::remove"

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

    // The installation directory of one installation platform of the client
    // (AppPlatformType 1, 2 or 4); empty when none is recorded.
    int getInstallDirectory(std::string& directory, int platformType, DBtran* tran);
    // Renames: the name setters change the loaded record only; update
    // writes the names set since, on the client's row, and the record keeps
    // them. 100 when the client is not there, NXDB_E_TRAN_STATE when the
    // record was never loaded.
    void setClientName(const std::string& name) { m_newName = name; }
    void setDisplayName(const std::string& name) { m_newDisplayName = name; }
    int update(DBtran* tran);

    // ---- Uninstall and removal
    // Marks the client deleted (its row and id are kept), at once.
    int markDeleted(DBtran* tran);
    // Sets the installation directory of a platform (AppPlatformType 1, 2 or
    // 4) for update to write. No directory is recorded on the client row on
    // this build: only the empty text is accepted.
    bool setInstallDirectory(const std::string& directory, int platformType);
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
    std::optional<std::string> m_newName;
    std::optional<std::string> m_newDisplayName;
};
