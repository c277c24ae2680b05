// The activity-control records of a client, its agents and its media agent,
// filled and cleared.
#include "platform/jobs/PopulateActivity.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/jobs/JMActivityCtrl.h"

namespace {

// A change that may find nothing to change (100) is a success.
bool done(int rc)
{
    return rc == NXDB_OK || rc == NXDB_NO_ROW;
}

long long now()
{
    return static_cast<long long>(std::time(nullptr));
}

} // namespace

// Adds an enabled record of each activity where there is none; the values
// bound before the activity type and the time are the record's key.
bool PopulateActivity::addMissing(const char* sql, std::vector<DBValue> key)
{
    for (int activity : {NX_ACTIVITY_BACKUP, NX_ACTIVITY_RESTORE}) {
        std::vector<DBValue> values = key;
        values.push_back(DBValue(activity));
        values.push_back(DBValue(now()));
        if (!done(NXDBQuery(m_tran, sql, values, nullptr)))
            return false;
    }
    return true;
}

bool PopulateActivity::populateClient(EvEvent&, unsigned long clientId)
{
    if (clientId == 0 || NxFaultInjection::check(NXJM_OP_POPULATE_ACTIVITY))
        return false;
    return addMissing("INSERT OR IGNORE INTO JM_ActivityControl (clientId, activityType, enabled, modified) "
                      "VALUES (?, ?, 1, ?)",
                      {DBValue(static_cast<long long>(clientId))});
}

bool PopulateActivity::populateClientApptype(EvEvent&, unsigned long clientId, unsigned long appTypeId)
{
    if (clientId == 0 || NxFaultInjection::check(NXJM_OP_POPULATE_ACTIVITY))
        return false;
    return addMissing("INSERT OR IGNORE INTO JM_AgentActivityControl "
                      "(clientId, appTypeId, activityType, enabled, modified) VALUES (?, ?, ?, 1, ?)",
                      {DBValue(static_cast<long long>(clientId)), DBValue(static_cast<long long>(appTypeId))});
}

bool PopulateActivity::populateMediaAgent(EvEvent&, unsigned long clientId)
{
    if (clientId == 0 || NxFaultInjection::check(NXJM_OP_POPULATE_ACTIVITY))
        return false;
    return done(NXDBQuery(m_tran, "INSERT OR IGNORE INTO MM_MediaAgent (clientId, status, modified) VALUES (?, 1, ?)",
                          {DBValue(static_cast<long long>(clientId)), DBValue(now())}, nullptr));
}

bool PopulateActivity::cleanClient(EvEvent&, unsigned long clientId)
{
    if (clientId == 0 || NxFaultInjection::check(NXJM_OP_POPULATE_ACTIVITY))
        return false;
    const std::vector<DBValue> client{DBValue(static_cast<long long>(clientId))};
    return done(NXDBQuery(m_tran, "DELETE FROM JM_AgentActivityControl WHERE clientId = ?", client, nullptr)) &&
           done(NXDBQuery(m_tran, "DELETE FROM JM_ActivityControl WHERE clientId = ?", client, nullptr));
}
