#pragma once
// The replication manager as the install manager reaches it: the snap
// engines it drives (a name, an engine type, four flags and the command
// templates it runs on a client, with placeholders it fills in itself) and
// the replication records it keeps per client (tables of
// platform/db/schema/0225_replication_snap_engines.sql). The templates are
// stored and given back exactly as registered; nothing here runs them.
//
// A ReplicationMgr is made per call. Each call returns true on success; on
// failure it fills the error text of its result record (and the error code
// where the record has one). A call that takes a transaction works in it
// and never ends it; with a null one it works on the thread's open
// transaction, or on its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

class DBtran;

// Named operations for the fault-injection hook.
#define NXRM_OP_ADD_SNAP_ENGINE "ReplicationMgr::AddSnapEngineInfo"
#define NXRM_OP_QUERY_SNAP_ENGINE "ReplicationMgr::QuerySnapEngineInfo"
#define NXRM_OP_CLEANUP_BY_CLIENT "ReplicationMgr::CleanupByClientId"
#define NXRM_OP_REMOVE_SNAP_ENGINE "ReplicationMgr::RemoveSnapEngineInfoByName"

// Error codes of the replication manager besides the database layer's.
// A value given is not acceptable (an empty name, a text too long).
inline constexpr int NXRM_E_BAD_ARGUMENT = 0x5201;
// No snap engine has that id.
inline constexpr int NXRM_E_NO_SUCH_ENGINE = 0x5202;

// One snap engine. The four flags are one byte each, in this order.
struct SnapEngineInfoV3Record_t {
    std::int32_t snapEngineId = -1;
    std::string name;
    bool flag1 = false;
    bool flag2 = false;
    bool flag3 = false;
    bool flag4 = false;
    std::string activateCmd;
    std::string deactivateCmd;
    std::string command9;
    std::string command10;
    std::string snapCmd;
    std::string unsnapCmd;
    std::int32_t osId = 0;
    std::int32_t engineType = 0;
    std::string rollbackCmd;
};
static_assert(std::is_standard_layout_v<SnapEngineInfoV3Record_t>);
static_assert(sizeof(bool) == 1 &&
                  offsetof(SnapEngineInfoV3Record_t, flag2) == offsetof(SnapEngineInfoV3Record_t, flag1) + 1 &&
                  offsetof(SnapEngineInfoV3Record_t, flag3) == offsetof(SnapEngineInfoV3Record_t, flag1) + 2 &&
                  offsetof(SnapEngineInfoV3Record_t, flag4) == offsetof(SnapEngineInfoV3Record_t, flag1) + 3 &&
                  offsetof(SnapEngineInfoV3Record_t, snapEngineId) == 0 &&
                  offsetof(SnapEngineInfoV3Record_t, name) < offsetof(SnapEngineInfoV3Record_t, flag1) &&
                  offsetof(SnapEngineInfoV3Record_t, flag4) < offsetof(SnapEngineInfoV3Record_t, activateCmd) &&
                  offsetof(SnapEngineInfoV3Record_t, unsnapCmd) < offsetof(SnapEngineInfoV3Record_t, osId) &&
                  offsetof(SnapEngineInfoV3Record_t, engineType) == offsetof(SnapEngineInfoV3Record_t, osId) + 4 &&
                  offsetof(SnapEngineInfoV3Record_t, engineType) < offsetof(SnapEngineInfoV3Record_t, rollbackCmd),
              "the snap-engine record keeps its fields in the interface's order");

struct AddSnapEngineInfoV3Args_t {
    SnapEngineInfoV3Record_t snapEngineInfo;
};
struct AddSnapEngineInfoV3Ret_t {
    std::int32_t snapEngineId; // set by the caller before the call
    std::string errorText;
    std::int32_t errorCode = 0;
};

struct QuerySnapEngineInfoV3Args_t {
    std::int32_t snapEngineId = -1;
};
struct QuerySnapEngineInfoV3Ret_t {
    SnapEngineInfoV3Record_t snapEngineInfo;
    std::string errorText;
    std::int32_t errorCode = 0;
};

struct CleanupByClientIdArgs_t {
    std::int32_t clientId = -1;
    bool deleteSNRInfo = false;
};
struct CleanupByClientIdRet_t {
    std::string errorText;
    std::int32_t errorCode = 0;
};

struct RemoveSnapEngineInfoByNameArgs_t {
    std::string SnapEngineInfoName;
};
struct RemoveSnapEngineInfoByNameRet_t {
    std::string errorText;
};

class ReplicationMgr {
public:
    // Registers the engine of the record (its id is not read). An engine of
    // that name and operating system that is there already is not added
    // again: its id comes back and its row is left as it is. The new (or
    // existing) engine's id goes into result.snapEngineId.
    bool AddSnapEngineInfo(const AddSnapEngineInfoV3Args_t& args, AddSnapEngineInfoV3Ret_t& result, DBtran* tran);
    // The engine of that id, with its templates as registered.
    bool QuerySnapEngineInfo(const QuerySnapEngineInfoV3Args_t& args, QuerySnapEngineInfoV3Ret_t& result);
    // Removes the client's replication entries and, only when the flag asks
    // for it, its snap-and-replication information.
    bool CleanupByClientId(const CleanupByClientIdArgs_t& args, CleanupByClientIdRet_t& result, DBtran* tran);
    // Removes every engine of that name (true also when there is none).
    bool RemoveSnapEngineInfoByName(const RemoveSnapEngineInfoByNameArgs_t& args,
                                    RemoveSnapEngineInfoByNameRet_t& result, DBtran* tran);
};
