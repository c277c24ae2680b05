// nxhubd: the host process of the install manager.
//
//   nxhubd [--config FILE] [--init]
//   nxhubd [--config FILE] --check
//   nxhubd [--config FILE] --store-secret < SECRET
//
// Reads its configuration (default var/hub.conf; a missing one is written
// with its defaults, and a new domain made beside it, only with --init and
// only where no domain key is), checks it
// (NXHubConfiguration.h), prepares what it needs (directories, domain key,
// message catalogue, domain database, administrator account), loads the
// install-manager library, makes sure the domain's certificates exist
// (NXHubCertificates.h) and serves install-protocol sessions on TCP
// (encrypted with TLS under the domain certificate) and on the local socket,
// one thread per session, each calling the library's message handler. Before
// it serves it runs the library's start-up work:
// this Hubnode's auto-registration record, and the saved requests a previous
// run left unprocessed; a thread works off the work queue (NXHubWorkQueue.h)
// while it serves. SIGHUP reopens the log files (after a log rotator renamed
// them). SIGTERM and SIGINT stop it: no new sessions, the requests that run
// (saved ones included) are finished, exit 0. Responses being pushed to
// clients get at most "Host"/"nStopPushWait" seconds (default 5, at most
// 3600) to arrive; the pushes still under way then are ended, and what they
// did not deliver stays queued for the next start.
//
// One domain has one server: a start holds the domain key for as long as it
// runs, and a second start on the same domain ends saying so. --check reads
// the configuration and the domain without writing anything and says what
// it found or what is wrong.
#include <getopt.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/nxhubd/NXHubAdministrator.h"
#include "host/nxhubd/NXHubCertificates.h"
#include "host/nxhubd/NXHubConfiguration.h"
#include "host/nxhubd/NXHubListeners.h"
#include "host/nxhubd/NXHubSetup.h"
#include "host/nxhubd/NXHubWorkQueue.h"
#include "include/NXInstallManagerApi.h"
#include "platform/base/CZuLibrary.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/db/DBMigration.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/log/EvDebug.h"
#include "platform/message/CNMessageBase.h"
#include "platform/net/CNxNetworkListener.h"
#include "platform/net/NXInstallNetwork.h"
#include "platform/net/NXNetFrameBuffer.h"
#include "platform/sdk/YsdkApi.h"
#include "platform/security/NXLoginThrottle.h"
#include "platform/security/NXPassword.h"

namespace {

constexpr int kExitStopped = 0;
constexpr int kExitCannotStart = 1;
constexpr int kExitUsage = 2;

constexpr const char* kLogName = "nxhubd";
constexpr const char* kHandlerName = "NXInstallManagerMessageHandler";

#ifndef NX_VERSION
#error "NX_VERSION is the version of the build"
#endif

constexpr const char* kDefaultConfig = "var/hub.conf";

// The options, with their help beside them.
enum OptionId : int { kOptHelp = 'h', kOptConfig = 256, kOptInit, kOptCheck, kOptStoreSecret, kOptVersion };
constexpr struct {
    const char* name;
    const char* value;
    OptionId id;
    const char* help;
} kOptions[] = {
    {"config", "FILE", kOptConfig, "the configuration (default var/hub.conf)"},
    {"init", nullptr, kOptInit,
     "make a new domain where none is (no domain key): FILE is written with its defaults when it does not exist; "
     "where a domain is, start it as without --init"},
    {"check", nullptr, kOptCheck,
     "read the configuration and the domain (read-only) and say what was found or what is wrong; exit 0 when a "
     "start would serve, 1 when not; starts and writes nothing (a domain being served is said, not an error)"},
    {"store-secret", nullptr, kOptStoreSecret,
     "read a secret (a password) on stdin and print its stored form under the domain key of FILE, for a secret "
     "setting of the configuration such as pAdminPassword; serves nothing"},
    {"help", nullptr, kOptHelp, "print this text and exit (also -h)"},
    {"version", nullptr, kOptVersion, "print the version and exit"},
};

std::string usageText()
{
    std::string out = "usage: nxhubd [--config FILE] [--init]\n"
                      "       nxhubd [--config FILE] --check\n"
                      "       nxhubd [--config FILE] --store-secret < SECRET\n"
                      "\n"
                      "Serves the install manager on the TCP address and the local socket of its\n"
                      "configuration until SIGTERM or SIGINT; SIGHUP reopens the log files. A first\n"
                      "start with --init writes the configuration with its defaults, and the domain\n"
                      "database, the domain key and the log and run directories beside it.\n"
                      "\n";
    for (const auto& option : kOptions) {
        std::string label = std::string("  --") + option.name + (option.value ? std::string(" ") + option.value : "");
        label.resize(std::max<std::size_t>(label.size() + 1, 18), ' ');
        // The help, wrapped below its column.
        std::string line = label;
        std::size_t at = 0;
        const std::string help = option.help;
        while (at < help.size()) {
            std::size_t end = help.find(' ', at);
            if (end == std::string::npos)
                end = help.size();
            const std::string word = help.substr(at, end - at);
            if (line.size() > label.size() && line.size() + 1 + word.size() > 79) {
                out += line + "\n";
                line = std::string(label.size(), ' ');
            } else if (line.size() > label.size()) {
                line += ' ';
            }
            line += word;
            at = end + 1;
        }
        out += line + "\n";
    }
    return out + "\nExit codes: 0 stopped by a signal (--check: the configuration is good),\n"
                 "1 cannot start (--check: what is wrong is said), 2 wrong usage.\n";
}

// Longest wait at stop for saved requests that are being processed.
constexpr unsigned int kSavedRequestsStopWaitMs = 300000;
// Longest wait at stop for the responses being pushed to clients, in
// seconds: the most a setting may ask (the default is the key table's).
constexpr unsigned long kMostStopPushWait = 3600;

// Logs a line and says it on stdout. The line and every log line gathered
// before it are written out first, so that whoever has read the announcement
// finds them in the logs; the last one, at stop, writes what the stop logged.
__attribute__((format(printf, 1, 2))) void announce(const char* format, ...)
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

// The stop's bound on pushes to clients: once it has waited the setting's
// seconds, or once the stop is done, every push still under way is ended
// (its response stays queued or saved for the next start) and no other
// begins.
class PushDeadline {
public:
    PushDeadline()
    {
        unsigned long seconds = std::stoul(NXHubKeyPreset("Host", "nStopPushWait"));
        NXPlatformInfo::getNumber("Host", "nStopPushWait", &seconds);
        const std::chrono::seconds wait(std::min(seconds, kMostStopPushWait));
        m_thread = std::thread([this, wait] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_wake.wait_for(lock, wait, [this] { return m_done; }))
                EvDebug::WriteToLog(kLogName, 1, 0,
                                    "The pushes to clients still under way after %lld s of the stop are ended; "
                                    "their responses stay queued for the next start",
                                    static_cast<long long>(wait.count()));
            lock.unlock();
            NXInstallNetwork::StopPushes();
        });
    }
    ~PushDeadline() { Finish(); }
    PushDeadline(const PushDeadline&) = delete;
    PushDeadline& operator=(const PushDeadline&) = delete;

    // The stop is done: nothing is waited for any longer.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

// Logs a failure to start (when the log is up) and says it on stderr.
int cannotStart(const std::string& why)
{
    EvDebug::WriteToLog(kLogName, -1, 0, "Cannot start: %s", why.c_str());
    std::fprintf(stderr, "nxhubd: %s\n", why.c_str());
    return kExitCannotStart;
}

// A usage error: one line and where the help is.
int usage(const std::string& complaint)
{
    std::fprintf(stderr, "nxhubd: %s (see 'nxhubd --help')\n", complaint.c_str());
    return kExitUsage;
}

// Says the configuration's warnings where the operator sees them and in the
// log; the service starts all the same.
void warn(const std::vector<std::string>& warnings)
{
    for (const std::string& warning : warnings) {
        EvDebug::WriteToLog(kLogName, -1, 0, "Configuration: %s", warning.c_str());
        std::fprintf(stderr, "nxhubd: warning: %s\n", warning.c_str());
    }
}

// Prepares everything up to the library; on failure `error` says what. A
// missing configuration and a new domain are made only when `mayCreate`
// (--init).
bool prepare(const std::string& configPath, bool mayCreate, std::string& error)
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
        announce("Wrote the configuration with its defaults to %s", configPath.c_str());
    if (mayCreate && !makeNew)
        announce("--init made nothing: the domain of %s is here already and is served as it is",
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
           EnsureAdministratorAccount(settings, paths.productCatalogue, error, announce);
}

// The settings behind a listener that could not be opened, and where the
// configuration sets them; empty when no listener failed.
std::string listenerSettings(std::optional<NXNetTransport> failed)
{
    if (!failed)
        return {};
    auto place = [](const char* key) {
        return std::string(key) + " (" + NXPlatformInfo::KeyPlace("Network", key) + ")";
    };
    return *failed == NXNetTransport::Tcp
               ? " (set by " + place("sTcpAddress") + " and " + place("nTcpPort") + " in [Network])"
               : " (set by " + place("sLocalSocket") + " in [Network])";
}

// The service that serves the domain now, as a check of the configuration
// finds it: whether there is one, and its record of what it listens on
// (none when it cannot be read).
struct RunningService {
    bool served = false;
    std::optional<NXHubListenRecord> record;
};

// What a refusal adds when the domain is served but the record of what its
// service listens on cannot be read: the address may be that service's.
std::string unrecorded(const RunningService& running)
{
    return running.served && !running.record
               ? "; the running nxhubd's record of what it listens on (in its run directory) cannot be read: run "
                 "--check as the service's user"
               : "";
}

// Whether the TCP listener's address and port can be bound, before a
// certificate is issued for the address: an address that does not resolve
// or is not this host's, or a port held by another process, is refused here
// in the words of the listener. Nothing stays bound. For a check on a
// served domain (`running`), a port held by that service alone is free at
// its restart: no refusal, and `held` says so.
bool canListen(const NXNetSettings& settings, const RunningService& running, std::string& held, std::string& error)
{
    if (settings.tcpAddress.empty())
        return true;
    const std::string& host = settings.tcpAddress;
    const std::string port = std::to_string(settings.tcpPort);
    const std::string wanted = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        error = "cannot listen on " + wanted + ": " + ::gai_strerror(rc) + listenerSettings(NXNetTransport::Tcp);
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, found->ai_protocol);
    const int on = 1;
    const bool bound = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                       ::bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    const int why = errno;
    if (fd >= 0)
        ::close(fd);
    if (bound)
        return true;
    if (why == EADDRINUSE && running.record && NXHubHeldOnlyByRunning(found->ai_addr, *running.record)) {
        held = "TCP " + wanted + " is held by the running nxhubd; free at its restart";
        return true;
    }
    error = "cannot listen on " + wanted + ": " + std::strerror(why) + listenerSettings(NXNetTransport::Tcp) +
            (why == EADDRINUSE ? unrecorded(running) : "");
    return false;
}

// Whether the local socket can be made where the configuration puts it, for
// a check: the start refuses a path too long for a socket, a file that is
// not a socket in its place, a socket that another service answers on, and
// a directory that it cannot make (it makes the socket's own directory, not
// a deeper tree), in the listener's words. The socket of the service that
// serves the domain now (by its record) is free at its restart: `held` then
// says so.
bool canListenLocal(const NXNetSettings& settings, const RunningService& running, std::string& held, std::string& error)
{
    namespace fs = std::filesystem;
    const std::string& path = settings.socketPath;
    if (path.empty())
        return true;
    const std::string prefix = "cannot create the local socket " + path + ": ";
    const std::string where = listenerSettings(NXNetTransport::Local);
    const std::string parent = fs::path(path).parent_path().string();
    // The socket is made in a directory of its own beside its place first.
    const std::string made = (parent.empty() ? std::string(".") : parent) + "/.nxsock.XXXXXX/s";
    if (std::max(path.size(), made.size()) >= sizeof(sockaddr_un::sun_path)) {
        error = prefix + "the path is too long" + where;
        return false;
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            error = prefix + "a file that is not a socket is in the way" + where;
            return false;
        }
        if (running.record && running.record->socketPath == path) {
            held = "the local socket " + path + " is held by the running nxhubd; free at its restart";
            return true;
        }
        std::string unused;
        if (CNxNetwork::ConnectLocal(path, NXNetLimits{}, unused)) {
            error = prefix + "another service is listening on it" + where + unrecorded(running);
            return false;
        }
        return true;
    }
    // The socket's own directory is made when missing, in the one above it,
    // which must be there: the service writes in one of the two.
    struct stat directory {};
    const std::string own = parent.empty() ? std::string(".") : parent;
    const std::string above = fs::path(own).parent_path().string();
    std::string writtenIn = own;
    int why = 0;
    if (::stat(own.c_str(), &directory) != 0 && errno == ENOENT)
        writtenIn = above.empty() ? std::string(".") : above;
    if (::stat(writtenIn.c_str(), &directory) != 0)
        why = errno;
    else if (!S_ISDIR(directory.st_mode))
        why = ENOTDIR;
    else if (::access(writtenIn.c_str(), W_OK | X_OK) != 0)
        why = errno;
    if (why != 0) {
        error = prefix + std::strerror(why) + where;
        return false;
    }
    return true;
}

// --store-secret: reads a secret on stdin (its first line) and prints its
// stored form under the domain key of the configuration, for a secret
// setting. Writes nothing; the plain text is wiped once encrypted.
int printStoredSecret(const std::string& configPath)
{
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "nxhubd: %s\n", why.c_str());
        return kExitCannotStart;
    };
    struct stat info {};
    if (::stat(configPath.c_str(), &info) != 0)
        return fail("the configuration " + configPath + " is missing (--init makes a new domain)");
    std::string why;
    std::vector<std::string> warnings;
    if (!NXPlatformInfo::LoadConfiguration(configPath, NXHubConfigurationKeys(), why, warnings))
        return fail("cannot read the configuration " + configPath + ": " + why);
    const std::string keyFile = NXPlatformInfo::GetPlatformSettings().keyFile;
    if (NXPassword::LoadKeyFile(keyFile, why) != NXPW_E_NONE)
        return fail("cannot use the domain key " + keyFile + ": " + why);

    NXHubSecretText secret;
    char buffer[4096];
    for (std::size_t n; secret.text.size() <= 4096 && (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        secret.text.append(buffer, n);
    explicit_bzero(buffer, sizeof buffer);
    if (secret.text.size() > 4096)
        return fail("the secret on stdin is longer than 4096 bytes");
    // The first line is the secret; its line end is not part of it.
    const std::size_t end = secret.text.find_first_of("\r\n");
    if (end != std::string::npos) {
        explicit_bzero(secret.text.data() + end, secret.text.size() - end);
        secret.text.resize(end);
    }
    if (secret.text.empty())
        return fail("no secret on stdin");
    NXPassword cipher(0);
    unsigned long length = 0;
    std::string stored;
    if (cipher.encrypt(secret.text.c_str(), nullptr, &length)) {
        stored.assign(length + 1, '\0');
        if (!cipher.encrypt(secret.text.c_str(), stored.data(), &length))
            stored.clear();
        else
            stored.resize(length);
    }
    if (stored.empty())
        return fail("the secret cannot be encrypted under the domain key " + keyFile);
    std::printf("%s\n", stored.c_str());
    return std::fflush(stdout) == 0 ? kExitStopped : fail("cannot write the stored form");
}

// Loads the library and finds its message handler.
bool loadLibrary(CZuLibrary& library, NXInstallManagerMessageHandlerFn*& handler, std::string& error)
{
    const std::string path = NXHubGetPaths(NXPlatformInfo::GetPlatformSettings()).library;
    const std::string key = " (" + NXHubKeyName("Host", "sLibrary") + ")";
    CZuError loaded = library.Load(path, true);
    if (loaded.IsError()) {
        error = "cannot load the library " + path + key + ": " + loaded.Messages();
        return false;
    }
    CZuError found;
    const auto lookup = [&](const char* name) {
        void* address = nullptr;
        found = library.GetAddress(name, address);
        return address;
    };
    handler = NX_API_ENTRY(lookup, NXInstallManagerMessageHandler);
    if (found.IsError()) {
        error = found.GetErrorCode() == CZuLibrary::kErrorSymbol
                    ? "the library " + path + key + " has no message handler (" + kHandlerName +
                          "): it is not the install-manager library"
                    : "cannot use the library " + path + key + ": " + found.Messages();
        return false;
    }
    return true;
}

// The line that says the login library cannot be loaded (the service runs,
// and every login is answered that logins are not available here); empty
// when it loads.
std::string loginLibraryWarning()
{
    const std::string path = NXPI_PlatformBase::getBaseHomeDirectory() + "/" + YSDK_LIBRARY_NAME;
    CZuLibrary probe(false);
    CZuError loaded = probe.Load(path, true);
    if (!loaded.IsError())
        return {};
    std::string why = loaded.Messages();
    std::replace(why.begin(), why.end(), '\n', ' ');
    return "logins are not available on this Hubnode: cannot load the login library " + path + " (" +
           NXHubKeyName("Platform", "sBaseHome") + "): " + why;
}

// Says that line in one line (stderr and the log).
void checkLoginLibrary()
{
    const std::string why = loginLibraryWarning();
    if (why.empty())
        return;
    const std::string line = "warning: " + why;
    EvDebug::WriteToLog(kLogName, -1, 0, "%s", line.c_str());
    EvDebug::FlushAll();
    std::fprintf(stderr, "nxhubd: %s\n", line.c_str());
}

// An entry point of the library that a stand-in library may lack; null
// then.
void* optionalEntry(CZuLibrary& library, const char* name)
{
    void* address = nullptr;
    return library.GetAddress(name, address).IsError() ? nullptr : address;
}

// The library's start-up work, before the first session is served.
void runStartupWork(CZuLibrary& library)
{
    const auto lookup = [&library](const char* name) { return optionalEntry(library, name); };
    if (auto update = NX_API_ENTRY(lookup, UpdateAutoRegisterHNInfo)) {
        if (!update())
            announce("Could not record this Hubnode for auto-registration; see the install manager's log");
    }
    if (auto resume = NX_API_ENTRY(lookup, ResumeSavedInstallRequests)) {
        if (!resume())
            announce("Could not resume the saved requests; see the install manager's log");
    }
}

// --check: reads the configuration and the domain as a start would, without
// writing anything (no directory, no log, no database change) and without
// serving, and says what it found (stdout) or what is wrong (stderr). 0 when
// a start would serve, 1 when not. A domain being served now is said; it is
// not an error, as checking a changed configuration before a restart is
// what the option is for. Its listen address is tried all the same: a port
// that only the serving process holds (by its record) is said to be free at
// its restart; anything else that a start would refuse is an error.
int checkConfiguration(const std::string& configPath)
{
    const auto say = [](const std::string& line) { std::printf("nxhubd: %s\n", line.c_str()); };
    const auto wrong = [&configPath](const std::string& why) {
        std::fflush(stdout);
        std::fprintf(stderr, "nxhubd: %s\nnxhubd: the configuration %s cannot start a service\n", why.c_str(),
                     configPath.c_str());
        return kExitCannotStart;
    };
    struct stat info {};
    if (::stat(configPath.c_str(), &info) != 0)
        return wrong("the configuration " + configPath + " is missing (--init makes a new domain)");
    std::string why;
    std::vector<std::string> warnings;
    if (!NXPlatformInfo::LoadConfiguration(configPath, NXHubConfigurationKeys(), why, warnings))
        return wrong("cannot read the configuration " + configPath + ": " + why);
    const NXPlatformSettings settings = NXPlatformInfo::GetPlatformSettings();
    const NXHubPaths paths = NXHubGetPaths(settings);
    bool makeNew = false;
    std::string error;
    if (!NXHubCheckDomain(settings, paths, false, makeNew, error))
        return wrong(error);
    std::error_code ec;
    for (const NXHubDirectory& directory : NXHubDirectories(settings))
        if (!directory.path.empty() && !std::filesystem::exists(directory.path, ec))
            warnings.push_back(NXHubKeyName("Platform", directory.key) + " names " + directory.path +
                               ", which does not exist: a start makes it (is the key mistyped?)");
    NXHubDomainFileWarnings(paths, warnings);
    const std::string noLogins = loginLibraryWarning();
    if (!noLogins.empty())
        warnings.push_back(noLogins);
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "nxhubd: warning: %s\n", warning.c_str());

    std::vector<std::string> found;
    if (!NXHubCheckPaths(paths, false, error) || !NXHubLoadCatalogue(paths, error) ||
        !NXHubLoadDomainKey(settings, false, error))
        return wrong(error);
    if (!NXPlatformInfo::CheckSecrets(NXHubConfigurationKeys(), why))
        return wrong("cannot use the configuration " + configPath + ": " + why);
    if (!NXHubInspectDatabase(paths, found, error))
        return wrong(error);
    CZuLibrary library(false);
    NXInstallManagerMessageHandlerFn* handler = nullptr;
    if (!loadLibrary(library, handler, error))
        return wrong(error);
    const NXNetSettings net = NXNetSettings::FromConfiguration();
    RunningService running;
    running.served = NXHubDomainServed(settings);
    if (running.served)
        running.record = NXHubReadListeners(settings);
    std::string heldTcp;
    std::string heldSocket;
    if (!canListen(net, running, heldTcp, error) || !canListenLocal(net, running, heldSocket, error))
        return wrong(error);

    say("the configuration " + configPath + " is read" +
        (warnings.empty() ? "" : " (" + std::to_string(warnings.size()) + " warnings above)"));
    say("the domain key " + settings.keyFile + " is there and reads");
    for (const std::string& line : found)
        say(line);
    say("the library " + paths.library + " has its message handler");
    const std::string tcp = net.tcpAddress.empty() ? std::string("no TCP listener")
                                                   : "TCP " + net.tcpAddress + " port " + std::to_string(net.tcpPort);
    say("a start listens on " + tcp +
        (net.socketPath.empty() ? std::string(", no local socket") : " and the local socket " + net.socketPath));
    for (const std::string& held : {heldTcp, heldSocket})
        if (!held.empty())
            say(held);
    if (running.served)
        say("the domain is being served now by another nxhubd: this configuration takes effect at its next start");
    say("the configuration " + configPath + " is good");
    return std::fflush(stdout) == 0 ? kExitStopped : kExitCannotStart;
}

// The library's entry points of the work tokens it consumes; a token
// without one stays in the queue.
std::map<int, NXHubWorkQueue::Entry> workQueueEntries(CZuLibrary& library)
{
    const auto lookup = [&library](const char* name) { return optionalEntry(library, name); };
    const std::pair<int, NXHubWorkQueue::Entry> found[] = {
        {WQ_TOKEN_ASYNC_INSTALL_RESPONSE, NX_API_ENTRY(lookup, DeliverQueuedInstallResponse)},
        {WQ_TOKEN_CLIENT_UPGRADED, NX_API_ENTRY(lookup, ProcessClientUpgradedWorkItem)},
        {WORK_TOKEN_NETWORK, NX_API_ENTRY(lookup, ProcessClientNetworkWorkItem)},
        {WQ_TOKEN_REGISTRY_SETTINGS, NX_API_ENTRY(lookup, DeliverRegistrySettingsWorkItem)},
    };
    std::map<int, NXHubWorkQueue::Entry> entries;
    for (const auto& [token, entry] : found)
        if (entry)
            entries[token] = entry;
    return entries;
}

} // namespace

int main(int argc, char** argv)
{
    std::string configPath = kDefaultConfig;
    bool init = false;
    bool storeSecret = false;
    bool check = false;
    std::vector<option> table;
    for (const auto& def : kOptions)
        table.push_back({def.name, def.value ? required_argument : no_argument, nullptr, def.id});
    table.push_back({nullptr, 0, nullptr, 0});
    opterr = 0;
    for (int id; (id = getopt_long(argc, argv, ":h", table.data(), nullptr)) != -1;) {
        switch (id) {
        case kOptHelp:
            std::fputs(usageText().c_str(), stdout);
            return kExitStopped;
        case kOptVersion:
            std::printf("nxhubd %s\n", NX_VERSION);
            return kExitStopped;
        case kOptConfig:
            if (optarg[0] == '\0')
                return usage("--config needs a file");
            configPath = optarg;
            break;
        case kOptInit:
            init = true;
            break;
        case kOptStoreSecret:
            storeSecret = true;
            break;
        case kOptCheck:
            check = true;
            break;
        case ':':
            return usage(std::string(argv[optind - 1]) + " needs a value");
        default:
            return usage(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc)
        return usage(std::string("unknown argument '") + argv[optind] + "'");
    if (storeSecret && init)
        return usage("--store-secret needs a domain: make it with --init first");
    if (static_cast<int>(storeSecret) + static_cast<int>(init) + static_cast<int>(check) > 1 && check)
        return usage("--check reads a configuration and its domain alone: it takes neither --init nor "
                     "--store-secret");
    if (storeSecret)
        return printStoredSecret(configPath);
    if (check)
        return checkConfiguration(configPath);

    // Large blocks (the payloads of large frames) go back to the system when
    // freed, not to the arena of the session thread that read them.
    NxNetMapLargeBuffersOnTheirOwn();
    // What the service writes (database, key) is private to its user; the
    // local socket and the logs get their group's rights explicitly.
    ::umask(077);
    // The signals are taken by sigwait below; every thread started from here
    // on inherits this mask, so none of them is interrupted by them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    // A kill test's pause point (NX_PAUSE_AT); never set in service.
    bool paused = false;
    if (!NxFaultInjection::armPauseFromEnvironment(paused, error))
        return usage(error);
    if (paused)
        std::fprintf(stderr, "nxhubd: NX_PAUSE_AT is set: work stops for good at its test pause point\n");
    // A new domain is made only when --init asks for it: a start in another
    // directory or with a mistyped path says so instead of starting an empty
    // domain there.
    if (!prepare(configPath, init, error))
        return cannotStart(error);
    if (CNMessageBase::Initialize() != 0)
        return cannotStart("the message schema cannot be registered");

    // The library stays loaded until the process ends: unloading it gains
    // nothing at exit and would run its teardown while the process ends.
    CZuLibrary library(false);
    NXInstallManagerMessageHandlerFn* handler = nullptr;
    if (!loadLibrary(library, handler, error))
        return cannotStart(error);

    checkLoginLibrary();

    // The domain is held: a record of what a previous run listened on is
    // gone before this one listens.
    const NXPlatformSettings platformSettings = NXPlatformInfo::GetPlatformSettings();
    NXHubForgetListeners(platformSettings);
    NXNetSettings netSettings = NXNetSettings::FromConfiguration();
    std::string unused;
    if (!canListen(netSettings, RunningService{}, unused, error))
        return cannotStart(error);
    if (!NXHubPrepareCertificates(library, platformSettings, netSettings.tls, error, announce))
        return cannotStart(error);
    CNxNetworkListener listener(std::move(netSettings), [handler](CNxNetwork* session) { handler(session, nullptr); });
    if (!listener.Start(error))
        return cannotStart(error + listenerSettings(listener.GetFailedTransport()));
    // Once serving is sure to start: queued work and saved requests run
    // beside the sessions.
    NXHubWorkQueue workQueue(NXHubWorkQueue::Settings::FromConfiguration(), workQueueEntries(library));
    if (!workQueue.Start(error)) {
        listener.Stop();
        return cannotStart(error);
    }
    // What it listens on, for a check of a changed configuration while it
    // serves: the ports it holds are free at its restart.
    if (!NXHubRecordListeners(platformSettings, {listener.GetTcpEndpoint(), listener.GetSocketPath()}, error)) {
        const std::string line = "warning: " + error + "; a check while this service runs cannot tell its ports apart";
        EvDebug::WriteToLog(kLogName, -1, 0, "%s", line.c_str());
        std::fprintf(stderr, "nxhubd: %s\n", line.c_str());
    }
    runStartupWork(library);
    std::string where = listener.GetTcpEndpoint().empty() ? "" : "TCP " + listener.GetTcpEndpoint();
    if (!listener.GetSocketPath().empty())
        where += (where.empty() ? "" : " and ") + ("local socket " + listener.GetSocketPath());
    announce("Listening on %s", where.c_str());

    int received = 0;
    for (;;) {
        if (sigwait(&signals, &received) != 0)
            continue;
        if (received != SIGHUP)
            break;
        // A log rotator has renamed the files: the lines go on in new ones.
        if (const int kept = EvDebug::ReopenAll())
            announce("%d log files could not be opened anew on %s; their lines go on in the old files", kept,
                     ::strsignal(received));
        else
            announce("Reopened the log files on %s", ::strsignal(received));
    }
    announce("Stopping on %s: no new sessions, running requests finish", ::strsignal(received));
    // Logins waiting for their turn or after failures are not tried.
    NXLoginThrottle::Process().Stop();
    // From here the pushes in hand have a bounded time to arrive.
    PushDeadline pushDeadline;
    workQueue.BeginStop();
    listener.Stop();
    NXHubForgetListeners(platformSettings);
    workQueue.Stop();
    if (auto wait = NX_API_ENTRY([&library](const char* name) { return optionalEntry(library, name); },
                                 WaitSavedInstallRequests))
        if (!wait(kSavedRequestsStopWaitMs))
            announce("Saved requests were still being processed when the service stopped");
    pushDeadline.Finish();
    NXDBCloseDomainDatabase();
    announce("Stopped");
    return kExitStopped;
}
