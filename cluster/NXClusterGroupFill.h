#pragma once
// Completion of cluster-group client-setup requests before they run. The
// forming step names only the group and, per entry, the id of one physical
// node; these functions give every entry the node's identity, ports,
// directories, operating system, build, release and client properties, the
// shared package list of the nodes and the media-agent and replication
// locations of the group, and complete the request header. The package-data
// fills add what the database records for the mail-server and database
// agents of an entry's node.
#include "platform/message/NXInstallManagerMessages.h"

// Completes every client entry of a configure (24) or de-configure (25)
// cluster-group request from the database, then the request header. A
// de-configure request reads no node packages and no media-agent or
// replication locations; package lists it already carries still get the
// request's OS type.
// 0 on success; -10 when an entry lacks its physical node id; -1 when a node
// is not recorded or its packages cannot be read (entries completed so far
// keep what was written; the header is not completed).
int FillMissingInfoForClusterConfigDeConfigRequest(NXInstallManager::ClientSetup*& request,
                                                   NXInstallManager::KELOperationType operationType);

// Adds the server, profile, account, version and differential-backup data of
// the mail-server agents of the request, read for the first entry whose
// physical node is recorded. Failures are logged and skipped.
void FillMissingInfoForExchangePackagesForClusterGroupClient(NXInstallManager::ClientSetup*& request);

// Sets the instance auto-discovery flag of the database-server agent in every
// entry whose package list holds it.
void FillMissingInfoForSQLAgentForClusterGroupClient(NXInstallManager::ClientSetup*& request);

// The application type of a package. True when the package map answers found
// (appType written) or no row (appType left as it was); false on any other
// answer.
bool GetAppTypeForPackage(int packageId, int& appType);
