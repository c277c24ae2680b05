#pragma once
// Table APP_RegisterClient: client auto-registration records and rules,
// keyed by name (target domain, login account with its password in the
// stored, encrypted form, client group, subclient and storage policy, flag
// bits, creation and last-access times in seconds since 1970, and whether
// the account is an installer's own login).
#include "platform/db/NXDBRecord.h"

// clang-format off
#define APP_RegisterClient_COLUMNS(COL)                                                                            \
    COL(name, s511) COL(targetOBId, i) COL(userName, s511) COL(password, s401) COL(clientGroup, s511)              \
        COL(subclientPolicy, s511) COL(storagePolicy, s511) COL(flag, i) COL(created, i) COL(lastAccessed, i)  \
        COL(installerLogin, i)
// clang-format on

NXDB_TABLE(APP_RegisterClient, APP_RegisterClient_COLUMNS, .dbName = "APP_RegisterClient", .headerVersion = "1.2.200.2",
           .orderBy = "name", .primaryKey = {"name"})
