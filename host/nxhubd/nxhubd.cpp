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
//
// main reads the options (NXHubOptions.h) and hands over to what they ask
// for (NXHubModes.h).
#include <getopt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/nxhubd/NXHubModes.h"
#include "host/nxhubd/NXHubOptions.h"
#include "host/nxhubd/NXHubStart.h"

#ifndef NX_VERSION
#error "NX_VERSION is the version of the build"
#endif
// NX_BUILD_COMMIT: the commit the build is made from.
#include "NxBuildCommit.h"

namespace {

constexpr const char* kDefaultConfig = "var/hub.conf";
// The build, as --version says it and as the log's first line at each start
// names the build that runs.
constexpr const char* kBuild = "nxhubd " NX_VERSION " (commit " NX_BUILD_COMMIT ")";

} // namespace

int main(int argc, char** argv)
{
    std::string configPath = kDefaultConfig;
    bool init = false;
    bool storeSecret = false;
    bool check = false;
    const std::vector<option> table = NXHubGetoptTable();
    opterr = 0;
    for (int id; (id = getopt_long(argc, argv, ":h", table.data(), nullptr)) != -1;) {
        switch (id) {
        case kOptHelp:
            std::fputs(NXHubUsageText().c_str(), stdout);
            return kExitStopped;
        case kOptVersion:
            std::printf("%s\n", kBuild);
            return kExitStopped;
        case kOptConfig:
            if (optarg[0] == '\0')
                return NXHubUsage("--config needs a file");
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
            return NXHubUsage(std::string(argv[optind - 1]) + " needs a value");
        default:
            return NXHubUsage(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc)
        return NXHubUsage(std::string("unknown argument '") + argv[optind] + "'");
    if (storeSecret && init)
        return NXHubUsage("--store-secret needs a domain: make it with --init first");
    if (static_cast<int>(storeSecret) + static_cast<int>(init) + static_cast<int>(check) > 1 && check)
        return NXHubUsage("--check reads a configuration and its domain alone: it takes neither --init nor "
                          "--store-secret");
    if (storeSecret)
        return NXHubPrintStoredSecret(configPath);
    if (check)
        return NXHubCheckConfiguration(configPath);
    return NXHubServe(configPath, init, kBuild);
}
