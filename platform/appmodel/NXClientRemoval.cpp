// Removal of a client's row and the count of its installed platforms.
#include <ctime>
#include <stdexcept>
#include <string>

#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Deletes a client's row or marks it deleted, and reads and changes the record of its installed
// platforms. The NXClient methods first get the id through getClientId, so an object made by name
// works too and a missing client fails before anything is changed. The installed platforms are a
// number stored as text in a client property, one bit per platform; one method counts the bits and
// setPlatformUninstalled clears them.
int NXClient::remove(DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_REMOVE))
        return m_error.remember(rc, "injected failure");
    unsigned long id = 0;
    if (int rc = getClientId(id, tran))
        return rc;
    const DBValue clientId(static_cast<long long>(id));
    std::string error;
    // The client's own row goes last, after the rows that refer to it. An error part way leaves
    // the earlier deletes in the caller's transaction, for the caller to roll back.
    for (const char* sql :
         {"DELETE FROM APP_ClientProp WHERE clientId = ?", "DELETE FROM APP_ClientOwner WHERE clientId = ?",
          "DELETE FROM SCH_ClientEvent WHERE clientId = ?", "DELETE FROM APP_ClientGroupAssoc WHERE clientId = ?",
          "DELETE FROM MM_MediaAgent WHERE clientId = ?", "DELETE FROM APP_Client WHERE id = ?"}) {
        int rc = NXDBQuery(tran, sql, {clientId}, nullptr, &error);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return m_error.remember(rc, error);
    }
    // Getters now query again instead of answering from the deleted row, and update refuses the
    // object because its id is still known.
    m_loaded = false;
    return NXDB_OK;
}

int NXClient::markDeleted(DBtran* tran)
{
    unsigned long id = 0;
    if (int rc = getClientId(id, tran))
        return rc;
    std::string error;
    int rc = NXDBQuery(tran, "UPDATE APP_Client SET deleted = 1, modified = ? WHERE id = ?",
                       {DBValue(static_cast<long long>(std::time(nullptr))), DBValue(static_cast<long long>(id))},
                       nullptr, &error);
    if (rc != NXDB_OK)
        return m_error.remember(rc, rc == NXDB_NO_ROW ? "No such client" : error);
    // update writes the whole row, so a stale 0 here would undo the mark.
    m_record.deleted = 1;
    return NXDB_OK;
}

int NXClient::getInstalledPlatformCount(int& count, int, int, DBtran* tran)
{
    unsigned long id = 0;
    if (int rc = getClientId(id, tran))
        return rc;
    // The installed platforms are the bits of the property "Installed
    // Platforms" (one bit per AppPlatformType); no property: none.
    ClientProperties properties(id);
    std::string text;
    int rc = properties.get(kInstalledPlatforms, text, tran);
    if (rc == NX_APPMODEL_NOT_SET) {
        count = 0;
        return NXDB_OK;
    }
    if (rc != NXDB_OK)
        return m_error.remember(rc, properties.getErrorString(rc));
    long long bits = 0;
    try {
        // stoll throws on empty text and on a number out of range, but accepts trailing
        // characters: "5x" gives 5.
        bits = std::stoll(text);
    } catch (const std::exception&) {
        return m_error.remember(NXDB_E_FORMAT, "Installed Platforms is not a number: " + text);
    }
    count = 0;
    // A value of 5 has bits 1 and 4 set and counts 2; higher bits such as 8 are not counted.
    for (long long platform : {1LL, 2LL, 4LL})
        count += (bits & platform) != 0 ? 1 : 0;
    return NXDB_OK;
}

int ClientProperties::setPlatformUninstalled(int platformType, DBtran* tran)
{
    std::string text;
    int rc = get(NXClient::kInstalledPlatforms, text, tran);
    // Without the property there is no bit to clear, and none is created.
    if (rc == NX_APPMODEL_NOT_SET)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    long long bits = 0;
    try {
        bits = std::stoll(text);
    } catch (const std::exception&) {
        return m_error.remember(NXDB_E_FORMAT, "Installed Platforms is not a number: " + text);
    }
    // Clearing platform 2 from 7 stores 5. When the last bit goes, the property stays with the
    // value "0".
    return set(NXClient::kInstalledPlatforms, std::to_string(bits & ~static_cast<long long>(platformType)), tran);
}
