// Members of the worker that other topics build (user activation, identity
// checks, the stored request). Until their branches are merged each answers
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

bool NXInstallManagerClient::IsAnotherClientExistsWithGivenClientInfo(int&, unsigned long&)
{
    SetError(__func__, "The names of other clients cannot be compared on this build");
    return false;
}

int NXInstallManagerClient::CheckIfPhysicalClientExistsInDB()
{
    SetError(__func__, "The physical client cannot be looked up on this build");
    return -1;
}

int NXInstallManagerClient::SaveWriteXMLInDB()
{
    return -1;
}
