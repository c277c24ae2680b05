// Writes of the install sequence: the client record of a failover Hubnode,
// the network-proxy role and the package rows cleared before an upgrade.
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"
#include "platform/db/TranWrapper.h"
#include "platform/imdb/NXIMDBTables.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

// Creates the client record of a failover Hubnode from XML, sets the network-proxy role as a
// client property, and deletes a client's package rows. The creation runs in one transaction: it
// checks the name, fills and writes the row, reads back its id, stores the failover instance under
// that id and commits. This helper turns a null block or an unset field into an empty string, so
// the creation can read optional blocks without testing each one.
std::string text(const CNMessageBase* block, CNFieldKey key)
{
    return block && block->isSet(key) ? block->getstring(key) : std::string();
}

} // namespace

int NxInstallManagerDBWriter::CreateFailoverHNClient(const std::string& xml, const std::string& hubnodeName,
                                                     int& newClientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_FAILOVER_CLIENT))
        return rc;
    NXInstallManager::ClientsComposition entry;
    if (entry.unserialize(xml) != 0)
        return NXDB_E_FORMAT;
    // Each level is null when the one above it is missing, so an incomplete message ends as an
    // empty name and is refused before a transaction is needed.
    auto* info = entry.getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, false);
    auto* client = info ? info->getObjectAccessor<App::Client>(App::ClientInfo::client, false) : nullptr;
    auto* entity =
        client ? client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false) : nullptr;
    const std::string name = text(entity, NxEntities::ClientEntity::clientName);
    if (name.empty())
        return NXDB_E_FORMAT;
    std::string host = text(entity, NxEntities::ClientEntity::hostName);
    if (host.empty())
        host = name;

    // The row and its failover instance are written whole.
    TranWrapper tran(m_tran, "CreateFailoverHNClient");
    if (int rc = tran.ensureTran())
        return rc;
    NXClient row(name, false, 0);
    row.setOrbisId(2);
    // A setter that returns false stops the chain, and the call ends before anything is written to
    // the database.
    if (!row.setClientName(name) || !row.setNetworkHostname(host) || !row.setDisplayName(name) ||
        !row.setHubnodeHostName(hubnodeName))
        return NXDB_E_TEXT_TOO_LONG;
    // An absent port leaves the row's own default in place.
    if (client && client->isSet(App::Client::nxdPort))
        row.setNXDPort(static_cast<int>(client->getint64(App::Client::nxdPort)));
    auto* version = client ? client->getObjectAccessor<App::VersionInfo>(App::Client::versionInfo, false) : nullptr;
    auto* release =
        version ? version->getObjectAccessor<NxEntities::ReleaseEntity>(App::VersionInfo::release, false) : nullptr;
    const std::string releaseString = text(release, NxEntities::ReleaseEntity::releaseString);
    if (!releaseString.empty()) {
        // The release row itself rather than the reader's yes or no, so that
        // a failed read passes its own code on (100 for an unknown release;
        // id 0 is the row "not known", never a release).
        NXIM_Release_t releaseRow;
        if (int rc = nxdbSelectOne<NXIM_Release>(tran.get(), releaseRow, nullptr, "name = %s AND id <> 0",
                                                 releaseString.c_str()))
            return rc;
        row.setReleaseId(releaseRow.id);
    }
    if (int rc = row.update(tran.get()))
        return rc;
    // The id is read after the update and on the same transaction, because the row may not be
    // committed yet and the property below is keyed by it.
    unsigned long id = 0;
    if (int rc = row.getClientId(id, tran.get()))
        return rc;

    auto* failover = entry.getObjectAccessor<NXInstallManager::FailoverHubnodeInfo>(
        NXInstallManager::ClientsComposition::failoverHubnode, false);
    const std::string instance = text(failover, NXInstallManager::FailoverHubnodeInfo::instanceName);
    // Without an instance name the client is still created, just without this property.
    if (!instance.empty())
        if (int rc = ClientProperties(id).setFailoverHNInstance(instance, tran.get()))
            return rc;
    if (int rc = tran.commitIfOwnTran())
        return rc;
    // Assigned only after the commit step has succeeded, so a failed call leaves the caller's
    // variable as it was.
    newClientId = static_cast<int>(id);
    return NXDB_OK;
}

// Success is 1 here, not 0, and an error code comes back negated: 100 becomes -100. Callers must
// not test this result as they would the other two methods' results.
int NxInstallManagerDBWriter::setNetworkProxyRole(int clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_NETWORK_PROXY_ROLE))
        return -rc;
    const int rc = ClientProperties(static_cast<unsigned long>(clientId)).set(NXIM_PROP_NETWORK_PROXY, "1", m_tran);
    return rc == 0 ? 1 : -rc;
}

int NxInstallManagerDBWriter::CleanPackagesDuringUpgrade(const int& clientId)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLEAN_PACKAGES_UPGRADE))
        return rc;
    return NXInstalledPackages(m_tran).DeletePackageInfoForClient(clientId, true);
}
