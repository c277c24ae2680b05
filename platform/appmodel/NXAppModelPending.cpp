// Members built on another branch, failing here until that branch is merged.
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"

bool NXClient::setInstallDirectory(const std::string& directory, int)
{
    // No directory is recorded on the client row on this build.
    return directory.empty();
}

int ClientProperties::setVersionInfo(const std::string&, DBtran*)
{
    return m_error.remember(-1, "Setting the version information is not available");
}
