// The reader's queries about the nodes of a clustered Hubnode.
#include <map>
#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

// Builds an XML document of the decommissioned nodes that still have installed packages, with one
// client entry per node and its packages beneath it. One joined query returns a row per node and
// package, and the loop folds neighbouring rows of the same client into one entry, which works
// only because the rows are ordered by client id. With no such node the call succeeds and xml
// stays empty.
int NxInstallManagerDBReader::GetDecommissionedNodesToDeconfigure(std::string& xml)
{
    using NXInstallManager::ClientsComposition;
    using NXInstallManager::PackageInformation;
    xml.clear();
    if (int rc = NxFaultInjection::check(NXIM_OP_DECOMMISSIONED_NODES))
        return rc;
    // The suffix is 15 characters long, hence the -15, and "node1_Decommissioned" matches. The
    // inner join drops nodes without package rows, so a node leaves the result once its last
    // package row is gone.
    NXDBRows rows;
    std::string error;
    // The suffix is written out as the condition of the index that holds
    // the decommissioned nodes (APP_Client_decommissioned), so that only
    // they are read.
    int rc = NXDBQuery(m_tran,
                       "SELECT c.id, c.name, c.net_hostname, p.kelPackageID FROM APP_Client c JOIN "
                       "kelInstalledPackages p ON p.ClientId = c.id WHERE c.deleted = 0 AND c.id <> 2 AND "
                       "substr(c.name, -15) = '_Decommissioned' ORDER BY c.id, p.kelPackageID",
                       {}, &rows, &error);
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    NXInstallManager::ClientSetup document;
    document.setXmlWriteFlag(true);
    CNMessageList* clients = document.getlistobject(NXInstallManager::ClientSetup::clients, true);
    long long current = -1;
    for (const auto& row : rows) {
        // A new id opens a new entry: rows (7, a), (7, b), (9, a) give two entries, the first with
        // two packages.
        if (row[0].i != current) {
            current = row[0].i;
            ClientsComposition entry;
            NxEntities::ClientEntity entity;
            entity.setint64(NxEntities::ClientEntity::clientId, current);
            entity.setstring(NxEntities::ClientEntity::clientName, row[1].s);
            entity.setstring(NxEntities::ClientEntity::hostName, row[2].s);
            entry.getObjectAccessor(ClientsComposition::clientInfo, true)
                ->getObjectAccessor(App::ClientInfo::client, true)
                ->setObjectAccessor(App::Client::clientEntity, entity);
            clients->push_back(entry);
        }
        PackageInformation package;
        package.setint64(PackageInformation::packageId, row[3].i);
        // The package goes to the last entry in the list, which is the one opened for the current
        // id.
        CNMessageBase& entry = (*clients)[clients->size() - 1];
        entry.getObjectAccessor(ClientsComposition::components, true)
            ->getlistobject(NXInstallManager::Components::packages, true)
            ->push_back(package);
    }
    return document.serialize(xml);
}
