#pragma once
// Procedure APPCheckLoginRequiredForUser(account): the id of the user with
// that account ("domain/user", or a user name alone) and whether that user
// must log in (non-zero); no row when no such user exists. Account names
// match without regard to case.
#include "platform/db/NXDBRecord.h"

#define APPCheckLoginRequiredForUser_COLUMNS(COL) COL(userId, i) COL(isLoginRequired, i)

NXDB_PROCEDURE(APPCheckLoginRequiredForUser, APPCheckLoginRequiredForUser_COLUMNS, (const char*),
               .dbName = "APPCheckLoginRequiredForUser", .descriptor = "00d:0000000000000000")
