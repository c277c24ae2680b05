#pragma once
// The nodes of a cluster-group client whose configuration the Hubnode has
// recorded but the node has not confirmed (APP_ClusterGroupPendingNode).
// A configure request takes two commits with a round trip to the nodes
// between them: the Hubnode's step (the group, its packages, its map
// entries) and the records of the nodes' replies (active node, client
// groups). A node is marked before the first commit and cleared by the
// second, so that a node whose configuration a crash or the node's failure
// cut off is still marked; the next console request for the group sends
// its configuration again instead of taking the map entry for done.
// A de-configure marks its nodes the same way: the Hubnode's step removes
// the node's map entry, so a node that did not confirm its de-configuration
// (unreachable, or a stop before its reply) is named again by the next
// console request for the group only through its mark.
#include <string>
#include <utility>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"

// A group's name and the id of one of its nodes.
using NXClusterGroupNode = std::pair<std::string, unsigned long>;

// The group an entry of a cluster-group request names and the id of its
// first physical node; false when either is missing.
bool ClusterGroupNodeOf(const CNMessageBase& entry, NXClusterGroupNode& node);

// Marks the first physical node of each entry of `request` for the group
// the entry names (for its configuration, or with `deconfigure` for its
// de-configuration, replacing a mark of the other kind), in a commit of its
// own; `marked` gets the nodes that were not marked so before. 0, or the
// database's error.
int MarkClusterGroupNodesPending(const NXInstallManager::ClientSetup& request, std::vector<NXClusterGroupNode>& marked,
                                 bool deconfigure = false);

// Whether node `nodeId` is marked for group `group` (compared without case)
// for its configuration. A failed read counts as marked: the node is then
// asked again rather than left out.
bool IsClusterGroupNodePending(const std::string& group, unsigned long nodeId);

// The nodes marked for group `group` for their de-configuration, in id
// order. 0 (also for none), or the database's error.
int ClusterGroupNodesPendingDeconfigure(const std::string& group, std::vector<unsigned long>& nodeIds);

// Clears the mark of node `nodeId` for group `group`, in the thread's open
// transaction when there is one. 0, or the database's error.
int ClearClusterGroupNodePending(const std::string& group, unsigned long nodeId);
