#pragma once
// What remote clients report about themselves, and what this Hubnode does
// with it: discovered clients classified by their release, packages and the
// Hubnode they name; clients that belong to another domain flagged; package
// lists applied here as a package synchronisation. The clients are asked
// through SendNXInstallRequestToClient, whose pairing rule keeps each answer
// to the client that was asked. Everything runs on the caller's thread.
#include "platform/message/NXInstallManagerMessages.h"

// Discovery status of a client, written as its entry's error code.
enum ClientDiscoveryStatus : unsigned long {
    // The base seed package (2) is installed.
    DISCOVERY_SEED_PACKAGE_INSTALLED = 100,
    // The base listener (package 1002 or 1) is installed and registered with
    // this Hubnode.
    DISCOVERY_BASE_LISTENER = 101,
    // Another release, or registered with another Hubnode.
    DISCOVERY_OTHER_ORBIS_OR_RELEASE = 102,
    // The base listener is installed but names no Hubnode (decoupled mode).
    DISCOVERY_DECOUPLED = 103,
    // The report is incomplete or fits none of the above.
    DISCOVERY_NOT_VALID = 200,
};

// Classifies one reported entry into `status` (always written).
void GetClientConfigurationStatus(NXInstallManager::ClientsComposition* entry, unsigned long& status);

// Whether one reported entry belongs to another domain: `status` is 0 (no),
// DISCOVERY_OTHER_ORBIS_OR_RELEASE (the Hubnode host name it reports is not
// the one recorded here for a client of its name) or DISCOVERY_NOT_VALID
// (the report names no client). Always written.
void IsPartOfForeignOrbis(NXInstallManager::ClientsComposition* entry, unsigned long& status);
