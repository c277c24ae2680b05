#pragma once
// Reconfiguring and upgrading clients, and the maintenance entries the host
// calls around an upgrade of the Hubnode or of its clients.
//
// The reconfigure and upgrade entries build client-setup requests of their
// own and run them one after the other through the request pipeline on this
// Hubnode: the client's recorded configuration is read (GET_CLIENT_CONFIG),
// edited, and sent again as an install (or de-configure) request. They run on
// the caller's thread and take no lock; the pipeline applies its own limit on
// concurrent requests. The requests they build are requests of this process
// (internal), never of a remote peer. The transaction argument serves only
// the reads these entries make themselves; the pipeline opens its own.
//
// Results: 0 success, otherwise a message id of the catalogue, a code from a
// pipeline answer, or -1.
// Pause point (see NxFaultInjection::pausePoint) of the upgrade of
// de-configured clients: the clients are configured at the new release,
// not yet de-configured again.
#define NX_PAUSE_UPGRADE_CONFIGURED "deconfiguredUpgrade.configured"

#include <string>

#include "platform/appmodel/NXHubnodeIds.h"

class DBtran;
namespace NXInstallManager {
class ClientSetup;
}

// Reads the pipeline's answer to the upgrade check of one client: its code is
// the request-level code, or, when that is 0, the error code of the first
// entry; the first entry's error text, when set, becomes `errorText` whatever
// the code. True exactly when the code is 0 (an answer without a request-level
// code counts as failed).
bool NXReadUpgradeCheckAnswer(const NXInstallManager::ClientSetup& answer, std::string& errorText);
