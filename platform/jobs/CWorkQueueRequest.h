#pragma once
// Work items handed to the product's work queue (table WorkQueueRequest),
// whose consumers live outside the install manager. An item is for one
// client, by id or, for a client that has no id yet, by name; at most one
// item waits per work token and client.
#include <string>

class DBtran;

// Work-token types of CLIENT_UPDATE_WORK_TOKEN.
enum CLIENT_UPDATE_WORK_TOKEN {
    WQ_TOKEN_ASYNC_INSTALL_RESPONSE = 37,
};

// Named operation for the fault-injection hook.
#define NXWQ_OP_SUBMIT "CWorkQueueRequest::SubmitWorkQueueRequest"

class CWorkQueueRequest {
public:
    // Queues an item of `token` for client `clientId` with `param` (the
    // parameter message as XML), on `tran` (null: autocommit, or the
    // thread's open transaction). A waiting item of the same token and
    // client gets the new parameter instead. The three flags are taken for
    // the callers that pass them. True when the item is queued.
    static bool SubmitWorkQueueRequest(int token, int clientId, int flag, const std::string& param, DBtran* tran,
                                       bool, bool, bool);
    // The same for a client known only by its name (not empty).
    static bool SubmitWorkQueueRequest(int token, const std::string& clientName, int flag, const std::string& param,
                                       DBtran* tran);
};
