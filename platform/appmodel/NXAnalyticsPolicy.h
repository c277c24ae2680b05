#pragma once
// The domain's analytics policy: a hidden storage policy (APP_ArchGroup
// row) of a kind that is never offered for a new agent. Both calls take the
// caller's transaction and never end it; 0 on success, else the database
// layer's code.
class DBtran;

// Named operation for the fault-injection hook (both calls).
#define NXAM_OP_ANALYTICS_POLICY "nxaAnalyticsPolicy"

inline constexpr const char* NX_ANALYTICS_POLICY_NAME = "Analytics Policy";
// Its APP_ArchGroup type and flags (hidden).
inline constexpr int NX_ANALYTICS_POLICY_TYPE = 2;
inline constexpr int NX_ANALYTICS_POLICY_FLAGS = 0x40;

// Creates the policy, or brings a deleted one back; one that exists stays.
int nxaCreateAnalyticsPolicy(DBtran* tran);
// Marks the policy deleted; 0 also when there is none.
int nxaDeleteAnalyticsPolicy(DBtran* tran);
