// Whether an optical library is configured for a media agent's host.
#include "platform/mm/NXMMDBLibInfo.h"

#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

// Answers by the mere existence of a row that joins an enabled association of the client to a
// library of the optical type. LIMIT 1 suffices since the number of such libraries doesn't matter.
// `configured` is false after a failure too, so callers must look at the result code first.
int NXMMDBLibInfo::isOpticalLibraryConfiguredForHost(int clientId, bool& configured, DBtran* tran)
{
    clearError();
    configured = false;
    if (int rc = NxFaultInjection::check(NXMM_OP_OPTICAL_LIBRARY))
        return fail(rc, "The media-management database is not available");
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(tran,
                             "SELECT 1 FROM MM_LibraryMediaAgent a JOIN MM_Library l ON l.id = a.libraryId "
                             "WHERE a.clientId = ? AND a.enabled <> 0 AND l.libraryType = ? LIMIT 1",
                             {DBValue(clientId), DBValue(NXMM_LIBRARY_OPTICAL)}, &rows, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return fail(rc, "Failed to read the libraries of the media agent: " + error);
    // Both remaining codes are good answers: NXDB_OK means a row matched, NXDB_NO_ROW that none
    // did.
    configured = rc == NXDB_OK;
    return NXDB_OK;
}
