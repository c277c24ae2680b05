// nxhubd --check: the configuration and the domain read as a start would,
// without writing or serving, and what was found or is wrong (NXHubModes.h).
#include <cstdio>
#include <filesystem>
#include <vector>

#include "host/nxhubd/NXHubConfiguration.h"
#include "host/nxhubd/NXHubLibrary.h"
#include "host/nxhubd/NXHubListeners.h"
#include "host/nxhubd/NXHubModes.h"
#include "host/nxhubd/NXHubSetup.h"
#include "host/nxhubd/NXHubStart.h"
#include "platform/config/NXPlatformInfo.h"

// Runs the checks of a start one after another and ends at the first that fails, with its reason
// on stderr. The good findings are held back until every check has passed, so stdout carries the
// summary only for a configuration that can start.
int NXHubCheckConfiguration(const std::string& configPath)
{
    const auto say = [](const std::string& line) { std::printf("nxhubd: %s\n", line.c_str()); };
    // Returns the exit code, so that a failed check can report and leave in one statement.
    const auto wrong = [&configPath](const std::string& why) {
        std::fflush(stdout);
        std::fprintf(stderr, "nxhubd: %s\nnxhubd: the configuration %s cannot start a service\n", why.c_str(),
                     configPath.c_str());
        return kExitCannotStart;
    };
    std::string why;
    std::vector<std::string> warnings;
    // Must come first: the settings read below take no path and rely on the configuration loaded
    // here.
    if (!NXHubLoadExistingConfiguration(configPath, "--check", why, warnings))
        return wrong(why);
    const NXPlatformSettings settings = NXPlatformInfo::GetPlatformSettings();
    const NXHubPaths paths = NXHubGetPaths(settings);
    bool makeNew = false;
    std::string error;
    if (!NXHubCheckDomain(settings, paths, false, makeNew, error))
        return wrong(error);
    // With an error code exists() does not throw; a path that cannot be examined counts as not
    // existing and gives a warning, not a failure. Directories with an empty path are skipped.
    std::error_code ec;
    for (const NXHubDirectory& directory : NXHubDirectories(settings))
        if (!directory.path.empty() && !std::filesystem::exists(directory.path, ec))
            warnings.push_back(NXHubKeyName("Platform", directory.key) + " names " + directory.path +
                               ", which does not exist: a start makes it (is the key mistyped?)");
    NXHubDomainFileWarnings(paths, warnings);
    const std::string noLogins = NXHubLoginLibraryWarning();
    if (!noLogins.empty())
        warnings.push_back(noLogins);
    // Printed before the checks that can still fail, so the operator sees the warnings even when
    // the run ends in an error.
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "nxhubd: warning: %s\n", warning.c_str());

    std::vector<std::string> found;
    // The || chain stops at the first failure, so `error` holds the text of that check.
    if (!NXHubCheckPaths(paths, false, error) || !NXHubLoadCatalogue(paths, error) ||
        !NXHubLoadDomainKey(settings, false, error))
        return wrong(error);
    if (!NXHubCheckSecrets(configPath, error))
        return wrong(error);
    if (!NXHubInspectDatabase(paths, found, error))
        return wrong(error);
    CZuLibrary library(false);
    // The handler is only looked up, to prove that the library has it; it is not called here.
    NXInstallManagerMessageHandlerFn* handler = nullptr;
    if (!NXHubLoadLibrary(library, handler, error))
        return wrong(error);
    const NXNetSettings net = NXNetSettings::FromConfiguration();
    const NXHubRunningService running = NXHubFindRunningService(settings);
    // Filled by the listener checks and printed near the end, when not empty, as remarks that do
    // not fail the check.
    std::string heldTcp;
    std::string heldSocket;
    if (!NXHubCanListen(net, running, heldTcp, error) || !NXHubCanListenLocal(net, running, heldSocket, error))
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
    // Output that cannot be flushed, as on a full disk, turns the result into a failure, so a
    // script does not take a lost report for a good one.
    return std::fflush(stdout) == 0 ? kExitStopped : kExitCannotStart;
}
