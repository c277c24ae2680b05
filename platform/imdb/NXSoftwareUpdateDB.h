#pragma once
// The software-update state of clients (tables UA_ClientState and
// UA_SoftwareCache), on the caller's transaction, which it never ends.
#include <string>

class DBtran;

// Named operations for the fault-injection hook.
#define NXUA_OP_SET_UNINSTALLED "setUAAsUnInstalled"
#define NXUA_OP_CLEANUP "cleanupUAInfo"
#define NXUA_OP_SET_ACTIVE "setUAAsActive"

// Marks the client uninstalled for the software updates; false with the
// reason in `error` when it cannot be recorded.
bool setUAAsUnInstalled(unsigned long clientId, DBtran* tran, std::string& error);
// Marks the client active (installed) for the software updates; false with
// the reason in `error` when it cannot be recorded.
bool setUAAsActive(unsigned long clientId, DBtran* tran, std::string& error);
// Removes the client's software-update state and software-cache entries; 0
// on success (also when it had none), else the database layer's code with
// the reason in `error`.
int cleanupUAInfo(unsigned long clientId, DBtran* tran, std::string& error);
