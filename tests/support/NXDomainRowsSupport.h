#pragma once
// Rows of a domain database for the tests of the application model, the
// install-manager reader and the request cache: clients, installed packages,
// package map and add-on rows, backup jobs. Written with plain SQL on a
// connection of the test's own.
#include <string>

#include "tests/support/NXDBTestSupport.h"

class NXDomainRowsTest : public NXDBTest {
protected:
    void addClient(int id, const std::string& name, const std::string& guid = "", int releaseId = 16, int status = 0,
                   int specialFlags = 0)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname, GUID, releaseId, status, specialClientFlags) VALUES (" +
             std::to_string(id) + ", '" + name + "', '" + name + ".example.test', '" + guid + "', " +
             std::to_string(releaseId) + ", " + std::to_string(status) + ", " + std::to_string(specialFlags) + ")");
    }
    void install(int clientId, int packageId, const std::string& node = "", int highestSP = 0, int minor = 0)
    {
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID, Node, HighestSP, SpMinorVersion) VALUES (" +
             std::to_string(clientId) + ", " + std::to_string(packageId) + ", '" + node + "', " +
             std::to_string(highestSP) + ", " + std::to_string(minor) + ")");
    }
    void mapPackage(int packageId, int osId, int packageType, int appTypeId = 0)
    {
        exec("INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, packageType, appTypeId) VALUES (" +
             std::to_string(packageId) + ", " + std::to_string(osId) + ", " + std::to_string(packageType) + ", " +
             std::to_string(appTypeId) + ")");
    }
    void addOnPackage(int packageId, int parentId = 1)
    {
        exec("INSERT INTO kelAddOnPackage (id, parentId) VALUES (" + std::to_string(packageId) + ", " +
             std::to_string(parentId) + ")");
    }
    void backupJob(long long jobId, int clientId)
    {
        exec("INSERT INTO JM_BackupJob (jobId, clientId) VALUES (" + std::to_string(jobId) + ", " +
             std::to_string(clientId) + ")");
    }
};
