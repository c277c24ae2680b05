#include "platform/appmodel/ServerInterfaceDB.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

int ServerInterfaceDB::SetClientRelease(unsigned long clientId, int releaseId, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXAM_OP_SET_CLIENT_RELEASE))
        return rc;
    return NXDBQuery(tran, "UPDATE APP_Client SET releaseId = ?, modified = ? WHERE id = ?",
                     {DBValue(releaseId), DBValue(static_cast<long long>(std::time(nullptr))),
                      DBValue(static_cast<long long>(clientId))},
                     nullptr);
}
