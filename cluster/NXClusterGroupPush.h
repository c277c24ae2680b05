#pragma once
// A formed cluster-group request takes effect in two places: in the domain
// database, run through the Hubnode's own client-setup pipeline, and on the
// physical nodes, each of which gets its entry over a session of its own.
// Entries that fail on the Hubnode are not sent to the nodes; entries that
// fail on either side are handed back in two lists for the console. Once the
// nodes are done, the group's active node and its client groups are recorded,
// in one transaction that also clears the pending marks of the nodes
// (NXClusterGroupPending.h).
//
// Replies are paired with the entries asked by the client they name (the
// group, and the first physical node when the reply names one), never by
// their position; an entry whose reply is missing or names another client
// has failed. What is recorded from a reply is recorded for the group of the
// entry that was asked.
#include <list>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

// Completes `request` (operation type 24 or 25) from the database, runs it on
// the Hubnode and, unless `preconfigure`, on the nodes; `request` then holds
// the entries done. `response` (created when null) gets the request-level
// error code and, on success, the entries done as the nodes (or, for a
// pre-configure push, the Hubnode) answered them.
// Results: the completion's result when completion fails (nothing is run);
// -1 when the Hubnode refused the whole request or every entry failed on the
// Hubnode (no node is contacted), or when every entry failed on the nodes
// (the Hubnode's records were changed nonetheless); 0 for a pre-configure
// push; otherwise the result of the node step.
int PushClusterConfigurationToHNAndClients(NXInstallManager::ClientSetup* request,
                                           NXInstallManager::ClientSetup*& response,
                                           std::vector<NXInstallManager::ClientsComposition>& failedOnHubnode,
                                           std::vector<NXInstallManager::ClientsComposition>& failedOnNodes,
                                           bool preconfigure);

// The Hubnode step on `request` (changed: operation type, header, missing
// packages of a de-configure). `response` is created. 0; -1 when the
// pipeline refused the request as a whole (its response carries no client
// entry), the refusal's error staying in `response`.
int PushConfigurationToHN(NXInstallManager::ClientSetup* request, NXInstallManager::ClientSetup*& response,
                          bool preconfigure);

// The node step: each entry to its first physical node. `response` is
// created. The result of the send.
int PushConfigurationToClients(NXInstallManager::ClientSetup* request, NXInstallManager::ClientSetup*& response);

// Moves the entries of `request` that failed into `failed`: an entry whose
// reply in `response` has a non-zero error code that is not a warning (the
// reply is kept), or that has no reply naming its client (a failure entry
// made from the request entry is kept). Afterwards `response` holds, in the
// order of `request`, exactly the reply of each remaining entry.
void SeparateFailedClients(NXInstallManager::ClientSetup*& request, NXInstallManager::ClientSetup*& response,
                           std::vector<NXInstallManager::ClientsComposition>& failed);
// Moves the entries of `request` with a non-zero error code into `failed`.
void SeparateFailedClients(NXInstallManager::ClientSetup*& request,
                           std::vector<NXInstallManager::ClientsComposition>& failed);

// Moves every entry after the first into `preserved`, in order.
void RetainOnlyOneClientComposition(NXInstallManager::ClientSetup*& request,
                                    std::vector<NXInstallManager::ClientsComposition>& preserved);

// Gives each entry of a de-configure request without a package list every
// package of the group client (its de-configured ones when none is
// configured), marked as the last packages. Always 0.
int FillMissingComponents(NXInstallManager::ClientSetup*& request);

// Records the active node that the first reply naming one gives, for the
// group of the entry asked (`asked[i]` is answered by `replies[i]`); a group
// or node that is not recorded passes on to the next reply. 0, or the
// database's error when the record fails.
int SetActivePhysicalNodeForClusterGroupClient(std::vector<NXInstallManager::ClientsComposition>* asked,
                                               std::vector<NXInstallManager::ClientsComposition>* replies);
// Makes the group of each entry asked a member of the client groups its
// reply lists. 0, or the error of the first membership that could not be
// recorded (the replies after it are not looked at).
int SetClientGroupAssociationForClusterGroupClient(std::vector<NXInstallManager::ClientsComposition>* asked,
                                                   std::vector<NXInstallManager::ClientsComposition>* replies);
// The ids of the named client groups of this domain; unknown names are
// skipped. Always 0.
int GetClientGroupIDsFromNameForClusterGroupClient(std::vector<NxEntities::ClientGroupEntity>* groups,
                                                   std::list<unsigned long>& ids);

// Gives each response entry without physical nodes the nodes of the request
// entry of the same client. Always 0.
int InjectVMPMAssociationInTheResponseFromHN(NXInstallManager::ClientSetup* request,
                                             NXInstallManager::ClientSetup*& response);
