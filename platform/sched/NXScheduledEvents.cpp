// The scheduled events of clients (SCH_ClientEvent), soft-deleted and restored
// for a client or one of its agents.
#include "platform/sched/NXScheduledEvents.h"

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

// Folds a database code into the bool of the public functions: a statement that matched no event
// still counts as success.
bool done(int rc)
{
    return rc == NXDB_OK || rc == NXDB_NO_ROW;
}

// Client and agent as the two bound values of the filter below.
const char* const kChosen = "clientId = ?1 AND (?2 = 0 OR appTypeId = ?2)";

// The order must match kChosen: the client is ?1 and the agent ?2, which is bound once though used
// twice. With (7, 0) the test ?2 = 0 holds and every event of client 7 is taken; with (7, 33) only
// those whose appTypeId is 33.
std::vector<DBValue> chosen(unsigned long clientId, unsigned long appTypeId)
{
    return {DBValue(static_cast<long long>(clientId)), DBValue(static_cast<long long>(appTypeId))};
}

} // namespace

bool deleteScheduledEvent(DBtran* tran, int deleteKind, unsigned long, unsigned long clientId, unsigned long appTypeId,
                          unsigned long instanceId, unsigned long backupSetId, unsigned long subclientId)
{
    // Arguments that the filter cannot honour are refused rather than ignored, since ignoring a
    // subclient would widen the change to the whole agent.
    if (clientId == 0 || instanceId != 0 || backupSetId != 0 || subclientId != 0)
        return false;
    if (deleteKind != NX_SCHED_DELETE_HARD && deleteKind != NX_SCHED_DELETE_SOFT)
        return false;
    if (NxFaultInjection::check(NXSCHED_OP_DELETE_EVENT))
        return false;
    // The soft form skips rows already marked, so repeating it changes nothing. The hard form has
    // no such test and also removes soft-deleted rows, which undeleteScheduledEvent can then no
    // longer bring back.
    const std::string sql = deleteKind == NX_SCHED_DELETE_SOFT
                                ? std::string("UPDATE SCH_ClientEvent SET deleted = 1 WHERE deleted = 0 AND ") + kChosen
                                : std::string("DELETE FROM SCH_ClientEvent WHERE ") + kChosen;
    return done(NXDBQuery(tran, sql, chosen(clientId, appTypeId), nullptr));
}

bool undeleteScheduledEvent(DBtran* tran, unsigned long, unsigned long clientId, unsigned long appTypeId,
                            unsigned long instanceId, unsigned long backupSetId, unsigned long subclientId)
{
    if (clientId == 0 || instanceId != 0 || backupSetId != 0 || subclientId != 0)
        return false;
    if (NxFaultInjection::check(NXSCHED_OP_UNDELETE_EVENT))
        return false;
    // Only marked rows are touched; events removed by the hard kind have no row left to restore.
    return done(NXDBQuery(tran, std::string("UPDATE SCH_ClientEvent SET deleted = 0 WHERE deleted = 1 AND ") + kChosen,
                          chosen(clientId, appTypeId), nullptr));
}
