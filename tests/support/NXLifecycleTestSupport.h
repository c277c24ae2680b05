#pragma once
// The base fixture of the lifecycle and cluster tests: the domain database
// and platform of an NXSecurityTest, with the application and entity
// messages known, a test that must leave a log file, no fault left armed
// when a test ends, and the domain rows these tests start from.
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/NxFaultInjection.h"
#include "platform/message/AppMessages.h"
#include "platform/message/NxEntitiesMessages.h"
#include "support/NXSecurityTestSupport.h"

class NXLifecycleTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
        NxEntities::RegisterSubsystem();
        m_expectLogs = true;
    }

    void TearDown() override
    {
        NxFaultInjection::disarmAll();
        NXSecurityTest::TearDown();
    }

    // The product catalogue a new domain ships with: the file-system
    // package's rows as data/catalogue/file_system.sql writes them.
    void loadFileSystemCatalogue()
    {
        std::ifstream catalogue(NX_SOURCE_DIR "/data/catalogue/file_system.sql");
        exec(std::string(std::istreambuf_iterator<char>(catalogue), {}));
    }

    // A client `id` named `name` on host "<name>.example.test", in place of
    // any client with that id or name.
    void putClient(int id, const std::string& name)
    {
        exec("DELETE FROM APP_Client WHERE id = " + std::to_string(id) + " OR name = '" + name + "'");
        exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (" + std::to_string(id) + ", '" + name + "', '" +
             name + ".example.test')");
    }

    // Package `packageId` installed on client `clientId`.
    void installPackage(int clientId, int packageId)
    {
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (" + std::to_string(clientId) + ", " +
             std::to_string(packageId) + ")");
    }
};
