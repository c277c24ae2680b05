// The Hubnode's storage side as the install manager asks it: storage pools that
// follow client groups, and the storage policies of a media agent.
#include "platform/mm/ArchiveManagerHN.h"

#include <ctime>
#include <vector>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

// Adds the media agents among a client group's members to each storage pool that follows the
// group, all in one transaction. `added` maps a pool to the number of rows this call inserted; a
// pool that gained none has no entry.
int ArchiveManagerHN::SyncUpClientGroupInStoragePools(unsigned long clientGroupId, const std::string&,
                                                      unsigned long long, int, std::string& errorText,
                                                      std::map<unsigned long, int>& added)
{
    added.clear();
    errorText.clear();
    DBtran tran;
    tran.setHint(DB_HINT_WRITE);
    int rc = tran.startTran();
    if (rc != NXDB_OK) {
        errorText = tran.getErrorStr(rc);
        return rc;
    }
    if ((rc = NxFaultInjection::check(NXMM_OP_SYNC_STORAGE_POOLS)) != 0) {
        errorText = "injected failure";
        return rc; // the transaction rolls back when it goes
    }
    const DBValue group(static_cast<long long>(clientGroupId));
    NXDBRows pools;
    rc = NXDBQuery(&tran,
                   "SELECT storagePoolId FROM MMStoragePoolClientGroup WHERE clientGroupId = ? "
                   "ORDER BY storagePoolId",
                   {group}, &pools, &errorText);
    // No pool follows the group, so there is nothing to insert and the transaction just ends. A
    // group without members ends the same way below.
    if (rc == NXDB_NO_ROW)
        return tran.commitTran();
    NXDBRows members;
    if (rc == NXDB_OK)
        rc = NXDBQuery(&tran, "SELECT clientId FROM APP_ClientGroupAssoc WHERE clientGroupId = ? ORDER BY clientId",
                       {group}, &members, &errorText);
    if (rc == NXDB_NO_ROW)
        return tran.commitTran();
    // Catches a failure of either query: when the pool query fails, the member query is skipped
    // and rc still holds the first error.
    if (rc != NXDB_OK)
        return rc;

    // The reader works on the same transaction as the queries. Members are checked once, ahead of
    // the pool loop, so 3 pools and 5 members take 5 checks and not 15.
    NxInstallManagerDBReader reader(&tran);
    std::vector<long long> mediaAgents;
    for (const auto& member : members)
        if (reader.isMediaAgent(static_cast<unsigned long>(member.at(0).i)))
            mediaAgents.push_back(member.at(0).i);
    const long long now = static_cast<long long>(std::time(nullptr));
    for (const auto& pool : pools) {
        for (long long clientId : mediaAgents) {
            rc = NXDBQuery(&tran,
                           "INSERT OR IGNORE INTO MMStoragePoolMediaAgent (storagePoolId, clientId, added) "
                           "VALUES (?, ?, ?)",
                           {DBValue(pool.at(0).i), DBValue(clientId), DBValue(now)}, nullptr, &errorText);
            // NXDB_OK means a new row; NXDB_NO_ROW means the insert was ignored because the pair
            // is already there, which is no error. With two media agents, one of them already in
            // pool 3, added[3] ends at 1.
            if (rc == NXDB_OK)
                ++added[static_cast<unsigned long>(pool.at(0).i)];
            else if (rc != NXDB_NO_ROW) {
                // The rows counted so far go with the transaction, so their counts must not reach
                // the caller. The same holds when the commit fails.
                added.clear();
                return rc;
            }
        }
    }
    rc = tran.commitTran();
    if (rc != NXDB_OK) {
        added.clear();
        errorText = tran.getErrorStr(rc);
        return rc;
    }
    return NXDB_OK;
}

// Lists the storage policies that are not deleted and have an id above 1, in id order, read
// through the caller's transaction. A failure is reported twice, as the return value and in
// `result.error`; an empty list counts as success.
int ArchiveManagerHN::getArchGroupListForUserId(const GetAgroupListByOrbisArgsHN_t& args,
                                                GetAgroupListByOrbisRetHN_t& result, int)
{
    result.archGroups.clear();
    result.error = NXArchGroupError_t{};
    if (int rc = NxFaultInjection::check(NXMM_OP_ARCH_GROUP_LIST)) {
        result.error.errorCode = rc;
        result.error.errorText = "injected failure";
        return rc;
    }
    NXDBRows rows;
    const int rc = NXDBQuery(args.tran,
                             "SELECT id, name, type, flags FROM APP_ArchGroup WHERE deleted = 0 AND id > 1 "
                             "ORDER BY id",
                             {}, &rows, &result.error.errorText);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW) {
        result.error.errorCode = rc;
        return rc;
    }
    // Columns are taken by position, so this order must match the SELECT: id, name, type, flags.
    for (const auto& row : rows)
        result.archGroups.push_back({static_cast<std::uint64_t>(row[0].i), row[1].s,
                                     static_cast<std::uint64_t>(row[2].i), static_cast<std::uint64_t>(row[3].i)});
    return NXDB_OK;
}

// A media agent is in use when at least one of its pools has a storage policy, matched by the same
// id, that is not deleted. A failed query gives UNKNOWN rather than FREE, with the cause in
// m_errorCode, which is 0 after the other two answers.
int ArchiveManagerHN::isMediaAgentFree(unsigned long clientId)
{
    m_errorCode = 0;
    if (int rc = NxFaultInjection::check(NXMM_OP_MEDIA_AGENT_FREE)) {
        m_errorCode = rc;
        return NXMM_MEDIA_AGENT_UNKNOWN;
    }
    NXDBRows rows;
    const int rc = NXDBQuery(nullptr,
                             "SELECT 1 FROM MMStoragePoolMediaAgent m JOIN APP_ArchGroup g ON g.id = m.storagePoolId "
                             "WHERE m.clientId = ? AND g.deleted = 0 LIMIT 1",
                             {DBValue(static_cast<long long>(clientId))}, &rows);
    if (rc == NXDB_NO_ROW)
        return NXMM_MEDIA_AGENT_FREE;
    if (rc != NXDB_OK) {
        m_errorCode = rc;
        return NXMM_MEDIA_AGENT_UNKNOWN;
    }
    return NXMM_MEDIA_AGENT_IN_USE;
}
