#pragma once
// Table APP_Orbis: one row per managed domain (Orbis) that this Hubnode
// knows, its own included: number, client, parent domain, alias name (the
// client name under which the domain's Hubnode is known), flags, login
// account (password in its stored, encrypted form), mail server, time zone,
// addresses, operation mode, GUID and type.
#include "platform/db/NXDBRecord.h"

// clang-format off
#define APP_Orbis_COLUMNS(COL)                                                                                     \
    COL(id, i) COL(number, i) COL(clientId, i) COL(parentId, i) COL(aliasName, s513) COL(flags, i) COL(refTime, x)  \
        COL(userName, s513) COL(userPassword, s2049) COL(smtpServer, s513) COL(timeZone, s2049) COL(ipAddress, s51) \
            COL(modified, x) COL(obOpMode, i) COL(drIpAddress, s51) COL(encNumber, s513) COL(hnGUID, s81)          \
                COL(type, i)
// clang-format on

NXDB_TABLE(APP_Orbis, APP_Orbis_COLUMNS, .dbName = "APP_Orbis", .headerVersion = "1.20.278.3", .orderBy = "id",
           .serialColumn = "id", .primaryKey = {"id"}, .foreignKeys = {{"APP_Orbis", "parentId", "id"}})
