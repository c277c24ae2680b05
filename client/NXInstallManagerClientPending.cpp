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
