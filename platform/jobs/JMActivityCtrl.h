#pragma once
// Activity control of the job manager: whether a client may run an activity
// (table JM_ActivityControl), on the caller's transaction, which it never
// ends. Results: 0 success, anything else an error code of the database
// layer.

class DBtran;

// Named operation for the fault-injection hook.
#define NXJM_OP_ENABLE_DISABLE_CLIENT "JMActivityCtrl::enableDisableClient"

// Activities that can be enabled and disabled per client.
enum NXActivityType : int {
    NX_ACTIVITY_BACKUP = 1,
    NX_ACTIVITY_RESTORE = 2,
};

class JMActivityCtrl {
public:
    // Enables or disables the activity of the client.
    static int enableDisableClient(unsigned long clientId, int activityType, bool enable, DBtran* tran);
    // Whether the client may run the activity (a client without a record
    // may).
    static int isClientEnabled(unsigned long clientId, int activityType, bool& enabled, DBtran* tran);
};
