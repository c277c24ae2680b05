#pragma once
// One SQL statement with "?" markers and bound values, run on a transaction:
// on `tran` when it is open, else in a transaction of its own that is
// committed at once (on a thread that has a transaction open, that one is
// joined as a savepoint, as every DBtran does). Used by the platform's own
// areas for the few statements that no table record describes.
#include <string>
#include <vector>

#include "platform/db/DBValue.h"

class DBtran;

using NXDBRows = std::vector<std::vector<DBValue>>;

// Named operation for the fault-injection hook.
#define NXDB_OP_QUERY "NXDBQuery"

// With `rows`: a query whose rows are appended there; 0 when it gave a row,
// 100 when none. Without: a change; 0 when it changed a row, 100 when none.
// Any other result is an error code, whose database text goes to `error`.
int NXDBQuery(DBtran* tran, const std::string& sql, const std::vector<DBValue>& params, NXDBRows* rows,
              std::string* error = nullptr);
