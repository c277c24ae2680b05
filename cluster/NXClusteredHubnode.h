#pragma once
// The clustered Hubnode. Run on a cluster, the Hubnode's own client (client
// 2) is a virtual client and each physical node of the cluster has a client
// of its own, tied to client 2 by the virtual-to-physical machine map. The
// host calls these entries to
// - turn a stand-alone Hubnode into a clustered one (the nodes are
//   registered through the request pipeline, mapped to client 2, client 2
//   keeps only its database packages' rows and becomes virtual);
// - move a clustered Hubnode to a new set of nodes (the old nodes that are
//   not among the new ones are renamed "<name>_Decommissioned", the map of
//   client 2 is emptied, then the new nodes are registered as above);
// - turn the cluster back into a stand-alone Hubnode (the nodes are
//   uninstalled, marked deleted and lose their package rows; client 2 is no
//   longer virtual, loses its package rows and its map);
// - read the Hubnode's index-cache location and the account that guards it.
// The requests these entries build run in this process as internal
// requests (requesting user 0). Everything runs on the caller's thread and
// takes no lock of its own; the requests wait on the pipeline's semaphore.
//
// Results: 0 for success, -1 for bad input, otherwise the code of the
// failing step (the answer's request-level error code, or a database code).
#include <string>
#include <vector>

#include "foundation/NXInstallExport.h"

class DBtran;

// The Hubnode's own client id.
inline constexpr int NX_HUBNODE_CLIENT_ID = 2;

extern "C" {
// Upgrades a clustered Hubnode: the nodes it runs on (the clients mapped to
// client 2) are installed again through the pipeline, for the Hubnode's
// client name, and mapped to client 2. 0 also when it has no nodes.
NX_EXPORT int UpgradeClusterHN(const char* instanceName);
// Registers the given (already formatted) node names as clients, maps each
// registered node to client 2, deletes client 2's package rows other than
// the database packages' and marks client 2 virtual. `tran` may be null; it
// carries the map entries, the package-row deletion and the virtual mark,
// while the registration runs in the pipeline's own transactions.
NX_EXPORT int MigrateStandAloneToClusterHN(const char* instanceName, const char* serverName,
                                           std::vector<std::string>& nodes, DBtran* tran);
// As above, with the node names as one comma-separated text.
NX_EXPORT int MigrateStandAloneToClusterHN_2(const char* instanceName, const char* serverName, const char* nodes);
// Decommissions the current nodes and empties the map of client 2 in one
// transaction of its own, then registers the new nodes as a stand-alone
// migration does.
NX_EXPORT int MigrateClusterToNewCluster(const char* instanceName, const char* serverName,
                                         std::vector<std::string>& nodes);
// As above, with the node names as one comma-separated text.
NX_EXPORT int MigrateClusterToNewCluster_2(const char* instanceName, const char* serverName, const char* nodes);
// Uninstalls the node clients mapped to client 2, marks them deleted with
// their package rows removed, clears client 2's virtual mark and package
// rows and empties its map.
NX_EXPORT int MarkDeleteAllHNPhysicalClients(const char* instanceName, const char* serverName);
// De-configures the agents of the former nodes of the cluster (the clients
// a move renamed "<name>_Decommissioned" that still hold packages). 0 also
// when there is none; -1 when they cannot be read; otherwise the answer's
// request-level error code.
NX_EXPORT int DeconfigAgentsOnPhysicalClient();
// The index-cache location of the Hubnode's client, the account that guards
// it and the account's password as the media-management store keeps it. 0
// with the outputs set, or -1. The password is never logged. C linkage, as
// every entry point of the library.
NX_EXPORT int GetHNIndexCache(std::string& location, std::string& userName, std::string& password);
}

// A node name as the cluster's clients carry it: "_Node" is appended unless
// the name's first "_Node" is at its very end.
std::string GetPhysicalNodeNameFormatted(const std::string& name);

// Splits a comma-separated node text at every comma (no trimming; an empty
// piece gives an empty name) and formats each piece.
std::vector<std::string> SplitAndFormatNodeNames(const std::string& text);

// Removes every map entry of client 2 on `tran` (may be null).
int CleanUpVMToPMMapForHN(DBtran* tran);

// Renames the clients `nodeIds` with the suffix "_Decommissioned" on name
// and host name, leaving alone a client whose name is one of `newNodes`.
int DecommissionNodes(const std::vector<int>& nodeIds, const std::vector<std::string>& newNodes, DBtran* tran);
