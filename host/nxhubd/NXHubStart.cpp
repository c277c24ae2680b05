// The start of nxhubd up to its library: the operator's lines, and the
// preparation of configuration, domain and database (NXHubStart.h).
#include "host/nxhubd/NXHubStart.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "host/nxhubd/NXHubAdministrator.h"
#include "host/nxhubd/NXHubConfiguration.h"
#include "host/nxhubd/NXHubSetup.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/log/EvDebug.h"

void NXHubAnnounce(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    EvDebug::WriteToLog(kLogName, 0, 0, "%s", text);
    EvDebug::FlushAll();
    std::printf("nxhubd: %s\n", text);
    std::fflush(stdout);
}

namespace {

// Says the configuration's warnings where the operator sees them and in the
// log; the service starts all the same.
void warn(const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings) {
        EvDebug::WriteToLog(kLogName, -1, 0, "Configuration: %s", warning.c_str());
        std::fprintf(stderr, "nxhubd: warning: %s\n", warning.c_str());
    }
}

} // namespace

bool NXHubLoadExistingConfiguration(const std::string& configPath, std::string& why, std::vector<std::string>& warnings)
{
    struct stat info {};
    if (::stat(configPath.c_str(), &info) != 0) {
        why = "the configuration " + configPath + " is missing (--init makes a new domain)";
        return false;
    }
    std::string error;
    if (!NXPlatformInfo::LoadConfiguration(configPath, NXHubConfigurationKeys(), error, warnings)) {
        why = "cannot read the configuration " + configPath + ": " + error;
        return false;
    }
    return true;
}

bool NXHubPrepare(const std::string& configPath, bool mayCreate, std::string& error)
{
    bool created = false;
    if (!NXHubCreateConfigurationIfMissing(configPath, mayCreate, created, error))
        return false;
    std::string why;
    std::vector<std::string> warnings;
    if (!NXPlatformInfo::LoadConfiguration(configPath, NXHubConfigurationKeys(), why, warnings)) {
        error = "cannot read the configuration " + configPath + ": " + why;
        return false;
    }
    const NXPlatformSettings settings = NXPlatformInfo::GetPlatformSettings();
    const NXHubPaths paths = NXHubGetPaths(settings);
    bool makeNew = false;
    if (!NXHubCheckDomain(settings, paths, mayCreate, makeNew, error))
        return false;
    // An existing domain is served by one process at a time.
    if (!makeNew && !NXHubHoldDomain(settings, error))
        return false;
    if (!NXHubPrepareDirectories(settings, !makeNew, warnings, error))
        return false;
    NXHubDomainFileWarnings(paths, warnings);
    warn(warnings);
    if (created)
        NXHubAnnounce("Wrote the configuration with its defaults to %s", configPath.c_str());
    if (mayCreate && !makeNew)
        NXHubAnnounce("--init made nothing: the domain of %s is here already and is served as it is",
                      settings.keyFile.c_str());
    if (!NXHubCheckPaths(paths, makeNew, error) || !NXHubLoadCatalogue(paths, error) ||
        !NXHubLoadDomainKey(settings, makeNew, error) || (makeNew && !NXHubHoldDomain(settings, error)))
        return false;
    // The secrets can be read only under the domain key.
    if (!NXPlatformInfo::CheckSecrets(NXHubConfigurationKeys(), why)) {
        error = "cannot use the configuration " + configPath + ": " + why;
        return false;
    }
    return NXHubOpenDatabase(paths, makeNew, error) &&
           EnsureAdministratorAccount(settings, paths.productCatalogue, error, NXHubAnnounce);
}
