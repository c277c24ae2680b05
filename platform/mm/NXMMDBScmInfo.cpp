// The removal of a media agent's storage-configuration settings (MM_ScmInfo).
#include "platform/mm/NXMMDBScmInfo.h"

#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

int NXMMDBScmInfo::deleteScmInfo(int clientId, DBtran* tran)
{
    // Resets this object's code and the thread's text, so that an earlier failure is not reported
    // after this call succeeds.
    clearError();
    if (int rc = NxFaultInjection::check(NXMM_OP_DELETE_SCM_INFO))
        return fail(rc, "The media-management database is not available");
    std::string error;
    const int rc = NXDBQuery(tran, "DELETE FROM MM_ScmInfo WHERE clientId = ?", {DBValue(clientId)}, nullptr, &error);
    // NXDB_NO_ROW does not go through fail, so the error code stays 0 and the caller gets NXDB_OK
    // in its place.
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, "Failed to delete the media agent's settings: " + error);
    return NXDB_OK;
}
