// The steps of the record of a client's patch report, on a real domain
// database: the Hubnode reports for itself as a cluster client with a
// physical node, a linked active-Hubnode client and a shared install
// location. Each step that can fail is made to fail alone; the row checks
// the answer and which of the records before and after it were written.
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "client/NXInstallManagerClient.h"
#include "client/NXInstallManagerClientPatchSteps.h"
#include "platform/appmodel/NXClient.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/imdb/NXInstalledPackages.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/AppMessages.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXClientWorkerSupport.h"
#include "support/NXSecurityTestSupport.h"

namespace {

using nxclientworkertest::WorkerRun;

constexpr int kHubnode = 2;
constexpr int kLinked = 30;

// What a run left in the database, in the order the steps write it.
struct Written {
    bool sharedLocation, servicePack, clientRows, linkedRows, versionString;
    bool operator==(const Written&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Written& w)
{
    return out << "location " << w.sharedLocation << ", service pack " << w.servicePack << ", client rows "
               << w.clientRows << ", linked rows " << w.linkedRows << ", version string " << w.versionString;
}

class ClientPatchStepsTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        App::RegisterSubsystem();
        if (scalar("SELECT count(*) FROM APP_Client WHERE id = 2") == 0)
            addClient(kHubnode, "hub1");
        addClient(22, "node1");
        addClient(kLinked, "linked1");
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (2, 1), (2, 702), (30, 1), (30, 702)");
        exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (2, 'Active Hubnode Client', '30')");
    }
    void addClient(int id, const std::string& name)
    {
        exec("INSERT INTO APP_Client (id, name, net_hostname) VALUES (" + std::to_string(id) + ", '" + name + "', '" +
             name + ".example')");
    }
    std::string prop(int clientId, const std::string& name)
    {
        return text("SELECT coalesce(max(attrVal), '') FROM APP_ClientProp WHERE clientId = " +
                    std::to_string(clientId) + " AND attrName = '" + name + "'");
    }
    // Whether both installed packages of the client carry service pack 30.
    bool rowsWritten(int clientId)
    {
        return scalar("SELECT count(*) FROM kelInstalledPackages WHERE HighestSP = 30 AND ClientId = " +
                      std::to_string(clientId)) == 2;
    }
    Written written()
    {
        return {prop(kHubnode, "Shared Install Location Path") == "/mnt/shared",
                prop(kHubnode, NXIM_PROP_SERVICE_PACK) == "SP30", rowsWritten(kHubnode), rowsWritten(kLinked),
                !prop(kHubnode, NXIM_PROP_VERSION_STRING).empty()};
    }
    // The Hubnode's patch report (operation 33 from an installer).
    static std::unique_ptr<WorkerRun> report()
    {
        auto run = std::make_unique<WorkerRun>(
            nxcachetest::request("requestType=\"1\" operationType=\"33\"",
                                 {{.name = "hub1",
                                   .extra = "<patchInformation spVersion=\"SP30\"/>"
                                            "<sharedInstallLocation type=\"1\" path=\"/mnt/shared\"/>",
                                   .entityExtra = "clientId=\"2\"",
                                   .infoExtra = "<clientProps isVirtualClient=\"1\"/>"
                                                "<physicalClients clientName=\"node1\"/>"}}),
            nullptr);
        run->make(nullptr);
        run->cache.SetRequestType(1);
        run->cache.SetClientOperation(NXInstallManager::UPDATE_SP_VERSION);
        run->cache.SetClientName("hub1");
        run->cache.SetClientId(kHubnode);
        return run;
    }
};

TEST_F(ClientPatchStepsTest, EachStepThatCanFailAlone)
{
    using namespace clientpatches;
    const auto whole = [](WorkerRun& run) { return run.worker->UpdateClientPatchInformation(); };
    struct Row {
        const char* step;
        const char* fault; // armed for the first call of the operation
        std::function<bool(WorkerRun&)> call;
        bool result;
        Written written;
    };
    const Row rows[] = {
        {"nothing fails", nullptr, whole, true, {true, true, true, true, true}},
        // Only logged: the report goes on.
        {"shared install location", NXIM_OP_SHARED_INSTALL_LOCATION, whole, true, {false, true, true, true, true}},
        {"service-pack transitions", NXIM_OP_SP_ADJUSTMENTS, whole, false, {true, false, false, false, false}},
        {"physical node lookup", NXAM_OP_CLIENT_LOOKUP, whole, false, {true, true, false, false, false}},
        {"client's package row", NXIM_OP_SET_UPDATE_INFO, whole, false, {true, true, false, false, false}},
        // The client's row is written first, so the linked client's row is
        // made to fail by running its step alone.
        {"linked client's package row",
         NXIM_OP_SET_UPDATE_INFO,
         [](WorkerRun& run) {
             NXInstalledPackages packages(nullptr);
             NXKelInstallUpdateInfo update;
             update.m_version.Set(FullVersion::FV_SERVICE_PACK, 30);
             return writeLinkedRow(run.worker->GetLog(), packages, kLinked, 1, update);
         },
         false,
         {false, false, false, false, false}},
        {"version string", NXIM_OP_VERSION_STRING, whole, false, {true, true, true, true, false}},
        // A remote peer that names a recorded client by id, and is admitted
        // for it neither as a user nor by its credential: the report is
        // skipped, nothing written.
        {"a remote peer not admitted for the client it names by id",
         nullptr,
         [](WorkerRun& run) {
             run.request->setOrigin(CNMessageOrigin::RemotePeer);
             run.cache.SetClientId(0);
             return run.worker->UpdateClientPatchInformation();
         },
         true,
         {false, false, false, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.step);
        exec("DELETE FROM APP_ClientProp WHERE attrName <> 'Active Hubnode Client'");
        exec("UPDATE kelInstalledPackages SET HighestSP = 0, Node = ''");
        auto run = report();
        {
            std::unique_ptr<NxFaultInjection::ScopedArm> fail;
            if (row.fault)
                fail = std::make_unique<NxFaultInjection::ScopedArm>(row.fault, 5);
            EXPECT_EQ(row.call(*run), row.result);
        }
        EXPECT_EQ(written(), row.written);
        if (row.written.clientRows) {
            EXPECT_EQ(scalar("SELECT count(*) FROM kelInstalledPackages WHERE ClientId = 2 AND Node = 'node1'"), 2)
                << "the rows name the physical node";
        }
    }
}

} // namespace
