#pragma once
// Handlers of five storage packages that change one or two steps of the
// application object:
// - NX3dfs (56 and 1307, the network storage server): refuses
//   de-configuration while object stores are configured on the client;
// - NXSANVolume (1103, SAN volume): removes the client's storage settings
//   from the media-management database when the package is uninstalled;
// - NXSystemRecovery (554, system recovery): leaves out the misc phase on
//   the Hubnode;
// - NXWorkStationBackup (454, workstation backup): creates the client's
//   replication set from the replication policy the request names
//   (Components field workStationBackup), and reads back the domain's
//   replication policies;
// - NXOnlineContentIndexing (253, online content indexing): writes the id of
//   the content-indexing cloud the request names to the package's
//   subclients.
// Everything is written in the client entry's transaction.
#include "application/NXInstallManagerApplication.h"

// Message ids the handlers record.
enum NXSmallStorageMessage : long long {
    NX_MSG_3DFS_OBJECT_STORES_CONFIGURED = 0x400034F, // refuses de-configuration
    NX_MSG_SAN_SCM_INFO_NOT_DELETED = 0x40002CC,
    NX_MSG_WBA_POLICY_UNKNOWN = 0x40002D0,      // policy name
    NX_MSG_WBA_POLICY_UNNAMED_TEXT = 0x40005C2, // component name; recorded as NX_MSG_WBA_POLICY_UNKNOWN
    NX_MSG_WBA_REPSET_NOT_CREATED = 0x40002D1,
};

class NX3dfs : public NXInstallManagerApplication {
public:
    NX3dfs(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components, NXCache* cache,
           DBtran* tran);

    int IsApplicationDeConfigurationAllowed() override;
};

class NXSANVolume : public NXInstallManagerApplication {
public:
    NXSANVolume(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components, NXCache* cache,
                DBtran* tran);

    bool ExecutePreInstallPhase() override;
    int ExecutePreUnInstallPhase() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;
};

class NXSystemRecovery : public NXInstallManagerApplication {
public:
    NXSystemRecovery(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                     NXCache* cache, DBtran* tran);

    bool ExecuteMiscPhase() override;
};

class NXWorkStationBackup : public NXInstallManagerApplication {
public:
    NXWorkStationBackup(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                        NXCache* cache, DBtran* tran);

    bool ExecuteAppManagerActivityPhase() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

protected:
    // Creates the client's replication set from the policy named in the
    // node: true when done, when the set exists already or when no policy is
    // named.
    bool SetReplicationPolicy();

private:
    NXInstallManager::WorkStationBackupInfo* m_pWorkStationBackup = nullptr;
};

class NXOnlineContentIndexing : public NXInstallManagerApplication {
public:
    NXOnlineContentIndexing(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                            NXCache* cache, DBtran* tran);

    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    int SetCloudId(ApplicationId* appId) override;
    bool FillXmlApplicationInfo() override { return true; }
    bool ValidateXmlApplicationInfo() override;
};
