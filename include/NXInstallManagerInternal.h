#pragma once
// Calls between intake/ and lifecycle/ inside the library, none of them
// exported. intake/ and lifecycle/ stand beside each other and include none
// of each other's files: intake reaches the auto-registration of new clients
// and the firewall push through these plain declarations, defined in
// lifecycle/ (NXAutoRegister.cpp, NXClientSettingsPush.cpp); lifecycle runs
// the pipeline in its two halves through the last two, defined in intake/
// (NXInstallManagerPipeline.cpp).
#include <functional>
#include <string>

#include "platform/message/NXInstallManagerMessages.h"

class DBtran;

// Status bit of a client's row in APP_RegisterClient: the client has
// registered with the domain its row names.
inline constexpr int NX_AUTOREG_FLAG_STATUS = 0x10;

// Who asks for a new client's registration data.
struct NXAutoRegRequester {
    // False for a remote peer that presented neither a valid authcode nor a
    // login: it gets no login account, and no new client row is kept for it.
    bool admitted = true;
    // The account the requester logged in as, as a registration row keeps it
    // ("domain\name"), or empty. Asked only of a row whose account is an
    // installer's own login, which goes to that same account only.
    std::function<std::string()> loggedInAccount;
};

// Decides the target domain of a new client `clientName` (its own row, else
// the workflow, else the active rule), sets `target` (0 first), fills
// `document` for a target of 2 or more and records the decision.
// - Check mode (`document` is the installer's request): true only when the
//   document was filled for another domain; targets below 2 and 2 are false
//   and change nothing.
// - Query mode (`document` is a response): true when a target was found and,
//   for a target of 2 or more, the document was filled.
// The login account of the row or rule goes to an admitted `requester`;
// that of a row taken from an installer's own login only to a requester
// logged in as that account. Otherwise the document's login block is left
// as it was. `accountPasswordWritten`, when given, tells whether the
// document's login password is now the one of this Hubnode's registration
// data (and so no longer what the requester put there).
bool GetAutoRegisterInfo(NXInstallManager::ClientSetup* document, unsigned long& target, bool checkMode,
                         const char* clientName, DBtran* tran, const NXAutoRegRequester& requester = {},
                         bool* accountPasswordWritten = nullptr);

// Records `target` as the row of the request's first client (an existing row
// only gets a new last-access time). A new row whose account is the
// request's login is marked as an installer's own login. Outside the
// caller's records: it works without a transaction of its own. True when
// stored.
bool UpdateAutoRegisterClientInfo(int target, NXInstallManager::ClientSetup* request);

// ORs `status` into the flag of the client's row. True when a row was updated.
bool UpdateClientAutoRegisterStatus(const char* clientName, unsigned long status, DBtran* tran);

// Sends client `clientId` its firewall configuration (NxFwCtrl::genFwConfig).
// True when the client took it, or when the domain keeps none for it (there
// is nothing to send); false with `reason` (no secret in it) otherwise. The
// host's work queue reaches it through intake's network work item.
bool NXPushFirewallConfigToClient(long long clientId, std::string& reason);

// The pipeline of ProcessClientSetupRequestOnHN in two halves, for a request
// of this process whose caller holds the request semaphore and a write
// transaction of its own across the request's work (the registration of a
// pre-imaged client, which commits its mark with it). Both run on the
// caller's thread, best within one NXLoginRequestScope (foundation/
// NXYLogin.h), so that the request's login is checked once.
//
// NXPrepareClientSetupRequest runs everything before the request is saved or
// dispatched: its secrets admitted, entities named by id given their recorded
// names, a client of another Hubnode sent back, and the pre-processing with
// the "preProcess" workflow it waits for (up to the workflow time-out) and
// the logins it checks. The caller holds nothing meanwhile: no request
// semaphore, no transaction, no database connection. True when the request
// goes on (it is now the pre-processed request); false when `*response`
// holds its answer (owned by the caller) and `result` the pipeline's result.
bool NXPrepareClientSetupRequest(NXInstallManager::ClientSetup* request, CNMessageBase** response, int& result);

// Saves or dispatches the request that NXPrepareClientSetupRequest let go on
// last on this thread, as ProcessClientSetupRequestOnHN goes on with it; it
// is not pre-processed again. Any other request is answered with an error
// and not run. When the pre-processing named this Hubnode's domain as the
// request's target, the client's auto-registration row is written first, in
// the caller's transaction: a request that fails inside it leaves the row as
// it was.
int NXRunPreparedClientSetupRequest(NXInstallManager::ClientSetup* request, CNMessageBase** response);
