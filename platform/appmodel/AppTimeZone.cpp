// The domain's time zone as this Hubnode's Orbis records it, and the name of
// the local zone.
#include "platform/appmodel/AppTimeZone.h"

#include <ctime>
#include <mutex>

#include "platform/appmodel/NXHubnodeIds.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/NXDBQuery.h"

int AppTimeZone::getTimeZone(TimeZoneInfo& info, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_GET_TIME_ZONE))
        return rc;
    int orbisId = NXPI_HubnodeHost::getOrbisId();
    // Without a configured domain: this domain's own row.
    if (orbisId == 0)
        orbisId = NX_LOCAL_ORBIS_ID;
    NXDBRows rows;
    const int rc = NXDBQuery(tran, "SELECT timeZone FROM APP_Orbis WHERE id = ?", {DBValue(orbisId)}, &rows);
    if (rc == NXDB_OK)
        info.displayName = rows[0][0].s;
    return rc;
}

std::string CNTimeZone::getEnglishTimeZoneStdName()
{
    // tzset and the read of tzname are kept together: another thread's tzset
    // may replace the names.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    tzset();
    return tzname[0] ? tzname[0] : "";
}
