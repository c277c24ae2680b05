#pragma once
// Plain writes of the application manager's server interface, on the
// caller's transaction, which it never ends. Results: 0 success, 100 no such
// client, anything else an error code of the database layer.

class DBtran;

// Named operation for the fault-injection hook.
#define NXAM_OP_SET_CLIENT_RELEASE "ServerInterfaceDB::SetClientRelease"
#define NXAM_OP_CREATE_REPSET "ServerInterfaceDB::createRepsetFromPolicy"

#include <string>

// Result of createRepsetFromPolicy when a live replication set of that name
// exists already (the set is left as it is).
inline constexpr int NX_REPSET_EXISTS = 0x60006;
// Result of createRepsetFromPolicy when the policy is not a replication
// policy of the domain.
inline constexpr int NX_REPSET_POLICY_UNKNOWN = 0x60007;

class ServerInterfaceDB {
public:
    // Records the client's release.
    static int SetClientRelease(unsigned long clientId, int releaseId, DBtran* tran);
    // Creates the replication set `name` of the client's agent of
    // `appTypeId` from the replication policy `policyId` (a backup set of
    // the Hubnode's replication agent marked as a policy). `setId` gets the
    // new set's id and `destClientId` the client it replicates to (0: a new
    // set has none until one is chosen). 0, NX_REPSET_EXISTS (a live set of that name,
    // ignoring case, exists; the outputs are its own), NX_REPSET_POLICY_UNKNOWN,
    // or the database's code; `error` gets the text of a failure. The last
    // argument is accepted and not used.
    static int createRepsetFromPolicy(unsigned long policyId, unsigned long clientId, unsigned long appTypeId,
                                      const std::string& name, unsigned long& setId, unsigned long& destClientId,
                                      std::string& error, DBtran* tran, int unused);
};
