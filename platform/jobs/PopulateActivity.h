#pragma once
// Fills and clears the activity-control records of a client, its agents and
// its media agent, on the transaction given at construction, which it never
// ends:
// - populateClient: the client's backup and restore records
//   (JM_ActivityControl), enabled, where the client has none yet;
// - populateClientApptype: the backup and restore records of one agent of the
//   client (JM_AgentActivityControl), enabled, where it has none yet;
// - populateMediaAgent: the client's media-agent record (MM_MediaAgent),
//   active, where it has none yet;
// - cleanClient: removes the client's own and its agents' records.
// A record already there keeps its state: populating never re-enables an
// activity that was switched off (JMActivityCtrl::enableDisableClient).
// Every operation touches the rows of the one client it is given. True on
// success; false on a database error or a client id of 0. The event is the
// caller's and is not used.

#include <vector>

#include "platform/db/DBValue.h"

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
    bool addMissing(const char* sql, std::vector<DBValue> key);

    DBtran* m_tran;
};
