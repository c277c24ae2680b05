#pragma once
// Update alerts: the administrator is told of the clients whose installed
// packages are behind the Hubnode's release. A client counts as needing
// updates when at least one of its installed-package rows is not at the
// baseline (kelInstalledPackages.Baseline 0, see
// NXInstalledPackages::UpdateBaselineWithClientVersionStrUpdated). The
// Hubnode's own client (id 2) and deleted clients are never reported.

class DBtran;

// Named operation for the fault-injection hook.
#define NXUA_OP_ALERT_UPDATES "NXUpdates::AlertIfUpdatesNeeded"

// Message of the alert: "Client %s needs updates: ...", argument the client
// name.
inline constexpr int NXUA_MSG_CLIENT_NEEDS_UPDATES = 0x4000460;

class NXUpdates {
public:
    explicit NXUpdates(DBtran* tran = nullptr) : m_tran(tran) {}

    // Finds the clients that need updates; with `raiseAlerts` one critical
    // console event is raised per client. 0, or the database layer's code
    // (or the event's) of the first failure; clients found before a failed
    // event have had theirs raised.
    int AlertIfUpdatesNeeded(bool raiseAlerts);

private:
    DBtran* m_tran;
};
