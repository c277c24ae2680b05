#pragma once
// Procedure sec_updateUserCredentials(userId, state): records `state` and
// the time in the stored credentials of an existing user. It has no result
// columns: a call ends with 100 whether or not it changed a row; an error
// is any other code.
#include "platform/db/NXDBRecord.h"

#define Sec_updateUserCredentials_COLUMNS(COL)

NXDB_PROCEDURE(Sec_updateUserCredentials, Sec_updateUserCredentials_COLUMNS, (int, int),
               .dbName = "sec_updateUserCredentials", .descriptor = "00010012003400010000")
