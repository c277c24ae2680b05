#pragma once
// Small database helpers of the platform's own areas, on a caller's
// transaction (which may be null: autocommit, or the thread's open
// transaction):
// - NXDBQuery: one SQL statement with "?" markers and bound values, for the
//   few statements that no table record describes;
// - nxdbSelectOne / nxdbSelectEach / nxdbInsertWhenNoRow: reads and writes of
//   one described table for the model and reader classes: build the wrapper,
//   set the filter, fetch. Their results are the table layer's (0 a row, 100
//   none, anything else an error); on an error the table's text of it is put
//   into `error` when one is given.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/DBResult.h"
#include "platform/db/DBValue.h"
#include "platform/db/DBtable.h"

class DBtran;

using NXDBRows = std::vector<std::vector<DBValue>>;

// Named operation for the fault-injection hook.
#define NXDB_OP_QUERY "NXDBQuery"

// With `rows`: a query whose rows are appended there; 0 when it gave a row,
// 100 when none. Without: a change; 0 when it changed a row, 100 when none.
// Any other result is an error code, whose database text goes to `error`.
int NXDBQuery(DBtran* tran, std::string_view sql, DBValueList params, NXDBRows* rows, std::string* error = nullptr);

// The first row that `where` selects, copied into `out`.
template <class Table, class... A>
int nxdbSelectOne(DBtran* tran, typename Table::Record& out, std::string* error, const char* where, const A&... values)
{
    Table table(tran);
    int rc = table.setWhere(where, values...);
    if (rc == NXDB_OK)
        rc = getOneRow(&table);
    if (rc == NXDB_OK)
        out = *table.getDataPtr();
    else if (rc != NXDB_NO_ROW && error)
        *error = table.getErrorStr(rc);
    return rc;
}

// Calls `onRow(const Record&)` for every row that `where` selects, in the
// table's order. 0 after the last row (also when there was none), or the
// error that stopped the fetch.
template <class Table, class OnRow, class... A>
int nxdbSelectEach(DBtran* tran, std::string* error, OnRow&& onRow, const char* where, const A&... values)
{
    Table table(tran);
    // getNextRow runs the query on its first call and walks its rows.
    int rc = table.setWhere(where, values...);
    if (rc == NXDB_OK)
        rc = getNextRow(&table);
    while (rc == NXDB_OK) {
        onRow(static_cast<const typename Table::Record&>(*table.getDataPtr()));
        rc = getNextRow(&table);
    }
    if (rc == NXDB_NO_ROW)
        return NXDB_OK;
    if (error)
        *error = table.getErrorStr(rc);
    return rc;
}

// Ends an update-or-insert: inserts the table's record when the update
// (whose result is `updateRc`) matched no row.
template <class Table>
int nxdbInsertWhenNoRow(Table& table, int updateRc, std::string* error)
{
    int rc = updateRc == NXDB_NO_ROW ? table.rowInsert(false) : updateRc;
    if (rc != NXDB_OK && error)
        *error = table.getErrorStr(rc);
    return rc;
}
