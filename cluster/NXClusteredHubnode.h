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

class DBtran;

// Splits a comma-separated node text at every comma (no trimming; an empty
// piece gives an empty name) and formats each piece.
std::vector<std::string> SplitAndFormatNodeNames(const std::string& text);
