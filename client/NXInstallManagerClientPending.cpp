// The operation of another topic that the per-client driver runs (install
// and configure). Until its branch is merged it fails with the entry's error
// recorded, so that no entry is reported as done by work that never ran.
#include "client/NXInstallManagerClient.h"

bool NXInstallManagerClient::InstallClient()
{
    SetError(__func__, "Install and configure of a client is not available on this build");
    return false;
}
