// Reads of the install-manager database that the identity checks of a client
// entry make.
#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxInstallManagerDBReader.h"

namespace {

// The package of agentless data collection: a client that has it is known on
// its host without an agent of its own.
constexpr int kAgentLessPackage = 3000;

} // namespace

int NxInstallManagerDBReader::isAgentLessPackagesInstalled(unsigned long clientId, bool& installed)
{
    installed = false;
    if (int rc = NxFaultInjection::check(NXIM_OP_AGENTLESS_PACKAGES))
        return rc;
    NXDBRows rows;
    int rc = NXDBQuery(m_tran, "SELECT 1 FROM kelInstalledPackages WHERE ClientId = ? AND kelPackageID = ? LIMIT 1",
                       {DBValue(static_cast<long long>(clientId)), DBValue(kAgentLessPackage)}, &rows);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return rc;
    installed = rc == NXDB_OK;
    return NXDB_OK;
}
