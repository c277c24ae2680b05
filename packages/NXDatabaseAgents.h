#pragma once
// Handlers of the two database-agent packages:
// - NXDB2 (packages 351 and 1207): after the base subclient configuration,
//   gives every instance of the DB2 agent on the client its default storage
//   policies for data, index and command-line backups: the request's policy,
//   or, on a re-install after the agent was deleted, the policies the
//   instance had before;
// - NXSQL (packages 353 and 1212): stores whether the SQL Server agent
//   discovers the server's instances by itself and, when the request gives
//   one, the SQL account the agent logs on with (SQL authentication instead
//   of the global setting). The password stays in its stored form and is
//   never logged.
// Everything is written in the client entry's transaction; a write that
// fails fails the step, so the entry is rolled back as a whole.
#include "application/NXInstallManagerApplication.h"
#include "platform/message/CommonMessages.h"

// Codes the steps return to the phase runner.
inline constexpr int NX_ERR_DB2_INSTANCE_POLICIES = 0x40001BF;
inline constexpr int NX_ERR_SQL_PROPERTIES = 0x40001FD;

class NXDB2 : public NXInstallManagerApplication {
public:
    NXDB2(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components, NXCache* cache,
          DBtran* tran);

    int IsApplicationInstallAllowed() override;
    // The base subclients, then the default storage policies of every
    // instance: 0 or NX_ERR_DB2_INSTANCE_POLICIES (0x40002AF recorded when an
    // instance could not be set).
    int ConfigureSubClients() override;
    int DeleteApplication() override;

private:
    // Sets the three default policies of one instance; false when a read or
    // write failed (logged).
    bool configureInstance(unsigned long instanceId, int storagePolicyId);
};

class NXSQL : public NXInstallManagerApplication {
public:
    NXSQL(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components, NXCache* cache,
          DBtran* tran);

    int IsApplicationInstallAllowed() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    // The discovery setting and the account of a validated node: 0 or
    // NX_ERR_SQL_PROPERTIES.
    int SetApplicationProperties() override;
    int DeleteApplication() override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

private:
    NXInstallManager::SQLAgentInfo* m_pSQLNode = nullptr;
};
