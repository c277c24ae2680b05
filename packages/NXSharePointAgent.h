#pragma once
// Handler of the two collaboration-server packages: 101, the agent ("Doc" in
// the log), and 102, the archiver ("DM"). The request's SharePoint node
// carries the collaboration server (name and version), the account of the
// remote SQL server that holds its databases and whether backups are
// differential. The install stores the agent version, the server and backup
// level on the agent's instance and subclients, the remote SQL account on
// the agent, and for package 101 creates a second backup set "Databases"
// whose backup set and subclient are marked as the database ones. On a
// release upgrade of the agent only the upgrade and the property refresh
// run.
//
// The remote SQL password stays in its stored form, is never logged and is
// read back only for a requester admitted for the client. Everything is
// written in the client entry's transaction; a write that fails fails the
// step.
#include "application/NXInstallManagerApplication.h"
#include "platform/message/CommonMessages.h"

// Codes the steps return to the phase runner.
inline constexpr int NX_ERR_SP_SERVER_PROPERTIES = 0x4000200;
inline constexpr int NX_ERR_SPDB_BACKUP_SET = 0x40001FE;
inline constexpr int NX_ERR_SPDB_SUBCLIENT = 0x40001FF;

// Name of the backup set of the collaboration server's databases.
inline constexpr const char* NX_SPDB_BACKUP_SET_NAME = "Databases";

class NXSharePointAgent : public NXInstallManagerApplication {
public:
    NXSharePointAgent(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                      NXCache* cache, DBtran* tran);
    ~NXSharePointAgent() override;

    bool ExecuteAppManagerActivityPhase() override;
    int IsApplicationInstallAllowed() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    int CreateApplication() override;
    int SetApplicationProperties() override;
    int SetDefaultContentForSubClient(ApplicationId* appId) override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

    // A new default SharePoint node for package `packageId`, owned by the
    // caller; false (node null) for any other package.
    bool SetDefaultValuesForXML(int packageId, NXInstallManager::SharePointInfo*& node);

private:
    // Marks the second application id's backup set and subclient as the
    // database ones: 0 or the code of the part that failed.
    int markDatabaseSet();

    NXInstallManager::SharePointInfo* m_pSharePointNode = nullptr;
    ApplicationId* m_pDBAppId = nullptr;
};
