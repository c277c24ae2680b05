// The steps of the client's property-record write, on a real domain
// database: each step that can fail is made to fail alone and must stop at
// its failed write, answer false and leave the failed call's code; and the
// whole write, with every step armed to write, records each step's mark.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/NXInstallManagerClient.h"
#include "client/NXInstallManagerClientPropertySteps.h"
#include "foundation/NXInstallXmlUtils.h"
#include "platform/appmodel/ClientProperties.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "platform/message/CommonMessages.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXClientWorkerSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using nxclientworkertest::WorkerRun;

// The client whose record the steps write, and the code an armed fault
// returns.
constexpr int kClient = 10;
constexpr int kInjected = 23;

// Built-in certificate and Unipress client.
const std::string kRequestAttributes = "requestType=\"1\" requestFlags=\"266240\"";

// A Linux client with a glibc version, a job-results account, an install
// directory, a CPU count, a VM instance with its UUID, a second extra text,
// the appliance mark and a network gateway: every step has something to
// write.
std::unique_ptr<NXInstallManager::ClientSetup> fullRequest(const std::string& accountPassword)
{
    auto r = nxcachetest::request(
        kRequestAttributes,
        {{.name = "lap1",
          .clientExtra = "<osInfo osType=\"Unix\" osSubType=\"Linux\" osVersion=\"glibc2.31\">"
                         "<displayInfo osName=\"OSName\" osDisplayVersion=\"DV\" processorType=\"x64\"/></osInfo>",
          .infoExtra = "<clientProps installDirectory=\"/opt/a\" cpuCount=\"4\" vmInstance=\"vm-7,uuid-1\" "
                       "extraTextB=\"b\"/>"}});
    auto* entry = XmlUtils::GetClientComposition(r.get(), 0);
    entry->setint64(NXInstallManager::ClientsComposition::applianceClient, 1);
    auto* account = entry->getObjectAccessor<App::ClientInfo>(NXInstallManager::ClientsComposition::clientInfo, false)
                        ->getObjectAccessor<App::Client>(App::ClientInfo::client, false)
                        ->getObjectAccessor<App::FilePath>(App::Client::jobResultsDir, true)
                        ->getObjectAccessor<Common::UserPassword>(App::FilePath::userAccount, true);
    account->setstring(Common::UserPassword::userName, "svc");
    account->setstring(Common::UserPassword::password, accountPassword);
    r->getObjectAccessor<NXInstallManager::HubnodeInfo>(NXInstallManager::ClientSetup::hubnodeInfo, true)
        ->setstring(NXInstallManager::HubnodeInfo::networkGateway, "gw.example");
    return r;
}

// One step run alone on client 10's record, with the request entry and the
// cache of the full request, and the write the steps share.
struct StepRun {
    WorkerRun run;
    ClientProperties props{kClient};
    NXKelLog log{""};
    int dbRetCode = 0;
    clientprops::PropertyWrite write{props, nullptr, log, dbRetCode};
    clientprops::RequestParts parts;

    StepRun() : run(fullRequest(""), nullptr) { parts = clientprops::requestParts(&run.entry); }
};

class ClientPropertyStepsTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
    }
    void addClient(int id, const std::string& name)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (" + std::to_string(id) + ", '" + name + "', '" +
             name + ".example')");
    }
    bool hasProp(unsigned long clientId, const std::string& name)
    {
        return scalar("SELECT count(*) FROM APP_ClientProp WHERE clientId = " + std::to_string(clientId) +
                      " AND attrName = '" + name + "'") == 1;
    }
    bool hasStaticInfo(unsigned long clientId)
    {
        return scalar("SELECT count(*) FROM APP_ClientStaticInfo WHERE clientId = " + std::to_string(clientId)) == 1;
    }
};

// Each row arms the fault for the step's first call of that operation and
// runs the step alone: it must answer false, keep the code where the step
// records one, and write nothing after the failed call.
TEST_F(ClientPropertyStepsTest, EachStepStopsAtItsFailedWrite)
{
    using namespace clientprops;
    struct Row {
        const char* step;
        const char* fault;
        std::function<bool(StepRun&)> call;
        std::vector<std::string> notWritten;
        std::vector<std::string> written = {};
        int dbRetCode = kInjected;
    };
    const Row rows[] = {
        {"operating-system details",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeOSDetails(s.write, s.parts.os); },
         {"KEL OS Details"}},
        {"job-results account",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeJobResultsAccount(s.write, s.parts.client); },
         {"Job Results Dir User Name", "Job Results Dir User Password"}},
        {"machine identity",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeMachineIdentity(s.write, s.parts.props, s.run.cache, "os"); },
         {"Machine Byte Order", "Binary Set Id", "Host Name", "KEL OS Info", "No Physical Machine Present"}},
        {"new client's encryption settings",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeNewClientEncryption(s.write, false); },
         {"Client Encryption Settings"}},
        {"virtual-client mark",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeVirtualMachine(s.write, true, s.run.cache); },
         {"Virtual Client"}},
        {"physical node of a virtual client",
         NXAM_OP_CLIENT_LOOKUP,
         [](StepRun& s) {
             s.run.cache.SetActivePhysicalClient(true);
             s.run.cache.SetPhysicalClientName("node1");
             return storeVirtualMachine(s.write, true, s.run.cache);
         },
         {"Current Physical Node"},
         {"Virtual Client"}},
        {"install directory",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeInstallDirectory(s.write, s.parts.props, s.parts.client, 0, s.run.cache); },
         {"Install Directory", "Install Directory Set"}},
        {"CPU count",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeCPUCount(s.write, s.parts.props, false); },
         {"CPU Count"}},
        {"optional properties",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeOptionalProperties(s.write, s.parts.props, &s.run.entry); },
         {"VM Instance", "VM Instance UUID", "Extra Text B"}},
        {"access-control and Unipress flags",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeAccessAndUnipressFlags(s.write, 2, true); },
         {"Access Control Collection", "Unipress Client"}},
        {"appliance flag",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeApplianceFlag(s.write, s.run.cache, kClient, &s.run.entry); },
         {"Appliance Client"}},
        {"previous release",
         NXAM_OP_CLIENT_PROP_SET,
         [](StepRun& s) { return storeVersions(s.write, 2, 16, 15); },
         {"Previous Release Id", "Version Info"}},
        {"stored version read",
         NXAM_OP_CLIENT_PROP_GET,
         [](StepRun& s) { return storeVersions(s.write, 0, 16, 15); },
         {"Version Info"}},
        {"network gateway",
         NXIM_OP_NETWORK_GATEWAY,
         [](StepRun& s) { return updateNetworkGateway(s.log, nullptr, s.run.cache, kClient); },
         {NXIM_PROP_NETWORK_GATEWAY},
         {},
         0},
        // Checked by its row in the client's static information.
        {"static client information",
         NXIM_OP_STATIC_CLIENT_PROPS,
         [](StepRun& s) { return updateStaticClientInfo(s.log, nullptr, kClient); },
         {},
         {},
         0},
    };
    addClient(kClient, "lap1");
    addClient(22, "node1");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        exec("DELETE FROM APP_ClientProp");
        StepRun s;
        {
            NxFaultInjection::ScopedArm fail(row.fault, kInjected);
            EXPECT_FALSE(row.call(s));
        }
        EXPECT_EQ(s.dbRetCode, row.dbRetCode);
        for (const std::string& name : row.notWritten)
            EXPECT_FALSE(hasProp(kClient, name)) << name;
        for (const std::string& name : row.written)
            EXPECT_TRUE(hasProp(kClient, name)) << name;
        EXPECT_FALSE(hasStaticInfo(kClient));
    }
}

// With nothing armed, the whole write runs every step: each leaves its mark.
TEST_F(ClientPropertyStepsTest, WholeWriteRunsEveryStep)
{
    WorkerRun run(fullRequest(stored("jr-secret-pw")), nullptr);
    NXInstallManagerClient& worker = run.make(nullptr);
    run.cache.SetRequestType(1);
    run.cache.SetClientName("lap1");
    run.cache.SetClientHostName("lap1.example");
    run.cache.SetClientOSId(1);
    run.cache.SetClientReleaseId(16);
    run.cache.SetClientPreviousReleaseId(15);
    run.cache.SetClientUpgradeFlag(2);
    ASSERT_TRUE(worker.UpdateClient()) << worker.GetError();
    const unsigned long id = run.cache.GetClientId();
    ASSERT_GT(id, 2u);

    ASSERT_TRUE(worker.SetClientProperties()) << worker.GetError();
    EXPECT_EQ(worker.GetDBRetCode(), 0);
    for (const char* name : {"KEL OS Details",
                             "Job Results Dir User Name",
                             "Job Results Dir User Password",
                             "Machine Byte Order",
                             "Host Name",
                             "KEL OS Info",
                             "No Physical Machine Present",
                             "Client Encryption Settings",
                             "Virtual Client",
                             "Install Directory",
                             "Install Directory Set",
                             "CPU Count",
                             "VM Instance",
                             "VM Instance UUID",
                             "Extra Text B",
                             "Access Control Collection",
                             "Unipress Client",
                             "Appliance Client",
                             "Previous Release Id",
                             "Version Info",
                             NXIM_PROP_NETWORK_GATEWAY})
        EXPECT_TRUE(hasProp(id, name)) << name;
    EXPECT_TRUE(hasStaticInfo(id));
}

} // namespace
