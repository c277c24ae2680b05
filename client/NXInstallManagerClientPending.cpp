// Members of the worker that another topic builds (user activation). Until their branches are merged each answers
// as failed, so that nothing passes on an answer that was never worked out.
#include "client/NXInstallManagerClient.h"

bool NXInstallManagerClient::ValidateActivation()
{
    // Without user activation there is nothing to validate.
    if (!m_pCache->IsUserActivationEnabled())
        return true;
    SetError(__func__, "User activation cannot be checked on this build");
    return false;
}

bool NXInstallManagerClient::ActivateUser(bool, int)
{
    m_nxLog.LogMessage(__func__, NX_LOG_DEBUG, "Activation is not applicable. Skipping all calls related to activation.");
    return false;
}

// ---- Operations of other topics that the per-client driver runs (install and
// configure, configuration retrieval, user activation). Until their branches
// are merged each fails with the entry's error recorded, so that no entry is
// reported as done by work that never ran.
bool NXInstallManagerClient::InstallClient()
{
    SetError(__func__, "Install and configure of a client is not available on this build");
    return false;
}

bool NXInstallManagerClient::RetrieveClientConfiguration()
{
    SetError(__func__, "Retrieving a client's configuration is not available on this build");
    return false;
}

bool NXInstallManagerClient::UpdateUserActivationStatus(int)
{
    // Without user activation there is nothing to update.
    if (!m_pCache->IsUserActivationEnabled())
        return true;
    SetError(__func__, "User activation cannot be updated on this build");
    return false;
}
