// The per-client driver and the operation entry points through the request
// processor, on a real domain database: each failed entry is rolled back on
// its own and every entry's result reaches the response, a validation
// failure or stop-on-failure ends the run, a virtual client without physical
// machines gets an uninstall entry, and certificate revocation never follows
// a rolled-back entry.
#include <memory>
#include <string>
#include <vector>

#include "application/NXInstallManagerApplicationProcessor.h"
#include "client/NXInstallManagerClient.h"
#include "foundation/NXInstallMessageIds.h"
#include "foundation/NXInstallXmlUtils.h"
#include "intake/NXInstallManagerClientProcessor.h"
#include "platform/appmodel/NXGlobalParam.h"
#include "platform/base/NxFaultInjection.h"
#include "platform/db/DBtran.h"
#include "platform/db/NXDBQuery.h"
#include "platform/imdb/NxAPP_VMToPMMap.h"
#include "platform/imdb/NxInstallManagerDBReader.h"
#include "platform/imdb/NxInstallManagerDBWriter.h"
#include "platform/message/CommonMessages.h"
#include "platform/security/NXSecurityStore.h"
#include "support/NXCacheTestSupport.h"
#include "support/NXSecurityTestSupport.h"
#include "support/NXWorkerCacheSupport.h"
#include "support/NxStoredPassword.h"

namespace {

using NXInstallManager::ClientsComposition;
using NXInstallManager::ClientSetup;
using NXInstallManager::KELError;
using nxcachetest::Entry;

class ClientDriverOperationsTest : public NXSecurityTest {
protected:
    void SetUp() override
    {
        NXSecurityTest::SetUp();
        // User activation (laptop users) belongs to another topic.
        setParam("UserActivationEnabled", "0");
    }

    // A recorded client with package 1 installed and two certificates.
    void addClient(int id, const std::string& name)
    {
        const std::string i = std::to_string(id);
        exec("INSERT INTO APP_Client (id, name, net_hostname, releaseId, kelOperatingSystemId) VALUES (" + i + ", '" +
             name + "', '" + name + ".example', 16, 2)");
        exec("INSERT INTO kelInstalledPackages (ClientId, kelPackageID) VALUES (" + i + ", 1)");
        exec("INSERT INTO APP_ClientCertificate (clientId, serial) VALUES (" + i + ", 'S" + i + "a'), (" + i + ", 'S" +
             i + "b')");
    }

    // An entry for the client; an uninstall names no package (the packages'
    // own uninstall phases are another topic's).
    static Entry entry(const std::string& name, std::vector<int> packages = {})
    {
        return Entry{.name = name, .packages = packages, .entityExtra = "hostName=\"" + name + ".example\""};
    }

    static std::unique_ptr<ClientSetup> requestFor(int operation, const std::vector<Entry>& entries,
                                                   const std::string& extra = "")
    {
        return nxcachetest::request("operationType=\"" + std::to_string(operation) +
                                        "\" requestType=\"0\" instanceName=\"Instance001\" "
                                        "hubnodeName=\"hub.example\" " +
                                        extra,
                                    entries);
    }

    // The processor of a request with its response, freed at the end.
    struct Run {
        std::unique_ptr<ClientSetup> request;
        std::unique_ptr<NXInstallManagerClientProcessor> processor;
        ClientSetup* response = nullptr;

        explicit Run(std::unique_ptr<ClientSetup> r) : request(std::move(r))
        {
            processor = std::make_unique<NXInstallManagerClientProcessor>(request.get(), nullptr, "NxInstallMgr");
            processor->SetOperationType(
                static_cast<NXInstallManager::KELOperationType>(request->getint64(ClientSetup::operationType)));
        }
        ~Run()
        {
            ClientSetup* taken = processor->GetResponseData();
            processor.reset();
            if (taken != request.get())
                delete taken;
        }
        CNMessageList& entries() { return *processor->GetResponseData()->getlistobject(ClientSetup::clients, true); }
        long long entryCode(std::size_t i)
        {
            const auto* error = static_cast<const KELError*>(entries()[i].getObjectAccessor(ClientsComposition::error));
            return error ? error->getint64(KELError::errorCode) : 0;
        }
        std::string dump()
        {
            std::string xml;
            processor->GetResponseData()->serialize(xml);
            return xml;
        }
        long long topCode()
        {
            const auto* error =
                static_cast<const KELError*>(processor->GetResponseData()->getObjectAccessor(ClientSetup::error));
            return error ? error->getint64(KELError::errorCode) : 0;
        }
    };

    long long count(const std::string& sql) { return scalar("SELECT count(*) FROM " + sql); }

    // The administrator an installer's request names, with the right on the
    // Hubnode; package 1 installs the file-system agent on the client's
    // system. The administrator's id.
    int prepareInstaller()
    {
        const int admin = createUser("admin", "admin-pw-1");
        grant(admin, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, 2);
        exec(
            "INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System');"
            "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');"
            "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (1, 0, 33), (1, 1, 33);");
        return admin;
    }

    // Runs the install with `fault` armed (nothing when null); its result.
    static bool installWith(Run& run, const char* fault)
    {
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (fault)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(fault, 7001);
        return run.processor->InstallClients();
    }

    // A complete installer's install request of `name` (operating system,
    // base package) by the user `admin`, whose account it names: the audit
    // needs no look-up of the user, so the entry's own commit is the first
    // one of the run.
    static std::unique_ptr<ClientSetup> installerRequest(const std::string& name, int admin, const std::string& extra)
    {
        Entry client = entry(name, {1});
        client.clientExtra = "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
                             "<displayInfo osName=\"Windows Server 2003\" processorType=\"x86\"/></osInfo>"
                             "<jobResultsDir path=\"/opt/nx/jobresults\"/>"
                             "<versionInfo buildString=\"BUILD80\"><release releaseString=\"11\"/></versionInfo>";
        client.infoExtra = "<clientProps binarySetId=\"1\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/>";
        auto request = requestFor(NXInstallManager::INSTALL_CLIENT, {client}, "remoteClient=\"1\" " + extra);
        request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
        request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
            ->setint64(NxEntities::UserEntity::userId, admin);
        request->getObjectAccessor<NXInstallManager::ClientAuthentication>(ClientSetup::clientAuthentication, true)
            ->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true)
            ->setstring(Common::UserPassword::userName, "admin");
        return request;
    }

    // The client id that the response's entry `i` answers; -1 without one.
    static long long entryClientId(Run& run, std::size_t i)
    {
        const CNMessageBase* info = run.entries()[i].getObjectAccessor(ClientsComposition::clientInfo);
        const CNMessageBase* client = info ? info->getObjectAccessor(App::ClientInfo::client) : nullptr;
        const CNMessageBase* entity = client ? client->getObjectAccessor(App::Client::clientEntity) : nullptr;
        return entity ? entity->getint64(NxEntities::ClientEntity::clientId) : -1;
    }
};

// ==== One transaction per entry =======================================================

TEST_F(ClientDriverOperationsTest, FailedEntriesAreRolledBackOneByOneAndAllReported)
{
    addClient(50, "c50");
    // Both entries do work (the stored request of the uninstall) and then
    // fail: the first in its package's de-configuration, the second because
    // the domain does not know the client.
    Run run(requestFor(NXInstallManager::UNINSTALL_PACKAGES, {entry("c50", {1}), entry("ghost", {1})}));
    {
        NxFaultInjection::ScopedArm arm(NXIM_OP_PHASE_PACKAGING_UNINSTALL, 7001);
        EXPECT_FALSE(run.processor->UnInstallClients());
    }
    ASSERT_EQ(run.entries().size(), 2u) << run.dump();
    EXPECT_EQ(run.entryCode(0), static_cast<long long>(NX_MSG_UNINSTALL_PACKAGING_FAILED)) << run.dump();
    EXPECT_EQ(run.entryCode(1), static_cast<long long>(NX_MSG_OPERATION_FAILED));
    EXPECT_EQ(run.topCode(), -1);
    EXPECT_EQ(count("KelXMLRequest"), 0);
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 50"), 1);
    EXPECT_EQ(count("APP_Client WHERE id = 50 AND deleted = 0"), 1);
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

TEST_F(ClientDriverOperationsTest, SecondEntryFailsFirstStaysCommitted)
{
    addClient(50, "c50");
    addClient(51, "c51");
    // The first entry uninstalls a client without packages; the second a
    // client whose package's own de-configuration fails after the entry
    // saved its request and removed the client's package records.
    exec("DELETE FROM kelInstalledPackages WHERE ClientId = 50");
    Run run(requestFor(NXInstallManager::UNINSTALL_CLIENT, {entry("c50"), entry("c51", {1})}));
    {
        // Only the second entry has a package to de-configure.
        NxFaultInjection::ScopedArm arm(NXIM_OP_PHASE_PACKAGING_UNINSTALL, 7001);
        EXPECT_FALSE(run.processor->UnInstallClients()) << run.dump();
    }
    ASSERT_EQ(run.entries().size(), 2u) << run.dump();
    EXPECT_EQ(run.entryCode(0), 0) << run.dump();
    EXPECT_EQ(run.entryCode(1), static_cast<long long>(NX_MSG_UNINSTALL_PACKAGING_FAILED)) << run.dump();
    EXPECT_EQ(run.topCode(), -1);
    // The first entry's work is in (its saved request, its certificates
    // revoked after its commit)...
    EXPECT_EQ(count("KelXMLRequest"), 1);
    EXPECT_EQ(count("APP_ClientCertificate WHERE clientId = 50 AND revoked = 1"), 2);
    // ...and nothing of the second.
    EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 51"), 1);
    EXPECT_EQ(count("APP_ClientCertificate WHERE clientId = 51 AND revoked = 1"), 0);
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

TEST_F(ClientDriverOperationsTest, StopOnFailureEndsTheRunAtTheFailedEntry)
{
    addClient(50, "c50");
    Run run(requestFor(NXInstallManager::UNINSTALL_PACKAGES, {entry("ghost", {1}), entry("c50", {1})},
                       "stopOnFailure=\"1\""));
    EXPECT_FALSE(run.processor->UnInstallClients());
    ASSERT_EQ(run.entries().size(), 1u);
    EXPECT_EQ(count("KelXMLRequest"), 0);
}

TEST_F(ClientDriverOperationsTest, EmptyRequestRollsBackTheValidation)
{
    Run run(requestFor(NXInstallManager::UNINSTALL_PACKAGES, {}));
    EXPECT_FALSE(run.processor->UnInstallClients());
    EXPECT_EQ(run.entries().size(), 0u);
    EXPECT_EQ(run.topCode(), -1);
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

// ==== A rolled-back entry changes nothing =============================================

TEST_F(ClientDriverOperationsTest, RolledBackUninstallEntryLeavesTheClientAsItWas)
{
    struct Case {
        const char* what;
        int operation;
        std::string extra; // request attributes
        std::vector<int> packages;
        long long packageRows; // of the client afterwards
        bool commitFails;      // else the entry fails on its own
    };
    const Case cases[] = {
        // A request that does not say it comes from the client is completed
        // as remote by validation: that must not make its failure remove
        // anything.
        {"packages of a console request", NXInstallManager::UNINSTALL_PACKAGES, "", {1}, 1, false},
        {"client of a console request", NXInstallManager::UNINSTALL_CLIENT, "", {1}, 1, false},
        {"packages, commit fails", NXInstallManager::UNINSTALL_PACKAGES, "", {1}, 1, true},
        {"client, commit fails", NXInstallManager::UNINSTALL_CLIENT, "", {1}, 1, true},
        {"server-built request", NXInstallManager::UNINSTALL_PACKAGES, "remoteClient=\"0\"", {1}, 1, false},
        // The client removed the packages itself: their records go even so,
        // on their own, after the entry's rollback.
        {"packages of the client's own request",
         NXInstallManager::UNINSTALL_PACKAGES,
         "remoteClient=\"1\"",
         {1},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM kelInstalledPackages");
        exec("DELETE FROM APP_ClientCertificate");
        exec("DELETE FROM KelXMLRequest");
        exec("DELETE FROM APP_Client WHERE id = 50");
        addClient(50, "c50");
        Run run(requestFor(c.operation, {entry("c50", c.packages)}, c.extra));
        {
            std::unique_ptr<NxFaultInjection::ScopedArm> arm;
            if (c.commitFails)
                // Every commit fails: the uninstall of a client commits more
                // than once before the entry's own commit.
                arm = std::make_unique<NxFaultInjection::ScopedArm>(NXDB_OP_COMMIT_TRAN, 7001, 100);
            else
                arm = std::make_unique<NxFaultInjection::ScopedArm>(NXIM_OP_PHASE_PACKAGING_UNINSTALL, 7001);
            EXPECT_FALSE(run.processor->UnInstallClients()) << run.dump();
        }
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId = 50"), c.packageRows) << run.dump();
        EXPECT_EQ(count("APP_Client WHERE id = 50"), 1);
        EXPECT_EQ(count("KelXMLRequest"), 0);
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

// ==== Entry points ====================================================================

TEST_F(ClientDriverOperationsTest, EachEntryPointOverTwoEntries)
{
    struct Case {
        const char* what;
        int operation;
        bool (NXInstallManagerClientProcessor::*method)();
        bool result;
        long long entryCode; // of the entries
        std::size_t entries = 2;
        long long top = -1; // the response's top-level code
    };
    const Case cases[] = {
        // The first entry fails its validation (a requirements check of a
        // user request without version information): the run ends there.
        {"install requirements", NXInstallManager::CHECK_INSTALL_REQUIREMENTS,
         &NXInstallManagerClientProcessor::CheckInstallRequirements, false,
         static_cast<long long>(NX_MSG_OPERATION_FAILED), 1},
        // Both clients may be uninstalled: nothing changes, both are reported.
        {"uninstall requirements", NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS,
         &NXInstallManagerClientProcessor::CheckUnInstallRequirements, true, 0, 2, 0},
        // Both clients' package is de-configured, each entry in its own
        // transaction.
        {"uninstall", NXInstallManager::UNINSTALL_PACKAGES, &NXInstallManagerClientProcessor::UnInstallClients, true, 0,
         2, 0},
        // An install entry without the client's operating system fails its
        // validation: the run ends there.
        {"install", NXInstallManager::INSTALL_CLIENT, &NXInstallManagerClientProcessor::InstallClients, false,
         static_cast<long long>(NX_MSG_OPERATION_FAILED), 1},
        // A request without an authentication block states no account: both
        // clients' configuration comes back.
        {"configuration", NXInstallManager::GET_CLIENT_CONFIG,
         &NXInstallManagerClientProcessor::RetrieveClientsConfiguration, true, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM kelInstalledPackages");
        exec("DELETE FROM APP_ClientCertificate");
        exec("DELETE FROM APP_Client WHERE id IN (50, 51)");
        addClient(50, "c50");
        addClient(51, "c51");
        Run run(requestFor(c.operation, {entry("c50", {1}), entry("c51", {1})}));
        EXPECT_EQ(((*run.processor).*c.method)(), c.result) << run.dump();
        ASSERT_EQ(run.entries().size(), c.entries) << run.dump();
        for (std::size_t i = 0; i < c.entries; ++i)
            EXPECT_EQ(run.entryCode(i), c.entryCode) << run.dump();
        EXPECT_EQ(run.topCode(), c.top);
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

TEST_F(ClientDriverOperationsTest, ConfigurationStopsBeforeTheEntriesWhenTheAuthenticationSettingIsUnreadable)
{
    setParam(NX_GP_USE_SECURE_AGENT_INSTALL, "on");
    addClient(50, "c50");
    Run run(requestFor(NXInstallManager::GET_CLIENT_CONFIG, {entry("c50", {1})}));
    EXPECT_FALSE(run.processor->RetrieveClientsConfiguration()) << run.dump();
    EXPECT_TRUE(run.entries().empty()) << run.dump();
    EXPECT_EQ(run.topCode(), static_cast<long long>(NX_MSG_AUTHENTICATION_SETTING_UNREADABLE));
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

TEST_F(ClientDriverOperationsTest, ConfigurationOfAnUnauthenticatedRequesterHasNoGroupsButRunsPerClient)
{
    addClient(50, "c50");
    exec("INSERT INTO APP_ClientGroup (id, name) VALUES (1, 'servers'), (2, 'laptops')");
    struct Case {
        const char* what;
        bool authentication;
        std::size_t groups;
    };
    const Case cases[] = {{"authentication off", false, 2}, {"authentication on, no user", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Run run(requestFor(NXInstallManager::GET_CLIENT_CONFIG, {entry("c50")}));
        run.processor->GetCache().SetClientAuthenticationEnabled(c.authentication);
        EXPECT_EQ(run.processor->GetAllClientGroups(), 0u);
        const auto* list = run.processor->GetResponseData()->getObjectAccessor(ClientSetup::clientGroupList);
        EXPECT_EQ(list ? const_cast<CNMessageBase*>(list)
                             ->getlistobject(NXInstallManager::ClientGroupList::clientGroups, true)
                             ->size()
                       : 0u,
                  c.groups);
    }
    {
        NxFaultInjection::ScopedArm arm(NXIM_OP_CLIENT_GROUP_LIST, 7001);
        Run run(requestFor(NXInstallManager::GET_CLIENT_CONFIG, {entry("c50")}));
        EXPECT_EQ(run.processor->GetAllClientGroups(), 0x40001d0u);
    }
}

TEST_F(ClientDriverOperationsTest, DefaultXMLReturnsTheCompletedRequestItself)
{
    Run run(requestFor(NXInstallManager::GET_DEFAULT_XML, {}));
    EXPECT_TRUE(run.processor->CreateXMLWithDefaultValues());
    EXPECT_EQ(run.processor->GetResponseData(), run.request.get());
    EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
}

// ==== Virtual-client uninstall follow-up ==============================================

TEST_F(ClientDriverOperationsTest, VirtualClientWithoutPhysicalMachinesGetsAnUninstallEntry)
{
    struct Case {
        const char* what;
        int operation;
        bool virtualClient;
        bool secondPhysical; // the virtual client still runs on a machine
        std::size_t appended;
    };
    const Case cases[] = {
        {"last physical machine gone", NXInstallManager::UNINSTALL_PACKAGES, true, false, 1},
        {"one physical machine left", NXInstallManager::UNINSTALL_PACKAGES, true, true, 0},
        {"package de-configuration", NXInstallManager::DECONFIGURE_PACKAGES, true, false, 0},
        {"client uninstall", NXInstallManager::UNINSTALL_CLIENT, true, false, 0},
        {"physical client", NXInstallManager::UNINSTALL_PACKAGES, false, false, 0},
    };
    addClient(60, "p60");
    addClient(70, "v70");
    exec("UPDATE APP_Client SET GUID = 'guid-70' WHERE id = 70");
    m_secrets.push_back("guid-70");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM APP_VMToPMMap");
        if (c.secondPhysical)
            exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (70, 60)");
        Run run(requestFor(c.operation, {entry("v70")}));
        NXCache& cache = run.processor->GetCache();
        cache.SetClientOperation(c.operation);
        cache.SetVirtualFlagInDB(c.virtualClient);
        cache.SetClientId(70);
        cache.SetClientName("v70");
        EXPECT_TRUE(run.processor->DeConfigVirtualAndAssociatedClientsIfRequired());
        CNMessageList* entries = run.request->getlistobject(ClientSetup::clients, false);
        ASSERT_EQ(entries->size(), 1 + c.appended);
        if (c.appended) {
            auto& added = static_cast<ClientsComposition&>((*entries)[1]);
            EXPECT_EQ(added.getint64(ClientsComposition::clientOperationType), NXInstallManager::UNINSTALL_CLIENT);
            auto* info = added.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
            auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
            auto* entity = client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false);
            EXPECT_EQ(entity->getint64(NxEntities::ClientEntity::clientId), 70);
            EXPECT_EQ(entity->getstring(NxEntities::ClientEntity::clientName), "v70");
            EXPECT_EQ(entity->getstring(NxEntities::ClientEntity::hostName), "v70.example");
        }
    }
}

TEST_F(ClientDriverOperationsTest, UninstallOfAVirtualClientsLastPackageUninstallsTheClientInTheSameRun)
{
    // Virtual client v70 runs on p60 (and, in one case, on p61 as well). Its
    // package uninstall drops its mapping to the machine it reports from; a
    // virtual client left without any machine is then uninstalled whole, by
    // an entry the follow-up appends and the same run processes.
    struct Case {
        const char* what;
        bool secondPhysical; // v70 also maps to p61
        bool otherAgent;     // v70 keeps the agent of another application
        std::size_t results; // response entries
    };
    const Case cases[] = {
        {"last physical machine gone", false, true, 2},
        {"one physical machine left", true, true, 1},
        // Its last agent gone, the package uninstall already marked v70
        // deleted: nothing is left to uninstall.
        {"last physical machine and last agent gone", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* table : {"kelInstalledPackages", "APP_ClientCertificate", "KelXMLRequest", "APP_ClientProp",
                                  "APP_VMToPMMap", "APP_STXName"})
            exec(std::string("DELETE FROM ") + table);
        exec("DELETE FROM APP_Client WHERE id IN (60, 61, 70)");
        addClient(60, "p60");
        addClient(61, "p61");
        addClient(70, "v70");
        // A virtual client's packages are recorded on the physical machine
        // it runs on.
        exec("DELETE FROM kelInstalledPackages WHERE ClientId = 70");
        if (c.otherAgent)
            exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (59, 'Plain');"
                 "INSERT INTO APP_STXName (clientId, appTypeId) VALUES (70, 59)");
        exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (70, 'Virtual Client', '1')");
        exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (70, 60)");
        if (c.secondPhysical)
            exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (70, 61)");
        // The uninstall of its last package, reported from p60.
        Entry v70 = entry("v70");
        v70.noPackageList = true;
        v70.extra = "<components lastPackage=\"1\"><packages packageId=\"1\"/></components>";
        v70.infoExtra = "<physicalClients clientName=\"p60\"/>";
        Run run(requestFor(NXInstallManager::UNINSTALL_PACKAGES, {v70}));
        EXPECT_TRUE(run.processor->UnInstallClients()) << run.dump();
        ASSERT_EQ(run.entries().size(), c.results) << run.dump();
        for (std::size_t i = 0; i < c.results; ++i)
            EXPECT_EQ(run.entryCode(i), 0) << run.dump();
        EXPECT_EQ(run.topCode(), 0);
        EXPECT_EQ(count("APP_VMToPMMap WHERE virtualClientId = 70 AND physicalClientId = 60"), 0);
        EXPECT_EQ(count("APP_VMToPMMap WHERE virtualClientId = 70"), c.secondPhysical ? 1 : 0);
        // Each processed entry saved its request; the appended one is the
        // uninstall of v70 itself.
        EXPECT_EQ(count("KelXMLRequest"), static_cast<long long>(c.results));
        if (c.results == 2) {
            auto& added = static_cast<ClientsComposition&>(run.entries()[1]);
            auto* info = added.getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false);
            auto* client = info->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
            auto* entity = client->getObjectAccessor<NxEntities::ClientEntity>(App::Client::clientEntity, false);
            EXPECT_EQ(entity->getint64(NxEntities::ClientEntity::clientId), 70) << run.dump();
            CNMessageList* asked = run.request->getlistobject(ClientSetup::clients, false);
            EXPECT_EQ(
                static_cast<const ClientsComposition&>((*asked)[1]).getint64(ClientsComposition::clientOperationType),
                NXInstallManager::UNINSTALL_CLIENT);
        }
        if (!c.otherAgent) {
            EXPECT_EQ(count("APP_Client WHERE id = 70 AND deleted = 1"), 1);
        }
        // The physical machines stay as they were.
        EXPECT_EQ(count("APP_Client WHERE id IN (60, 61) AND deleted = 0"), 2);
        EXPECT_EQ(count("kelInstalledPackages WHERE ClientId IN (60, 61)"), 2);
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

TEST_F(ClientDriverOperationsTest, FailedMapLookupFailsTheUninstallEntry)
{
    addClient(60, "p60");
    addClient(70, "v70");
    exec("INSERT INTO APP_ClientProp (clientId, attrName, attrVal) VALUES (70, 'Virtual Client', '1'), "
         "(70, 'Current Physical Node', '60')");
    exec("INSERT INTO APP_VMToPMMap (virtualClientId, physicalClientId) VALUES (70, 60)");
    Run run(requestFor(NXInstallManager::UNINSTALL_PACKAGES, {entry("v70")}));
    NXInstallManagerClientProcessor& processor = *run.processor;
    // The follow-up's own lookup is the query after the de-configuration's;
    // a database that fails it fails the entry, which is rolled back.
    processor.GetCache().SetClientOperation(NXInstallManager::UNINSTALL_PACKAGES);
    processor.GetCache().SetVirtualFlagInDB(true);
    processor.GetCache().SetClientId(70);
    std::vector<int> ids;
    {
        NxFaultInjection::ScopedArm arm(NXDB_OP_QUERY, 7001);
        EXPECT_FALSE(processor.GetVirtualAndAssociatedClientToUninstall(ids));
    }
    EXPECT_TRUE(ids.empty());
    // An id mapped but missing from the client table fails without a text.
    ids = {99};
    EXPECT_FALSE(processor.CreateXMLForClientUninstall(ids));
    // The Hubnode's own client is never uninstalled automatically.
    processor.GetCache().SetClientId(2);
    exec("DELETE FROM APP_VMToPMMap");
    const std::size_t before = run.request->getlistobject(ClientSetup::clients, false)->size();
    EXPECT_TRUE(processor.DeConfigVirtualAndAssociatedClientsIfRequired());
    EXPECT_EQ(run.request->getlistobject(ClientSetup::clients, false)->size(), before);
}

// ==== Certificates and audit ==========================================================

TEST_F(ClientDriverOperationsTest, NoRevocationForARolledBackEntry)
{
    // An installer's install request with the built-in certificate, of a
    // known user: the revocation waits for the entry's commit, so an entry
    // that fails, or whose commit fails, revokes nothing.
    const int admin = createUser("admin", "admin-pw-1");
    grant(admin, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, 2);
    struct Case {
        const char* what;
        const char* fault; // armed for the entry's commit, or null
    };
    const Case cases[] = {{"entry fails", nullptr}, {"commit fails", NXDB_OP_COMMIT_TRAN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM kelInstalledPackages");
        exec("DELETE FROM APP_ClientCertificate");
        exec("DELETE FROM KelXMLRequest");
        exec("DELETE FROM APP_Client WHERE id = 50");
        addClient(50, "c50");
        auto request = requestFor(NXInstallManager::INSTALL_CLIENT, {entry("c50", {1})},
                                  "remoteClient=\"1\" requestFlags=\"" +
                                      std::to_string(NXInstallManager::REQUEST_FLAG_BUILTIN_CERT) + "\"");
        request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
        request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
            ->setint64(NxEntities::UserEntity::userId, admin);
        Run run(std::move(request));
        std::unique_ptr<NxFaultInjection::ScopedArm> arm;
        if (c.fault)
            arm = std::make_unique<NxFaultInjection::ScopedArm>(c.fault, 7001);
        EXPECT_FALSE(run.processor->InstallClients()) << run.dump();
        EXPECT_EQ(count("APP_ClientCertificate WHERE revoked = 1"), 0);
        EXPECT_EQ(count("APP_CRLExport"), 0);
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
    }
}

TEST_F(ClientDriverOperationsTest, InstallEntryFailingAfterValidationIsAuditedAndRevokesNothing)
{
    // A complete installer's install of the recorded client c50 (operating
    // system, base package, built-in certificate) by a known user: it passes
    // validation, so the entry is audited whatever its outcome, and its
    // certificates are revoked only after the entry's commit.
    const int admin = prepareInstaller();
    struct Case {
        const char* what;
        const char* fault;        // null: the entry succeeds
        long long revoked;        // certificates of c50 afterwards
        long long auditOperation; // of the entry's audit record
    };
    const Case cases[] = {
        {"entry succeeds", nullptr, 2, 0x5400014f},
        {"a step of the install fails", NXIM_OP_SPECIAL_CLIENT_STATES, 0, 0x54000150},
        // Audited as failed, not as done.
        {"the entry's commit fails", NXDB_OP_COMMIT_TRAN, 0, 0x54000150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* table : {"kelInstalledPackages", "APP_ClientCertificate", "KelXMLRequest", "APP_CRLExport",
                                  "EV_GuiAuditParam", "EV_GuiAudit"})
            exec(std::string("DELETE FROM ") + table);
        exec("DELETE FROM APP_Client WHERE id = 50");
        addClient(50, "c50");
        auto request = installerRequest(
            "c50", admin, "requestFlags=\"" + std::to_string(NXInstallManager::REQUEST_FLAG_BUILTIN_CERT) + "\"");
        Run run(std::move(request));
        EXPECT_EQ(installWith(run, c.fault), c.fault == nullptr) << run.dump();
        ASSERT_EQ(run.entries().size(), 1u) << run.dump();
        EXPECT_EQ(run.entryCode(0) == 0, c.fault == nullptr) << run.dump();
        EXPECT_EQ(count("APP_ClientCertificate WHERE clientId = 50 AND revoked = 1"), c.revoked);
        if (!c.revoked) {
            EXPECT_EQ(count("APP_CRLExport"), 0);
            EXPECT_EQ(count("KelXMLRequest"), 0) << "nothing of the entry stays";
        }
        // The audit record is written after the entry's transaction, also
        // when it was rolled back.
        EXPECT_EQ(count("EV_GuiAudit"), 1);
        EXPECT_EQ(scalar("SELECT operationId FROM EV_GuiAudit"), c.auditOperation);
        EXPECT_EQ(scalar("SELECT userId FROM EV_GuiAudit"), admin);
        EXPECT_EQ(DBtran::openOnThisThread(), nullptr);
        // The recorded client stays recorded: its entry names it, whatever
        // the outcome.
        EXPECT_EQ(entryClientId(run, 0), 50) << run.dump();
    }
}

TEST_F(ClientDriverOperationsTest, AFailedEntryAnswersNoIdForAClientRowItsRollbackRemoved)
{
    // An installer's install of a client the domain does not know yet: the
    // entry makes its row, and a rollback of the entry takes it away again.
    const int admin = prepareInstaller();
    const struct {
        const char* what;
        const char* fault;
    } cases[] = {{"the install fails", NXIM_OP_SPECIAL_CLIENT_STATES},
                 {"the entry's commit fails", NXDB_OP_COMMIT_TRAN},
                 {"the entry succeeds", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = installerRequest("fresh61", admin, "");
        // An installer gives a new client the password it chose, its ports
        // and its installation directory.
        auto* client = XmlUtils::GetClientComposition(request.get(), 0)
                           ->getObjectAccessor<App::ClientInfo>(ClientsComposition::clientInfo, false)
                           ->getObjectAccessor<App::Client>(App::ClientInfo::client, false);
        client->setstring(App::Client::password, nxStoredPassword("fresh61-password"));
        client->setint64(App::Client::nxdPort, 8400);
        client->setint64(App::Client::evmgrcPort, 8401);
        client->setstring(App::Client::installDirectory, "/opt/nx");
        Run run(std::move(request));
        EXPECT_EQ(installWith(run, c.fault), c.fault == nullptr) << run.dump();
        ASSERT_EQ(run.entries().size(), 1u) << run.dump();
        const long long recorded = scalar("SELECT coalesce(max(id), 0) FROM APP_Client WHERE name = 'fresh61'");
        EXPECT_EQ(recorded != 0, c.fault == nullptr);
        // A failed entry's id named a row that is gone: it answers 0; a
        // successful one answers the id of the row it made.
        EXPECT_EQ(entryClientId(run, 0), recorded) << run.dump();
        if (!c.fault) {
            EXPECT_GT(recorded, 2);
        }
    }
}

} // namespace

namespace {

TEST_F(ClientDriverOperationsTest, AnInstallersRequestForTheFirewallGetsTheFirewallConfigurationOfTheClientsDomain)
{
    // The same complete installer's install of c50, asking for the firewall
    // configuration: the domain keeps one, so the answer carries it.
    const int admin = createUser("admin", "admin-pw-1");
    grant(admin, NX_CAP_ADMINISTRATION, NX_SEC_ENTITY_HUBNODE, 2);
    exec("INSERT OR IGNORE INTO APP_StxType (type, name) VALUES (33, 'Windows File System');"
         "INSERT INTO APP_AppTypeProp (appTypeId, attrName, attrVal) VALUES (33, 'Has Subclients', '1');"
         "INSERT INTO kelPackageMap (kelPackageID, kelOperatingSystemId, appTypeId) VALUES (1, 0, 33), (1, 1, 33);"
         "INSERT INTO APP_OrbisInfo (orbisId, OBHostName, firewallConnectionType, FWConfig) "
         "VALUES (2, 'hub.example', 1, 'fw-config-of-domain-2')");
    addClient(50, "c50");
    Entry c50 = entry("c50", {1});
    c50.clientExtra = "<osInfo osType=\"Windows\" osSubType=\"Server\" platformType=\"X86\" osVersion=\"5.2\">"
                      "<displayInfo osName=\"Windows Server 2003\" processorType=\"x86\"/></osInfo>"
                      "<jobResultsDir path=\"/opt/nx/jobresults\"/>"
                      "<versionInfo buildString=\"BUILD80\"><release releaseString=\"11\"/></versionInfo>";
    c50.infoExtra = "<clientProps binarySetId=\"1\" byteOrder=\"Little-endian\" isVirtualClient=\"0\"/>";
    auto request = requestFor(NXInstallManager::INSTALL_CLIENT, {c50},
                              "remoteClient=\"1\" requestFlags=\"" +
                                  std::to_string(NXInstallManager::REQUEST_FLAG_BUILTIN_CERT |
                                                 NXInstallManager::REQUEST_FLAG_FIREWALL_CONFIG) +
                                  "\"");
    request->setint64(ClientSetup::requestType, NXInstallManager::RequestType_CLIENT_WITH_PACKAGES);
    request->getObjectAccessor<NxEntities::UserEntity>(ClientSetup::user, true)
        ->setint64(NxEntities::UserEntity::userId, admin);
    request->getObjectAccessor<NXInstallManager::ClientAuthentication>(ClientSetup::clientAuthentication, true)
        ->getObjectAccessor<Common::UserPassword>(NXInstallManager::ClientAuthentication::userAccount, true)
        ->setstring(Common::UserPassword::userName, "admin");
    Run run(std::move(request));
    ASSERT_TRUE(run.processor->InstallClients()) << run.dump();
    const CNMessageBase* options =
        std::as_const(*run.processor->GetResponseData()).getObjectAccessor(ClientSetup::installOptions);
    ASSERT_NE(options, nullptr) << run.dump();
    const CNMessageBase* firewall = options->getObjectAccessor(NXInstallManager::InstallOptions::firewallConfig);
    ASSERT_NE(firewall, nullptr) << run.dump();
    EXPECT_EQ(firewall->getstring(NXInstallManager::FirewallConfig::configBlock), "fw-config-of-domain-2");
    EXPECT_NE(run.processor->GetResponseData()->getint64(ClientSetup::requestFlags) &
                  NXInstallManager::REQUEST_FLAG_RESPONSE_KEPT,
              0);
}

// The modes the test fixtures set for an operation (setOperationModes) are
// the ones the request processor sets before it runs the entries.
TEST_F(ClientDriverOperationsTest, TheFixturesModesOfAnOperationAreTheProcessors)
{
    using Processor = NXInstallManagerClientProcessor;
    const struct Case {
        int operation;
        bool (Processor::*run)();
    } cases[] = {
        {NXInstallManager::INSTALL_CLIENT, &Processor::InstallClients},
        {NXInstallManager::MODIFY_CLIENT, &Processor::InstallClients},
        {NXInstallManager::MODIFY_CLIENT_OS, &Processor::InstallClients},
        {NXInstallManager::UNINSTALL_PACKAGES, &Processor::UnInstallClients},
        {NXInstallManager::UNINSTALL_CLIENT, &Processor::UnInstallClients},
        {NXInstallManager::DECONFIGURE_PACKAGES, &Processor::UnInstallClients},
        {NXInstallManager::DECONFIGURE_MEDIA_AGENT, &Processor::UnInstallClients},
        {NXInstallManager::DECONFIGURE_CLIENT, &Processor::UnInstallClients},
        {NXInstallManager::CHECK_INSTALL_REQUIREMENTS, &Processor::CheckInstallRequirements},
        {NXInstallManager::CHECK_UNINSTALL_REQUIREMENTS, &Processor::CheckUnInstallRequirements},
        {NXInstallManager::GET_CLIENT_CONFIG, &Processor::RetrieveClientsConfiguration},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        Run run(requestFor(c.operation, {entry("nobody")}));
        (run.processor.get()->*c.run)();
        EXPECT_EQ(run.processor->GetCache().GetInstallMode(), nxcachetest::installModeOf(c.operation));
        EXPECT_EQ(run.processor->GetCache().GetUnInstallMode(), nxcachetest::uninstallModeOf(c.operation));
    }
}

} // namespace
