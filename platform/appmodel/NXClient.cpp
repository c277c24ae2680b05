#include "platform/appmodel/NXClient.h"

#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

#include <ctime>
#include <vector>

NXClient::NXClient(unsigned long clientId) : m_clientId(clientId) {}

NXClient::NXClient(const std::string& clientName, bool, int) : m_clientName(clientName), m_byName(true) {}

NXClient NXClient::byHostName(const std::string& hostName)
{
    NXClient client(hostName, false, 0);
    client.m_byName = false;
    client.m_byHostName = true;
    return client;
}

NXClient NXClient::byHostName(const std::string& hostName, int port)
{
    NXClient client = byHostName(hostName);
    client.m_lookupPort = port;
    return client;
}

int NXClient::lookup(DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_LOOKUP))
        return m_error.remember(rc, "injected failure");
    std::string error;
    int rc = m_byName       ? nxdbSelectOne<NXAM_Client>(tran, m_record, &error, "name = %s", m_clientName.c_str())
             : m_byHostName && m_lookupPort != 0
                 ? nxdbSelectOne<NXAM_Client>(tran, m_record, &error, "lower(net_hostname) = lower(%s) AND nxdPort = %d",
                                              m_clientName.c_str(), m_lookupPort)
             : m_byHostName ? nxdbSelectOne<NXAM_Client>(tran, m_record, &error,
                                                         "lower(net_hostname) = lower(%s)",
                                                         m_clientName.c_str())
                            : nxdbSelectOne<NXAM_Client>(tran, m_record, &error, "id = %lld",
                                                         static_cast<long long>(m_clientId));
    m_loaded = rc == NXDB_OK;
    if (m_loaded) {
        m_clientId = static_cast<unsigned long>(m_record.id);
        return rc;
    }
    return m_error.remember(rc, rc == NXDB_NO_ROW ? "No such client" : error);
}

int NXClient::isPersonalWorkstationEnabled(bool& enabled, DBtran* tran)
{
    unsigned long id = 0;
    if (int rc = getClientId(id, tran))
        return rc;
    ClientProperties properties(id);
    bool value = false;
    int rc = properties.isPersonalWorkstation(value, tran);
    if (rc != 0 && rc != NX_APPMODEL_NOT_SET)
        return m_error.remember(rc, properties.getErrorString(rc));
    enabled = value;
    return 0;
}

int NXClient::getInstallDirectory(std::string& directory, int, DBtran* tran)
{
    // No installation directory is recorded on the client row yet.
    if (!m_loaded)
        if (int rc = lookup(tran))
            return rc;
    directory.clear();
    return 0;
}

int NXClient::update(DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_UPDATE))
        return m_error.remember(rc, "injected failure");
    if (!m_loaded)
        return m_error.remember(NXDB_E_TRAN_STATE, "The client record was not read");
    if (!m_newName && !m_newDisplayName && !m_newOsId)
        return NXDB_OK;
    const std::string name = m_newName.value_or(std::string(m_record.name));
    std::string error;
    NXDBRows rows;
    // The columns set since the record was read, and the name (unchanged
    // when no rename was asked for).
    std::string sql = "UPDATE APP_Client SET name = ?";
    std::vector<DBValue> values{DBValue(name)};
    if (m_newDisplayName) {
        sql += ", displayName = ?";
        values.emplace_back(*m_newDisplayName);
    }
    if (m_newOsId) {
        sql += ", kelOperatingSystemId = ?";
        values.emplace_back(static_cast<long long>(*m_newOsId));
    }
    sql += ", modified = ? WHERE id = ? RETURNING id";
    values.emplace_back(static_cast<long long>(std::time(nullptr)));
    values.emplace_back(static_cast<long long>(m_clientId));
    int rc = NXDBQuery(tran, sql, values, &rows, &error);
    if (rc != NXDB_OK)
        return m_error.remember(rc, rc == NXDB_NO_ROW ? "No such client" : error);
    NXDBRecordBase::setText(m_record.name, name);
    m_newName.reset();
    m_newDisplayName.reset();
    m_newOsId.reset();
    return NXDB_OK;
}

int NXClient::getDisplayName(std::string& name, DBtran* tran)
{
    if (!m_loaded)
        if (int rc = lookup(tran))
            return rc;
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, "SELECT displayName FROM APP_Client WHERE id = ?",
                       {DBValue(static_cast<long long>(m_clientId))}, &rows, &error);
    if (rc != NXDB_OK)
        return m_error.remember(rc, rc == NXDB_NO_ROW ? "No such client" : error);
    if (!rows.empty() && !rows[0].empty())
        name = rows[0][0].s;
    return NXDB_OK;
}
