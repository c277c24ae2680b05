#pragma once
// Plain writes of the application manager's server interface, on the
// caller's transaction, which it never ends. Results: 0 success, 100 no such
// client, anything else an error code of the database layer.

class DBtran;

// Named operation for the fault-injection hook.
#define NXAM_OP_SET_CLIENT_RELEASE "ServerInterfaceDB::SetClientRelease"

class ServerInterfaceDB {
public:
    // Records the client's release.
    static int SetClientRelease(unsigned long clientId, int releaseId, DBtran* tran);
};
