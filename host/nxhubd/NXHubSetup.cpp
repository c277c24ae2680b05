// What nxhubd needs before it serves: configuration file, directories, domain
// key, message catalogue and domain database, each made when missing.
#include "host/nxhubd/NXHubSetup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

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

// Reads errno at the moment of the call, so it has to come right after the call that failed,
// before anything else can change errno.
std::string errnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Loops because write may take only part of the text. On false, some of the text may already be in
// the file, so the caller has to discard it.
bool writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too; otherwise a descriptor that takes nothing would
        // keep the loop running forever.
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Works on the text of the path alone: no file has to exist and symbolic links are not followed.
// "../x/./a.db" from "/srv/hub" gives "/srv/x/a.db"; an absolute value ignores the base. An empty
// value would give the base directory itself, which is why the callers deal with empty values
// first.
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
    // A setting that is present but empty counts as not set; resolving it would name the base
    // directory.
    if (!NXPlatformInfo::getString(section, key, value) || value.empty())
        return preset;
    return resolve(settings.baseDirectory, value);
}

// Where the schema, seed, message and catalogue files are: under
// share/nxinstallmgr beside the lib directory of an installed copy (make
// install), else in the source tree the build came from.
struct DataFiles {
    // dataFiles fills these by position. All four are strings, so a changed order here would
    // compile and mix up the paths.
    std::string schema, seed, messages, catalogue;
};
DataFiles dataFiles()
{
    const std::string installed = NXPI_PlatformBase::getInstalledDataDirectory();
    if (!installed.empty()) {
        const fs::path share = installed;
        return {(share / "schema").string(), (share / "seed").string(), (share / "messages.tsv").string(),
                (share / "catalogue").string()};
    }
    const std::string source = NX_DATA_ROOT;
    return {source + "/platform/db/schema", source + "/data/seed", source + "/data/messages.tsv",
            source + "/data/catalogue"};
}

// The schema files a database is read with, and the key that names them.
std::string schemaFiles(const NXHubPaths& paths)
{
    return "the schema files of " + paths.schemaDirectory + " (" + NXHubKeyName("Host", "sSchemaDirectory") + ")";
}

bool makeDirectory(const std::string& path, std::string& error)
{
    std::error_code ec;
    // Makes missing parents as well. A directory that is already there is not an error, though the
    // call then returns false, so the result is judged by ec alone.
    fs::create_directories(path, ec);
    if (ec) {
        error = "cannot create the directory " + path + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

// Success means that the file is there, not that it was made: `created` is true only when this
// call put it in place.
bool NXHubCreateConfigurationIfMissing(const std::string& path, bool mayCreate, bool& created, std::string& error)
{
    created = false;
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0)
        return true;
    // Only a file that is surely absent may be created. With any other failure, such as a
    // directory that may not be searched, a configuration may well be there.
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
    // A directory with a domain's key or database (at their default names
    // beside the file) is a domain whose configuration is elsewhere: a
    // default one here would serve it on the defaults, without its settings.
    const std::string at = directory.empty() ? std::string(".") : directory;
    const std::pair<const char*, const char*> marks[] = {{"Platform", "sKeyFile"}, {"Database", "sInstance"}};
    for (const auto& [section, key] : marks) {
        const std::string name = NXHubKeyPreset(section, key);
        // The presets are resolved from the directory of the missing file, not from a base
        // directory of the settings. A plain "hub.conf" has no parent path and is looked up from
        // ".".
        if (!name.empty() && fs::exists(resolve(at, name), ec)) {
            error = path + " is missing and " + at +
                    " holds a domain: is the path mistyped? (--init makes a domain only where none is)";
            return false;
        }
    }
    // Noted before the directory is made, since only a directory made by this call gets its mode
    // set below; one that was there keeps its own. The explicit chmod is needed because the umask
    // of 077 that NXHubServe sets would strip the group's rights.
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
    // mkstemp replaces the X's in the string itself, so `temporary` holds the real name for the
    // link and unlink below. It also creates the file readable and writable by its owner only.
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = errnoText("cannot write " + path);
        return false;
    }
    // The contents are synced before the file gets its final name, so that a crash does not leave
    // that name on a file whose text never reached the disk.
    bool ok = writeAll(fd, NXHubDefaultConfiguration()) && ::fsync(fd) == 0;
    if (!ok)
        error = errnoText("cannot write " + path);
    ::close(fd);
    // link fails when the name exists, where rename would replace the file. That is what protects
    // a configuration another start has just written.
    if (ok && ::link(temporary.c_str(), path.c_str()) != 0) {
        // Losing that race is a success: the other file is used, and `created` stays false.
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
    // The preset goes in first and the configuration may replace it. An empty result stays empty
    // instead of becoming the base directory, and NXHubOpenDatabase refuses it.
    std::string instance = NXHubKeyPreset("Database", "sInstance");
    NXPlatformInfo::getString("Database", "sInstance", instance);
    paths.database = instance.empty() ? std::string() : resolve(settings.baseDirectory, instance);
    return paths;
}

// Names a setting for a message, with the place where it is set. The place given for an empty
// section and key stands for the file as a whole; when a key yields the same place, it is reported
// as not set in that file.
std::string NXHubKeyName(const char* section, const char* key)
{
    const std::string name = std::string(key) + " of [" + section + "]";
    const std::string file = NXPlatformInfo::KeyPlace("", "");
    const std::string place = NXPlatformInfo::KeyPlace(section, key);
    return place == file ? name + ", not set in " + file : name + " at " + place;
}

std::vector<NXHubDirectory> NXHubDirectories(const NXPlatformSettings& settings)
{
    // The keys belong to the section Platform, which NXHubPrepareDirectories names in its
    // messages.
    return {{"sLogDirectory", settings.logDirectory},
            {"sRunDirectory", settings.runDirectory},
            {"sUploadDirectory", settings.uploadDirectory},
            {"sPreImageDirectory", settings.preImageDirectory},
            {"sCertificateDirectory", settings.certificateDirectory}};
}

bool NXHubPrepareDirectories(const NXPlatformSettings& settings, bool existingDomain,
                             std::vector<std::string>& warnings, std::string& error)
{
    // The logs and the certificates are open to the service's group, whose
    // members are trusted as operators: the log files are created
    // group-readable (EvDebug), the CA file is the installers'. The others
    // are the service's own. The run directory is made by the named
    // mutexes, which also refuse one that is not private to the service.
    std::error_code ec;
    for (const NXHubDirectory& directory : NXHubDirectories(settings)) {
        // An existing directory is left as it is, its mode included, and causes no warning.
        if (directory.path.empty() || fs::exists(directory.path, ec))
            continue;
        // Decided by path, not by key: an upload directory configured to the same path as the logs
        // is made with the logs' mode.
        const bool shared = directory.path == settings.logDirectory || directory.path == settings.certificateDirectory;
        if (directory.path != settings.runDirectory) {
            if (!makeDirectory(directory.path, error)) {
                error += " (" + NXHubKeyName("Platform", directory.key) + ")";
                return false;
            }
            // Sets the mode exactly, whatever the umask. Only the last directory of the path gets
            // it; parents made on the way keep the mode they were created with.
            if (::chmod(directory.path.c_str(), shared ? 0750 : 0700) != 0) {
                error = errnoText("cannot set the mode of " + directory.path);
                return false;
            }
        }
        // A new domain has none of these directories yet, so their absence says something only for
        // an existing one. The run directory is warned about here too, although it is made further
        // down.
        if (existingDomain)
            warnings.push_back(NXHubKeyName("Platform", directory.key) + " names " + directory.path +
                               ", which did not exist: it is made now (is the key mistyped?)");
    }
    // Comes after the loop, so that the log directory has been made before logging is pointed at
    // it.
    EvDebug::Configure(settings.logDirectory, settings.debugLevel);
    if (!NxNamedMutex::SetRunDirectory(settings.runDirectory)) {
        error = "the run directory " + settings.runDirectory + " (" + NXHubKeyName("Platform", "sRunDirectory") +
                ") cannot be created, or is not a directory private to this user";
        return false;
    }
    return true;
}

bool NXHubCheckPaths(const NXHubPaths& paths, bool newDomain, std::string& error)
{
    const struct {
        const char* key;
        const char* what;
        // Refers to the caller's strings without copying them, which is enough as the table lives
        // only during this call.
        const std::string& path;
        bool directory; // a directory; else a file (the product catalogue: either)
        // The seed directory and the product catalogue are required for a new domain only; an
        // existing one starts without them.
        bool needed;
    } checks[] = {
        {"sLibrary", "the library", paths.library, false, true},
        {"sSchemaDirectory", "the schema directory", paths.schemaDirectory, true, true},
        {"sMessageCatalogue", "the message catalogue", paths.messageCatalogue, false, true},
        {"sSeedDirectory", "the seed directory", paths.seedDirectory, true, newDomain},
        {"sProductCatalogue", "the product catalogue", paths.productCatalogue, false, newDomain},
    };
    for (const auto& check : checks) {
        if (!check.needed)
            continue;
        std::error_code ec;
        // Follows symbolic links, so a link to a file or directory is judged by what it points to.
        const fs::file_status status = fs::status(check.path, ec);
        std::string wrong;
        if (!fs::exists(status))
            wrong = "it does not exist";
        else if (check.directory && !fs::is_directory(status))
            wrong = "it is not a directory";
        else if (!check.directory && std::string_view(check.key) != "sProductCatalogue" && !fs::is_regular_file(status))
            wrong = "it is not a file";
        if (!wrong.empty()) {
            error = std::string("cannot use ") + check.what + " " + check.path + " (" +
                    NXHubKeyName("Host", check.key) + "): " + wrong;
            return false;
        }
    }
    return true;
}

namespace {

// The open domain key that marks this process as the domain's server.
int g_domainHold = -1;

// Tries the hold on the domain key: 1 taken (the descriptor in `fd`), 0 held
// by another process, -1 the key cannot be opened.
int tryHold(const std::string& keyFile, int operation, int& fd)
{
    // O_CLOEXEC matters for the hold: an flock lock belongs to the open file and lasts while any
    // copy of the descriptor is open, so a program started by the service could otherwise keep the
    // domain held after the service ends. O_NOFOLLOW refuses a key path whose last part is a
    // symbolic link.
    fd = ::open(keyFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    if (::flock(fd, operation | LOCK_NB) == 0)
        return 1;
    // close may change errno, and NXHubHoldDomain builds its message from errno after this
    // returns.
    const int why = errno;
    ::close(fd);
    fd = -1;
    errno = why;
    // With LOCK_NB, EWOULDBLOCK is the answer to a conflicting lock. Any other error says nothing
    // about another holder and counts as a failure.
    return why == EWOULDBLOCK ? 0 : -1;
}

} // namespace

// Asks for a shared lock, which conflicts with the exclusive one of a serving process but not with
// another caller asking the same question. Closing the descriptor drops the lock again. A key that
// cannot be opened gives false, as nothing then shows a holder.
bool NXHubDomainServed(const NXPlatformSettings& settings)
{
    int fd = -1;
    const int held = tryHold(settings.keyFile, LOCK_SH, fd);
    if (fd >= 0)
        ::close(fd);
    return held == 0;
}

bool NXHubHoldDomain(const NXPlatformSettings& settings, std::string& error)
{
    // Repeated calls succeed without locking again. A second open of the key would count as a
    // separate holder under flock, and this process would be refused by its own lock.
    if (g_domainHold >= 0)
        return true;
    // The descriptor stays open in g_domainHold after success, as closing it would end the hold.
    // On failure tryHold leaves -1 there, so a later call tries afresh.
    const int held = tryHold(settings.keyFile, LOCK_EX, g_domainHold);
    if (held == 1)
        return true;
    error = held == 0 ? "this domain is served already by another nxhubd (its domain key " + settings.keyFile +
                            " is held): stop that one first; 'nxhubd --config FILE --check' checks a configuration "
                            "without starting"
                      : errnoText("cannot open the domain key " + settings.keyFile);
    return false;
}

bool NXHubLoadCatalogue(const NXHubPaths& paths, std::string& error)
{
    std::string why;
    if (!EvLoadMessageCatalogue(paths.messageCatalogue, why)) {
        error = "cannot load the message catalogue " + paths.messageCatalogue + " (" +
                NXHubKeyName("Host", "sMessageCatalogue") + "): " + why;
        return false;
    }
    return true;
}

std::string NXHubAdminPasswordFile(const NXPlatformSettings& settings)
{
    const std::string preset = NXHubKeyPreset("Security", "sAdminPasswordFile");
    std::string file = preset;
    NXPlatformInfo::getString("Security", "sAdminPasswordFile", file);
    // An empty setting falls back to the preset, so the path always names a file and not the base
    // directory.
    return resolve(settings.baseDirectory, file.empty() ? preset : file);
}

// The domain key decides what is there. Key and database present: the existing domain is used,
// even with `init`. Key without database, or another domain file without the key: refused, with or
// without `init`. Nothing at all: `init` decides, and only then does `makeNew` become true. The
// function only looks; it creates nothing.
bool NXHubCheckDomain(const NXPlatformSettings& settings, const NXHubPaths& paths, bool init, bool& makeNew,
                      std::string& error)
{
    makeNew = false;
    std::error_code ec;
    if (fs::exists(settings.keyFile, ec)) {
        // An empty database path passes here and is refused by NXHubOpenDatabase with a message of
        // its own.
        if (!paths.database.empty() && !fs::exists(paths.database, ec)) {
            error = "the domain database " + paths.database + " is missing beside the domain key " + settings.keyFile +
                    " (" + NXHubKeyName("Database", "sInstance") + "); no new domain is made beside an existing one";
            return false;
        }
        return true;
    }
    const std::string caFile = settings.certificateDirectory + "/" + NXCERT_DOMAIN_CA_FILE;
    // Any one of these files shows that a domain was here. Secrets are stored encrypted under the
    // domain key, so a fresh key could not read what the lost one had encrypted.
    for (const std::string& file : {paths.database, NXHubAdminPasswordFile(settings), caFile}) {
        if (!file.empty() && fs::exists(file, ec)) {
            error = "the domain key " + settings.keyFile + " is missing but " + file +
                    " of a domain is there: no new domain is made over it";
            return false;
        }
    }
    if (!init) {
        error = "there is no domain here: the domain key " + settings.keyFile + " is missing (" +
                NXHubKeyName("Platform", "sKeyFile") + "; --init makes a new domain)";
        return false;
    }
    makeNew = true;
    return true;
}

void NXHubDomainFileWarnings(const NXHubPaths& paths, std::vector<std::string>& warnings)
{
    const struct {
        const char* what;
        std::string path;
    } files[] = {
        {"the domain database", paths.database},
        {"the database's journal", paths.database + "-wal"},
        {"the database's shared memory file", paths.database + "-shm"},
    };
    for (const auto& file : files) {
        struct stat info {};
        // The journal files exist only at times, so a missing one is skipped silently. The test
        // for an empty path is needed because the names would otherwise become "-wal" and "-shm"
        // in the working directory.
        if (paths.database.empty() || ::stat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Root reads every file; the service's group are its operators.
        const bool byOthers = (info.st_mode & S_IROTH) != 0;
        // Group access counts only when the file's group is not the process's effective group:
        // mode 0640 with the service's own group gives no warning, the same mode with another
        // group does.
        const bool byAnotherGroup = (info.st_mode & S_IRGRP) != 0 && info.st_gid != ::getegid();
        const bool byAnotherOwner = (info.st_mode & S_IRUSR) != 0 && info.st_uid != ::geteuid() && info.st_uid != 0;
        if (!byOthers && !byAnotherGroup && !byAnotherOwner)
            continue;
        char mode[8];
        // The mask removes the file type and keeps the permission and special bits: 0100644 is
        // shown as 0644. Four octal digits and the ending null fit in the buffer.
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        warnings.push_back(std::string(file.what) + " " + file.path +
                           " may be read by others than the service's user and group (mode " + mode + ", owner " +
                           std::to_string(info.st_uid) + ", group " + std::to_string(info.st_gid) +
                           "): it keeps the domain's secrets; make it private to the service's user (chmod 0600)");
    }
}

bool NXHubLoadDomainKey(const NXPlatformSettings& settings, bool makeNew, std::string& error)
{
    std::string why;
    // The key is created only for a new domain and loaded in both cases. When creating fails,
    // loading is not tried, so `why` still holds the reason of the creation.
    if ((makeNew && NXPassword::CreateKeyFileIfMissing(settings.keyFile, why) != NXPW_E_NONE) ||
        NXPassword::LoadKeyFile(settings.keyFile, why) != NXPW_E_NONE) {
        error = "cannot use the domain key " + settings.keyFile + ": " + why;
        return false;
    }
    return true;
}

bool NXHubOpenDatabase(const NXHubPaths& paths, bool makeNew, NXDBSchemaChange& migrated, std::string& error)
{
    if (paths.database.empty()) {
        error = "no database file is configured (sInstance of the section Database)";
        return false;
    }
    if (makeNew) {
        // A new database file is made private before the database opens it;
        // its journal files take its mode.
        int fd = ::open(paths.database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // The descriptor was needed only to create the file. O_EXCL leaves a file that is already
        // there untouched, and that case goes on to the database's own open below.
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST) {
            error = errnoText("cannot create the domain database " + paths.database);
            return false;
        }
    } else if (::access(paths.database.c_str(), F_OK) != 0) {
        // For an existing domain a missing file ends the start here, before the database layer is
        // given the path.
        error = errnoText("cannot open the domain database " + paths.database);
        return false;
    }
    NXDBOpenOptions options;
    options.path = paths.database;
    options.schemaDir = paths.schemaDirectory;
    options.seedDir = paths.seedDirectory;
    // Starts from the maximum that the options carry by default. The detour through unsigned long
    // is for getNumber, which takes a pointer to that type.
    unsigned long connections = static_cast<unsigned long>(options.maxConnections);
    NXPlatformInfo::getNumber("Database", "nMaxDbConnections", &connections);
    options.maxConnections = static_cast<int>(connections);
    std::string why;
    if (NXDBOpenDomainDatabase(options, &why, &migrated) != NXDB_OK) {
        error = "cannot open the domain database " + paths.database + " (" + NXHubKeyName("Database", "sInstance") +
                ") with " + schemaFiles(paths) + ": " + why;
        return false;
    }
    return true;
}

bool NXHubInspectDatabase(const NXHubPaths& paths, std::vector<std::string>& found, std::string& error)
{
    const std::string name =
        "the domain database " + paths.database + " (" + NXHubKeyName("Database", "sInstance") + ")";
    NXDBOpenOptions options;
    options.path = paths.database;
    // No seed directory is set, unlike in NXHubOpenDatabase: the schema files are enough to read
    // the version and the counts.
    options.schemaDir = paths.schemaDirectory;
    NXDBDomainSummary summary;
    std::string why;
    if (NXDBInspectDomainDatabase(options, summary, why) != NXDB_OK) {
        error = "cannot read " + name + " with " + schemaFiles(paths) + ": " + why;
        return false;
    }
    // The note about the upgrade appears only when the database is behind: version 3 with newest 5
    // reads "schema version 3 (a start brings it to 5)", while equal versions give the number
    // alone.
    found.push_back(name + ": schema version " + std::to_string(summary.schemaVersion) +
                    (summary.schemaVersion < summary.newestSchema
                         ? " (a start brings it to " + std::to_string(summary.newestSchema) + ")"
                         : "") +
                    ", " + std::to_string(summary.clients) + " clients, " + std::to_string(summary.users) +
                    " user accounts");
    return true;
}
