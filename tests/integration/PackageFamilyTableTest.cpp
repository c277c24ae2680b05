// One package of each handler family of the catalogue through the
// application processor on a domain database that holds the product
// catalogue a new domain gets: the
// factory builds the family's class, the install writes the family's rows,
// the read back gives what the family stores (its stored secret only to an
// admitted requester) and the de-configuration leaves the rows it keeps. The
// table is the one the end-to-end run through the service checks
// (NXPackageFamilyTable.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <typeinfo>

#include "application/NXInstallManagerApplication.h"
#include "application/NXInstallManagerApplicationProcessor.h"
#include "support/NXPackageFamilyTable.h"
#include "support/NXPackageHandlerTestSupport.h"

namespace {

constexpr int kFirstClient = 5;
// The seeded operating system of each family's client.
int osIdOf(const NXPackageFamily& family)
{
    return family.os == "Unix" ? 2 : 1;
}
// What an installer's request of a client's own install says of itself, as
// the installers' requests to the service do.
const std::string kClientInstall =
    "remoteClient=\"1\" requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_CLIENT_INSTALL) + "\"";

class PackageFamilyTableTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        // The catalogue of a new domain, file by file as the service loads it.
        std::set<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(NX_SOURCE_DIR "/data/catalogue"))
            if (entry.path().extension() == ".sql")
                files.insert(entry.path().string());
        ASSERT_FALSE(files.empty());
        for (const std::string& file : files) {
            std::ifstream in(file);
            exec(std::string(std::istreambuf_iterator<char>(in), {}));
        }
        // The order of packages in a request comes from this domain's
        // dependencies.
        NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder();
        m_families = NXPackageFamilies([this](const std::string& plain) { return stored(plain); });
        for (std::size_t i = 0; i < m_families.size(); ++i) {
            const std::string id = std::to_string(kFirstClient + static_cast<int>(i));
            const std::string name = nxFamilyClient(m_families[i]);
            exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES (" + id + ", '" + name +
                 "', '" + name + ".example.test', " + std::to_string(osIdOf(m_families[i])) + ")");
        }
    }

    void TearDown() override
    {
        NXInstallManagerApplicationProcessor::ResetPackageDependencyOrder();
        NXPackageHandlerTest::TearDown();
    }

protected:
    NXInstallManagerApplicationProcessor& run(const NXPackageFamily& family, int clientId, int operation,
                                              CNMessageOrigin origin = CNMessageOrigin::Internal)
    {
        const std::string name = nxFamilyClient(family);
        const bool install = operation == NXInstallManager::INSTALL_CLIENT;
        std::string packages;
        if (install)
            for (int packageId : family.with)
                packages += "<packages packageId=\"" + std::to_string(packageId) + "\"/>";
        const std::string xml =
            "<NXInstallManager_ClientSetup operationType=\"" + std::to_string(operation) + "\" requestType=\"" +
            std::to_string(NXInstallManager::RequestType_CLIENT_WITH_PACKAGES) +
            "\" localeId=\"0\" " + (install ? kClientInstall : std::string()) +
            "><clients><clientInfo><client><clientEntity clientName=\"" + name +
            "\"/></client></clientInfo><components>" + packages + "<packages packageId=\"" +
            std::to_string(family.packageId) + "\"/>" + (install ? family.node : std::string()) +
            "</components></clients></NXInstallManager_ClientSetup>";
        auto& processor = startEntry(
            xml, {.operation = operation, .clientId = clientId, .clientName = name, .origin = origin}, false);
        // What the client worker takes from the request's client before the
        // packages: the host name and the build.
        m_cache->SetClientHostName(name + ".example.test");
        m_cache->SetClientOSId(osIdOf(family));
        m_cache->SetPelorusBuild("BUILD80");
        EXPECT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        m_logStart = logLines().size();
        return processor;
    }

    void commit()
    {
        if (m_tran && m_tran->isOpen()) {
            ASSERT_EQ(m_tran->commitTran(), 0);
        }
    }

    // The configuration read back for `origin`, as text.
    std::string readBack(const NXPackageFamily& family, int clientId, CNMessageOrigin origin)
    {
        auto& processor = run(family, clientId, NXInstallManager::GET_CLIENT_CONFIG, origin);
        NXInstallManager::Components response;
        EXPECT_TRUE(processor.RetrieveApplicationConfiguration(&response)) << processor.GetErrorString();
        std::string text;
        EXPECT_EQ(response.serialize(text), 0);
        commit();
        return text;
    }

    void expectRows(const NXPackageFamily& family, int clientId, bool installed)
    {
        for (const NXFamilyRowCheck& row : family.rows)
            EXPECT_EQ(value(nxFamilyQuery(row.query, clientId)), installed ? row.installed : row.deconfigured)
                << (installed ? "installed: " : "de-configured: ") << row.query;
    }

    std::vector<NXPackageFamily> m_families;
};

TEST_F(PackageFamilyTableTest, EachFamilyInstallsReadsBackAndDeconfiguresWithItsRows)
{
    int clientId = kFirstClient;
    for (const NXPackageFamily& family : m_families) {
        SCOPED_TRACE(family.handler);
        for (const std::string& secret : family.secrets)
            m_secrets.push_back(secret);

        auto& install = run(family, clientId, NXInstallManager::INSTALL_CLIENT);
        ASSERT_EQ(install.GetApplicationObjects().size(), 1 + family.with.size());
        NXInstallManagerApplication* object = install.GetApplicationObjects().back();
        EXPECT_EQ(object->GetComponentId(), family.packageId) << "installed after the packages it needs";
        EXPECT_NE(std::string(typeid(*object).name()).find(family.handler), std::string::npos)
            << "the factory's class: " << typeid(*object).name();
        ASSERT_TRUE(install.InstallApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0) << clientErrorText();
        commit();
        expectRows(family, clientId, true);

        const std::string admitted = readBack(family, clientId, CNMessageOrigin::Internal);
        EXPECT_NE(admitted.find(family.readBack), std::string::npos) << admitted;
        if (!family.readBackSecret.empty()) {
            EXPECT_NE(admitted.find(family.readBackSecret), std::string::npos) << admitted;
            const std::string other = readBack(family, clientId, CNMessageOrigin::RemotePeer);
            EXPECT_EQ(other.find(family.readBackSecret), std::string::npos) << "a remote peer not admitted";
        }

        auto& deconfigure = run(family, clientId, NXInstallManager::DECONFIGURE_PACKAGES);
        ASSERT_TRUE(deconfigure.DeConfigureApplications()) << clientErrorText();
        EXPECT_EQ(clientError(), 0) << clientErrorText();
        commit();
        expectRows(family, clientId, false);
        ++clientId;
    }
    expectNoSecretInLogs();
}

// Every family of the table is a package of the domain's catalogue on the
// operating system of its client.
TEST_F(PackageFamilyTableTest, EveryFamilyHasItsPackageMapRow)
{
    for (const NXPackageFamily& family : m_families) {
        SCOPED_TRACE(family.handler);
        EXPECT_GT(count("kelPackageMap WHERE kelPackageID = " + std::to_string(family.packageId) +
                        " AND appTypeId <> 0 AND kelOperatingSystemId = " + std::to_string(osIdOf(family))),
                  0);
    }
}

} // namespace
