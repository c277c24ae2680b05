// What the domain records of an installed client, read back for a
// synchronising client, and the client's multi-cache path.
#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

int NxInstallManagerDBReader::GetInstalledClientConfigAndPackages(unsigned long clientId,
                                                                  NXInstallManager::ClientsComposition* entry, bool)
{
    using NXInstallManager::ClientsComposition;
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_CONFIG))
        return rc;
    if (!entry)
        return NXDB_E_FORMAT;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran,
                       "SELECT c.name, c.net_hostname, c.releaseId, coalesce(r.name, ''), "
                       "coalesce(o.osType, ''), coalesce(o.osSubType, ''), coalesce(o.platformType, ''), "
                       "coalesce(o.osVersion, ''), c.kelOperatingSystemId "
                       "FROM APP_Client c LEFT JOIN kelAllPelorusRel r ON r.id = c.releaseId "
                       "LEFT JOIN kelOperatingSystem o ON o.id = c.kelOperatingSystemId WHERE c.id = ?",
                       {DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc != NXDB_OK)
        return rc;
    if (rows.empty())
        return NXDB_NO_ROW;
    const auto& row = rows[0];
    auto* info = entry->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, true);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, true) : nullptr;
    auto* entity =
        client ? client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, true) : nullptr;
    auto* version = client ? client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, true) : nullptr;
    auto* release =
        version ? version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, true) : nullptr;
    auto* os = client ? client->getObjectAccessor<App::OperatingSystem>(App::Client::osInfo, true) : nullptr;
    auto* components = entry->getObjectAccessor<NXInstallManager::Components>(ClientsComposition::components, true);
    if (!entity || !release || !os || !components)
        return NXDB_E_FORMAT;
    entity->setint64(NxEntities::ClientEntity::clientId, static_cast<std::int64_t>(clientId));
    entity->setstring(NxEntities::ClientEntity::clientName, row[0].s);
    entity->setstring(NxEntities::ClientEntity::hostName, row[1].s);
    release->setint64(NxEntities::ReleaseEntity::releaseId, row[2].i);
    release->setstring(NxEntities::ReleaseEntity::releaseString, row[3].s);
    os->setint64(App::OperatingSystem::osId, row[8].i);
    os->setstring(App::OperatingSystem::osType, row[4].s);
    os->setstring(App::OperatingSystem::osSubType, row[5].s);
    os->setstring(App::OperatingSystem::platformType, row[6].s);
    os->setstring(App::OperatingSystem::osVersion, row[7].s);
    CNMessageList* packages = components->getlistobject(NXInstallManager::Components::packages, true);
    if (!packages)
        return NXDB_E_FORMAT;
    packages->clear();
    return GetClientPackages(clientId, *packages);
}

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
