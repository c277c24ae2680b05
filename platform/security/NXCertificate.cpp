#include "platform/security/NXCertificate.h"

#include <ctime>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

int NXCertificate::uninstallClientCertificates(unsigned long clientId, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXSEC_OP_UNINSTALL_CERTIFICATES))
        return rc;
    int rc = NXDBQuery(tran, "UPDATE APP_ClientCertificate SET revoked = 1, revokedTime = ? WHERE clientId = ? AND "
                             "revoked = 0",
                       {DBValue(static_cast<long long>(std::time(nullptr))), DBValue(static_cast<long long>(clientId))},
                       nullptr);
    return rc == NXDB_NO_ROW ? NXDB_OK : rc;
}
