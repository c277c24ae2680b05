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
// The entry DeliverRegistrySettingsWorkItem is declared in
// include/NXInstallManagerApi.h; NXPushFirewallConfigToClient, which intake/
// calls, in include/NXInstallManagerInternal.h.
