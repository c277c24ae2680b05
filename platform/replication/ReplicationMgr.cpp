// The replication manager's snap engines: added, read, removed by name, and a
// client's replication records cleaned up.
#include "platform/replication/ReplicationMgr.h"

#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/db/NXDBQuery.h"

namespace {

// Widths of the engine's texts (the table's columns).
constexpr std::size_t kNameMax = 255;
// Compared with size(), so the limit counts bytes and is inclusive: a template of 1023 bytes is
// accepted, one of 1024 is refused.
constexpr std::size_t kCommandMax = 1023;

// Fills the result record and returns false, so that a caller can report and leave in one return
// statement. It serves all four result records, whether or not they have an error code.
template <class Result>
bool failed(Result& result, int code, const std::string& text)
{
    result.errorText = text;
    // The test is made at compile time for each record type. RemoveSnapEngineInfoByNameRet_t has
    // no errorCode, so for it the assignment is discarded and the code is dropped; a plain if
    // would not compile there.
    if constexpr (requires { result.errorCode; })
        result.errorCode = code;
    return false;
}

} // namespace

// Checks the texts first and then inserts, so a refused record writes nothing. On failure
// result.snapEngineId is not touched and keeps what the caller put there.
bool ReplicationMgr::AddSnapEngineInfo(const AddSnapEngineInfoV3Args_t& args, AddSnapEngineInfoV3Ret_t& result,
                                       DBtran* tran)
{
    result.errorCode = 0;
    // A non-zero code from the hook ends the call before the arguments are looked at and is handed
    // to the caller unchanged.
    if (int rc = NxFaultInjection::check(NXRM_OP_ADD_SNAP_ENGINE))
        return failed(result, rc, "The replication manager's database is not available");
    const SnapEngineInfoV3Record_t& engine = args.snapEngineInfo;
    // The templates that the width check below covers. A command added to the record must be added
    // here too, or its length goes unchecked. The pointers refer into args, which outlives the
    // loop.
    const std::string* commands[] = {&engine.activateCmd, &engine.deactivateCmd, &engine.command9,   &engine.command10,
                                     &engine.snapCmd,     &engine.unsnapCmd,     &engine.rollbackCmd};
    // Sizes of 1 to 255 pass. The name is tested before the templates because their error text
    // quotes it.
    if (engine.name.empty() || engine.name.size() > kNameMax)
        return failed(result, NXRM_E_BAD_ARGUMENT, "The snap engine's name is empty or too long");
    for (const std::string* command : commands)
        if (command->size() > kCommandMax)
            return failed(result, NXRM_E_BAD_ARGUMENT,
                          "A command template of snap engine [" + engine.name + "] is too long");
    NXDBRows rows;
    std::string error;
    // An engine that is there already keeps its row: the no-op update makes
    // the statement return that row's id.
    const int rc = NXDBQuery(tran,
                             "INSERT INTO RM_SnapEngineInfo (name, flag1, flag2, flag3, flag4, activateCmd, "
                             "deactivateCmd, command9, command10, snapCmd, unsnapCmd, osId, engineType, rollbackCmd) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                             "ON CONFLICT (name, osId) DO UPDATE SET name = name RETURNING id",
                             {DBValue(engine.name), DBValue(engine.flag1 ? 1 : 0), DBValue(engine.flag2 ? 1 : 0),
                              DBValue(engine.flag3 ? 1 : 0), DBValue(engine.flag4 ? 1 : 0), DBValue(engine.activateCmd),
                              DBValue(engine.deactivateCmd), DBValue(engine.command9), DBValue(engine.command10),
                              DBValue(engine.snapCmd), DBValue(engine.unsnapCmd), DBValue(engine.osId),
                              DBValue(engine.engineType), DBValue(engine.rollbackCmd)},
                             &rows, &error);
    if (rc != NXDB_OK)
        return failed(result, rc, "Failed to add snap engine [" + engine.name + "]: " + error);
    // The insert and the no-op update both return one row with one column, so the first cell is
    // the id in either case.
    result.snapEngineId = static_cast<std::int32_t>(rows[0][0].i);
    return true;
}

// Takes no transaction of its own from the caller: the null passed below lets the read run on the
// thread's open transaction if there is one.
bool ReplicationMgr::QuerySnapEngineInfo(const QuerySnapEngineInfoV3Args_t& args, QuerySnapEngineInfoV3Ret_t& result)
{
    result.errorCode = 0;
    if (int rc = NxFaultInjection::check(NXRM_OP_QUERY_SNAP_ENGINE))
        return failed(result, rc, "The replication manager's database is not available");
    NXDBRows rows;
    std::string error;
    const int rc = NXDBQuery(nullptr,
                             "SELECT id, name, flag1, flag2, flag3, flag4, activateCmd, deactivateCmd, command9, "
                             "command10, snapCmd, unsnapCmd, osId, engineType, rollbackCmd "
                             "FROM RM_SnapEngineInfo WHERE id = ?",
                             {DBValue(args.snapEngineId)}, &rows, &error);
    // Told apart from other failures so that an unknown id gets the manager's own code and not the
    // database layer's.
    if (rc == NXDB_NO_ROW)
        return failed(result, NXRM_E_NO_SUCH_ENGINE,
                      "No snap engine has id [" + std::to_string(args.snapEngineId) + "]");
    if (rc != NXDB_OK)
        return failed(result, rc, "Failed to read the snap engine: " + error);
    // Cells are taken by position in the SELECT list above: 0 is the id, 12 the osId, 14 the
    // rollbackCmd. A column added or moved there shifts the indexes below.
    const std::vector<DBValue>& row = rows[0];
    SnapEngineInfoV3Record_t& engine = result.snapEngineInfo;
    engine.snapEngineId = static_cast<std::int32_t>(row[0].i);
    engine.name = row[1].s;
    // AddSnapEngineInfo stores the flags as 0 or 1; any non-zero value reads back as true.
    engine.flag1 = row[2].i != 0;
    engine.flag2 = row[3].i != 0;
    engine.flag3 = row[4].i != 0;
    engine.flag4 = row[5].i != 0;
    engine.activateCmd = row[6].s;
    engine.deactivateCmd = row[7].s;
    engine.command9 = row[8].s;
    engine.command10 = row[9].s;
    engine.snapCmd = row[10].s;
    engine.unsnapCmd = row[11].s;
    engine.osId = static_cast<std::int32_t>(row[12].i);
    engine.engineType = static_cast<std::int32_t>(row[13].i);
    engine.rollbackCmd = row[14].s;
    return true;
}

// Runs up to two deletes on the same transaction. If the first one fails, the second is not tried
// and the first one's code and text are reported.
bool ReplicationMgr::CleanupByClientId(const CleanupByClientIdArgs_t& args, CleanupByClientIdRet_t& result,
                                       DBtran* tran)
{
    result.errorCode = 0;
    if (int rc = NxFaultInjection::check(NXRM_OP_CLEANUP_BY_CLIENT))
        return failed(result, rc, "The replication manager's database is not available");
    std::string error;
    int rc = NXDBQuery(tran, "DELETE FROM RM_ReplicationEntry WHERE clientId = ?", {DBValue(args.clientId)}, nullptr,
                       &error);
    // A client without replication entries is no error, and its other records must still be
    // reached, so no row counts as success here. The code is then reset so that the outcome
    // depends only on the optional second delete.
    if (rc == NXDB_OK || rc == NXDB_NO_ROW) {
        rc = NXDB_OK;
        if (args.deleteSNRInfo)
            rc =
                NXDBQuery(tran, "DELETE FROM RM_SNRInfo WHERE clientId = ?", {DBValue(args.clientId)}, nullptr, &error);
    }
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return failed(result, rc,
                      "Failed to clean up the replication entries of client [" + std::to_string(args.clientId) +
                          "]: " + error);
    return true;
}

// Engines are unique by name and osId together, so one name can cover several rows: an engine
// registered for osId 1 and for osId 2 loses both. The result record has no error code, so a
// failure shows only in the return value and the text.
bool ReplicationMgr::RemoveSnapEngineInfoByName(const RemoveSnapEngineInfoByNameArgs_t& args,
                                                RemoveSnapEngineInfoByNameRet_t& result, DBtran* tran)
{
    if (int rc = NxFaultInjection::check(NXRM_OP_REMOVE_SNAP_ENGINE))
        return failed(result, rc, "The replication manager's database is not available");
    std::string error;
    const int rc = NXDBQuery(tran, "DELETE FROM RM_SnapEngineInfo WHERE name = ?", {DBValue(args.SnapEngineInfoName)},
                             nullptr, &error);
    if (rc != NXDB_OK && rc != NXDB_NO_ROW)
        return failed(result, rc, "Failed to remove snap engine [" + args.SnapEngineInfoName + "]: " + error);
    return true;
}
