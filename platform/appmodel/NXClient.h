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
#define NXAM_OP_CLIENT_REMOVE "NXClient::remove"

class NXClient {
public:
    explicit NXClient(unsigned long clientId);
    // By name (matched exactly); the bool and the int are not used.
    NXClient(const std::string& clientName, bool unused, int unused2);
    // By network host name (matched without regard to case).
    static NXClient byHostName(const std::string& hostName);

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

    // ---- Install writes (built on another branch; failing seams here)
    bool setInstallDirectory(const std::string& directory, int platformType);
    int update(DBtran* tran);

    // ---- Uninstall and removal
    // Marks the row object deleted; update writes it.
    void setDeleted() { m_record.deleted = 1; }
    // Deletes the client's row, with the rows that only describe it (its
    // properties, owners, scheduled events and group memberships). A row that
    // other records still name is not deleted (the database layer's code).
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
    bool m_loaded = false;
    NXAM_Client_t m_record;
    NXAppModelError m_error;
};
