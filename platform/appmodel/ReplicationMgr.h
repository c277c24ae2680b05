#pragma once
// Questions about a client's part in file replication that the replication
// manager answers from the domain database (tables APP_ReplicationSet,
// APP_ReplicationPair, APP_RecoveryPoint). Calls take the caller's
// transaction and never end it.
#include <string>

class DBtran;

// Named operation for the fault-injection hook.
#define NXAM_OP_CLIENT_RECOVERY_POINTS "ReplicationMgr::doesClientHaveAnyRP"

// Which recovery points to count: those of the client, and of one
// replication set (-1: of every set).
struct doesClientHaveAnyRPsArgs_t {
    int clientId = 0;
    int repSetId = -1;
};

// The answer: the number of live recovery points, and on a failure the
// database's code and its text.
struct doesClientHaveAnyRPsRet_t {
    int numberOfRPs = 0;
    int errorCode = 0;
    std::string errorText;
};

class ReplicationMgr {
public:
    // True when the question could be answered (the answer is in `ret`);
    // false with the failure in `ret`.
    static bool doesClientHaveAnyRP(const doesClientHaveAnyRPsArgs_t& args, doesClientHaveAnyRPsRet_t& ret,
                                    DBtran* tran);
};
