#pragma once
// Handlers of the mail-database (packages 201 and 1051) and document
// packages (202, 203, 1052 and 1053). One mail server may host several
// partitions; each partition is an instance of the agent, named by the
// partition name, the separator byte 0x12 and the partition path. On an
// install the processor builds one object per partition of the package's
// node (see NXInstallManagerApplicationProcessor::
// ConstructApplicationObjectForMultipleInstances); each object configures
// its own partition. A read back lists the partitions stored for the agent.
//
// A partition name longer than NX_PARTITION_NAME_MAX bytes, a path longer
// than NX_PARTITION_PATH_MAX bytes (together they fill the instance's name),
// and a name or path holding the separator byte are refused: the install of
// the entry fails with NX_MSG_PARTITION_REFUSED before anything is written.
//
// The database package also creates the partition's transaction-log
// subclient.
#include <string>
#include <vector>

#include "application/NXInstallManagerApplication.h"

// The byte between partition name and path in an instance's name.
inline constexpr char NX_PARTITION_SEPARATOR = '\x12';
// Bounds of a partition's name and path: with the separator they fill the
// instance name (510 bytes).
inline constexpr std::size_t NX_PARTITION_NAME_MAX = 254;
inline constexpr std::size_t NX_PARTITION_PATH_MAX = 255;

class NxLotusNotes : public NXInstallManagerApplication {
public:
    NxLotusNotes(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                 NXCache* cache, DBtran* tran);

    // The node's partitions, for an install whose node passed the package's
    // validation; false (one object, no partition) otherwise.
    bool GetListOfInstances(std::vector<NXInstallManager::KELApplicationInstance>& instances) override;
    // Binds the object to the partition: its instance name is the joined
    // name. Nothing is looked up.
    void SetInstanceName(NXInstallManager::KELApplicationInstance instance) override;
    bool ExecuteAppManagerActivityPhase() override;
    // The application id of the partition (or of the default instance), also
    // for an agent without subclients of its own.
    int InitializeApplicationOjects(int instanceSelector) override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    int CheckIfSubClientsAlreadyConfigured() override;
    int DeleteApplication() override;
    // The common checks of the partition list; decides the validated mark
    // and the error text.
    bool ValidateXmlApplicationInfo() override;
    virtual int DeConfigureApplication();

    // Whether the partition the object was given was refused.
    bool IsPartitionRefused() const { return m_bPartitionRefused; }

protected:
    // The Components field of the package's node.
    CNFieldKey nodeField() const;
    // The install check of both packages: the refused partition, then the
    // base check.
    int checkInstall();
    // The read back into the node of `response`.
    bool retrievePartitions(NXInstallManager::Components* response);
    bool fillNode();

    NXInstallManager::LotusNotesInfo* m_pNotesNode = nullptr;
    bool m_bPartitionRefused = false;
};

class NxLotusNotesDB : public NxLotusNotes {
public:
    NxLotusNotesDB(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                   NXCache* cache, DBtran* tran);

    int IsApplicationInstallAllowed() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    // The partition's application id and its transaction-log subclient.
    int CreateApplication() override;
    int DeleteApplication() override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;
    int DeConfigureApplication() override;

    // Marks the application id's subclient as the transaction-log one.
    bool SetTranLogForSubclient(ApplicationId* appId);
};

class NxLotusNotesDoc : public NxLotusNotes {
public:
    NxLotusNotesDoc(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                    NXCache* cache, DBtran* tran);

    int IsApplicationInstallAllowed() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    int CreateApplication() override;
    int DeleteApplication() override;
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;
    int DeConfigureApplication() override;
};
