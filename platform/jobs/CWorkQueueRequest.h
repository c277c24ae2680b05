#pragma once
// Work items handed to the product's work queue (table WorkQueueRequest),
// whose consumers live outside the install manager. An item is for one
// client, by id or, for a client that has no id yet, by name; at most one
// item waits per work token and client.
//
// The queue is durable: an item stays in the database until a consumer
// finishes it. The host takes the oldest waiting item (it is then marked
// taken), works it off and finishes it: a finished item is removed, one that
// could not be finished is kept as failed with the reason (and retried by the
// host, up to its attempt limit). An item submitted again while it is taken
// goes back to waiting with the new parameter, and the consumer's finish of
// the older submission leaves it so.
#include <string>

class DBtran;

// Work-token types of CLIENT_UPDATE_WORK_TOKEN.
enum CLIENT_UPDATE_WORK_TOKEN {
    // A client was upgraded at the request's wish by a job of source 6.
    WQ_TOKEN_CLIENT_UPGRADED = 4,
    // The network configuration of a re-installed client that uses the
    // built-in certificate.
    WORK_TOKEN_NETWORK = 5,
    // A response that could not be pushed to its client.
    WQ_TOKEN_ASYNC_INSTALL_RESPONSE = 37,
    // The registry settings waiting to be pushed to a client
    // (APP_RegistrySettingPush).
    WQ_TOKEN_REGISTRY_SETTINGS = 38,
};

// States of a work item.
enum NXWorkQueueState {
    NXWQ_STATE_WAITING = 0,
    NXWQ_STATE_TAKEN = 1,
    NXWQ_STATE_FAILED = 2,
};

// A work item as a consumer gets it.
struct NXWorkQueueItem {
    long long id = 0;
    int token = 0;
    long long clientId = 0; // 0 for a client known only by name
    std::string clientName; // empty when the client id is given
    int flag = 0;
    std::string param;      // the parameter message as XML
    long long created = 0;  // seconds since 1970 (UTC) of the latest submission
    long long revision = 0; // the submission the consumer took
    int state = NXWQ_STATE_WAITING;
    std::string reason; // why a failed item could not be finished
    int attempts = 0;   // failed finishes of the current submission
};

// Named operations for the fault-injection hook.
#define NXWQ_OP_SUBMIT "CWorkQueueRequest::SubmitWorkQueueRequest"
#define NXWQ_OP_POST_PROCESS "CWorkQueueRequest::PostProcessWorkQueueRequest"
#define NXWQ_OP_TAKE "CWorkQueueRequest::TakeWorkQueueRequest"
#define NXWQ_OP_FINISH "CWorkQueueRequest::FinishWorkQueueRequest"

class CWorkQueueRequest {
public:
    // Queues an item of `token` for client `clientId` with `param` (the
    // parameter message as XML). With a transaction the item joins it: it
    // exists only once that transaction commits. Without one it is written
    // in a transaction of its own: at once, or, while the calling thread has
    // a transaction open, right after that one ends (whether it commits or
    // rolls back). A waiting, taken or failed item of the same token and
    // client goes back to waiting with the new parameter. The three flags
    // are taken for the callers that pass them. True when the item is
    // queued.
    static bool SubmitWorkQueueRequest(int token, int clientId, int flag, const std::string& param, DBtran* tran, bool,
                                       bool, bool);
    // The same for a client known only by its name (not empty).
    static bool SubmitWorkQueueRequest(int token, const std::string& clientName, int flag, const std::string& param,
                                       DBtran* tran);
    // The step a submitter runs before it submits an item of `token` for
    // client `clientId`: none of the tokens of CLIENT_UPDATE_WORK_TOKEN needs
    // work of the queue beforehand, so a call for a known token and a client
    // id is accepted. `param` may be null; the flag is taken for the
    // callers. True on success.
    static bool PostProcessWorkQueueRequest(int token, int clientId, const char* param, DBtran* tran, int flag);

    // ---- For the host that works off the queue
    // Takes the oldest waiting item of `token` (any token when 0): marks it
    // taken and fills `item`. 0 when an item was taken, 100 when none waits,
    // else the database layer's code. `tran` may be null (a transaction of
    // its own).
    static int TakeWorkQueueRequest(int token, NXWorkQueueItem& item, DBtran* tran = nullptr);
    // Finishes the taken `item` (as TakeWorkQueueRequest gave it): `done`
    // removes it, else it is kept as failed with `reason`. 0 when finished,
    // 100 when the item is no longer that taken submission (submitted again,
    // or finished already), else the database layer's code.
    static int FinishWorkQueueRequest(const NXWorkQueueItem& item, bool done, const std::string& reason,
                                      DBtran* tran = nullptr);
    // Puts every taken item back to waiting: for the host when it starts, as
    // no consumer can hold an item then. 0 (also when none was taken), else
    // the database layer's code.
    static int ReturnTakenWorkQueueRequests(DBtran* tran = nullptr);
    // Retries of failed items: every failed item last taken before
    // `failedBefore` (seconds since 1970, UTC) that has failed fewer than
    // `maxAttempts` times goes back to waiting; the others stay failed with
    // their reason. 0 (also when none went back), else the database layer's
    // code.
    static int ReturnFailedWorkQueueRequests(long long failedBefore, int maxAttempts, DBtran* tran = nullptr);
    // The item of `token` for client `clientId` (or `clientName` when the id
    // is 0), whatever its state: 0, 100 when there is none, else the
    // database layer's code.
    static int GetWorkQueueRequest(int token, long long clientId, const std::string& clientName, NXWorkQueueItem& item,
                                   DBtran* tran = nullptr);
};
