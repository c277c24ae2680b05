#include "host/nxhubd/NXHubAdministrator.h"

#include "platform/log/EvDebug.h"

bool EnsureAdministratorAccount(const NXPlatformSettings& /*settings*/, std::string& /*error*/)
{
    EvDebug::WriteToLog("nxhubd", 0, 0, "User accounts are not available yet: no administrator account is made");
    return true;
}
