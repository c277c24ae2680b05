// Stand-in for the client rename rules until they are built: a request that
// does not use the built-in certificate never renames a client, so it is let
// through; any other request is refused rather than guessed at.
#include "client/NXInstallManagerClient.h"

bool NXInstallManagerClient::RenameExistingClientIfRequired()
{
    if (!m_pCache->IsBuiltinCertUsed()) {
        m_nxLog.LogMessageV(__func__, NX_LOG_DEBUG, "Skip client rename check for [%s]",
                            m_pCache->GetClientName().c_str());
        return true;
    }
    SetError(__func__, "Client rename rules are not available");
    return false;
}
