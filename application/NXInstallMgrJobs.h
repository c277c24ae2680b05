#pragma once
// Install services around jobs and packages: whether jobs run where a
// request is about to change something, new client passwords, and whether a
// package list asks for a database agent outside the Hubnode's own database.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/message/NXInstallManagerMessages.h"

class DBtran;

// Whether jobs run where `checkInfo` asks: on the MediaAgent `name`
// (checkTargets bit 0x2), on the Hubnode (bit 0x1; bit 0x2 wins), or else on
// the client `clientId` for the agent `appType`. For the Hubnode's own
// client (id 2) with a job id above 0, the caller's own job does not count.
// `running` is set to false first. 0 when answered or when no check is asked
// (null check info, no checkTargets, checkJobs absent or 0); -1 when the job
// manager cannot be reached. `unused` is accepted for the callers; `flag`
// goes to the job manager.
int AreJobsRunning(unsigned long clientId, std::string name, unsigned long appType, int unused,
                   NXInstallManager::RunningJobsCheckInfo* checkInfo, bool& running, bool flag, std::int64_t jobId);

// Writes one audit record of a client registration (`install`) or uninstall
// with its outcome, on `tran` (the record outlives a rollback of it): the
// user as the first parameter (the login of `userId` when `userName` is null
// or empty, else "domain/userName", or `userName` alone without a domain),
// the client name as the second when it is not null.
void AuditRegisterInstallClient(bool success, const char* clientName, const char* domain, const char* userName,
                                int userId, bool install, DBtran* tran);

// A new client password in stored (encrypted) form: a random version-4 UUID
// as text, from the system's cryptographic random source, encrypted with
// UtilEncrypt. The clear text is wiped and never logged. True when
// `password` holds the new password; false when no random data or no
// encryption could be had (`password` then keeps what it held).
bool GenerateClientPassword(std::string& password);

// Makes the next backup of every subclient of the agent `appType` on the
// client a full one, by removing each subclient's last backup time, in list
// order, on `tran`. 0; -1 when a listed subclient cannot be read; else the
// error of the application layer. It stops at the first failure; the
// subclients handled before it keep their change (the caller's transaction
// decides).
int SetForceFullBackupForAgent(unsigned long orbisId, unsigned long clientId, unsigned long appType, DBtran* tran);

// Whether a package of the list (package id not 0) is a database agent
// outside the Hubnode's own database. False for a null list, and for install
// target 2 (packages added to the Hubnode's own installation).
bool IsNonHN_DBPackagesSelectedForClient(const std::vector<NXInstallManager::PackageInformation>* packages,
                                         int installTarget);
