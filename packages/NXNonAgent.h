#pragma once
// The handler base of a package that installs no agent: it creates no
// instances, backup sets or subclients, so every phase that would configure
// application objects does nothing, and the app-manager phases only record
// in the client's properties whether the package is installed ("Installed
// Package <id>"). The factory never builds it directly; the non-agent
// mail-server package derives from it.
#include "application/NXInstallManagerApplication.h"

class NXNonAgent : public NXInstallManagerApplication {
public:
    // The base constructor; the Components node is not kept.
    NXNonAgent(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components, NXCache* cache,
               DBtran* tran);

    bool ExecutePreInstallPhase() override;
    // Records the package as installed under an install of the client
    // (operation 0), as uninstalled under any other operation.
    bool ExecuteAppManagerActivityPhase() override;
    bool ExecuteJobManagerActivityPhase() override;
    bool ExecuteMiscDBActivityPhase() override;
    bool ExecutePackagingPhase() override;
    bool ExecuteMiscPhase() override;
    int ExecutePreUnInstallPhase() override;
    // Records the package as uninstalled when it was recorded as installed.
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    bool ExecuteMiscDBActivityUnInstallPhase() override;
    bool ExecutePackagingUnInstallPhase() override;
    // False: the de-configuration driver does not run the uninstall
    // app-manager phase of a non-agent package.
    bool IsPackageConfiguredInAppMgr() override;

    // Records the package's installed state in the client's properties.
    // False (error code NX_MSG_CLIENT_PROPS_INSTALLED_FAILED) when that
    // cannot be written.
    bool SetPackageStateForId(int packageId, bool installed, DBtran* tran);
};
