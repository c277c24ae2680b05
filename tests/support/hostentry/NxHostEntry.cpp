// nx_host_entry: one of the host's own direct calls into the install-manager
// library, made by a process of its own on a Hubnode's directory, as the
// console in the host process makes it.
//
//   nx_host_entry --config FILE ENTRY [OPTION VALUE | FLAG]...
//
// It reads the configuration FILE (the var/hub.conf that nxhubd runs with),
// prepares what the library needs as nxhubd does (the log directory and
// level, the run directory of the named mutexes, the message catalogue, the
// domain key, the domain database, which must exist already), loads the
// library (the "Host" section's sLibrary, else the library of the build) the
// way nxhubd loads it, calls ENTRY once and prints what it gave back:
//
//   result: N
//   NAME: VALUE         (what else the entry gave back, one line each)
//   response:           (the entry's response text, to the end of the output)
//
// Keys that the file leaves out take the preset of whoever reads them, not
// the defaults that nxhubd's table of keys fills in: a test's directory
// writes the keys that matter to it.
//
// Entries and their options:
//   ConfigurePreImagedClient --user-id U [--host H] [--port P]
//       [--client-name N] [--client-id ID] [--file PATH] [--skip-parsing]
//       [--contact-directly]
//     prints clientId, clientName, hostName of the entity after the call
//   RemoteClientUpdate [--client-id ID] [--new-hubnode-name N]
//       [--hubnode-host-name H] [--report-client-name N]
//       [--remote-host-name H] [--password-file FILE] [--job-results-dir D]
//       [--ci-server-value1 V] [--ci-server-value2 V] [--alternate-entity]
//       [--client-name N] [--physical-node-host-name H]
//       [--hubnode-entity-new-name N] [--alt-client-name N]
//       [--alt-host-name H]
//     (the client's password is read from FILE: it never shows in the
//     process list)
//   RegisterClientToNewOB --client-id ID --target-domain-id D [--user-id U]
//       [--locale-id L] [--registration FILE]
//     (FILE: an NXInstallManager_ClientRegistrationInfo message) prints
//     errorText
//   UpgradeAllDeconfiguredClients --instance NAME --release-id R
//   ConfigureOrDeConfigureClusterGroupOnClient --request FILE
//     prints the response
//
// NX_PAUSE_AT=point@marker in the environment arms a pause point for a kill
// test (see NxFaultInjection::pausePoint).
//
// Exit codes: 0 the entry was called (whatever its result), 1 it could not
// be called (configuration, database, library), 2 wrong usage.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/base/CZuLibrary.h"
#include "platform/base/CZuString.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/base/NxNamedMutex.h"
#include "platform/config/NXPlatformInfo.h"
#include "platform/db/DBMigration.h"
#include "platform/db/DBResult.h"
#include "platform/log/EvDebug.h"
#include "platform/log/EvLocText.h"
#include "platform/message/CNMessageBase.h"
#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "platform/security/NXPassword.h"

#ifndef NX_INSTALLMGR_LIB
#error "NX_INSTALLMGR_LIB names the install-manager library of the build"
#endif
#ifndef NX_SOURCE_DIR
#error "NX_SOURCE_DIR names the source tree (schema, seed rows, message catalogue)"
#endif

namespace {

constexpr int kExitCalled = 0;
constexpr int kExitCannotCall = 1;
constexpr int kExitUsage = 2;

using ConfigurePreImagedClientFn = int (*)(NxEntities::ClientEntity&, int, bool, bool, std::string&,
                                           NxEntities::UserEntity&);
using RemoteClientUpdateFn = int (*)(int, char*, char*, char*, char*, char*, const char*, void*, unsigned long,
                                     unsigned long, bool, const char*, const char*, const char*, const char*,
                                     const char*);
using RegisterClientToNewOBFn = int (*)(unsigned long, unsigned long, int, int, CNMessageBase*, CZuString*);
using UpgradeAllDeconfiguredClientsFn = int (*)(const char*, int);
using ClusterGroupFn = int (*)(std::string&, std::string&);

// An entry's options: those that take a value, and flags.
struct EntryOptions {
    std::set<std::string> values;
    std::set<std::string> flags;
};

const std::map<std::string, EntryOptions>& entries()
{
    static const std::map<std::string, EntryOptions> table = {
        {"ConfigurePreImagedClient",
         {{"user-id", "host", "port", "client-name", "client-id", "file"}, {"skip-parsing", "contact-directly"}}},
        {"RemoteClientUpdate",
         {{"client-id", "new-hubnode-name", "hubnode-host-name", "report-client-name", "remote-host-name",
           "password-file", "job-results-dir", "ci-server-value1", "ci-server-value2", "client-name",
           "physical-node-host-name", "hubnode-entity-new-name", "alt-client-name", "alt-host-name"},
          {"alternate-entity"}}},
        {"RegisterClientToNewOB", {{"client-id", "target-domain-id", "user-id", "locale-id", "registration"}, {}}},
        {"UpgradeAllDeconfiguredClients", {{"instance", "release-id"}, {}}},
        {"ConfigureOrDeConfigureClusterGroupOnClient", {{"request"}, {}}},
    };
    return table;
}

int usage(const std::string& complaint)
{
    std::fprintf(stderr, "nx_host_entry: %s\nusage: nx_host_entry --config FILE ENTRY [--OPTION VALUE | --FLAG]...\n",
                 complaint.c_str());
    return kExitUsage;
}

int cannotCall(const std::string& why)
{
    std::fprintf(stderr, "nx_host_entry: %s\n", why.c_str());
    return kExitCannotCall;
}

bool readFile(const std::string& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// The setting `key` of `section` taken from the base directory when
// relative, else `preset`.
std::string pathSetting(const std::string& base, const char* section, const char* key, const std::string& preset)
{
    std::string value;
    if (!NXPlatformInfo::getString(section, key, value) || value.empty())
        return preset;
    const std::filesystem::path path(value);
    return (path.is_absolute() ? path : std::filesystem::path(base) / path).lexically_normal().string();
}

// Prepares the process as nxhubd prepares itself before it loads the library,
// on a directory whose domain exists already.
bool prepare(const std::string& configPath, std::string& error)
{
    std::string why;
    if (!NXPlatformInfo::LoadConfiguration(configPath, why)) {
        error = "cannot read the configuration " + configPath + ": " + why;
        return false;
    }
    const NXPlatformSettings settings = NXPlatformInfo::GetPlatformSettings();
    EvDebug::Configure(settings.logDirectory, settings.debugLevel);
    if (!NxNamedMutex::SetRunDirectory(settings.runDirectory)) {
        error = "the run directory " + settings.runDirectory + " cannot be used";
        return false;
    }
    const std::string base = settings.baseDirectory;
    const std::string catalogue = pathSetting(base, "Host", "sMessageCatalogue", NX_SOURCE_DIR "/data/messages.tsv");
    if (!EvLoadMessageCatalogue(catalogue, why)) {
        error = "cannot load the message catalogue " + catalogue + ": " + why;
        return false;
    }
    if (NXPassword::LoadKeyFile(settings.keyFile, why) != NXPW_E_NONE) {
        error = "cannot use the domain key " + settings.keyFile + ": " + why;
        return false;
    }
    std::string instance = "hub.db";
    NXPlatformInfo::getString("Database", "sInstance", instance);
    NXDBOpenOptions options;
    options.path = pathSetting(base, "Database", "sInstance", base + "/" + instance);
    options.schemaDir = pathSetting(base, "Host", "sSchemaDirectory", NX_SOURCE_DIR "/platform/db/schema");
    options.seedDir = pathSetting(base, "Host", "sSeedDirectory", NX_SOURCE_DIR "/data/seed");
    if (!std::filesystem::is_regular_file(options.path)) {
        error = "no domain database at " + options.path + " (nxhubd makes it on its first start)";
        return false;
    }
    if (NXDBOpenDomainDatabase(options, &why) != NXDB_OK) {
        error = "cannot open the domain database " + options.path + ": " + why;
        return false;
    }
    if (CNMessageBase::Initialize() != 0) {
        error = "the message schema cannot be registered";
        return false;
    }
    return true;
}

// The options of one call.
class Arguments {
public:
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string text(const std::string& name, const std::string& preset = "") const
    {
        auto found = values.find(name);
        return found == values.end() ? preset : found->second;
    }
    // A number option; false (with the complaint) when it is no number.
    bool number(const std::string& name, long long preset, long long& out, std::string& complaint) const
    {
        auto found = values.find(name);
        if (found == values.end()) {
            out = preset;
            return true;
        }
        char* end = nullptr;
        out = std::strtoll(found->second.c_str(), &end, 0);
        if (found->second.empty() || *end != '\0') {
            complaint = "--" + name + " needs a number";
            return false;
        }
        return true;
    }
    // The option's text as a writable C string, or null when it is not given.
    char* writable(const std::string& name)
    {
        auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.data();
    }
    const char* optional(const std::string& name) const
    {
        auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    }
};

void printResult(int result)
{
    std::printf("result: %d\n", result);
}

} // namespace

int main(int argc, char** argv)
{
    std::string configPath, entry;
    Arguments args;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config") {
            if (i + 1 >= argc)
                return usage("--config needs a file");
            configPath = argv[++i];
        } else if (entry.empty() && arg.rfind("--", 0) != 0) {
            entry = arg;
        } else {
            rest.push_back(arg);
        }
    }
    if (configPath.empty())
        return usage("--config is needed");
    auto known = entries().find(entry);
    if (known == entries().end())
        return usage(entry.empty() ? "no entry named" : "unknown entry " + entry);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i].rfind("--", 0) != 0)
            return usage("unexpected argument " + rest[i]);
        const std::string name = rest[i].substr(2);
        if (known->second.flags.count(name)) {
            args.flags.insert(name);
        } else if (known->second.values.count(name)) {
            if (i + 1 >= rest.size())
                return usage(rest[i] + " needs a value");
            args.values[name] = rest[++i];
        } else {
            return usage("unknown option " + rest[i] + " of " + entry);
        }
    }

    std::string error;
    // A kill test stops the call at a pause point of its choice (NX_PAUSE_AT).
    bool paused = false;
    if (!NxFaultInjection::armPauseFromEnvironment(paused, error))
        return usage(error);
    if (!prepare(configPath, error))
        return cannotCall(error);
    // Loaded as nxhubd loads it; it stays loaded until the process ends.
    const std::string libraryPath =
        pathSetting(NXPlatformInfo::GetPlatformSettings().baseDirectory, "Host", "sLibrary", NX_INSTALLMGR_LIB);
    CZuLibrary library(false);
    CZuError loaded = library.Load(libraryPath, true);
    if (loaded.IsError())
        return cannotCall("cannot load the library " + libraryPath + ": " + loaded.AsString());
    void* address = nullptr;
    CZuError found = library.GetAddress(entry.c_str(), address);
    if (found.IsError())
        return cannotCall("the library " + libraryPath + " has no entry " + entry + ": " + found.AsString());

    std::string complaint;
    int result = 0;
    if (entry == "ConfigurePreImagedClient") {
        long long userId = 0, port = 8400, clientId = 0;
        if (!args.number("user-id", 0, userId, complaint) || !args.number("port", 8400, port, complaint) ||
            !args.number("client-id", 0, clientId, complaint))
            return usage(complaint);
        NxEntities::ClientEntity client;
        if (clientId > 0)
            client.setint64(NxEntities::ClientEntity::clientId, clientId);
        if (args.has("client-name"))
            client.setstring(NxEntities::ClientEntity::clientName, args.text("client-name"));
        if (args.has("host"))
            client.setstring(NxEntities::ClientEntity::hostName, args.text("host"));
        NxEntities::UserEntity user;
        user.setint64(NxEntities::UserEntity::userId, userId);
        std::string path = args.text("file");
        result = reinterpret_cast<ConfigurePreImagedClientFn>(address)(
            client, static_cast<int>(port), args.flags.count("skip-parsing") != 0,
            args.flags.count("contact-directly") != 0, path, user);
        printResult(result);
        std::printf("clientId: %lld\nclientName: %s\nhostName: %s\n",
                    static_cast<long long>(client.getint64(NxEntities::ClientEntity::clientId)),
                    client.getstring(NxEntities::ClientEntity::clientName).c_str(),
                    client.getstring(NxEntities::ClientEntity::hostName).c_str());
    } else if (entry == "RemoteClientUpdate") {
        long long clientId = 0, value1 = 0, value2 = 0;
        if (!args.number("client-id", 0, clientId, complaint) ||
            !args.number("ci-server-value1", 0, value1, complaint) ||
            !args.number("ci-server-value2", 0, value2, complaint))
            return usage(complaint);
        std::string password;
        const bool withPassword = args.has("password-file");
        if (withPassword && !readFile(args.text("password-file"), password))
            return cannotCall("cannot read " + args.text("password-file"));
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
            password.pop_back();
        result = reinterpret_cast<RemoteClientUpdateFn>(address)(
            static_cast<int>(clientId), args.writable("new-hubnode-name"), args.writable("hubnode-host-name"),
            args.writable("report-client-name"), args.writable("remote-host-name"),
            withPassword ? password.data() : nullptr, args.optional("job-results-dir"), nullptr,
            static_cast<unsigned long>(value1), static_cast<unsigned long>(value2),
            args.flags.count("alternate-entity") != 0, args.optional("client-name"),
            args.optional("physical-node-host-name"), args.optional("hubnode-entity-new-name"),
            args.optional("alt-client-name"), args.optional("alt-host-name"));
        // The clear text goes no further than the call.
        std::fill(password.begin(), password.end(), '\0');
        printResult(result);
    } else if (entry == "RegisterClientToNewOB") {
        long long clientId = 0, target = 0, userId = 0, localeId = 0;
        if (!args.number("client-id", 0, clientId, complaint) ||
            !args.number("target-domain-id", 0, target, complaint) || !args.number("user-id", 0, userId, complaint) ||
            !args.number("locale-id", 0, localeId, complaint))
            return usage(complaint);
        NXInstallManager::ClientRegistrationInfo registration;
        const bool withRegistration = args.has("registration");
        if (withRegistration) {
            std::string text;
            if (!readFile(args.text("registration"), text))
                return cannotCall("cannot read " + args.text("registration"));
            if (registration.unserialize(text, {}, &error) != CN_CODEC_OK)
                return cannotCall(args.text("registration") + " holds no registration: " + error);
        }
        CZuString errorText;
        result = reinterpret_cast<RegisterClientToNewOBFn>(address)(
            static_cast<unsigned long>(userId), static_cast<unsigned long>(localeId), static_cast<int>(clientId),
            static_cast<int>(target), withRegistration ? &registration : nullptr, &errorText);
        printResult(result);
        std::printf("errorText: %s\n", errorText.c_str());
    } else if (entry == "UpgradeAllDeconfiguredClients") {
        long long release = 0;
        if (!args.has("instance") || !args.has("release-id"))
            return usage("UpgradeAllDeconfiguredClients needs --instance and --release-id");
        if (!args.number("release-id", 0, release, complaint))
            return usage(complaint);
        result = reinterpret_cast<UpgradeAllDeconfiguredClientsFn>(address)(args.text("instance").c_str(),
                                                                            static_cast<int>(release));
        printResult(result);
    } else if (entry == "ConfigureOrDeConfigureClusterGroupOnClient") {
        std::string request, response;
        if (!args.has("request"))
            return usage("ConfigureOrDeConfigureClusterGroupOnClient needs --request");
        if (!readFile(args.text("request"), request))
            return cannotCall("cannot read " + args.text("request"));
        result = reinterpret_cast<ClusterGroupFn>(address)(request, response);
        printResult(result);
        std::printf("response:\n%s", response.c_str());
    }
    std::fflush(stdout);
    // What the call logged is on disk before the caller looks; the database
    // closes once its last transaction has ended.
    EvDebug::FlushAll();
    NXDBCloseDomainDatabase();
    return kExitCalled;
}
