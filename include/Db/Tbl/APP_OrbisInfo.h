#pragma once
// Table APP_OrbisInfo: the connection data of a domain's Hubnode (host name,
// SQL instance, database access value in its stored, encrypted form,
// firewall connection type, proxy client, host and port, firewall
// configuration text). No key: rows are selected by orbisId.
#include "platform/db/NXDBRecord.h"

// clang-format off
#define APP_OrbisInfo_COLUMNS(COL)                                                                                 \
    COL(orbisId, i) COL(OBHostName, s511) COL(sqlInstance, s511) COL(sqlAccessInfo, s256)                          \
        COL(firewallConnectionType, i) COL(ProxyClientName, s511) COL(ProxyHostName, s511) COL(ProxyPortNumber, i) \
            COL(FWConfig, s)
// clang-format on

NXDB_TABLE(APP_OrbisInfo, APP_OrbisInfo_COLUMNS, .dbName = "APP_OrbisInfo", .headerVersion = "1.2.200.4",
           .foreignKeys = {{"APP_Orbis", "orbisId", "id"}})
