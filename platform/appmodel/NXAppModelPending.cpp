// Members built on another branch, failing here until that branch is merged.
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"

bool NXClient::setInstallDirectory(const std::string&, int)
{
    return false;
}

int NXClient::update(DBtran*)
{
    return m_error.remember(-1, "Writing the client row is not available");
}

int ClientProperties::setVersionInfo(const std::string&, DBtran*)
{
    return m_error.remember(-1, "Setting the version information is not available");
}
