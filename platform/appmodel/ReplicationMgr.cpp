// Whether a client has recovery points, answered from the domain database for
// the replication manager.
#include "platform/appmodel/ReplicationMgr.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Counts a client's undeleted recovery points with one statement and reports through ret, the
// return value telling only whether the count could be made.
bool ReplicationMgr::doesClientHaveAnyRP(const doesClientHaveAnyRPsArgs_t& args, doesClientHaveAnyRPsRet_t& ret,
                                         DBtran* tran)
{
    ret = {};
    if (int rc = NxFaultInjection::check(NXAM_OP_CLIENT_RECOVERY_POINTS)) {
        ret.errorCode = rc;
        ret.errorText = "recovery points could not be counted";
        return false;
    }
    NXDBRows rows;
    // repSetId is bound twice: -1 makes the first test true and counts every set, while 7 leaves
    // only rows of set 7.
    const int rc =
        NXDBQuery(tran,
                  "SELECT count(*) FROM APP_RecoveryPoint WHERE clientId = ? AND deleted = 0 "
                  "AND (? = -1 OR repSetId = ?)",
                  {DBValue(args.clientId), DBValue(args.repSetId), DBValue(args.repSetId)}, &rows, &ret.errorText);
    if (rc != NXDB_OK) {
        ret.errorCode = rc;
        return false;
    }
    // count(*) gives a row even when nothing matches, so zero points is still an answer.
    ret.numberOfRPs = static_cast<int>(rows[0][0].i);
    return true;
}
