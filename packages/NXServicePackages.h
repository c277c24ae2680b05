#pragma once
// Handlers of service packages:
// - NXMessageQueue (954, 1602): stores the request's message-queue node
//   whole, as its XML text, as a client property;
// - NXMongoDatabase (952, 1604): stores the document database's instance,
//   access value (in the stored form the request carries, never logged) and
//   port (1 to 65535) as client properties;
// - NXUnipressServer (1119): registers a Solaris client's remote cache path
//   for bare-metal recovery;
// - NXAnalytics (55): creates the cloud-analytics client group; refuses
//   de-configuration while the client runs an enabled index server;
// - NXContentAnalyzer (729, 1108): creates its client group and configures
//   the client in the content-analyzer cloud when an installer adds it (or
//   takes it out when an installer removes it).
// The message queue's and the document database's settings are reset only
// by an uninstall of the package, not by a de-configuration.
#include "application/NXInstallManagerApplication.h"

// Recorded when the analytics package cannot be removed because an index
// server is enabled on the client (level 2).
inline constexpr long long NX_MSG_ANALYTICS_INDEX_SERVER_ENABLED = 0x4000350;

class NXMessageQueue : public NXInstallManagerApplication {
public:
    NXMessageQueue(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                   NXCache* cache, DBtran* tran);
    bool ExecuteAppManagerActivityPhase() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    bool ValidateXmlApplicationInfo() override;

    bool SaveMessageQueueRelatedInfo();
    bool RemoveMessageQueueRelatedInfo();

private:
    NXInstallManager::MessageQueueInfo* m_pNode = nullptr;
};

class NXMongoDatabase : public NXInstallManagerApplication {
public:
    NXMongoDatabase(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                    NXCache* cache, DBtran* tran);
    bool ExecuteAppManagerActivityPhase() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    bool ValidateXmlApplicationInfo() override;

    bool SaveMongoDatabaseRelatedInfo();
    bool RemoveMongoDatabaseRelatedInfo();

private:
    NXInstallManager::MongoDBInfo* m_pNode = nullptr;
};

class NXUnipressServer : public NXInstallManagerApplication {
public:
    NXUnipressServer(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                     NXCache* cache, DBtran* tran);
    bool ExecuteMiscDBActivityPhase() override;
    bool ExecuteMiscDBActivityUnInstallPhase() override;
};

class NXAnalytics : public NXInstallManagerApplication {
public:
    NXAnalytics(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components, NXCache* cache,
                DBtran* tran);
    bool ExecutePackagingPhase() override;
    bool ExecuteAppManagerActivityUnInstallPhase() override;
    int IsApplicationDeConfigurationAllowed() override;
};

class NXContentAnalyzer : public NXInstallManagerApplication {
public:
    NXContentAnalyzer(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                      NXCache* cache, DBtran* tran);
    bool ExecutePackagingPhase() override;
    bool ExecutePackagingUnInstallPhase() override;
};
