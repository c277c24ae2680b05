#pragma once
// Registry settings that the domain keeps for clients (table
// APP_RegistrySetting), set on a client or on a client group, and the
// settings waiting to be pushed to a client (table APP_RegistrySettingPush).
// Works on the caller's transaction, which it never ends (null: autocommit,
// or the thread's open transaction). Results: 0 success, anything else an
// error code of the database layer.
#include <string>
#include <vector>

class DBtran;

// Named operation for the fault-injection hook.
#define NXREG_OP_HANDLE_CLIENT "NxRegistryManagerSvr::handleRegistrySettingsForClient"

struct NxRegistrySetting {
    std::string keyPath;
    std::string valueName;
    std::string valueType;
    std::string value;
};

class NxRegistryManagerSvr {
public:
    explicit NxRegistryManagerSvr(DBtran* tran) : m_tran(tran) {}

    // The client's effective settings, ordered by key path and value name:
    // those of the groups it belongs to, where the client's own value of the
    // same key and name wins (between groups, the lowest group id wins).
    int getRegistrySettingsForClient(unsigned long clientId, std::vector<NxRegistrySetting>& settings);

    // Brings the client's pending push in line with its effective settings:
    // with `push`, a client with settings gets them queued as its pending
    // push (replacing one queued before), together with a work item
    // (WQ_TOKEN_REGISTRY_SETTINGS) by which the host delivers it, both in the
    // caller's transaction; a client without any has none pending; without
    // `push` only the settings are read.
    int handleRegistrySettingsForClient(unsigned long clientId, bool push);

    // ---- Delivery (the host's work queue)
    // The push waiting for the client: its settings, and the document they
    // were queued as (for markPushDelivered). 100 when none waits.
    int getPendingPush(unsigned long clientId, std::vector<NxRegistrySetting>& settings, std::string& document);
    // The client took the push queued as `document`: it waits no more. A
    // push queued anew meanwhile (another document) stays. 0, also when
    // nothing was removed; else the database layer's code.
    int markPushDelivered(unsigned long clientId, const std::string& document);

private:
    DBtran* m_tran;
};
