#pragma once
// The steps of the client worker's record of a patch report
// (NXInstallManagerClient::UpdateClientPatchInformation), each callable on
// its own. A step that writes returns false when a write failed; it has then
// logged why, and what was written before stays in the caller's transaction.
#include <string>

#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/message/NXInstallManagerMessages.h"

class DBtran;
class NXInstalledPackages;
struct NXKelInstallUpdateInfo;
struct _SPVersion;

namespace clientpatches {

// The function name every log line of the patch record carries.
inline constexpr const char* kFunction = "UpdateClientPatchInformation";

// Whether the client operation records patch levels: an install, a patch
// report or a package synchronisation.
bool isPatchOperation(int operation);

// Whether the report is to be recorded: it carries patch information and
// comes from an installer (a report that is not is skipped, logged).
bool reportApplies(NXKelLog& log, NXCache& cache, const NXInstallManager::PatchInformation* patch,
                   unsigned long clientId);

// The client's service-pack transitions to the reported service pack.
bool adjustServicePack(NXKelLog& log, DBtran* tran, unsigned long clientId, const _SPVersion& servicePack);

// The first physical node of a cluster client entry, or empty.
std::string clusterPhysicalNode(NXInstallManager::ClientsComposition* entry);
// A cluster client's rows name its (first) physical node: its id, or 0 for
// a client that is not clustered. False (logged, the lookup's code in
// `dbRetCode`) when the node is not found.
bool resolvePhysicalNode(NXKelLog& log, DBtran* tran, int& dbRetCode, NXInstallManager::ClientsComposition* entry,
                         unsigned long& physicalClientId);

// The report's packages, then every installed package it does not name:
// those get the client's service pack and no updates.
CNMessageList packageWorkList(DBtran* tran, unsigned long clientId, NXInstallManager::PatchInformation* patch);

// The version and update texts of one package record into `update`: a
// database package's own version, else the client's service pack and
// update level (the previous record's version when the entry has none).
void fillUpdateInfo(NXKelLog& log, NXCache& cache, NXInstallManager::ClientsComposition* entry,
                    const _SPVersion& servicePack, const CNMessageBase& record, long long packageId,
                    NXKelInstallUpdateInfo& update);

// The package's update row of the client (added when missing).
bool writeClientRow(NXKelLog& log, NXInstalledPackages& rows, unsigned long clientId, unsigned long physicalClientId,
                    long long packageId, const NXKelInstallUpdateInfo& update);
// The package's update row of the active Hubnode's linked client (only an
// existing row).
bool writeLinkedRow(NXKelLog& log, NXInstalledPackages& rows, int linkedClientId, long long packageId,
                    const NXKelInstallUpdateInfo& update);

// The update rows of every package of the list but the database packages a
// failover Hubnode skips; `written` tells whether any package was written.
bool writePackageRows(NXKelLog& log, NXCache& cache, DBtran* tran, NXInstallManager::ClientsComposition* entry,
                      const _SPVersion& servicePack, const CNMessageList& packages, unsigned long clientId,
                      unsigned long physicalClientId, bool& written);

// The client's version string from its package rows.
bool updateVersionString(NXKelLog& log, DBtran* tran, unsigned long clientId, unsigned long physicalClientId);

// An asynchronous patch report of a client marks its response entry's
// operation.
void markAsyncOperation(NXKelLog& log, NXCache& cache, unsigned long clientId, int operation,
                        NXInstallManager::ClientsComposition* response);

} // namespace clientpatches
