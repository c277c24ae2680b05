#pragma once
// Install services shared by the request pipeline, the client worker and the
// package handlers. The push-install job questions live in
// foundation/NXInstallPushJob.h.
#include <string>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"
#include "platform/message/NxEntitiesMessages.h"

class DBtran;
class ApplicationId;

// Whether the client is registered. A client id of 2 or more is looked up by
// id; otherwise `name` is taken as a client name (`nameKind` true) or as a
// host name (false). When found, its id is written to `clientId`. A failed
// read answers false.
bool IsClientNameExists(const std::string& name, DBtran* tran, unsigned long* clientId, bool nameKind);
// IsClientNameExists as a client name, then as a host name.
bool IsClientNameOrHostExists(std::string& name, DBtran* tran, unsigned long* clientId);

// -- Agent versions, clouds, replication policies --
// Message id of a failed read or write of an agent's version.
inline constexpr int NX_ERR_STX_VERSION = 0x40000d2;
// Records `version` for the agent of the application id when it is 1 or more
// and differs from the recorded one: 0, -1 without an application id, or
// NX_ERR_STX_VERSION.
int SetSTXVersion(ApplicationId* appId, int version, DBtran* tran);
// The version recorded for the agent (0 when none): 0 or NX_ERR_STX_VERSION.
int GetSTXVersion(int clientId, int appTypeId, unsigned long& version, DBtran* tran);
// Appends the domain's live content-indexing clouds to `clouds` (when given)
// and sets `matchedId` to the id of the last one named `name`, ignoring case
// (left as it was when none is): 0, or -1 when the clouds cannot be listed.
int GetAllClouds(std::vector<NxEntities::ContentIndexingClusterEntity>* clouds, std::string name,
                 unsigned long& matchedId, DBtran* tran);
// As GetAllClouds, each cloud with its engine's version and the port of its
// administration URL; -1 also when a URL's port is not a port number.
int GetAllClouds10(std::vector<NXInstallManager::AvailableContentIndexingClusters>* clouds, std::string name,
                   unsigned long& matchedId, DBtran* tran);
// Appends the names of the domain's replication policies to `names` (when
// given) and sets `matchedId` to the backup-set id of the one named `name`,
// ignoring case: false when the policies cannot be listed.
bool GetAvailableReplicationPolicies(std::vector<std::string>* names, std::string name, unsigned long& matchedId,
                                     DBtran* tran);
// A real database error: neither 0 nor 100 (no row).
bool IsDataBaseError(int code);
// The port of an administration URL: the text after its last ":" (the whole
// text when there is none), up to a "/" that ends it. -1 when that is not a
// port number; an empty URL has port 0.
int NXParseAdminURLPort(const std::string& url);
