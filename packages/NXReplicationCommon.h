#pragma once
// What the snapshot packages' handlers (NXQRAgent, NXQREnabler,
// NXSnapVaultOpenSystemsEnabler) share: the description of the package's
// snap engine, taken by package id from a fixed table, and the calls that
// register it with the replication manager, read it back, remove it by name
// and clean a client's replication records.
//
// One object per handler, living as long as it; it borrows the request cache
// and the client entry's transaction. Every call to the replication manager
// works in that transaction, registration included, so that an entry that is
// rolled back leaves no engine behind. The command templates go to the
// replication manager exactly as the table gives them; nothing here runs
// them.
#include <memory>

#include "foundation/NXInstallLog.h"
#include "platform/message/NXInstallManagerMessages.h"

class DBtran;
class NXCache;

// Message id recorded for the client when the replication manager refuses
// the snap engine (level 2, no argument).
inline constexpr long long NX_MSG_SNAP_ENGINE_NOT_ADDED = 0x40002CA;
// Results of the clean-up and of the removal when the replication manager
// fails.
inline constexpr int NX_REPLICATION_CLEANUP_FAILED = -12;
inline constexpr int NX_SNAP_ENGINE_REMOVAL_FAILED = -13;

class NXReplicationCommon {
public:
    // Fills the engine description from the table; a package id without a
    // row is logged and leaves the description empty.
    NXReplicationCommon(NXInstallManager::PackageInformation& package, NXCache* cache, DBtran* tran);
    ~NXReplicationCommon();
    NXReplicationCommon(const NXReplicationCommon&) = delete;
    NXReplicationCommon& operator=(const NXReplicationCommon&) = delete;

    // Registers the engine (an engine that is registered already keeps its
    // row and gives its id): 0 with the engine's id in `snapEngineInfoId` and
    // in the description, else the replication manager's error code after
    // 0x40002CA has been recorded for the client.
    int AddSnapEngineInfo(int& snapEngineInfoId);
    // Reads a registered engine into `info`: 0, or the replication manager's
    // error code.
    int QuerySnapEngineInfo(NXInstallManager::SnapEngineInfo* info, const int& snapEngineInfoId);
    // Removes the current client's replication entries (and its
    // snap-and-replication information when asked): 0, or
    // NX_REPLICATION_CLEANUP_FAILED.
    int DeleteReplicationAndSDMTblEntries(const bool& deleteSNRInfo);
    // Removes the package's engine by name where it is one of the removable
    // ones (packages 303, 304, 706 and 1107): 0 (also when nothing is to be
    // removed), or NX_SNAP_ENGINE_REMOVAL_FAILED.
    int RemoveSnapEngineInfo();

    // The engine description (complete after construction).
    const NXInstallManager::SnapEngineInfo& GetSnapEngineInfo() const { return *m_pSnapEngineInfo; }

private:
    int m_nComponentId = 0;
    std::unique_ptr<NXInstallManager::SnapEngineInfo> m_pSnapEngineInfo;
    NXKelLog m_log{""};
    NXCache* m_pCache = nullptr;
    DBtran* m_pDBTran = nullptr;
    char m_textBuffer[2048];
};
