#pragma once
// Handlers of two add-on packages that work on the file-system agent the
// file-system package has configured:
// - NXFileSystemAdvanced (702 and 1101, advanced file system) creates no
//   agent of its own: it takes over the application type of the client's
//   file-system agent, sets the advanced retention defaults on the default
//   subclient and, for 702, its system-state setting; on a remote client's
//   removal it clears the snapshot driver's installed state;
// - NXFileSystemDM (705, file-system data management) configures instances
//   only for a reconfiguration, and on a reinstall revives the agent row it
//   had instead of creating one.
// Neither has a node of its own in the request.
#include "application/NXInstallManagerApplication.h"

class Subclient;

class NXFileSystemAdvanced : public NXInstallManagerApplication {
public:
    NXFileSystemAdvanced(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                         NXCache* cache, DBtran* tran);

    bool ExecutePreInstallPhase() override;
    // The base resolution, then the client's file-system agent's application
    // type (kept from the base when the client has none); always 0.
    int ResolveAppTypeForPackage() override;
    // The agent is the file system's: nothing of these is made here.
    int UpdateAppStxNameTable() override { return 0; }
    int CreateApplication() override { return 0; }
    int CreateIndexingSubClient() override { return 0; }
    int ConfigureSubClients() override { return 0; }
    int SetApplicationProperties() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;

protected:
    // The system state of the default subclient: 0 or 0x40001B4.
    int SetApplicationPropertiesForWindows(Subclient* subclient);
    // Writes the snapshot driver's installed state when it differs: 0 or the
    // failing call's code.
    int SetYSnapDriverInstalledState(unsigned long state);

private:
    bool skipFSAgent() const;
};

class NXFileSystemDM : public NXInstallManagerApplication {
public:
    NXFileSystemDM(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                   NXCache* cache, DBtran* tran);

    int ConfigureInstances() override;
    int UpdateAppStxNameTable() override;
};
