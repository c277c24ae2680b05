// The start of nxhubd up to its library: the operator's lines, and the
// preparation of configuration, domain and database (NXHubStart.h).
#include "host/nxhubd/NXHubStart.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// The name of user `uid`, as runuser takes it; its number when it has none.
std::string userName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->pw_name;
    return std::to_string(uid);
}

// When `path` (or, where it cannot be examined, the nearest directory above
// it that can) belongs to another user than this process's: whose it is and
// the command that runs `option` as that user; else empty. The domain's
// files are private to its user: another user, root included, reads them
// wrongly or not at all.
std::string otherOwner(const std::string& path, const std::string& configPath, const char* option)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path at = fs::absolute(path, ec).lexically_normal();
    struct stat info {};
    while (::stat(at.c_str(), &info) != 0) {
        if (at == at.parent_path())
            return "";
        at = at.parent_path();
    }
    if (info.st_uid == ::geteuid())
        return "";
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    const std::string owner = userName(info.st_uid);
    return at.string() + " belongs to " + owner + ", not to " + userName(::geteuid()) +
           ": run it as that user: runuser -u " + owner + " -- " + (ec ? std::string("nxhubd") : program.string()) +
           " --config " + configPath + " " + option;
}

// Opens `path` for reading and closes it again: 0, or the system's reason.
int openError(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

} // namespace

bool NXHubLoadExistingConfiguration(const std::string& configPath, const char* option, std::string& why,
                                    std::vector<std::string>& warnings)
{
    if (const int failed = openError(configPath)) {
        const std::string owner = otherOwner(configPath, configPath, option);
        why = failed == ENOENT ? "the configuration " + configPath + " is missing (--init makes a new domain)"
                               : "cannot read the configuration " + configPath + ": " + std::strerror(failed) +
                                     (owner.empty() ? "" : "; " + owner);
        return false;
    }
    std::string error;
    if (!NXPlatformInfo::LoadConfiguration(configPath, NXHubConfigurationKeys(), error, warnings)) {
        why = "cannot read the configuration " + configPath + ": " + error;
        return false;
    }
    // The domain is its key's user's: a check or a stored secret made as
    // another user would read the domain as that user cannot.
    const std::string keyFile = NXPlatformInfo::GetPlatformSettings().keyFile;
    struct stat key {};
    const int failed = ::stat(keyFile.c_str(), &key) == 0 ? 0 : errno;
    const std::string owner = failed == ENOENT ? "" : otherOwner(keyFile, configPath, option);
    if (failed != 0 && failed != ENOENT)
        why = "cannot read the domain key " + keyFile + ": " + std::strerror(failed) +
              (owner.empty() ? "" : "; " + owner);
    else if (!owner.empty())
        why = "the domain key " + owner;
    return why.empty();
}

bool NXHubCheckSecrets(const std::string& configPath, std::string& error)
{
    // An empty administrator's password is a stored form that went missing
    // (a recipe whose --store-secret failed), never a choice: the generated
    // password would stay without a word.
    std::string why;
    std::string adminPassword;
    if (NXPlatformInfo::getString("Security", "pAdminPassword", adminPassword) && adminPassword.empty())
        why = NXPlatformInfo::KeyPlace("Security", "pAdminPassword") +
              ": pAdminPassword is empty: remove the line or set it";
    else if (NXPlatformInfo::CheckSecrets(NXHubConfigurationKeys(), why))
        return true;
    error = "cannot use the configuration " + configPath + ": " + why;
    return false;
}

bool NXHubPrepare(const std::string& configPath, bool mayCreate, const std::string& build, std::string& error)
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
    const bool prepared = NXHubPrepareDirectories(settings, !makeNew, warnings, error);
    // The log's first line at a start names the build that runs: once an
    // upgrade is installed over the running copy, the program's --version
    // names the new build while this process still serves. Written also when
    // the directories failed after the log was set (an unusable run
    // directory), so that the line saying why follows it; before the log is
    // set nothing can be written.
    EvDebug::WriteToLog(kLogName, 0, 0, "%s", build.c_str());
    if (!prepared)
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
    NXDBSchemaChange migrated;
    if (!NXHubCheckSecrets(configPath, error) || !NXHubOpenDatabase(paths, makeNew, migrated, error))
        return false;
    // The older program cannot open the database any more: only its backup.
    if (!makeNew && migrated.from < migrated.to)
        NXHubAnnounce("migrated the domain database from schema %lld to %lld; a backup from before restores the older "
                      "version",
                      migrated.from, migrated.to);
    return EnsureAdministratorAccount(settings, paths.productCatalogue, error, NXHubAnnounce);
}
