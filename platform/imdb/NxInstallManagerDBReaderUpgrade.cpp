// Install requirements of a client: upgrade blocks, clients and packages an
// upgrade takes along, pseudo clients still to upgrade, scheduled events.
#include "platform/appmodel/NXApplicationType.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/NxEntitiesMessages.h"

namespace {

// Converts an unsigned client id to the signed value the queries bind.
DBValue id(unsigned long value)
{
    return DBValue(static_cast<long long>(value));
}

} // namespace

int NxInstallManagerDBReader::IsClientUpgradeBlocked(unsigned long clientId, int releaseId, bool& blocked)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_UPGRADE_BLOCKED))
        return rc;
    NXDBRows rows;
    // A block applies from its own release upwards: one recorded for 15 also stops an upgrade to
    // 16, but not one to 14.
    int rc = NXDBQuery(m_tran, "SELECT 1 FROM kelClientUpgradeBlock WHERE clientId = ? AND releaseId <= ? LIMIT 1",
                       {id(clientId), DBValue(releaseId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    blocked = !rows.empty();
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetListOfClientsToBeUpgraded(unsigned long clientId,
                                                           std::vector<NXIMClientIdName>& clients)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENTS_TO_UPGRADE))
        return rc;
    NXDBRows rows;
    // The pairing is read in one direction only: clients listed under this one are returned, not
    // those that list this one. Clients marked deleted are left out.
    int rc = NXDBQuery(m_tran,
                       "SELECT c.id, c.name FROM kelClientUpgradeTogether t JOIN APP_Client c ON c.id = "
                       "t.otherClientId WHERE t.clientId = ? AND c.deleted = 0 ORDER BY c.id",
                       {id(clientId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // Cleared only once the query has worked, so a failure leaves the caller's previous list, and
    // a client with no companions ends with an empty one.
    clients.clear();
    for (const auto& row : rows)
        clients.push_back({static_cast<unsigned long>(row.at(0).i), row.at(1).s});
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetAdditionalPkgsForUpgrade(unsigned long clientId, std::vector<int>& packageIds)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_UPGRADE_PACKAGES))
        return rc;
    NXDBRows rows;
    // Starts from the packages the client has and collects what each brings along, minus what is
    // already installed. If 10 and 11 are installed and both add 20, the result is 20 once; if 20
    // is installed too, it is empty. The client id is bound twice, for the join and for the
    // exclusion.
    int rc = NXDBQuery(m_tran,
                       "SELECT DISTINCT a.additionalPackageId FROM kelPackageUpgradeAddition a JOIN "
                       "kelInstalledPackages p ON p.kelPackageID = a.packageId AND p.ClientId = ? WHERE NOT EXISTS "
                       "(SELECT 1 FROM kelInstalledPackages q WHERE q.ClientId = ? AND q.kelPackageID = "
                       "a.additionalPackageId) ORDER BY a.additionalPackageId",
                       {id(clientId), id(clientId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    packageIds.clear();
    for (const auto& row : rows)
        packageIds.push_back(static_cast<int>(row.at(0).i));
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetPseudoClients(unsigned long clientId, int releaseId,
                                               std::vector<NXIMPseudoClient>& pseudoClients)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_PSEUDO_CLIENTS))
        return rc;
    NXDBRows rows;
    // The release compared is the pseudo client's own, and strictly: with target 16 one at 14 is
    // listed and one already at 16 is not.
    int rc = NXDBQuery(m_tran,
                       "SELECT c.id, p.appTypeId, c.name FROM APP_PseudoClient p JOIN APP_Client c ON c.id = "
                       "p.pseudoClientId WHERE p.clientId = ? AND c.deleted = 0 AND c.releaseId < ? ORDER BY c.id",
                       {id(clientId), DBValue(releaseId)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    pseudoClients.clear();
    for (const auto& row : rows)
        pseudoClients.push_back({static_cast<unsigned long>(row.at(0).i), static_cast<int>(row.at(1).i), row.at(2).s});
    return NXDB_OK;
}

int NxInstallManagerDBReader::IsScheduleExists(unsigned long clientId, int kind, bool& exists)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_SCHEDULE_EXISTS))
        return rc;
    exists = false;
    // Any other kind is answered with "no schedule" and success, without asking the database.
    if (kind != NXIM_SCHEDULE_UPDATES)
        return NXDB_OK;
    NXDBRows rows;
    // The kind in the request and the kind stored in the table are separate constants, so the
    // stored one is bound here and not the parameter.
    int rc = NXDBQuery(m_tran, "SELECT 1 FROM SCH_ClientEvent WHERE clientId = ? AND kind = ? AND deleted = 0 LIMIT 1",
                       {id(clientId), DBValue(NXIM_SCHEDULE_KIND_UPDATES)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    exists = !rows.empty();
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetDeconfiguredOldClients(int releaseId, std::vector<NxEntities::ClientEntity>& clients)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_DECONFIGURED_OLD_CLIENTS))
        return rc;
    NXDBRows rows;
    // A client qualifies when it has no agent at all or only agents marked deleted, since the
    // inner query looks for one that is not. Client 2, the Hubnode's own, is excluded, and so are
    // clients without a recorded release. With release 16, a client at 14 can qualify and one at
    // 16 cannot.
    int rc = NXDBQuery(m_tran,
                       "SELECT c.id, c.name, c.net_hostname, c.GUID FROM APP_Client c WHERE c.id <> 2 AND "
                       "c.deleted = 0 AND c.releaseId > 0 AND c.releaseId < ? AND NOT EXISTS (SELECT 1 FROM "
                       "APP_STXName a WHERE a.clientId = c.id AND (a.status & ?) = 0) ORDER BY c.id",
                       {DBValue(releaseId), DBValue(NX_AGENT_STATUS_DELETED)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // The entities are built aside and swapped in at the end, so the caller's list is replaced as
    // a whole or not at all.
    std::vector<NxEntities::ClientEntity> found;
    for (const auto& row : rows) {
        // The reference is valid only until the next element is added, so each entity is filled
        // completely within its own pass.
        NxEntities::ClientEntity& entity = found.emplace_back();
        entity.setint64(NxEntities::ClientEntity::clientId, row.at(0).i);
        entity.setstring(NxEntities::ClientEntity::clientName, row.at(1).s);
        entity.setstring(NxEntities::ClientEntity::hostName, row.at(2).s);
        entity.setstring(NxEntities::ClientEntity::GUID, row.at(3).s);
    }
    clients.swap(found);
    return NXDB_OK;
}

int NxInstallManagerDBReader::GetClientInstalledPackagesFromPackageTbl(int clientId, std::vector<int>& packages)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_PACKAGE_TBL_PACKAGES))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT kelPackageID FROM kelInstalledPackages WHERE ClientId = ? ORDER BY kelPackageID",
                       {DBValue(clientId)}, &rows);
    // A client without packages is a success with an empty list here, unlike GetClientPackages,
    // which passes NXDB_NO_ROW on to its caller.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    packages.clear();
    for (const auto& row : rows)
        packages.push_back(static_cast<int>(row.at(0).i));
    return NXDB_OK;
}
