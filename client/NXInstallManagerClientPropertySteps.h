#pragma once
// The steps of the client worker's property-record write
// (NXInstallManagerClient::SetClientProperties), each callable on its own.
// A step that writes returns false when a write failed; it has then logged
// why and left the failed call's code in the write's result, and what it
// wrote before stays in the caller's transaction.
#include <string>

#include "foundation/NXInstallLog.h"
#include "foundation/NxInstallMgrCache.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NXInstallManagerMessages.h"

class ClientProperties;
class DBtran;

namespace clientprops {

// The function name every log line of the property write carries.
inline constexpr const char* kFunction = "SetClientProperties";

// What the writing steps work on: the client's property record, the entry's
// transaction, the worker's logger and its last database result.
struct PropertyWrite {
    ClientProperties& props;
    DBtran* tran;
    NXKelLog& log;
    int& dbRetCode;

    // Keeps `rc` as the last database result; false, with the generic log
    // line, when it is not 0.
    bool store(int rc);
};

// The parts of the request entry the steps read; each may be absent.
struct RequestParts {
    App::Client* client = nullptr;
    App::ClientProps* props = nullptr;
    App::OperatingSystem* os = nullptr;
};
RequestParts requestParts(NXInstallManager::ClientsComposition* entry);

// The KEL operating-system information text: name, version part, display
// version and processor type joined by ":-". A Unix client's version part
// is its display version.
std::string kelOSInformation(App::OperatingSystem* os);

// Operating-system details of a Linux client with a glibc version.
bool storeOSDetails(PropertyWrite& write, App::OperatingSystem* os);
// The job-results account: its password stays in the stored form the
// request carries.
bool storeJobResultsAccount(PropertyWrite& write, App::Client* client);
// Byte order, binary set, host name, KEL OS information, instance, build and
// the no-physical-machine mark, in this order.
bool storeMachineIdentity(PropertyWrite& write, App::ClientProps* request, NXCache& cache,
                          const std::string& osInformation);
// A new client uses the service's encryption settings.
bool storeNewClientEncryption(PropertyWrite& write, bool existed);

// The steps below run for every request type but the client's own
// synchronisation.

// The virtual-client mark and, for the active physical client of a virtual
// client, the physical node.
bool storeVirtualMachine(PropertyWrite& write, bool virtualClient, NXCache& cache);
// The installation directory of the record: the entry's, or the client's
// when the stored one is empty or "N/A", or on a fresh install of the base.
bool storeInstallDirectory(PropertyWrite& write, App::ClientProps* request, App::Client* client, int upgradeFlags,
                           NXCache& cache);
// A client that existed keeps its count unless the entry gives one; a new
// client gets the entry's count, or 1.
bool storeCPUCount(PropertyWrite& write, App::ClientProps* request, bool existed);
// The properties the entry may carry, each only when present.
bool storeOptionalProperties(PropertyWrite& write, App::ClientProps* request,
                             NXInstallManager::ClientsComposition* entry);
// Access-control collection off on an upgrade, and the Unipress mark.
bool storeAccessAndUnipressFlags(PropertyWrite& write, int upgradeFlags, bool unipressClient);
// The appliance mark of a client on the built-in certificate, or of the
// Hubnode's own install by an installer.
bool storeApplianceFlag(PropertyWrite& write, NXCache& cache, unsigned long clientId,
                        NXInstallManager::ClientsComposition* entry);

// The previous release on an upgrade, and the version text when none is
// stored (a missing release string is only logged).
bool storeVersions(PropertyWrite& write, int upgradeFlags, int releaseId, int previousReleaseId);
// The client's operating-system and hardware information.
bool updateStaticClientInfo(NXKelLog& log, DBtran* tran, unsigned long clientId);
// The network gateway of a client on the built-in certificate.
bool updateNetworkGateway(NXKelLog& log, DBtran* tran, NXCache& cache, unsigned long clientId);

} // namespace clientprops
