// The texts of refused installs on a domain database with the product
// catalogue of a new domain: a package that the catalogue has no
// package-map row for is refused saying so, under the code of the agent
// record it cannot write; an unmet install requirement names the row that is
// missing; a name that the request does not give is said to be missing,
// never left empty in the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/NXInstallManagerApplication.h"
#include "foundation/NXInstallMessageIds.h"
#include "packages/NXContentIndexingServer.h"
#include "packages/NXSmallStoragePackages.h"
#include "tests/support/NXPackageHandlerTestSupport.h"
#include "tests/support/NXProductCatalogueSupport.h"

namespace {

// The two new clients: a Windows one and a Unix one.
struct Client {
    int id;
    const char* name;
    int osId;
    const char* osType;
};
const Client kWindows{5, "win", 1, "Windows"};
const Client kUnix{6, "lin", 2, "Unix"};

constexpr long long kAgentRecordCode = NXInstallManagerApplication::NX_MSG_APPTYPE_ROW_FAILED;

struct Answer {
    long long code;
    std::string text;
};

class PackageRefusalTextsTest : public NXPackageHandlerTest {
public:
    void SetUp() override
    {
        NXPackageHandlerTest::SetUp();
        nxLoadProductCatalogue([this](const std::string& sql) { exec(sql); });
        for (const Client& c : {kWindows, kUnix})
            exec("INSERT INTO APP_Client (id, name, net_hostname, kelOperatingSystemId) VALUES (" +
                 std::to_string(c.id) + ", '" + c.name + "', '" + c.name + ".example.test', " + std::to_string(c.osId) +
                 ")");
    }

protected:
    // The install of `packageId` alone on `client`, as the client worker
    // runs its packages, in a transaction that is rolled back.
    Answer install(int packageId, const Client& client,
                   int requestType = NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, const std::string& node = "")
    {
        const std::string xml =
            "<NXInstallManager_ClientSetup operationType=\"0\" requestType=\"" + std::to_string(requestType) +
            "\" localeId=\"0\"><clients><clientInfo><client><clientEntity clientName=\"" + client.name +
            "\"/></client></clientInfo><components><packages packageId=\"" + std::to_string(packageId) + "\"/>" + node +
            "</components></clients></NXInstallManager_ClientSetup>";
        // A console's request is for a client not yet in the domain, whose
        // package nodes get their defaults; the client is recorded once its
        // entry is validated.
        const bool console = requestType == NXInstallManager::RequestType_PRE_DECLARE_CLIENT;
        auto& processor = startEntry(
            xml, {.requestType = requestType, .clientId = console ? 0 : client.id, .clientName = client.name}, false);
        m_cache->SetClientHostName(std::string(client.name) + ".example.test");
        m_cache->SetClientOSId(client.osId);
        App::OperatingSystem os;
        os.setstring(App::OperatingSystem::osType, client.osType);
        m_cache->SetClientOperatingSystem(os);
        m_cache->SetPelorusBuild("BUILD80");
        EXPECT_TRUE(processor.InitializeAndValidateXML()) << processor.GetErrorString();
        m_cache->SetClientId(client.id);
        m_cache->SetPhysicalClientId(client.id);
        const Answer answer =
            processor.InstallApplications() ? Answer{0, ""} : Answer{clientError(), clientErrorText()};
        m_tran->rollbackTran();
        return answer;
    }
};

TEST_F(PackageRefusalTextsTest, APackageWithoutAPackageMapRowIsRefusedSayingSo)
{
    const struct Case {
        const char* what;
        int packageId;
        Client client;
        const char* sql; // run first, or null
        std::string text;
    } cases[] = {
        {"a Windows package", 2, kWindows, nullptr,
         "Package 2 (Base) cannot be installed by this Hubnode: its catalogue has no package-map row for it."},
        {"a Unix package", 851, kUnix, nullptr,
         "Package 851 (Database Agent) cannot be installed by this Hubnode: its catalogue has no package-map row "
         "for it."},
        {"the add-on application named as a package", NX_ADDON_APPTYPE_PACKAGE_ID, kWindows, nullptr,
         "Package 3000 (Agentless Data collection for SRM) cannot be installed by this Hubnode: its catalogue has "
         "no package-map row for it."},
        {"a package that the catalogue gives no name", 21, kWindows, "UPDATE kelPackage SET name = '' WHERE id = 21",
         "Package 21 (which has no name) cannot be installed by this Hubnode: its catalogue has no package-map row "
         "for it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sql)
            exec(c.sql);
        const Answer answer = install(c.packageId, c.client);
        EXPECT_EQ(answer.code, kAgentRecordCode) << answer.text;
        EXPECT_EQ(answer.text, c.text);
    }
}

// Every package of the catalogue on each client: a refusal under the agent
// record's code is the package-map text exactly when the catalogue has no
// row for the package, no text leaves a name empty, and no unmet install
// requirement goes without the requirement.
TEST_F(PackageRefusalTextsTest, NoRefusalOfAnyCataloguePackageLeavesItsReasonOut)
{
    const std::vector<std::vector<std::string>> packages =
        rows("SELECT id, EXISTS (SELECT 1 FROM kelPackageMap m WHERE m.kelPackageID = p.id) FROM kelPackage p "
             "ORDER BY id");
    ASSERT_GT(packages.size(), 100u);
    int noRow = 0;
    for (const Client& client : {kWindows, kUnix}) {
        for (const auto& package : packages) {
            const int id = std::stoi(package[0]);
            SCOPED_TRACE(std::string(client.name) + ", package " + package[0]);
            const Answer answer = install(id, client);
            if (answer.code == 0)
                continue;
            EXPECT_EQ(answer.text.find("  "), std::string::npos) << answer.text;
            EXPECT_EQ(answer.text.find("()"), std::string::npos) << answer.text;
            EXPECT_FALSE(answer.text.ends_with("are not met on this client.")) << answer.text;
            const bool noRowText = answer.text.ends_with("its catalogue has no package-map row for it.");
            if (answer.code == kAgentRecordCode) {
                EXPECT_EQ(noRowText, package[1] == "0") << answer.text;
                noRow += noRowText;
            }
        }
    }
    EXPECT_GT(noRow, 40) << "refusals of packages the catalogue does not map";
}

TEST_F(PackageRefusalTextsTest, AnUnmetInstallRequirementNamesTheRowThatIsMissing)
{
    const struct Case {
        const char* what;
        int packageId;
        Client client;
        std::string text;
    } cases[] = {
        {"the Unix file system on a Windows client", 1002, kWindows,
         "The install requirements of package 1002 (File System) are not met on client win: the catalogue of this "
         "Hubnode has no package-map row for it on the client's operating system (Windows)."},
        {"the Windows media agent on a Unix client", 51, kUnix,
         "The install requirements of package 51 (Media Agent) are not met on client lin: the catalogue of this "
         "Hubnode has no package-map row for it on the client's operating system (Unix)."},
        {"the Unix media agent, which the catalogue does not map", 1301, kUnix,
         "Package 1301 (Media Agent) cannot be installed by this Hubnode: its catalogue has no package-map row for "
         "it."},
        {"the NetWare media agent", 2003, kWindows,
         "Package 2003 (Media Agent) cannot be installed by this Hubnode: its catalogue has no package-map row for "
         "it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer answer = install(c.packageId, c.client);
        EXPECT_EQ(answer.code, static_cast<long long>(NX_MSG_PACKAGE_INSTALL_NOT_ALLOWED)) << answer.text;
        EXPECT_EQ(answer.text, c.text);
    }
}

// A console's request for the workstation backup names no replication
// policy; a content-indexing server that is not the first node of its cloud
// names no cloud to join. Each text says that the request names none, under
// the code of its kind; a name that is given is named.
TEST_F(PackageRefusalTextsTest, ANameTheRequestDoesNotGiveIsSaidToBeMissing)
{
    const struct Case {
        const char* what;
        int packageId;
        int requestType;
        std::string node;
        long long code;
        std::string text;
    } cases[] = {
        {"a console's workstation backup without a policy", 454, NXInstallManager::RequestType_PRE_DECLARE_CLIENT, "",
         NX_MSG_WBA_POLICY_UNKNOWN, "Workstation Backup needs a replication policy: the request names none."},
        {"a console's workstation backup with an unknown policy", 454, NXInstallManager::RequestType_PRE_DECLARE_CLIENT,
         "<workStationBackup replicationPolicyName=\"Silver\"/>", NX_MSG_WBA_POLICY_UNKNOWN,
         "The replication policy Silver does not exist."},
        {"a content-indexing server without a cloud", 257, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES, "",
         NX_MSG_CI_CLOUD_NOT_FOUND,
         "Content Indexing Server needs a search-engine cloud to join: the request names none."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Answer answer = install(c.packageId, kWindows, c.requestType, c.node);
        EXPECT_EQ(answer.code, c.code) << answer.text;
        EXPECT_EQ(answer.text, c.text);
    }
}

} // namespace
