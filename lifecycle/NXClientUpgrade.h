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

#include "foundation/NXInstallExport.h"

class DBtran;

// The release this Hubnode installs: its id, release string and build.
inline constexpr int NX_CURRENT_RELEASE_ID = 16;
inline constexpr const char* NX_CURRENT_RELEASE_STRING = "11";
inline constexpr const char* NX_CURRENT_BUILD_STRING = "BUILD80";

extern "C" {
// Re-runs the configuration of the client's packages (the client given by
// name, or else by an id of 1 or more): all of them when `packageId` is 0 or
// below, else that package and its add-on package when the client has it.
// Packages that depend on a media agent are never reconfigured; they and the
// packages not asked for are removed from the install request. When nothing
// is left to reconfigure (also when the requested package is not on the
// client) the result is NX_MSG_NO_PACKAGES_TO_RECONFIGURE with the text
// "There are no packages to reconfigure". `errorText` receives the text of a
// failure when one is known.
NX_EXPORT int ReconfigureClient(unsigned long userId, unsigned long localeId, const char* clientName, int clientId,
                                int packageId, DBtran* tran, std::string& errorText);
// Raises one client (by name, or else by an id of 1 or more) to the current
// release; a client already there is sent nothing (0).
NX_EXPORT int UpgradeClient(unsigned long userId, unsigned long localeId, const char* clientName, int clientId,
                            DBtran* tran);
// Records the current release on the clients that an older release left
// de-configured (those the database reader lists for `releaseId`: recorded
// release known and below it) and leaves them de-configured: each is
// configured with the current release and then de-configured again. A
// client that fails at any step is reported in the log by id and name and
// left out of the later steps; the others go on. 0 when every client was
// done; otherwise the code of the first client that failed, or the code of
// a step that failed as a whole (-1 when there was no answer).
NX_EXPORT int UpgradeAllDeconfiguredClients(const char* instanceName, int releaseId);
// Refreshes the baselines of every client's packages (see
// NXInstalledPackages::UpdateBaselineWithClientVersionStrUpdated). False
// when the bulk update failed.
NX_EXPORT bool UpdateBaseline();
// Has an update alert raised for every client whose packages are behind
// this Hubnode's release (NXUpdates::AlertIfUpdatesNeeded). Failures are
// only logged.
NX_EXPORT void CheckForUpdatesAlerts();
// Asks the pipeline, without changing anything, whether the client could be
// upgraded to the current release (CHECK_INSTALL_REQUIREMENTS for its
// installed packages). True when the check reports no error; otherwise
// `errorText` says why.
NX_EXPORT bool CanClientBeUpgraded(unsigned long clientId, unsigned long jobId, std::string& errorText, DBtran* tran);
// Upgrades the virtual-server agent content of the Hubnode's own client
// (client 2) from its recorded previous release (0 when none is recorded).
NX_EXPORT bool UpgradeVirtualServerAgentOnHN();
}
