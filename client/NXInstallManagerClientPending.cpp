// Operations of other topics that the per-client driver runs (install and
// configure, configuration retrieval). Until their branches are merged each
// fails with the entry's error recorded, so that no entry is reported as done
// by work that never ran.
#include "client/NXInstallManagerClient.h"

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

bool NXInstallManagerClient::SynchronizePackagesWithClient()
{
    SetError(__func__, "Package synchronisation is not available on this build");
    return false;
}

bool NXInstallManagerClient::SynchronizeOSInfoWithClient()
{
    SetError(__func__, "OS information synchronisation is not available on this build");
    return false;
}
