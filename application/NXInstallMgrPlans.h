#pragma once
// Requests that the install manager hands to the Hubnode's local request
// handler after a client entry was processed: the plan association of a
// freshly installed client and the push of its roles-manager package flags.
#include <cstdint>
#include <string>
#include <vector>

class DBtran;
class NXCache;

// Associates the client, and the subclients listed, with the plan on behalf
// of the user (0: no user, e.g. a request admitted by a valid authcode).
// A list that is empty or holds only the id 0 is allowed only with
// `allowEmptySubclientList`; otherwise 100 and nothing is sent. A plan id of
// 0 or below names no plan; a job id of 0 names no job. 0 on success, else
// the first error met: serialisation, the handler, reading its answer, or
// the answer's error code. `tran` is not used.
int AssociateClientToCompanyClientGroup(unsigned long userId, unsigned long clientId, std::int64_t jobId,
                                        std::vector<unsigned long> subclientIds, int planId, DBtran* tran,
                                        bool allowEmptySubclientList);

// Pushes the roles-manager flags of the packages in `packageIds` (ids
// separated by ","; pieces that are not ids above 0 are skipped) for the
// client to the job manager. The request runs as the service's own user
// (id 1), so it is sent only for the client that the current entry of
// `cache` has admitted (the cache's client id, with no error recorded for
// the entry) and only with package ids
// that this entry installs; other ids are skipped and logged. Without a cache,
// or for another client, nothing is sent and the result is -1. 0 on
// success, else the first error met. `tran` is not used.
int ProcessRolesManagerRequest(unsigned long clientId, std::string packageIds, DBtran* tran, NXCache* cache);
