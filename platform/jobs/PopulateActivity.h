#pragma once
// Fills and clears the activity-control records of a client and its media
// agent, on the transaction given at construction, which it never ends. True
// on success. The event is the caller's and is not used.
//
// Not built on this branch: every call fails (the branch that builds the
// job manager's activity population replaces this file).

class DBtran;
class EvEvent;

// Named operation for the fault-injection hook (every operation).
#define NXJM_OP_POPULATE_ACTIVITY "PopulateActivity"

class PopulateActivity {
public:
    explicit PopulateActivity(DBtran* tran) : m_tran(tran) {}

    bool populateClient(EvEvent& event, unsigned long clientId);
    bool populateClientApptype(EvEvent& event, unsigned long clientId, unsigned long appTypeId);
    bool populateMediaAgent(EvEvent& event, unsigned long clientId);
    bool cleanClient(EvEvent& event, unsigned long clientId);

private:
    DBtran* m_tran;
};
