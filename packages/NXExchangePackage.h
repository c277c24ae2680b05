#pragma once
// The mail-server configuration rule and the non-agent mail-server package.
//
// From release 16 with service pack 12 on, the mail-server agents of a
// client are configured and de-configured by the application-configuration
// manager (NXAppConfigMgr), not by this library's handler classes. The
// package factory asks IsExchangeAgentConfigDeconfigDoneByKEL (declared with
// the factory) for every package; when the answer is false it builds a
// NXExchangePackage, which stands in for the package: it records the
// package's state, clears the client's mail-server role on an agent upgrade
// and, on the uninstall of the database package, has the manager
// de-configure the mail-server application types.
#include "packages/NXNonAgent.h"

class DBtran;
class NXCache;

// Whether the application-configuration manager owns the mail-server agents
// of the current client: its release id is 16 or higher and the service pack
// recorded for it in the database is 12 or higher. False when no service
// pack is recorded or it cannot be read.
bool IsHandledByNXAppConfigMgr(NXCache* cache, DBtran* tran);

class NXExchangePackage : public NXNonAgent {
public:
    NXExchangePackage(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                      NXCache* cache, DBtran* tran);

    // Clears the mail-server role on an agent upgrade the request asked for,
    // records the package's state as NXNonAgent does, and records the
    // mail-server package (171) as not installed.
    bool ExecuteAppManagerActivityPhase() override;
    // For the database package (151) the manager de-configures every
    // mail-server application type of the client first; then as NXNonAgent.
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    // The database clean-up belongs to the manager: nothing to do.
    bool ExecuteMiscDBActivityUnInstallPhase() override;
    // True, so that the uninstall app-manager phase runs.
    bool IsPackageConfiguredInAppMgr() override;

    // Release upgrade of the mail-server agents recorded for the client
    // (only for the database package; true at once for any other). Records
    // 0x40002BE and stops at the first agent whose upgrade fails.
    bool UpgradeExchangeAgents();
};
