#pragma once
// Client-setup requests from XML text and files, the request-level error code
// of a response, the release of a request, and the lookup of a package in a
// request's package list.
#include <string>

#include "platform/message/NXInstallManagerMessages.h"

// Reads the file at `path`, as it is, into `request`. 0 on success; -1 with
// `error` set to "Invalid arguments", "Failed to open file <path>" or "Failed
// to unserialize XML blob from the input file." otherwise.
int PopulateClientSetupFromXmlFile(NXInstallManager::ClientSetup* request, std::string& path, std::string& error);

// ClientSetup.error.errorCode when the request, its error record and the code
// are there; -1 otherwise.
long GetKELErrorCodeFromXML(NXInstallManager::ClientSetup* request);

// Destroys a request allocated with new; null is allowed. Always 0.
int FreeMessageObject(NXInstallManager::ClientSetup* request);

// The first package of `packages` (a list of NXInstallManager::PackageInformation)
// whose packageId is set and equals `packageId`, or the list's end. The list
// must not be null.
CNMessageList::iterator GetIterToPackageInVector(CNMessageList* packages, int packageId);

// Whether the list (which may be null) holds a package with that id.
bool FindPackageInVector(CNMessageList* packages, int packageId);
