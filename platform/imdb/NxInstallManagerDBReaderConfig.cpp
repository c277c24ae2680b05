// What the domain records of an installed client, read back for a
// synchronising client, and the client's multi-cache path.
#include <string>

#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

// Reads what the domain records of a client and turns it into the message entry a client is
// synchronised from. The column text and readListedClient belong together by position, so a column
// added, removed or moved in one must change in the other. The text includes the FROM clause, and
// its left joins keep clients whose release or operating system row is missing. A single client
// passes from the query through the plain record to FillClientConfigEntry, which also accepts
// records read in batches. The multi-cache path is separate and comes from the client's
// properties.
const char* const NxInstallManagerDBReader::kListedClientColumns =
    "c.id, c.name, c.net_hostname, c.releaseId, coalesce(r.name, ''), coalesce(o.osType, ''), "
    "coalesce(o.osSubType, ''), coalesce(o.platformType, ''), coalesce(o.osVersion, ''), c.kelOperatingSystemId "
    "FROM APP_Client c LEFT JOIN kelAllPelorusRel r ON r.id = c.releaseId "
    "LEFT JOIN kelOperatingSystem o ON o.id = c.kelOperatingSystemId";

// Expects the ten columns of kListedClientColumns and indexes them without a check. Packages and
// owner status are not part of the row and are left for the caller to fill.
void NxInstallManagerDBReader::readListedClient(const std::vector<DBValue>& row, NXIMListedClient& listed)
{
    listed.id = row[0].i;
    listed.name = row[1].s;
    listed.hostName = row[2].s;
    listed.releaseId = row[3].i;
    listed.releaseName = row[4].s;
    listed.osType = row[5].s;
    listed.osSubType = row[6].s;
    listed.platformType = row[7].s;
    listed.osVersion = row[8].s;
    listed.osId = row[9].i;
}

int NxInstallManagerDBReader::GetInstalledClientConfigAndPackages(unsigned long clientId,
                                                                  NXInstallManager::ClientsComposition* entry, bool)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_CONFIG))
        return rc;
    if (!entry)
        return NXDB_E_FORMAT;
    NXDBRows rows;
    // Looks up by id alone, so unlike the batch query it also returns a client marked as deleted.
    int rc = NXDBQuery(m_tran, std::string("SELECT ") + kListedClientColumns + " WHERE c.id = ?",
                       {DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc != NXDB_OK)
        return rc;
    // Turns an empty result into NXDB_NO_ROW, so that rows[0] below is sure to exist.
    if (rows.empty())
        return NXDB_NO_ROW;
    NXIMListedClient listed;
    readListedClient(rows[0], listed);
    // A client with no packages gives NXDB_NO_ROW here, which is accepted and leads to an entry
    // with an empty package list.
    rc = GetClientPackages(clientId, listed.packages);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    return FillClientConfigEntry(listed, *entry);
}

// Obtains all the nested parts of the entry first and copies values only when they are all there,
// so a format error at that check leaves no field half written. It runs no query and depends only
// on the record passed in.
int NxInstallManagerDBReader::FillClientConfigEntry(const NXIMListedClient& listed,
                                                    NXInstallManager::ClientsComposition& entry)
{
    using NXInstallManager::ClientsComposition;
    auto* info = entry.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, true) : nullptr;
    // Each step yields null if its parent is null, so the check on entity below also covers info
    // and client.
    auto* entity =
        client ? client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true) : nullptr;
    auto* version = client ? client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, true) : nullptr;
    auto* release =
        version ? version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, true) : nullptr;
    auto* os = client ? client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, true) : nullptr;
    auto* components = entry.getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, true);
    if (!entity || !release || !os || !components)
        return NXDB_E_FORMAT;
    entity->setint64(NxEntities::ClientEntity::clientId, static_cast<std::int64_t>(listed.id));
    entity->setstring(NxEntities::ClientEntity::clientName, listed.name);
    entity->setstring(NxEntities::ClientEntity::hostName, listed.hostName);
    release->setint64(NxEntities::ReleaseEntity::releaseId, listed.releaseId);
    release->setstring(NxEntities::ReleaseEntity::releaseString, listed.releaseName);
    os->setint64(App::OperatingSystem::osId, listed.osId);
    os->setstring(App::OperatingSystem::osType, listed.osType);
    os->setstring(App::OperatingSystem::osSubType, listed.osSubType);
    os->setstring(App::OperatingSystem::platformType, listed.platformType);
    os->setstring(App::OperatingSystem::osVersion, listed.osVersion);
    CNMessageList* packages = components->getlistobject(NXInstallManager::Components::packages, true);
    if (!packages)
        return NXDB_E_FORMAT;
    // Emptied first so that filling an entry a second time replaces its packages and does not
    // double them.
    packages->clear();
    for (const auto& package : listed.packages) {
        NXInstallManager::PackageInformation record;
        record.setXmlWriteFlag(true);
        record.setint64(NXInstallManager::PackageInformation::packageId, package.packageId);
        record.setstring(NXInstallManager::PackageInformation::packageName, package.packageName);
        packages->push_back(record);
    }
    return NXDB_OK;
}

// Reads the path as a client property through the reader's own transaction. A property that is not
// set becomes NXDB_NO_ROW with an empty path, which callers can tell from a failed read, whose
// code is returned unchanged.
int NxInstallManagerDBReader::GetMultiCachePathForClient(unsigned long clientId, std::string& path)
{
    path.clear();
    if (int rc = NxFaultInjection::check(NXIM_OP_MULTI_CACHE_PATH))
        return rc;
    int rc = ClientProperties(clientId).get(NXIM_PROP_MULTI_CACHE_PATH, path, m_tran);
    if (rc == NX_APPMODEL_NOT_SET) {
        path.clear();
        return NXDB_NO_ROW;
    }
    return rc;
}
