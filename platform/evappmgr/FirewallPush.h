#pragma once
// The firewall part of the application manager's run-time library
// (libEvAppMgr.so): after the client groups of a client changed, the
// firewall configuration of those groups is pushed. The library is loaded at
// run time and the entry point resolved by name; callers use the function
// type below.
//
// The entry point works on its own: it reads the groups in a transaction of
// its own, so call it with no transaction open on the thread (after the
// change of the groups has committed).
#include <list>

#define EVAPPMGR_FIREWALL_API extern "C" __attribute__((visibility("default")))

// Named operation for the fault-injection hook.
#define EVAPPMGR_OP_PUSH_FIREWALL "pushFireWallForCGChangeWrapper"

// The file name of the library and the name of the entry point.
inline constexpr const char* EVAPPMGR_FIREWALL_LIBRARY = "libEvAppMgr.so";
inline constexpr const char* EVAPPMGR_PUSH_FIREWALL_ENTRY = "pushFireWallForCGChangeWrapper";

// Pushes the firewall configuration of every client group in `groupList` (a
// std::list<unsigned long> of client-group ids, owned by the caller) to the
// groups' member clients: each member gets a client-network item of the work
// queue (WORK_TOKEN_NETWORK), which the host works off by sending the
// client its firewall configuration (NxFwCtrl::genFwConfig); an item of a
// client that cannot be reached stays for a later pass. The flag is taken
// for the callers (they pass 0). 0 when every group is known and an item
// was queued for each member; 100 when a group is unknown (nothing is
// queued then); -1 for a null list or an item that could not be queued; else
// the database layer's code.
EVAPPMGR_FIREWALL_API int pushFireWallForCGChangeWrapper(void* groupList, int flag);

using NXPushFireWallForCGChangeFn = int (*)(void*, int);
