#pragma once
// Table APP_Client: one row per client computer of the domain (name,
// operating system, host name, password in its stored, encrypted form,
// times, offline state, its Hubnode's host name, description, job result
// directory, clock skew, daemon ports, status, release, flags, origin
// domain, GUID, display name, install directories and the pre-configured
// mark of a client registered from a pre-image). The Hubnode's own client
// has id 2.
#include "platform/db/NXDBRecord.h"

// clang-format off
#define APP_Client_COLUMNS(COL)                                                                                    \
    COL(id, i) COL(name, s511) COL(kelOperatingSystemId, i) COL(net_hostname, s511) COL(client_password, s511)     \
        COL(refTime, x) COL(modified, x) COL(offlineEntity, i) COL(offlineTimeStamp, x) COL(hnHostName, s511)      \
            COL(clientDescription, s) COL(jobResultDir, s511) COL(clientSkewTime, i) COL(nxdPort, i)               \
                COL(evmgrcPort, i) COL(status, i) COL(releaseId, i) COL(spaceCheckFlags, i) COL(ccpId, i)          \
                    COL(ccpTime, x) COL(origOBId, i) COL(GUID, s65) COL(specialClientFlags, i)                     \
                        COL(displayName, s511) COL(deleted, i) COL(installedByInstaller, i) COL(dummyClient, i)      \
                            COL(dummyClientInstaller, i) COL(dummyForFirewall, i) COL(installDirHubnode, s1024)            \
                                COL(installDirMediaAgent, s1024) COL(installDirClient, s1024) COL(preConfigured, i)
// clang-format on

NXDB_TABLE(APP_Client, APP_Client_COLUMNS, .dbName = "APP_Client", .headerVersion = "1.63.2.10", .orderBy = "id",
           .serialColumn = "id", .primaryKey = {"id"},
           .foreignKeys = {{"kelOperatingSystem", "kelOperatingSystemId", "id"},
                           {"kelAllPelorusRel", "releaseId", "id"}})
