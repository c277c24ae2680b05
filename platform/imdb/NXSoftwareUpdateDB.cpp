// The software-update state of clients: marked uninstalled or active, and
// cleaned up.
#include "platform/imdb/NXSoftwareUpdateDB.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

// Keeps one UA_ClientState row per client with its uninstalled mark, and deletes a client's rows
// on cleanup. Both setters go through this upsert with 1 or 0, so repeating a call just rewrites
// the mark and its time. Mind the opposite conventions: the setters return true on success,
// cleanupUAInfo returns 0.
bool setUninstalledMark(const char* operation, int uninstalled, unsigned long clientId, DBtran* tran,
                        std::string& error)
{
    if (int rc = NxFaultInjection::check(operation)) {
        error = "injected failure " + std::to_string(rc);
        return false;
    }
    int rc = NXDBQuery(tran,
                       "INSERT INTO UA_ClientState (clientId, uninstalled, modified) VALUES (?, ?, ?) "
                       "ON CONFLICT (clientId) DO UPDATE SET uninstalled = excluded.uninstalled, "
                       "modified = excluded.modified",
                       {DBValue(static_cast<long long>(clientId)), DBValue(uninstalled),
                        DBValue(static_cast<long long>(std::time(nullptr)))},
                       nullptr, &error);
    return rc == NXDB_OK || rc == NXDB_NO_ROW;
}

} // namespace

bool setUAAsUnInstalled(unsigned long clientId, DBtran* tran, std::string& error)
{
    return setUninstalledMark(NXUA_OP_SET_UNINSTALLED, 1, clientId, tran, error);
}

bool setUAAsActive(unsigned long clientId, DBtran* tran, std::string& error)
{
    return setUninstalledMark(NXUA_OP_SET_ACTIVE, 0, clientId, tran, error);
}

// Removes the state row instead of resetting it, so afterwards the client has no mark at all,
// unlike after setUAAsActive, which stores 0.
int cleanupUAInfo(unsigned long clientId, DBtran* tran, std::string& error)
{
    if (int rc = NxFaultInjection::check(NXUA_OP_CLEANUP)) {
        error = "injected failure " + std::to_string(rc);
        return rc;
    }
    const DBValue id(static_cast<long long>(clientId));
    for (const char* sql :
         {"DELETE FROM UA_SoftwareCache WHERE clientId = ?", "DELETE FROM UA_ClientState WHERE clientId = ?"}) {
        int rc = NXDBQuery(tran, sql, {id}, nullptr, &error);
        // Having nothing to delete is no failure, so a repeated cleanup succeeds. A real error
        // stops the loop before the next table; nothing here rolls back a delete already made.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return rc;
    }
    return NXDB_OK;
}
