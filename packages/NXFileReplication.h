#pragma once
// Handlers of the file-replication packages:
// - NXFileReplication (451, the Windows replication agent; 1114, the UNIX
//   one) stores the replication log location the UNIX installer gives, and
//   refuses de-configuration while the client still takes part in
//   replication: as the destination of a replication set, through active
//   replication pairs, or through recovery points;
// - NXFileReplicationDriver (452, the Windows driver, which also needs the
//   GUID of the drive holding the logs; 1113, the UNIX driver) stores the log
//   location and drive GUID and reads them back for a configuration request.
// Both keep the request's VLRDriver node (Components field vlrDriver), or
// null when there is none. Everything is written in the client entry's
// transaction.
#include "application/NXInstallManagerApplication.h"

// Message ids the handlers record.
enum NXFileReplicationMessage : long long {
    NX_MSG_FR_LOG_LOCATION_NOT_SAVED = 0x40002B8, // agent: log location not saved
    NX_MSG_FR_REPSETS_UNREADABLE = 0x40002B7,     // replication sets could not be read
    NX_MSG_FR_REPLICATION_IN_USE = 0x40001EC,     // replication sets or recovery points remain
    NX_MSG_FR_ACTIVE_PAIRS = 0x4000261,           // replication pairs still active
    NX_MSG_FR_RECOVERY_POINTS_UNREADABLE = 0x40001B7,
};

// Result of the driver's failed log-location write (no message of its own).
inline constexpr int NX_FR_DRIVER_LOG_LOCATION_NOT_SAVED = 0x40000D2;

// What the agent and the driver share: the request's VLRDriver node and a
// misc-database phase that stores the log location.
class NXFileReplicationHandler : public NXInstallManagerApplication {
public:
    // `phaseName` names the handler in the phase's closing log line.
    NXFileReplicationHandler(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                             NXCache* cache, DBtran* tran, const char* phaseName);

    bool ExecuteMiscDBActivityPhase() override;

protected:
    // Stores the log location of the request; 0, or the failure's code.
    virtual int SetLogFileLocationInfoinDB() = 0;

    NXInstallManager::VLRDriver* m_pVLRDriver = nullptr;

private:
    const char* m_phaseName;
};

class NXFileReplication : public NXFileReplicationHandler {
public:
    NXFileReplication(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                      NXCache* cache, DBtran* tran);

    bool ValidateXmlApplicationInfo() override;
    int IsApplicationDeConfigurationAllowed() override;

protected:
    // 0 or NX_MSG_FR_LOG_LOCATION_NOT_SAVED (recorded).
    int SetLogFileLocationInfoinDB() override;
    // 0 when the client takes no part in replication, else the reported
    // refusal (or the code of an unreadable active-pair list).
    int CheckForFileRepSets();
    // 0, NX_MSG_FR_REPLICATION_IN_USE or NX_MSG_FR_RECOVERY_POINTS_UNREADABLE
    // (recorded).
    int CheckIfClientHasAnyRPConfigured();
};

class NXFileReplicationDriver : public NXFileReplicationHandler {
public:
    NXFileReplicationDriver(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                            NXCache* cache, DBtran* tran);

    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;

protected:
    // 0 or NX_FR_DRIVER_LOG_LOCATION_NOT_SAVED.
    int SetLogFileLocationInfoinDB() override;
};
