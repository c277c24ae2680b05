// The install-manager library as nxhubd uses it: its loading, its optional
// entry points and the login library's check (NXHubLibrary.h).
#include "host/nxhubd/NXHubLibrary.h"

#include <algorithm>
#include <cstdio>

#include "host/nxhubd/NXHubSetup.h"
#include "host/nxhubd/NXHubStart.h"
#include "platform/config/NXPlatformFacts.h"
#include "platform/jobs/CWorkQueueRequest.h"
#include "platform/log/EvDebug.h"
#include "platform/sdk/YsdkApi.h"

namespace {

// This name serves the error text only; the lookup goes by the identifier given to NX_API_ENTRY,
// so a renamed handler has to be changed in both places.
constexpr const char* kHandlerName = "NXInstallManagerMessageHandler";

} // namespace

// On false, `error` names the path and the configuration key that sets it. A failed load returns
// before `handler` is assigned.
bool NXHubLoadLibrary(CZuLibrary& library, NXInstallManagerMessageHandlerFn*& handler, std::string& error)
{
    const std::string path = NXHubGetPaths(NXPlatformInfo::GetPlatformSettings()).library;
    const std::string key = " (" + NXHubKeyName("Host", "sLibrary") + ")";
    CZuError loaded = library.Load(path, true);
    if (loaded.IsError()) {
        error = "cannot load the library " + path + key + ": " + loaded.Messages();
        return false;
    }
    CZuError found;
    // The lookup hands back just an address, so the result of GetAddress is kept in `found`,
    // outside the lambda, for the check that follows.
    const auto lookup = [&](const char* name) {
        void* address = nullptr;
        found = library.GetAddress(name, address);
        return address;
    };
    handler = NX_API_ENTRY(lookup, NXInstallManagerMessageHandler);
    if (found.IsError()) {
        // A missing symbol means that the file did load but is some other library, which gets a
        // message of its own; other errors keep their own text.
        error = found.GetErrorCode() == CZuLibrary::kErrorSymbol
                    ? "the library " + path + key + " has no message handler (" + kHandlerName +
                          "): it is not the install-manager library"
                    : "cannot use the library " + path + key + ": " + found.Messages();
        return false;
    }
    return true;
}

std::string NXHubLoginLibraryWarning()
{
    const std::string path = NXPI_PlatformBase::getBaseHomeDirectory() + "/" + YSDK_LIBRARY_NAME;
    CZuLibrary probe(false);
    CZuError loaded = probe.Load(path, true);
    if (!loaded.IsError())
        return {};
    std::string why = loaded.Messages();
    // The warning has to stay on one line, so a reason of "a\nb" is reported as "a b".
    std::replace(why.begin(), why.end(), '\n', ' ');
    return "logins are not available on this Hubnode: cannot load the login library " + path + " (" +
           NXHubKeyName("Platform", "sBaseHome") + "): " + why;
}

void NXHubCheckLoginLibrary()
{
    const std::string why = NXHubLoginLibraryWarning();
    if (why.empty())
        return;
    const std::string line = "warning: " + why;
    // The line goes in as an argument, not as the format, so a percent sign in the path is printed
    // as it stands.
    EvDebug::WriteToLog(kLogName, -1, 0, "%s", line.c_str());
    EvDebug::FlushAll();
    std::fprintf(stderr, "nxhubd: %s\n", line.c_str());
}

void* NXHubOptionalEntry(CZuLibrary& library, const char* name)
{
    void* address = nullptr;
    // Every lookup error counts as a missing entry, and its message is dropped.
    return library.GetAddress(name, address).IsError() ? nullptr : address;
}

void NXHubRunStartupWork(CZuLibrary& library)
{
    const auto lookup = [&library](const char* name) { return NXHubOptionalEntry(library, name); };
    // A missing entry is skipped silently and one that returns false is announced; in both cases
    // the resume step below still runs.
    if (auto update = NX_API_ENTRY(lookup, UpdateAutoRegisterHNInfo)) {
        if (!update())
            NXHubAnnounce("Could not record this Hubnode for auto-registration; see the install manager's log");
    }
    if (auto resume = NX_API_ENTRY(lookup, ResumeSavedInstallRequests)) {
        if (!resume())
            NXHubAnnounce("Could not resume the saved requests; see the install manager's log");
    }
}

std::map<int, NXHubWorkQueue::Entry> NXHubWorkQueueEntries(CZuLibrary& library)
{
    const auto lookup = [&library](const char* name) { return NXHubOptionalEntry(library, name); };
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
