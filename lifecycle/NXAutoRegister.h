#pragma once
// Auto-registration of new clients: which domain (Orbis) a client that
// registers for the first time belongs to, and the bookkeeping of that
// decision in APP_RegisterClient (client rows and rules) and APP_OrbisInfo
// (the connection data of the domains).
//
// Target ids: 0 no target known; 1 registration to this server refused (a
// rule with target 0 or 1 is a disabled rule); 2 this server; above 2
// another domain whose connection data is in APP_OrbisInfo.
//
// Free functions on the caller's thread, without locks of their own; each
// works on the transaction it is given (null: autocommit, or the thread's
// open transaction) and never ends it. Failures are a false result and a log
// line. Passwords and the database access value never reach the log.
#include "include/Db/Tbl/APP_OrbisInfo.h"
#include "include/Db/Tbl/APP_RegisterClient.h"
#include "include/NXInstallManagerInternal.h"
#include "platform/message/NXInstallManagerMessages.h"

class DBtran;

// Name of the default rule, which UpdateAutoRegisterHNInfo makes.
inline constexpr const char* NX_AUTOREG_DEFAULT_RULE = "NX_Default";
// Name of the workflow that may name a new client's target.
inline constexpr const char* NX_AUTOREG_WORKFLOW = "AutoRegisterClient";
// Flag bits of APP_RegisterClient.
inline constexpr int NX_AUTOREG_FLAG_RULE = 0x1;
inline constexpr int NX_AUTOREG_FLAG_ACTIVE = 0x2;
// NX_AUTOREG_FLAG_STATUS (0x10), the registered mark, is declared with the
// calls intake/ makes (include/NXInstallManagerInternal.h).

// This Hubnode's host name, database instance (the part after the first "/")
// and database access value (stored form) from the configuration. False
// when one is missing or does not fit its column.
bool GetLocalHNInfo(APP_OrbisInfo_t* info);

// GetAutoRegisterInfo, UpdateAutoRegisterClientInfo(target, request) and
// UpdateClientAutoRegisterStatus are declared in
// include/NXInstallManagerInternal.h, which intake/ includes.

// Inserts `record` as a client row (flag 0, created and last accessed now),
// or updates the row of that name: with `touchOnly` its last-access time,
// else its target, flag and times. True on success.
bool UpdateAutoRegisterClientInfo(APP_RegisterClient_t* record, bool touchOnly, DBtran* tran);

// Copies the first active rule's (by name) target and texts into `record`.
bool GetActiveRule(APP_RegisterClient_t* record, DBtran* tran);

// Runs the "AutoRegisterClient" workflow for `clientName` and copies its
// answer into `record`. True when it named a known domain. An output value
// longer than its column is refused (false), never cut.
bool GetAutoRegWorkflow(const char* clientName, APP_RegisterClient_t* record, DBtran* tran);

// Fills `document` with the target domain's registration data: the client
// entry's policies and group, the login account (none when `userName` is
// null), the target Hubnode's client and host names (not in check mode with
// target 2), and its firewall settings when it needs them.
bool GetRegisterClientInfo(NXInstallManager::ClientSetup* document, bool checkMode, unsigned long target,
                           const char* clientName, const char* userName, const char* password,
                           const char* storagePolicy, const char* subclientPolicy, const char* clientGroup,
                           DBtran* tran);
