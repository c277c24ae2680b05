#include "host/nxhubd/NXHubSetup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "host/nxhubd/NXHubConfiguration.h"
#include "platform/base/NxNamedMutex.h"
#include "platform/certs/NXCertLibrary.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBMigration.h"
#include "platform/db/DBResult.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvLocText.h"
#include "platform/security/NXPassword.h"

#ifndef NX_DATA_ROOT
#error "NX_DATA_ROOT names the directory that holds platform/db/schema and data/"
#endif

namespace {

namespace fs = std::filesystem;

std::string errnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string resolve(const std::string& base, const std::string& value)
{
    fs::path p(value);
    return (p.is_absolute() ? p : fs::path(base) / p).lexically_normal().string();
}

// The setting `key` of `section` resolved from the base directory, else
// `preset` as it is.
std::string pathSetting(const NXPlatformSettings& settings, const char* section, const char* key,
                        const std::string& preset)
{
    std::string value;
    if (!NXPlatformInfo::getString(section, key, value) || value.empty())
        return preset;
    return resolve(settings.baseDirectory, value);
}

// Where the schema, seed, message and catalogue files are: under
// share/nxinstallmgr beside the lib directory of an installed copy (make
// install), else in the source tree the build came from.
struct DataFiles {
    std::string schema, seed, messages, catalogue;
};
DataFiles dataFiles()
{
    const std::string libraries = NXPI_PlatformBase::getLibraryDirectory();
    std::error_code ec;
    if (!libraries.empty()) {
        const fs::path share = fs::path(libraries).parent_path() / "share" / "nxinstallmgr";
        if (fs::is_directory(share / "schema", ec))
            return {(share / "schema").string(), (share / "seed").string(), (share / "messages.tsv").string(),
                    (share / "catalogue").string()};
    }
    const std::string source = NX_DATA_ROOT;
    return {source + "/platform/db/schema", source + "/data/seed", source + "/data/messages.tsv",
            source + "/data/catalogue"};
}

bool makeDirectory(const std::string& path, std::string& error)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        error = "cannot create the directory " + path + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

bool NXHubCreateConfigurationIfMissing(const std::string& path, bool mayCreate, bool& created, std::string& error)
{
    created = false;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0)
        return true;
    if (errno != ENOENT) {
        error = errnoText("cannot read " + path);
        return false;
    }
    if (!mayCreate) {
        error = "the configuration " + path + " is missing (--init creates it with a new domain beside it)";
        return false;
    }
    const std::string directory = fs::path(path).parent_path().string();
    std::error_code ec;
    const bool directoryMissing = !directory.empty() && !fs::exists(directory, ec);
    if (!directory.empty() && !makeDirectory(directory, error))
        return false;
    // The base directory is open to the service's group (its files are
    // private each), so that the group reaches the local socket's directory.
    if (directoryMissing && ::chmod(directory.c_str(), 0750) != 0) {
        error = errnoText("cannot set the mode of " + directory);
        return false;
    }

    // Written beside its place and linked in: the file appears whole, and a
    // file that another start made meanwhile is kept.
    std::string temporary = (directory.empty() ? std::string(".") : directory) + "/.hub.conf.XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = errnoText("cannot write " + path);
        return false;
    }
    bool ok = writeAll(fd, NXHubDefaultConfiguration()) && ::fsync(fd) == 0;
    if (!ok)
        error = errnoText("cannot write " + path);
    ::close(fd);
    if (ok && ::link(temporary.c_str(), path.c_str()) != 0) {
        ok = errno == EEXIST;
        if (!ok)
            error = errnoText("cannot write " + path);
    } else if (ok) {
        created = true;
    }
    ::unlink(temporary.c_str());
    return ok;
}

NXHubPaths NXHubGetPaths(const NXPlatformSettings& settings)
{
    const DataFiles data = dataFiles();
    NXHubPaths paths;
    paths.library =
        pathSetting(settings, "Host", "sLibrary", NXPI_PlatformBase::getLibraryDirectory() + "/libNxInstallMgr.so");
    paths.schemaDirectory = pathSetting(settings, "Host", "sSchemaDirectory", data.schema);
    paths.seedDirectory = pathSetting(settings, "Host", "sSeedDirectory", data.seed);
    paths.messageCatalogue = pathSetting(settings, "Host", "sMessageCatalogue", data.messages);
    paths.productCatalogue = pathSetting(settings, "Host", "sProductCatalogue", data.catalogue);
    std::string instance = "hub.db";
    NXPlatformInfo::getString("Database", "sInstance", instance);
    paths.database = instance.empty() ? std::string() : resolve(settings.baseDirectory, instance);
    return paths;
}

bool NXHubPrepareDirectories(const NXPlatformSettings& settings, std::string& error)
{
    // The logs are open to the service's group, whose members are trusted as
    // operators: the directory is made for them to enter, and each file is
    // created group-readable (EvDebug).
    std::error_code ec;
    const bool logsMissing = !fs::exists(settings.logDirectory, ec);
    if (!makeDirectory(settings.logDirectory, error))
        return false;
    if (logsMissing && ::chmod(settings.logDirectory.c_str(), 0750) != 0) {
        error = errnoText("cannot set the mode of " + settings.logDirectory);
        return false;
    }
    EvDebug::Configure(settings.logDirectory, settings.debugLevel);
    // The run directory is created by the named mutexes, which also refuse
    // one that is not private to the service.
    if (!NxNamedMutex::SetRunDirectory(settings.runDirectory)) {
        error = "the run directory " + settings.runDirectory +
                " cannot be created, or is not a directory private to this user";
        return false;
    }
    return true;
}

bool NXHubLoadCatalogue(const NXHubPaths& paths, std::string& error)
{
    std::string why;
    if (!EvLoadMessageCatalogue(paths.messageCatalogue, why)) {
        error = "cannot load the message catalogue " + paths.messageCatalogue + ": " + why;
        return false;
    }
    return true;
}

std::string NXHubAdminPasswordFile(const NXPlatformSettings& settings)
{
    std::string file = "admin.password";
    NXPlatformInfo::getString("Security", "sAdminPasswordFile", file);
    return resolve(settings.baseDirectory, file.empty() ? std::string("admin.password") : file);
}

bool NXHubCheckDomain(const NXPlatformSettings& settings, const NXHubPaths& paths, bool init, bool& makeNew,
                      std::string& error)
{
    makeNew = false;
    std::error_code ec;
    if (fs::exists(settings.keyFile, ec)) {
        if (!paths.database.empty() && !fs::exists(paths.database, ec)) {
            error = "the domain database " + paths.database + " is missing beside the domain key " + settings.keyFile +
                    " (sInstance of [Database]); no new domain is made beside an existing one";
            return false;
        }
        return true;
    }
    const std::string caFile = settings.certificateDirectory + "/" + NXCERT_DOMAIN_CA_FILE;
    for (const std::string& file : {paths.database, NXHubAdminPasswordFile(settings), caFile}) {
        if (!file.empty() && fs::exists(file, ec)) {
            error = "the domain key " + settings.keyFile + " is missing but " + file +
                    " of a domain is there: no new domain is made over it";
            return false;
        }
    }
    if (!init) {
        error =
            "there is no domain here: the domain key " + settings.keyFile + " is missing (--init makes a new domain)";
        return false;
    }
    makeNew = true;
    return true;
}

bool NXHubLoadDomainKey(const NXPlatformSettings& settings, bool makeNew, std::string& error)
{
    std::string why;
    if ((makeNew && NXPassword::CreateKeyFileIfMissing(settings.keyFile, why) != NXPW_E_NONE) ||
        NXPassword::LoadKeyFile(settings.keyFile, why) != NXPW_E_NONE) {
        error = "cannot use the domain key " + settings.keyFile + ": " + why;
        return false;
    }
    return true;
}

bool NXHubOpenDatabase(const NXHubPaths& paths, bool makeNew, std::string& error)
{
    if (paths.database.empty()) {
        error = "no database file is configured (sInstance of the section Database)";
        return false;
    }
    if (makeNew) {
        // A new database file is made private before the database opens it;
        // its journal files take its mode.
        int fd = ::open(paths.database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST) {
            error = errnoText("cannot create the domain database " + paths.database);
            return false;
        }
    } else if (::access(paths.database.c_str(), F_OK) != 0) {
        error = errnoText("cannot open the domain database " + paths.database);
        return false;
    }
    NXDBOpenOptions options;
    options.path = paths.database;
    options.schemaDir = paths.schemaDirectory;
    options.seedDir = paths.seedDirectory;
    std::string why;
    if (NXDBOpenDomainDatabase(options, &why) != NXDB_OK) {
        error = "cannot open the domain database " + paths.database + ": " + why;
        return false;
    }
    return true;
}
