#pragma once
// The request cache set to one client entry as the client worker sets it,
// with the install and uninstall modes the request processor sets for the
// entry's operation.
#include <string>

#include "foundation/NxInstallMgrCache.h"
#include "platform/message/NXInstallManagerMessages.h"

class DBtran;

namespace nxcachetest {

// One client entry as the client worker sets the request cache for it.
struct WorkerEntry {
    int index = 0; // of the entry in the request
    int operation = NXInstallManager::INSTALL_CLIENT;
    int requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES;
    int clientId = 5; // 0: a client not yet in the domain
    std::string clientName = "web01";
    int osId = 1;
    int release = 16;
    int previousRelease = 16;
    int upgradeFlags = 0; // set only when not 0
};

// The modes the request processor sets before it runs the entries of an
// operation: install for the install, modify and bulk-install operations,
// uninstall for the uninstall and de-configure operations, neither for the
// checks, reads and the rest.
inline bool installModeOf(int operation)
{
    return operation == NXInstallManager::INSTALL_CLIENT || operation == NXInstallManager::MODIFY_CLIENT ||
           operation == NXInstallManager::MODIFY_CLIENT_OS || operation == NXInstallManager::BULK_INSTALL_CLIENTS;
}
inline bool uninstallModeOf(int operation)
{
    return operation == NXInstallManager::UNINSTALL_PACKAGES || operation == NXInstallManager::UNINSTALL_CLIENT ||
           operation == NXInstallManager::DECONFIGURE_PACKAGES ||
           operation == NXInstallManager::DECONFIGURE_MEDIA_AGENT || operation == NXInstallManager::DECONFIGURE_CLIENT;
}

// Sets the modes of the operation, as the request processor does before it
// runs the entries.
inline void setOperationModes(NXCache& cache, int operation)
{
    cache.SetInstallMode(installModeOf(operation));
    cache.SetUnInstallMode(uninstallModeOf(operation));
}

// Sets the cache to the request's entry as the client worker does, with the
// modes of its operation, in the transaction `tran`.
inline void setEntryAsWorker(NXCache& cache, const WorkerEntry& e, DBtran* tran)
{
    cache.ClearClientSettings();
    cache.SetClientIndex(e.index);
    cache.SetClientOperation(e.operation);
    cache.SetRequestType(e.requestType);
    cache.SetClientId(e.clientId);
    cache.SetPhysicalClientId(e.clientId);
    cache.SetClientName(e.clientName);
    cache.SetClientOSId(e.osId);
    cache.SetClientReleaseId(e.release);
    cache.SetPelorusRelease("11");
    cache.SetClientPreviousReleaseId(e.previousRelease);
    if (e.upgradeFlags != 0)
        cache.SetClientUpgradeFlag(e.upgradeFlags);
    setOperationModes(cache, e.operation);
    cache.SetDBTran(tran);
}

} // namespace nxcachetest
