// Plain writes of the application manager's server interface: a client's
// release and a replication set made from a policy.
#include "platform/appmodel/ServerInterfaceDB.h"

#include <ctime>

#include "platform/appmodel/NXAppObjects.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Records a client's release and creates replication sets on the caller's transaction.
// SetClientRelease is a single update whose result goes straight back. createRepsetFromPolicy
// checks the policy, then the name, and inserts only when both checks pass, so an early return has
// written nothing.
int ServerInterfaceDB::SetClientRelease(unsigned long clientId, int releaseId, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_SET_CLIENT_RELEASE))
        return rc;
    return NXDBQuery(tran, "UPDATE APP_Client SET releaseId = ?, modified = ? WHERE id = ?",
                     {DBValue(releaseId), DBValue(static_cast<long long>(std::time(nullptr))),
                      DBValue(static_cast<long long>(clientId))},
                     nullptr);
}

int ServerInterfaceDB::createRepsetFromPolicy(unsigned long policyId, unsigned long clientId, unsigned long appTypeId,
                                              const std::string& name, unsigned long& setId,
                                              unsigned long& destClientId, std::string& error, DBtran* tran, int)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_CREATE_REPSET)) {
        error = "replication set could not be created";
        return rc;
    }
    NXDBRows rows;
    // The join reaches the client through the backup set's instance, so only a backup set of
    // client 2, the Hubnode, can serve as a policy.
    int rc = NXDBQuery(tran,
                       "SELECT b.replicationOptionFlags FROM APP_BackupSetName b JOIN APP_InstanceName i "
                       "ON i.id = b.instanceId WHERE b.id = ? AND b.deleted = 0 AND i.clientId = 2",
                       {DBValue(static_cast<long long>(policyId))}, &rows, &error);
    // A missing row and an ordinary backup set without the policy flag get the same answer.
    // NXDB_OK must be tested before rows[0] is read.
    if (rc == NXDB_NO_ROW || (rc == NXDB_OK && (rows[0][0].i & NX_REPLICATION_POLICY_FLAG) == 0)) {
        error = "no replication policy has id " + std::to_string(policyId);
        return NX_REPSET_POLICY_UNKNOWN;
    }
    if (rc != NXDB_OK)
        return rc;
    rows.clear();
    rc = NXDBQuery(tran, "SELECT id, destClientId FROM APP_ReplicationSet WHERE name = ? AND deleted = 0",
                   {DBValue(name)}, &rows, &error);
    // Finding a row is the refusal here. The outputs get the existing set's ids, so the caller can
    // go on with that set.
    if (rc == NXDB_OK) {
        setId = static_cast<unsigned long>(rows[0][0].i);
        destClientId = static_cast<unsigned long>(rows[0][1].i);
        error = "replication set " + name + " exists already";
        return NX_REPSET_EXISTS;
    }
    if (rc != NXDB_NO_ROW)
        return rc;
    rows.clear();
    rc = NXDBQuery(tran,
                   "INSERT INTO APP_ReplicationSet (name, policyId, appTypeId, sourceClientId) VALUES (?, ?, ?, ?) "
                   "RETURNING id",
                   {DBValue(name), DBValue(static_cast<long long>(policyId)),
                    DBValue(static_cast<long long>(appTypeId)), DBValue(static_cast<long long>(clientId))},
                   &rows, &error);
    // NXDB_NO_ROW is not passed on, since without the id from RETURNING the call has failed and
    // the caller should see an error code.
    if (rc != NXDB_OK)
        return rc == NXDB_NO_ROW ? NXDB_E_ERROR : rc;
    setId = static_cast<unsigned long>(rows[0][0].i);
    destClientId = 0;
    // The name query ended without a row on this path; any text it left must not accompany a
    // success.
    error.clear();
    return 0;
}
