// The snap engine of each snapshot package, from a fixed table, and its
// registration, read back and removal with the replication manager.
#include "packages/NXReplicationCommon.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "foundation/NxInstallMgrCache.h"
#include "packages/NXPackageHandlerFamily.h"
#include "platform/replication/ReplicationMgr.h"

using NXInstallManager::SnapEngineInfo;

namespace {

// A template the engine does not use: a single blank, never empty.
constexpr const char* kUnused = " ";

// One row of the snap-engine table: the packages it serves, the engine's
// name and type and its command templates.
struct SnapEngineRow {
    // rowOf compares both slots, so a row for one package repeats its id instead of holding a
    // filler value that could match by accident: {301, 301} serves 301 alone, while {305, 306}
    // serves both 305 and 306.
    int packageIds[2];
    // Goes into the registration and is also the key for the removal by name. The rows for 706 and
    // 1107 hold the same name, so both packages send the same text to RemoveSnapEngineInfoByName.
    const char* name;
    // Rows for the Windows and UNIX side of one engine share a number, for example 5 for 305/306
    // and for 1115/1116, so the type alone does not tell which command templates apply.
    int engineType;
    // Only the row for 303 has a command here and in deactivate; the other rows hold kUnused in
    // both.
    const char* activate;
    const char* deactivate;
    const char* snap;
    const char* unsnap;
    // Only the row for 706 has a command here; the row for 1107 holds kUnused although its name
    // and type are the same.
    const char* rollback;
};

// clang-format off
constexpr SnapEngineRow kSnapEngineInfoTable[] = {
    {{301, 301}, "Generic snapshot", 6, kUnused, kUnused,
     "GESnap.exe snap <source> -u -rp <replicationPolicy> -jobId <jobId> -vm <clientName>",
     "GESnap.exe unsnap <source> -u -rp <replicationPolicy> -jobId <jobId> -uniqueId <uniqueSnapId> -vm <clientName>",
     kUnused},
    {{1351, 1351}, "Generic snapshot on UNIX", 6, kUnused, kUnused,
     "GESnap snap <source> -u -rp <replicationPolicy> -jobId <jobId> -vm <clientName>",
     "GESnap unsnap <source> -u -rp <replicationPolicy> -jobId <jobId> -uniqueId <uniqueSnapId> -vm <clientName>",
     kUnused},
    {{303, 303}, "EMC SnapView", 3,
     "NXSVSnap.exe activate -uniqueSnapId <uniqueSnapId> -snapVolId <snapVolId> -jobId <jobId> -vm <clientName>",
     "NXSVSnap.exe deactivate -uniqueSnapId <uniqueSnapId> -snapVolId <snapVolId> -jobId <jobId> -vm <clientName>",
     "NXSVSnap.exe snap <source> -u -rp <replicationPolicy> -jobId <jobId> -vm <clientName>",
     "NXSVSnap.exe unsnap <source> -u -rp <replicationPolicy> -jobId <jobId> -uniqueSnapId <uniqueSnapId> -vm <clientName>",
     kUnused},
    {{304, 304}, "VSS", 2, kUnused, kUnused,
     "VssSnapShot.exe snap <source> -u -rp <replicationPolicy> -jobId <jobId> -vm <clientName>",
     "VssSnapShot.exe unsnap <source> -u -rp <replicationPolicy> -jobId <jobId> -uniqueId <uniqueSnapId> -vm <clientName>",
     kUnused},
    {{305, 306}, "Network Appliance Volume SnapVault & SnapMirror for Windows", 5, kUnused, kUnused,
     "SnapVaultSnap.exe snap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> -u -rp <replicationPolicy> -jobId <jobId> -vm <focus>",
     "SnapVaultSnap.exe unsnap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> <snapId> -u -rp <replicationPolicy> -jobId <jobId> -vm <focus>",
     kUnused},
    {{1115, 1116}, "Network Appliance Volume SnapVault & SnapMirror for UNIX", 5, kUnused, kUnused,
     "SnapVaultSnap snap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> -u -rp <replicationPolicy> -jobId <jobId>",
     "SnapVaultSnap unsnap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> <snapId> -u -rp <replicationPolicy> -jobId <jobId>",
     kUnused},
    {{307, 307}, "Network Appliance Volume SnapShot for Windows", 7, kUnused, kUnused,
     "SnapVaultSnap.exe snap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> -u -rp <replicationPolicy> -jobId <jobId> -vm <focus>",
     "SnapVaultSnap.exe unsnap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> <snapId> -u -rp <replicationPolicy> -jobId <jobId> -vm <focus>",
     kUnused},
    {{1117, 1117}, "Network Appliance Volume SnapShot for UNIX", 7, kUnused, kUnused,
     "SnapVaultSnap snap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> -u -rp <replicationPolicy> -jobId <jobId>",
     "SnapVaultSnap unsnap <snapset> <volumeId> <fileServerVolume> <fileServerClientId> <snapId> -u -rp <replicationPolicy> -jobId <jobId>",
     kUnused},
    {{706, 706}, "StorageTek EchoView", 4, kUnused, kUnused,
     "EVSnap.exe snap <source> <view> <destination> -u -rp <replicationPolicy> -jobId <jobId> -vm <clientName>",
     "EVSnap.exe unsnap <source> -u -rp <replicationPolicy> -jobId <jobId> -uniqueSnapId <uniqueSnapId> -vm <clientName>",
     "EvSnap.exe rollback -u -rp <replicationPolicy> -jobId <jobId> -vm <clientName>"},
    {{1107, 1107}, "StorageTek EchoView", 4, kUnused, kUnused,
     "EVSnap snap <source> <view> <destination> -u -rp <replicationPolicy> -jobId <jobId> -vm <clientName>",
     "EVSnap unsnap <source> <destination> -u -rp <replicationPolicy> -jobId <jobId> -uniqueSnapId <uniqueSnapId> -vm <clientName>",
     kUnused},
};
// clang-format on

// The packages whose engine is removed with the last enabler that needs it.
constexpr int kRemovableEnginePackages[] = {303, 304, 706, 1107};

// Scans the table from the top and gives the first row that holds the id in either slot, or null
// when none does. The pointer refers to the constant table itself, so it stays valid and must not
// be freed. For example, 1116 fails on the first slot of {1115, 1116} and matches on the second.
const SnapEngineRow* rowOf(int packageId)
{
    // The order of the rows has no effect as long as no id stands in two of them; with a repeated
    // id the earlier row would hide the later one.
    for (const SnapEngineRow& row : kSnapEngineInfoTable)
        if (row.packageIds[0] == packageId || row.packageIds[1] == packageId)
            return &row;
    return nullptr;
}

// The description's text field, copied only when it is not empty (a single
// blank is copied).
void copyIfSet(const SnapEngineInfo& info, CNFieldKey field, std::string& out)
{
    // The kUnused blank has length 1 and so passes this test, which is how an unused template
    // reaches the record as " ". An empty text leaves `out` as the record was constructed.
    const std::string& text = info.getstring(field);
    if (!text.empty())
        out = text;
}

} // namespace

// The description object is created before the table is consulted, so m_pSnapEngineInfo is not
// null even for an unsupported id and the other methods can dereference it without a check. The
// 64-bit package id of the request is narrowed to int, the type of the ids in the table.
NXReplicationCommon::NXReplicationCommon(NXInstallManager::PackageInformation& package, NXCache* cache, DBtran* tran)
    : m_nComponentId(static_cast<int>(package.getint64(NXInstallManager::PackageInformation::packageId))),
      m_pSnapEngineInfo(std::make_unique<SnapEngineInfo>()), m_pCache(cache), m_pDBTran(tran)
{
    // The buffer has no initializer in the class, so it is cleared here, ahead of the early return
    // below, and holds an empty string until AddSnapEngineInfo hands it out for a message.
    std::memset(m_textBuffer, 0, sizeof m_textBuffer);
    const SnapEngineRow* row = rowOf(m_nComponentId);
    // An unsupported id does not make construction fail, so the caller learns of it only through
    // the log. RemoveSnapEngineInfo does nothing for such an object, because the ids it accepts
    // all have a row in the table.
    if (!row) {
        m_log.LogMessageV("NXReplicationCommon", NX_LOG_ERROR,
                          "Constructor is called with unsupported nComponentId [%d] ", m_nComponentId);
        return;
    }
    SnapEngineInfo& info = *m_pSnapEngineInfo;
    // The four flags are set for each supported package alike; they are not part of the table row.
    info.setint64(SnapEngineInfo::flag1, 1);
    info.setint64(SnapEngineInfo::flag2, 1);
    info.setint64(SnapEngineInfo::flag3, 1);
    info.setint64(SnapEngineInfo::flag4, 1);
    info.setstring(SnapEngineInfo::activateCmd, row->activate);
    info.setstring(SnapEngineInfo::deactivateCmd, row->deactivate);
    // The table has no columns for these two commands. They get the same blank as other unused
    // templates, so that copyIfSet copies them into the record too.
    info.setstring(SnapEngineInfo::command9, kUnused);
    info.setstring(SnapEngineInfo::command10, kUnused);
    info.setstring(SnapEngineInfo::snapCmd, row->snap);
    info.setstring(SnapEngineInfo::unsnapCmd, row->unsnap);
    info.setstring(SnapEngineInfo::rollbackCmd, row->rollback);
    info.setstring(SnapEngineInfo::name, row->name);
    info.setint64(SnapEngineInfo::engineType, row->engineType);
}

NXReplicationCommon::~NXReplicationCommon() = default;

// Translates the description into the replication manager's V3 record, adds the client's OS id and
// registers it inside the borrowed transaction. On failure `snapEngineInfoId` is left as the
// caller passed it, so the result must be checked before the id is used.
int NXReplicationCommon::AddSnapEngineInfo(int& snapEngineInfoId)
{
    const char* function = "AddSnapEngineInfo";
    m_log.LogMessage(function, NX_LOG_INFO, "Add snap engine info in the ReplicationMgr database started");
    const SnapEngineInfo& info = *m_pSnapEngineInfo;
    AddSnapEngineInfoV3Args_t args;
    SnapEngineInfoV3Record_t& record = args.snapEngineInfo;
    // The description keeps the flags as integers and the record as booleans; a non-zero value
    // becomes true. QuerySnapEngineInfo makes the opposite conversion.
    record.flag1 = info.getint64(SnapEngineInfo::flag1) != 0;
    record.flag2 = info.getint64(SnapEngineInfo::flag2) != 0;
    record.flag3 = info.getint64(SnapEngineInfo::flag3) != 0;
    record.flag4 = info.getint64(SnapEngineInfo::flag4) != 0;
    // The OS id comes from the request's client, not from the table row. Without a cache it is
    // sent as 0.
    record.osId = m_pCache ? m_pCache->GetClientKELOSId() : 0;
    record.engineType = static_cast<std::int32_t>(info.getint64(SnapEngineInfo::engineType));
    copyIfSet(info, SnapEngineInfo::name, record.name);
    copyIfSet(info, SnapEngineInfo::activateCmd, record.activateCmd);
    copyIfSet(info, SnapEngineInfo::deactivateCmd, record.deactivateCmd);
    copyIfSet(info, SnapEngineInfo::command9, record.command9);
    copyIfSet(info, SnapEngineInfo::command10, record.command10);
    copyIfSet(info, SnapEngineInfo::snapCmd, record.snapCmd);
    copyIfSet(info, SnapEngineInfo::unsnapCmd, record.unsnapCmd);
    copyIfSet(info, SnapEngineInfo::rollbackCmd, record.rollbackCmd);

    AddSnapEngineInfoV3Ret_t result;
    // The result starts with id 0 and an empty error text, so that the log line of the failure
    // branch prints only what the replication manager has put there.
    result.snapEngineId = 0;
    result.errorText.clear();
    ReplicationMgr replication;
    if (!replication.AddSnapEngineInfo(args, result, m_pDBTran)) {
        // The client's message is recorded before the return; the detailed error text of the
        // replication manager goes to the log only.
        NXReportPackageMessage(m_pCache, m_textBuffer, sizeof m_textBuffer, NX_MSG_SNAP_ENGINE_NOT_ADDED,
                               NX_PACKAGE_MSG_ERROR);
        m_log.LogMessageV(function, NX_LOG_ERROR, "Unable to add snap engine info in the ReplicationMgr DB. Error [%s]",
                          result.errorText.c_str());
        return result.errorCode;
    }
    snapEngineInfoId = result.snapEngineId;
    // The id is also kept in the description, so that a later GetSnapEngineInfo shows the
    // registered engine and not just the table's values.
    m_pSnapEngineInfo->setint64(SnapEngineInfo::snapEngineInfoID, result.snapEngineId);
    m_log.LogMessageV(function, NX_LOG_DEBUG, "snapEngineInfoID [%d] got from RepMgr for m_nComponentId [%d]",
                      result.snapEngineId, m_nComponentId);
    return 0;
}

// Fills the caller's object from the stored record and leaves this handler's own description
// untouched, so the id asked for need not belong to this handler's package.
int NXReplicationCommon::QuerySnapEngineInfo(SnapEngineInfo* info, const int& snapEngineInfoId)
{
    const char* function = "QuerySnapEngineInfo";
    m_log.LogMessage(function, NX_LOG_INFO, "Query snap engine info from the ReplicationMgr database started");
    m_log.LogMessageV(function, NX_LOG_DEBUG, "snapEngineInfoID = [%d]", snapEngineInfoId);
    QuerySnapEngineInfoV3Args_t args;
    args.snapEngineId = snapEngineInfoId;
    QuerySnapEngineInfoV3Ret_t result;
    ReplicationMgr replication;
    if (!replication.QuerySnapEngineInfo(args, result)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "Unable to query snap engine info in the ReplicationMgr DB. Error [%s]",
                          result.errorText.c_str());
        return result.errorCode;
    }
    // The query has already been made at this point, so a null `info` turns the call into a plain
    // check that the engine can be read: 0 if it can, the error code otherwise.
    if (!info)
        return 0;
    const SnapEngineInfoV3Record_t& record = result.snapEngineInfo;
    // This is the reverse of the copying in AddSnapEngineInfo, except that the record's osId is
    // not carried over. The texts are set without copyIfSet, so an empty one in the record
    // replaces what `info` held before. A command added to the record has to be added in both
    // methods.
    info->setint64(SnapEngineInfo::snapEngineInfoID, record.snapEngineId);
    info->setint64(SnapEngineInfo::flag1, record.flag1 ? 1 : 0);
    info->setint64(SnapEngineInfo::flag2, record.flag2 ? 1 : 0);
    info->setint64(SnapEngineInfo::flag3, record.flag3 ? 1 : 0);
    info->setint64(SnapEngineInfo::flag4, record.flag4 ? 1 : 0);
    info->setstring(SnapEngineInfo::name, record.name);
    info->setstring(SnapEngineInfo::activateCmd, record.activateCmd);
    info->setstring(SnapEngineInfo::deactivateCmd, record.deactivateCmd);
    info->setstring(SnapEngineInfo::command9, record.command9);
    info->setstring(SnapEngineInfo::command10, record.command10);
    info->setstring(SnapEngineInfo::snapCmd, record.snapCmd);
    info->setstring(SnapEngineInfo::unsnapCmd, record.unsnapCmd);
    info->setstring(SnapEngineInfo::rollbackCmd, record.rollbackCmd);
    info->setint64(SnapEngineInfo::engineType, record.engineType);
    return 0;
}

// Works by client id alone: neither the package id nor the engine description plays a part, so the
// result is the same whichever handler of the client makes the call.
int NXReplicationCommon::DeleteReplicationAndSDMTblEntries(const bool& deleteSNRInfo)
{
    const char* function = "DeleteReplicationAndSDMTblEntries";
    CleanupByClientIdArgs_t args;
    // Without a cache the call is still made, with -1 as the client id.
    args.clientId = m_pCache ? static_cast<std::int32_t>(m_pCache->GetClientId()) : -1;
    args.deleteSNRInfo = deleteSNRInfo;
    CleanupByClientIdRet_t result;
    m_log.LogMessage(function, NX_LOG_DEBUG, "Calling ReplicationMgr::CleanupByClientId() API");
    ReplicationMgr replication;
    if (!replication.CleanupByClientId(args, result, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR, "cleanup of SNR tables failed with Error [%s].",
                          result.errorText.c_str());
        // The caller gets this fixed code instead of the replication manager's own errorCode,
        // which the registration and the query do pass on. The cause is found only in the log.
        return NX_REPLICATION_CLEANUP_FAILED;
    }
    m_log.LogMessage(function, NX_LOG_DEBUG, "cleanup of SNR tables successful.");
    return 0;
}

int NXReplicationCommon::RemoveSnapEngineInfo()
{
    const char* function = "RemoveSnapEngineInfo";
    // A package outside the list counts as success, and the replication manager is not contacted.
    // For example, 305 returns 0 here, while 304 goes on with the name "VSS".
    if (std::find(std::begin(kRemovableEnginePackages), std::end(kRemovableEnginePackages), m_nComponentId) ==
        std::end(kRemovableEnginePackages)) {
        m_log.LogMessageV(function, NX_LOG_DEBUG, "Not Removing SnapEngine for PackageID [%d]", m_nComponentId);
        return 0;
    }
    RemoveSnapEngineInfoByNameArgs_t args;
    // The name was set from the table by the constructor, so no earlier AddSnapEngineInfo on this
    // object is needed and the engine's id plays no part.
    args.SnapEngineInfoName = m_pSnapEngineInfo->getstring(SnapEngineInfo::name);
    m_log.LogMessageV(function, NX_LOG_DEBUG, "Removing SnapEngine for PackageID [%d]", m_nComponentId);
    RemoveSnapEngineInfoByNameRet_t result;
    ReplicationMgr replication;
    if (!replication.RemoveSnapEngineInfoByName(args, result, m_pDBTran)) {
        m_log.LogMessageV(function, NX_LOG_ERROR,
                          "RemoveSnapEngineInfoByName failed for args.SnapEngineInfoName [%s] with Error [%s].",
                          args.SnapEngineInfoName.c_str(), result.errorText.c_str());
        return NX_SNAP_ENGINE_REMOVAL_FAILED;
    }
    return 0;
}
