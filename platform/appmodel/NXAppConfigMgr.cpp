// The application-configuration manager's de-configuration of a client's
// mail-server agents, each call recorded.
#include "platform/appmodel/NXAppConfigMgr.h"

#include <string>
#include <vector>

#include "platform/appmodel/ClientApplicationList.h"
#include "platform/appmodel/NXAppRow.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/db/TranWrapper.h"

namespace {

// The mail-server packages whose application types the manager owns.
constexpr const char* kMailServerAppTypes =
    "SELECT DISTINCT s.appTypeId FROM APP_STXName s WHERE s.clientId = ? AND s.appTypeId IN "
    "(SELECT appTypeId FROM kelPackageMap WHERE appTypeId <> 0 AND kelPackageID IN "
    "(151, 152, 153, 154, 155, 157, 158, 171)) ORDER BY s.appTypeId";

// "No row" is a normal outcome for the agent list and for both helper calls: the client simply has
// nothing to de-configure there. The insert of the record does not use this test.
bool done(int rc)
{
    return rc == NXDB_OK || rc == NXDB_NO_ROW;
}

} // namespace

int NXAppConfigMgr::DeconfigureExchApptypes(unsigned long userId, unsigned long localeId, int appTypeId,
                                            unsigned long clientId, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXACM_OP_DECONFIGURE_EXCH))
        return rc;
    // Without a caller's transaction the agents and the record are written
    // in one of its own.
    TranWrapper own(tran, "DeconfigureExchApptypes");
    // Must succeed before own.get() is used, because all later statements run in the transaction
    // it hands out.
    if (int rc = own.ensureTran())
        return rc;
    DBtran* work = own.get();
    std::vector<unsigned long> appTypes;
    // A given type is taken as it is, without checking it against the package map; only 0 runs the
    // query.
    if (appTypeId != 0) {
        appTypes.push_back(static_cast<unsigned long>(appTypeId));
    } else {
        NXDBRows rows;
        const int rc = NXDBQuery(work, kMailServerAppTypes, {DBValue(static_cast<long long>(clientId))}, &rows);
        // With no row the list stays empty, the loop is skipped and the call is still recorded,
        // with a count of 0.
        if (!done(rc))
            return rc;
        for (const auto& row : rows)
            appTypes.push_back(static_cast<unsigned long>(row[0].i));
    }
    int deconfigured = 0;
    for (unsigned long appType : appTypes) {
        const int agent = App_InstallHelper::DeconfigApp(clientId, appType, work);
        // An early return here skips both the record and the commit.
        if (!done(agent))
            return agent;
        const int others = App_InstallHelper::DeconfigNonDefaultInstancesIfconfigured(clientId, appType, work);
        if (!done(others))
            return others;
        // An agent counts once even when both helper calls found something. With three types
        // giving (OK, no row), (no row, no row) and (OK, OK), the count is 2.
        if (agent == NXDB_OK || others == NXDB_OK)
            ++deconfigured;
    }
    // The type is stored as the caller passed it, so 0 in the record marks a call for all
    // mail-server agents.
    const int rc = NXDBQuery(work,
                             "INSERT INTO APP_AppConfigDeconfig (clientId, appTypeId, userId, localeId, deconfigured, "
                             "created) VALUES (?, ?, ?, ?, ?, ?)",
                             {DBValue(static_cast<long long>(clientId)), DBValue(appTypeId),
                              DBValue(static_cast<long long>(userId)), DBValue(static_cast<long long>(localeId)),
                              DBValue(deconfigured), DBValue(nxamNow())},
                             nullptr);
    if (rc != NXDB_OK)
        return rc;
    return own.commitIfOwnTran();
}
