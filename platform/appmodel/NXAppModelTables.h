#pragma once
// The application model's own descriptions of the tables it reads and
// writes: only the columns its calls need (the other columns keep their
// defaults on insert).
#include "platform/db/NXDBRecord.h"

// APP_Client: the columns that an install writes.
// clang-format off
#define NXAM_Client_INSTALL_COLUMNS(COL)                                                                           \
    COL(kelOperatingSystemId, i) COL(hnHostName, s511) COL(jobResultDir, s511) COL(displayName, s511)             \
        COL(origOBId, i) COL(installedByInstaller, i) COL(dummyClient, i) COL(dummyClientInstaller, i)             \
        COL(dummyForFirewall, i) COL(installDirHubnode, s1024) COL(installDirMediaAgent, s1024)                     \
        COL(installDirClient, s1024) COL(preConfigured, i)
// clang-format on

// APP_Client: the columns that NXClient hands out.
// clang-format off
#define NXAM_Client_COLUMNS(COL)                                                                                   \
    COL(id, i) COL(name, s511) COL(net_hostname, s511) COL(status, i) COL(releaseId, i) COL(GUID, s65)             \
        COL(specialClientFlags, i) COL(nxdPort, i) COL(evmgrcPort, i) COL(client_password, s511) COL(deleted, i)    \
        NXAM_Client_INSTALL_COLUMNS(COL)
// clang-format on
NXDB_TABLE(NXAM_Client, NXAM_Client_COLUMNS, .dbName = "APP_Client", .orderBy = "id", .primaryKey = {"id"})

// APP_ClientGroup: the columns that NXClientGroup hands out.
// clang-format off
#define NXAM_ClientGroup_COLUMNS(COL) COL(id, i) COL(name, s)
// clang-format on
NXDB_TABLE(NXAM_ClientGroup, NXAM_ClientGroup_COLUMNS, .dbName = "APP_ClientGroup", .orderBy = "id",
           .primaryKey = {"id"})

// APP_ClientProp: one named property of a client, kept as text.
// clang-format off
#define NXAM_ClientProp_COLUMNS(COL) COL(clientId, i) COL(attrName, s256) COL(attrVal, s) COL(modified, x)
// clang-format on
NXDB_TABLE(NXAM_ClientProp, NXAM_ClientProp_COLUMNS, .dbName = "APP_ClientProp", .orderBy = "id",
           .primaryKey = {"clientId", "attrName"})

// APP_GlobalParam: one global parameter of the domain, kept as text.
// clang-format off
#define NXAM_GlobalParam_COLUMNS(COL) COL(name, s256) COL(value, s) COL(modified, x)
// clang-format on
NXDB_TABLE(NXAM_GlobalParam, NXAM_GlobalParam_COLUMNS, .dbName = "APP_GlobalParam", .orderBy = "id",
           .primaryKey = {"name"})
