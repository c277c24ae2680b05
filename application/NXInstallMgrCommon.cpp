// Whether a client is registered, looked up by id, client name or host name.
#include "application/NXInstallMgrCommon.h"

#include <string>

#include "foundation/NXInstallLog.h"
#include "platform/appmodel/NXClient.h"

// Answers whether a client is registered by building one client object from an id, a client name
// or a host name, looking it up in the database and passing back its id. The second function runs
// that check as a client name, then as a host name, and on success replaces the caller's name with
// the registered one.
bool IsClientNameExists(const std::string& name, DBtran* tran, unsigned long* clientId, bool nameKind)
{
    NXKelLog log("");
    const unsigned long givenId = clientId ? *clientId : 0;
    NXClient client = givenId >= 2 ? NXClient(givenId)
                      : nameKind   ? NXClient(name, true, 0)
                                   : NXClient::byHostName(name);
    if (givenId >= 2)
        log.LogMessageV(__func__, NX_LOG_INFO, "Checking if ClientId %d exists in DB", static_cast<int>(givenId));
    else
        log.LogMessageV(__func__, NX_LOG_INFO, "Checking if ClientName %s exists in DB", name.c_str());
    const int rc = client.lookup(tran);
    if (rc != 0 && rc != 100) {
        log.LogMessageV(__func__, NX_LOG_ERROR, "NXClient.lookup failed for client with host name = %s. Error %d",
                        name.c_str(), rc);
        return false;
    }
    unsigned long id = 0;
    std::string found;
    if (rc == 0) {
        client.getClientId(id, tran);
        client.getName(found, tran);
    }
    // When no row is found the caller's id becomes 0, whereas a failed read has returned earlier
    // and leaves it alone.
    if (clientId)
        *clientId = id;
    log.LogMessageV(__func__, NX_LOG_INFO, "For client %s, id = %d", found.c_str(), static_cast<int>(id));
    return id != 0;
}

bool IsClientNameOrHostExists(std::string& name, DBtran* tran, unsigned long* clientId)
{
    const unsigned long givenId = clientId ? *clientId : 0;
    unsigned long id = givenId;
    bool found = IsClientNameExists(name, tran, &id, true);
    if (!found) {
        // The first try has usually set id to 0, so the given id is restored for the second.
        id = givenId;
        found = IsClientNameExists(name, tran, &id, false);
    }
    if (found) {
        NXClient(id).getName(name, tran);
        if (clientId)
            *clientId = id;
    }
    return found;
}
