// External data-connector instances made through the application manager's
// run-time library, loaded and resolved by name.
#include "platform/evappmgr/ExternalDC.h"

#include <cstring>

#include "platform/appmodel/NXAppRow.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

// Longest instance name the instance table takes.
constexpr std::size_t kMaxInstanceName = 510;

// Moves the text into the caller's error string and always yields false, so a failing check can
// set the reason and leave in one return statement.
bool refuse(std::string& error, std::string text)
{
    error = std::move(text);
    return false;
}

} // namespace

// The caller logs the result and the error text; the library logs nothing of
// its own.
EVAPPMGR_EDC_API bool createExternalDCInstance(int /*orbisId*/, unsigned long clientId, unsigned long type,
                                               unsigned long& instanceId, const char* name, int /*userId*/,
                                               std::string& error, DBtran* tran)
{
    // Both outputs are reset before the first check, so no refusal below can leave an earlier
    // call's id or text behind.
    error.clear();
    instanceId = 0;
    if (int rc = NxFaultInjection::check(EVAPPMGR_OP_CREATE_EDC))
        return refuse(error, "Creating the instance failed with code " + std::to_string(rc));
    if (!name || !*name)
        return refuse(error, "The instance has no name");
    // strlen counts bytes, not characters: a name of 510 bytes passes, one of 511 is refused.
    if (std::strlen(name) > kMaxInstanceName)
        return refuse(error, "The instance name is too long");
    const DBValue client(static_cast<long long>(clientId));
    const DBValue appType(static_cast<long long>(type));
    const std::string instanceName(name);

    // Client and type are looked up first so that an unknown one gets its own error text.
    NXDBRows rows;
    std::string dbError;
    int rc = NXDBQuery(tran, "SELECT 1 FROM APP_Client WHERE id = ?", {client}, &rows, &dbError);
    if (rc == NXDB_NO_ROW)
        return refuse(error, "No client with id " + std::to_string(clientId));
    if (rc != NXDB_OK)
        return refuse(error, "The client cannot be read: " + dbError);
    rows.clear();
    rc = NXDBQuery(tran, "SELECT 1 FROM APP_StxType WHERE type = ?", {appType}, &rows, &dbError);
    if (rc == NXDB_NO_ROW)
        return refuse(error, "Unknown instance type " + std::to_string(type));
    if (rc != NXDB_OK)
        return refuse(error, "The instance type cannot be read: " + dbError);

    // The buffer is shared by all three lookups; emptied here, its first row can only come from
    // this one. Deleted instances are selected too, since their row is reused.
    rows.clear();
    rc = NXDBQuery(tran, "SELECT id, deleted FROM APP_InstanceName WHERE clientId = ? AND appTypeId = ? AND name = ?",
                   {client, appType, DBValue(instanceName)}, &rows, &dbError);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return refuse(error, "The client's instances cannot be read: " + dbError);
    if (rc == NXDB_OK && rows[0][1].i == 0)
        return refuse(error, "An instance named " + instanceName + " exists already");

    // rc still holds the lookup's result and picks the statement. A deleted row with id 7 is
    // updated and 7 comes back; with no row, the insert returns a new id.
    NXDBRows created;
    if (rc == NXDB_OK)
        rc = NXDBQuery(tran, "UPDATE APP_InstanceName SET deleted = 0, modified = ? WHERE id = ? RETURNING id",
                       {DBValue(nxamNow()), DBValue(rows[0][0].i)}, &created, &dbError);
    else
        rc = NXDBQuery(tran,
                       "INSERT INTO APP_InstanceName (clientId, appTypeId, name, created, modified) "
                       "VALUES (?, ?, ?, ?, ?) RETURNING id",
                       {client, appType, DBValue(instanceName), DBValue(nxamNow()), DBValue(nxamNow())}, &created,
                       &dbError);
    // The id is read from the first returned row, so an empty result has to count as a failure
    // too.
    if (rc != NXDB_OK || created.empty())
        return refuse(error, "The instance cannot be written: " + dbError);
    instanceId = static_cast<unsigned long>(created[0][0].i);
    return true;
}
