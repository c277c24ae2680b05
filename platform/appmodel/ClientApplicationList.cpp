// Lists of a client's application-manager objects, and the configuring and
// de-configuring of an agent's instances as a whole.
#include "platform/appmodel/ClientApplicationList.h"

#include "platform/appmodel/ApplicationId.h"
#include "platform/appmodel/NXAppModelNames.h"
#include "platform/appmodel/NXApplicationType.h"
#include "platform/appmodel/NxAppTypeProp.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBResult.h"
#include "platform/db/NXDBQuery.h"

namespace {

// Ids are unsigned long in the interface but are bound to query markers as long long, so each id
// passes through here on its way into a parameter list.
long long ll(unsigned long v)
{
    return static_cast<long long>(v);
}

// Selects the instance ids of an agent: one marker pair (client, type) and,
// for a given instance, a third (NX_DEFAULT_INSTANCE_ID: the default one).
std::string instanceFilter(unsigned long instanceId, std::vector<DBValue>& params, unsigned long clientId,
                           unsigned long appTypeId)
{
    // Markers are matched by position, so a caller must build its SQL with this text ahead of its
    // own markers and push its own values afterwards. For client 5, type 33 and instance 7 the
    // values are 5, 33, 7; for the default instance they are just 5, 33.
    params.push_back(ll(clientId));
    params.push_back(ll(appTypeId));
    std::string sql = "SELECT id FROM APP_InstanceName WHERE clientId = ? AND appTypeId = ?";
    // NX_DEFAULT_INSTANCE_ID is a marker value and not a row id, so it is tested before the id
    // comparison. Instance 0 adds no condition and selects all the agent's instances. The
    // instance's deleted mark is not tested here; callers put their own deleted conditions on the
    // rows they select.
    if (instanceId == NX_DEFAULT_INSTANCE_ID)
        sql += " AND isDefault = 1";
    else if (instanceId != 0) {
        sql += " AND id = ?";
        params.push_back(ll(instanceId));
    }
    return sql;
}

// Builds the NX_LIST_FLAG_ bits in SQL: a default and hidden row gives 1 + 4 = 5. The column names
// carry no table alias, so the outer FROM of a query using this must hold a single table with
// these columns.
const char* kFlagsColumn = "(CASE WHEN isDefault <> 0 THEN 1 ELSE 0 END | CASE WHEN dummy <> 0 THEN 2 ELSE 0 END | "
                           "CASE WHEN hidden <> 0 THEN 4 ELSE 0 END)";

// Rows of (id, name, flags) into the three lists of a list call.
void fillLists(const NXDBRows& rows, std::list<unsigned long>& ids, std::list<std::string>& names,
               std::list<int>& flags)
{
    // Called only after the query succeeded, so a failed list call leaves the caller's lists as
    // they were. The three lists stay parallel: position n in each belongs to the same row. The
    // query must select id, name and flags in that order.
    ids.clear();
    names.clear();
    flags.clear();
    for (const auto& row : rows) {
        ids.push_back(static_cast<unsigned long>(row[0].i));
        names.push_back(row[1].s);
        flags.push_back(static_cast<int>(row[2].i));
    }
}

} // namespace

// Runs the fault-injection hook ahead of any database work and records an injected code through
// fail(), so the caller sees it just like a real error.
int ClientApplicationList::check()
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_APP_LIST))
        return fail(rc, "injected failure");
    return 0;
}

int ClientApplicationList::getInstanceList(std::list<unsigned long>& ids, std::list<std::string>& names, unsigned long,
                                           unsigned long clientId, unsigned long appTypeId, DBtran* tran, int)
{
    if (int rc = check())
        return rc;
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran,
                       "SELECT id, name FROM APP_InstanceName WHERE clientId = ? AND appTypeId = ? AND deleted = 0 "
                       "ORDER BY isDefault DESC, id",
                       {ll(clientId), ll(appTypeId)}, &rows, &error);
    // NXDB_NO_ROW means an agent without live instances, which is a success with empty lists.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, error);
    ids.clear();
    names.clear();
    for (const auto& row : rows) {
        ids.push_back(static_cast<unsigned long>(row[0].i));
        names.push_back(row[1].s);
    }
    return 0;
}

int ClientApplicationList::getApplications(std::list<std::string>& appIds, unsigned long, unsigned long clientId,
                                           unsigned long appTypeId, unsigned long instanceId, unsigned long backupSetId,
                                           DBtran* tran, bool includeDeleted)
{
    if (int rc = check())
        return rc;
    std::vector<DBValue> params;
    // instanceFilter fills params while this string is put together, so its two or three values
    // come first and the backup set id pushed below matches the last marker.
    std::string sql = "SELECT s.id FROM APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId "
                      "WHERE b.instanceId IN (" +
                      instanceFilter(instanceId, params, clientId, appTypeId) + ")";
    if (backupSetId != 0) {
        sql += " AND b.id = ?";
        params.push_back(ll(backupSetId));
    }
    // The marks of the subclient and its backup set are both tested, so a live subclient under a
    // deleted backup set is left out too.
    if (!includeDeleted)
        sql += " AND s.deleted = 0 AND b.deleted = 0";
    // Groups subclients by backup set, the default set first, and puts the default subclient first
    // within its set. With default set 12 and another set 9, those of 12 come before those of 9.
    sql += " ORDER BY b.isDefault DESC, b.id, s.isDefault DESC, s.id";
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, sql, params, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, error);
    // Ids are added behind what the list already holds, unlike the other list calls, so a caller
    // can gather several agents in one list.
    for (const auto& row : rows)
        appIds.push_back(std::to_string(row[0].i));
    return 0;
}

int ClientApplicationList::getDefaultSubclient(unsigned long clientId, unsigned long appTypeId, unsigned long& appId,
                                               DBtran* tran)
{
    if (int rc = check())
        return rc;
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran,
                       "SELECT s.id FROM APP_Subclient s JOIN APP_BackupSetName b ON b.id = s.backupSetId "
                       "JOIN APP_InstanceName i ON i.id = b.instanceId WHERE i.clientId = ? AND i.appTypeId = ? "
                       "AND i.isDefault = 1 AND b.isDefault = 1 AND s.isDefault = 1 AND i.deleted = 0 "
                       "AND b.deleted = 0 AND s.deleted = 0",
                       {ll(clientId), ll(appTypeId)}, &rows, &error);
    // Here a missing row is an error, not an empty result, and appId keeps its old value.
    if (rc == NXDB_NO_ROW)
        return fail(rc, "Client " + std::to_string(clientId) + " has no default subclient of application type " +
                            std::to_string(appTypeId));
    if (rc != NXDB_OK)
        return fail(rc, error);
    // The first row is taken without an ORDER BY, so this counts on one live default at each
    // level: instance, backup set and subclient.
    appId = static_cast<unsigned long>(rows[0][0].i);
    return 0;
}

int ClientApplicationList::getBackupSetList(std::list<unsigned long>& ids, std::list<std::string>& names,
                                            std::list<int>& flags, unsigned long clientId, unsigned long appTypeId,
                                            unsigned long instanceId, DBtran* tran, int)
{
    if (int rc = check())
        return rc;
    std::vector<DBValue> params;
    // Inside the subquery isDefault refers to the instance, while in the flags and the ORDER BY it
    // refers to the backup set.
    const std::string sql = std::string("SELECT id, name, ") + kFlagsColumn +
                            " FROM APP_BackupSetName WHERE deleted = 0 AND instanceId IN (" +
                            instanceFilter(instanceId, params, clientId, appTypeId) + ") ORDER BY isDefault DESC, id";
    NXDBRows rows;
    std::string error;
    int rc = NXDBQuery(tran, sql, params, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, error);
    fillLists(rows, ids, names, flags);
    return 0;
}

int ClientApplicationList::getSubclientList(std::list<unsigned long>& ids, std::list<std::string>& names,
                                            std::list<int>& flags, unsigned long appTypeId, unsigned long backupSetId,
                                            DBtran* tran, int)
{
    if (int rc = check())
        return rc;
    NXDBRows rows;
    std::string error;
    // The values go in as backup set id, then application type, the reverse of the argument order.
    // A backup set that belongs to another application type fails the EXISTS test and gives an
    // empty list, not an error.
    int rc = NXDBQuery(tran,
                       std::string("SELECT s.id, s.name, ") + kFlagsColumn +
                           " FROM APP_Subclient s WHERE s.deleted = 0 AND s.backupSetId = ? AND EXISTS (SELECT 1 "
                           "FROM APP_BackupSetName b JOIN APP_InstanceName i ON i.id = b.instanceId WHERE "
                           "b.id = s.backupSetId AND i.appTypeId = ?) ORDER BY s.isDefault DESC, s.id",
                       {ll(backupSetId), ll(appTypeId)}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, error);
    fillLists(rows, ids, names, flags);
    return 0;
}

// --- App_InstallHelper ------------------------------------------------------

namespace {

// Sets the agent's deleted mark at once; 100 when the client has no row of
// this agent (a dummy application type).
int markAgent(DBtran* tran, unsigned long clientId, unsigned long appTypeId, bool deleted)
{
    NXApplicationType agent(clientId, appTypeId);
    int rc = deleted ? agent.setDeleted(tran) : agent.setUnDeleted(tran);
    // The mark is written by update(), which runs only when setting it succeeded; otherwise the
    // setter's code is returned.
    if (rc == 0)
        rc = agent.update(tran);
    return rc;
}

// Gives a default subclient without a storage policy its policy.
int applyStoragePolicy(ApplicationId& appId, int storagePolicy, DBtran* tran)
{
    // The subclient is owned by appId, so it must not be deleted here or used after appId is gone.
    Subclient* subclient = appId.getSubclient(tran);
    if (!subclient)
        return appId.getLastError();
    // All reads are chained on rc, so the first failure ends the function before anything is
    // written.
    int rc = subclient->lookup(tran);
    unsigned long data = 0, index = 0, oldData = 0, oldIndex = 0;
    if (rc == 0)
        rc = subclient->getDataArchiveGroup(data, tran);
    if (rc == 0)
        rc = subclient->getIndexArchiveGroup(index, tran);
    if (rc == 0)
        rc = subclient->getOldDataArchiveGroup(oldData, tran);
    if (rc == 0)
        rc = subclient->getOldLogArchiveGroup(oldIndex, tran);
    if (rc != 0)
        return rc;
    // Data and index are decided separately. With storagePolicy 0, current data 1 and index 5, and
    // old data 7, data becomes 7 and index stays 5. With storagePolicy 4 and both currently 1,
    // both become 4.
    const unsigned long newData = storagePolicy > 0 ? static_cast<unsigned long>(storagePolicy) : oldData;
    const unsigned long newIndex = storagePolicy > 0 ? static_cast<unsigned long>(storagePolicy) : oldIndex;
    int status = 0;
    // Only a subclient still on the no-policy id is changed, so a policy already chosen is kept.
    // The new id must be above that id too, so an old policy of 0 or 1 writes nothing. The status,
    // which tells of lagging auxiliary copies, is not treated as a failure.
    if (data == NX_NO_STORAGE_POLICY_ID && newData > NX_NO_STORAGE_POLICY_ID)
        rc = appId.setDataArchiveGroup(newData, tran, nullptr, status);
    if (rc == 0 && index == NX_NO_STORAGE_POLICY_ID && newIndex > NX_NO_STORAGE_POLICY_ID)
        rc = appId.setIndexArchiveGroup(newIndex, tran, nullptr, status);
    return rc;
}

} // namespace

int App_InstallHelper::ConfigInstance(unsigned long clientId, unsigned long appTypeId, int& count, int storagePolicy,
                                      DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_INSTALL_HELPER))
        return rc;
    ClientApplicationList list;
    std::list<unsigned long> ids;
    std::list<std::string> names;
    if (int rc = list.getInstanceList(ids, names, 0, clientId, appTypeId, tran, 1))
        return rc;
    NxAppTypeProp props(appTypeId, tran);
    std::string backupSetName;
    std::string subclientName;
    int rc = props.DefaultBackupSetName(backupSetName);
    if (rc == 0)
        rc = props.DefaultSubClientName(subclientName);
    if (rc != 0)
        return rc;
    // Reset only once the instance list and default names are read, so an earlier failure leaves
    // the caller's count alone. An agent without live instances ends with 0 and success.
    count = 0;
    for (unsigned long instanceId : ids) {
        ApplicationId appId(0, clientId, appTypeId, instanceId, backupSetName, subclientName);
        rc = appId.createApplicationId(tran);
        // NX_APPID_EXISTS is the normal result for an instance already configured, which makes
        // repeated calls harmless. On another error the loop stops: if the second of three
        // instances fails, count is 1 and the first one's changes remain in the caller's
        // transaction, which the caller must end.
        if (rc != 0 && rc != NX_APPID_EXISTS)
            return rc;
        // 0 must get through, as it asks for the earlier policy to be restored; only negative
        // values skip the step.
        if (storagePolicy >= 0)
            if (int prc = applyStoragePolicy(appId, storagePolicy, tran))
                return prc;
        ++count;
    }
    return 0;
}

int App_InstallHelper::DeconfigApp(unsigned long clientId, unsigned long appTypeId, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_INSTALL_HELPER))
        return rc;
    // A missing agent row does not stop the work, since the instances below it may still need
    // marking. The result is kept for the return value.
    int marked = markAgent(tran, clientId, appTypeId, true);
    if (marked != 0 && marked != NXDB_NO_ROW)
        return marked;
    std::string error;
    int rc = nxamSoftDeleteTree(tran, clientId, appTypeId, NXAgentScope::DefaultInstance, error);
    if (rc != 0 && rc != NXDB_NO_ROW)
        return rc;
    // Success if either the agent or its tree was found; NXDB_NO_ROW only when both were missing.
    // An agent without a row but with a default instance therefore gives 0.
    return marked == 0 || rc == 0 ? 0 : NXDB_NO_ROW;
}

int App_InstallHelper::DeconfigNonDefaultInstancesIfconfigured(unsigned long clientId, unsigned long appTypeId,
                                                               DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_INSTALL_HELPER))
        return rc;
    std::string error;
    // The agent's own mark is left alone, and the tree call's result goes back unchanged,
    // including NXDB_NO_ROW when it reports no rows.
    return nxamSoftDeleteTree(tran, clientId, appTypeId, NXAgentScope::NonDefaultInstances, error);
}

int App_InstallHelper::UndeleteAgent(unsigned long clientId, unsigned long appTypeId, int, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_INSTALL_HELPER))
        return rc;
    // Mirrors DeconfigApp: agent first, then the tree, with a missing row tolerated on either
    // side. The tree call takes no scope, so no choice between default and other instances is made
    // here.
    int marked = markAgent(tran, clientId, appTypeId, false);
    if (marked != 0 && marked != NXDB_NO_ROW)
        return marked;
    std::string error;
    int rc = nxamUndeleteTree(tran, clientId, appTypeId, error);
    if (rc != 0 && rc != NXDB_NO_ROW)
        return rc;
    return marked == 0 || rc == 0 ? 0 : NXDB_NO_ROW;
}

// ---- Subclient policies

namespace {

// Shared by the policy list and the type lookup so that both agree on what a live policy is. It
// already contains the WHERE and has no markers, so users put a SELECT list in front and may add
// only AND conditions or an ORDER BY behind.
constexpr const char* kLivePolicies = "FROM APP_BackupSetName b JOIN APP_InstanceName i ON i.id = b.instanceId "
                                      "JOIN APP_AppTypeProp p ON p.appTypeId = i.appTypeId "
                                      "WHERE i.clientId = 2 AND b.deleted = 0 AND i.deleted = 0 "
                                      "AND p.attrName = 'Subclient Policy Agent' AND p.attrVal = '1'";

} // namespace

int ClientApplicationList::getSubclientPoliciesList(std::list<unsigned long>& ids, std::list<std::string>& names,
                                                    std::list<int>& flags, int, DBtran* tran, int)
{
    if (int rc = check())
        return rc;
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(
        tran, std::string("SELECT b.id, b.name, b.policyFlags ") + kLivePolicies + " ORDER BY b.id", {}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, error);
    // The third column is the stored policyFlags value here, so these flags are not NX_LIST_FLAG_
    // bits.
    fillLists(rows, ids, names, flags);
    return 0;
}

int SubclientPolicy::getSubclientPolicyStxType(unsigned long& type, DBtran* tran)
{
    // Uses the same named operation as the list class, so an injected failure for the lists also
    // hits this call.
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_APP_LIST))
        return fail(rc, "injected failure");
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(tran, std::string("SELECT i.appTypeId ") + kLivePolicies + " AND b.id = ?",
                             {DBValue(static_cast<long long>(m_policyId))}, &rows, &error);
    // Also reached for an id that exists but is deleted or is an ordinary backup set, because the
    // shared conditions filter it out. The caller's type is not changed then.
    if (rc == NXDB_NO_ROW)
        return fail(rc, "No subclient policy with id " + std::to_string(m_policyId));
    if (rc != NXDB_OK)
        return fail(rc, error);
    type = static_cast<unsigned long>(rows[0][0].i);
    return 0;
}
