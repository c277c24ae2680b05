// The GUIDs of discovered virtual machines, recorded for their clients.
#include <string>

#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXClientEntryAccess.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

using NxEntities::ClientEntity;

// Each client entry of the request is matched to a live APP_Client row, and its VM GUID is then
// stored as a property of that client. Entries without a GUID or a matching row are skipped and do
// not fail the call. Any other error ends the loop at once, and writes already made for earlier
// entries are not undone here.
int NxInstallManagerDBWriter::UpdateClientGUIDForVirtualClient(const std::string& xml)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_VM_CLIENT_GUID))
        return rc;
    NXInstallManager::RegisterSubsystem();
    NXInstallManager::ClientSetup request;
    if (int rc = request.unserialize(xml))
        return rc;
    CNMessageList* entries = request.getlistobject(NXInstallManager::ClientSetup::clients, false);
    if (!entries)
        return 0;
    for (CNMessageBase& entry : *entries) {
        App::ClientProps* props = NXEntryClientProps(entry);
        ClientEntity* entity = NXEntryClientEntity(entry);
        if (!props || !entity || props->getstring(App::ClientProps::vmGuid).empty())
            continue;
        NXDBRows rows;
        // Starting from "no row" makes an entry with neither a positive id nor a name fall into
        // the skip below.
        int rc = NXDB_NO_ROW;
        // A positive id decides alone: if row 12 is deleted, the entry is skipped even when its
        // name matches a live client.
        if (entity->getint64(ClientEntity::clientId) > 0)
            rc = NXDBQuery(m_tran, "SELECT id FROM APP_Client WHERE id = ? AND deleted = 0",
                           {DBValue(static_cast<long long>(entity->getint64(ClientEntity::clientId)))}, &rows);
        else if (!entity->getstring(ClientEntity::clientName).empty())
            rc =
                NXDBQuery(m_tran, "SELECT id FROM APP_Client WHERE name = ? COLLATE NOCASE AND deleted = 0 ORDER BY id",
                          {DBValue(entity->getstring(ClientEntity::clientName))}, &rows);
        if (rc == NXDB_NO_ROW)
            continue;
        if (rc != NXDB_OK)
            return rc;
        // Names can match several rows; with ids 7 and 9, the ordering makes 7 the one updated.
        ClientProperties properties(static_cast<unsigned long>(rows[0][0].i));
        if (int write = properties.setVMGuid(props->getstring(App::ClientProps::vmGuid), m_tran))
            return write;
    }
    return 0;
}
