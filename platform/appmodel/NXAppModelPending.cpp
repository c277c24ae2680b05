// Members that another branch builds in full; the forms this branch needs.
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"

bool NXClient::setInstallDirectory(const std::string& directory, int)
{
    // No directory is recorded on the client row on this build.
    return directory.empty();
}

int ClientProperties::setVersionInfo(const std::string& version, DBtran* tran)
{
    return set("Version Info", version, tran);
}
