#pragma once
// The handlers of the snapshot packages. Each holds one NXReplicationCommon,
// the description of its package's snap engine:
// - NXQRAgent (packages 301 and 1351), the generic snapshot agent: its
//   install registers the engine; its uninstall cleans the client's
//   replication records (keeping the snap-and-replication information while
//   a media agent on the client may still need it);
// - NXQREnabler (303, 304, 306, 307, 706, 1107, 1116, 1117), the enablers of
//   vendor snapshot engines: its install registers the engine; its uninstall
//   removes the engine once no enabler needs it any more (only for the
//   engines that are removable at all);
// - NXSnapVaultOpenSystemsEnabler (305, 1115), the SnapVault enabler for open
//   systems: its install registers the engine and makes the client an NDMP
//   host of the media-management database, reached with the account of the
//   request's SnapVault node; its uninstall removes the NDMP host and leaves
//   the engine.
// An engine registered, the replication records and the NDMP host outlive
// the request; everything is written in the client entry's transaction,
// never ended here.
#include <functional>
#include <string>

#include "application/NXInstallManagerApplication.h"
#include "packages/NXReplicationCommon.h"
#include "platform/mm/MMSRecords.h"

// Message ids the handlers record for the client (level 2).
enum NXSnapshotEnablerMessage : long long {
    NX_MSG_REPLICATION_CLEANUP_FAILED = 0x40002C9, // component name
    NX_MSG_SNAP_ENGINE_NOT_REMOVED = 0x40002CB,    // no argument
    NX_MSG_NDMP_HOST_NOT_ADDED = 0x40002CD,        // component name
    NX_MSG_NDMP_HOST_NOT_DELETED = 0x40002CE,      // component name
};

// Error codes kept on the object only: the failing media-management call.
inline constexpr int NX_NDMP_HOST_ADD_FAILED = 0x4000262;
inline constexpr int NX_NDMP_HOST_DELETE_FAILED = 0x4000263;
inline constexpr int NX_NDMP_HOST_READ_FAILED = 0x4000264;

// What the NDMP host of a SnapVault client is registered with.
inline constexpr int NX_NDMP_HOST_OS_TYPE = 12;
inline constexpr int NX_NDMP_HOST_PORT = 10000;

// What the three handlers share: the package's snap engine, registered by
// the install.
class NXSnapEngineApplication : public NXInstallManagerApplication {
public:
    NXSnapEngineApplication(NXInstallManager::PackageInformation& package, NXInstallManager::Components* components,
                            NXCache* cache, DBtran* tran);

    // The base phase, then the snap engine is registered.
    bool ExecuteMiscDBActivityPhase() override;

protected:
    // The base uninstall phase, then `cleanUp` of the replication records;
    // its failure is recorded for the client.
    bool UnInstallReplicationRecords(const std::function<bool()>& cleanUp);

    NXReplicationCommon m_replication;
};

class NXQRAgent : public NXSnapEngineApplication {
public:
    using NXSnapEngineApplication::NXSnapEngineApplication;

    // The base phase, then the client's replication records are cleaned.
    bool ExecuteMiscDBActivityUnInstallPhase() override;

    bool DeleteReplicationAndSDMTblEntriesIfRequired();
};

class NXQREnabler : public NXSnapEngineApplication {
public:
    using NXSnapEngineApplication::NXSnapEngineApplication;

    // The base phase, then the snap engine is removed when no enabler needs
    // it any more.
    bool ExecuteMiscDBActivityUnInstallPhase() override;

    bool RemoveSnapEngineInfoIfRequired();
};

class NXSnapVaultOpenSystemsEnabler : public NXSnapEngineApplication {
public:
    using NXSnapEngineApplication::NXSnapEngineApplication;

    // The base phase, then the snap engine is registered and the NDMP host
    // added (the host only from a node that passed validation).
    bool ExecuteMiscDBActivityPhase() override;
    // The base phase, then the NDMP host is deleted.
    bool ExecuteMiscDBActivityUnInstallPhase() override;
    // The base retrieval, then the NDMP account into the response's node
    // (its password only for a requester admitted for the client).
    bool RetrieveApplicationConfiguration(NXInstallManager::Components* response) override;
    // A console's request gets a node whose account has an empty user name
    // and password where it has none.
    bool FillXmlApplicationInfo() override;
    bool ValidateXmlApplicationInfo() override;

    bool AddNDMPHostInMMDB();
    bool DeleteNDMPHostFromMMDB();
    // The recorded account of the client's NDMP host: user name and the
    // password in its stored form.
    bool FetchNDMPHostInfoFromMMDB(std::string& userName, std::string& password);

protected:
    // When the client's NDMP host row has no user (recorded from an empty
    // account), the request's host takes its place (`replaced`); a row with
    // a user stays. False when reading or replacing the row failed.
    bool ReplaceNDMPHostWithoutUser(MMAddNdmpHostReq& request, bool& replaced);

    // The request's or response's SnapVault node; null until Fill, Validate
    // or Retrieve sets it.
    NXInstallManager::SnapVaultEnablerInfo* m_pSnapVaultNode = nullptr;
};
