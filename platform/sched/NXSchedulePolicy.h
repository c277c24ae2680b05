#pragma once
// Schedule policies that the agents of clients follow (table
// SCH_PolicyAssociation). Every call takes the caller's transaction and never
// ends it. Results: 0 success, anything else an error code of the database
// layer.

class DBtran;

// Named operation for the fault-injection hook.
#define NXSCH_OP_DECOUPLE_POLICY "decoupleSchedulesFromPolicy"

// What decoupleSchedulesFromPolicy is asked to do.
enum NXScheduleDecoupleOption : int {
    // The client's agent changes its application type: the agent of the old
    // type leaves every schedule policy it followed, and the agent of the new
    // type starts with none.
    NXSCH_DECOUPLE_APPTYPE_SWAP = 2,
};

// Detaches the client's agents from their schedule policies as `option`
// says; an option not listed above is refused (NXDB_E_MISUSE). Detaching an
// agent that follows no policy succeeds.
int decoupleSchedulesFromPolicy(DBtran* tran, int option, unsigned long clientId, unsigned long oldAppTypeId,
                                unsigned long newAppTypeId);
