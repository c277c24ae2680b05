// The virtual-machine clients of a request, checked against the domain's
// clients: each entry that names a client learns whether the domain knows it
// (its client id) or not (0).
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXClientEntryAccess.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

// The request text is parsed, its clients are looked up one by one, and the whole request is
// serialized back into the caller's string. Entries without a client entity or a client name pass
// through unchanged.
int NxInstallManagerDBReader::verifyVMClientsInDB(std::string& xml)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_VERIFY_VM_CLIENTS))
        return rc;
    NXInstallManager::RegisterSubsystem();
    NXInstallManager::ClientSetup request;
    if (int rc = request.unserialize(xml))
        return rc;
    if (CNMessageList* entries = request.getlistobject(NXInstallManager::ClientSetup::clients, false)) {
        for (CNMessageBase& entry : *entries) {
            NxEntities::ClientEntity* entity = NXEntryClientEntity(entry);
            if (!entity || !entity->isSet(NxEntities::ClientEntity::clientName))
                continue;
            NXDBRows rows;
            // Names are matched exactly, and ORDER BY makes the lowest id win if two rows share a
            // name.
            const int rc = NXDBQuery(m_tran, "SELECT id FROM APP_Client WHERE name = ? ORDER BY id",
                                     {DBValue(entity->getstring(NxEntities::ClientEntity::clientName))}, &rows);
            if (rc != NXDB_OK && rc != NXDB_NO_ROW)
                return rc;
            // Writing 0 for an unknown name also overwrites any client id that the request arrived
            // with.
            entity->setint64(NxEntities::ClientEntity::clientId, rc == NXDB_OK ? rows[0][0].i : 0);
        }
    }
    std::string rewritten;
    if (int rc = request.serialize(rewritten))
        return rc;
    // The caller's text is replaced only here, so a failed lookup or serialization never hands
    // back a partly checked list.
    xml = std::move(rewritten);
    return 0;
}
