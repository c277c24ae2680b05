#pragma once
// Pre-imaged clients: machines installed from an image that already holds
// the client software, not yet registered with a Hubnode. The host registers
// such a machine here in one of two ways:
// - by docking it: this Hubnode asks the machine for its pre-image
//   configuration (a client-setup request the machine prepared; a machine of
//   the older protocol sends it as a file), rewrites it for this Hubnode,
//   registers the client here, and then sends the finished configuration
//   back to the machine (DOCK_CLIENT);
// - from a pre-image file that the caller names (or from the client's
//   identity alone): the client is registered here only, and marked as
//   pre-configured until a later dock.
// A client that is already registered and not marked pre-configured is
// never turned into a pre-imaged one, and a client whose mark cannot be read
// is refused. Client host names that name this machine itself ("localhost"
// in any letter case, "127.0.0.1", "::1") are refused. The registration
// runs on this Hubnode as a request of this process, for the requesting
// user, and only for the one client being registered; the client gets a
// fresh random password. Everything runs on the caller's thread.
//
//   [Hubnode] sHNHostNameForRegClient  the host name of this Hubnode to
//             write into a pre-image configuration that names another
//             Hubnode; set but empty: such a configuration is taken as it
//             is; not set: the configuration must name this Hubnode (its
//             host name up to the first dot, in any letter case)
//   [Session] nAllowOlderClients  non-zero: a machine that does not answer
//             the request for its configuration is asked for its pre-image
//             file; default 0
//   [Platform] sPreImageDirectory  where received pre-image files land, each
//             dock in a directory of its own, removed once the file is read;
//             default <base>/PreImagedClients
// Pause point (see NxFaultInjection::pausePoint) of a dock or of a
// registration from a file: the machine is registered here, its
// pre-configured mark not yet written.
#define NX_PAUSE_DOCK_REGISTERED "dock.registered"

#include <string>

#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

// The name of a pre-image file as a machine of the older protocol serves it.
inline constexpr const char* NX_PREIMAGE_FILE_NAME = "PreImageModeFile.xml";

// Whether the client may be (re)registered from a pre-image: it names no
// client, or no recorded client, or one that carries the pre-configured
// mark. False for a recorded client without the mark, and when the client
// or its mark cannot be read. Fills in the entity's id and names from the
// database, and its host name from the record when it has none.
bool IsClientPreImagedOrFreshClient(NxEntities::ClientEntity& client);

// Sets (`mark` true) or clears the pre-configured mark of the client given
// by the entity's client id. True when stored.
bool SetPreImagedState(NxEntities::ClientEntity& client, bool mark);

// Fetches the machine's pre-image configuration, registers the client here,
// marks it, sends it DOCK_CLIENT (once more with the firewall bypass when
// the first send fails) and clears the mark once the machine took it. True
// when docked; a failure after the registration leaves the client
// registered and marked.
bool DockClient(NxEntities::ClientEntity& client, int port, NxEntities::UserEntity user, bool overrideClient);

// Rewrites a pre-image request for this Hubnode: its Hubnode entity gets
// this Hubnode's client name, host name and GUID; with `overrideClient` the
// first entry takes the host and client name of `client` (and, with a client
// name, a fresh password). The Hubnode's host name is kept as requested with
// `keepRequestedHubnode`. False when the request names another Hubnode (or
// no password could be made).
bool OverrideXMLInfo(NxEntities::ClientEntity& client, NXInstallManager::ClientSetup& request, bool overrideClient,
                     bool keepRequestedHubnode);

// Fetches the pre-image configuration from the machine at the client's host
// name and `port` and registers the client on this Hubnode; the client id
// and GUID the registration gave go into `client`. 0 or -1; `request`
// receives the rewritten request sent for registration (the caller frees
// it, also on failure).
int GetXMLFromRemoteClientAndConfigClient(NxEntities::ClientEntity& client, NxEntities::UserEntity user,
                                          bool overrideClient, int port, NXInstallManager::ClientSetup*& request);

// The older protocol: receives the machine's pre-image file into a
// directory of its own under the pre-image directory and reads it into
// `request` (replaced by a new request the caller frees); the file and its
// directory are removed once read. 0 or -1.
int GetXMLFromRemoteClient90(NxEntities::ClientEntity& client, int port, NXInstallManager::ClientSetup*& request);
