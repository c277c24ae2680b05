#pragma once
// The handler of the NDMP remote server packages (52 and 1302): the agent
// through which a client moves the data of NAS file servers (NDMP clients).
// Beyond the base behaviour it refuses the package's removal while storage
// policies are associated with NAS clients whose data this server moves.
#include "application/NXInstallManagerApplication.h"

// Storage policies are associated with NAS clients that depend on the
// server (recorded for the client, level 2, no argument).
inline constexpr long long NX_MSG_NDMP_SERVER_NAS_ASSOCIATIONS = 0x40001A4;

class NXNDMPRemoteServer : public NXInstallManagerApplication {
public:
    NXNDMPRemoteServer(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                       NXCache* cache, DBtran* tran);

    // 0 when the package may be removed; else the base's code, the reader's
    // code, or NX_MSG_NDMP_SERVER_NAS_ASSOCIATIONS.
    int IsApplicationDeConfigurationAllowed() override;
    // 0 when no storage policy association with NAS clients stands in the
    // way.
    int CheckSPAssociationWithNASClients();
};
