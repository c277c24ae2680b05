// A client of the domain (APP_Client), looked up by id, name or host name, with
// its columns read and written in the caller's transaction.
#include "platform/appmodel/NXClient.h"

#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NXGuid.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/security/NXStoredSecret.h"

#include <cstring>
#include <ctime>
#include <vector>

// Holds one row of APP_Client in memory, reading it by a stored key and writing it back whole. The
// constructors and byHostName only record the key; lookup chooses its query from that key, fills
// m_record and sets m_loaded, and the getters call it the first time they need the row. Setters
// change m_record alone, and update sends it to the database. For a recorded client the order is
// therefore lookup, setters, update: a lookup that comes after the setters reads the stored row
// over their values.
NXClient::NXClient(unsigned long clientId) : m_clientId(clientId) {}

NXClient::NXClient(const std::string& clientName, bool, int) : m_clientName(clientName), m_byName(true) {}

NXClient NXClient::byHostName(const std::string& hostName)
{
    NXClient client(hostName, false, 0);
    // The constructor has set m_byName, and lookup tests that flag first, so leaving it set would
    // compare the host name with the name column.
    client.m_byName = false;
    client.m_byHostName = true;
    return client;
}

NXClient NXClient::byHostName(const std::string& hostName, int port)
{
    NXClient client = byHostName(hostName);
    // With port 5000, lookup also requires nxdPort = 5000; with port 0 it leaves the port out and
    // searches by host name alone.
    client.m_lookupPort = port;
    return client;
}

int NXClient::lookup(DBtran* tran)
{
    // An injected failure returns before the query, so m_loaded and the row object stay as they
    // were.
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_LOOKUP))
        return m_error.remember(rc, "injected failure");
    std::string error;
    // The key is chosen in a fixed order: name, host name with port, host name alone, and the id
    // when neither flag is set.
    int rc =
        m_byName ? nxdbSelectOne<NXAM_Client>(tran, m_record, &error, "name = %s", m_clientName.c_str())
        : m_byHostName && m_lookupPort != 0
            ? nxdbSelectOne<NXAM_Client>(tran, m_record, &error, "net_hostname = %s COLLATE NOCASE AND nxdPort = %d",
                                         m_clientName.c_str(), m_lookupPort)
        : m_byHostName
            ? nxdbSelectOne<NXAM_Client>(tran, m_record, &error, "net_hostname = %s COLLATE NOCASE",
                                         m_clientName.c_str())
            : nxdbSelectOne<NXAM_Client>(tran, m_record, &error, "id = %lld", static_cast<long long>(m_clientId));
    // Any failure, not just a missing row, leaves the object unloaded. The next getter then
    // queries again, and update refuses to write a client whose id is known.
    m_loaded = rc == NXDB_OK;
    if (m_loaded) {
        // A client found by name or host name has its id from here on, so that a later update
        // changes its row instead of inserting a second one.
        m_clientId = static_cast<unsigned long>(m_record.id);
        return rc;
    }
    return m_error.remember(rc, rc == NXDB_NO_ROW ? "No such client" : error);
}

int NXClient::isPersonalWorkstationEnabled(bool& enabled, DBtran* tran)
{
    unsigned long id = 0;
    // Reading the client first means that a client that does not exist is reported as such, and
    // not taken for one without the property.
    if (int rc = getClientId(id, tran))
        return rc;
    ClientProperties properties(id);
    bool value = false;
    int rc = properties.isPersonalWorkstation(value, tran);
    // A property that is not set is an answer here and ends in success. The text of other errors
    // is copied into m_error because the local properties object is gone after the return.
    if (rc != 0 && rc != NX_APPMODEL_NOT_SET)
        return m_error.remember(rc, properties.getErrorString(rc));
    enabled = value;
    return 0;
}

namespace {

// The column of an installation platform's directory (AppPlatformType).
char* installDirectoryOf(NXAM_Client_t& record, int platformType)
{
    // The types are single bits, so 3 is not a platform of its own and gets null like other
    // unlisted values. The pointer leads into the record passed in, and writing through it changes
    // that record.
    switch (platformType) {
    case 1:
        return record.installDirHubnode;
    case 2:
        return record.installDirMediaAgent;
    case 4:
        return record.installDirClient;
    default:
        return nullptr;
    }
}

bool isStoredPassword(const std::string& text)
{
    return NXIsStoredFormOrEmpty(text);
}

} // namespace

// A text that fails the check leaves the row object unchanged. False can also come from setText,
// when the text is too long for the column.
bool NXClient::setPassword(const std::string& storedForm)
{
    if (!isStoredPassword(storedForm))
        return false;
    return m_record.setText(m_record.client_password, storedForm);
}

bool NXClient::setInstallDirectory(const std::string& directory, int platformType)
{
    char* column = installDirectoryOf(m_record, platformType);
    if (!column)
        return false;
    // The size of installDirClient stands for all three columns, so their arrays must keep the
    // same length. One byte is left for the terminator: an array of 256 bytes would take 255
    // characters and refuse 256. An embedded null character is refused because the column is read
    // back as a C string and would end there.
    if (directory.size() >= sizeof(m_record.installDirClient) || directory.find('\0') != std::string::npos)
        return false;
    std::memcpy(column, directory.c_str(), directory.size() + 1);
    return true;
}

int NXClient::getInstallDirectory(std::string& directory, int platformType, DBtran* tran)
{
    // The column is picked at run time, so the row is loaded here and not through the column
    // template.
    if (!m_loaded)
        if (int rc = lookup(tran))
            return rc;
    const char* column = installDirectoryOf(m_record, platformType);
    if (!column)
        return m_error.remember(NXDB_E_FORMAT, "Unknown installation platform " + std::to_string(platformType));
    directory = column;
    return 0;
}

int NXClient::clearDummyClientForFirewallSet(DBtran* tran)
{
    m_record.dummyForFirewall = 0;
    // The id given to the constructor will do, so the stored mark can be cleared without reading
    // the row first.
    const long long id = m_record.id > 0 ? m_record.id : static_cast<long long>(m_clientId);
    // A client with no id has no stored row to change; the insert in update will write the cleared
    // mark.
    if (id <= 0)
        return 0;
    std::string error;
    int rc = NXDBQuery(tran, "UPDATE APP_Client SET dummyForFirewall = 0 WHERE id = ? AND dummyForFirewall <> 0", {id},
                       nullptr, &error);
    // The statement skips a row whose mark is already 0, so no row found counts as success. A
    // client that does not exist gives the same result.
    if (rc == NXDB_NO_ROW || rc == NXDB_OK)
        return 0;
    return m_error.remember(rc, error);
}

int NXClient::isPreConfigured(bool& preConfigured, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_PRECONFIGURED))
        return m_error.remember(rc, "injected failure");
    return column(preConfigured, &NXAM_Client_t::preConfigured, tran);
}

int NXClient::update(DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_UPDATE))
        return m_error.remember(rc, "injected failure");
    const NXAM_Client_t& r = m_record;
    // An id above 0 selects the UPDATE below, and a client still without one is inserted.
    const long long id = r.id > 0 ? r.id : static_cast<long long>(m_clientId);
    // A recorded client is written whole from the row object: an object that
    // never read the row would overwrite the columns it was not given.
    if (id > 0 && !m_loaded)
        return m_error.remember(NXDB_E_TRAN_STATE, "The client record was not read");
    const long long now = static_cast<long long>(std::time(nullptr));
    // These 23 values bind by position in both statements, so a new column must take the same
    // place in this list, in the UPDATE and in the INSERT. Each branch then appends its own 24th
    // value, the id for the WHERE clause or the new GUID.
    std::vector<DBValue> values = {std::string(r.name),
                                   std::string(r.net_hostname),
                                   static_cast<long long>(r.status),
                                   static_cast<long long>(r.releaseId),
                                   static_cast<long long>(r.specialClientFlags),
                                   static_cast<long long>(r.nxdPort),
                                   static_cast<long long>(r.evmgrcPort),
                                   std::string(r.client_password),
                                   static_cast<long long>(r.deleted),
                                   static_cast<long long>(r.kelOperatingSystemId),
                                   std::string(r.hnHostName),
                                   std::string(r.jobResultDir),
                                   std::string(r.displayName),
                                   static_cast<long long>(r.origOBId),
                                   static_cast<long long>(r.installedByInstaller),
                                   static_cast<long long>(r.dummyClient),
                                   static_cast<long long>(r.dummyClientInstaller),
                                   static_cast<long long>(r.dummyForFirewall),
                                   std::string(r.installDirHubnode),
                                   std::string(r.installDirMediaAgent),
                                   std::string(r.installDirClient),
                                   static_cast<long long>(r.preConfigured),
                                   now};
    std::string error;
    int rc = 0;
    long long written = id;
    if (id > 0) {
        values.push_back(id);
        rc = NXDBQuery(tran,
                       "UPDATE APP_Client SET name = ?, net_hostname = ?, status = ?, releaseId = ?, "
                       "specialClientFlags = ?, nxdPort = ?, evmgrcPort = ?, client_password = ?, deleted = ?, "
                       "kelOperatingSystemId = ?, hnHostName = ?, jobResultDir = ?, displayName = ?, origOBId = ?, "
                       "installedByInstaller = ?, dummyClient = ?, dummyClientInstaller = ?, dummyForFirewall = ?, "
                       "installDirHubnode = ?, installDirMediaAgent = ?, installDirClient = ?, preConfigured = ?, "
                       "modified = ? WHERE id = ?",
                       values, nullptr, &error);
        // The object had read the row, but it is no longer there. The code stays NXDB_NO_ROW and
        // is returned below with this text.
        if (rc == NXDB_NO_ROW)
            error = "No such client";
    } else {
        // A new client gets a GUID of its own, made as the Hubnode's own is.
        values.push_back(NXNewGuid());
        NXDBRows rows;
        // GUID and refTime are set only on insert; the UPDATE leaves both alone. refTime comes
        // from the database's clock, while modified comes from this process.
        rc = NXDBQuery(tran,
                       "INSERT INTO APP_Client (name, net_hostname, status, releaseId, specialClientFlags, nxdPort, "
                       "evmgrcPort, client_password, deleted, kelOperatingSystemId, hnHostName, jobResultDir, "
                       "displayName, origOBId, installedByInstaller, dummyClient, dummyClientInstaller, "
                       "dummyForFirewall, installDirHubnode, installDirMediaAgent, installDirClient, preConfigured, "
                       "modified, GUID, refTime) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "CAST(strftime('%s', 'now') AS INTEGER)) RETURNING id",
                       values, &rows, &error);
        if (rc == NXDB_OK && !rows.empty() && !rows[0].empty())
            written = rows[0][0].i;
    }
    if (rc != NXDB_OK)
        return m_error.remember(rc, error);
    // Read the stored row back, so that the object answers with what was
    // written (id, GUID).
    m_clientId = static_cast<unsigned long>(written);
    // The read-back must go by id. A client made by name "a" and renamed to "b" through
    // setClientName would no longer be found under "a".
    m_byName = m_byHostName = false;
    // A failure here is returned although the row has been written, and the caller's transaction
    // is still open.
    return lookup(tran);
}
