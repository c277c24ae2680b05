#pragma once
// External data-connector (EDC) instances of the application manager's
// run-time library (libEvAppMgr.so). The library is loaded at run time and
// its entry point resolved by name; callers use the function type below.
//
// An EDC instance is a named instance of the application type `type` on the
// client: a row of the client's instances (APP_InstanceName) for that
// application type. Creating one that exists already (and is not marked
// deleted) is refused, a deleted one is brought back under its own id.
#include <string>

class DBtran;

#define EVAPPMGR_EDC_API extern "C" __attribute__((visibility("default")))

// Named operation for the fault-injection hook.
#define EVAPPMGR_OP_CREATE_EDC "createExternalDCInstance"

// The file name of the library and the name of the entry point.
inline constexpr const char* EVAPPMGR_LIBRARY_NAME = "libEvAppMgr.so";
inline constexpr const char* EVAPPMGR_CREATE_EDC_ENTRY = "createExternalDCInstance";

// Creates the EDC instance `name` of application type `type` on the client
// of the Orbis, on behalf of `userId`, in the caller's transaction (never
// ended here). True: `instanceId` is the instance's id. False: `error` says
// why (an empty name, an unknown client or application type, an instance of
// that name that exists, a failed write); `instanceId` is then 0.
EVAPPMGR_EDC_API bool createExternalDCInstance(int orbisId, unsigned long clientId, unsigned long type,
                                               unsigned long& instanceId, const char* name, int userId,
                                               std::string& error, DBtran* tran);

using NXCreateExternalDCInstanceFn = bool (*)(int, unsigned long, unsigned long, unsigned long&, const char*, int,
                                              std::string&, DBtran*);
