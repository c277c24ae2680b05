// Reader questions of the per-client driver and its entry points: plans by
// name, the client groups a requester may see and the plan of a laptop's
// activated user.
#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/EvSecurity.h"

// Looks a plan up by its exact name. A name that matches no plan gives NXDB_NO_ROW back to the
// caller, and planId is then left as the caller had it, so the return code has to be tested before
// the id is used.
int NxInstallManagerDBReader::GetPlanIdByName(const std::string& planName, int& planId)
{
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT id FROM APP_Plan WHERE name = ?", {DBValue(planName)}, &rows);
    if (rc == NXDB_OK)
        planId = static_cast<int>(rows.at(0).at(0).i);
    return rc;
}

int NxInstallManagerDBReader::GetClientGroupList(int userId, int manageableOnly, CNMessageList& groups)
{
    if (int rc = NxFaultInjection::check(NXIM_OP_CLIENT_GROUP_LIST))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT id, name FROM APP_ClientGroup ORDER BY name, id", {}, &rows);
    // A domain without client groups is a success with nothing added, not an error.
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc != NXDB_OK)
        return rc;
    const bool filter = manageableOnly != 0 && userId > 0;
    EvSecurityCheck security(0);
    for (const auto& row : rows) {
        const auto groupId = static_cast<unsigned long>(row.at(0).i);
        if (filter && !security.canManageClientGroup(userId, NXPI_HubnodeHost::getOrbisId(), groupId))
            continue;
        // Groups are added behind whatever the caller's list already holds, in name order with the
        // id settling equal names, and each new record carries the name alone.
        CNMessageBase& group = groups.append();
        group.setstring(NxEntities::ClientGroupEntity::name, row.at(1).s);
    }
    return NXDB_OK;
}

int NxInstallManagerDBReader::IsUserAssociatedPlanEnabled(unsigned long clientId, int userId, int, bool& enabled)
{
    // Cleared before anything can return, so a failed query or a user id of zero or less leaves
    // the answer at false.
    enabled = false;
    if (userId <= 0)
        return NXDB_OK;
    NXDBRows rows;
    // The inner join makes an association count only while its plan still has a row in APP_Plan;
    // an association with plan id 0 is no plan.
    int rc = NXDBQuery(m_tran,
                       "SELECT 1 FROM APP_UserClientAssoc a JOIN APP_Plan p ON p.id = a.planId "
                       "WHERE a.clientId = ? AND a.userId = ? AND a.planId > 0",
                       {DBValue(static_cast<long long>(clientId)), DBValue(userId)}, &rows);
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (rc == NXDB_OK)
        enabled = true;
    return rc;
}
