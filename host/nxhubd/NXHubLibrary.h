#pragma once
// The install-manager library as nxhubd uses it: loading it and finding its
// message handler, its optional entry points (start-up work, work-queue
// tokens), and the login library it needs for logins.
#include <map>
#include <string>

#include "host/nxhubd/NXHubWorkQueue.h"
#include "include/NXInstallManagerApi.h"
#include "platform/base/CZuLibrary.h"

// Loads the library and finds its message handler.
bool NXHubLoadLibrary(CZuLibrary& library, NXInstallManagerMessageHandlerFn*& handler, std::string& error);

// The line that says the login library cannot be loaded (the service runs,
// and every login is answered that logins are not available here); empty
// when it loads.
std::string NXHubLoginLibraryWarning();

// Says the line of NXHubLoginLibraryWarning, when there is one, in one line
// (stderr and the log).
void NXHubCheckLoginLibrary();

// An entry point of the library that a stand-in library may lack; null
// then.
void* NXHubOptionalEntry(CZuLibrary& library, const char* name);

// The library's start-up work, before the first session is served.
void NXHubRunStartupWork(CZuLibrary& library);

// The library's entry points of the work tokens it consumes; a token
// without one stays in the queue.
std::map<int, NXHubWorkQueue::Entry> NXHubWorkQueueEntries(CZuLibrary& library);
