#pragma once
// The mail-server (Exchange) agents built on NXExchangeAgent, one class per
// kind of agent; each changes a few of the agent's operations:
// - NXExchangeDB (151): the database node (account from mail-server version
//   12 on, differential backups), stored on the instance with the backup
//   level of the subclients; full backups forced on an upgrade across
//   release 16;
// - NXExchangeMB (152): full backups forced for a client moving to release
//   16 from 14 or older; the "do not back up" subclient gets no storage
//   policy;
// - NXExchangePF (153), NXExchangePFDataArchiver (157) and
//   NXExchangeWebFolder (154): the default content "\MB" of a new subclient;
//   the web folder stores its server name on its instance;
// - NXExchangeMBArchiver (158): the message classes its subclient archives;
// - NXExchangeOnlineCI (no package id builds it): the content-indexing cloud
//   of its subclient.
// For mail-server version 8 the database, mailbox and web-folder agents use
// their own application types.
#include "packages/NXExchangeAgent.h"

class NXExchangeDB : public NXExchangeAgent {
public:
    NXExchangeDB(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                 NXCache* cache, DBtran* tran);

    int ResolveAppTypeForPackage() override;
    // The agent's read back, then the differential flag and (from version
    // 12 on) the account, its password only for an admitted requester.
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    int SetApplicationProperties() override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

protected:
    NXInstallManager::ExchangeDBInfo* m_pExchangeDB = nullptr;
};

class NXExchangeMB : public NXExchangeAgent {
public:
    NXExchangeMB(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                 NXCache* cache, DBtran* tran);

    bool ExecuteAppManagerActivityPhase() override;
    int ResolveAppTypeForPackage() override;
    int CreateIndexingSubClient() override;
    int SetStoragePolicyForSubClient(ApplicationId* appId) override;
};

class NXExchangePF : public NXExchangeAgent {
public:
    NXExchangePF(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                 NXCache* cache, DBtran* tran);

    int SetDefaultContentForSubClient(ApplicationId* appId) override;
    int SetStoragePolicyForSubClient(ApplicationId* appId) override;
};

class NXExchangeWebFolder : public NXExchangeAgent {
public:
    NXExchangeWebFolder(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                        NXCache* cache, DBtran* tran);

    int ResolveAppTypeForPackage() override;
    // The agent's steps, then the server name on the instance (0x40002B6
    // recorded when it cannot be stored).
    int SetApplicationProperties() override;
    int SetDefaultContentForSubClient(ApplicationId* appId) override;
};

class NXExchangePFDataArchiver : public NXExchangeAgent {
public:
    NXExchangePFDataArchiver(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                             NXCache* cache, DBtran* tran);

    int SetDefaultContentForSubClient(ApplicationId* appId) override;
};

class NXExchangeMBArchiver : public NXExchangeAgent {
public:
    NXExchangeMBArchiver(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                         NXCache* cache, DBtran* tran);

    // The agent's steps, then the archiver rules of the default subclient.
    int SetApplicationProperties() override;
};

class NXExchangeOnlineCI : public NXExchangeAgent {
public:
    NXExchangeOnlineCI(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                       NXCache* cache, DBtran* tran);

    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    // Writes the cloud named by the request to the default subclient: 0, -1
    // when the cloud is not known, or NX_MSG_EXCHANGE_CLOUD_ID_FAILED
    // (recorded) when it cannot be written.
    int SetCloudId(ApplicationId* appId) override;
    bool FillXmlApplicationInfo() override;
    // The agent's validation, then the cloud name of the common information
    // (a missing one is noted as the object's error and not a failure).
    bool ValidateXmlApplicationInfo() override;
};
