// The client list of a release, and the virtual machines that a
// virtual-server agent discovered, resolved against the domain's clients.
#include <strings.h>

#include <set>
#include <string>
#include <vector>

#include "platform/appmodel/ClientProperties.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXClientEntryAccess.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

using NxEntities::ClientEntity;

// Lists the domain's live clients in full, as counts or in batches ordered by id, and rewrites a
// discovery request so that its virtual machines carry the domain's client ids and names. The
// client queries share one release filter, in which a release id of zero or less selects every
// release. Batches are walked by passing the last id of one as afterId of the next until an empty
// one comes back with code 0. The discovery step parses the request, settles each entry in turn
// and hands back its results only once the whole request has succeeded.
int NxInstallManagerDBReader::GetClientListByRelease(int, int releaseId, int, CNMessageList& clients)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_LIST_BY_RELEASE))
        return rc;
    NXDBRows rows;
    // The release id is bound twice, once to switch the filter off and once to compare. With 0 the
    // first test holds for every row; with 16 only clients of release 16 remain.
    const int rc = NXDBQuery(m_tran,
                             "SELECT id, name, net_hostname FROM APP_Client "
                             "WHERE deleted = 0 AND (? <= 0 OR releaseId = ?) ORDER BY id",
                             {DBValue(releaseId), DBValue(releaseId)}, &rows);
    // No matching client counts as success. Rows are appended, so whatever the caller already had
    // in the list stays in front of them.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    for (const auto& row : rows) {
        ClientEntity entity;
        entity.setint64(ClientEntity::clientId, row[0].i);
        entity.setstring(ClientEntity::clientName, row[1].s);
        entity.setstring(ClientEntity::hostName, row[2].s);
        clients.push_back(entity);
    }
    return 0;
}

// Gets both totals in one row. The packages are counted by a subquery per client, because a join
// would repeat a client for each of its packages: two clients with 3 and 0 packages give clients 2
// and packages 3. The coalesce turns the null sum over no clients into 0.
int NxInstallManagerDBReader::CountClientList(int releaseId, long long& clients, long long& packages)
{
    clients = packages = 0;
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_LIST_BY_RELEASE))
        return rc;
    NXDBRows rows;
    const int rc = NXDBQuery(m_tran,
                             "SELECT count(*), coalesce(sum((SELECT count(*) FROM kelInstalledPackages p "
                             "WHERE p.ClientId = c.id)), 0) FROM APP_Client c "
                             "WHERE c.deleted = 0 AND (? <= 0 OR c.releaseId = ?)",
                             {DBValue(releaseId), DBValue(releaseId)}, &rows);
    if (rc != NXDB_OK)
        return rc;
    clients = rows[0][0].i;
    packages = rows[0][1].i;
    return 0;
}

// Reads at most limit clients above afterId, then adds packages if full is set and the owner
// status if ownerUserId is positive. Either addition costs one query for the batch instead of one
// per client.
int NxInstallManagerDBReader::GetClientListBatch(int releaseId, long long afterId, int limit, bool full,
                                                 int ownerUserId, std::vector<NXIMListedClient>& batch)
{
    batch.clear();
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_LIST_BATCH))
        return rc;
    // A full batch also answers to the fault point of the single-client configuration read, so a
    // fault injected there reaches both ways of reading it.
    if (full)
        if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_CONFIG))
            return rc;
    NXDBRows rows;
    // Paging goes by id and not by offset, so clients added or deleted between two calls do not
    // shift the next batch. With ids 2, 5, 9 and limit 2, afterId 0 gives 2 and 5, afterId 5 gives
    // 9, and afterId 9 gives an empty batch.
    int rc = NXDBQuery(m_tran,
                       std::string("SELECT ") + kListedClientColumns +
                           " WHERE c.deleted = 0 AND (? <= 0 OR c.releaseId = ?) AND c.id > ? ORDER BY c.id LIMIT ?",
                       {DBValue(releaseId), DBValue(releaseId), DBValue(afterId), DBValue(limit)}, &rows);
    // This return must come before front() and back() below, which are undefined on an empty
    // vector.
    if (rc == NXDB_NO_ROW || (rc == NXDB_OK && rows.empty()))
        return 0;
    if (rc != NXDB_OK)
        return rc;
    batch.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
        readListedClient(rows[i], batch[i]);
    // The query's ORDER BY makes the first id the smallest and the last the largest, which the
    // BETWEEN ranges and both merges rely on.
    const long long first = batch.front().id;
    const long long last = batch.back().id;
    // The batch's clients lie in one range of ids: their packages and
    // owners are read for the range, each row placed at its client by the
    // shared order of ids.
    if (full) {
        NXDBRows packages;
        rc = NXDBQuery(m_tran,
                       "SELECT p.ClientId, p.kelPackageID, coalesce(k.name, '') FROM kelInstalledPackages p "
                       "LEFT JOIN kelPackage k ON k.id = p.kelPackageID WHERE p.ClientId BETWEEN ? AND ? "
                       "ORDER BY p.ClientId, p.kelPackageID",
                       {DBValue(first), DBValue(last)}, &packages);
        // On a failure from here on the batch already holds its clients without the additions, so
        // the return code has to be checked before the batch is used.
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return rc;
        std::size_t at = 0;
        for (const auto& row : packages) {
            // Both sides ascend by id, so the index only moves forward. With batch ids 3 and 7 and
            // package rows for 3, 5 and 7, row 3 goes to index 0, row 5 moves the index to 1 and
            // is dropped because 7 is not 5, and row 7 is placed there. Such strays are clients in
            // the range that the release or deleted filter kept out.
            while (at < batch.size() && batch[at].id < row[0].i)
                ++at;
            if (at == batch.size())
                break;
            if (batch[at].id == row[0].i)
                batch[at].packages.push_back({static_cast<int>(row[1].i), row[2].s});
        }
    }
    if (ownerUserId > 0) {
        NXDBRows owners;
        // The max is 1 if one of the client's owner rows names this user and 0 if it has only
        // other owners. A client without owner rows yields no row and keeps the status its new
        // record started with.
        rc = NXDBQuery(m_tran,
                       "SELECT clientId, max(userId = ?) FROM APP_ClientOwner WHERE clientId BETWEEN ? AND ? "
                       "GROUP BY clientId ORDER BY clientId",
                       {DBValue(ownerUserId), DBValue(first), DBValue(last)}, &owners);
        if (rc != NXDB_OK && rc != NXDB_NO_ROW)
            return rc;
        std::size_t at = 0;
        for (const auto& row : owners) {
            while (at < batch.size() && batch[at].id < row[0].i)
                ++at;
            if (at == batch.size())
                break;
            if (batch[at].id == row[0].i)
                batch[at].ownerStatus = row[1].i == 1 ? 1 : 0;
        }
    }
    return 0;
}

namespace {

// Case-insensitive order of client names.
struct NoCaseLess {
    // Makes "web01" and "WEB01" one entry in the set, in line with the NOCASE comparison that
    // nameTaken uses in the database.
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};

// Whether a live client has that name (without regard to case).
int nameTaken(DBtran* tran, const std::string& name, bool& taken)
{
    NXDBRows rows;
    const int rc = NXDBQuery(tran, "SELECT id FROM APP_Client WHERE deleted = 0 AND name = ? COLLATE NOCASE LIMIT 1",
                             {DBValue(name)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    // The flag is written only when the lookup worked; on an error the caller gets the code and
    // the old value.
    taken = rc == NXDB_OK;
    return 0;
}

} // namespace

// Settles each entry by the first rule that fits: a live client with the same VM GUID, then a live
// client with the entry's id, and otherwise a new client whose name is made unique. Any failing
// query ends the call with xml and resolved unchanged.
int NxInstallManagerDBReader::resolveDupClientNamesForVSADiscovery(std::string& xml,
                                                                   NXInstallManager::ClientSetup& resolved)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_RESOLVE_VSA_NAMES))
        return rc;
    NXInstallManager::RegisterSubsystem();
    NXInstallManager::ClientSetup request;
    if (int rc = request.unserialize(xml))
        return rc;
    // Names that entries of this request already stand for.
    std::set<std::string, NoCaseLess> used;
    // A request without a client list skips the loop and is still written back.
    if (CNMessageList* entries = request.getlistobject(NXInstallManager::ClientSetup::clients, false)) {
        for (CNMessageBase& entry : *entries) {
            ClientEntity* entity = NXEntryClientEntity(entry);
            const App::ClientProps* props = NXEntryClientProps(entry);
            if (!entity)
                continue;
            const std::string vmGuid =
                props && props->isSet(App::ClientProps::vmGuid) ? props->getstring(App::ClientProps::vmGuid) : "";
            NXDBRows rows;
            // Starting from "no row" lets an entry without a GUID fall through to the id lookup,
            // just as one whose GUID matches nothing does.
            int rc = NXDB_NO_ROW;
            if (!vmGuid.empty()) {
                // The GUID is tried first and so outranks the id in the request. If several live
                // clients carry it, the lowest id wins, which keeps the answer the same from run
                // to run.
                rc = NXDBQuery(m_tran,
                               "SELECT c.id, c.name, c.net_hostname FROM APP_ClientProp p "
                               "JOIN APP_Client c ON c.id = p.clientId "
                               "WHERE p.attrName = ? AND p.attrVal = ? AND c.deleted = 0 ORDER BY c.id LIMIT 1",
                               {DBValue(ClientProperties::kVMGuid), DBValue(vmGuid)}, &rows);
                if (rc != NXDB_OK && rc != NXDB_NO_ROW)
                    return rc;
            }
            if (rc == NXDB_NO_ROW && entity->isSet(ClientEntity::clientId) &&
                entity->getint64(ClientEntity::clientId) > 0) {
                rc = NXDBQuery(m_tran, "SELECT id, name, net_hostname FROM APP_Client WHERE id = ? AND deleted = 0",
                               {DBValue(static_cast<long long>(entity->getint64(ClientEntity::clientId)))}, &rows);
                if (rc != NXDB_OK && rc != NXDB_NO_ROW)
                    return rc;
            }
            if (rc == NXDB_OK) {
                // A known client: the entry names it as the domain does.
                entity->setint64(ClientEntity::clientId, rows[0][0].i);
                // The domain's name replaces the discovered one, even if the virtual machine has
                // been renamed since.
                entity->setstring(ClientEntity::clientName, rows[0][1].s);
                entity->setstring(ClientEntity::hostName, rows[0][2].s);
                used.insert(rows[0][1].s);
                continue;
            }
            // No live client was found for this entry, so an id it brought along is reset to 0 and
            // cannot tie the new machine to a deleted client.
            if (entity->isSet(ClientEntity::clientId))
                entity->setint64(ClientEntity::clientId, 0);
            if (!entity->isSet(ClientEntity::clientName) || entity->getstring(ClientEntity::clientName).empty())
                continue;
            const std::string base = entity->getstring(ClientEntity::clientName);
            std::string name = base;
            // The number is added to the base name and not to the last attempt. If the domain has
            // "vm" and an earlier entry took "VM_1", then "vm" and "vm_1" are refused and "vm_2"
            // is chosen.
            for (unsigned n = 1;; ++n) {
                bool taken = used.count(name) != 0;
                if (!taken) {
                    if (int lookup = nameTaken(m_tran, name, taken))
                        return lookup;
                }
                if (!taken)
                    break;
                name = base + "_" + std::to_string(n);
            }
            entity->setstring(ClientEntity::clientName, name);
            // Reserves the name for the rest of the request, since the database does not know it
            // yet. Two new machines both called "vm" thus become "vm" and "vm_1".
            used.insert(name);
        }
    }
    std::string rewritten;
    // Serialising into a separate string keeps the caller's xml intact if this step fails; only
    // then are both outputs replaced.
    if (int rc = request.serialize(rewritten))
        return rc;
    resolved = request;
    xml = std::move(rewritten);
    return 0;
}
