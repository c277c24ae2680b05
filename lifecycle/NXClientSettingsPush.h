#pragma once
// Pushes of the settings the domain keeps for a client, delivered by the
// host's work queue through SendNXInstallRequestToClient: the registry
// settings waiting for the client (UPDATE_REGISTRY_SETTINGS, the settings in
// the entry's registrySettings) and its firewall configuration
// (UPDATE_FIREWALL_CONFIG, the configuration in the request's install
// options). A push goes only to a recorded, undeleted client, at its
// recorded host and ports (at the address it registered from instead of the
// host, when an unidentified peer registered it: the session layer sees to
// that). A push that the client did not take (it could
// not be reached, or refused it) stays for the next pass of the queue.
#include <string>

#include "foundation/NXInstallExport.h"

struct NXWorkQueueItem;

// Sends client `clientId` its firewall configuration (NxFwCtrl::genFwConfig).
// True when the client took it, or when the domain keeps none for it (there
// is nothing to send); false with `reason` (no secret in it) otherwise.
bool NXPushFirewallConfigToClient(long long clientId, std::string& reason);

extern "C" {
// The work item of token WQ_TOKEN_REGISTRY_SETTINGS: sends the item's client
// the registry settings waiting for it. True when the client took them (the
// push is then done) or when none wait; false with `reason` otherwise (the
// push stays).
NX_EXPORT bool DeliverRegistrySettingsWorkItem(const NXWorkQueueItem& item, std::string& reason);
}
